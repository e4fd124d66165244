// Writes the byte-code player fuzzer's seeds: the generated programs of the tests, one
// file each, under the names tests/hardware/CMakeLists.txt lists.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "cpld_programs.h"
#include "stapl_assembler.h"

namespace {

// Each seed becomes one corpus file named after `name` with ".jbc" added by main; `bytes` are
// written as they are.
struct Seed {
  std::string name;
  std::vector<uint8_t> bytes;
};

// Builds eight seeds: four ISP programs (packed and plain, each bare and with chain padding), one
// IDCODE program per format, and one mixed program per format.
std::vector<Seed> Programs() {
  using namespace stapl;
  std::vector<Seed> programs;
  for (bool compressed : {true, false}) {
    const std::string kind = compressed ? "isp_packed" : "isp_plain";
    cpldtest::IspOptions o;
    o.words = cpldtest::Image(8);
    o.compressed = compressed;
    programs.push_back({kind, cpldtest::IspProgram(o)});
    // The same options are reused, so each "_chain" seed keeps its pair's image and compression
    // and differs only in the preamble and postamble bits.
    o.irPreamble = 5;
    o.irPostamble = 4;
    o.drPreamble = o.drPostamble = 1;
    programs.push_back({kind + "_chain", cpldtest::IspProgram(o)});
  }
  for (int format : {0, 1}) {
    programs.push_back({"idcode_f" + std::to_string(format), cpldtest::IdcodeProgram(format, 8, 0x55, 5, 4, 1, 1)});
  }
  // A little of every kind of instruction and variable, in both formats.
  for (int format : {0, 1}) {
    Assembler a(format);
    auto entry = a.LabelHere();
    const uint32_t ints = a.IntArray("I", std::vector<int32_t>{1, -2, 3});
    const uint32_t bits = a.BoolArray("B", {0x5A, 0xC3, 0x0F, 0xF0}, 32);
    const uint32_t packed = a.BoolArray("P", std::vector<uint8_t>(40, 0xA5), 320, true);
    const uint32_t room = a.BoolArray("R", 64);
    const uint32_t x = a.Scalar("X", 3);
    auto sub = a.NewLabel();
    a.Emit(kCall, sub).Push({7, 3}).Emit(kDiv).Emit(kStoreVar, x);
    a.Push({1, 2}).Emit(kRearrange);
    a.Push({0, 5, 1}).Emit(kLoopStep, x);
    a.Push(1).Emit(kPushElement, ints).Emit(kPop);
    a.Push({0, 7}).Emit(kPushBits, bits).Emit(kPop);
    a.Push({8, 0, 7}).Emit(kDrScanArray, packed);
    a.Push({0, 31, 0, 31}).Emit(kCopyBits, bits, room);
    a.Push({32, 31, 0, 31, 0}).Emit(kDrScanArrayCapture, bits, room);
    a.Push({31, 0, 31, 0, 31, 0}).Emit(kCompareArrays, bits, room, packed).Emit(kPop);
    a.Push({0, 0, 10, 5}).Emit(kWait, kIdle, kDrPause);
    a.Push(8).Emit(kGrow, ints).Push(0).Emit(kExit);
    a.Bind(sub);
    a.Push({10, 0x3FF}).Emit(kIrScanValue).Emit(kReturn);
    // Only format 1 gets an action table, making the code from `entry` the "ALL" procedure of
    // "PROGRAM", one of the two actions the fuzzer plays.
    if (format == 1) a.Action("PROGRAM", {a.Procedure("ALL", entry)});
    programs.push_back({"mix_f" + std::to_string(format), a.Build()});
  }
  return programs;
}

}  // namespace

// Wrong usage exits with 2; the corpus folder is created if it is missing, and files of the same
// names are overwritten.
int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <corpus folder>\n", argv[0]);
    return 2;
  }
  const std::filesystem::path dir(argv[1]);
  std::filesystem::create_directories(dir);
  for (const Seed& seed : Programs()) {
    std::ofstream(dir / (seed.name + ".jbc"), std::ios::binary)
        .write(reinterpret_cast<const char*>(seed.bytes.data()), static_cast<std::streamsize>(seed.bytes.size()));
  }
  return 0;
}

// Byte-code programs for the simulated card's CPLD (sim/jtag/JtagChain.h), assembled
// for the tests, the benchmark and the fuzzer's seed corpus.
//
// IspProgram (format 1) has the actions PROGRAM (check the IDCODE, enter ISP, erase and
// wait, program every word, verify, leave ISP), VERIFY (check, enter, verify, leave) and
// READ (check the IDCODE). The array image travels as a compressed Boolean array and is
// verified with a capturing array scan and a masked array compare.
#pragma once

#include <cstdint>
#include <vector>

#include "JtagChain.h"
#include "stapl_assembler.h"

namespace cpldtest {

// Exit codes of the programs.
inline constexpr int32_t kExitOk = 0;
inline constexpr int32_t kExitWrongIdcode = 6;
inline constexpr int32_t kExitVerifyFailed = 11;

struct IspOptions {
  std::vector<uint32_t> words;  // the array image, from cell 0
  int32_t eraseWaitUs = 60000;  // the wait in IDLE after the erase instruction
  uint32_t idcode = nxsim::kJtagCpldIdcode;
  bool compressed = true;
  // The devices around the CPLD: instruction bits after it (towards TDO) and before it,
  // and one BYPASS bit per device on each side.
  uint32_t irPreamble = 0, irPostamble = 0, drPreamble = 0, drPostamble = 0;
};

// A recognisable image of n words.
inline std::vector<uint32_t> Image(uint32_t n, uint32_t seed = 1) {
  std::vector<uint32_t> words(n);
  for (uint32_t i = 0; i < n; ++i) words[i] = (i * 0x9E3779B9u + seed * 0x7F4A7C15u) ^ (i << 11);
  return words;
}

class IspAssembler {
 public:
  explicit IspAssembler(const IspOptions& o) : m_o(o), a(1) {}

  std::vector<uint8_t> Build(stapl::Assembler::Layout* layout = nullptr) {
    using namespace stapl;
    const uint32_t n = static_cast<uint32_t>(m_o.words.size());
    const uint32_t data = a.BoolArray("DATA", BitsOfWords(m_o.words), n * 32, m_o.compressed);
    const uint32_t zeros = a.BoolArray("ZEROS", {0, 0, 0, 0}, 32);
    const uint32_t mask = a.BoolArray("MASK", {0xFF, 0xFF, 0xFF, 0xFF}, 32);
    const uint32_t readback = a.BoolArray("READBACK", 32);
    const uint32_t i = a.Scalar("I");

    auto setup = a.LabelHere();
    a.Push(static_cast<int32_t>(m_o.irPreamble)).Emit(kIrPreambleOnes);
    a.Push(static_cast<int32_t>(m_o.irPostamble)).Emit(kIrPostambleOnes);
    a.Push(static_cast<int32_t>(m_o.drPreamble)).Emit(kDrPreambleOnes);
    a.Push(static_cast<int32_t>(m_o.drPostamble)).Emit(kDrPostambleOnes);
    a.Emit(kReturn);

    auto check = a.LabelHere();
    Instruction(nxsim::kJtagCpldIdcodeOpcode);
    a.Push({32, 0}).Emit(kDrScanValueCapture);
    a.Push(static_cast<int32_t>(m_o.idcode)).Emit(kEqual);
    auto wrongId = a.NewLabel();
    a.Emit(kJumpIfZero, wrongId).Emit(kReturn);
    a.Bind(wrongId);
    a.Push(kExitWrongIdcode).Emit(kExit);

    auto enable = a.LabelHere();
    Instruction(nxsim::kJtagIspEnable);
    a.Emit(kReturn);

    auto erase = a.LabelHere();
    Instruction(nxsim::kJtagIspErase);
    a.Push({0, 0, m_o.eraseWaitUs, 0}).Emit(kWait, kIdle, kIdle);
    a.Emit(kReturn);

    auto program = a.LabelHere();
    StartAtCell0();
    Instruction(nxsim::kJtagIspProgram);
    Loop(i, n, [&] {
      a.Push(32);
      Cell(i, 31);
      Cell(i, 0);
      a.Emit(kDrScanArray, data);
    });
    a.Emit(kReturn);

    auto verify = a.LabelHere();
    StartAtCell0();
    Instruction(nxsim::kJtagIspRead);
    auto mismatch = a.NewLabel();
    Loop(i, n, [&] {
      a.Push({32, 31, 0, 31, 0}).Emit(kDrScanArrayCapture, zeros, readback);
      a.Push({31, 0});
      Cell(i, 31);
      Cell(i, 0);
      a.Push({31, 0}).Emit(kCompareArrays, readback, data, mask);
      a.Emit(kJumpIfZero, mismatch);
    });
    a.Emit(kReturn);
    a.Bind(mismatch);
    a.Push(kExitVerifyFailed).Emit(kExit);

    auto disable = a.LabelHere();
    Instruction(nxsim::kJtagIspDisable);
    a.Emit(kReturn);

    // Procedure 0 heads no list here, so that every list may use the number 0 as its end.
    a.Procedure("NOTE", setup);
    auto proc = [&](const char* name, stapl::Assembler::Label l) { return a.Procedure(name, l); };
    a.Action("PROGRAM", {proc("SETUP", setup), proc("CHECK_ID", check), proc("ENABLE", enable), proc("ERASE", erase),
                         proc("PROGRAM_ARRAY", program), proc("VERIFY_ARRAY", verify), proc("DISABLE", disable)});
    a.Action("VERIFY", {proc("SETUP", setup), proc("CHECK_ID", check), proc("ENABLE", enable),
                        proc("VERIFY_ARRAY", verify), proc("DISABLE", disable)});
    a.Action("READ", {proc("SETUP", setup), proc("CHECK_ID", check)});
    return a.Build(layout);
  }

 private:
  // An instruction scan of the CPLD's instruction register.
  void Instruction(uint32_t opcode) {
    a.Push({static_cast<int32_t>(nxsim::kJtagIspIrLength), static_cast<int32_t>(opcode)}).Emit(stapl::kIrScanValue);
  }
  void StartAtCell0() {
    Instruction(nxsim::kJtagIspAddress);
    a.Push({static_cast<int32_t>(nxsim::kJtagIspAddressBits), 0}).Emit(stapl::kDrScanValue);
  }
  // Pushes 32 * var + offset.
  void Cell(uint32_t var, int32_t offset) {
    a.Emit(stapl::kPushVar, var).Push(32).Emit(stapl::kMul).Push(offset).Emit(stapl::kAdd);
  }
  // for (var = 0; var < n; ++var) body(); with a body that leaves the stack as found.
  template <typename F>
  void Loop(uint32_t var, uint32_t n, F body) {
    using namespace stapl;
    a.Push(0).Emit(kStoreVar, var);
    auto top = a.LabelHere();
    auto done = a.NewLabel();
    a.Emit(kPushVar, var).Push(static_cast<int32_t>(n)).Emit(kLess).Emit(kJumpIfZero, done);
    body();
    a.Emit(kPushVar, var).Push(1).Emit(kAdd).Emit(kStoreVar, var);
    a.Emit(kJump, top);
    a.Bind(done);
  }

  IspOptions m_o;
  stapl::Assembler a;
};

inline std::vector<uint8_t> IspProgram(const IspOptions& options) { return IspAssembler(options).Build(); }

// Reads the IDCODE of one device of a chain and exits with it. Format 1 files have the
// action "READ".
inline std::vector<uint8_t> IdcodeProgram(int format, uint32_t irLength, uint32_t opcode, uint32_t irPreamble,
                                          uint32_t irPostamble, uint32_t drPreamble, uint32_t drPostamble) {
  using namespace stapl;
  Assembler a(format);
  auto entry = a.LabelHere();
  a.Push(static_cast<int32_t>(irPreamble)).Emit(kIrPreambleOnes);
  a.Push(static_cast<int32_t>(irPostamble)).Emit(kIrPostambleOnes);
  a.Push(static_cast<int32_t>(drPreamble)).Emit(kDrPreambleOnes);
  a.Push(static_cast<int32_t>(drPostamble)).Emit(kDrPostambleOnes);
  a.Push({static_cast<int32_t>(irLength), static_cast<int32_t>(opcode)}).Emit(kIrScanValue);
  a.Push({32, 0}).Emit(kDrScanValueCapture);
  a.Emit(kExit);
  if (format == 1) a.Action("READ", {a.Procedure("READ_IDCODE", entry)});
  return a.Build();
}

}  // namespace cpldtest

// The EEPROM settings store against the simulated 24C02: the byte map as one table
// (every accessor's value in, the bytes of the whole image it changes, the value out),
// blank and missing parts, board information, the self-test and concurrent writers
// during the part's write cycle.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "BoardSupport.h"
#include "NonvolatileRam.h"
#include "chips_rig.h"

using namespace chipstest;

namespace {

using Image = std::vector<uint8_t>;
using Diff = std::map<int, uint8_t>;

// Maps each index whose byte changed to its new value, reading `before` at the same indices, so
// both images come from the same part and have the same length. For example, before {0x5A, 0x5A}
// and after {0x5A, 0x01} give {1: 0x01}. Being a std::map, it compares equal to a case's expected
// Diff only when exactly those cells changed, in any order of listing.
Diff DiffOf(const Image& before, const Image& after) {
  Diff d;
  for (size_t i = 0; i < after.size(); ++i)
    if (before[i] != after[i]) d[int(i)] = after[i];
  return d;
}

// `rig` is declared before `nv`, so it is constructed first and `&rig.master` is valid when the
// store is built over it.
class NvRamTest : public FastClockTest {
 protected:
  // Sets every cell of the simulated part and zeroes busyUntilNs, so a fill also drops any busy
  // time left by earlier writes.
  void Fill(uint8_t value) {
    rig.With([value](nxsim::ChipsState& s) {
      std::memset(s.eeprom.cells, value, sizeof s.eeprom.cells);
      s.eeprom.busyUntilNs = 0;
    });
  }
  // 0xFF in every cell is the image a never-written part shows.
  void Blank() { Fill(0xFF); }
  ChipsRig rig;
  CNx2200ioNvRam nv{&rig.master};
};

// Each case writes through the store, compares the changed bytes of the whole image, then reads
// back when it has a reader. Refused writes must return FALSE and leave the image unchanged.
TEST_F(NvRamTest, ByteMap) {
  // `written` is the expected result of the write and `bytes` the exact cells it changes.
  // `readResult` and `value` are what the reader must give.
  struct Case {
    const char* name;
    std::function<BOOL(CNonvolatileRam&)> write;
    BOOL written;
    Diff bytes;
    std::function<BOOL(CNonvolatileRam&, UINT&)> read;  // null: nothing to read back
    BOOL readResult;
    UINT value;
  };
  using R = CNonvolatileRam;
  // Seeds the flag with 7, which is neither TRUE nor FALSE, so a reader that leaves its output
  // alone shows up as 7 rather than as a plausible flag.
  auto flag = [](BOOL (R::*fn)(BOOL*)) {
    return [fn](R& n, UINT& v) {
      BOOL b = 7;
      const BOOL r = (n.*fn)(&b);
      v = UINT(b);
      return r;
    };
  };
  // For readers whose output is already a UINT; the output goes straight into `v`.
  auto value = [](BOOL (R::*fn)(UINT*)) { return [fn](R& n, UINT& v) { return (n.*fn)(&v); }; };
  auto perChannel = [](BOOL (R::*fn)(UINT, UINT*), UINT ch) {
    return [fn, ch](R& n, UINT& v) { return (n.*fn)(ch, &v); };
  };
  // Seeds the output with 0xDEAD; cases expecting FALSE with 0xDEAD prove a refused output read
  // leaves the caller's value untouched.
  auto output = [](BOOL (R::*fn)(UINT, UINT, UINT*), UINT ch, UINT group) {
    return [fn, ch, group](R& n, UINT& v) {
      v = 0xDEAD;
      return (n.*fn)(ch, group, &v);
    };
  };
  // A table, one case a line as written; the formatter leaves it.
  // clang-format off
  const Case cases[] = {
      {"PAL", [](R& n) { return n.WriteVideoMode(7); }, TRUE, {{56, 1}}, flag(&R::ReadVideoMode), TRUE, 1},
      {"NTSC", [](R& n) { return n.WriteVideoMode(0); }, TRUE, {{56, 0}}, flag(&R::ReadVideoMode), TRUE, 0},
      {"sync code", [](R& n) { return n.WriteSyncMode(128); }, TRUE, {{57, 128}}, value(&R::ReadSyncMode), TRUE, 128},
      {"sync code above 0xFF", [](R& n) { return n.WriteSyncMode(0x123); }, FALSE, {}, nullptr, 0, 0},
      {"video source 0", [](R& n) { return n.WriteVideoSource(0, 35); }, TRUE, {{58, 35}},
       perChannel(&R::ReadVideoSource, 0), TRUE, 35},
      {"video source 1", [](R& n) { return n.WriteVideoSource(1, 2); }, TRUE, {{208, 2}},
       perChannel(&R::ReadVideoSource, 1), TRUE, 2},
      {"video source channel 2", [](R& n) { return n.WriteVideoSource(2, 0); }, FALSE, {},
       perChannel(&R::ReadVideoSource, 2), FALSE, 0},
      {"video source above 0xFF", [](R& n) { return n.WriteVideoSource(0, 0x100); }, FALSE, {}, nullptr, 0, 0},
      {"byte 59 clamped", [](R& n) { return n.WriteByte59(9); }, TRUE, {{59, 3}}, value(&R::ReadByte59), TRUE, 3},
      {"byte 59", [](R& n) { return n.WriteByte59(2); }, TRUE, {{59, 2}}, value(&R::ReadByte59), TRUE, 2},
      {"input option", [](R& n) { return n.WriteVideoInputOption(5); }, TRUE, {{60, 1}},
       flag(&R::ReadVideoInputOption), TRUE, 1},
      {"subcarrier phase clamped", [](R& n) { return n.WriteSubcarrierPhase(300); }, TRUE, {{61, 255}},
       value(&R::ReadSubcarrierPhase), TRUE, 255},
      {"line phase", [](R& n) { return n.WriteLinePhase(0x40); }, TRUE, {{62, 0x40}}, value(&R::ReadLinePhase), TRUE,
       0x40},
      {"field phase clamped", [](R& n) { return n.WriteFieldPhase(256); }, TRUE, {{63, 255}},
       value(&R::ReadFieldPhase), TRUE, 255},
      {"key delay", [](R& n) { return n.WriteKeyDelay(7); }, TRUE, {{64, 7}}, value(&R::ReadKeyDelay), TRUE, 7},
      {"key mode", [](R& n) { return n.WriteKeyMode(1); }, TRUE, {{65, 1}}, flag(&R::ReadKeyMode), TRUE, 1},
      {"byte 70 clamped", [](R& n) { return n.WriteByte70(6); }, TRUE, {{70, 5}}, value(&R::ReadByte70), TRUE, 5},
      {"brightness 0", [](R& n) { return n.WriteBrightness(0, 10); }, TRUE, {{66, 10}},
       perChannel(&R::ReadBrightness, 0), TRUE, 10},
      {"brightness 3", [](R& n) { return n.WriteBrightness(3, 13); }, TRUE, {{184, 13}},
       perChannel(&R::ReadBrightness, 3), TRUE, 13},
      {"brightness channel 4", [](R& n) { return n.WriteBrightness(4, 1); }, FALSE, {},
       perChannel(&R::ReadBrightness, 4), FALSE, 0},
      {"contrast 1 clamped", [](R& n) { return n.WriteContrast(1, 999); }, TRUE, {{177, 255}},
       perChannel(&R::ReadContrast, 1), TRUE, 255},
      {"contrast 2", [](R& n) { return n.WriteContrast(2, 0); }, TRUE, {{181, 0}}, perChannel(&R::ReadContrast, 2),
       TRUE, 0},
      {"hue 0", [](R& n) { return n.WriteHue(0, 128); }, TRUE, {{69, 128}}, perChannel(&R::ReadHue, 0), TRUE, 128},
      {"hue 2", [](R& n) { return n.WriteHue(2, 1); }, TRUE, {{183, 1}}, perChannel(&R::ReadHue, 2), TRUE, 1},
      {"saturation 1", [](R& n) { return n.WriteSaturation(1, 0, 77); }, TRUE, {{178, 77}},
       [](R& n, UINT& v) { return n.ReadSaturation(1, 0, &v); }, TRUE, 77},
      {"second saturation 1, selector 5", [](R& n) { return n.WriteSaturation(1, 5, 9); }, TRUE, {{193, 9}},
       [](R& n, UINT& v) { return n.ReadSaturation(1, 1, &v); }, TRUE, 9},
      {"second saturation 3 clamped", [](R& n) { return n.WriteSaturation(3, 1, 300); }, TRUE, {{195, 255}},
       [](R& n, UINT& v) { return n.ReadSaturation(3, 2, &v); }, TRUE, 255},
      {"audio source 0", [](R& n) { return n.WriteAudioSource(0, 1); }, TRUE, {{89, 1}},
       perChannel(&R::ReadAudioSource, 0), TRUE, 1},
      {"audio source 1", [](R& n) { return n.WriteAudioSource(1, 16); }, TRUE, {{213, 16}},
       perChannel(&R::ReadAudioSource, 1), TRUE, 16},
      {"audio source channel 2", [](R& n) { return n.WriteAudioSource(2, 0); }, FALSE, {}, nullptr, 0, 0},
      {"audio source above 0xFF", [](R& n) { return n.WriteAudioSource(0, 0x111); }, FALSE, {}, nullptr, 0, 0},
      {"video output, channel 1 group 2", [](R& n) { return n.WriteVideoOutput(1, 2, 0x21); }, TRUE,
       {{211, 1}, {92, 0x21}}, output(&R::ReadVideoOutput, 1, 2), TRUE, 0x21},
      {"video output read for another channel", [](R& n) { return n.WriteVideoOutput(1, 2, 0x21); }, TRUE,
       {{211, 1}, {92, 0x21}}, output(&R::ReadVideoOutput, 0, 2), FALSE, 0xDEAD},
      {"video output group 4", [](R& n) { return n.WriteVideoOutput(0, 4, 1); }, FALSE, {},
       output(&R::ReadVideoOutput, 0, 4), FALSE, 0xDEAD},
      {"video output code above 0xFF", [](R& n) { return n.WriteVideoOutput(0, 0, 0x100); }, FALSE, {}, nullptr, 0, 0},
      {"video output channel above 0xFF", [](R& n) { return n.WriteVideoOutput(0x101, 0, 1); }, FALSE, {}, nullptr,
       0, 0},
      {"audio output, channel 0 group 3", [](R& n) { return n.WriteAudioOutput(0, 3, 2); }, TRUE,
       {{221, 0}, {217, 2}}, output(&R::ReadAudioOutput, 0, 3), TRUE, 2},
      {"byte 94 clamped", [](R& n) { return n.WriteByte94(300); }, TRUE, {{94, 255}}, value(&R::ReadByte94), TRUE, 255},
      {"byte 95", [](R& n) { return n.WriteByte95(12); }, TRUE, {{95, 12}}, value(&R::ReadByte95), TRUE, 12},
      {"byte 96, low 8 bits", [](R& n) { return n.WriteByte96(0x1AB); }, TRUE, {{96, 0xAB}},
       [](R& n, UINT& v) {
         // ReadByte96 fills a uint8_t, so its byte is widened here; the write of 0x1AB keeps only
         // its low 8 bits, 0xAB.
         uint8_t b = 0;
         const BOOL r = n.ReadByte96(&b);
         v = b;
         return r;
       },
       TRUE, 0xAB},
      {"byte 100", [](R& n) { return n.WriteByte100(5); }, TRUE, {{100, 5}}, nullptr, 0, 0},
      {"bytes 223-226",
       [](R& n) {
         // Written in order to bytes 223 to 226.
         const uint8_t b[4] = {1, 2, 3, 4};
         return n.WriteBytes223(b);
       },
       TRUE, {{223, 1}, {224, 2}, {225, 3}, {226, 4}},
       [](R& n, UINT& v) {
         uint8_t b[4] = {};
         const BOOL r = n.ReadBytes223(b);
         // Packs b[0] as the most significant byte, so {1, 2, 3, 4} reads as 0x01020304.
         v = UINT(b[0]) << 24 | UINT(b[1]) << 16 | UINT(b[2]) << 8 | b[3];
         return r;
       },
       TRUE, 0x01020304},
      {"channel switch default", [](R& n) { return n.WriteChannelSwitchDefault(9); }, TRUE, {{123, 1}},
       flag(&R::ReadChannelSwitchDefault), TRUE, 1},
      {"board version",
       [](R& n) {
         const uint8_t v[4] = {0x03, 0x01, 0x02, 0x00};
         return n.WriteBoardVersion(v);
       },
       TRUE, {{124, 3}, {125, 1}, {126, 2}, {127, 0}},
       [](R& n, UINT& v) {
         uint8_t b[4] = {};
         const BOOL r = n.ReadBoardVersion(b);
         // Copies the four bytes in host order: on a little-endian host b[0] = 3 is the low byte,
         // giving the expected 0x00020103.
         std::memcpy(&v, b, 4);
         return r;
       },
       TRUE, 0x00020103},
      {"board information",
       [](R& n) { return n.WriteBoardInfo(0x1234, 1, 0x5678, 0x9ABCDEF0, 0x13579BDF); }, TRUE,
       {{240, 0x12}, {241, 0x34}, {242, 0x01}, {243, 0x56}, {244, 0x78}, {245, 0x9A}, {246, 0xBC}, {247, 0xDE},
        {248, 0xF0}, {249, 0x13}, {250, 0x57}, {251, 0x9B}, {252, 0xDF}},
       [](R& n, UINT& v) {
         // The write stores w1 as two bytes, the marker as one, then w2 as two, w3 as four and w4
         // as four, high byte first, filling 240 to 252.
         UINT w1 = 0, m = 0, w2 = 0, w3 = 0, w4 = 0;
         const BOOL r = n.ReadBoardInfo(&w1, &m, &w2, &w3, &w4);
         EXPECT_EQ(w1, 0x1234u);
         EXPECT_EQ(w2, 0x5678u);
         EXPECT_EQ(w3, 0x9ABCDEF0u);
         // Upper half of w3 with lower half of w4: 0x9ABC0000 | 0x9BDF = 0x9ABC9BDF.
         v = (w3 & 0xFFFF0000u) | (w4 & 0xFFFFu);  // the serial number
         return r;
       },
       TRUE, 0x9ABC9BDF},
      {"board information with marker 2", [](R& n) { return n.WriteBoardInfo(1, 2, 3, 4, 5); }, FALSE, {}, nullptr, 0,
       0},
      {"board information with marker 0", [](R& n) { return n.WriteBoardInfo(1, 0, 3, 4, 5); }, FALSE, {}, nullptr, 0,
       0},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Every case starts from the same image, so its diff does not depend on earlier cases. That is
    // why the "another channel" case, which repeats the previous write, still sees both bytes
    // change.
    Fill(0x5A);  // a byte no case writes, so every byte written shows
    const Image before = rig.Eeprom();
    EXPECT_EQ(c.write(nv), c.written);
    EXPECT_EQ(DiffOf(before, rig.Eeprom()), c.bytes);
    if (c.read) {
      UINT v = 0;
      EXPECT_EQ(c.read(nv, v), c.readResult);
      // A failed read is checked only against the 0xDEAD sentinel; failed reads expecting 0 are
      // not checked.
      if (c.readResult || c.value == 0xDEAD) {
        EXPECT_EQ(v, c.value);
      }
    }
  }
}

// A part never written, one that is missing, and the store offline.
TEST_F(NvRamTest, BlankAndMissingPartsAnswerAsNeverWritten) {
  // A missing part must read back exactly like a blank one, every cell as 0xFF.
  for (bool present : {true, false}) {
    SCOPED_TRACE(present ? "blank" : "missing");
    Blank();
    rig.With([present](nxsim::ChipsState& s) { s.eeprom.present = present; });
    uint8_t version[4] = {};
    EXPECT_TRUE(nv.ReadBoardVersion(version));
    EXPECT_EQ(std::vector<uint8_t>(version, version + 4), Image(4, 0xFF));
    UINT w1 = 0, marker = 0, w2 = 0, w3 = 0, w4 = 0;
    // Fails while still reporting the marker byte as 0xFF; only marker 1 is accepted (see the
    // factory case).
    EXPECT_FALSE(nv.ReadBoardInfo(&w1, &marker, &w2, &w3, &w4));
    EXPECT_EQ(marker, 0xFFu);
    BOOL flag = 7;
    // From 0xFF, the video-mode and key-mode flags read TRUE but the channel-switch default reads
    // FALSE.
    EXPECT_TRUE(nv.ReadVideoMode(&flag));
    EXPECT_EQ(flag, TRUE);
    EXPECT_TRUE(nv.ReadChannelSwitchDefault(&flag));
    EXPECT_EQ(flag, FALSE);
    EXPECT_TRUE(nv.ReadKeyMode(&flag));
    EXPECT_EQ(flag, TRUE);
    UINT v = 0;
    EXPECT_TRUE(nv.ReadSyncMode(&v));
    EXPECT_EQ(v, 255u);
    // 0xFF reads as 3 and 5, the same limits the ByteMap writes of bytes 59 and 70 clamp to.
    EXPECT_TRUE(nv.ReadByte59(&v));
    EXPECT_EQ(v, 3u);
    EXPECT_TRUE(nv.ReadByte70(&v));
    EXPECT_EQ(v, 5u);
    EXPECT_TRUE(nv.ReadContrast(2, &v));
    EXPECT_EQ(v, 255u);
    // Seeded with 1 so the refused read is seen to leave the value as it was.
    v = 1;
    EXPECT_FALSE(nv.ReadVideoOutput(0, 1, &v));  // tag 0xFF is no channel's
    EXPECT_EQ(v, 1u);
    // Writes to a missing part are not taken and say so.
    EXPECT_EQ(nv.WriteKeyDelay(3), present ? TRUE : FALSE);
  }

  // Restores the part so only the offline mode can explain the empty record below.
  rig.With([](nxsim::ChipsState& s) { s.eeprom.present = 1; });
  const uint64_t mark = rig.Mark();
  nv.SetOfflineMode();
  BOOL pal = 0;
  EXPECT_TRUE(nv.ReadVideoMode(&pal));
  EXPECT_EQ(pal, TRUE);
  // Offline, the read answers TRUE for PAL as a blank part would, and the rig records nothing
  // after the mark.
  EXPECT_EQ(rig.Record(mark), "");
}

TEST_F(NvRamTest, FactoryBoardInformationGivesTheSerialNumber) {
  // The arguments come back as w1, the board version word, and the serial number built from the
  // halves of w3 and w4.
  rig.With([](nxsim::ChipsState& s) { nxsim::SeedEepromFactory(s.eeprom, 0x7300, 0x020100, 0x00C0FFEE); });
  UINT w1 = 0, marker = 0, w2 = 0, w3 = 0, w4 = 0;
  ASSERT_TRUE(nv.ReadBoardInfo(&w1, &marker, &w2, &w3, &w4));
  EXPECT_EQ(marker, 1u);
  EXPECT_EQ(w1, 0x7300u);
  EXPECT_EQ((w3 & 0xFFFF0000u) | (w4 & 0xFFFFu), 0x00C0FFEEu);
  uint8_t version[4] = {};
  EXPECT_TRUE(nv.ReadBoardVersion(version));
  uint32_t word = 0;
  std::memcpy(&word, version, 4);
  // The version bytes, copied in host order, form 0x020100 on a little-endian host.
  EXPECT_EQ(word, 0x020100u);
}

TEST_F(NvRamTest, SelfTest) {
  // Only the first 48 bytes are marked with 0x5A; a passing self-test leaves them all 0xFF, and
  // byte 48 reads 0xFF as well.
  rig.With([](nxsim::ChipsState& s) { std::memset(s.eeprom.cells, 0x5A, 48); });
  EXPECT_TRUE(nv.SelfTest());
  Image image = rig.Eeprom();
  EXPECT_EQ(Image(image.begin(), image.begin() + 48), Image(48, 0xFF));
  EXPECT_EQ(image[48], 0xFF);

  // A stuck bit fails the first pass; the later bytes keep what that pass wrote.
  rig.With([](nxsim::ChipsState& s) { s.eeprom.stuckOne[20] = 0x80; });
  EXPECT_FALSE(nv.SelfTest());
  image = rig.Eeprom();
  // Bytes past the stuck one hold their own index, so the first pass writes each byte's index and
  // runs past byte 20 to 47.
  EXPECT_EQ(image[21], 21);
  EXPECT_EQ(image[47], 47);
}

// The part acknowledges the write, so WriteLinePhase returns TRUE although no cell changes.
TEST_F(NvRamTest, WriteProtectedPartAcknowledgesAndKeepsItsBytes) {
  rig.With([](nxsim::ChipsState& s) { s.eeprom.writeProtect = 1; });
  const Image before = rig.Eeprom();
  EXPECT_TRUE(nv.WriteLinePhase(9));
  EXPECT_EQ(rig.Eeprom(), before);
}

// Two threads write during each other's write cycles (made longer than usual): every
// byte is taken, and an output code always sits beside its own channel tag.
TEST_F(NvRamTest, ConcurrentWritersLoseNothing) {
  rig.With([](nxsim::ChipsState& s) { s.eeprom.writeCycleNs = 15'000'000; });
  // Phases stay below 255 (0 to 11 and 100 to 111), so no write is clamped.
  constexpr UINT kRounds = 12;
  std::vector<std::string> errors;
  std::mutex errorLock;
  // Each thread builds its own store over the same master, so the only shared path is the rig.
  // Channel 0 writes line phase (byte 62) and channel 1 field phase (byte 63). Codes are channel *
  // 0x40 + i, giving 0 to 11 and 0x40 to 0x4B, ranges that never overlap.
  auto writer = [&](UINT channel) {
    CNx2200ioNvRam store(&rig.master);
    for (UINT i = 0; i < kRounds; ++i) {
      const UINT phase = channel * 100 + i;
      if (!(channel == 0 ? store.WriteLinePhase(phase) : store.WriteFieldPhase(phase)) ||
          !store.WriteVideoOutput(channel, 0, channel * 0x40 + i)) {
        std::lock_guard<std::mutex> l(errorLock);
        errors.push_back("write " + std::to_string(channel) + "/" + std::to_string(i));
      }
      UINT back = 0;
      // Read back at once, while the other thread may be in a write cycle; any mismatch with the
      // phase just written is an error.
      if (!(channel == 0 ? store.ReadLinePhase(&back) : store.ReadFieldPhase(&back)) || back != phase) {
        std::lock_guard<std::mutex> l(errorLock);
        errors.push_back("read back " + std::to_string(channel) + "/" + std::to_string(i));
      }
    }
  };
  std::atomic<bool> done{false};
  std::thread a(writer, 0), b(writer, 1);
  // A reader meanwhile: whenever a channel's tag is there, the code beside it is that
  // channel's.
  std::thread reader([&] {
    CNx2200ioNvRam store(&rig.master);
    while (!done) {
      for (UINT channel = 0; channel < 2; ++channel) {
        UINT code = 0;
        // A code outside the channel's own range means a tag sits beside the other channel's code.
        if (store.ReadVideoOutput(channel, 0, &code) && (code < channel * 0x40 || code >= channel * 0x40 + kRounds)) {
          std::lock_guard<std::mutex> l(errorLock);
          errors.push_back("channel " + std::to_string(channel) + " beside code " + std::to_string(code));
        }
      }
    }
  });
  // Writers are joined before `done` is set, so the reader keeps checking through every write.
  a.join();
  b.join();
  done = true;
  reader.join();
  // The streamed message is evaluated only on failure, when `errors` is not empty.
  EXPECT_TRUE(errors.empty()) << errors.front();
  const Image image = rig.Eeprom();
  // The last rounds leave 11 at byte 62 and 111 at byte 63.
  EXPECT_EQ(image[62], kRounds - 1);
  EXPECT_EQ(image[63], 100 + kRounds - 1);
  // Group 0 keeps the tag at 209 and the code at 90; whichever channel wrote last, the code is tag
  // * 0x40 + 11, so tag 1 gives 0x4B.
  const uint8_t tag = image[209], code = image[90];
  EXPECT_EQ(code, tag * 0x40 + kRounds - 1) << "tag " << int(tag);
}

}  // namespace

// Board support's two stored bytes reach EEPROM bytes 94 and 95 through the store,
// clamped to 255, and fail cleanly when the card has no store.
TEST_F(NvRamTest, BoardSupportStoredBytesGoThroughTheStore) {
  // Board support is given the FPGA and this store, so its calls reach the same simulated part.
  CNx4400ioBoardSupport board(0, {.pFpga = &rig.fpga, .pNvRam = &nv});
  EXPECT_TRUE(board.SetNvByte94(0x12));
  // 300 is clamped to 255 on the way in, as the read and the cell check below show.
  EXPECT_TRUE(board.SetNvByte95(300));
  UINT v94 = 0, v95 = 0;
  EXPECT_TRUE(board.GetNvByte94(&v94));
  EXPECT_TRUE(board.GetNvByte95(&v95));
  EXPECT_EQ(v94, 0x12u);
  EXPECT_EQ(v95, 255u);
  rig.With([](nxsim::ChipsState& s) {
    EXPECT_EQ(s.eeprom.cells[94], 0x12);
    EXPECT_EQ(s.eeprom.cells[95], 0xFF);
  });

  // No store is given, so both the set and the get must fail.
  CNx4400ioBoardSupport bare(0, {.pFpga = &rig.fpga});
  EXPECT_FALSE(bare.SetNvByte94(1));
  EXPECT_FALSE(bare.GetNvByte95(&v95));
}

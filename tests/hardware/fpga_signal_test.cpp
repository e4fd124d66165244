// Signal and timing controls of the FPGA family and the product's overrides, over an
// in-test register window: sync paths, relays, input and audio paths per card type,
// the SDI lock by FPGA version, pulses, the card clock and the L3 pins.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "Fpga.h"
#include "fpga_test_window.h"
#include "hardware_test_access.h"

using namespace fpgatest;

namespace {

// Control words 0, 1 and 2 at their unswapped offsets, as the tests below address them.
constexpr uint32_t B0 = 0x10, B1 = 0x90, B2 = 0x200;

using Product = FpgaOnWindow<CNx4400ioFpga>;

// Single bit of a word as 0 or 1.
uint32_t BitOf(uint32_t word, uint32_t bit) { return (word >> bit) & 1u; }

// ---- input paths per card type --------------------------------------------------------

struct VideoPathCase {
  // Card type word placed at 0x1C before the call.
  UINT type;
  UINT path;
  BOOL result;
  // Two-bit value of B1 bits 15 and 14.
  uint32_t bits15_14;  // expected after the call (ignored when refused)
};

// Runs BitsByCardType once for each VideoPathCase below.
class VideoInputPathTable : public ::testing::TestWithParam<VideoPathCase> {};

TEST_P(VideoInputPathTable, BitsByCardType) {
  const VideoPathCase& c = GetParam();
  Product f;
  // Bits 14 and 15 start set among other bits, so clearing and stray changes both show up.
  const uint32_t before = 0x12345678 | Bit(15) | Bit(14);
  f.window.Set(0x1C, c.type);
  f.window.Set(B1, before);
  EXPECT_EQ(f.fpga.SetVideoInputPath(0, c.path), c.result);
  const uint32_t after = f.window.Get(B1);
  if (!c.result) {
    EXPECT_EQ(after, before);
    EXPECT_TRUE(f.window.Log().empty());  // refused before the card type is read
    return;
  }
  EXPECT_EQ((after >> 14) & 3u, c.bits15_14);
  // Every bit outside 14-15 must survive the call.
  EXPECT_EQ(after & ~(Bit(15) | Bit(14)), before & ~(Bit(15) | Bit(14)));
  // An accepted call stores the card type it read from 0x1C.
  EXPECT_EQ(HardwareTestAccess::CardType(f.fpga), c.type);
}

// Types 0x7300, 0x7310 and 0x7340 map paths 0, 1, 2 to 00, 10, 11; 0x7320 and 0x7330 map 0 to 01
// and 1 or 2 to 10; paths 3 and 255 are refused.
INSTANTIATE_TEST_SUITE_P(Types, VideoInputPathTable,
                         ::testing::Values(VideoPathCase{0x7300, 0, TRUE, 0b00}, VideoPathCase{0x7300, 1, TRUE, 0b10},
                                           VideoPathCase{0x7300, 2, TRUE, 0b11}, VideoPathCase{0x7310, 2, TRUE, 0b11},
                                           VideoPathCase{0x7340, 0, TRUE, 0b00}, VideoPathCase{0x7320, 0, TRUE, 0b01},
                                           VideoPathCase{0x7320, 1, TRUE, 0b10}, VideoPathCase{0x7330, 0, TRUE, 0b01},
                                           VideoPathCase{0x7330, 2, TRUE, 0b10}, VideoPathCase{0x7300, 3, FALSE, 0},
                                           VideoPathCase{0x7330, 255, FALSE, 0}));

// Card type, path, starting bits of B1 bit 16 and B2 bit 18, expected result and expected bits.
struct AudioPathCase {
  UINT type;
  UINT path;
  uint32_t b1bit16Before, b2bit18Before;
  BOOL result;
  uint32_t b1bit16, b2bit18;
};

class AudioInputPathTable : public ::testing::TestWithParam<AudioPathCase> {};

// Neighbouring bits are set in both words to catch writes that spill beyond the two bits under
// test.
TEST_P(AudioInputPathTable, BitsByCardTypeAndRefusalsChangeNothing) {
  const AudioPathCase& c = GetParam();
  Product f;
  f.window.Set(0x1C, c.type);
  f.window.Set(B1, 0x00F00000 | (c.b1bit16Before << 16));
  f.window.Set(B2, 0x0000000F | (c.b2bit18Before << 18));
  // Card type before the call, to show a refusal leaves it unchanged.
  const uint32_t typeBefore = HardwareTestAccess::CardType(f.fpga);
  EXPECT_EQ(f.fpga.SetAudioInputPath(0, c.path), c.result);
  EXPECT_EQ(BitOf(f.window.Get(B1), 16), c.b1bit16);
  EXPECT_EQ(BitOf(f.window.Get(B2), 18), c.b2bit18);
  EXPECT_EQ(f.window.Get(B1) & ~Bit(16), 0x00F00000u);
  EXPECT_EQ(f.window.Get(B2) & ~Bit(18), 0x0000000Fu);
  if (!c.result) {
    EXPECT_TRUE(f.window.Writes().empty());
    EXPECT_EQ(HardwareTestAccess::CardType(f.fpga), typeBefore);
  }
}

// Worked case: type 0x7340 path 1 from B1 bit 16 = 0 sets it to 1 and leaves B2 bit 18 at its
// starting 1.
INSTANTIATE_TEST_SUITE_P(Types, AudioInputPathTable,
                         ::testing::Values(
                             // the product's own wiring: path 0 = B2 bit 18 clear, B1 bit 16 set; path 1 the reverse
                             AudioPathCase{0x7320, 0, 0, 1, TRUE, 1, 0}, AudioPathCase{0x7320, 1, 1, 0, TRUE, 0, 1},
                             AudioPathCase{0x7330, 1, 1, 0, TRUE, 0, 1},
                             // every other type: B1 bit 16 alone, B2 bit 18 left as it is
                             AudioPathCase{0x7300, 0, 1, 1, TRUE, 0, 1}, AudioPathCase{0x7340, 1, 0, 1, TRUE, 1, 1},
                             AudioPathCase{0x7310, 1, 0, 0, TRUE, 1, 0},
                             // refused paths leave both bits as they were, on either wiring
                             AudioPathCase{0x7320, 2, 1, 1, FALSE, 1, 1}, AudioPathCase{0x7330, 2, 0, 1, FALSE, 0, 1},
                             AudioPathCase{0x7300, 7, 1, 0, FALSE, 1, 0}));

// Before any register read, the stored card type is 0x7300.
TEST(FpgaProduct, CardTypeStartsAtTheFirstType) {
  CNx4400ioFpga fpga(nullptr, nullptr);
  EXPECT_EQ(HardwareTestAccess::CardType(fpga), 0x7300u);
}

// Input 0 sets B1 bit 17 and input 1 clears it; other values return TRUE without any access.
TEST(FpgaProduct, AudioInputSelect) {
  Product f;
  f.window.Set(B1, 0);
  EXPECT_EQ(f.fpga.SelectAudioInput(0), TRUE);
  EXPECT_EQ(BitOf(f.window.Get(B1), 17), 1u);
  EXPECT_EQ(f.fpga.SelectAudioInput(1), TRUE);
  EXPECT_EQ(BitOf(f.window.Get(B1), 17), 0u);
  f.window.ClearLog();
  EXPECT_EQ(f.fpga.SelectAudioInput(17), TRUE);
  EXPECT_TRUE(f.window.Log().empty());
}

// ---- SDI lock by FPGA version ---------------------------------------------------------

struct SdiCase {
  // FPGA version word placed at 0xF0.
  UINT version;
  // Bit 4 of the status word at 0x14.
  bool statusBit4;
  // Bit 6 of the word at 0x16C.
  bool inputBit6;
  // Expected lock state.
  UINT locked;
};

class SdiLockTable : public ::testing::TestWithParam<SdiCase> {};

// Below version 0x050104 the lock comes from 0x14 bit 4, from 0x050104 on from 0x16C bit 6;
// 0x040000 sets both, so only 1 is checked there.
TEST_P(SdiLockTable, BitMovedWithVersion050104) {
  const SdiCase& c = GetParam();
  Product f;
  f.window.Set(0xF0, c.version);
  f.window.Set(0x14, c.statusBit4 ? Bit(4) : 0);
  f.window.Set(0x16C, c.inputBit6 ? Bit(6) : 0);
  // 9 is neither answer, so an unset output shows up.
  UINT locked = 9;
  EXPECT_EQ(f.fpga.GetSdiInputLocked(&locked), TRUE);
  EXPECT_EQ(locked, c.locked);
}

INSTANTIATE_TEST_SUITE_P(Versions, SdiLockTable,
                         ::testing::Values(SdiCase{0x050103, true, false, 1}, SdiCase{0x050103, false, true, 0},
                                           SdiCase{0x050104, true, false, 0}, SdiCase{0x050104, false, true, 1},
                                           SdiCase{0x050200, false, true, 1}, SdiCase{0x040000, true, true, 1}));

// ---- sync selection -------------------------------------------------------------------

struct SyncCase {
  // Generated test name.
  const char* name;
  int level;  // 1 CIoCardFpga, 2 product
  // The select call under test, made through a CFpga reference so the product's overrides are
  // reached virtually.
  std::function<BOOL(CFpga&)> op;
  // -1 means the bit must keep its starting value.
  int b0bit4, b1bit12;  // -1: unchanged
};

class SyncSelectTable : public ::testing::TestWithParam<SyncCase> {};

// Each case runs with both bits starting at 0 and at 1, so an unchanged bit cannot be mistaken for
// a written one.
TEST_P(SyncSelectTable, SelectBits) {
  const SyncCase& c = GetParam();
  for (uint32_t start : {0u, 1u}) {
    // Both fixtures are built each round; level picks which one is used.
    FpgaOnWindow<CIoCardFpga> io;
    Product product;
    RecordingWindow& w = c.level == 1 ? io.window : product.window;
    CFpga& fpga = c.level == 1 ? static_cast<CFpga&>(io.fpga) : product.fpga;
    w.Set(B0, start << 4);
    w.Set(B1, start << 12);
    EXPECT_EQ(c.op(fpga), TRUE);
    EXPECT_EQ(BitOf(w.Get(B0), 4), c.b0bit4 < 0 ? start : uint32_t(c.b0bit4));
    EXPECT_EQ(BitOf(w.Get(B1), 12), c.b1bit12 < 0 ? start : uint32_t(c.b1bit12));
  }
}

// On CIoCardFpga path 2 changes neither bit; on the product path 2 gives B0 bit 4 = 0 and B1 bit
// 12 = 1, and path 3 changes neither.
INSTANTIATE_TEST_SUITE_P(
    Paths, SyncSelectTable,
    ::testing::Values(SyncCase{"io_internal", 1, [](CFpga& f) { return f.SelectSyncInternal(); }, 0, 0},
                      SyncCase{"io_path0", 1, [](CFpga& f) { return f.SelectSyncPath0(); }, 1, 0},
                      SyncCase{"io_path1", 1, [](CFpga& f) { return f.SelectSyncPath1(); }, 1, 1},
                      SyncCase{"io_path2", 1, [](CFpga& f) { return f.SelectSyncPath2(); }, -1, -1},
                      SyncCase{"internal", 2, [](CFpga& f) { return f.SelectSyncInternal(); }, 0, 0},
                      SyncCase{"path0", 2, [](CFpga& f) { return f.SelectSyncPath0(); }, 1, 0},
                      SyncCase{"path1", 2, [](CFpga& f) { return f.SelectSyncPath1(); }, 1, 1},
                      SyncCase{"path2", 2, [](CFpga& f) { return f.SelectSyncPath2(); }, 0, 1},
                      SyncCase{"path3", 2, [](CFpga& f) { return f.SelectSyncPath3(); }, -1, -1}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- relays ---------------------------------------------------------------------------

struct RelayCase {
  // Generated test name.
  const char* name;
  int level;
  bool video;
  UINT channel;
  // Offset of the word expected to change; 0 marks a channel the class does not wire.
  uint32_t offset;  // 0: nothing may change
  // Relay bit in that word.
  uint32_t bit;
};

class RelayTable : public ::testing::TestWithParam<RelayCase> {};

// The window starts at zero, so On must write a word with only the relay bit set, and Off returns
// the word to zero.
TEST_P(RelayTable, OnAndOff) {
  const RelayCase& c = GetParam();
  FpgaOnWindow<CIoCardFpga> io;
  Product product;
  RecordingWindow& w = c.level == 1 ? io.window : product.window;
  CFpga& fpga = c.level == 1 ? static_cast<CFpga&>(io.fpga) : product.fpga;
  EXPECT_EQ(c.video ? fpga.VideoRelayOn(c.channel) : fpga.AudioRelayOn(c.channel), TRUE);
  // Unwired channels still return TRUE but write nothing.
  if (!c.offset) {
    EXPECT_TRUE(w.Writes().empty());
    return;
  }
  EXPECT_EQ(w.Writes(), (std::vector<Access>{{true, c.offset, Bit(c.bit)}}));
  EXPECT_EQ(c.video ? fpga.VideoRelayOff(c.channel) : fpga.AudioRelayOff(c.channel), TRUE);
  EXPECT_EQ(w.Get(c.offset), 0u);
}

// On the product, video 0 is B1 bit 20 and video 1 B0 bit 0, audio 0 and 1 are B1 bits 21 and 22;
// on CIoCardFpga video 0 is B0 bit 0 and audio 0 is 0x6C bit 7.
INSTANTIATE_TEST_SUITE_P(
    Channels, RelayTable,
    ::testing::Values(RelayCase{"io_video0", 1, true, 0, B0, 0}, RelayCase{"io_video1", 1, true, 1, 0, 0},
                      RelayCase{"io_audio0", 1, false, 0, 0x6C, 7}, RelayCase{"video0", 2, true, 0, B1, 20},
                      RelayCase{"video1", 2, true, 1, B0, 0}, RelayCase{"audio0", 2, false, 0, B1, 21},
                      RelayCase{"audio1", 2, false, 1, B1, 22}, RelayCase{"video2", 2, true, 2, 0, 0},
                      RelayCase{"audio5", 2, false, 5, 0, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- pulses and small controls --------------------------------------------------------

std::vector<uint32_t> BitWrites(RecordingWindow& w, uint32_t offset, uint32_t bit) {
  // Value of one bit in each write to one offset, in write order, so pulse shapes can be compared.
  std::vector<uint32_t> out;
  for (const Access& a : w.Writes())
    if (a.offset == offset) out.push_back(BitOf(a.value, bit));
  return out;
}

// The pulse on B0 bit 2 puts channel 0's capture run bit back as it found it.
TEST(FpgaSignal, PulseControl0Bit2KeepsCaptureRunning) {
  // With capture running (bit 2 set) the pulse ends by writing bit 2 back to 1, giving 0, 1, 0, 1;
  // stopped it ends at 0, and B0 ends as it began.
  Product running;
  running.window.Set(B0, Bit(2) | Bit(12));
  EXPECT_EQ(running.fpga.PulseControl0Bit2(), TRUE);
  EXPECT_EQ(BitWrites(running.window, B0, 2), (std::vector<uint32_t>{0, 1, 0, 1}));
  EXPECT_EQ(running.window.Get(B0), Bit(2) | Bit(12));

  Product stopped;
  EXPECT_EQ(stopped.fpga.PulseControl0Bit2(), TRUE);
  EXPECT_EQ(BitWrites(stopped.window, B0, 2), (std::vector<uint32_t>{0, 1, 0}));
  EXPECT_EQ(stopped.window.Get(B0), 0u);
}

// The acknowledge pulses B0 bit 21 as 0, 1, 0; the reset writes bit 14 as 1 then 0 and leaves B0
// at zero.
TEST(FpgaSignal, FieldInterruptAcknowledgeAndLogicReset) {
  Product f;
  EXPECT_EQ(f.fpga.ClearFieldInterrupt(), TRUE);
  EXPECT_EQ(BitWrites(f.window, B0, 21), (std::vector<uint32_t>{0, 1, 0}));
  f.window.ClearLog();
  EXPECT_EQ(f.fpga.ResetLogic(), TRUE);
  EXPECT_EQ(BitWrites(f.window, B0, 14), (std::vector<uint32_t>{1, 0}));
  EXPECT_EQ(f.window.Get(B0), 0u);
}

// The four window words are written first, in the order 0x3C, 0x44, 0x40, 0x48, and only then is
// B0 bit 20 pulsed 1 then 0 to load them.
TEST(FpgaSignal, VideoWindowIsWrittenThenLoaded) {
  Product f;
  EXPECT_EQ(f.fpga.SetDefaultVideoWindow(), TRUE);
  std::vector<uint32_t> offsets;
  for (const Access& a : f.window.Writes()) offsets.push_back(a.offset);
  EXPECT_EQ(offsets, (std::vector<uint32_t>{0x3C, 0x44, 0x40, 0x48, B0, B0}));
  EXPECT_EQ(f.window.Get(0x40), 720u);
  EXPECT_EQ(f.window.Get(0x48), 288u);
  EXPECT_EQ(BitWrites(f.window, B0, 20), (std::vector<uint32_t>{1, 0}));
}

// Source number and expected B1 bits 25-24.
struct PhaseSourceCase {
  UINT source;
  uint32_t bits25_24;
};

class PhaseSourceTable : public ::testing::TestWithParam<PhaseSourceCase> {};

// Exactly two writes, with bit 25 set in the first; 0x00FF00FF around the field must survive.
TEST_P(PhaseSourceTable, TwoBitsHighFirst) {
  Product f;
  f.window.Set(B1, 0x00FF00FF);
  EXPECT_EQ(f.fpga.SelectPhaseSource(GetParam().source), TRUE);
  EXPECT_EQ((f.window.Get(B1) >> 24) & 3u, GetParam().bits25_24);
  EXPECT_EQ(f.window.Get(B1) & ~(3u << 24), 0x00FF00FFu);
  const auto writes = f.window.Writes();
  ASSERT_EQ(writes.size(), 2u);
  EXPECT_EQ(BitOf(writes[0].value, 25), GetParam().bits25_24 >> 1);
}

// Source 0 gives 01, 1 gives 00, 2 gives 10, and 3 or any larger value such as 255 gives 11.
INSTANTIATE_TEST_SUITE_P(Sources, PhaseSourceTable,
                         ::testing::Values(PhaseSourceCase{0, 0b01}, PhaseSourceCase{1, 0b00}, PhaseSourceCase{2, 0b10},
                                           PhaseSourceCase{3, 0b11}, PhaseSourceCase{255, 0b11}));

// 0x388 holds both results: the upper half 0x0012 is ref2Lock and the lower half 0x0034 is
// lock2Ref.
TEST(FpgaSignal, PhaseMeasurementHalves) {
  Product f;
  f.window.Set(0x388, 0x00120034);
  UINT ref2Lock = 0, lock2Ref = 0;
  f.fpga.GetPhaseMeasurement(&ref2Lock, &lock2Ref);
  EXPECT_EQ(ref2Lock, 0x12u);
  EXPECT_EQ(lock2Ref, 0x34u);
}

// Channel 0 is enabled by clearing B0 bit 17 and channel 1 by setting bit 18; disabling channel 0
// sets bit 17 again.
TEST(FpgaSignal, ChannelSwitchGenlockAndStatusBit) {
  Product f;
  f.window.Set(B0, Bit(17));
  f.fpga.EnableChannelSwitch(2);  // any channel but 1 is channel 0, on when bit 17 is clear
  EXPECT_EQ(f.window.Get(B0), 0u);
  f.fpga.EnableChannelSwitch(1);
  EXPECT_EQ(f.window.Get(B0), Bit(18));
  f.fpga.DisableChannelSwitch(0);
  EXPECT_EQ(f.window.Get(B0), Bit(18) | Bit(17));

  f.window.ClearLog();
  // Values other than 0 and 1 return TRUE and write nothing; 1 sets B1 bit 23.
  EXPECT_EQ(f.fpga.SetGenlockEnable(2), TRUE);
  EXPECT_TRUE(f.window.Writes().empty());
  EXPECT_EQ(f.fpga.SetGenlockEnable(1), TRUE);
  EXPECT_EQ(BitOf(f.window.Get(B1), 23), 1u);

  // Only bit 0 of 0x14 decides: 0xFFFFFFFE gives FALSE.
  f.window.Set(0x14, 0xFFFFFFFE);
  EXPECT_EQ(f.fpga.GetStatusBit0(), FALSE);
  f.window.Set(0x14, 1);
  EXPECT_EQ(f.fpga.GetStatusBit0(), TRUE);
}

// Dual output mode is refused until the dual channel output is enabled; then 1 sets B2 bit 5, 2 is
// refused without changing it, and 0 clears it.
TEST(FpgaProduct, DualOutputModeNeedsTheDualChannelOutput) {
  Product f;
  EXPECT_EQ(f.fpga.SetDualOutputMode(1), FALSE);
  EXPECT_EQ(BitOf(f.window.Get(B2), 5), 0u);
  EXPECT_EQ(f.fpga.EnableVideoDualChannelOutput(), TRUE);
  EXPECT_EQ(f.fpga.IsVideoDualChannelOutput(), TRUE);
  EXPECT_EQ(f.fpga.SetDualOutputMode(1), TRUE);
  EXPECT_EQ(BitOf(f.window.Get(B2), 5), 1u);
  EXPECT_EQ(f.fpga.SetDualOutputMode(2), FALSE);
  EXPECT_EQ(BitOf(f.window.Get(B2), 5), 1u);
  EXPECT_EQ(f.fpga.SetDualOutputMode(0), TRUE);
  EXPECT_EQ(BitOf(f.window.Get(B2), 5), 0u);
}

// Info words 0 to 8 are read from 0x380 + 4n; distinct values 0xA0 + n catch swapped offsets.
TEST(FpgaProduct, InformationWordsAndInitialBits) {
  Product f;
  for (uint32_t n = 0; n < 9; ++n) f.window.Set(0x380 + 4 * n, 0xA0 + n);
  using Getter = std::function<BOOL(CNx4400ioFpga&, ULONG*)>;
  const Getter getters[9] = {[](CNx4400ioFpga& x, ULONG* v) { return x.GetInfoWord0(v); },
                             [](CNx4400ioFpga& x, ULONG* v) { return x.GetInfoWord1(v); },
                             [](CNx4400ioFpga& x, ULONG* v) { return x.GetInfoWord2(v); },
                             [](CNx4400ioFpga& x, ULONG* v) { return x.GetInfoWord3(v); },
                             [](CNx4400ioFpga& x, ULONG* v) { return x.GetInfoWord4(v); },
                             [](CNx4400ioFpga& x, ULONG* v) { return x.GetInfoWord5(v); },
                             [](CNx4400ioFpga& x, ULONG* v) { return x.GetInfoWord6(v); },
                             [](CNx4400ioFpga& x, ULONG* v) { return x.GetInfoWord7(v); },
                             [](CNx4400ioFpga& x, ULONG* v) { return x.GetInfoWord8(v); }};
  for (uint32_t n = 0; n < 9; ++n) {
    ULONG value = 0;
    EXPECT_EQ(getters[n](f.fpga, &value), TRUE);
    EXPECT_EQ(value, 0xA0 + n);
  }
  // The expected word shows bit 5 cleared and bit 6 set.
  f.window.Set(B0, Bit(5));
  EXPECT_EQ(f.fpga.InitialControlBits(), TRUE);
  EXPECT_EQ(f.window.Get(B0), Bit(6));
}

// ---- L3 pins ----------------------------------------------------------------------------

TEST(FpgaSignal, L3PinsWriteTheWholeShadow) {
  // Pin writes come from a shadow copy, not the register: mode is bit 0 and data bit 2, so the
  // 0x80 left in the register is dropped and the writes are 0x1, 0x5, 0x4.
  Product f;
  f.window.Set(0x6C, 0x80);  // what another writer left in the register
  f.fpga.L3ModeHigh();
  f.fpga.L3DataHigh();
  f.fpga.L3ModeLow();
  std::vector<uint32_t> values;
  for (const Access& a : f.window.Writes()) values.push_back(a.value);
  EXPECT_EQ(values, (std::vector<uint32_t>{0x1, 0x5, 0x4}));
  // Settle takes the shadow from the register; here both hold 0x4.
  f.fpga.L3Settle();
  EXPECT_EQ(HardwareTestAccess::L3Shadow(f.fpga), 0x4u);
  f.window.Set(0x6C, 0x88);
  f.fpga.L3Settle();
  f.fpga.L3ClockHigh();
  // 0x8A = 0x88 | 0x2: the settle picked up 0x88 and the clock pin is bit 1.
  EXPECT_EQ(f.window.Get(0x6C), 0x8Au);
}

// ---- card clock -------------------------------------------------------------------------

// A card clock that latches on the rising edge of B0 bit 22. Each latch takes the next
// value of a sequence whose words both change every time (n x 0x100000001), so a
// reader that mixes the halves of two latches sees high != low.
TEST(FpgaSignal, CardClockHalvesComeFromOneLatchWithTwoLatchers) {
  Product f;
  uint64_t next = 0;
  // Only a rising edge of bit 22 latches, and both halves change together in one step.
  f.window.OnWrite(B0, [&](uint32_t old, uint32_t now) {
    if (!(old & Bit(22)) && (now & Bit(22))) {
      next += 0x100000001ull;
      f.window.Word(0x68) = uint32_t(next);
      f.window.Word(0x100) = uint32_t(next >> 32);
    }
  });
  // Give the other latcher room between the reads of the two words.
  f.window.AfterRead(0x68, [] { std::this_thread::sleep_for(std::chrono::microseconds(200)); });
  // Counts readings whose halves come from different latches.
  std::atomic<int> torn{0};
  auto latcher = [&] {
    for (int i = 0; i < 100; ++i) {
      uint64_t value = 0;
      ASSERT_EQ(f.fpga.LatchCardTime64(&value), TRUE);
      // In the sequence both halves are always equal, so any difference means a torn read.
      if ((value >> 32) != (value & 0xFFFFFFFFu)) ++torn;
    }
  };
  // Two threads latch at the same time, so the latch and both word reads must run as one unit
  // against the other thread.
  std::thread a(latcher), b(latcher);
  a.join();
  b.join();
  EXPECT_EQ(torn.load(), 0);
  // 200 calls give 200 latches, so each call makes exactly one rising edge.
  EXPECT_EQ(next, 200 * 0x100000001ull);
}

// The 32-bit latch pulses bit 22 as 0, 1, 0 and only then reads the low word at 0x68, as the last
// access.
TEST(FpgaSignal, CardClockLatchThenLowWord) {
  Product f;
  f.window.Set(0x68, 1234);
  ULONG time = 0;
  EXPECT_EQ(f.fpga.LatchCardTime32(&time), TRUE);
  EXPECT_EQ(time, 1234u);
  EXPECT_EQ(BitWrites(f.window, B0, 22), (std::vector<uint32_t>{0, 1, 0}));
  EXPECT_EQ(f.window.Log().back(), (Access{false, 0x68, 1234}));
}

}  // namespace

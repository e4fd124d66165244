// FPGA register primitives over an in-test register window: read-modify-write under
// the FPGA mutex, offsets from outside, 64-bit pairs, bounded polls, the I2C port, the
// mailbox and the self-test.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "Fpga.h"
#include "PciBridge.h"
#include "fpga_test_window.h"
#include "nxplatform/clock.h"

using namespace fpgatest;

namespace {

using Fixture = FpgaOnWindow<CNx4400ioFpga>;

// True when another thread cannot take the FPGA mutex right now.
bool MutexHeldElsewhere(nxplat::Handle mutex) {
  // The try runs on a separate thread through std::async, so a mutex held by the test thread
  // itself also counts as held elsewhere; .get() blocks until that thread has answered.
  return std::async(std::launch::async,
                    [mutex] {
                      // A zero timeout makes the wait a non-blocking try: TimedOut means some
                      // other thread owns the mutex.
                      const nxplat::WaitResult r = nxplat::WaitOn(mutex, 0);
                      // A successful take is given back at once, so the probe never leaves behind
                      // the state it was measuring.
                      if (r == nxplat::WaitResult::Signalled) nxplat::ReleaseNamedMutex(mutex);
                      return r == nxplat::WaitResult::TimedOut;
                    })
      .get();
}

// ---- read-modify-write ----------------------------------------------------------------

struct FieldCase {
  // Used as the generated test name through the lambda at the end of INSTANTIATE_TEST_SUITE_P.
  const char* name;
  // Register word before the call.
  uint32_t before;
  // Value handed to WriteRegisterField; bits above the field width must not reach the register.
  uint32_t value;
  // Bit position of the field's lowest bit.
  uint32_t shift;
  // Field width in bits; 0 and widths of 32 or more are among the cases.
  uint32_t width;
  // Whole register word expected after the call.
  uint32_t after;
};

// Runs ReplacesOnlyTheField once for each FieldCase below.
class WriteRegisterFieldTable : public ::testing::TestWithParam<FieldCase> {};

// Beyond the resulting word, the access log must show exactly one read of the old word and one
// write of the whole new word, so no separate partial writes happen.
TEST_P(WriteRegisterFieldTable, ReplacesOnlyTheField) {
  const FieldCase& c = GetParam();
  Fixture f;
  f.window.Set(0x90, c.before);
  EXPECT_EQ(f.fpga.WriteRegisterField(0x90, c.value, c.shift, c.width), TRUE);
  EXPECT_EQ(f.window.Get(0x90), c.after);
  // One reading and one whole-word write, nothing else.
  EXPECT_EQ(f.window.Log(), (std::vector<Access>{{false, 0x90, c.before}, {true, 0x90, c.after}}));
}

// Worked cases: top_byte masks bits 24-31, so 0x12345678 becomes 0xAB345678; value_cut_to_field
// keeps only the low 2 bits of 0x1F (0b11), shifted by 14 that is 0xC000; width0 still reads and
// writes the word back unchanged; widths 32 and 40 both replace the whole word.
INSTANTIATE_TEST_SUITE_P(Fields, WriteRegisterFieldTable,
                         ::testing::Values(FieldCase{"width0_writes_back", 0x12345678, 0xFFFFFFFF, 4, 0, 0x12345678},
                                           FieldCase{"width32_whole_word", 0x12345678, 0xCAFEF00D, 0, 32, 0xCAFEF00D},
                                           FieldCase{"width40_whole_word", 0x12345678, 0xCAFEF00D, 0, 40, 0xCAFEF00D},
                                           FieldCase{"top_byte", 0x12345678, 0xAB, 24, 8, 0xAB345678},
                                           FieldCase{"value_cut_to_field", 0x00000000, 0x1F, 14, 2, 0x0000C000},
                                           FieldCase{"one_bit_clear", 0xFFFFFFFF, 0, 1, 1, 0xFFFFFFFD},
                                           FieldCase{"bit31", 0x00000000, 1, 31, 1, 0x80000000}),
                         [](const auto& info) { return std::string(info.param.name); });

// One SetRegisterBit case; result is the expected return value and after is the expected register
// word.
struct BitCase {
  uint32_t before;
  uint32_t bit;
  uint32_t value;
  // FALSE marks a refused call, which must not write at all.
  BOOL result;
  uint32_t after;
};

// Runs SetsClearsOrRefuses once for each BitCase below.
class SetRegisterBitTable : public ::testing::TestWithParam<BitCase> {};

// Checks SetRegisterBit and then reads the same bit back through GetRegisterBit, so the two calls
// are tested against each other.
TEST_P(SetRegisterBitTable, SetsClearsOrRefuses) {
  const BitCase& c = GetParam();
  Fixture f;
  f.window.Set(0x10, c.before);
  EXPECT_EQ(f.fpga.SetRegisterBit(0x10, c.bit, c.value), c.result);
  EXPECT_EQ(f.window.Get(0x10), c.after);
  // A refusal must happen before any write is issued.
  if (!c.result) {
    EXPECT_TRUE(f.window.Writes().empty());
  }
  // 99 is neither 0 nor 1, so a GetRegisterBit that writes nothing to the output shows up.
  UINT bit = 99;
  // GetRegisterBit refuses the same bit numbers (32 and up) that SetRegisterBit refuses, whatever
  // the value.
  EXPECT_EQ(f.fpga.GetRegisterBit(0x10, c.bit, &bit), c.bit < 32 ? TRUE : FALSE);
  if (c.bit < 32) {
    // Example: case 0x80000001 with bit 31 cleared gives after 0x00000001, so bit 31 must read
    // back as 0.
    EXPECT_EQ(bit, (c.after >> c.bit) & 1u);
  }
}

// Setting a bit that is already set still succeeds; values other than 0 and 1 (2, 0xFFFFFFFF) and
// bit 32 are refused and leave the word as it was.
INSTANTIATE_TEST_SUITE_P(Bits, SetRegisterBitTable,
                         ::testing::Values(BitCase{0x00000000, 4, 1, TRUE, 0x00000010},
                                           BitCase{0xFFFFFFFF, 4, 0, TRUE, 0xFFFFFFEF},
                                           BitCase{0x00000010, 4, 1, TRUE, 0x00000010},
                                           BitCase{0x80000001, 31, 0, TRUE, 0x00000001},
                                           BitCase{0x00000010, 4, 2, FALSE, 0x00000010},
                                           BitCase{0x00000000, 0, 0xFFFFFFFF, FALSE, 0x00000000},
                                           BitCase{0x00000000, 32, 1, FALSE, 0x00000000}));

// OrRegister ORs into the existing word: 0x0F | 0xF0 = 0xFF.
TEST(FpgaRegisters, OrRegisterAndPairWrite) {
  Fixture f;
  f.window.Set(0x200, 0x0F);
  EXPECT_EQ(f.fpga.OrRegister(0x200, 0xF0), TRUE);
  EXPECT_EQ(f.window.Get(0x200), 0xFFu);
  // Clearing the log leaves only the pair's accesses to check.
  f.window.ClearLog();
  // WriteRegisterPair writes the first offset and then the second, with no read in between.
  EXPECT_EQ(f.fpga.WriteRegisterPair(0x254, 0x258, 1, 2), TRUE);
  EXPECT_EQ(f.window.Writes(), (std::vector<Access>{{true, 0x254, 1}, {true, 0x258, 2}}));
}

// Every read-modify-write holds the FPGA mutex across its read and its write, and a
// refused bit value still lets it go.
TEST(FpgaRegisters, ReadModifyWriteHoldsTheMutexAndReleasesItOnRefusal) {
  // Checks that the mutex is held while the write happens, and that it is released both after
  // success and after a refused value.
  Fixture f;
  // -1 stays only if the write hook never ran.
  std::atomic<int> heldDuringWrite{-1};
  // The hook runs inside the window write, so probing there shows whether SetRegisterBit still
  // holds the mutex between its read and its write.
  f.window.OnWrite(0x90, [&](uint32_t, uint32_t) { heldDuringWrite = MutexHeldElsewhere(f.mutex.get()) ? 1 : 0; });
  ASSERT_EQ(f.fpga.SetRegisterBit(0x90, 3, 1), TRUE);
  EXPECT_EQ(heldDuringWrite.load(), 1);
  // Released again once the call has returned.
  EXPECT_FALSE(MutexHeldElsewhere(f.mutex.get()));

  // Value 2 is refused after the mutex may already have been taken; the next probe shows it was
  // let go.
  ASSERT_EQ(f.fpga.SetRegisterBit(0x90, 3, 2), FALSE);
  EXPECT_FALSE(MutexHeldElsewhere(f.mutex.get()));
}

// A CNx4400ioFpga built with two null arguments has no mutex, so every read-modify-write must fail
// before it even reads.
TEST(FpgaRegisters, NoMutexMeansNoReadModifyWrite) {
  RecordingWindow window;
  CNx4400ioFpga fpga(nullptr, nullptr);
  fpga.SetRegisterWindow(&window);
  EXPECT_EQ(fpga.SetRegisterBit(0x10, 0, 1), FALSE);
  EXPECT_EQ(fpga.WriteRegisterField(0x10, 1, 0, 1), FALSE);
  EXPECT_TRUE(window.Log().empty());
}

// ---- control-word offsets -----------------------------------------------------------

struct OffsetCase {
  // level selects which class in the hierarchy answers GetControlRegisterOffsets.
  int level;  // 0 CFpga, 1 CIoCardFpga, 2 CNx4400ioFpga
  UINT vendor;
  UINT device;
  // Expected offsets of control words 0 to 3.
  UINT o0, o1, o2, o3;
};

class ControlOffsetsTable : public ::testing::TestWithParam<OffsetCase> {};

// The offsets depend only on the ids and the class, so no register window or bridge is needed.
TEST_P(ControlOffsetsTable, ByDeviceId) {
  const OffsetCase& c = GetParam();
  CFpga base(nullptr, nullptr);
  CIoCardFpga io(nullptr, nullptr);
  CNx4400ioFpga product(nullptr, nullptr);
  CFpga* fpga = c.level == 0 ? &base : c.level == 1 ? static_cast<CFpga*>(&io) : &product;
  // The outputs start at 1, so any output left unwritten differs from the expected values.
  UINT o[4] = {1, 1, 1, 1};
  EXPECT_EQ(fpga->GetControlRegisterOffsets(c.vendor, c.device, &o[0], &o[1], &o[2], &o[3]), TRUE);
  EXPECT_EQ(o[0], c.o0);
  EXPECT_EQ(o[1], c.o1);
  EXPECT_EQ(o[2], c.o2);
  EXPECT_EQ(o[3], c.o3);
}

// Only vendor 0x6A3C with device 0x2600 on CIoCardFpga or the product swaps the first two offsets
// to 0x90 and 0x10; CFpga never swaps, and any other vendor or device keeps 0x10, 0x90, 0x200,
// 0x300.
INSTANTIATE_TEST_SUITE_P(Ids, ControlOffsetsTable,
                         ::testing::Values(OffsetCase{0, 0x6A3C, 0x2600, 0x10, 0x90, 0x200, 0x300},
                                           OffsetCase{1, 0x6A3C, 0x2600, 0x90, 0x10, 0x200, 0x300},
                                           OffsetCase{2, 0x6A3C, 0x2600, 0x90, 0x10, 0x200, 0x300},
                                           OffsetCase{2, 0x6A3C, 0x7300, 0x10, 0x90, 0x200, 0x300},
                                           OffsetCase{2, 0x10B5, 0x2600, 0x10, 0x90, 0x200, 0x300},
                                           OffsetCase{1, 0x10B5, 0x8311, 0x10, 0x90, 0x200, 0x300}));

// Swapped offsets move the control-word writes with them.
TEST(FpgaRegisters, SwappedControlWordsAreUsed) {
  Fixture f;
  UINT o[4];
  // The fixture's offsets are replaced with the swapped set, so control word 0 now lives at 0x90
  // and word 1 at 0x10.
  f.fpga.GetControlRegisterOffsets(0x6A3C, 0x2600, &o[0], &o[1], &o[2], &o[3]);
  f.fpga.SetControlRegisterOffsets(o[0], o[1], o[2], o[3]);
  f.fpga.SetVideoStandardNtsc();  // B0 bit 12
  f.fpga.EnableVideoLoopback();   // B1 bit 4
  // With the swap, word 0's bit 12 appears at 0x90 and word 1's bit 4 at 0x10, the reverse of the
  // unswapped layout.
  EXPECT_EQ(f.window.Get(0x90), Bit(12));
  EXPECT_EQ(f.window.Get(0x10), Bit(4));
}

// ---- offsets from outside -----------------------------------------------------------

class CountingBridge : public CPciBridge {
 public:
  // Answers every read with 0x5A5A0000 | offset, so the returned value shows which offset reached
  // the bridge.
  BOOL ReadBarSpace(UINT uiBar, UINT uiOffset, UINT* puiValue) override {
    ++reads;
    lastBar = uiBar;
    lastOffset = uiOffset;
    *puiValue = 0x5A5A0000 | uiOffset;
    return TRUE;
  }
  // Keeps the BAR, offset and value of the last write for the test to compare.
  BOOL WriteBarSpace(UINT uiBar, UINT uiOffset, UINT* puiValue) override {
    ++writes;
    lastBar = uiBar;
    lastOffset = uiOffset;
    lastValue = *puiValue;
    return TRUE;
  }
  // Counts of calls; an offset refused before the bridge leaves both at zero.
  int reads = 0, writes = 0;
  UINT lastBar = 0, lastOffset = 0, lastValue = 0;
};

// Each parameter is a register offset that must be refused.
class OutsideOffsets : public ::testing::TestWithParam<UINT> {};

// The offsets cover the first word past the window (0x1000), misaligned offsets (0x2, 0x51, 0xFFE)
// and offsets such as 0xFFFFFFFC, where adding the 4-byte width wraps around 32 bits.
TEST_P(OutsideOffsets, AreRefusedWithoutAnyAccess) {
  const UINT offset = GetParam();
  Fixture f;
  // Preset so a refused read can be seen to leave its output alone.
  ULONG value = 0x11223344;
  EXPECT_EQ(f.fpga.ReadRegister(offset, &value), FALSE);
  EXPECT_EQ(value, 0x11223344u);
  EXPECT_EQ(f.fpga.WriteRegister(offset, &value), FALSE);
  EXPECT_TRUE(f.window.Log().empty());
  // No access may land outside the window either, not only none inside it.
  EXPECT_EQ(f.window.OutsideAccesses(), 0u);

  // Through the bridge (no mapping) the request is not even sent.
  CountingBridge bridge;
  // No window is attached, so any access that got past the offset check would reach the bridge.
  CNx4400ioFpga unmapped(&bridge, nullptr);
  EXPECT_EQ(unmapped.ReadRegister(offset, &value), FALSE);
  EXPECT_EQ(unmapped.WriteRegister(offset, &value), FALSE);
  EXPECT_EQ(bridge.reads + bridge.writes, 0);

  // Offline too: the answer does not depend on the card being there.
  f.fpga.SetOfflineMode();
  EXPECT_EQ(f.fpga.ReadRegister(offset, &value), FALSE);
  EXPECT_EQ(value, 0x11223344u);
}

INSTANTIATE_TEST_SUITE_P(Offsets, OutsideOffsets,
                         ::testing::Values(0x1000u, 0x1004u, 0xFFFFFFFCu, 0x2u, 0x51u, 0xFFEu, 0xFFFFFFFFu));

// 0xFFC is the last 4-byte word of a 0x1000-byte window; 0x1000 is the first offset past it.
TEST(FpgaRegisters, LastWordOfTheWindowIsReachable) {
  Fixture f;
  ULONG value = 7;
  EXPECT_EQ(f.fpga.WriteRegister(0xFFC, &value), TRUE);
  value = 0;
  EXPECT_EQ(f.fpga.ReadRegister(0xFFC, &value), TRUE);
  EXPECT_EQ(value, 7u);
  EXPECT_TRUE(f.fpga.IsRegisterOffsetValid(0xFFC));
  EXPECT_FALSE(f.fpga.IsRegisterOffsetValid(0x1000));
}

// Without a register window, accesses are forwarded to BAR 3 of the bridge at the same offset;
// 0x5A5A00F0 shows offset 0xF0 arrived unchanged.
TEST(FpgaRegisters, UnmappedAccessGoesToBar3OfTheBridge) {
  CountingBridge bridge;
  CNx4400ioFpga fpga(&bridge, nullptr);
  ULONG value = 0;
  EXPECT_EQ(fpga.ReadRegister(0xF0, &value), TRUE);
  EXPECT_EQ(value, 0x5A5A00F0u);
  EXPECT_EQ(bridge.lastBar, 3u);
  value = 0x1234;
  EXPECT_EQ(fpga.WriteRegister(0x24, &value), TRUE);
  EXPECT_EQ(bridge.lastBar, 3u);
  EXPECT_EQ(bridge.lastOffset, 0x24u);
  EXPECT_EQ(bridge.lastValue, 0x1234u);
}

// Offline mode answers without touching the card: reads succeed with 0 and writes report success
// but never reach the window.
TEST(FpgaRegisters, OfflineReadsZeroAndDropsWrites) {
  Fixture f;
  f.fpga.SetOfflineMode();
  // A nonzero word that the offline read must not return.
  f.window.Set(0xF0, 0x050103);
  ULONG value = 99;
  EXPECT_EQ(f.fpga.ReadRegister(0xF0, &value), TRUE);
  EXPECT_EQ(value, 0u);
  value = 5;
  EXPECT_EQ(f.fpga.WriteRegister(0x24, &value), TRUE);
  EXPECT_TRUE(f.window.Log().empty());
  // The self-test cannot pass, because every read gives 0.
  EXPECT_EQ(f.fpga.TestRegisterAccess(), FALSE);
  EXPECT_EQ(f.fpga.IicLatch(), TRUE);
  // Offline, bit 9 reads as 0, so waiting for 0 succeeds and waiting for 1 runs out.
  EXPECT_EQ(f.fpga.WaitRegisterBit(0x60, 9, 0, 1000), TRUE);
  EXPECT_EQ(f.fpga.WaitRegisterBit(0x60, 9, 1, 1000), FALSE);
}

// ---- 64-bit readings ----------------------------------------------------------------

TEST(FpgaRegisters, Stable64BitReadRereadsUntilTwoReadingsAgree) {
  // Four readings per round; the first round sees both 0xFFFFFFFF/1 and 5/2 and disagrees, the
  // second sees 5/2 twice, giving 0x0000000200000005.
  Fixture f;
  // The low word carries into the high word between the first and second reading.
  int lowReads = 0;
  f.window.OnRead(0x68, [&](uint32_t) { return ++lowReads == 1 ? 0xFFFFFFFFu : 0x00000005u; });
  int highReads = 0;
  f.window.OnRead(0x100, [&](uint32_t) { return ++highReads == 1 ? 0x1u : 0x2u; });
  uint64_t value = 0;
  EXPECT_EQ(f.fpga.ReadRegister64Stable(0x68, 0x100, &value), TRUE);
  EXPECT_EQ(value, 0x0000000200000005ull);
  EXPECT_EQ(f.window.Log().size(), 8u);  // two rounds of four readings
}

TEST(FpgaRegisters, Stable64BitReadOfARunawayPairGivesUpAndFreesTheMutex) {
  Fixture f;
  uint32_t counter = 0;
  // The low word changes on every read, so no two readings ever agree.
  f.window.OnRead(0x68, [&](uint32_t) { return counter++; });
  uint64_t value = 42;
  // After its bounded rounds the read must fail, leave the output as it was and release the mutex.
  EXPECT_EQ(f.fpga.ReadRegister64Stable(0x68, 0x100, &value), FALSE);
  EXPECT_EQ(value, 42u);
  EXPECT_FALSE(MutexHeldElsewhere(f.mutex.get()));
}

// The first offset is the low word and the second the high word, read in that order and only once
// each.
TEST(FpgaRegisters, Plain64BitReadIsLowThenHigh) {
  Fixture f;
  f.window.Set(0x35C, 0x89ABCDEF);
  f.window.Set(0x360, 0x01234567);
  uint64_t value = 0;
  EXPECT_EQ(f.fpga.ReadRegister64(0x35C, 0x360, &value), TRUE);
  EXPECT_EQ(value, 0x0123456789ABCDEFull);
  EXPECT_EQ(f.window.Touched(), (std::vector<uint32_t>{0x35C, 0x360}));
}

// ---- bit polls ------------------------------------------------------------------------

TEST(FpgaRegisters, WaitRegisterBitCountsItsTries) {
  // The last argument of WaitRegisterBit is a number of reads.
  Fixture f;
  f.window.Set(0x60, 0);
  EXPECT_EQ(f.fpga.WaitRegisterBit(0x60, 9, 0, 0), FALSE);  // zero tries, even if it matches
  EXPECT_TRUE(f.window.Log().empty());
  // One read that already matches is enough.
  EXPECT_EQ(f.fpga.WaitRegisterBit(0x60, 9, 0, 1), TRUE);

  int reads = 0;
  // Bit 9 is set on reads 1 to 4 and clear on the 5th, so the wait succeeds on read 5 and reads no
  // further.
  f.window.OnRead(0x60, [&](uint32_t) { return ++reads < 5 ? Bit(9) : 0u; });
  EXPECT_EQ(f.fpga.WaitRegisterBit(0x60, 9, 0, 1000), TRUE);
  EXPECT_EQ(reads, 5);

  reads = 0;
  // Bit 9 never clears, so the wait must give up after exactly 1000 reads.
  f.window.OnRead(0x60, [&](uint32_t) {
    ++reads;
    return Bit(9);
  });
  EXPECT_EQ(f.fpga.WaitRegisterBit(0x60, 9, 0, 1000), FALSE);
  EXPECT_EQ(reads, 1000);
}

// ---- I2C port -------------------------------------------------------------------------

// The strobe-done bit follows the strobe: set once the strobe bit fell.
void StrobeAnswers(RecordingWindow& w) {
  // Emulates the strobe-done handshake: when a write drops bit 3 from 1 to 0, bit 5 is set;
  // writing bit 3 high clears bit 5 again.
  w.OnWrite(0x60, [&w](uint32_t old, uint32_t now) {
    if ((old & Bit(3)) && !(now & Bit(3))) w.Word(0x60) |= Bit(5);
    else if (now & Bit(3)) w.Word(0x60) &= ~Bit(5);
  });
}

// Each pin change is followed by a strobe pulse of two writes, so SCL takes 3 writes and SDA,
// which first drives the line and then sets its level, takes 6.
TEST(FpgaIicPort, PinChangesAreStrobed) {
  Fixture f;
  StrobeAnswers(f.window);
  EXPECT_EQ(f.fpga.IicSetScl(TRUE), TRUE);
  EXPECT_EQ(f.fpga.IicSetSda(FALSE), TRUE);
  const auto writes = f.window.Writes();
  // SCL: pin write, strobe high, strobe low; SDA: drive, strobe, level, strobe.
  ASSERT_EQ(writes.size(), 9u);
  // SCL is bit 2, with the strobe bit 3 still low in the pin write.
  EXPECT_EQ(writes[0].value & (Bit(2) | Bit(3)), Bit(2));
  EXPECT_TRUE(writes[1].value & Bit(3));
  EXPECT_FALSE(writes[2].value & Bit(3));
  EXPECT_FALSE(writes[3].value & Bit(1));  // SDA driven
  EXPECT_FALSE(writes[6].value & Bit(0));  // SDA low
  // The SDA level write keeps the SCL bit set by the earlier call.
  EXPECT_TRUE(writes[6].value & Bit(2));   // SCL kept
}

// Bit 4 of 0x60 carries the SDA input; after the read, bit 1 is left set, the opposite of the
// driven state checked in PinChangesAreStrobed.
TEST(FpgaIicPort, SdaIsReadWithTheLineReleased) {
  Fixture f;
  StrobeAnswers(f.window);
  f.window.Set(0x60, Bit(4));
  UINT level = 9;
  EXPECT_EQ(f.fpga.IicGetSda(&level), TRUE);
  EXPECT_EQ(level, 1u);
  EXPECT_TRUE(f.window.Get(0x60) & Bit(1));
}

// Without StrobeAnswers the done bit never sets, so the latch must time out after at least
// kStrobeTimeoutMs and well within 20 times that.
TEST(FpgaIicPort, StrobeThatNeverCompletesIsBounded) {
  Fixture f;
  const uint64_t start = nxplat::NowMs();
  EXPECT_EQ(f.fpga.IicLatch(), FALSE);
  const uint64_t elapsed = nxplat::NowMs() - start;
  EXPECT_GE(elapsed, CFpga::kStrobeTimeoutMs);
  EXPECT_LT(elapsed, 20 * CFpga::kStrobeTimeoutMs);
}

// Only directions 0 and 1 are accepted, and the check comes before any register access.
TEST(FpgaIicPort, EngineStartRefusesADirectionOtherThanReadOrWrite) {
  Fixture f;
  EXPECT_EQ(f.fpga.IicEngineStart(0xB8, 2), FALSE);
  EXPECT_TRUE(f.window.Log().empty());
}

// In every command word the data or address byte sits in bits 8-15 (0xB8, 0x3C, 0x5A), with the
// low byte set by the operation.
TEST(FpgaIicPort, EngineCommandWords) {
  Fixture f;
  uint32_t engineStatus = 0;  // idle: busy and NACK clear
  f.window.OnRead(0x60, [&](uint32_t) { return engineStatus; });
  EXPECT_EQ(f.fpga.IicEngineStart(0xB8, 1), TRUE);
  // WriteLastByte takes its byte through this pointer, giving 0x5A51.
  uint8_t last = 0x5A;
  EXPECT_EQ(f.fpga.IicEngineWriteByte(0x00, 0x3C), TRUE);
  EXPECT_EQ(f.fpga.IicEngineWriteLastByte(0x00, &last), TRUE);
  EXPECT_EQ(f.fpga.IicEngineReadLastByte(0x00), TRUE);
  std::vector<uint32_t> words;
  for (const Access& a : f.window.Writes()) words.push_back(a.value);
  EXPECT_EQ(words, (std::vector<uint32_t>{0xB891 | 0x100, 0x3C11, 0x5A51, 0x69}));

  // The received byte is taken from bits 16-23 of the status word: 0x00AB0000 gives 0xAB.
  engineStatus = 0x00AB0000;
  uint8_t data = 0;
  EXPECT_EQ(f.fpga.IicEngineGetData(&data), TRUE);
  EXPECT_EQ(data, 0xAB);
}

TEST(FpgaIicPort, EngineWaitsGiveUp) {
  Fixture f;
  // Busy never clears, so the start gives up.
  f.window.OnRead(0x60, [](uint32_t) { return Bit(9); });  // stays busy
  EXPECT_EQ(f.fpga.IicEngineStart(0x40, 0), FALSE);
  // With the NACK bit set, the byte write fails before writing anything.
  f.window.OnRead(0x60, [](uint32_t) { return Bit(15); });  // device never acknowledges
  f.window.ClearLog();
  EXPECT_EQ(f.fpga.IicEngineWriteByte(0x40, 1), FALSE);
  EXPECT_TRUE(f.window.Writes().empty());  // nothing sent after a NACK
}

// ---- mailbox and self-test ------------------------------------------------------------

TEST(FpgaRegisters, MailboxReadAndBoundedWait) {
  // The test mailbox answers only command 2, putting 0x1234 at 0x08 and 1 at 0x0C; the address
  // goes to 0x04 and only the low byte comes back, 0x34.
  Fixture f;
  f.window.OnWrite(0x00, [&f](uint32_t, uint32_t cmd) {
    if (cmd == 2) {
      f.window.Word(0x08) = 0x1234;
      f.window.Word(0x0C) = 1;
    }
  });
  UINT value = 0;
  EXPECT_EQ(f.fpga.MailboxReadByte(0x77, &value), TRUE);
  EXPECT_EQ(value, 0x34u);
  EXPECT_EQ(f.window.Get(0x04), 0x77u);

  // No hook, so no answer: the write must give up after its bounded wait.
  Fixture silent;
  UINT byte = 0x12;
  EXPECT_EQ(silent.fpga.MailboxWriteByte(0x10, &byte), FALSE);
  // The byte has still been placed at 0x08 before the wait.
  EXPECT_EQ(silent.window.Get(0x08), 0x12u);
}

// The self-test must notice one bit of the scratch register at 0x50 that never reads back as 1.
TEST(FpgaRegisters, RegisterBusSelfTest) {
  Fixture good;
  EXPECT_EQ(good.fpga.TestRegisterAccess(), TRUE);

  Fixture stuck;  // bit 0 of the scratch register stuck at 0
  stuck.window.OnRead(0x50, [](uint32_t v) { return v & ~1u; });
  EXPECT_EQ(stuck.fpga.TestRegisterAccess(), FALSE);
}

// Card type is read from 0x1C and the FPGA version from 0xF0, both returned unchanged.
TEST(FpgaRegisters, CardTypeAndVersionWords) {
  Fixture f;
  f.window.Set(0x1C, 0x7320);
  f.window.Set(0xF0, 0x050103);
  UINT type = 0, version = 0;
  EXPECT_EQ(f.fpga.GetCardType(&type), TRUE);
  EXPECT_EQ(f.fpga.GetFpgaVersion(&version), TRUE);
  EXPECT_EQ(type, 0x7320u);
  EXPECT_EQ(version, 0x050103u);
}

}  // namespace

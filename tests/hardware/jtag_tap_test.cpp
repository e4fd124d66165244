// The TAP and scan layer against an independent model of the IEEE 1149.1 controller:
// every walk, the scans' clock sequences and bit order, and the waits.
#include <gtest/gtest.h>

#include <vector>

#include "jtag_test_support.h"

namespace {

using C = CAlteraJtagConfig;
using jtagtest::ClockRecorder;

// The controller as the standard draws it, written apart from the layer's tables.
LONG Next(LONG s, ULONG tms) {
  switch (s) {
    case 0: return tms ? 0 : 1;
    case 1: return tms ? 2 : 1;
    case 2: return tms ? 9 : 3;
    case 3: return tms ? 5 : 4;
    case 4: return tms ? 5 : 4;
    case 5: return tms ? 8 : 6;
    case 6: return tms ? 7 : 6;
    case 7: return tms ? 8 : 4;
    case 8: return tms ? 2 : 1;
    case 9: return tms ? 0 : 10;
    case 10: return tms ? 12 : 11;
    case 11: return tms ? 12 : 11;
    case 12: return tms ? 15 : 13;
    case 13: return tms ? 14 : 13;
    case 14: return tms ? 15 : 11;
    case 15: return tms ? 2 : 1;
    default: return -2;
  }
}

LONG Replay(LONG from, const std::vector<ULONG>& tms, size_t first = 0) {
  for (size_t i = first; i < tms.size(); ++i) from = Next(from, tms[i]);
  return from;
}

bool HeldByTms(LONG s) { return s == 0 || s == 1 || s == 4 || s == 6 || s == 11 || s == 13; }

// A recorder whose TAP the layer believes to be in `start` (-1: undetermined).
void Place(ClockRecorder& r, LONG start) {
  r.InitTapState();
  if (start >= 0) {
    ASSERT_EQ(r.MoveTapToState(start), C::kStatusOk);
  }
  r.clocks.clear();
}

TEST(TapWalk, EveryStartReachesEveryTargetAsTheStandardControllerDoes) {
  for (LONG start = -1; start < 16; ++start) {
    for (LONG target = 0; target < 16; ++target) {
      SCOPED_TRACE(testing::Message() << "from " << start << " to " << target);
      ClockRecorder r;
      Place(r, start);
      ASSERT_EQ(r.MoveTapToState(target), C::kStatusOk);
      EXPECT_EQ(r.GetTapState(), target);
      const std::vector<ULONG> tms = r.Tms();
      for (const auto& c : r.clocks) EXPECT_EQ(c.tdi + c.read, 0u);

      // An undetermined TAP may stand anywhere: five TMS-1 clocks and one TMS-0 clock
      // bring every one of them to IDLE before the walk.
      size_t walk = 0;
      LONG from = start;
      if (start < 0) {
        ASSERT_GE(tms.size(), 6u);
        EXPECT_EQ(std::vector<ULONG>(tms.begin(), tms.begin() + 6), (std::vector<ULONG>{1, 1, 1, 1, 1, 0}));
        for (LONG anywhere = 0; anywhere < 16; ++anywhere) EXPECT_EQ(Replay(anywhere, tms), target);
        walk = 6;
        from = 1;
      }
      EXPECT_EQ(Replay(from, tms, walk), target);
      const size_t walked = tms.size() - walk;
      if (from == target) {
        EXPECT_EQ(walked, HeldByTms(target) ? 1u : 0u) << "already there";
        if (walked) {
          EXPECT_EQ(tms.back(), target == 0 ? 1u : 0u);
        }
      } else {
        EXPECT_LE(walked, 9u);
        // On its way the walk never resets the chain nor shifts a register.
        LONG s = from;
        for (size_t i = walk; i + 1 < tms.size(); ++i) {
          s = Next(s, tms[i]);
          EXPECT_TRUE(s != 0 && s != 4 && s != 11) << "passes through " << s;
        }
      }
    }
  }
}

TEST(TapWalk, FixedSequencesAndAnUnreachableTarget) {
  ClockRecorder r;
  Place(r, -1);
  r.MoveTapToState(C::kTapDrShift);
  EXPECT_EQ(r.Tms(), (std::vector<ULONG>{1, 1, 1, 1, 1, 0, 1, 0, 0}));

  Place(r, -1);
  r.MoveTapToState(C::kTapIdle);
  EXPECT_EQ(r.Tms(), (std::vector<ULONG>{1, 1, 1, 1, 1, 0, 0}));

  // A target outside the table: 9 clocks, 10, and the layer still knows where it is.
  Place(r, C::kTapIdle);
  EXPECT_EQ(r.MoveTapToState(16), C::kStatusTapState);
  EXPECT_EQ(r.clocks.size(), 9u);
  EXPECT_EQ(r.GetTapState(), Replay(C::kTapIdle, r.Tms()));
}

// A scan's TDI bits, in the order sent, within its SHIFT clocks.
std::vector<ULONG> ShiftedBits(const ClockRecorder& r, size_t first, size_t n) {
  std::vector<ULONG> v;
  for (size_t i = first; i < first + n; ++i) v.push_back(r.clocks[i].tdi);
  return v;
}

TEST(TapScan, DataScanPadsTheTargetBitsAndEndsInTheStopState) {
  ClockRecorder r;
  Place(r, C::kTapIdle);
  const unsigned char pre = 0b10;  // bits 0, 1
  ASSERT_EQ(r.SetDrPreamble(2, 0, &pre), C::kStatusOk);
  ASSERT_EQ(r.SetDrPostamble(1, 0, nullptr), C::kStatusOk);  // no source: ones
  const unsigned char data[2] = {0x00, 0b1011'0010};         // bits 8..15 of the array
  ASSERT_EQ(r.ScanData(8, data, 8), C::kStatusOk);

  std::vector<ULONG> expected = {1, 0, 0};
  for (int i = 0; i < 11; ++i) expected.push_back(i == 10 ? 1 : 0);
  expected.push_back(0);
  expected.insert(expected.end(), {1, 1, 0});  // DRPAUSE -> IDLE, the default stop state
  EXPECT_EQ(r.Tms(), expected);
  EXPECT_EQ(ShiftedBits(r, 3, 11), (std::vector<ULONG>{0, 1, 0, 1, 0, 0, 1, 1, 0, 1, 1}));
  EXPECT_EQ(r.GetTapState(), C::kTapIdle);
  EXPECT_EQ(Replay(C::kTapIdle, r.Tms()), C::kTapIdle);
}

TEST(TapScan, CaptureKeepsOnlyTheTargetBits) {
  ClockRecorder r;
  Place(r, C::kTapIdle);
  ASSERT_EQ(r.SetIrPreamble(3, 0, nullptr), C::kStatusOk);
  ASSERT_EQ(r.SetIrPostamble(2, 0, nullptr), C::kStatusOk);
  r.SetIrStopState(C::kTapIrPause);
  // TDO answers 1 for the padding and the pattern 0,1,1,0 for the target.
  const std::vector<ULONG> answer = {1, 1, 1, 0, 1, 1, 0, 1, 1};
  size_t n = 0;
  r.tdo = [&] { return answer[n++ % answer.size()]; };
  const unsigned char out = 0b1111;
  unsigned char in[2] = {0xFF, 0xFF};
  ASSERT_EQ(r.ScanInstructionCapture(4, &out, 0, in, 5), C::kStatusOk);
  EXPECT_EQ(n, 9u) << "every bit of the scan is read";
  EXPECT_EQ(in[0], 0b1101'1111) << "bits 5..7 from the target's first three";
  EXPECT_EQ(in[1], 0xFE) << "bit 8 from its fourth, the rest untouched";
  EXPECT_EQ(r.GetTapState(), C::kTapIrPause);
  EXPECT_EQ(Replay(C::kTapIdle, r.Tms()), C::kTapIrPause);

  // The next scan starts from the pause: through EXIT2 and UPDATE, then in again.
  r.clocks.clear();
  ASSERT_EQ(r.ScanInstruction(1, &out, 0), C::kStatusOk);
  const std::vector<ULONG> tms = r.Tms();
  EXPECT_EQ(std::vector<ULONG>(tms.begin(), tms.begin() + 6), (std::vector<ULONG>{1, 1, 1, 1, 0, 0}));
}

TEST(TapScan, ZeroBitScanLeavesTheTapWhereTheLayerRecordsIt) {
  for (bool data : {true, false}) {
    ClockRecorder r;
    Place(r, C::kTapIdle);
    r.SetDrStopState(C::kTapDrPause);
    r.SetIrStopState(C::kTapIrPause);
    const unsigned char none = 0;
    ASSERT_EQ(data ? r.ScanData(0, &none, 0) : r.ScanInstruction(0, &none, 0), C::kStatusOk);
    const LONG pause = data ? C::kTapDrPause : C::kTapIrPause;
    EXPECT_EQ(r.GetTapState(), pause);
    EXPECT_EQ(Replay(C::kTapIdle, r.Tms()), pause) << (data ? "DR" : "IR");
  }
}

TEST(TapWait, ClocksHoldTheWaitStateAndAreRefusedWhereNothingHoldsIt) {
  ClockRecorder r;
  Place(r, C::kTapIdle);
  ASSERT_EQ(r.WaitClockCycles(3, C::kTapReset), C::kStatusOk);
  EXPECT_EQ(r.Tms(), (std::vector<ULONG>{1, 1, 1, 1, 1, 1}));  // IDLE -> RESET, then three
  r.clocks.clear();
  ASSERT_EQ(r.WaitClockCycles(2, C::kTapIdle), C::kStatusOk);
  EXPECT_EQ(r.Tms(), (std::vector<ULONG>{0, 0, 0}));  // RESET -> IDLE, then two
  EXPECT_EQ(r.GetTapState(), C::kTapIdle);

  // A state no TMS level holds: a clock would move the TAP behind the layer's back.
  r.clocks.clear();
  EXPECT_EQ(r.WaitClockCycles(5, C::kTapDrSelect), C::kStatusTapState);
  EXPECT_TRUE(r.clocks.empty());
  EXPECT_EQ(r.GetTapState(), C::kTapIdle);
  // Without clocks it is only a walk there.
  EXPECT_EQ(r.WaitClockCycles(0, C::kTapDrSelect), C::kStatusOk);
  EXPECT_EQ(r.GetTapState(), C::kTapDrSelect);
  EXPECT_EQ(Replay(C::kTapIdle, r.Tms()), C::kTapDrSelect);
}

TEST(TapWait, TimeWaitsMoveOnlyADeterminedTap) {
  ClockRecorder r;
  Place(r, -1);
  ASSERT_EQ(r.WaitMicroseconds(2500, C::kTapIdle), C::kStatusOk);
  EXPECT_TRUE(r.clocks.empty());
  EXPECT_EQ(r.delays, (std::vector<LONG>{2500}));
  EXPECT_EQ(r.GetTapState(), C::kTapUndetermined);

  Place(r, C::kTapDrPause);
  ASSERT_EQ(r.WaitMicroseconds(10, C::kTapIdle), C::kStatusOk);
  EXPECT_EQ(r.Tms(), (std::vector<ULONG>{1, 1, 0}));
  EXPECT_EQ(r.GetTapState(), C::kTapIdle);
}

TEST(TapDelay, RoundsUpToWholeMilliseconds) {
  struct Case {
    LONG us;
    uint32_t ms;
  };
  for (const Case& c : {Case{-5, 1}, Case{0, 1}, Case{1, 1}, Case{999, 1}, Case{1000, 1}, Case{1001, 2}, Case{1999, 2},
                        Case{2500, 3}, Case{INT32_MAX, 2147484}}) {
    EXPECT_EQ(C::DelayMilliseconds(c.us), c.ms) << c.us;
  }
}

TEST(TapRelease, ResetsADeterminedTapAndFreesTheBuffers) {
  ClockRecorder r;
  Place(r, -1);
  r.ReleaseScanBuffers(TRUE);
  EXPECT_TRUE(r.clocks.empty()) << "an undetermined TAP is left alone";
  Place(r, C::kTapDrPause);
  r.ReleaseScanBuffers(TRUE);
  EXPECT_EQ(r.Tms(), (std::vector<ULONG>{1, 1, 1, 1, 1, 0}));
  EXPECT_EQ(r.GetTapState(), C::kTapIdle);
}

}  // namespace

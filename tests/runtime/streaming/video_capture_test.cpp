// The video capture channel on the simulated card: time stamps and frame numbers as the
// card made them, frame types, the bounded handshake and what a failed read leaves
// behind, and two readers of one ring inside one process.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <thread>
#include <vector>

#include "ChipsModel.h"
#include "ColorConvert.h"
#include "SignalModel.h"
#include "plx_test_support.h"
#include "stream_rig.h"

using namespace streamtest;

namespace {

constexpr size_t kFrame422 = 829440;
constexpr size_t kFrame32 = 1658880;

class VideoCaptureTest : public OpenedCard {
 protected:
  void SetUp() override { PowerOn(); }

  // The next frame, waiting (real time) for one to arrive.
  static bool Next(CIoCardMainFunc& main, LONGLONG* ts, void* frame) {
    return WaitUntil([&] { return main.ReadOneVideoFrame(0, ts, frame) == TRUE; }, 10000);
  }
  // Stops the capture and waits until the ring holds at least n frames; the ring's state
  // then stays as it is.
  static void FreezeWithFrames(CIoCardMainFunc& main, uint32_t n) {
    ASSERT_TRUE(WaitUntil([&] { return Fpga().rings[nxsim::kVideoCapture0].count >= n; }));
    ASSERT_TRUE(main.VideoCaptureStop(0));
  }
};

// PAL: each frame's stamp is the card's, one frame (400,000) per frame number; the numbers
// only grow, and a gap is a frame the card could not store (the ring was full).
TEST_F(VideoCaptureTest, PalStampsFollowTheCardsFrameNumbers) {
  Open();
  std::vector<uint8_t> frame(kFrame422);
  LONGLONG ts = 0;
  // From an empty ring on, so that every frame lost from here is counted from here.
  ASSERT_TRUE(card.main->VideoCaptureStop(0));
  DrainVideo(*card.main);
  const uint64_t overrunsBefore = Fpga().rings[nxsim::kVideoCapture0].overruns;
  ASSERT_TRUE(card.main->VideoCaptureStart(0));
  ASSERT_TRUE(Next(*card.main, &ts, frame.data()));
  const CapturedHeader first = HeaderOf(frame.data());
  EXPECT_EQ(first.stamp, ts);
  uint32_t last = first.number;
  uint64_t gaps = 0;
  auto check = [&](int i) {
    const CapturedHeader h = HeaderOf(frame.data());
    ASSERT_GT(h.number, last) << i;
    gaps += h.number - last - 1;
    last = h.number;
    EXPECT_EQ(h.stamp, ts) << i;
    EXPECT_EQ(ts - first.stamp, LONGLONG(h.number - first.number) * 400000) << i;
  };
  for (int i = 0; i < 200; ++i) {
    ASSERT_TRUE(Next(*card.main, &ts, frame.data()));
    check(i);
  }
  // What the card stored up to the stop is read too.
  StopWithoutTrailingLoss(&CIoCardMainFunc::VideoCaptureStop, *card.main, [&] {
    DrainVideo(*card.main, [&](LONGLONG stamp, const void* bytes) {
      ts = stamp;
      std::memcpy(frame.data(), bytes, 16);
      check(-1);
    });
  });
  // Every gap is a frame the card could not store (one lost while the ring was full at the
  // stop leaves no gap behind it, so the count may be larger).
  EXPECT_LE(gaps, Fpga().rings[nxsim::kVideoCapture0].overruns - overrunsBefore);
  EXPECT_EQ(Violations(Fpga()), 0u);
}

// NTSC: 1001/30 s per frame, within the one 10-microsecond unit the card's time registers
// count in, over a thousand frames: nothing accumulates.
TEST_F(VideoCaptureTest, NtscStampsDoNotDriftOverAThousandFrames) {
  Open();
  // Frames of the old cadence are drained while the capture stands still.
  ASSERT_TRUE(card.main->VideoCaptureStop(0));
  ASSERT_TRUE(card.board->SetVideoMode(FALSE));
  DrainVideo(*card.main);
  ASSERT_TRUE(card.main->VideoCaptureStart(0));
  std::vector<uint8_t> frame(kFrame422);
  LONGLONG ts = 0;
  ASSERT_TRUE(Next(*card.main, &ts, frame.data()));
  const CapturedHeader first = HeaderOf(frame.data());
  for (int i = 0; i < 1000; ++i) {
    ASSERT_TRUE(Next(*card.main, &ts, frame.data()));
    const CapturedHeader h = HeaderOf(frame.data());
    const LONGLONG exact = LONGLONG(h.number - first.number) * 1001000 / 3;  // 333,666.67 a frame
    ASSERT_LE(std::llabs((ts - first.stamp) - exact), 100) << "frame " << i << " number " << h.number;
  }
  ASSERT_TRUE(card.board->SetVideoMode(TRUE));  // the EEPROM outlives the test
}

// The empty, full and in-between states of the ring, as the channel reports them.
TEST_F(VideoCaptureTest, BufferStatusReportsEmptyFullAndBetween) {
  Open();
  UINT status = 9;
  FreezeWithFrames(*card.main, 8);
  ASSERT_TRUE(card.main->GetVideoCaptureBufferStatus(0, &status));
  EXPECT_EQ(status, 2u);
  std::vector<uint8_t> frame(kFrame422);
  LONGLONG ts = 0;
  ASSERT_TRUE(card.main->ReadOneVideoFrame(0, &ts, frame.data()));
  ASSERT_TRUE(card.main->GetVideoCaptureBufferStatus(0, &status));
  EXPECT_EQ(status, 0u);
  DrainVideo(*card.main);
  ASSERT_TRUE(card.main->GetVideoCaptureBufferStatus(0, &status));
  EXPECT_EQ(status, 1u);
  const LONGLONG before = ts = 123;
  EXPECT_FALSE(card.main->ReadOneVideoFrame(0, &ts, frame.data())) << "empty";
  EXPECT_EQ(ts, before);
  EXPECT_FALSE(card.main->GetVideoCaptureBufferStatus(8, &status)) << "no channel 8";
  EXPECT_FALSE(card.main->ReadOneVideoFrame(1, &ts, frame.data())) << "no capture channel 1 on this card";
}

// Types 1 and 2 through the loopback: the frame the card plays comes back converted, top
// down or with its lines reversed.
TEST_F(VideoCaptureTest, ThirtyTwoBitTypesComeBackConvertedAndFlipped) {
  Open();
  ASSERT_TRUE(card.board->EnableVideoLoopback(0));
  const std::vector<uint8_t> played = NumberedFrame422(77);
  std::vector<uint8_t> frame(kFrame422);
  LONGLONG ts = 0;
  const LONGLONG due = FreshFrameTime(*card.main) + 20 * 400000;
  ASSERT_TRUE(card.main->WriteOneVideoFrame(0, due, played.data()));
  std::vector<uint8_t> expected1(kFrame32), flipped(kFrame422), expected2(kFrame32), image(kFrame32);
  ASSERT_TRUE(ConvertYuv422To32Bit(played.data(), 1440, expected1.data(), 2880, 720, 576, 255));
  ASSERT_TRUE(FlipCopyLines(played.data(), 1440, flipped.data(), 1440, 720, 576));
  ASSERT_TRUE(ConvertYuv422To32Bit(flipped.data(), 1440, expected2.data(), 2880, 720, 576, 255));
  for (UINT type : {1u, 2u}) {
    SCOPED_TRACE(type);
    ASSERT_TRUE(card.main->SetVideoCaptureFrameType(0, type));
    do {
      ASSERT_TRUE(Next(*card.main, &ts, image.data()));
    } while (ts < due);
    EXPECT_EQ(image, type == 1 ? expected1 : expected2);
  }
  ASSERT_TRUE(card.main->SetVideoCaptureFrameType(0, 0));
  do {
    ASSERT_TRUE(Next(*card.main, &ts, frame.data()));
  } while (ts < due);
  EXPECT_EQ(frame, played);
}

// A read that fails at any step delivers nothing: the caller's stamp stays, the ring
// buffer is neither released nor lost, the lock request is dropped and the engine is
// free; the next read gets that same buffer.
struct FaultCase {
  const char* name;
  std::function<void()> inject;
  std::function<void()> clear;
  uint64_t boundMs;  // what the channel may wait, on the SDK clock
};

class CaptureFault : public VideoCaptureTest, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(CaptureFault, FailsWithinItsBoundAndLeavesTheRingAsItWas) {
  const FaultCase& c = GetParam();
  Open();
  FreezeWithFrames(*card.main, 3);
  const FpgaState before = Fpga();
  const uint32_t readIndex = before.rings[nxsim::kVideoCapture0].readIndex;
  std::vector<uint8_t> frame(kFrame422);
  LONGLONG ts = 0x1234;
  c.inject();
  const uint64_t start = nxplat::NowMs();
  EXPECT_FALSE(card.main->ReadOneVideoFrame(0, &ts, frame.data()));
  const uint64_t waited = nxplat::NowMs() - start;
  // Bounded: a generous margin on the fast clock, for a loaded machine.
  EXPECT_LT(waited, c.boundMs * 4 + 20000);
  c.clear();
  EXPECT_EQ(ts, 0x1234) << "no stamp for a frame not delivered";
  ExpectCaptureRingAsItWas(card.bridge, nxsim::kVideoCapture0, before.rings[nxsim::kVideoCapture0]);
  ASSERT_TRUE(card.main->ReadOneVideoFrame(0, &ts, frame.data()));
  EXPECT_EQ(HeaderOf(frame.data()).index, readIndex) << "the same buffer again";
  EXPECT_EQ(HeaderOf(frame.data()).stamp, ts);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, CaptureFault,
    ::testing::Values(
        FaultCase{
            "MissingAcknowledge",
            [] { ChangeFpga([](FpgaState& s) { s.faults.ackDelayPolls[nxsim::kVideoCapture0] = nxsim::kAckNever; }); },
            [] { ChangeFpga([](FpgaState& s) { s.faults.ackDelayPolls[nxsim::kVideoCapture0] = 0; }); }, 1000},
        FaultCase{"StalledTransfer", [] { nxsim::StallDma(0, 0, 1); }, [] { nxsim::StallDma(0, 0, 0); }, 1000},
        FaultCase{"MissingDoneInterrupt", [] { nxsim::SuppressDmaDone(0, 0, 1); },
                  [] { nxsim::SuppressDmaDone(0, 0, 0); }, 2000},
        FaultCase{"IndexOfEightOrMore",
                  [] { ChangeFpga([](FpgaState& s) { s.faults.badIndex[nxsim::kVideoCapture0] = 8; }); },
                  [] { ChangeFpga([](FpgaState& s) { s.faults.badIndex[nxsim::kVideoCapture0] = 0; }); }, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// A buffer number of 8 or more is never turned into a card address (8 would land in the
// audio rings): no transfer is started.
TEST_F(VideoCaptureTest, IndexOfEightOrMoreMovesNothing) {
  CardProcess hooked(0, WithBridge(std::make_unique<HookedBridge>()));
  auto& bridge = static_cast<HookedBridge&>(*hooked.bridge);
  ASSERT_TRUE(hooked.OpenFirst());
  FreezeWithFrames(*hooked.main, 2);
  LogCapture log;
  for (uint32_t bad : {8u, 9u, 0x0Cu, 0xFFu}) {
    ChangeFpga([&](FpgaState& s) { s.faults.badIndex[nxsim::kVideoCapture0] = bad; });
    const int transfers = bridge.transfers;
    std::vector<uint8_t> frame(kFrame422);
    LONGLONG ts = 0;
    EXPECT_FALSE(hooked.main->ReadOneVideoFrame(0, &ts, frame.data())) << bad;
    ULONG t32 = 0;
    EXPECT_FALSE(hooked.main->ReadOneVideoFrame32(0, &t32, frame.data())) << bad;
    EXPECT_EQ(bridge.transfers, transfers) << bad;
  }
  EXPECT_TRUE(log.Contains("VideoCapture Error - uiCaptureBufferReadNo - 8"));
}

// A read that cannot take the engine's mutex touches nothing: no lock request, no
// transfer, no stamp or samples; the next read gets the buffer it would have had.
TEST_F(VideoCaptureTest, ReadWithoutTheEngineDeliversNothing) {
  CardProcess hooked(0, WithBridge(std::make_unique<HookedBridge>()));
  auto& bridge = static_cast<HookedBridge&>(*hooked.bridge);
  ASSERT_TRUE(hooked.OpenFirst());
  FreezeWithFrames(*hooked.main, 2);
  LogCapture log;
  const FpgaState before = Fpga();
  const int transfers = bridge.transfers;
  std::vector<uint8_t> frame(kFrame422, 0x5A);
  LONGLONG ts = 42;
  ULONG t32 = 42;
  LONG differ = 42;
  bridge.failLock = true;
  EXPECT_FALSE(hooked.main->ReadOneVideoFrame(0, &ts, frame.data()));
  EXPECT_FALSE(hooked.main->ReadOneVideoFrame32(0, &t32, frame.data()));
  EXPECT_FALSE(hooked.main->ReadOneVideoFrameAndSyncFrameTimeDiffer(0, &ts, &differ, frame.data()));
  bridge.failLock = false;
  EXPECT_TRUE(log.Contains("VideoCapture lock Dma failed!"));
  EXPECT_EQ(bridge.transfers, transfers);
  EXPECT_EQ(ts, 42);
  EXPECT_EQ(t32, 42u);
  EXPECT_EQ(differ, 42);
  EXPECT_EQ(frame, std::vector<uint8_t>(kFrame422, 0x5A));
  ExpectCaptureRingAsItWas(hooked.bridge, nxsim::kVideoCapture0, before.rings[nxsim::kVideoCapture0]);
  ASSERT_TRUE(hooked.main->ReadOneVideoFrame(0, &ts, frame.data()));
  EXPECT_EQ(HeaderOf(frame.data()).index, before.rings[nxsim::kVideoCapture0].readIndex);
}

// Two readers in one process race for the last frame: the one that finds the ring empty
// once it holds the engine gives up, and nothing is released on an empty ring.
TEST_F(VideoCaptureTest, ReaderThatLostTheLastFrameGivesUpUnderTheMutex) {
  CardProcess hooked(0, WithBridge(std::make_unique<HookedBridge>()));
  auto& bridge = static_cast<HookedBridge&>(*hooked.bridge);
  ASSERT_TRUE(hooked.OpenFirst());
  FreezeWithFrames(*hooked.main, 1);
  std::vector<uint8_t> frame(kFrame422), other(kFrame422);
  LONGLONG ts = 0;
  while (Fpga().rings[nxsim::kVideoCapture0].count > 1)
    ASSERT_TRUE(hooked.main->ReadOneVideoFrame(0, &ts, frame.data()));
  CVideoCapture second(hooked.board);
  BOOL secondGot = FALSE;
  LONGLONG secondTs = 0;
  bridge.onLock = [&] { secondGot = second.ReadOneFrameFromBuffer(&secondTs, other.data()); };
  ts = 77;
  EXPECT_FALSE(hooked.main->ReadOneVideoFrame(0, &ts, frame.data()));
  EXPECT_TRUE(secondGot) << "the other reader took the last frame";
  EXPECT_EQ(ts, 77);
  EXPECT_EQ(Violations(Fpga()), 0u) << "no release on an empty ring";
}

// A frame-type change while a read moves its frame waits for the read: the conversion
// buffers are not freed under it.
TEST_F(VideoCaptureTest, FrameTypeChangeWaitsForTheReadInProgress) {
  CardProcess hooked(0, WithBridge(std::make_unique<HookedBridge>()));
  auto& bridge = static_cast<HookedBridge&>(*hooked.bridge);
  ASSERT_TRUE(hooked.OpenFirst());
  ASSERT_TRUE(hooked.main->SetVideoCaptureFrameType(0, 2));
  FreezeWithFrames(*hooked.main, 1);
  std::atomic<bool> changed{false};
  std::thread changer;
  bridge.onTransfer = [&] {
    changer = std::thread([&] {
      hooked.main->SetVideoCaptureFrameType(0, 0);
      changed = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(changed.load()) << "the change went ahead under the read";
  };
  const uint32_t index = Fpga().rings[nxsim::kVideoCapture0].readIndex;
  std::vector<uint8_t> image(kFrame32);
  LONGLONG ts = 0;
  EXPECT_TRUE(hooked.main->ReadOneVideoFrame(0, &ts, image.data()));
  changer.join();
  EXPECT_TRUE(changed.load());
  // The frame came as type 2 all the same: the card's buffer, lines reversed, converted.
  const std::vector<uint8_t> onCard = CardBuffer(0x195000 + index * kFrame422, kFrame422);
  std::vector<uint8_t> flipped(kFrame422), expected(kFrame32);
  ASSERT_TRUE(FlipCopyLines(onCard.data(), 1440, flipped.data(), 1440, 720, 576));
  ASSERT_TRUE(ConvertYuv422To32Bit(flipped.data(), 1440, expected.data(), 2880, 720, 576, 255));
  EXPECT_EQ(image, expected);
}

// The offset within the reference's frame period comes with the frame; the sync mode it
// needs is not read from the EEPROM for every frame.
TEST_F(VideoCaptureTest, SyncDifferenceReadsNoEepromPerFrame) {
  Open();
  std::vector<uint8_t> frame(kFrame422);
  LONGLONG ts = 0;
  LONG differ = 1;
  ASSERT_TRUE(Next(*card.main, &ts, frame.data()));
  uint64_t mark = 0;
  auto eepromStarts = [&] {
    uint64_t n = 0;
    nxsim::WithCard(0, [&](nxsim::CardContext& ctx) {
      const nxsim::ChipsState& chips = nxsim::Chips(ctx);
      for (uint64_t i = mark; i < chips.busEventCount; ++i) {
        const nxsim::ChipBusEvent& e = chips.busEvents[i % nxsim::kChipBusLogSize];
        if (e.kind == nxsim::kBusStart && e.address == nxsim::chipaddr::kEeprom) ++n;
      }
    });
    return n;
  };
  nxsim::WithCard(0, [&](nxsim::CardContext& ctx) { mark = nxsim::Chips(ctx).busEventCount; });
  for (int i = 0; i < 20; ++i) {
    ASSERT_TRUE(WaitUntil(
        [&] { return card.main->ReadOneVideoFrameAndSyncFrameTimeDiffer(0, &ts, &differ, frame.data()) == TRUE; }));
    EXPECT_EQ(HeaderOf(frame.data()).stamp, ts);
    // The reference is the card's sync time, a field time: a whole number of fields off.
    EXPECT_EQ(differ % 200000, 0) << differ;
    EXPECT_LT(std::labs(differ), 400000);
  }
  EXPECT_EQ(eepromStarts(), 0u);
}

// With the card locked to a genlock reference, the offset is the reference's: it moves
// with the field phase, as soon as the sync mode is set, without an EEPROM read.
TEST_F(VideoCaptureTest, SyncDifferenceFollowsTheReferenceOfTheModeInForce) {
  Open();
  ASSERT_TRUE(nxsim::SetPhaseReference(0, 64));
  std::vector<uint8_t> frame(kFrame422);
  LONGLONG ts = 0;
  LONG differ = 1;
  auto read = [&] {
    DrainVideo(*card.main);
    EXPECT_TRUE(WaitUntil(
        [&] { return card.main->ReadOneVideoFrameAndSyncFrameTimeDiffer(0, &ts, &differ, frame.data()) == TRUE; }));
  };
  // On the internal reference the card's own fields count: whole fields off. (Set, not
  // assumed: an earlier test in this process may have stored another mode.)
  ASSERT_TRUE(card.board->SetSyncMode(128));
  read();
  EXPECT_EQ(differ % 200000, 0) << differ;
  // Locked to the reference (sync code 0, the first decoder's composite input).
  ASSERT_TRUE(card.board->SetSyncMode(0));
  for (UINT fieldPhase : {132u, 100u, 200u}) {
    SCOPED_TRACE(fieldPhase);
    ASSERT_TRUE(card.board->SetFieldPhase(fieldPhase));
    int64_t offsetNs = 0;
    ASSERT_TRUE(nxsim::WithCard(0, [&](nxsim::CardContext& ctx) {
      nxsim::WithFpga(ctx, [&](nxsim::FpgaModel& m) { offsetNs = m.ReferenceOffsetNs(); });
    }));
    ASSERT_GT(offsetNs, 0);
    read();
    // The reference's edge lies offsetNs before the card's field (to its 10 us units).
    const LONGLONG rest = ((differ + offsetNs / 100) % 200000 + 200000) % 200000;
    EXPECT_TRUE(rest <= 100 || rest >= 200000 - 100) << "differ " << differ << " offset " << offsetNs / 100;
  }
  ASSERT_TRUE(nxsim::ClearPhaseReference(0));
}

}  // namespace

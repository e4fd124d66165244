// The video playback channel on the simulated card: a frame written for time t goes on
// air at t in every frame type, stale frames, full rings, flushes, and writes that fail
// without leaving anything behind.
#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <random>
#include <vector>

#include "ColorConvert.h"
#include "plx_test_support.h"
#include "stream_rig.h"

using namespace streamtest;

namespace {

constexpr size_t kFrame422 = 829440;
constexpr size_t kFrame32 = 1658880;
constexpr LONGLONG kPalFrame = 400000;

class VideoPlaybackTest : public OpenedCard {
 protected:
  void SetUp() override { OpenCard(); }

  // The time of the n-th frame (n >= 1) after the card's next field. The card's time stands
  // still from before it is read until ReleaseTime or the end of the test, so no frame
  // written for that time goes on air meanwhile, however slowly the test runs.
  LONGLONG FrameTimeAhead(int frames) {
    ReleaseTime();
    const LONGLONG frameTime = FreshFrameTime(*card.main);
    m_hold.emplace();
    EXPECT_TRUE(m_hold->held());
    LONGLONG now = 0;
    EXPECT_TRUE(card.main->GetCardTimeStamp(0, &now));
    return frameTime + ((now - frameTime) / kPalFrame + frames) * kPalFrame;
  }
  void ReleaseTime() { m_hold.reset(); }
  uint32_t Committed() { return Fpga().rings[nxsim::kVideoPlayback0].count; }
  uint64_t Stale() {
    uint64_t n = 0;
    EXPECT_TRUE(card.main->GetVideoPlaybackStaleFrames(0, &n));
    return n;
  }

 private:
  std::optional<nxsim::CardTimeHold> m_hold;
};

std::vector<uint8_t> Image32(uint32_t seed) {
  std::vector<uint8_t> image(kFrame32);
  std::mt19937 rng(seed);
  for (auto& b : image) b = static_cast<uint8_t>(rng());
  return image;
}

// What the card must hold for a client frame of a type.
std::vector<uint8_t> CardFrameOf(UINT type, const std::vector<uint8_t>& client) {
  if (type != 1 && type != 2) return client;
  std::vector<uint8_t> card(kFrame422), straight(kFrame422);
  EXPECT_TRUE(Convert32BitToYuv422(client.data(), 2880, straight.data(), 1440, 720, 576));
  if (type == 1) return straight;
  EXPECT_TRUE(FlipCopyLines(straight.data(), 1440, card.data(), 1440, 720, 576));
  return card;
}

// Types 0, 1, 2 and 3: each frame goes on air at the frame time it was written for, as
// the card's record of played frames shows; type 2's first line is played last.
TEST_F(VideoPlaybackTest, FrameGoesOnAirAtItsTimeInEveryType) {
  for (UINT type : {0u, 1u, 2u, 3u}) {
    SCOPED_TRACE(type);
    ASSERT_TRUE(card.main->SetVideoPlaybackFrameType(0, type));
    std::vector<std::vector<uint8_t>> clients;
    for (UINT k = 0; k < 3; ++k)
      clients.push_back(type == 1 || type == 2 ? Image32(type * 10 + k) : NumberedFrame422(type * 10 + k));
    // The first is due at the first frame after the card's next field, the time standing
    // still until all three are on the card.
    const LONGLONG t0 = FrameTimeAhead(1);
    const uint64_t playedBefore = Fpga().playedCount;
    for (int k = 0; k < 3; ++k) ASSERT_TRUE(card.main->WriteOneVideoFrame(0, t0 + k * kPalFrame, clients[k].data()));
    EXPECT_EQ(Fpga().playedCount, playedBefore) << "nothing went on air while the time stood still";
    ReleaseTime();
    ASSERT_TRUE(WaitUntil([&] { return Fpga().playedCount >= playedBefore + 3; }));  // against a hang only
    const FpgaState s = Fpga();
    for (int k = 0; k < 3; ++k) {
      const nxsim::FpgaPlayedFrame& p = s.played[(playedBefore + k) % nxsim::kPlayedLogSize];
      EXPECT_EQ(p.ring, uint32_t(nxsim::kVideoPlayback0));
      EXPECT_EQ(p.dueTime * 100, t0 + k * kPalFrame) << k;
      EXPECT_EQ(p.airTime * 100, t0 + k * kPalFrame) << k;
      const std::vector<uint8_t> expected = CardFrameOf(type, clients[k]);
      EXPECT_EQ(p.checksum, nxsim::FrameChecksum(expected.data(), kFrame422)) << k;
      if (type == 2 && k == 2) {
        // The client's first line, converted, is the last line of the card's frame.
        const std::vector<uint8_t> onCard = CardBuffer(0x7E9000 + p.index * kFrame422, kFrame422);
        std::vector<uint8_t> firstLine(1440);
        ASSERT_TRUE(Convert32BitToYuv422(clients[k].data(), 2880, firstLine.data(), 1440, 720, 1));
        EXPECT_TRUE(std::equal(firstLine.begin(), firstLine.end(), onCard.end() - 1440));
      }
    }
  }
  EXPECT_EQ(Violations(Fpga()), 0u);
}

// A frame not later than the last one is dropped (TRUE, the ring untouched) and counted;
// the first of a run is logged, the run's length when it ends.
TEST_F(VideoPlaybackTest, StaleFramesAreDroppedCountedAndLoggedOncePerRun) {
  LogCapture log;
  const std::vector<uint8_t> frame = NumberedFrame422(1);
  const LONGLONG t = FrameTimeAhead(100);
  ASSERT_TRUE(card.main->WriteOneVideoFrame(0, t, frame.data()));
  const uint32_t committed = Committed();
  for (LONGLONG stale : {t, t - 1, t - kPalFrame}) EXPECT_TRUE(card.main->WriteOneVideoFrame(0, stale, frame.data()));
  EXPECT_EQ(Committed(), committed) << "nothing written";
  EXPECT_EQ(Stale(), 3u);
  const std::string text = log.Text();
  const std::string line = "VideoPlayback rtFrameTimeStamp <= m_rtLastFrameTimeStamp!";
  ASSERT_NE(text.find(line), std::string::npos);
  EXPECT_EQ(text.find(line, text.find(line) + 1), std::string::npos) << "one line for the run";
  ASSERT_TRUE(card.main->WriteOneVideoFrame(0, t + kPalFrame, frame.data()));
  EXPECT_EQ(Committed(), committed + 1);
  EXPECT_TRUE(log.Contains("VideoPlayback dropped 3 stale frames"));
  EXPECT_EQ(Stale(), 3u);
}

// A flush empties the ring and forgets the last stamp: a client may start its time base
// over, and its next frame is played, not dropped.
TEST_F(VideoPlaybackTest, FlushEmptiesTheRingAndForgetsTheLastStamp) {
  const std::vector<uint8_t> frame = NumberedFrame422(2);
  const LONGLONG t = FrameTimeAhead(200);
  UINT status = 9;
  ASSERT_TRUE(card.main->GetVideoPlaybackBufferStatus(0, &status));
  EXPECT_EQ(status, 1u) << "empty";
  for (int k = 0; k < 3; ++k) ASSERT_TRUE(card.main->WriteOneVideoFrame(0, t + k * kPalFrame, frame.data()));
  ASSERT_TRUE(card.main->GetVideoPlaybackBufferStatus(0, &status));
  EXPECT_EQ(status, 0u);
  ASSERT_TRUE(card.main->FlushVideoPlaybackBuffer(0));
  ASSERT_TRUE(card.main->GetVideoPlaybackBufferStatus(0, &status));
  EXPECT_EQ(status, 1u);
  EXPECT_EQ(Committed(), 0u);
  ASSERT_TRUE(card.main->WriteOneVideoFrame(0, t - 50 * kPalFrame, frame.data()));
  EXPECT_EQ(Committed(), 1u) << "an earlier time base after the flush is played";
  EXPECT_EQ(Stale(), 0u);
}

// A full ring refuses a frame before anything is written, in the 64-bit and the 32-bit
// write alike.
TEST_F(VideoPlaybackTest, FullRingRefusesBothWrites) {
  LogCapture log;
  const std::vector<uint8_t> frame = NumberedFrame422(3);
  const LONGLONG t = FrameTimeAhead(200);
  for (int k = 0; k < 8; ++k) ASSERT_TRUE(card.main->WriteOneVideoFrame(0, t + k * kPalFrame, frame.data())) << k;
  UINT status = 0;
  ASSERT_TRUE(card.main->GetVideoPlaybackBufferStatus(0, &status));
  EXPECT_EQ(status, 2u);
  EXPECT_FALSE(card.main->WriteOneVideoFrame(0, t + 8 * kPalFrame, frame.data()));
  EXPECT_TRUE(log.Contains(" \n VideoPlayback BufferFull!!!! "));
  EXPECT_FALSE(card.main->WriteOneVideoFrame32(0, ULONG((t + 9 * kPalFrame) / 100), frame.data()));
  EXPECT_EQ(Committed(), 8u);
  EXPECT_EQ(Violations(Fpga()), 0u) << "no commit to a full ring";
}

// Two writers in one process race for the last free buffer: the one that finds the ring
// full once it holds the engine writes nothing, with the 64-bit and the 32-bit write.
TEST(VideoPlaybackRace, WriterThatLostTheLastBufferWritesNothing) {
  ClockSpeed("20");
  ASSERT_TRUE(nxsim::Configure("cards=1"));
  CardProcess card(0, WithBridge(std::make_unique<HookedBridge>()));
  auto& bridge = static_cast<HookedBridge&>(*card.bridge);
  ASSERT_TRUE(card.OpenFirst());
  const std::vector<uint8_t> frame = NumberedFrame422(4);
  LONGLONG sync = 0;
  ASSERT_TRUE(card.main->GetCardTimeStamp(0, &sync));
  const LONGLONG t = sync + 1000 * kPalFrame;
  for (int k = 0; k < 7; ++k) ASSERT_TRUE(card.main->WriteOneVideoFrame(0, t + k * kPalFrame, frame.data()));
  CVideoPlayback second(card.board);
  BOOL secondWrote = FALSE;
  bridge.onLock = [&] { secondWrote = second.WriteOneVideoFrame(t + 20 * kPalFrame, frame.data()); };
  EXPECT_FALSE(card.main->WriteOneVideoFrame(0, t + 7 * kPalFrame, frame.data()));
  EXPECT_TRUE(secondWrote);
  EXPECT_EQ(Fpga().rings[nxsim::kVideoPlayback0].count, 8u);
  // The 32-bit write tests the ring again too.
  ASSERT_TRUE(card.main->FlushVideoPlaybackBuffer(0));
  for (int k = 0; k < 7; ++k) ASSERT_TRUE(card.main->WriteOneVideoFrame(0, t + k * kPalFrame, frame.data()));
  secondWrote = FALSE;
  bridge.onLock = [&] { secondWrote = second.WriteOneVideoFrame(t + 40 * kPalFrame, frame.data()); };
  EXPECT_FALSE(card.main->WriteOneVideoFrame32(0, ULONG((t + 30 * kPalFrame) / 100), frame.data()));
  EXPECT_TRUE(secondWrote);
  EXPECT_EQ(Fpga().rings[nxsim::kVideoPlayback0].count, 8u);
  EXPECT_EQ(Violations(Fpga()), 0u) << "no commit to a full ring";
}

// A frame-type change while a write moves its converted frame waits for the write: the
// conversion buffer is not freed under the transfer, and the frame reaches the card as
// the type it was written in.
TEST(VideoPlaybackRace, FrameTypeChangeWaitsForTheWriteInProgress) {
  ClockSpeed("20");
  ASSERT_TRUE(nxsim::Configure("cards=1"));
  CardProcess card(0, WithBridge(std::make_unique<HookedBridge>()));
  auto& bridge = static_cast<HookedBridge&>(*card.bridge);
  ASSERT_TRUE(card.OpenFirst());
  ASSERT_TRUE(card.main->SetVideoPlaybackFrameType(0, 2));
  const std::vector<uint8_t> client = Image32(8);
  LONGLONG sync = 0;
  ASSERT_TRUE(card.main->GetCardTimeStamp(0, &sync));
  const uint32_t index = Fpga().rings[nxsim::kVideoPlayback0].writeIndex;
  std::atomic<bool> changed{false};
  std::thread changer;
  bridge.onTransfer = [&] {
    changer = std::thread([&] {
      card.main->SetVideoPlaybackFrameType(0, 0);
      changed = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(changed.load()) << "the change went ahead under the write";
  };
  EXPECT_TRUE(card.main->WriteOneVideoFrame(0, sync + 1000 * kPalFrame, client.data()));
  changer.join();
  EXPECT_TRUE(changed.load());
  EXPECT_EQ(CardBuffer(0x7E9000 + index * kFrame422, kFrame422), CardFrameOf(2, client));
  EXPECT_EQ(Violations(Fpga()), 0u);
}

// A write that cannot take the engine's mutex writes nothing: no time, no transfer, no
// commit.
TEST(VideoPlaybackLock, WriteWithoutTheEngineWritesNothing) {
  ClockSpeed("20");
  ASSERT_TRUE(nxsim::Configure("cards=1"));
  CardProcess card(0, WithBridge(std::make_unique<HookedBridge>()));
  auto& bridge = static_cast<HookedBridge&>(*card.bridge);
  ASSERT_TRUE(card.OpenFirst());
  LogCapture log;
  const std::vector<uint8_t> frame = NumberedFrame422(5);
  bridge.failLock = true;
  const int transfers = bridge.transfers;
  const FpgaState before = Fpga();
  EXPECT_FALSE(card.main->WriteOneVideoFrame(0, 4000000000LL, frame.data()));
  EXPECT_FALSE(card.main->WriteOneVideoFrame32(0, 40000000, frame.data()));
  EXPECT_TRUE(log.Contains("VideoPlayback lock Dma failed!"));
  const FpgaState after = Fpga();
  EXPECT_EQ(bridge.transfers, transfers);
  EXPECT_EQ(after.rings[nxsim::kVideoPlayback0].count, before.rings[nxsim::kVideoPlayback0].count);
  EXPECT_EQ(after.regs[0xBC / 4], before.regs[0xBC / 4]) << "no playback time written";
  bridge.failLock = false;
  EXPECT_TRUE(card.main->WriteOneVideoFrame(0, 4000000000LL, frame.data())) << "the stamp was not taken";
}

// A write whose transfer fails or whose done interrupt does not come returns FALSE within
// its bound, commits nothing and keeps the last stamp; the next write takes the same
// buffer and the same stamp is not stale.
struct PlaybackFault {
  const char* name;
  void (*inject)(int32_t times);
  uint64_t boundMs;
};

class PlaybackFaults : public VideoPlaybackTest, public ::testing::WithParamInterface<PlaybackFault> {};

TEST_P(PlaybackFaults, FailWithinTheBoundAndLeaveTheRingAsItWas) {
  const std::vector<uint8_t> frame = NumberedFrame422(6);
  const LONGLONG t = FrameTimeAhead(200);
  ASSERT_TRUE(card.main->WriteOneVideoFrame(0, t, frame.data()));
  const FpgaState before = Fpga();
  GetParam().inject(1);
  const uint64_t start = nxplat::NowMs();
  EXPECT_FALSE(card.main->WriteOneVideoFrame(0, t + kPalFrame, frame.data()));
  EXPECT_LT(nxplat::NowMs() - start, GetParam().boundMs * 4 + 20000);
  GetParam().inject(0);
  const FpgaState after = Fpga();
  EXPECT_EQ(after.rings[nxsim::kVideoPlayback0].count, before.rings[nxsim::kVideoPlayback0].count);
  EXPECT_EQ(after.rings[nxsim::kVideoPlayback0].writeIndex, before.rings[nxsim::kVideoPlayback0].writeIndex);
  ASSERT_TRUE(card.main->WriteOneVideoFrame(0, t + kPalFrame, frame.data()));
  EXPECT_EQ(Stale(), 0u) << "the failed frame's stamp was not taken";
  EXPECT_EQ(Committed(), before.rings[nxsim::kVideoPlayback0].count + 1);
  EXPECT_EQ(Violations(Fpga()), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, PlaybackFaults,
    ::testing::Values(PlaybackFault{"StalledTransfer", [](int32_t n) { nxsim::StallDma(0, 0, n); }, 1000},
                      PlaybackFault{"MissingDoneInterrupt", [](int32_t n) { nxsim::SuppressDmaDone(0, 0, n); }, 2000},
                      PlaybackFault{"IndexOfEightOrMore",
                                    [](int32_t n) {
                                      ChangeFpga(
                                          [n](FpgaState& s) { s.faults.badIndex[nxsim::kVideoPlayback0] = n ? 8 : 0; });
                                    },
                                    0}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace

// The FPGA family against the simulated FPGA, stepped by the test: the window hands
// every access to the model at a time the test chooses, so frames, acknowledges and
// the card clock move exactly when the test says.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "AudioSignal.h"
#include "Fpga.h"
#include "FpgaModel.h"
#include "StreamRing.h"
#include "hardware_test_access.h"
#include "nxplatform/clock.h"
#include "nxplatform/device_io.h"
#include "nxplatform/kernel_objects.h"

namespace {

constexpr int64_t kMs = 1'000'000;
constexpr int64_t kUnitNs = 10'000;  // one card time unit, 10 us

class Host final : public nxsim::FpgaHost {
 public:
  uint8_t* Sdram() override { return m_sdram.get(); }
  void SetLocalInterrupt(uint32_t, bool) override {}

 private:
  std::unique_ptr<uint8_t, decltype(&std::free)> m_sdram{static_cast<uint8_t*>(std::calloc(nxsim::kSdramBytes, 1)),
                                                         &std::free};
};

// BAR 3 as the card core will present it: a 4 KiB window onto the model, one access at
// a time. Each access happens at Now(), which then moves on by the step.
class ModelWindow final : public nxplat::IoWindow {
 public:
  explicit ModelWindow(nxsim::FpgaModel& model) : m_model(model) {}

  uint64_t Size() const override { return 0x1000; }
  bool Read32(uint64_t offset, uint32_t* value) override {
    if (offset % 4 || offset + 4 > Size()) return false;
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      *value = m_model.Read(uint32_t(offset), Tick());
    }
    if (offset == m_stretchOffset) std::this_thread::sleep_for(std::chrono::microseconds(100));
    return true;
  }
  bool Write32(uint64_t offset, uint32_t value) override {
    if (offset % 4 || offset + 4 > Size()) return false;
    std::lock_guard<std::mutex> lock(m_mutex);
    m_model.Write(uint32_t(offset), value, Tick());
    return true;
  }
  bool ReadBlock(uint64_t, void*, uint64_t) override { return false; }
  bool WriteBlock(uint64_t, const void*, uint64_t) override { return false; }

  void SetNow(int64_t ns) { m_now = ns; }
  void SetStepPerAccess(int64_t ns) { m_step = ns; }
  // Readings of this offset are followed by a short pause outside the model's lock.
  void StretchAfterRead(uint32_t offset) { m_stretchOffset = offset; }

 private:
  int64_t Tick() {
    const int64_t now = m_now;
    m_now = now + m_step;
    return now;
  }

  nxsim::FpgaModel& m_model;
  std::mutex m_mutex;
  int64_t m_now = 0;
  int64_t m_step = 0;
  uint64_t m_stretchOffset = ~uint64_t(0);
};

struct SimulatedCard {
  SimulatedCard()
      : state(std::make_unique<nxsim::FpgaState>()),
        model(*state, host),
        window(model),
        mutex(nxplat::CreateNamedMutex("FpgaSteppedTestMutex")),
        fpga(nullptr, nullptr) {
    nxsim::FpgaModel::Initialise(*state, nxsim::FpgaModel::DefaultConfig(), 0);
    HardwareTestAccess::FpgaLock(fpga) = mutex.get();
    fpga.SetRegisterWindow(&window);
  }
  const uint8_t* Buffer(uint32_t ring, uint32_t index) {
    const nxsim::RingLayout& layout = nxsim::RingLayoutOf(ring);
    return host.Sdram() + layout.base + uint64_t(index) * layout.stride;
  }

  Host host;
  std::unique_ptr<nxsim::FpgaState> state;
  nxsim::FpgaModel model;
  ModelWindow window;
  nxplat::UniqueHandle mutex;
  CNx4400ioFpga fpga;
};

uint32_t WordAt(const uint8_t* p, uint32_t word) {
  uint32_t value;
  std::memcpy(&value, p + 4 * word, 4);
  return value;
}

// Three PAL frames captured, then read the way the capture channel reads them.
TEST(FpgaOnSimulatedCard, ThreeCapturedFramesReadThroughTheHandshake) {
  SimulatedCard card;
  ASSERT_EQ(card.fpga.VideoCaptureStart(0), TRUE);
  card.window.SetNow(130 * kMs);  // frames at 40, 80 and 120 ms

  UINT count = 0;
  EXPECT_EQ(card.fpga.GetVideoCaptureFrameCount(&count, 0), TRUE);
  EXPECT_EQ(count, 3u);
  std::vector<LONGLONG> times;
  for (UINT expected = 0; expected < 3; ++expected) {
    ASSERT_EQ(card.fpga.IsVideoCaptureEmpty(0), FALSE);
    ASSERT_EQ(card.fpga.LockVideoCaptureBuffer(0), TRUE);
    ASSERT_EQ(card.fpga.WaitVideoCaptureLocked(0), TRUE);
    UINT index = 99;
    ASSERT_EQ(card.fpga.GetVideoCaptureReadIndex(&index, 0), TRUE);
    EXPECT_EQ(index, expected);
    LONGLONG time = 0;
    ASSERT_EQ(card.fpga.GetVideoCaptureTimeStamp(index, &time, 0), TRUE);
    times.push_back(time);
    // The frame's first words carry its ring index and the same time stamp.
    const uint8_t* frame = card.Buffer(nxsim::kVideoCapture0, index);
    EXPECT_EQ(WordAt(frame, 1), index);
    EXPECT_EQ(int64_t(WordAt(frame, 2)) | int64_t(WordAt(frame, 3)) << 32, time);
    ASSERT_EQ(card.fpga.ReleaseVideoCaptureBuffer(0), TRUE);
    ASSERT_EQ(card.fpga.UnlockVideoCaptureBuffer(0), TRUE);
  }
  EXPECT_EQ(times, (std::vector<LONGLONG>{400000, 800000, 1200000}));
  EXPECT_EQ(card.fpga.IsVideoCaptureEmpty(0), TRUE);
  EXPECT_EQ(card.fpga.GetVideoCaptureFrameCount(&count, 0), TRUE);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(card.state->violations.releaseWithoutLock, 0u);
  EXPECT_EQ(card.state->violations.releaseOnEmpty, 0u);
}

// A committed buffer latches its playback time and goes on air at the frame it is due.
TEST(FpgaOnSimulatedCard, PlaybackCommitGoesOnAirWhenDue) {
  SimulatedCard card;
  ASSERT_EQ(card.fpga.SetVideoPlaybackTime(2'000'000, 0), TRUE);  // 200 ms in 100 ns units
  ASSERT_EQ(card.fpga.CommitVideoPlaybackBuffer(0), TRUE);
  EXPECT_EQ(card.state->rings[nxsim::kVideoPlayback0].dueTime[0], 20000);
  UINT index = 99;
  EXPECT_EQ(card.fpga.GetVideoPlaybackWriteIndex(&index, 0), TRUE);
  EXPECT_EQ(index, 1u);
  EXPECT_EQ(card.fpga.IsVideoPlaybackEmpty(0), FALSE);

  card.window.SetNow(170 * kMs);
  card.model.CatchUp(170 * kMs);
  EXPECT_EQ(card.model.PlayedFrame(0), nullptr);

  card.window.SetNow(210 * kMs);
  EXPECT_EQ(card.fpga.IsVideoPlaybackEmpty(0), TRUE);
  const nxsim::FpgaPlayedFrame* played = card.model.PlayedFrame(0);
  ASSERT_NE(played, nullptr);
  EXPECT_EQ(played->ring, uint32_t(nxsim::kVideoPlayback0));
  EXPECT_EQ(played->index, 0u);
  EXPECT_EQ(played->dueTime, 20000);
  EXPECT_EQ(played->airTime, 20000);
  EXPECT_EQ(card.state->violations.commitToFull, 0u);
}

TEST(FpgaOnSimulatedCard, FlushAcknowledgedLate) {
  SimulatedCard card;
  card.fpga.SetVideoPlaybackTime(10'000'000, 1);
  card.fpga.CommitVideoPlaybackBuffer(1);
  card.state->faults.ackDelayPolls[nxsim::kVideoPlayback1] = 5;
  EXPECT_EQ(card.fpga.FlushVideoPlayback(1), TRUE);
  EXPECT_EQ(card.fpga.IsVideoPlaybackEmpty(1), TRUE);
  EXPECT_EQ(card.state->regs[0x200 / 4] & (1u << 3), 0u);  // B2 bit 3 down again
  EXPECT_EQ(card.state->rings[nxsim::kVideoPlayback1].ackArmed, 0u);
}

TEST(FpgaOnSimulatedCard, FlushNeverAcknowledgedGivesUp) {
  SimulatedCard card;
  card.state->faults.ackDelayPolls[nxsim::kAudioPlayback0] = nxsim::kAckNever;
  const uint64_t start = nxplat::NowMs();
  EXPECT_EQ(card.fpga.FlushAudioPlayback(0), FALSE);
  const uint64_t elapsed = nxplat::NowMs() - start;
  EXPECT_GE(elapsed, CFpga::kFlushTimeoutMs);
  EXPECT_LT(elapsed, 10 * CFpga::kFlushTimeoutMs);
  EXPECT_EQ(card.state->regs[0x90 / 4] & (1u << 10), 0u);  // B1 bit 10 down again
  // The next flush starts from a clean edge and completes once the card answers.
  card.state->faults.ackDelayPolls[nxsim::kAudioPlayback0] = 0;
  EXPECT_EQ(card.fpga.FlushAudioPlayback(0), TRUE);
}

TEST(FpgaOnSimulatedCard, CaptureLockNeverAcknowledgedGivesUp) {
  SimulatedCard card;
  card.state->faults.ackDelayPolls[nxsim::kAudioCapture1] = nxsim::kAckNever;
  ASSERT_EQ(card.fpga.LockAudioCaptureBuffer(1), TRUE);
  EXPECT_EQ(card.fpga.WaitAudioCaptureLocked(1), FALSE);
  card.fpga.UnlockAudioCaptureBuffer(1);
}

TEST(FpgaOnSimulatedCard, IndexOfEightOrMoreIsAFailure) {
  SimulatedCard card;
  card.state->faults.badIndex[nxsim::kVideoCapture1] = 9;
  UINT index = 0, count = 0;
  EXPECT_EQ(card.fpga.GetVideoCaptureReadIndex(&index, 1), FALSE);
  EXPECT_EQ(index, 9u);
  EXPECT_EQ(card.fpga.GetVideoCaptureFrameCount(&count, 1), TRUE);  // empty decides
  LONGLONG time = 1;
  EXPECT_EQ(card.fpga.GetVideoCaptureTimeStamp(index, &time, 1), FALSE);
}

// The model's own access record: channel 1 reaches channel 1's registers, and every
// other channel value channel 0's.
TEST(FpgaOnSimulatedCard, ChannelDispatchInTheAccessRecord) {
  for (UINT channel : {0u, 1u, 7u}) {
    SCOPED_TRACE(channel);
    SimulatedCard card;
    const uint64_t first = card.state->accessCount;
    UINT index = 0;
    LONGLONG time = 0;
    card.fpga.AudioCaptureStart(channel);
    card.fpga.GetVideoCaptureReadIndex(&index, channel);
    card.fpga.GetAudioCaptureTimeStamp(2, &time, channel);
    card.fpga.CommitVideoPlaybackBuffer(channel);
    std::set<uint32_t> offsets;
    for (uint64_t n = first; n < card.state->accessCount; ++n) offsets.insert(card.model.AccessAt(n)->offset);
    const std::set<uint32_t> expected = channel == 1 ? std::set<uint32_t>{0x300, 0x204, 0x318, 0x338, 0x200}
                                                     : std::set<uint32_t>{0x90, 0x94, 0xD0, 0x140};
    EXPECT_EQ(offsets, expected);
  }
}

// ---- ring descriptors against the simulator's own ring table ---------------------------

uint32_t Control(SimulatedCard& card, uint32_t word) {
  return card.state->regs[card.state->config.controlOffsets[word] / 4];
}

class RingTable : public ::testing::TestWithParam<uint32_t> {};

// The library's descriptors and the simulator's ring layouts are written separately:
// each bit and offset must agree, and every generic operation must move the simulated
// ring as the simulator understands it. A wrong constant on either side shows here.
TEST_P(RingTable, DescriptorMatchesAndDrivesTheSimulatedRing) {
  const uint32_t n = GetParam();
  const nxsim::RingLayout& sim = nxsim::RingLayoutOf(n);
  const StreamRing& ring = GetStreamRing(RingKind(n / 2), n % 2);
  constexpr UINT N = StreamRing::kNone;

  EXPECT_EQ(ring.IsCapture(), sim.capture);
  EXPECT_EQ(ring.IsVideo(), sim.video);
  EXPECT_EQ(ring.uiChannel, sim.channel);
  EXPECT_EQ(ring.uiStatusOffset, sim.statusOffset);
  EXPECT_EQ(ring.uiHandshakeWord, sim.word);
  EXPECT_EQ(ring.uiRunWord, sim.capture ? sim.runWord : N);
  EXPECT_EQ(ring.uiRunBit, sim.capture ? sim.runBit : N);
  EXPECT_EQ(ring.uiLockBit, sim.capture ? sim.lockBit : N);
  EXPECT_EQ(ring.uiPassBit, sim.capture ? sim.releaseBit : sim.commitBit);
  EXPECT_EQ(ring.uiFlushBit, sim.capture ? N : sim.flushBit);
  EXPECT_EQ(ring.uiTimeLowOffset, sim.timeLow);
  EXPECT_EQ(ring.uiTimeHighOffset, sim.timeHigh);
  EXPECT_EQ(ring.uiSyncTimeLowOffset, sim.video ? nxsim::reg::kVideoSyncLow : nxsim::reg::kAudioSyncLow);
  EXPECT_EQ(ring.uiSyncTimeHighOffset, sim.video ? nxsim::reg::kVideoSyncHigh : nxsim::reg::kAudioSyncHigh);
  EXPECT_EQ(ring.uiBaseAddress, sim.base);
  EXPECT_EQ(ring.uiBufferStride, sim.stride);
  EXPECT_EQ(ring.uiFrameBytes, sim.frameBytes);
  EXPECT_EQ(ring.uiBufferCount, nxsim::kRingBuffers);
  // The product's engines: the key (video playback 1) shares engine 0 with channel 0's
  // captures; channel 0's playbacks and every other channel-1 ring use engine 1.
  constexpr UINT kEngine[8] = {0, 1, 1, 0, 0, 1, 1, 1};
  EXPECT_EQ(ring.uiDmaEngine, kEngine[n]);

  SimulatedCard card;
  CFpga& fpga = card.fpga;
  const nxsim::FpgaRingState& state = card.state->rings[n];
  const uint32_t handshake = sim.word;
  if (sim.capture) {
    ASSERT_EQ(fpga.RingStart(ring), TRUE);
    EXPECT_NE(Control(card, sim.runWord) & (1u << sim.runBit), 0u);
    card.window.SetNow(130 * kMs);  // frames and audio blocks at 40, 80 and 120 ms
    UINT count = 0, read = 99, write = 99;
    ASSERT_EQ(fpga.RingFrameCount(ring, &count), TRUE);
    EXPECT_EQ(count, 3u);
    EXPECT_EQ(fpga.RingIsEmpty(ring), FALSE);
    EXPECT_EQ(fpga.RingIsFull(ring), FALSE);
    ASSERT_EQ(fpga.RingLock(ring), TRUE);
    EXPECT_NE(Control(card, handshake) & (1u << sim.lockBit), 0u);
    ASSERT_EQ(fpga.RingWaitLocked(ring), TRUE);
    EXPECT_EQ(fpga.RingIsLocked(ring), TRUE);
    ASSERT_EQ(fpga.RingReadIndex(ring, &read), TRUE);
    ASSERT_EQ(fpga.RingWriteIndex(ring, &write), TRUE);
    EXPECT_EQ(read, 0u);
    EXPECT_EQ(write, 3u);
    // Each filled buffer lies where the descriptor says, with its own time stamp.
    const uint8_t* sdram = card.host.Sdram();
    for (UINT index = 0; index < count; ++index) {
      SCOPED_TRACE(index);
      LONGLONG time = 0;
      ULONG time32 = 0;
      ASSERT_EQ(fpga.RingTimeStamp(ring, index, &time), TRUE);
      ASSERT_EQ(fpga.RingTimeStamp32(ring, index, &time32), TRUE);
      EXPECT_EQ(time, LONGLONG(index + 1) * 400000);
      EXPECT_EQ(time32, (index + 1) * 4000u);
      const uint8_t* buffer = sdram + ring.BufferAddress(index);
      if (sim.video) {
        EXPECT_EQ(WordAt(buffer, 1), index);
        EXPECT_EQ(int64_t(WordAt(buffer, 2)) | int64_t(WordAt(buffer, 3)) << 32, time);
      } else {
        // The input's tone, one stereo word per sample, running on frame after frame.
        const uint32_t samples = ring.uiFrameBytes / 4;
        auto tone = [](uint64_t position) {
          return nxsim::ToneWord(nxsim::kAudioAnalogInput0, position, nxsim::kAudioRate48k);
        };
        EXPECT_EQ(WordAt(buffer, 1), tone(index * samples + 1));
        EXPECT_EQ(WordAt(buffer, samples - 1), tone((index + 1) * samples - 1));
      }
    }
    ASSERT_EQ(fpga.RingRelease(ring), TRUE);
    EXPECT_EQ(state.readIndex, 1u);
    EXPECT_EQ(state.count, 2u);
    ASSERT_EQ(fpga.RingUnlock(ring), TRUE);
    EXPECT_EQ(Control(card, handshake) & (1u << sim.lockBit), 0u);
    ASSERT_EQ(fpga.RingStop(ring), TRUE);
    EXPECT_EQ(Control(card, sim.runWord) & (1u << sim.runBit), 0u);
    EXPECT_EQ(card.state->violations.releaseWithoutLock + card.state->violations.releaseOnEmpty, 0u);
  } else {
    ASSERT_EQ(fpga.RingSetTime(ring, 2'000'000), TRUE);  // 200 ms in 100 ns units
    ASSERT_EQ(fpga.RingCommit(ring), TRUE);
    EXPECT_EQ(state.dueTime[0], 20000);
    EXPECT_EQ(state.count, 1u);
    UINT free = 0, read = 99, write = 99;
    ASSERT_EQ(fpga.RingFreeCount(ring, &free), TRUE);
    EXPECT_EQ(free, 7u);
    ASSERT_EQ(fpga.RingReadIndex(ring, &read), TRUE);
    ASSERT_EQ(fpga.RingWriteIndex(ring, &write), TRUE);
    EXPECT_EQ(read, 0u);
    EXPECT_EQ(write, 1u);
    EXPECT_EQ(fpga.RingIsEmpty(ring), FALSE);
    EXPECT_EQ(fpga.RingIsFull(ring), FALSE);
    ASSERT_EQ(fpga.RingSetTime32(ring, 12345), TRUE);
    EXPECT_EQ(card.state->regs[sim.timeLow / 4], 12345u);
    ASSERT_EQ(fpga.RingFlush(ring), TRUE);
    EXPECT_EQ(state.count, 0u);
    EXPECT_EQ(fpga.RingIsEmpty(ring), TRUE);
    EXPECT_EQ(Control(card, handshake) & (1u << sim.flushBit), 0u);
    EXPECT_EQ(card.state->violations.commitToFull, 0u);
  }
  LONGLONG sync = -1;
  EXPECT_EQ(fpga.RingSyncTimeStamp(ring, &sync), TRUE);
  EXPECT_EQ(uint64_t(sync), ((uint64_t(card.state->regs[ring.uiSyncTimeHighOffset / 4]) << 32) |
                             card.state->regs[ring.uiSyncTimeLowOffset / 4]) *
                                100);

  // What the ring does not have fails without reaching the card.
  const uint64_t accesses = card.state->accessCount;
  UINT count = 0;
  LONGLONG time = 0;
  ULONG time32 = 0;
  if (sim.capture) {
    EXPECT_EQ(fpga.RingCommit(ring), FALSE);
    EXPECT_EQ(fpga.RingFlush(ring), FALSE);
    EXPECT_EQ(fpga.RingSetTime(ring, 1000), FALSE);
    EXPECT_EQ(fpga.RingSetTime32(ring, 10), FALSE);
    EXPECT_EQ(fpga.RingFreeCount(ring, &count), FALSE);
  } else {
    EXPECT_EQ(fpga.RingStart(ring), FALSE);
    EXPECT_EQ(fpga.RingStop(ring), FALSE);
    EXPECT_EQ(fpga.RingLock(ring), FALSE);
    EXPECT_EQ(fpga.RingUnlock(ring), FALSE);
    EXPECT_EQ(fpga.RingIsLocked(ring), FALSE);
    EXPECT_EQ(fpga.RingWaitLocked(ring), FALSE);
    EXPECT_EQ(fpga.RingRelease(ring), FALSE);
    EXPECT_EQ(fpga.RingFrameCount(ring, &count), FALSE);
    EXPECT_EQ(fpga.RingTimeStamp(ring, 0, &time), FALSE);
    EXPECT_EQ(fpga.RingTimeStamp32(ring, 0, &time32), FALSE);
  }
  EXPECT_EQ(card.state->accessCount, accesses);
}

std::string RingName(const ::testing::TestParamInfo<uint32_t>& info) {
  static const char* const kNames[] = {"VideoCapture0", "VideoCapture1", "VideoPlayback0", "VideoPlayback1",
                                       "AudioCapture0", "AudioCapture1", "AudioPlayback0", "AudioPlayback1"};
  return kNames[info.param];
}

INSTANTIATE_TEST_SUITE_P(Rings, RingTable, ::testing::Range(0u, uint32_t(nxsim::kRingCount)), RingName);

// Two latchers while the card clock's low word carries into the high word: every value
// either of them reads is a clock value of its own latch, never a mix of two.
TEST(FpgaOnSimulatedCard, CardClockCarryWithTwoLatchers) {
  SimulatedCard card;
  const int64_t startUnits = (int64_t(1) << 32) - 300;
  card.window.SetNow(startUnits * kUnitNs);
  card.window.SetStepPerAccess(kUnitNs);
  card.window.StretchAfterRead(0x68);
  std::atomic<int> below{0}, above{0}, bad{0};
  auto latcher = [&] {
    uint64_t previous = 0;
    for (int i = 0; i < 100; ++i) {
      uint64_t value = 0;
      ASSERT_EQ(card.fpga.LatchCardTime64(&value), TRUE);
      if (value < uint64_t(startUnits) || value > uint64_t(startUnits) + 100000 || value < previous) ++bad;
      (value >> 32 ? above : below)++;
      previous = value;
    }
  };
  std::thread a(latcher), b(latcher);
  a.join();
  b.join();
  EXPECT_EQ(bad.load(), 0);
  EXPECT_GT(below.load(), 0);
  EXPECT_GT(above.load(), 0);
}

}  // namespace

// The streaming runtime on the simulated card, at the SDK clock's normal speed.
//
// Per frame: the library's CPU time for one captured and one played video frame of each
// frame type, beside what no library can avoid: the bare DMA of one frame (the engine's
// lock, the block transfer, the done interrupt) and the colour conversion alone. Each is
// timed on the calling thread's CPU clock around the one call, so the waits for a frame
// to arrive or a buffer to come free are left out. Goals: type 0 at most 1.3 x the bare
// DMA; types 1 and 2 at most 1.2 x (DMA + conversion). The thread waits for a frame or a
// buffer by polling, as a client that keeps to the stream does: a thread that slept
// meets cold caches, which would measure the machine rather than the library.
//
// Field events: the time from the simulated card's field interrupt (when it is raised) to
// the wake-up of a client waiting on its field event, median and 99th percentile over
// 1,000 fields. Goal: median under 200 us.
//
//   build/bin/nx_bench --benchmark_filter=Stream
#include <benchmark/benchmark.h>

#include <time.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <thread>
#include <vector>

#include "BoardSupport.h"
#include "CardMainFunc.h"
#include "ColorConvert.h"
#include "Fpga.h"
#include "FpgaCardModel.h"
#include "FrameFormat.h"
#include "PciBridge.h"
#include "SimControl.h"
#include "nxplatform/clock.h"
#include "nxplatform/kernel_objects.h"
#include "stream_card.h"
#include "thread_cpu.h"

namespace {

constexpr LONGLONG kPalFrame = 400000;

// The calling thread's CPU time of each timed step: the iteration's manual time, and the
// median over the run as a counter (a busy machine's outliers move the mean, not it).
class CpuTimer {
 public:
  explicit CpuTimer(benchmark::State& state) : m_state(state) { m_samples.reserve(1024); }
  ~CpuTimer() {
    if (m_samples.empty()) return;
    std::sort(m_samples.begin(), m_samples.end());
    m_state.counters["median_us"] = m_samples[m_samples.size() / 2] * 1e6;
  }
  void Start() { m_start = ThreadCpuSeconds(); }
  void Stop() {
    const double seconds = ThreadCpuSeconds() - m_start;
    m_samples.push_back(seconds);
    m_state.SetIterationTime(seconds);
  }

 private:
  benchmark::State& m_state;
  std::vector<double> m_samples;
  double m_start = 0;
};

// Card 0, opened first in the system, with its captures running.
using StreamCard = CStreamCard;

StreamCard& Card() {
  static StreamCard card(0, true);
  return card;
}

struct Buffers {
  uint8_t* yuv = static_cast<uint8_t*>(std::aligned_alloc(64, kYuv422FrameBytes));
  uint8_t* rgb = static_cast<uint8_t*>(std::aligned_alloc(64, kRgb32FrameBytes));
  Buffers() {
    std::mt19937 rng(3);
    for (std::size_t i = 0; i < kYuv422FrameBytes; ++i) yuv[i] = static_cast<uint8_t>(16 + rng() % 220);
    for (std::size_t i = 0; i < kRgb32FrameBytes; ++i) rgb[i] = static_cast<uint8_t>(rng());
  }
};
Buffers& Shared() {
  static Buffers b;
  return b;
}

// ---- the yardsticks -----------------------------------------------------------------------------

// What every transfer costs: the engine's lock, the block, its done interrupt, the
// unlock; timed in the same conditions as the library's frames (the same wait for a frame
// or a free buffer before it, the ring's own buffer), with the ring handed on untimed.
void BM_StreamBareDmaToHost(benchmark::State& state) {
  StreamCard& card = Card();
  if (!card.ok) return state.SkipWithError("no card");
  CPciBridge* bridge = card.board->GetPciBridge();
  CFpga* fpga = card.board->GetFpga();
  const StreamRing& ring = GetStreamRing(RingKind::VideoCapture, 0);
  std::vector<uint8_t> frame(kYuv422FrameBytes);
  CpuTimer timer(state);
  for (auto _ : state) {
    while (fpga->RingIsEmpty(ring)) std::this_thread::yield();
    UINT index = 0;
    fpga->RingReadIndex(ring, &index);
    timer.Start();
    bridge->LockDma(0);
    const BOOL moved = bridge->DmaTransfer(0, frame.data(), ring.BufferAddress(index), UINT(kYuv422FrameBytes), TRUE);
    const BOOL done = bridge->WaitDmaInterrupt(0);
    bridge->UnlockDma(0);
    timer.Stop();
    if (!moved || !done) return state.SkipWithError("transfer failed");
    fpga->RingLock(ring);
    fpga->RingWaitLocked(ring);
    fpga->RingRelease(ring);
    fpga->RingUnlock(ring);
  }
}
BENCHMARK(BM_StreamBareDmaToHost)->UseManualTime()->Iterations(300);

void BM_StreamBareDmaToCard(benchmark::State& state) {
  StreamCard& card = Card();
  if (!card.ok) return state.SkipWithError("no card");
  CPciBridge* bridge = card.board->GetPciBridge();
  CFpga* fpga = card.board->GetFpga();
  const StreamRing& ring = GetStreamRing(RingKind::VideoPlayback, 0);
  card.main->FlushVideoPlaybackBuffer(0);
  LONGLONG t = card.FrameTimeAhead(2);
  CpuTimer timer(state);
  for (auto _ : state) {
    while (fpga->RingIsFull(ring)) std::this_thread::yield();
    UINT index = 0;
    fpga->RingWriteIndex(ring, &index);
    timer.Start();
    bridge->LockDma(0);
    const BOOL moved = bridge->DmaTransfer(0, Shared().yuv, ring.BufferAddress(index), UINT(kYuv422FrameBytes), FALSE);
    const BOOL done = bridge->WaitDmaInterrupt(0);
    bridge->UnlockDma(0);
    timer.Stop();
    if (!moved || !done) return state.SkipWithError("transfer failed");
    fpga->RingSetTime(ring, t);
    fpga->RingCommit(ring);
    t += kPalFrame;
  }
  card.main->FlushVideoPlaybackBuffer(0);
}
BENCHMARK(BM_StreamBareDmaToCard)->UseManualTime()->Iterations(300);

// Waits as the library's benchmarks do between frames: one frame's time, polling.
void IdleOneFrame() {
  const int64_t until = nxplat::NowNs() + kPalFrame * 100;
  while (nxplat::NowNs() < until) std::this_thread::yield();
}

// The conversion a frame of type 1 or 2 needs, alone: the channels' own step between the
// transfer and the client's buffer, after a frame's wait like theirs (so that the
// client's buffer is as cold as it is for them).
void BM_StreamConvertCaptured(benchmark::State& state) {
  Buffers& b = Shared();
  CVideoFrameFormat format;
  format.SetFrameType(UINT(state.range(0)));
  const auto transfer = format.LockTransfer();
  uint8_t* pCard = format.CaptureTarget(b.rgb);
  CpuTimer timer(state);
  for (auto _ : state) {
    IdleOneFrame();
    std::memcpy(pCard, b.yuv, kYuv422FrameBytes);  // what the transfer leaves there
    timer.Start();
    format.ConvertCaptured(b.rgb);
    timer.Stop();
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_StreamConvertCaptured)->Arg(1)->Arg(2)->UseManualTime()->Iterations(300);

void BM_StreamConvertPlayed(benchmark::State& state) {
  Buffers& b = Shared();
  CVideoFrameFormat format;
  format.SetFrameType(UINT(state.range(0)));
  const auto transfer = format.LockTransfer();
  CpuTimer timer(state);
  for (auto _ : state) {
    IdleOneFrame();
    timer.Start();
    benchmark::DoNotOptimize(format.PreparePlayback(b.rgb));
    timer.Stop();
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_StreamConvertPlayed)->Arg(1)->Arg(2)->UseManualTime()->Iterations(300);

// ---- the library ------------------------------------------------------------------------------------

// One captured frame of the type, timed alone; the wait for the next frame is not.
void BM_StreamCaptureFrame(benchmark::State& state) {
  StreamCard& card = Card();
  if (!card.ok) return state.SkipWithError("no card");
  const UINT type = UINT(state.range(0));
  card.main->SetVideoCaptureFrameType(0, type);
  std::vector<uint8_t> frame(ClientFrameBytes(type));
  LONGLONG ts = 0;
  UINT status = 0;
  CpuTimer timer(state);
  for (auto _ : state) {
    while (card.main->GetVideoCaptureBufferStatus(0, &status) && status == 1) std::this_thread::yield();
    timer.Start();
    const BOOL read = card.main->ReadOneVideoFrame(0, &ts, frame.data());
    timer.Stop();
    if (!read) return state.SkipWithError("read failed");
  }
  card.main->SetVideoCaptureFrameType(0, 0);
}
BENCHMARK(BM_StreamCaptureFrame)->Arg(0)->Arg(1)->Arg(2)->UseManualTime()->Iterations(300);

// One played frame of the type, timed alone; the wait for a free buffer is not. The
// frames go on air one a frame from now on.
void BM_StreamPlayFrame(benchmark::State& state) {
  StreamCard& card = Card();
  if (!card.ok) return state.SkipWithError("no card");
  const UINT type = UINT(state.range(0));
  card.main->FlushVideoPlaybackBuffer(0);
  card.main->SetVideoPlaybackFrameType(0, type);
  const uint8_t* frame = FrameTypeIs32Bit(type) ? Shared().rgb : Shared().yuv;
  LONGLONG t = card.FrameTimeAhead(2);
  UINT status = 0;
  CpuTimer timer(state);
  for (auto _ : state) {
    while (card.main->GetVideoPlaybackBufferStatus(0, &status) && status == 2) std::this_thread::yield();
    timer.Start();
    const BOOL written = card.main->WriteOneVideoFrame(0, t, frame);
    timer.Stop();
    if (!written) return state.SkipWithError("write failed");
    t += kPalFrame;
  }
  card.main->FlushVideoPlaybackBuffer(0);
  card.main->SetVideoPlaybackFrameType(0, 0);
}
BENCHMARK(BM_StreamPlayFrame)->Arg(0)->Arg(1)->Arg(2)->UseManualTime()->Iterations(300);

// ---- field events -----------------------------------------------------------------------------------

// From the simulated card's field interrupt (the moment it is raised) to the wake-up of a
// client waiting on its field event, over 1,000 fields.
void BM_StreamFieldEventWakeUp(benchmark::State& state) {
  StreamCard& card = Card();
  if (!card.ok) return state.SkipWithError("no card");
  HANDLE event = nullptr;
  if (!card.main->InitialFieldEvent("bench-field", &event)) return state.SkipWithError("no field event");
  std::vector<double> us;
  for (auto _ : state) {
    nxplat::WaitOn(event, 1000);  // a set from before
    while (us.size() < 1000) {
      if (nxplat::WaitOn(event, 1000) != nxplat::WaitResult::Signalled) break;
      us.push_back(double(nxplat::NowNs() - nxsim::LastInterruptNs(0, nxsim::kIrqLocal1)) / 1000.0);
    }
  }
  card.main->CloseFieldEvent(event);
  if (us.size() < 1000) return state.SkipWithError("the fields stopped");
  std::sort(us.begin(), us.end());
  state.counters["median_us"] = us[us.size() / 2];
  state.counters["p99_us"] = us[us.size() * 99 / 100];
  state.counters["max_us"] = us.back();
}
BENCHMARK(BM_StreamFieldEventWakeUp)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

}  // namespace

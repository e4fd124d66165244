// What the simulated card spends on a frame under its lock: rendering an input's picture
// (neutral and with picture controls), the black of a lost signal, one whole captured
// frame through the FPGA model (picture, header, ring), an audio block's tone and the
// air record's checksum of a played frame; beside a plain copy of one frame. A frame
// lasts 40 ms; the goal is well under 2 ms a frame on one core. And one access after a
// long pause, which draws at most a ring of pictures whatever the pause.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "AudioSignal.h"
#include "FpgaModel.h"
#include "InputPicture.h"

namespace {

constexpr int64_t kFrameNs = 40'000'000;

void BM_CopyFrame(benchmark::State& state) {
  std::vector<uint8_t> from(nxsim::kVideoFrameBytes, 0x10), to(nxsim::kVideoFrameBytes);
  for (auto _ : state) {
    std::memcpy(to.data(), from.data(), to.size());
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_CopyFrame);

void BM_RenderInputPicture(benchmark::State& state) {
  std::vector<uint8_t> frame(nxsim::kVideoFrameBytes);
  nxsim::PictureControls controls;
  if (state.range(0)) {
    controls.contrast = 150;
    controls.brightness = 10;
    controls.saturationCb = controls.saturationCr = 90;
    controls.hueDegrees = 30;
  }
  uint64_t number = 0;
  for (auto _ : state) {
    nxsim::RenderInputPicture(frame.data(), 35, ++number, controls);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_RenderInputPicture)->ArgName("controls")->Arg(0)->Arg(1);

void BM_RenderBlack(benchmark::State& state) {
  std::vector<uint8_t> frame(nxsim::kVideoFrameBytes);
  for (auto _ : state) {
    nxsim::RenderBlack(frame.data());
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_RenderBlack);

class Host final : public nxsim::FpgaHost {
 public:
  uint8_t* Sdram() override { return m_sdram.get(); }
  void SetLocalInterrupt(uint32_t, bool) override {}

 private:
  std::unique_ptr<uint8_t, decltype(&std::free)> m_sdram{static_cast<uint8_t*>(std::calloc(nxsim::kSdramBytes, 1)),
                                                         &std::free};
};

// One frame of the FPGA model with video capture 0 running: two fields, the picture,
// its header and the ring; the buffer is handed back so the ring never fills.
void BM_CapturedFrame(benchmark::State& state) {
  Host host;
  auto fpgaState = std::make_unique<nxsim::FpgaState>();
  nxsim::FpgaModel model(*fpgaState, host);
  nxsim::FpgaModel::Initialise(*fpgaState, nxsim::FpgaModel::DefaultConfig(), 0);
  const uint32_t b0 = nxsim::kDefaultControlOffsets[0];
  const uint32_t b1 = nxsim::kDefaultControlOffsets[1];
  model.Write(b0, 1u << 2, 0);  // capture run, channel 0
  int64_t now = 0;
  for (auto _ : state) {
    now += kFrameNs;
    model.CatchUp(now);
    model.Write(b1, 1u << 5, now);            // lock
    model.Write(b1, 1u << 5 | 1u << 2, now);  // release
    model.Write(b1, 0, now);                  // unlock
  }
  if (fpgaState->rings[nxsim::kVideoCapture0].overruns != 0) state.SkipWithError("the ring filled up");
}
BENCHMARK(BM_CapturedFrame);

// One access after a pause in which nobody read: both video and both audio capture rings
// run and the field interrupt is on, so every field is run. Only the buffers free at the
// pause get a picture; the rest of the frames are counted.
void BM_CatchUpAfterPause(benchmark::State& state) {
  Host host;
  auto fpgaState = std::make_unique<nxsim::FpgaState>();
  nxsim::FpgaModel model(*fpgaState, host);
  const int64_t pauseNs = state.range(0) * 1'000'000'000;
  for (auto _ : state) {
    state.PauseTiming();
    nxsim::FpgaModel::Initialise(*fpgaState, nxsim::FpgaModel::DefaultConfig(), 0);
    for (uint32_t ring : {nxsim::kVideoCapture0, nxsim::kVideoCapture1, nxsim::kAudioCapture0, nxsim::kAudioCapture1}) {
      const nxsim::RingLayout& layout = nxsim::RingLayoutOf(ring);
      const uint32_t offset = nxsim::kDefaultControlOffsets[layout.runWord];
      model.Write(offset, model.Read(offset, 0) | 1u << layout.runBit, 0);
    }
    const uint32_t b0 = nxsim::kDefaultControlOffsets[0];
    model.Write(b0, model.Read(b0, 0) | 1u << 1, 0);  // field interrupt
    state.ResumeTiming();
    model.CatchUp(pauseNs);
  }
  state.counters["pictures"] = double(fpgaState->picturesDrawn);
}
BENCHMARK(BM_CatchUpAfterPause)->ArgName("seconds")->Arg(1)->Arg(60)->Arg(600)->Unit(benchmark::kMillisecond);

void BM_AudioBlockTone(benchmark::State& state) {
  std::vector<uint32_t> block(nxsim::kMaxBlockSamples);
  uint64_t position = 0;
  for (auto _ : state) {
    nxsim::FillTone(block.data(), nxsim::kAudioAnalogInput0, position, nxsim::kAudioFrameSamples,
                    uint32_t(state.range(0)));
    position += nxsim::kAudioFrameSamples;
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_AudioBlockTone)->ArgName("rate52k")->Arg(0)->Arg(1);

void BM_PlayedFrameChecksum(benchmark::State& state) {
  std::vector<uint8_t> frame(nxsim::kVideoFrameBytes, 0x10);
  for (auto _ : state) benchmark::DoNotOptimize(nxsim::FrameChecksum(frame.data(), uint32_t(frame.size())));
}
BENCHMARK(BM_PlayedFrameChecksum);

}  // namespace

// The audio resampler: one 40 ms frame each way between 48 kHz and the card's
// 52,734.375 Hz, carried through a whole eight-frame cadence, beside a plain copy of a
// client frame.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "AudioResampler.h"

namespace {

// Each ULONG holds two 16-bit halves: the low half is a sine of amplitude 20000 and the high half
// is its negation. Both go through uint16_t so that negative values keep their two's-complement
// bits and do not sign-extend into the other half.
std::vector<ULONG> Sine(size_t samples) {
  std::vector<ULONG> out(samples);
  for (size_t i = 0; i < samples; ++i) {
    // At 0.13 radians per sample, one period lasts about 2π / 0.13 ≈ 48 samples.
    const auto v = static_cast<int16_t>(20000.0 * std::sin(0.13 * static_cast<double>(i)));
    out[i] = static_cast<uint16_t>(v) | (static_cast<ULONG>(static_cast<uint16_t>(-v)) << 16);
  }
  return out;
}

void BM_ResamplePlaybackFrame(benchmark::State& state) {
  const std::vector<ULONG> in = Sine(kAudioFrameSamples);
  std::vector<ULONG> out(kAudioCardFrameMaxSamples);
  // The phase, first and second values are passed by pointer and live outside the loop, so each
  // call starts from the state the previous call left behind.
  float phase = 0.0f;
  LONG first = 0, second = 0;
  UINT n = 0, frame = 0;
  for (auto _ : state) {
    // The phase returns to zero once per cadence, at frame indices 0, 8, 16 and so on for an
    // eight-frame cadence.
    if (frame++ % kAudioCadenceFrames == 0) phase = 0.0f;
    ResampleAudio(in.data(), kAudioClientRate, kAudioFrameSamples, out.data(), kAudioCardRate, &n, &phase, &first,
                  &second);
    benchmark::DoNotOptimize(out.data());
  }
  // Both directions count kAudioFrameSamples client-rate samples per iteration, so their rates
  // compare directly with the plain copy.
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kAudioFrameSamples);
}
BENCHMARK(BM_ResamplePlaybackFrame);

void BM_ResampleCaptureFrame(benchmark::State& state) {
  const std::vector<ULONG> in = Sine(kAudioCardFrameMaxSamples);
  std::vector<ULONG> out(kAudioFrameSamples);
  LONG first = 0, second = 0;
  UINT n = 0, index = 0;
  for (auto _ : state) {
    // The start phase and the input count are looked up by position in the cadence. The input
    // buffer is sized to kAudioCardFrameMaxSamples so that it covers whatever count is asked for.
    float phase = AudioCaptureStartPhase(index);
    ResampleAudio(in.data(), kAudioCardRate, AudioCaptureInputCount(index), out.data(), kAudioClientRate, &n, &phase,
                  &first, &second);
    index = (index + 1) % kAudioCadenceFrames;
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kAudioFrameSamples);
}
BENCHMARK(BM_ResampleCaptureFrame);

// The yardstick: what moving a client frame costs with no resampling.
void BM_CopyAudioFrame(benchmark::State& state) {
  const std::vector<ULONG> in = Sine(kAudioFrameSamples);
  std::vector<ULONG> out(kAudioFrameSamples);
  for (auto _ : state) {
    std::memcpy(out.data(), in.data(), kAudioFrameSamples * sizeof(ULONG));
    benchmark::DoNotOptimize(out.data());
    // ClobberMemory keeps the compiler from treating the copy as dead and dropping it.
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kAudioFrameSamples);
}
BENCHMARK(BM_CopyAudioFrame);

}  // namespace

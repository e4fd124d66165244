// Colour conversion of one 720 x 576 frame: our kernels (each path) beside libyuv's
// YUY2ToARGB / ARGBToYUY2 (the same byte layouts) and beside a plain copy of the 32-bit
// frame, the floor set by memory traffic.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>

#include "ColorConvert.h"
#include "FrameFormat.h"

#ifdef NX_HAVE_LIBYUV
#include <libyuv.h>
#endif

namespace {

// One set of frames for every benchmark, aligned like the channels' conversion buffers.
struct Frames {
  // yuv and rgb are the inputs and are filled once. yuvOut and rgbOut receive the converted
  // frames.
  uint8_t* yuv;
  uint8_t* rgb;
  uint8_t* yuvOut;
  uint8_t* rgbOut;
  Frames() {
    yuv = static_cast<uint8_t*>(std::aligned_alloc(64, kYuv422FrameBytes));
    yuvOut = static_cast<uint8_t*>(std::aligned_alloc(64, kYuv422FrameBytes));
    rgb = static_cast<uint8_t*>(std::aligned_alloc(64, kRgb32FrameBytes));
    rgbOut = static_cast<uint8_t*>(std::aligned_alloc(64, kRgb32FrameBytes));
    // The fixed seed 7 gives identical data on every run. The 4:2:2 bytes are 16 plus 0 to 224, so
    // they stay within 16 to 240, while the 32-bit bytes take any value.
    std::mt19937 rng(7);
    for (std::size_t i = 0; i < kYuv422FrameBytes; ++i) yuv[i] = static_cast<uint8_t>(16 + rng() % 225);
    for (std::size_t i = 0; i < kRgb32FrameBytes; ++i) rgb[i] = static_cast<uint8_t>(rng());
    // The memset writes every output byte up front, so those pages are touched before any timed
    // loop runs.
    std::memset(yuvOut, 0, kYuv422FrameBytes);
    std::memset(rgbOut, 0, kRgb32FrameBytes);
  }
};
// The function-local static builds the frames on first use, and every benchmark then reuses the
// same buffers.
Frames& Shared() {
  static Frames frames;
  return frames;
}

// A 720 × 576 frame counts 829,440 bytes of 4:2:2 plus 1,658,880 bytes of 32-bit data, the same
// total in either direction.
void SetBytes(benchmark::State& state) {
  // Bytes read plus bytes written per frame.
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(kYuv422FrameBytes + kRgb32FrameBytes));
}

// A path the CPU cannot run is skipped rather than timed. The best path is set back afterwards
// because SetColorConvertPath changes a setting that every later conversion uses.
void Yuv422To32(benchmark::State& state, ColorConvertPath path) {
  if (!SetColorConvertPath(path)) {
    state.SkipWithError("path not supported here");
    return;
  }
  Frames& f = Shared();
  for (auto _ : state) {
    ConvertYuv422To32Bit(f.yuv, kYuv422LineStep, f.rgbOut, kRgb32LineStep, kFrameWidth, kFrameHeight, 255);
    benchmark::DoNotOptimize(f.rgbOut);
    benchmark::ClobberMemory();
  }
  SetBytes(state);
  // Restoring the path here keeps this benchmark's choice from carrying into the benchmarks that
  // follow.
  SetColorConvertPath(BestColorConvertPath());
}

void Rgb32ToYuv422(benchmark::State& state, ColorConvertPath path) {
  if (!SetColorConvertPath(path)) {
    state.SkipWithError("path not supported here");
    return;
  }
  Frames& f = Shared();
  for (auto _ : state) {
    Convert32BitToYuv422(f.rgb, kRgb32LineStep, f.yuvOut, kYuv422LineStep, kFrameWidth, kFrameHeight);
    benchmark::DoNotOptimize(f.yuvOut);
    benchmark::ClobberMemory();
  }
  SetBytes(state);
  SetColorConvertPath(BestColorConvertPath());
}

// The fast variant captures BestColorConvertPath() when the benchmark is registered.
BENCHMARK_CAPTURE(Yuv422To32, fast, BestColorConvertPath())->Unit(benchmark::kMicrosecond)->MinWarmUpTime(0.1);
BENCHMARK_CAPTURE(Yuv422To32, avx2, ColorConvertPath::Avx2)->Unit(benchmark::kMicrosecond)->MinWarmUpTime(0.1);
BENCHMARK_CAPTURE(Yuv422To32, sse2, ColorConvertPath::Sse2)->Unit(benchmark::kMicrosecond)->MinWarmUpTime(0.1);
BENCHMARK_CAPTURE(Yuv422To32, reference, ColorConvertPath::Reference)
    ->Unit(benchmark::kMicrosecond)
    ->MinWarmUpTime(0.1);
BENCHMARK_CAPTURE(Rgb32ToYuv422, fast, BestColorConvertPath())->Unit(benchmark::kMicrosecond)->MinWarmUpTime(0.1);
BENCHMARK_CAPTURE(Rgb32ToYuv422, avx2, ColorConvertPath::Avx2)->Unit(benchmark::kMicrosecond)->MinWarmUpTime(0.1);
BENCHMARK_CAPTURE(Rgb32ToYuv422, sse2, ColorConvertPath::Sse2)->Unit(benchmark::kMicrosecond)->MinWarmUpTime(0.1);
BENCHMARK_CAPTURE(Rgb32ToYuv422, reference, ColorConvertPath::Reference)
    ->Unit(benchmark::kMicrosecond)
    ->MinWarmUpTime(0.1);

#ifdef NX_HAVE_LIBYUV
// These calls use the same buffers, line steps and dimensions as our kernels, so only the
// conversion code differs.
void LibyuvYuy2ToArgb(benchmark::State& state) {
  Frames& f = Shared();
  for (auto _ : state) {
    libyuv::YUY2ToARGB(f.yuv, kYuv422LineStep, f.rgbOut, kRgb32LineStep, kFrameWidth, kFrameHeight);
    benchmark::DoNotOptimize(f.rgbOut);
    benchmark::ClobberMemory();
  }
  SetBytes(state);
}
void LibyuvArgbToYuy2(benchmark::State& state) {
  Frames& f = Shared();
  for (auto _ : state) {
    libyuv::ARGBToYUY2(f.rgb, kRgb32LineStep, f.yuvOut, kYuv422LineStep, kFrameWidth, kFrameHeight);
    benchmark::DoNotOptimize(f.yuvOut);
    benchmark::ClobberMemory();
  }
  SetBytes(state);
}
BENCHMARK(LibyuvYuy2ToArgb)->Unit(benchmark::kMicrosecond)->MinWarmUpTime(0.1);
BENCHMARK(LibyuvArgbToYuy2)->Unit(benchmark::kMicrosecond)->MinWarmUpTime(0.1);
#endif

void Memcpy32BitFrame(benchmark::State& state) {
  Frames& f = Shared();
  for (auto _ : state) {
    std::memcpy(f.rgbOut, f.rgb, kRgb32FrameBytes);
    benchmark::DoNotOptimize(f.rgbOut);
    benchmark::ClobberMemory();
  }
  // The copy counts bytes read plus bytes written, twice kRgb32FrameBytes, matching the convention
  // in SetBytes.
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(2 * kRgb32FrameBytes));
}
BENCHMARK(Memcpy32BitFrame)->Unit(benchmark::kMicrosecond)->MinWarmUpTime(0.1);

void FlipCopy422Frame(benchmark::State& state) {
  Frames& f = Shared();
  for (auto _ : state) {
    FlipCopyLines(f.yuv, kYuv422LineStep, f.yuvOut, kYuv422LineStep, kFrameWidth, kFrameHeight);
    benchmark::DoNotOptimize(f.yuvOut);
    benchmark::ClobberMemory();
  }
  // The 4:2:2 frame is counted once read and once written, twice kYuv422FrameBytes.
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(2 * kYuv422FrameBytes));
}
BENCHMARK(FlipCopy422Frame)->Unit(benchmark::kMicrosecond)->MinWarmUpTime(0.1);

}  // namespace

// The colour conversions: the plain reference of each integer definition, the choice of
// the vector kernels, and the frame loops.
#include "ColorConvert.h"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstring>

#include <nxplatform/system.h>

#include "ColorConvertRows.h"

namespace colorconv {

namespace {
// Every output channel passes through here because l plus a chroma term can fall below 0 or rise
// above 255 after scaling; for example, Y 16 with a strong negative u makes l + b negative.
inline uint8_t Clamp255(int v) { return static_cast<uint8_t>(std::clamp(v, 0, 255)); }
}  // namespace

// Computes the chroma terms once per four-byte pair and adds them to each pixel's own luma. Worked
// case: Y 235 at Cb = Cr = 128 gives l = 19975 - 1326 = 18649, and 18649 * 898 >> 16 = 255. The
// frame loops also call this to finish whatever a vector kernel leaves at the end of a line.
void Yuv422To32Row_Ref(const uint8_t* src, uint8_t* dst, int width, uint8_t alpha) {
  for (int x = 0; x < width; x += 2, src += 4) {
    const int u = src[1] - 128, v = src[3] - 128;
    const int b = (u * kCbToB + 64) >> 7;
    const int r = (v * kCrToR + 64) >> 7;
    // The negation applies before the shift, so the arithmetic shift floors the negated sum.
    const int g = -(kCbToG * u + kCrToG * v) >> 8;
    // The source still advances by a whole pair, which matches the 4:2:2 rule that lines hold
    // complete pairs.
    const int pixels = std::min(2, width - x);  // an odd last pair writes one pixel
    for (int i = 0; i < pixels; ++i, dst += 4) {
      const int l = src[i * 2] * kLuma - kLumaOffset;
      dst[0] = Clamp255(((l + b) * kUnitsToValue) >> 16);
      dst[1] = Clamp255(((l + g) * kUnitsToValue) >> 16);
      dst[2] = Clamp255(((l + r) * kUnitsToValue) >> 16);
      dst[3] = alpha;
    }
  }
}

// Consumes eight source bytes and produces four output bytes per pair. Y keeps 15 fraction bits,
// while chroma uses the pair sums with 16 fraction bits, so the two pixels are averaged without a
// second rounding.
void Rgb32ToYuv422Row_Ref(const uint8_t* src, uint8_t* dst, int width) {
  for (int x = 0; x < width; x += 2, src += 8, dst += 4) {
    const uint8_t* p0 = src;
    // With p1 equal to p0, the sums become twice that one pixel and Y1 repeats Y0; the byte past
    // the line is never read.
    const uint8_t* p1 = x + 1 < width ? src + 4 : src;  // an odd last pixel pairs with itself
    const int sb = p0[0] + p1[0], sg = p0[1] + p1[1], sr = p0[2] + p1[2];
    dst[0] = static_cast<uint8_t>((kYFromB * p0[0] + kYFromG * p0[1] + kYFromR * p0[2] + kYBias) >> 15);
    dst[1] = static_cast<uint8_t>((kCbFromB * sb + kCbFromG * sg + kCbFromR * sr + kCBias) >> 16);
    dst[2] = static_cast<uint8_t>((kYFromB * p1[0] + kYFromG * p1[1] + kYFromR * p1[2] + kYBias) >> 15);
    dst[3] = static_cast<uint8_t>((kCrFromB * sb + kCrFromG * sg + kCrFromR * sr + kCBias) >> 16);
  }
}

}  // namespace colorconv

namespace {

using namespace colorconv;

using ToRgbKernel = int (*)(const uint8_t*, uint8_t*, int, uint8_t);
using ToYuvKernel = int (*)(const uint8_t*, uint8_t*, int);

// Both pointers come from one switch, so they are either both set or both null.
struct Kernels {
  ToRgbKernel toRgb;  // null: reference only
  ToYuvKernel toYuv;
};

// Reference, and every path in a build without NX_COLOR_CONVERT_X86, reaches the default case and
// gets no kernels.
Kernels KernelsFor(ColorConvertPath path) {
  switch (path) {
#ifdef NX_COLOR_CONVERT_X86
    case ColorConvertPath::Sse2: return {Yuv422To32Row_Sse2, Rgb32ToYuv422Row_Sse2};
    case ColorConvertPath::Avx2: return {Yuv422To32Row_Avx2, Rgb32ToYuv422Row_Avx2};
#endif
    default: return {nullptr, nullptr};
  }
}

constexpr int kUnset = -1;
// Holds the active path as an int so it can be atomic; kUnset means no conversion or
// SetColorConvertPath has chosen yet.
std::atomic<int> g_path{kUnset};

ColorConvertPath ActivePath() {
  int path = g_path.load(std::memory_order_acquire);
  if (path == kUnset) {
    // First conversion: choose once. A race here only repeats the same choice.
    int expected = kUnset;
    // Replaces only kUnset, so a path stored first by SetColorConvertPath or by another thread is
    // kept; the reload returns whichever value won.
    g_path.compare_exchange_strong(expected, static_cast<int>(DefaultColorConvertPath()), std::memory_order_acq_rel);
    path = g_path.load(std::memory_order_acquire);
  }
  return static_cast<ColorConvertPath>(path);
}

// The offset is computed in ptrdiff_t, so negative steps point before base and step * y cannot
// overflow int.
inline const uint8_t* Line(const uint8_t* base, int step, int y) {
  return base + static_cast<std::ptrdiff_t>(step) * y;
}
inline uint8_t* Line(uint8_t* base, int step, int y) { return base + static_cast<std::ptrdiff_t>(step) * y; }

}  // namespace

bool ColorConvertPathSupported(ColorConvertPath path) {
  switch (path) {
    case ColorConvertPath::Reference: return true;
#ifdef NX_COLOR_CONVERT_X86
    case ColorConvertPath::Sse2:
      __builtin_cpu_init();  // cheap; needed when called before the runtime has run it
      return __builtin_cpu_supports("sse2");
    case ColorConvertPath::Avx2: __builtin_cpu_init(); return __builtin_cpu_supports("avx2");
#endif
    default: return false;
  }
}

ColorConvertPath BestColorConvertPath() {
  // Tries the wider kernel first, so AVX2 wins whenever both are supported.
  for (ColorConvertPath path : {ColorConvertPath::Avx2, ColorConvertPath::Sse2}) {
    if (ColorConvertPathSupported(path)) return path;
  }
  return ColorConvertPath::Reference;
}

ColorConvertPath DefaultColorConvertPath() {
  auto off = nxplat::GetSetting("NX4K_NO_SIMD");
  // A missing setting, an empty value or "0" keeps the vector kernels enabled.
  const bool noSimd = off && !off->empty() && *off != "0";
  return noSimd ? ColorConvertPath::Reference : BestColorConvertPath();
}

ColorConvertPath GetColorConvertPath() { return ActivePath(); }

bool SetColorConvertPath(ColorConvertPath path) {
  if (!ColorConvertPathSupported(path)) return false;
  // Once this stores a value, ActivePath no longer sees kUnset and never runs the default choice.
  g_path.store(static_cast<int>(path), std::memory_order_release);
  return true;
}

const char* ColorConvertPathName(ColorConvertPath path) {
  switch (path) {
    case ColorConvertPath::Sse2: return "sse2";
    case ColorConvertPath::Avx2: return "avx2";
    default: return "reference";
  }
}

bool ConvertYuv422To32Bit(const uint8_t* pSrc, int srcStep, uint8_t* pDst, int dstStep, int width, int height,
                          uint8_t alpha) {
  if (!pSrc || !pDst || width < 0 || height < 0) return false;
  // The path is read once per frame, so a switch made mid-frame only takes effect from the next
  // frame.
  const ToRgbKernel kernel = KernelsFor(ActivePath()).toRgb;
  for (int y = 0; y < height; ++y) {
    const uint8_t* src = Line(pSrc, srcStep, y);
    uint8_t* dst = Line(pDst, dstStep, y);
    // The kernel returns a count of whole blocks (an even number), so the reference resumes on a
    // pair boundary. At width 1921 with AVX2, 1920 pixels go to the kernel and one to the
    // reference.
    const int done = kernel ? kernel(src, dst, width, alpha) : 0;
    Yuv422To32Row_Ref(src + done * 2, dst + done * 4, width - done, alpha);
  }
  return true;
}

bool Convert32BitToYuv422(const uint8_t* pSrc, int srcStep, uint8_t* pDst, int dstStep, int width, int height) {
  if (!pSrc || !pDst || width < 0 || height < 0) return false;
  const ToYuvKernel kernel = KernelsFor(ActivePath()).toYuv;
  for (int y = 0; y < height; ++y) {
    const uint8_t* src = Line(pSrc, srcStep, y);
    uint8_t* dst = Line(pDst, dstStep, y);
    const int done = kernel ? kernel(src, dst, width) : 0;
    // Offsets are the reverse of the other direction: 4 source bytes and 2 destination bytes per
    // finished pixel.
    Rgb32ToYuv422Row_Ref(src + done * 4, dst + done * 2, width - done);
  }
  return true;
}

bool FlipCopyLines(const uint8_t* pSrc, int srcStep, uint8_t* pDst, int dstStep, int width, int height) {
  if (!pSrc || !pDst || width < 0 || height < 0) return false;
  // memcpy copies any alignment and length at full speed; aligned 16-byte moves would
  // fault on an unaligned buffer and drop the end of a line that is not whole blocks.
  const std::size_t bytes = static_cast<std::size_t>(width) * 2;
  for (int y = 0; y < height; ++y) {
    std::memcpy(Line(pDst, dstStep, height - 1 - y), Line(pSrc, srcStep, y), bytes);
  }
  return true;
}

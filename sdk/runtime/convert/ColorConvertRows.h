// Line kernels of the colour conversions (internal). The integer definitions they all
// compute are documented in ColorConvert.h; the constants live here so that the
// reference and the vector kernels cannot drift apart.
#pragma once

#include <cstdint>

namespace colorconv {

// 4:2:2 -> 32-bit (u = Cb - 128, v = Cr - 128), in units of 1/73
inline constexpr int kLuma = 85;  // l = Y * kLuma - kLumaOffset
inline constexpr int kLumaOffset = 1326;
inline constexpr int kCbToB = 18847;  // b = (u * kCbToB + 64) >> 7
inline constexpr int kCrToR = 14912;  // r = (v * kCrToR + 64) >> 7
inline constexpr int kCbToG = 7320;   // g = -(kCbToG * u + kCrToG * v) >> 8
inline constexpr int kCrToG = 15192;
inline constexpr int kUnitsToValue = 898;  // value = (x * kUnitsToValue) >> 16, about x / 73

// 32-bit -> 4:2:2
inline constexpr int kYFromB = 3208, kYFromG = 16519, kYFromR = 8415;
// The biases are multiples of 255 and 510 so that the AVX2 kernel can let the alpha byte,
// set to 255, carry them through its multiply-adds.
inline constexpr int kYBiasPerAlpha = 2120;
inline constexpr int kYBias = 255 * kYBiasPerAlpha;  // 540600, about (16 << 15) + (1 << 14)
inline constexpr int kCbFromB = 14392, kCbFromG = -9535, kCbFromR = -4857;
inline constexpr int kCrFromB = -2340, kCrFromG = -12052, kCrFromR = 14392;
inline constexpr int kCBiasPerAlpha = 16512;
inline constexpr int kCBias = 510 * kCBiasPerAlpha;  // 8421120, about (128 << 16) + (1 << 15)
static_assert(kCbFromB + kCbFromG + kCbFromR == 0 && kCrFromB + kCrFromG + kCrFromR == 0,
              "grey must give Cb = Cr = 128");

// One line each. The vector kernels convert a prefix of the line (a multiple of their
// block) and return the number of pixels done; the caller finishes with the reference.
void Yuv422To32Row_Ref(const uint8_t* src, uint8_t* dst, int width, uint8_t alpha);
void Rgb32ToYuv422Row_Ref(const uint8_t* src, uint8_t* dst, int width);

#if defined(__x86_64__) || defined(__i386__)
#define NX_COLOR_CONVERT_X86 1
int Yuv422To32Row_Sse2(const uint8_t* src, uint8_t* dst, int width, uint8_t alpha);
int Rgb32ToYuv422Row_Sse2(const uint8_t* src, uint8_t* dst, int width);
int Yuv422To32Row_Avx2(const uint8_t* src, uint8_t* dst, int width, uint8_t alpha);
int Rgb32ToYuv422Row_Avx2(const uint8_t* src, uint8_t* dst, int width);
#endif

}  // namespace colorconv

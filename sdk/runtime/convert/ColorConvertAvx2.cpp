// AVX2 kernels of the colour conversions, 16 pixels per step. Compiled for AVX2 inside
// this file only and called only when the processor reports AVX2; they compute the
// integer definitions of ColorConvert.h bit for bit, like the SSE2 kernels.
#include "ColorConvertRows.h"

#ifdef NX_COLOR_CONVERT_X86
#include <immintrin.h>

#pragma GCC push_options
#pragma GCC target("avx2")

namespace colorconv {

namespace {
constexpr int Words(int lo, int hi) {
  return static_cast<int>(static_cast<uint32_t>(static_cast<uint16_t>(lo)) |
                          (static_cast<uint32_t>(static_cast<uint16_t>(hi)) << 16));
}
}  // namespace

namespace {

struct ToRgbConstants {
  __m256i luma, lumaOffset, toBr, toG, toValue, chromaMask, center, alpha, evenWord, oddWord;
};

// 16 pixels: 32 bytes of 4:2:2 to 64 bytes of B, G, R, alpha.
inline __attribute__((always_inline)) void Yuv422To32Block(const uint8_t* src, uint8_t* dst, const ToRgbConstants& k) {
  // Quarters 0, 2 | 1, 3: pixels 0-3, 8-11 in the low half and 4-7, 12-15 in the high
  // half, so that the in-half interleaves at the end give pixels 0-7 and 8-15 in order.
  const __m256i v = _mm256_permute4x64_epi64(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(src)), 0xD8);
  // l from the byte pairs (Y, chroma) times (85, 0): exact.
  const __m256i l = _mm256_add_epi16(_mm256_maddubs_epi16(v, k.luma), k.lumaOffset);
  // Words u << 8, v << 8 per pair. mulhrs gives (u * k + 64) >> 7 for b and r; the high
  // word of each 32-bit madd sum is g.
  const __m256i c = _mm256_xor_si256(_mm256_and_si256(v, k.chromaMask), k.center);
  const __m256i br = _mm256_mulhrs_epi16(c, k.toBr);
  const __m256i g32 = _mm256_madd_epi16(c, k.toG);
  // Both pixels of a pair take its terms; l + b and l + r may pass 32767: saturate them.
  const __m256i b = _mm256_mulhi_epi16(_mm256_adds_epi16(l, _mm256_shuffle_epi8(br, k.evenWord)), k.toValue);
  const __m256i r = _mm256_mulhi_epi16(_mm256_adds_epi16(l, _mm256_shuffle_epi8(br, k.oddWord)), k.toValue);
  const __m256i g = _mm256_mulhi_epi16(_mm256_add_epi16(l, _mm256_shuffle_epi8(g32, k.oddWord)), k.toValue);
  // Clamp to bytes and interleave.
  const __m256i bR = _mm256_packus_epi16(b, r);
  const __m256i gA = _mm256_packus_epi16(g, k.alpha);
  const __m256i bg = _mm256_unpacklo_epi8(bR, gA);
  const __m256i ra = _mm256_unpackhi_epi8(bR, gA);
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst), _mm256_unpacklo_epi16(bg, ra));
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + 32), _mm256_unpackhi_epi16(bg, ra));
}

}  // namespace

int Yuv422To32Row_Avx2(const uint8_t* src, uint8_t* dst, int width, uint8_t alpha) {
  const ToRgbConstants k = {
      _mm256_set1_epi16(kLuma),  // byte pairs (85, 0)
      _mm256_set1_epi16(static_cast<short>(-kLumaOffset)),
      _mm256_set1_epi32(Words(kCbToB, kCrToR)),
      _mm256_set1_epi32(Words(-kCbToG, -kCrToG)),
      _mm256_set1_epi16(kUnitsToValue),
      _mm256_set1_epi16(static_cast<short>(0xFF00)),
      _mm256_set1_epi16(static_cast<short>(0x8000)),
      _mm256_set1_epi16(alpha),
      // Word 2k of each 4-byte group to both of its words, and word 2k+1 likewise.
      _mm256_setr_epi8(0, 1, 0, 1, 4, 5, 4, 5, 8, 9, 8, 9, 12, 13, 12, 13,  //
                       0, 1, 0, 1, 4, 5, 4, 5, 8, 9, 8, 9, 12, 13, 12, 13),
      _mm256_setr_epi8(2, 3, 2, 3, 6, 7, 6, 7, 10, 11, 10, 11, 14, 15, 14, 15,  //
                       2, 3, 2, 3, 6, 7, 6, 7, 10, 11, 10, 11, 14, 15, 14, 15),
  };
  int x = 0;
  for (; x + 32 <= width; x += 32, src += 64, dst += 128) {  // two blocks per turn: fewer loop steps
    Yuv422To32Block(src, dst, k);
    Yuv422To32Block(src + 32, dst + 64, k);
  }
  if (x + 16 <= width) {
    Yuv422To32Block(src, dst, k);
    x += 16;
  }
  return x;
}

int Rgb32ToYuv422Row_Avx2(const uint8_t* src, uint8_t* dst, int width) {
  const __m256i lowBytes = _mm256_set1_epi32(0x00FF00FF);
  const __m256i alphaOn = _mm256_set1_epi32(static_cast<int>(0xFF000000));
  const __m256i yBr = _mm256_set1_epi32(Words(kYFromB, kYFromR));
  const __m256i yGa = _mm256_set1_epi32(Words(kYFromG, kYBiasPerAlpha));
  // Even 32-bit lanes give Cb, odd ones Cr: the order of the 4:2:2 bytes.
  const __m256i cBr = _mm256_set1_epi64x(
      static_cast<long long>(static_cast<uint32_t>(Words(kCbFromB, kCbFromR)) |
                             (static_cast<uint64_t>(static_cast<uint32_t>(Words(kCrFromB, kCrFromR))) << 32)));
  const __m256i cGa = _mm256_set1_epi64x(
      static_cast<long long>(static_cast<uint32_t>(Words(kCbFromG, kCBiasPerAlpha)) |
                             (static_cast<uint64_t>(static_cast<uint32_t>(Words(kCrFromG, kCBiasPerAlpha))) << 32)));
  // Eight pixels to one 32-bit lane each: Y in the low word, the chroma of the pixel's
  // position (Cb even, Cr odd) in the high word.
  auto eight = [&](__m256i p) {
    const __m256i br = _mm256_and_si256(p, lowBytes);                      // words B, R
    const __m256i ga = _mm256_srli_epi16(_mm256_or_si256(p, alphaOn), 8);  // words G, 255
    const __m256i y = _mm256_add_epi32(_mm256_madd_epi16(br, yBr), _mm256_madd_epi16(ga, yGa));
    // Pair sums in both lanes of the pair; the alpha word sums to 510.
    const __m256i sbr = _mm256_add_epi16(br, _mm256_shuffle_epi32(br, 0xB1));
    const __m256i sga = _mm256_add_epi16(ga, _mm256_shuffle_epi32(ga, 0xB1));
    const __m256i c = _mm256_add_epi32(_mm256_madd_epi16(sbr, cBr), _mm256_madd_epi16(sga, cGa));
    // Y >> 15 fits the low word; the chroma >> 16 is the high word as it stands.
    return _mm256_blend_epi16(_mm256_srli_epi32(y, 15), c, 0xAA);
  };
  int x = 0;
  for (; x + 16 <= width; x += 16, src += 64, dst += 32) {
    const __m256i a = eight(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(src)));
    const __m256i b = eight(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + 32)));
    // Words to bytes gives Y0 Cb Y1 Cr ... per half: pixels 0-3, 8-11 | 4-7, 12-15; the
    // permute restores the order.
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst), _mm256_permute4x64_epi64(_mm256_packus_epi16(a, b), 0xD8));
  }
  return x;
}

}  // namespace colorconv

#pragma GCC pop_options

#endif

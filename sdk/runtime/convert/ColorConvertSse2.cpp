// SSE2 kernels of the colour conversions (every x86-64 processor has SSE2). They compute
// the integer definitions of ColorConvert.h bit for bit, 8 pixels per step.
#include "ColorConvertRows.h"

#ifdef NX_COLOR_CONVERT_X86
#include <emmintrin.h>

namespace colorconv {

namespace {
// Two 16-bit constants in one 32-bit lane: lo in the even word, hi in the odd one.
constexpr int Words(int lo, int hi) {
  return static_cast<int>(static_cast<uint32_t>(static_cast<uint16_t>(lo)) |
                          (static_cast<uint32_t>(static_cast<uint16_t>(hi)) << 16));
}
// (a * b + 2^14) >> 15 per signed 16-bit lane, as SSSE3's pmulhrsw computes it: twice the
// high product plus the rounded top bits of the low product.
inline __m128i MulHrs(__m128i a, __m128i b) {
  const __m128i hi = _mm_mulhi_epi16(a, b);
  const __m128i lo = _mm_mullo_epi16(a, b);
  const __m128i round = _mm_avg_epu16(_mm_srli_epi16(lo, 14), _mm_setzero_si128());  // (t + 1) >> 1
  return _mm_add_epi16(_mm_add_epi16(hi, hi), round);
}
}  // namespace

int Yuv422To32Row_Sse2(const uint8_t* src, uint8_t* dst, int width, uint8_t alpha) {
  const __m128i lowBytes = _mm_set1_epi16(0x00FF);
  const __m128i luma = _mm_set1_epi16(kLuma);
  const __m128i lumaOffset = _mm_set1_epi16(static_cast<short>(-kLumaOffset));
  const __m128i toBr = _mm_set1_epi32(Words(kCbToB, kCrToR));
  const __m128i toG = _mm_set1_epi32(Words(-kCbToG, -kCrToG));
  const __m128i toValue = _mm_set1_epi16(kUnitsToValue);
  const __m128i chromaMask = _mm_set1_epi16(static_cast<short>(0xFF00));
  const __m128i center = _mm_set1_epi16(static_cast<short>(0x8000));
  const __m128i a16 = _mm_set1_epi16(alpha);
  int x = 0;
  for (; x + 8 <= width; x += 8, src += 16, dst += 32) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src));
    const __m128i l = _mm_add_epi16(_mm_mullo_epi16(_mm_and_si128(v, lowBytes), luma), lumaOffset);
    // Words u << 8, v << 8 per pair; the high word of each 32-bit madd sum is g.
    const __m128i c = _mm_xor_si128(_mm_and_si128(v, chromaMask), center);
    const __m128i br = MulHrs(c, toBr);
    const __m128i g32 = _mm_madd_epi16(c, toG);
    // Both pixels of a pair take its terms.
    const __m128i bp = _mm_shufflehi_epi16(_mm_shufflelo_epi16(br, 0xA0), 0xA0);
    const __m128i rp = _mm_shufflehi_epi16(_mm_shufflelo_epi16(br, 0xF5), 0xF5);
    const __m128i gp = _mm_shufflehi_epi16(_mm_shufflelo_epi16(g32, 0xF5), 0xF5);
    const __m128i b = _mm_mulhi_epi16(_mm_adds_epi16(l, bp), toValue);
    const __m128i r = _mm_mulhi_epi16(_mm_adds_epi16(l, rp), toValue);
    const __m128i g = _mm_mulhi_epi16(_mm_add_epi16(l, gp), toValue);
    const __m128i bR = _mm_packus_epi16(b, r);    // B0..7 R0..7, clamped to 0..255
    const __m128i gA = _mm_packus_epi16(g, a16);  // G0..7 A..
    const __m128i bg = _mm_unpacklo_epi8(bR, gA);
    const __m128i ra = _mm_unpackhi_epi8(bR, gA);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), _mm_unpacklo_epi16(bg, ra));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 16), _mm_unpackhi_epi16(bg, ra));
  }
  return x;
}

int Rgb32ToYuv422Row_Sse2(const uint8_t* src, uint8_t* dst, int width) {
  const __m128i lowBytes = _mm_set1_epi32(0x00FF00FF);
  const __m128i yBr = _mm_set1_epi32(Words(kYFromB, kYFromR));
  const __m128i yG = _mm_set1_epi32(Words(kYFromG, 0));
  // Even lanes give Cb, odd lanes Cr: the pixel order of the 4:2:2 bytes.
  const __m128i cBr = _mm_setr_epi32(Words(kCbFromB, kCbFromR), Words(kCrFromB, kCrFromR), Words(kCbFromB, kCbFromR),
                                     Words(kCrFromB, kCrFromR));
  const __m128i cG = _mm_setr_epi32(Words(kCbFromG, 0), Words(kCrFromG, 0), Words(kCbFromG, 0), Words(kCrFromG, 0));
  const __m128i yBias = _mm_set1_epi32(kYBias);
  const __m128i cBias = _mm_set1_epi32(kCBias);
  // Four pixels: Y in the low word of each lane, the chroma of the lane's position
  // (Cb even, Cr odd) likewise.
  auto four = [&](__m128i p, __m128i& y, __m128i& c) {
    const __m128i br = _mm_and_si128(p, lowBytes);  // words B, R
    const __m128i ga = _mm_srli_epi16(p, 8);        // words G, alpha
    y = _mm_add_epi32(_mm_madd_epi16(br, yBr), _mm_madd_epi16(ga, yG));
    y = _mm_srli_epi32(_mm_add_epi32(y, yBias), 15);
    // Pair sums in both lanes of the pair.
    const __m128i sbr = _mm_add_epi16(br, _mm_shuffle_epi32(br, 0xB1));
    const __m128i sga = _mm_add_epi16(ga, _mm_shuffle_epi32(ga, 0xB1));
    c = _mm_add_epi32(_mm_madd_epi16(sbr, cBr), _mm_madd_epi16(sga, cG));
    c = _mm_srli_epi32(_mm_add_epi32(c, cBias), 16);
  };
  int x = 0;
  for (; x + 8 <= width; x += 8, src += 32, dst += 16) {
    __m128i y0, c0, y1, c1;
    four(_mm_loadu_si128(reinterpret_cast<const __m128i*>(src)), y0, c0);
    four(_mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 16)), y1, c1);
    const __m128i y = _mm_packs_epi32(y0, y1);  // all within 16..240
    const __m128i c = _mm_packs_epi32(c0, c1);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), _mm_or_si128(y, _mm_slli_epi16(c, 8)));
  }
  return x;
}

}  // namespace colorconv

#endif

// Colour conversions between the card's packed 4:2:2 frames and the client's 32-bit
// pixels, and the line flip of bottom-up frames.
//
// Layouts. Packed 4:2:2: each pair of pixels is four bytes Y0, Cb, Y1, Cr, ITU-R BT.601
// studio range (Y 16-235, Cb/Cr 16-240 around 128). A 4:2:2 line always holds whole
// pairs: a line of odd width w occupies (w + 1) / 2 pairs, i.e. 2w + 2 bytes. 32-bit:
// bytes B, G, R, alpha per pixel, full range 0-255 (libyuv calls this "ARGB").
// Widths are in pixels, steps in bytes between the starts of two lines; a step may be
// any value, also negative (line y lies at base + y * step) or unaligned.
//
// Each direction has one exact integer definition, given below. The reference code in
// ColorConvert.cpp is that definition written out plainly; the SSE2 and AVX2 kernels
// compute the same bits for every input. Both stay within 1 of the double-precision
// BT.601 formula (Kr 0.299, Kb 0.114, luma scale 255/219, chroma scale 255/224, rounded
// to nearest and clamped); the tests check this over all inputs.
//
// 4:2:2 -> 32-bit, per pair (Y0, Cb, Y1, Cr); both pixels take the pair's Cb and Cr.
// Fixed point in units of 1/73 of an output step, because 255/219 = 85/73 makes the
// luma product exact. >> is arithmetic (floor); u = Cb - 128, v = Cr - 128:
//   l = 85 * Y - 1326                    1326: the offset of Y = 16 (1360) less about half
//                                        a unit, so that the final division rounds
//   b = (u * 18847 + 64) >> 7            u * 1.772 * 255/224 * 73, rounded (147.26 * 128)
//   r = (v * 14912 + 64) >> 7            v * 1.402 * 255/224 * 73, rounded (116.51 * 128)
//   g = -(7320 * u + 15192 * v) >> 8     (0.34414 u + 0.71414 v) * 255/224 * 73, floored
//                                        (28.60 * 256, 59.35 * 256)
//   B = clamp(((l + b) * 898) >> 16), G = clamp(((l + g) * 898) >> 16),
//   R = clamp(((l + r) * 898) >> 16)     898 / 65536 = 1 / 72.98
//   alpha = the given value; clamp() limits to 0..255.
// Chroma terms are 0 at Cb = Cr = 128, so a grey pixel gives B = G = R; black (Y 16) gives
// exactly 0 and white (Y 235) exactly 255. The constants were tuned within a few units
// of the exact products for the fewest results that differ from the rounded formula
// (0.9 % of the channel values over all inputs, never by more than 1). l + g lies within
// -12495..31605; l + b and l + r reach 39049 and 35145, where the kernels' 16-bit lanes
// saturate at 32767, which gives 255 all the same.
//
// 32-bit -> 4:2:2, per pair of pixels p0, p1 (alpha ignored). Y per pixel, 15 fraction
// bits; the chroma of the pair from the exact sums SB = B0 + B1, SG = G0 + G1,
// SR = R0 + R1 with 16 fraction bits, so the two pixels' chroma values are averaged
// exactly and rounded once:
//   Y  = (3208 * B + 16519 * G + 8415 * R + 540600) >> 15
//   Cb = (14392 * SB - 9535 * SG - 4857 * SR + 8421120) >> 16
//   Cr = (-2340 * SB - 12052 * SG + 14392 * SR + 8421120) >> 16
// The coefficients are the formula's, times 2^15 and rounded (Y: 0.299, 0.587, 0.114
// times 219/255; chroma: 0.5, 0.33126, 0.16874 and 0.5, 0.41869, 0.08131 times 224/255).
// The biases put the offsets 16 and 128 in and round to nearest: 540600 = 255 * 2120 is
// (16.5 << 15) less 72, 8421120 = 510 * 16512 is (128.5 << 16) less 256; being
// multiples of 255 and 510 lets the AVX2 kernel carry them in the alpha byte, set to 255.
// The chroma coefficients sum to 0, so a grey pair gives Cb = Cr = 128 exactly. The
// results always lie in 16..235 (Y) and 16..240 (Cb, Cr): no clamp is needed. Over all
// inputs Y and over a dense grid of pair sums Cb, Cr differ from the rounded formula in
// 0.2 % and 0.4 % of cases, never by more than 1. An odd last pixel forms a pair with
// itself (Y1 = Y0, chroma from that pixel alone).
#pragma once

#include <cstdint>

// Converts packed 4:2:2 into 32-bit B, G, R, alpha pixels. False (nothing written) when a
// pointer is null or a size negative; a size of 0 converts nothing and succeeds.
bool ConvertYuv422To32Bit(const uint8_t* pSrc, int srcStep, uint8_t* pDst, int dstStep, int width, int height,
                          uint8_t alpha);

// Converts 32-bit B, G, R pixels (the fourth byte is ignored) into packed 4:2:2. Results
// as above.
bool Convert32BitToYuv422(const uint8_t* pSrc, int srcStep, uint8_t* pDst, int dstStep, int width, int height);

// Copies line y of the source to line height - 1 - y of the destination; each line is
// width x 2 bytes (a 4:2:2 line). Any alignment, step and line length. False when a
// pointer is null or a size negative (nothing written); height 0 copies nothing.
bool FlipCopyLines(const uint8_t* pSrc, int srcStep, uint8_t* pDst, int dstStep, int width, int height);

// Which code performs the conversions. The fastest the processor supports is chosen at
// the first conversion, or the reference when NX4K_NO_SIMD is set (to anything but "0").
enum class ColorConvertPath { Reference, Sse2, Avx2 };

// Whether this processor (and build) can run the path.
bool ColorConvertPathSupported(ColorConvertPath path);
// The fastest supported path.
ColorConvertPath BestColorConvertPath();
// The path the first conversion chooses: the reference when NX4K_NO_SIMD is set, else the
// fastest.
ColorConvertPath DefaultColorConvertPath();
// The path in use.
ColorConvertPath GetColorConvertPath();
// Switches to a path (tests, benchmarks); false and no change when it is not supported.
bool SetColorConvertPath(ColorConvertPath path);
// Name for messages: "reference", "sse2", "avx2".
const char* ColorConvertPathName(ColorConvertPath path);

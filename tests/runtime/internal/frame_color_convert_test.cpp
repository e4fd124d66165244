// Colour conversions: the integer definitions against the double-precision BT.601
// formula, the vector kernels against the reference bit for bit, and the line flip.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "ColorConvert.h"
#include "ColorConvertRows.h"

// Test names and messages show the path by name.
void PrintTo(ColorConvertPath path, std::ostream* os) { *os << ColorConvertPathName(path); }

namespace {

using Bytes = std::vector<uint8_t>;

// The BT.601 luma weights; the green weight is derived so that the three add up to 1, which gives
// 0.587.
constexpr double kKr = 0.299, kKb = 0.114, kKg = 1.0 - kKr - kKb;
// These scale between the studio ranges and full 0 to 255. Luma spans 16 to 235, which is 219
// steps, and chroma spans 224 steps around 128.
constexpr double kLumaScale = 255.0 / 219.0, kChromaScale = 255.0 / 224.0;

int RoundClamp(double v) { return static_cast<int>(std::clamp(std::floor(v + 0.5), 0.0, 255.0)); }

// The formula, 4:2:2 -> B, G, R.
void ExactRgb(int y, int cb, int cr, int out[3]) {
  // With Y 16 and Cb = Cr = 128, all three terms are 0, so the pixel is black. With Y 235, l = 219
  // × 255 / 219 = 255.
  const double l = (y - 16) * kLumaScale, u = (cb - 128) * kChromaScale, v = (cr - 128) * kChromaScale;
  // Blue depends on Cb only, with coefficient 2(1 - Kb) = 1.772.
  out[0] = RoundClamp(l + 2 * (1 - kKb) * u);
  // These coefficients come from solving the luma equation for G: about 0.344 times u and 0.714
  // times v.
  out[1] = RoundClamp(l - 2 * kKb * (1 - kKb) / kKg * u - 2 * kKr * (1 - kKr) / kKg * v);
  // Red depends on Cr only, with coefficient 2(1 - Kr) = 1.402.
  out[2] = RoundClamp(l + 2 * (1 - kKr) * v);
}

// The formula, a pair of B, G, R pixels -> Y0, Cb, Y1, Cr (chroma: mean of the pair's).
void ExactYuv(const uint8_t* p0, const uint8_t* p1, int out[4]) {
  // Full-range luma of one pixel whose bytes are ordered B, G, R. The fourth byte is never read.
  auto luma = [](const uint8_t* p) { return kKr * p[2] + kKg * p[1] + kKb * p[0]; };
  const double l0 = luma(p0), l1 = luma(p1);
  // Subtracting the pair's mean luma from the mean B and R equals averaging each pixel's own
  // difference, because the formula is linear.
  const double b = (p0[0] + p1[0]) / 2.0, r = (p0[2] + p1[2]) / 2.0, l = (l0 + l1) / 2.0;
  // Maps full-range luma 0 to 255 onto 16 to 235.
  out[0] = RoundClamp(16 + l0 / kLumaScale);
  // Example: a pure blue pair has b = 255 and l = 29.07. That gives 225.93 / 1.772 / 1.138 ≈ 112,
  // so Cb = 240.
  out[1] = RoundClamp(128 + (b - l) / (2 * (1 - kKb)) / kChromaScale);
  out[2] = RoundClamp(16 + l1 / kLumaScale);
  out[3] = RoundClamp(128 + (r - l) / (2 * (1 - kKr)) / kChromaScale);
}

// Index of the first byte that differs, -1 when none (keeps failure output short).
long FirstDifference(const Bytes& a, const Bytes& b) {
  // This is the four-iterator form, so ranges of different length stop at the shorter one. A
  // prefix then reports the shorter length as the first difference.
  const auto m = std::mismatch(a.begin(), a.end(), b.begin(), b.end());
  return m.first == a.end() && m.second == b.end() ? -1 : static_cast<long>(m.first - a.begin());
}

// Restores the conversion path after each test.
class ColorConvertTest : public ::testing::Test {
 protected:
  // The conversion path is process-wide state, so each test puts back the path it found and does
  // not leak its choice into later tests.
  void TearDown() override { SetColorConvertPath(saved_); }
  // Captured when the fixture is constructed, before SetUp switches the path.
  ColorConvertPath saved_ = GetColorConvertPath();
};

class ColorConvertPathTest : public ColorConvertTest, public ::testing::WithParamInterface<ColorConvertPath> {
 protected:
  void SetUp() override {
    // Only a supported path is switched to, and that switch must then succeed.
    if (!ColorConvertPathSupported(GetParam())) GTEST_SKIP() << "processor lacks " << ColorConvertPathName(GetParam());
    ASSERT_TRUE(SetColorConvertPath(GetParam()));
  }
};

// Test names carry the path's own name instead of a parameter index.
std::string PathName(const ::testing::TestParamInfo<ColorConvertPath>& info) {
  return ColorConvertPathName(info.param);
}

INSTANTIATE_TEST_SUITE_P(Paths, ColorConvertPathTest,
                         ::testing::Values(ColorConvertPath::Reference, ColorConvertPath::Sse2, ColorConvertPath::Avx2),
                         PathName);

// A 4:2:2 frame holding every (Y, Cb, Cr) with the given Cb once as Y0 and once as Y1:
// line = Cr, pair k = (Y0 k, Y1 a permutation of k). 512 pixels x 256 lines.
constexpr int kSweepWidth = 512, kSweepHeight = 256;
// 512 pixels × 2 bytes × 256 lines, with a line step of 1024 bytes. Only the first 256 pairs of
// each line are written, and a resized frame is not cleared.
void FillSweep422(Bytes& frame, int cb) {
  frame.resize(kSweepWidth * 2 * kSweepHeight);
  for (int cr = 0; cr < kSweepHeight; ++cr) {
    uint8_t* line = frame.data() + cr * kSweepWidth * 2;
    for (int k = 0; k < 256; ++k) {
      // The bytes of a pair are in the order Y0, Cb, Y1, Cr.
      line[k * 4 + 0] = static_cast<uint8_t>(k);
      line[k * 4 + 1] = static_cast<uint8_t>(cb);
      // 167 is odd, so it is invertible modulo 256, and k × 167 + 13 hits every Y value exactly
      // once as Y1.
      line[k * 4 + 2] = static_cast<uint8_t>((k * 167 + 13) & 255);
      line[k * 4 + 3] = static_cast<uint8_t>(cr);
    }
  }
}

TEST_F(ColorConvertTest, ReferenceIsWithinOneOfTheFormulaForEveryYCbCr) {
  ASSERT_TRUE(SetColorConvertPath(ColorConvertPath::Reference));
  // The 32-bit destination has 2048-byte lines.
  Bytes src, dst(kSweepWidth * 4 * kSweepHeight);
  // `differing` counts channel values that are off by one; `worst` keeps the largest difference
  // seen.
  long long differing = 0, worst = 0;
  int exact[3];
  for (int cb = 0; cb < 256; ++cb) {
    FillSweep422(src, cb);
    // The 0x5A alpha byte must appear in every converted pixel.
    ASSERT_TRUE(ConvertYuv422To32Bit(src.data(), kSweepWidth * 2, dst.data(), kSweepWidth * 4, kSweepWidth,
                                     kSweepHeight, 0x5A));
    for (int cr = 0; cr < kSweepHeight; ++cr) {
      // Only the Y0 pixels: with Cb, Cr fixed each Y lies in exactly one of them.
      for (int k = 0; k < 256; ++k) {
        // The Y0 pixel of pair k sits at pixel index cr × 512 + 2k, with 4 bytes per pixel.
        const uint8_t* px = dst.data() + (cr * kSweepWidth + k * 2) * 4;
        ExactRgb(k, cb, cr, exact);
        for (int c = 0; c < 3; ++c) {
          // The byte is promoted to int before subtracting, so the difference can be negative
          // before abs.
          const long long d = std::abs(px[c] - exact[c]);
          differing += d != 0;
          worst = std::max(worst, d);
          // FAIL returns from the test body, so the sweep stops at the first value off by more
          // than one.
          if (d > 1) {
            FAIL() << "Y " << k << " Cb " << cb << " Cr " << cr << " channel " << c << ": " << int(px[c]) << " vs "
                   << exact[c];
          }
        }
        ASSERT_EQ(px[3], 0x5A);
      }
    }
  }
  RecordProperty("channels_off_by_one", std::to_string(differing));
  // 3 << 24 is 3 channels times 256³ combinations of Y, Cb and Cr.
  std::printf("4:2:2 -> 32-bit: %lld of %d channel values differ from the rounded formula (by 1)\n", differing,
              3 << 24);
}

TEST_F(ColorConvertTest, ReferenceIsWithinOneOfTheFormulaForRandomPairsAndExtremes) {
  ASSERT_TRUE(SetColorConvertPath(ColorConvertPath::Reference));
  // Extremes: every pair whose channels take values near the ends and the middle.
  const uint8_t values[] = {0, 1, 127, 128, 254, 255};
  // 6⁶ = 46656 extreme pairs of 8 bytes each. The two pixels carry alpha 0 and 255, which the
  // exact formula ignores.
  Bytes src;
  for (uint8_t b0 : values)
    for (uint8_t g0 : values)
      for (uint8_t r0 : values)
        for (uint8_t b1 : values)
          for (uint8_t g1 : values)
            for (uint8_t r1 : values) src.insert(src.end(), {b0, g0, r0, 0, b1, g1, r1, 255});
  // A fixed seed makes the random part identical on every run.
  std::mt19937 rng(1234);
  const size_t randomPairs = 1 << 20;
  for (size_t i = 0; i < randomPairs * 8; ++i) src.push_back(static_cast<uint8_t>(rng()));
  // The extreme and random parts both hold whole pairs, so the single line has an even width of
  // 2190464 pixels.
  const int width = static_cast<int>(src.size() / 4);
  Bytes dst(width * 2);
  ASSERT_TRUE(Convert32BitToYuv422(src.data(), width * 4, dst.data(), width * 2, width, 1));
  long long differing = 0;
  int exact[4];
  // Pair k is read from source bytes 8k to 8k+7 and written to destination bytes 4k to 4k+3.
  for (int k = 0; k < width / 2; ++k) {
    ExactYuv(&src[k * 8], &src[k * 8 + 4], exact);
    for (int c = 0; c < 4; ++c) {
      const int d = std::abs(dst[k * 4 + c] - exact[c]);
      differing += d != 0;
      ASSERT_LE(d, 1) << "pair " << k << " byte " << c << ": " << int(dst[k * 4 + c]) << " vs " << exact[c];
    }
  }
  // width × 2 is the count of output bytes compared.
  std::printf("32-bit -> 4:2:2: %lld of %d values differ from the rounded formula (by 1)\n", differing, width * 2);
}

TEST_P(ColorConvertPathTest, Yuv422To32MatchesReferenceForEveryYCbCrInBothPixels) {
  Bytes src, dst(kSweepWidth * 4 * kSweepHeight), expected(dst.size());
  for (int cb = 0; cb < 256; ++cb) {
    FillSweep422(src, cb);
    ASSERT_TRUE(ConvertYuv422To32Bit(src.data(), kSweepWidth * 2, dst.data(), kSweepWidth * 4, kSweepWidth,
                                     kSweepHeight, static_cast<uint8_t>(cb)));
    for (int y = 0; y < kSweepHeight; ++y) {
      // The row reference fills `expected` line by line. Any vector path must match it byte for
      // byte.
      colorconv::Yuv422To32Row_Ref(&src[y * kSweepWidth * 2], &expected[y * kSweepWidth * 4], kSweepWidth,
                                   static_cast<uint8_t>(cb));
    }
    ASSERT_EQ(FirstDifference(dst, expected), -1) << "Cb " << cb;
  }
}

TEST_P(ColorConvertPathTest, Rgb32ToYuv422MatchesReferenceForEveryFirstPixel) {
  // Line R, pair G: pixel 0 = (B, G, R), pixel 1 a scramble of it, so every B, G, R
  // appears as a first pixel beside varied partners.
  constexpr int kWidth = 512, kHeight = 256;
  Bytes src(kWidth * 4 * kHeight), dst(kWidth * 2 * kHeight), expected(dst.size());
  for (int b = 0; b < 256; ++b) {
    for (int r = 0; r < kHeight; ++r) {
      for (int g = 0; g < 256; ++g) {
        uint8_t* p = &src[(r * kWidth + g * 2) * 4];
        // The first pixel is exactly (b, g, r), so across the outer loop every triple appears. The
        // second pixel mixes the same values into other combinations.
        const uint8_t pixel[8] = {uint8_t(b),        uint8_t(g),       uint8_t(r),
                                  uint8_t(g ^ r),    uint8_t(255 - b), uint8_t((g * 167 + 13) & 255),
                                  uint8_t(r ^ 0x5A), uint8_t(b)};
        std::memcpy(p, pixel, 8);
      }
    }
    ASSERT_TRUE(Convert32BitToYuv422(src.data(), kWidth * 4, dst.data(), kWidth * 2, kWidth, kHeight));
    for (int y = 0; y < kHeight; ++y) {
      colorconv::Rgb32ToYuv422Row_Ref(&src[y * kWidth * 4], &expected[y * kWidth * 2], kWidth);
    }
    ASSERT_EQ(FirstDifference(dst, expected), -1) << "B " << b;
  }
}

// Random frames of awkward geometry: every width around the vector blocks, unaligned
// bases, steps with odd padding, bottom-up (negative) steps. The padding between lines
// must stay untouched.
struct Geometry {
  // Each pad is the number of extra bytes after a line in its step. Each offset moves the base
  // away from the vector's start so it is misaligned.
  int width, height, srcPad, dstPad, srcOffset, dstOffset;
  bool bottomUp;
};
// Widths sit on both sides of 8, 16, 32 and 48 pixels and of 720. Heights stay small to keep the
// runs short.
const Geometry kGeometries[] = {
    {1, 3, 0, 0, 0, 0, false},    {2, 2, 1, 3, 1, 2, false},  {3, 5, 3, 1, 3, 1, true},    {7, 4, 0, 5, 1, 0, false},
    {8, 3, 2, 0, 0, 3, true},     {15, 3, 1, 1, 2, 1, false}, {16, 2, 0, 0, 0, 0, false},  {17, 3, 7, 9, 1, 3, true},
    {31, 2, 5, 3, 3, 2, false},   {33, 4, 1, 1, 1, 1, true},  {47, 2, 0, 2, 2, 0, false},  {48, 2, 3, 1, 0, 2, true},
    {100, 3, 13, 7, 1, 1, false}, {719, 3, 1, 3, 3, 1, true}, {720, 4, 0, 0, 0, 0, false}, {721, 2, 2, 2, 1, 2, true},
};

// An odd width rounds up to a whole pair; width 7 gives 4 pairs, which is 16 bytes.
int Yuv422LineBytes(int width) { return (width + 1) / 2 * 4; }  // whole pairs

template <typename Row, typename Convert>
void CheckGeometry(const Geometry& g, int srcLine, int dstLine, Row reference, Convert convert) {
  const int srcStep = srcLine + g.srcPad, dstStep = dstLine + g.dstPad;
  // Seeded from the geometry, so each case has its own repeatable data.
  std::mt19937 rng(g.width * 131 + g.height);
  // `dst` is prefilled with 0xCD and `expected` is a copy of it. Offset and padding bytes must
  // therefore still read 0xCD afterwards.
  Bytes src(g.srcOffset + srcStep * g.height), dst(g.dstOffset + dstStep * g.height, 0xCD), expected = dst;
  for (auto& b : src) b = static_cast<uint8_t>(rng());
  const uint8_t* srcBase = src.data() + g.srcOffset;
  uint8_t* dstBase = dst.data() + g.dstOffset;
  int dStep = dstStep;
  if (g.bottomUp) {  // the destination is written from its last line upward
    dstBase += dstStep * (g.height - 1);
    dStep = -dstStep;
  }
  ASSERT_TRUE(convert(srcBase, srcStep, dstBase, dStep, g.width, g.height));
  for (int y = 0; y < g.height; ++y) {
    const int dy = g.bottomUp ? g.height - 1 - y : y;
    // The reference writes only line bytes into `expected`, at the line the converter should have
    // reached. Everything else keeps 0xCD.
    reference(srcBase + y * srcStep, expected.data() + g.dstOffset + dy * dstStep, g.width);
  }
  // EXPECT rather than ASSERT, so every geometry still runs after a failure.
  EXPECT_EQ(FirstDifference(dst, expected), -1) << "width " << g.width;
}

TEST_P(ColorConvertPathTest, RandomFramesOfAnyGeometryMatchReference) {
  for (const Geometry& g : kGeometries) {
    SCOPED_TRACE(g.width);
    CheckGeometry(
        g, Yuv422LineBytes(g.width), g.width * 4,
        [](const uint8_t* s, uint8_t* d, int w) { colorconv::Yuv422To32Row_Ref(s, d, w, 0xA5); },
        [](const uint8_t* s, int ss, uint8_t* d, int ds, int w, int h) {
          return ConvertYuv422To32Bit(s, ss, d, ds, w, h, 0xA5);
        });
    // The same geometry is run in the other direction, with the two line sizes swapped.
    CheckGeometry(g, g.width * 4, Yuv422LineBytes(g.width), colorconv::Rgb32ToYuv422Row_Ref, Convert32BitToYuv422);
  }
}

TEST_P(ColorConvertPathTest, BlackAndGreyConvertExactly) {
  // 17 words hold 68 bytes, which is 34 pixels of 4:2:2. A source step of 0 feeds the same line to
  // both output lines.
  const std::vector<uint32_t> black(17, 0x80108010);  // 34 pixels: a vector block and a tail
  for (uint8_t alpha : {uint8_t{0}, uint8_t{0x80}, uint8_t{255}}) {
    // Two lines of 34 pixels, prefilled so that any pixel left unwritten fails.
    std::vector<uint32_t> out(34 * 2, 0xDEADBEEF);
    ASSERT_TRUE(ConvertYuv422To32Bit(reinterpret_cast<const uint8_t*>(black.data()), 0,
                                     reinterpret_cast<uint8_t*>(out.data()), 34 * 4, 34, 2, alpha));
    // The pixel's three colour bytes must be 0 and only alpha may remain. The shift by 24 relies
    // on the fourth byte being the word's top byte.
    for (uint32_t px : out) ASSERT_EQ(px, uint32_t{alpha} << 24) << "alpha " << int(alpha);
  }
  // Grey pairs: every Y with Cb = Cr = 128 gives B = G = R, and back gives Cb = Cr = 128.
  Bytes grey(256 * 2), rgb(256 * 4), back(256 * 2);
  // Even bytes take Y = 0 to 255 and odd bytes take 128, so every Cb and Cr is 128.
  for (int y = 0; y < 256; ++y) grey[y * 2] = static_cast<uint8_t>(y), grey[y * 2 + 1] = 128;
  ASSERT_TRUE(ConvertYuv422To32Bit(grey.data(), 0, rgb.data(), 0, 256, 1, 255));
  for (int y = 0; y < 256; ++y) {
    const uint8_t* px = &rgb[y * 4];
    EXPECT_TRUE(px[0] == px[1] && px[1] == px[2]) << "Y " << y;
    // With zero chroma only the luma term remains, and it must be within one of the rounded
    // formula.
    EXPECT_LE(std::abs(px[0] - RoundClamp((y - 16) * kLumaScale)), 1) << "Y " << y;
  }
  // Y 16 and Y 235 are the two ends of the studio range, so they must give exactly 0 and 255.
  EXPECT_EQ(rgb[16 * 4], 0);
  EXPECT_EQ(rgb[235 * 4], 255);
  ASSERT_TRUE(Convert32BitToYuv422(rgb.data(), 0, back.data(), 0, 256, 1));
  for (int k = 0; k < 128; ++k) {
    // Bytes 1 and 3 of each pair are Cb and Cr.
    EXPECT_EQ(back[k * 4 + 1], 128);
    EXPECT_EQ(back[k * 4 + 3], 128);
  }
}

TEST_F(ColorConvertTest, OddLastPixelPairsWithItself) {
  const uint8_t rgb[12] = {10, 200, 30, 0, 250, 20, 90, 0, 40, 160, 220, 7};
  // The fourth pixel copies the third apart from alpha. If the odd last pixel is paired with
  // itself, the two outputs match.
  const uint8_t padded[16] = {10, 200, 30, 0, 250, 20, 90, 0, 40, 160, 220, 7, 40, 160, 220, 99};
  uint8_t odd[8] = {}, even[8] = {};
  ASSERT_TRUE(Convert32BitToYuv422(rgb, 12, odd, 8, 3, 1));
  ASSERT_TRUE(Convert32BitToYuv422(padded, 16, even, 8, 4, 1));
  EXPECT_EQ(0, std::memcmp(odd, even, 8));
  // Pairing a pixel with itself makes both lumas of the last pair equal.
  EXPECT_EQ(odd[4], odd[6]);
  // The other way an odd last pixel is written alone.
  uint8_t out[16];
  std::memset(out, 0xEE, sizeof out);
  // A 12-byte line is 3 pixels, so byte 12 lies past the line and must keep 0xEE.
  ASSERT_TRUE(ConvertYuv422To32Bit(odd, 8, out, 12, 3, 1, 255));
  EXPECT_EQ(out[12], 0xEE);
}

TEST_F(ColorConvertTest, RejectsNullPointersAndNegativeSizesWithoutWriting) {
  uint8_t src[64] = {}, dst[64];
  std::memset(dst, 0xEE, sizeof dst);
  EXPECT_FALSE(ConvertYuv422To32Bit(nullptr, 8, dst, 16, 2, 1, 255));
  EXPECT_FALSE(ConvertYuv422To32Bit(src, 8, nullptr, 16, 2, 1, 255));
  EXPECT_FALSE(ConvertYuv422To32Bit(src, 8, dst, 16, -2, 1, 255));
  EXPECT_FALSE(Convert32BitToYuv422(src, 16, dst, 8, 2, -1));
  EXPECT_FALSE(Convert32BitToYuv422(nullptr, 16, dst, 8, 2, 1));
  // A zero width or height is accepted as having nothing to do, and writes nothing.
  EXPECT_TRUE(ConvertYuv422To32Bit(src, 8, dst, 16, 0, 4, 255));
  EXPECT_TRUE(Convert32BitToYuv422(src, 16, dst, 8, 4, 0));
  // Refused and empty calls alike must leave every destination byte unchanged.
  for (uint8_t b : dst) ASSERT_EQ(b, 0xEE);
}

TEST_F(ColorConvertTest, NoSimdSettingChoosesTheReference) {
  // With the value "1" the reference is forced; with "0" the variable is present but does not
  // force it.
  setenv("NX4K_NO_SIMD", "1", 1);
  EXPECT_EQ(DefaultColorConvertPath(), ColorConvertPath::Reference);
  setenv("NX4K_NO_SIMD", "0", 1);
  EXPECT_EQ(DefaultColorConvertPath(), BestColorConvertPath());
  unsetenv("NX4K_NO_SIMD");
  EXPECT_EQ(DefaultColorConvertPath(), BestColorConvertPath());
  // Selecting the reference explicitly works regardless of the environment.
  EXPECT_TRUE(SetColorConvertPath(ColorConvertPath::Reference));
  EXPECT_EQ(GetColorConvertPath(), ColorConvertPath::Reference);
}

TEST(FlipCopyLinesTest, CopiesLinesInReverseOrderWithAnyGeometry) {
  // Odd line length (width 7 = 14 bytes), unaligned bases and steps, padding untouched.
  const int width = 7, height = 5, srcStep = 17, dstStep = 19;
  // Bases sit 1 and 3 bytes into the buffers. `dst` starts as 0xCD so padding can be checked
  // afterwards.
  Bytes src(1 + srcStep * height), dst(3 + dstStep * height, 0xCD);
  // Each byte gets a distinct position-based value, so a misplaced line shows up as a difference.
  for (size_t i = 0; i < src.size(); ++i) src[i] = static_cast<uint8_t>(i * 7 + 1);
  Bytes expected = dst;
  for (int y = 0; y < height; ++y) {
    // Source line y belongs at destination line height - 1 - y.
    std::memcpy(&expected[3 + (height - 1 - y) * dstStep], &src[1 + y * srcStep], width * 2);
  }
  ASSERT_TRUE(FlipCopyLines(src.data() + 1, srcStep, dst.data() + 3, dstStep, width, height));
  EXPECT_EQ(FirstDifference(dst, expected), -1);
  // A negative destination step flips back: the copy is then in the source's order.
  Bytes again(dst.size(), 0xCD);
  // Starting at the last line with a negative step reverses the reversal, so lines come out in
  // source order.
  ASSERT_TRUE(
      FlipCopyLines(src.data() + 1, srcStep, again.data() + 3 + (height - 1) * dstStep, -dstStep, width, height));
  for (int y = 0; y < height; ++y) {
    EXPECT_EQ(0, std::memcmp(&again[3 + y * dstStep], &src[1 + y * srcStep], width * 2)) << y;
  }
}

TEST(FlipCopyLinesTest, NullPointersAndEmptySizesWriteNothing) {
  uint8_t src[64] = {1, 2, 3}, dst[64];
  std::memset(dst, 0xEE, sizeof dst);
  EXPECT_FALSE(FlipCopyLines(src, 16, nullptr, 16, 8, 4));
  EXPECT_FALSE(FlipCopyLines(nullptr, 16, dst, 16, 8, 4));
  // A zero height, or below that a zero width, succeeds without writing. The negative sizes
  // further down are refused.
  EXPECT_TRUE(FlipCopyLines(src, 16, dst, 16, 8, 0));
  EXPECT_TRUE(FlipCopyLines(src, 16, dst, 16, 0, 4));
  EXPECT_FALSE(FlipCopyLines(src, 16, dst, 16, -8, 4));
  EXPECT_FALSE(FlipCopyLines(src, 16, dst, 16, 8, -4));
  for (uint8_t b : dst) ASSERT_EQ(b, 0xEE);
}

}  // namespace

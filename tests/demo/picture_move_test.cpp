// The picture mover: loading into a frame, the two-line field scroll, the 4:2:2
// conversion with its flip, and the shift of an 8-bit bitmap.
#include <gtest/gtest.h>

#include <array>
#include <climits>
#include <cstring>
#include <vector>

#include "PictureMove.h"
#include "TgaFile.h"
#include "temp_dir.h"

namespace {

constexpr uint32_t W = CPictureMove::kWidth, H = CPictureMove::kHeight;

// Every line of the source says which line it is.
std::vector<uint32_t> NumberedLines() {
  std::vector<uint32_t> p(CPictureMove::kFramePixels);
  for (uint32_t y = 0; y < H; ++y) std::fill_n(p.begin() + y * W, W, 0xFF000000u | (y + 1));
  return p;
}
uint32_t WorkLine(const CPictureMove& mover, uint32_t y) { return (mover.WorkPicture()[y * W] & 0xFFFF) - 1; }

struct PairCase {
  const char* name;
  std::array<uint8_t, 3> bgr0, bgr1;
  std::array<uint8_t, 4> yuyv;
};

class YuvPair : public ::testing::TestWithParam<PairCase> {};

TEST_P(YuvPair, ConvertsWithStudioRangeFormulas) {
  const PairCase& c = GetParam();
  const uint8_t src24[6] = {c.bgr0[0], c.bgr0[1], c.bgr0[2], c.bgr1[0], c.bgr1[1], c.bgr1[2]};
  std::array<uint8_t, 4> out{};
  ASSERT_EQ(CPictureMove::ConvertToYuv422(src24, out.data(), 2, 1, false, false), 0);
  EXPECT_EQ(out, c.yuyv);
  // 32-bit source with alpha kept after each pair; a 24-bit source gets 255.
  const uint8_t src32[8] = {c.bgr0[0], c.bgr0[1], c.bgr0[2], 0x11, c.bgr1[0], c.bgr1[1], c.bgr1[2], 0x22};
  const auto withAlpha = CPictureMove::ConvertToYuv422(src32, 2, 1, true, true);
  EXPECT_EQ(withAlpha, (std::vector<uint8_t>{c.yuyv[0], c.yuyv[1], c.yuyv[2], c.yuyv[3], 0x11, 0x22}));
  const auto alpha24 = CPictureMove::ConvertToYuv422(src24, 2, 1, true, false);
  EXPECT_EQ(alpha24[4], 255);
  EXPECT_EQ(alpha24[5], 255);
}

INSTANTIATE_TEST_SUITE_P(Pairs, YuvPair,
                         ::testing::Values(PairCase{"White", {255, 255, 255}, {255, 255, 255}, {235, 128, 235, 128}},
                                           PairCase{"Black", {0, 0, 0}, {0, 0, 0}, {16, 128, 16, 128}},
                                           PairCase{"Red", {0, 0, 255}, {0, 0, 255}, {82, 90, 82, 240}},
                                           PairCase{"Blue", {255, 0, 0}, {255, 0, 0}, {41, 240, 41, 110}},
                                           PairCase{"RedThenBlue", {0, 0, 255}, {255, 0, 0}, {82, 165, 41, 175}}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(PictureMove, ConversionReadsBottomUpAndLeavesAnOddLastPixel) {
  // 3 x 2, 24-bit: the bottom stored row is white, the top black.
  std::vector<uint8_t> src(18, 0);
  std::fill(src.begin(), src.begin() + 9, 255);
  std::vector<uint8_t> out(12, 0xEE);
  ASSERT_EQ(CPictureMove::ConvertToYuv422(src.data(), out.data(), 3, 2, false, false), 0);
  EXPECT_EQ(out, (std::vector<uint8_t>{16, 128, 16, 128, 0xEE, 0xEE, 235, 128, 235, 128, 0xEE, 0xEE}));
  EXPECT_EQ(CPictureMove::ConvertToYuv422(nullptr, out.data(), 3, 2, false, false), -1);
}

TEST(PictureMove, FlipCopiesWholeRowsOfAnyLength) {
  // Five pixels make 10-byte rows, not a whole number of 16-byte blocks.
  std::vector<uint8_t> src(30), dst(36, 0);
  for (size_t i = 0; i < src.size(); ++i) src[i] = uint8_t(i + 1);
  ASSERT_EQ(CPictureMove::FlipVertical(src.data(), 10, dst.data(), 12, 5, 3), 1);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 12; ++x)
      EXPECT_EQ(dst[size_t((2 - y) * 12 + x)], x < 10 ? src[size_t(y * 10 + x)] : 0) << y << "," << x;
  EXPECT_EQ(CPictureMove::FlipVertical(nullptr, 10, dst.data(), 10, 5, 3), 0);
}

TEST(PictureMove, ScrollStepsTwoLinesPerFieldAndStaysInside) {
  const auto source = NumberedLines();
  std::vector<uint8_t> out(CPictureMove::kFrameBytes);
  CPictureMove mover;
  mover.SetOutputFormat(0);
  mover.SetLineOffset(574);
  ASSERT_EQ(mover.Move(source, out), 1);
  EXPECT_EQ(WorkLine(mover, 0), 0u);  // even lines from offset 0
  EXPECT_EQ(WorkLine(mover, 1), 3u);  // odd lines from offset 2
  EXPECT_EQ(WorkLine(mover, 575), 1u);
  EXPECT_EQ(mover.GetLineOffset(), 2u);

  // Down from 0: the offset goes below zero and must come round to the bottom.
  mover.SetDirection(CPictureMove::kMoveDown);
  mover.SetLineOffset(0);
  ASSERT_EQ(mover.Move(source, out), 1);
  EXPECT_EQ(WorkLine(mover, 0), 574u);
  EXPECT_EQ(WorkLine(mover, 1), 573u);  // odd line 1 from offset 572
  EXPECT_EQ(mover.GetLineOffset(), 572u);
  for (int i = 0; i < 300; ++i) {
    mover.SetDirection(i % 3 ? CPictureMove::kMoveDown : CPictureMove::kMoveUp);
    ASSERT_EQ(mover.Move(source, out), 1);
    ASSERT_LT(mover.GetLineOffset(), H);
  }
  // 32-bit output is the work picture.
  EXPECT_EQ(0, std::memcmp(out.data(), mover.WorkPicture().data(), CPictureMove::kFrameBytes));
}

TEST(PictureMove, Yuv422OutputIsRightWayUp) {
  // Grey with a white band in lines 100-199; from offset 574 the even lines stay put.
  std::vector<uint32_t> source(CPictureMove::kFramePixels, 0xFF808080u);
  std::fill_n(source.begin() + 100 * W, 100 * W, 0xFFFFFFFFu);
  std::vector<uint8_t> out(CPictureMove::kYuv422FrameBytes, 0);
  CPictureMove mover;
  mover.SetLineOffset(574);
  ASSERT_EQ(mover.Move(source, out), 1);
  EXPECT_EQ(out[150 * 1440], 235);  // white stays near the top
  EXPECT_EQ(out[450 * 1440], 126);  // grey
  // The work picture is still the 32-bit picture.
  EXPECT_EQ(mover.WorkPicture()[150 * W], 0xFFFFFFFFu);
  EXPECT_EQ(mover.Move(source, std::span<uint8_t>(out).first(1000)), 0);
}

TEST(PictureMove, OutputFormatChoice) {
  CPictureMove mover;
  EXPECT_EQ(mover.GetOutputFormat(), 1u);
  EXPECT_EQ(mover.SetOutputFormat(9), 0);
  EXPECT_EQ(mover.GetOutputFormat(), 1u);
  EXPECT_EQ(mover.SetOutputFormat(2), 1);
  EXPECT_EQ(mover.GetOutputFormat(), 0u);
  EXPECT_EQ(mover.SetOutputFormat(1), 1);
  EXPECT_EQ(mover.GetOutputFormat(), 1u);
}

TEST(PictureMove, LoadsPictureLinesIntoTheFrame) {
  const demotest::TempDir folder;
  const std::string& dir = folder.Path();
  const std::vector<uint32_t> pixels = {0x01010101, 0x02020202, 0x03030303, 0x04040404, 0x05050505, 0x06060606};
  ASSERT_EQ(CTgaFile::SaveTga(dir + "/p.tga", pixels.data(), 3, 2, kTgaTypeTrueColour), 1);

  std::vector<uint32_t> frame(CPictureMove::kFramePixels, 0xAB);
  CPictureMove mover;
  EXPECT_EQ(mover.LoadTga("", frame), kTgaNotOpened);
  std::string error;
  EXPECT_EQ(mover.LoadTga(dir + "/none.tga", frame, &error), kTgaNotOpened);
  EXPECT_FALSE(error.empty());
  EXPECT_EQ(frame[0], 0xABu);  // nothing loaded, nothing changed

  ASSERT_EQ(mover.LoadTga(dir + "/p.tga", frame), kTgaLoaded);
  EXPECT_EQ((std::vector<uint32_t>(frame.begin(), frame.begin() + 4)),
            (std::vector<uint32_t>{0x01010101, 0x02020202, 0x03030303, 0}));
  EXPECT_EQ(frame[W], 0x04040404u);  // the second row starts the frame's second line
  EXPECT_EQ(frame[W + 2], 0x06060606u);
  EXPECT_EQ(frame[2 * W], 0u);
}

// A 3 x 3 bitmap seen as rows 1 2 3 / 4 5 6 / 7 8 9 from the top, stored bottom row first
// in rows of 4 bytes whose padding byte is 0xAA.
struct ShiftCase {
  const char* name;
  int dx, dy;
  std::array<uint8_t, 9> seen;  // rows from the top after the shift
};

class BitmapShift : public ::testing::TestWithParam<ShiftCase> {};

TEST_P(BitmapShift, MovesPixelsAndFillsWhatIsUncovered) {
  const ShiftCase& c = GetParam();
  std::array<uint8_t, 12> bits = {7, 8, 9, 0xAA, 4, 5, 6, 0xAA, 1, 2, 3, 0xAA};
  ASSERT_EQ(CPictureMove::ShiftBitmap(bits.data(), 3, 3, c.dx, c.dy), 1);
  std::array<uint8_t, 12> expected{};
  for (int y = 0; y < 3; ++y) {
    for (int x = 0; x < 3; ++x) expected[size_t((2 - y) * 4 + x)] = c.seen[size_t(y * 3 + x)];
    expected[size_t(y * 4 + 3)] = 0xAA;
  }
  EXPECT_EQ(bits, expected);
}

constexpr uint8_t F = 0xFF;
INSTANTIATE_TEST_SUITE_P(Shifts, BitmapShift,
                         ::testing::Values(ShiftCase{"None", 0, 0, {1, 2, 3, 4, 5, 6, 7, 8, 9}},
                                           ShiftCase{"RightOne", 1, 0, {F, 1, 2, F, 4, 5, F, 7, 8}},
                                           ShiftCase{"LeftTwo", -2, 0, {3, F, F, 6, F, F, 9, F, F}},
                                           ShiftCase{"DownOne", 0, 1, {F, F, F, 1, 2, 3, 4, 5, 6}},
                                           ShiftCase{"UpOne", 0, -1, {4, 5, 6, 7, 8, 9, F, F, F}},
                                           ShiftCase{"RightAndDown", 1, 1, {F, F, F, F, 1, 2, F, 4, 5}},
                                           ShiftCase{"LeftAndUp", -1, -2, {8, 9, F, F, F, F, F, F, F}},
                                           ShiftCase{"WholeWidth", 3, 0, {F, F, F, F, F, F, F, F, F}},
                                           ShiftCase{"PastTheTop", 0, -5, {F, F, F, F, F, F, F, F, F}},
                                           ShiftCase{"Extremes", INT_MIN, INT_MAX, {F, F, F, F, F, F, F, F, F}}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(PictureMove, ShiftBitmapStepsOverPaddedRowsAndNeedsABitmap) {
  EXPECT_EQ(CPictureMove::ShiftBitmap(nullptr, 3, 3, 1, 1), 0);
  // A width of 5 pads rows to 8 bytes: the top row, stored second, starts at byte 8.
  std::array<uint8_t, 16> bits = {1, 2, 3, 4, 5, 0xAA, 0xAA, 0xAA, 6, 7, 8, 9, 10, 0xAA, 0xAA, 0xAA};
  ASSERT_EQ(CPictureMove::ShiftBitmap(bits.data(), 5, 2, 0, -1), 1);
  EXPECT_EQ(bits, (std::array<uint8_t, 16>{F, F, F, F, F, 0xAA, 0xAA, 0xAA, 1, 2, 3, 4, 5, 0xAA, 0xAA, 0xAA}));
}

}  // namespace

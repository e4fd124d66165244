// The key picture the key output makes from a 32-bit picture's alpha: luma 16 + 0.859 x
// alpha with legal chroma everywhere, line order, and the move by the key delay with
// black key coming in, held against the simulated card's own move.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "../key_reference.h"
#include "Nx4400ioMainFunc.h"

namespace {

constexpr size_t kPicture = keyref::kPictureBytes;
constexpr size_t kKey = keyref::kKeyBytes;
constexpr int kWidth = 720;
constexpr int kLines = 576;

TEST(KeyPicture, AlphaToLuma) {
  EXPECT_EQ(CNx4400ioMainFunc::KeyLuma(0), 16);
  EXPECT_EQ(CNx4400ioMainFunc::KeyLuma(128), 125);
  EXPECT_EQ(CNx4400ioMainFunc::KeyLuma(255), 235);
  std::vector<uint8_t> opaque(kPicture, 0xFF), key(kKey);
  CNx4400ioMainFunc::MakeKeyFromAlpha(opaque.data(), false, 0, key.data());
  for (size_t i = 0; i < kKey; i += 2) ASSERT_EQ(key[i] << 8 | key[i + 1], 235 << 8 | 0x80) << i;
  std::vector<uint8_t> clear(kPicture, 0);
  CNx4400ioMainFunc::MakeKeyFromAlpha(clear.data(), false, 0, key.data());
  for (size_t i = 0; i < kKey; i += 2) ASSERT_EQ(key[i] << 8 | key[i + 1], 16 << 8 | 0x80) << i;
}

struct ShiftCase {
  int shift;      // key delay less 128
  bool bottomUp;  // the fill's frame type 2
};

class KeyShift : public ::testing::TestWithParam<ShiftCase> {};

// Each line moves as the card moves a key (the simulated card's ShiftKey): the samples
// that come in are black key, luma 16 with chroma 128, never chroma 0.
TEST_P(KeyShift, MovesLinesAsTheCardDoes) {
  const ShiftCase c = GetParam();
  const std::vector<uint8_t> picture = keyref::Picture(uint32_t(c.shift + 1000));
  std::vector<uint8_t> key(kKey, 0x55);
  CNx4400ioMainFunc::MakeKeyFromAlpha(picture.data(), c.bottomUp, c.shift, key.data());
  const std::vector<uint8_t> expected = keyref::Key(picture, c.bottomUp, c.shift);
  ASSERT_EQ(std::memcmp(key.data(), expected.data(), kKey), 0);
  // The edge the key moved away from.
  const int moved = c.shift > 0 ? c.shift : -c.shift;
  for (int y : {0, kLines - 1}) {
    for (int i = 0; i < moved; ++i) {
      const int x = c.shift > 0 ? i : kWidth - 1 - i;
      const uint8_t* s = &key[size_t(y) * 1440 + size_t(x) * 2];
      ASSERT_EQ(s[0] << 8 | s[1], 0x1080) << "line " << y << " sample " << x;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Delays, KeyShift,
                         ::testing::Values(ShiftCase{0, false},     // 128: in place
                                           ShiftCase{1, false},     // 129: sample 0 black
                                           ShiftCase{-128, false},  // 0: samples 592-719 black
                                           ShiftCase{127, false},   // 255
                                           ShiftCase{-20, true}));  // bottom-up: the last line first

}  // namespace

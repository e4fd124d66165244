/*
 * Checks the block copy and fill routines by how many 32-bit words of a sentinel-filled
 * destination they change. The pair routines take word counts in steps of two and the 16-byte
 * routines in steps of four, rounding down: 7 gives 6, 10 gives 8, and 1 or 3 give 0. Each is run
 * at several byte misalignments. A null pointer must leave the buffer untouched. GetSdkVersion
 * must report its fixed value and refuse a null out-pointer, and CErrorTrace::Report must return 1
 * for a format-like message and for nulls.
 */
#include "Utilities.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <vector>

namespace {

// Any destination word still holding this was not touched.
constexpr uint32_t kSentinel = 0xDEADBEEF;

// Reads through memcpy because the buffer may start at an odd byte offset.
std::vector<uint32_t> Words(const unsigned char* p, size_t count) {
  std::vector<uint32_t> w(count);
  std::memcpy(w.data(), p, count * 4);
  return w;
}

// Runs each routine on buffers at the given byte offset (0 = aligned) and checks how
// many words it touched.
class BlockRoutines : public ::testing::TestWithParam<size_t> {
 protected:
  void SetUp() override {
    m_src.fill(0);
    m_dst.fill(0);
    // The source word i holds 0x1000 + i and every destination word starts as the sentinel.
    for (size_t i = 0; i < 16; ++i) {
      uint32_t v = 0x1000 + uint32_t(i);
      std::memcpy(Src() + i * 4, &v, 4);
      std::memcpy(Dst() + i * 4, &kSentinel, 4);
    }
  }
  // 16 bytes of lead-in plus an offset of at most 8 plus 16 words (64 bytes) is 88, within the
  // 112-byte arrays.
  unsigned char* Src() { return m_src.data() + 16 + GetParam(); }
  unsigned char* Dst() { return m_dst.data() + 16 + GetParam(); }
  void ExpectCopied(size_t copied) {
    auto w = Words(Dst(), 16);
    for (size_t i = 0; i < 16; ++i) EXPECT_EQ(w[i], i < copied ? 0x1000 + i : kSentinel) << "word " << i;
  }
  void ExpectFilled(size_t filled, uint32_t value) {
    auto w = Words(Dst(), 16);
    for (size_t i = 0; i < 16; ++i) EXPECT_EQ(w[i], i < filled ? value : kSentinel) << "word " << i;
  }

  alignas(16) std::array<unsigned char, 112> m_src;
  alignas(16) std::array<unsigned char, 112> m_dst;
};

TEST_P(BlockRoutines, CopyDwordPairsOfSevenCopiesThreePairs) {
  CopyDwordPairs(Dst(), Src(), 7);
  ExpectCopied(6);
}

TEST_P(BlockRoutines, FillDwordPairsOfSevenFillsSixWords) {
  FillDwordPairs(Dst(), 0x12345678, 7);
  ExpectFilled(6, 0x12345678);
}

TEST_P(BlockRoutines, CopyBlocks16OfTenCopiesEightWords) {
  CopyBlocks16(Dst(), Src(), 10);
  ExpectCopied(8);
}

TEST_P(BlockRoutines, FillBlocks16OfTenFillsEightWords) {
  FillBlocks16(Dst(), 0xA5A5F00D, 10);
  ExpectFilled(8, 0xA5A5F00D);
}

TEST_P(BlockRoutines, SmallCountsDoNothing) {
  CopyDwordPairs(Dst(), Src(), 1);
  FillDwordPairs(Dst(), 1, 1);
  CopyBlocks16(Dst(), Src(), 3);
  FillBlocks16(Dst(), 1, 3);
  ExpectCopied(0);
}

// Offsets 1 and 3 misalign the words, while 4 and 8 are word-aligned but not 16-byte aligned.
INSTANTIATE_TEST_SUITE_P(Offsets, BlockRoutines, ::testing::Values(0, 1, 3, 4, 8));

TEST(Utilities, NullPointersDoNothing) {
  std::array<uint32_t, 8> buf{};
  CopyDwordPairs(nullptr, buf.data(), 8);
  CopyDwordPairs(buf.data(), nullptr, 8);
  FillDwordPairs(nullptr, 1, 8);
  CopyBlocks16(nullptr, buf.data(), 8);
  CopyBlocks16(buf.data(), nullptr, 8);
  FillBlocks16(nullptr, 1, 8);
  // Every call had a null pointer, so buf must still be all zero.
  for (uint32_t w : buf) EXPECT_EQ(w, 0u);
}

TEST(Utilities, SdkVersion) {
  UINT version = 0;
  EXPECT_EQ(GetSdkVersion(&version), 1);
  EXPECT_EQ(version, 0x00020302u);
  EXPECT_EQ(GetSdkVersion(nullptr), 0);
}

TEST(Utilities, ErrorTraceTakesItsMessageAsText) {
  // The message holds conversions and there are extra arguments. Report must still return 1, as it
  // does with every pointer null.
  EXPECT_EQ(CErrorTrace::Report("dma", "Transfer", "%n%s%s%s", 1, 2), 1);
  EXPECT_EQ(CErrorTrace::Report(nullptr, nullptr, nullptr, 0, 0), 1);
}

}  // namespace

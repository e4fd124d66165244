// Frame types of a video channel: conversion buffers and the conversions of the capture
// and playback roads.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <future>
#include <string>
#include <vector>

#include "ColorConvert.h"
#include "FrameFormat.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Allocator that counts and can be told to fail its n-th call (1-based; 0 never).
struct AllocLog {
  // `failAt` is compared after the increment, so 2 fails the second call. A value of 0 never
  // matches, because `allocs` is at least 1.
  int allocs = 0, frees = 0, failAt = 0;
};
// The allocator hooks are plain functions, so they log into this global, and SetUp resets it.
AllocLog g_log;
void* CountingAlloc(std::size_t bytes) {
  ++g_log.allocs;
  if (g_log.failAt == g_log.allocs) return nullptr;
  // Gives 16-byte aligned memory, like the default buffers in the alignment test below.
  return std::aligned_alloc(16, bytes);
}
void CountingFree(void* p) {
  ++g_log.frees;
  std::free(p);
}

class FrameFormatTest : public ::testing::Test {
 protected:
  // Each test starts with zero counts and no planned failure.
  void SetUp() override { g_log = {}; }
};

TEST_F(FrameFormatTest, BuffersFollowTheFrameType) {
  struct Step {
    uint32_t type;
    bool buffer0, buffer1;
    int allocs, frees;
  };
  // Type 1 after 2 keeps buffer 1; type 2 twice allocates nothing more; 0, 3 and unknown
  // codes free both.
  const Step steps[] = {
      {1, true, false, 1, 0},  {2, true, true, 2, 0},   {2, true, true, 2, 0},   {1, true, true, 2, 0},
      {0, false, false, 2, 2}, {2, true, true, 4, 2},   {3, false, false, 4, 4}, {2, true, true, 6, 4},
      {9, false, false, 6, 6}, {0, false, false, 6, 6},
  };
  {
    // The object lives in its own scope, so its destructor has run before the final count check.
    CVideoFrameFormat format(CountingAlloc, CountingFree);
    EXPECT_EQ(format.GetFrameType(), 0u);
    for (const Step& s : steps) {
      SCOPED_TRACE(s.type);
      // Buffer 1 is taken before the change, so switching to type 1 can be checked to keep it.
      const uint8_t* before1 = format.ConvertBuffer(1);
      ASSERT_TRUE(format.SetFrameType(s.type));
      EXPECT_EQ(format.GetFrameType(), s.type);
      EXPECT_EQ(format.ConvertBuffer(0) != nullptr, s.buffer0);
      EXPECT_EQ(format.ConvertBuffer(1) != nullptr, s.buffer1);
      if (s.type == 1 && before1) {
        EXPECT_EQ(format.ConvertBuffer(1), before1);  // kept, not renewed
      }
      // The counts are cumulative over all the steps, following the table.
      EXPECT_EQ(g_log.allocs, s.allocs);
      EXPECT_EQ(g_log.frees, s.frees);
    }
    // Leaves both buffers allocated, so the destructor has something to free.
    ASSERT_TRUE(format.SetFrameType(2));
  }
  EXPECT_EQ(g_log.allocs, g_log.frees);  // the destructor frees what exists
}

TEST_F(FrameFormatTest, DefaultBuffersAreAligned) {
  CVideoFrameFormat format;
  ASSERT_TRUE(format.SetFrameType(2));
  for (int i = 0; i < 2; ++i) {
    ASSERT_NE(format.ConvertBuffer(i), nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(format.ConvertBuffer(i)) % 16, 0u);
  }
}

TEST_F(FrameFormatTest, TypeIsRefusedWhenABufferCannotBeAllocated) {
  CVideoFrameFormat format(CountingAlloc, CountingFree);
  // From 4:2:2: buffer 1 fails, buffer 0 is given back, everything stays as it was.
  g_log.failAt = 2;
  EXPECT_FALSE(format.SetFrameType(2));
  EXPECT_EQ(format.GetFrameType(), 0u);
  EXPECT_EQ(format.ConvertBuffer(0), nullptr);
  EXPECT_EQ(format.ConvertBuffer(1), nullptr);
  // Two calls and one free: buffer 0 was returned, and the failed call returned null, so there is
  // nothing to free for it.
  EXPECT_EQ(g_log.allocs - 1, g_log.frees);  // the failed call allocated nothing
  // Still type 0, so the capture target is the client's own buffer.
  EXPECT_EQ(format.CaptureTarget(reinterpret_cast<uint8_t*>(&g_log)), reinterpret_cast<uint8_t*>(&g_log));

  // From type 1: buffer 0 stays and type 1 goes on working.
  g_log = {};
  // Type 1 uses one allocation for buffer 0. The switch to 2 then only needs buffer 1, which is
  // the failing second call.
  ASSERT_TRUE(format.SetFrameType(1));
  const uint8_t* buffer0 = format.ConvertBuffer(0);
  g_log.failAt = 2;
  EXPECT_FALSE(format.SetFrameType(2));
  EXPECT_EQ(format.GetFrameType(), 1u);
  EXPECT_EQ(format.ConvertBuffer(0), buffer0);
  EXPECT_EQ(format.ConvertBuffer(1), nullptr);
  Bytes client(kRgb32FrameBytes);
  EXPECT_TRUE(format.ConvertCaptured(client.data()));
  EXPECT_EQ(format.PreparePlayback(client.data()), buffer0);
}

// A 4:2:2 card frame in which every line differs: luma from the line, chroma from its
// position.
Bytes CardFrame() {
  Bytes frame(kYuv422FrameBytes);
  for (int y = 0; y < kFrameHeight; ++y) {
    for (int x = 0; x < kYuv422LineStep; ++x) {
      // Odd bytes, the chroma, vary with position and line within 16 to 240. Even bytes, the luma,
      // vary only with the line within 16 to 235.
      frame[y * kYuv422LineStep + x] = static_cast<uint8_t>(x % 2 ? 16 + (y * 7 + x) % 225 : 16 + (y * 3) % 220);
    }
  }
  return frame;
}

// A 32-bit client frame in which every line differs.
Bytes ClientFrame() {
  Bytes frame(kRgb32FrameBytes);
  for (int y = 0; y < kFrameHeight; ++y) {
    // The four bytes of a pixel are equal, and the value wraps modulo 256 across lines and pixels.
    for (int x = 0; x < kRgb32LineStep; ++x) frame[y * kRgb32LineStep + x] = static_cast<uint8_t>(y * 5 + x / 4);
  }
  return frame;
}

class FrameRoadTest : public FrameFormatTest, public ::testing::WithParamInterface<uint32_t> {};
INSTANTIATE_TEST_SUITE_P(Types, FrameRoadTest, ::testing::Values(1u, 2u),
                         [](const ::testing::TestParamInfo<uint32_t>& info) {
                           return "type" + std::to_string(info.param);
                         });

TEST_P(FrameRoadTest, CaptureDeliversLinesInTheTypesOrder) {
  // Type 2 delivers lines bottom-up; type 1 keeps the card's order.
  const bool bottomUp = GetParam() == 2;
  CVideoFrameFormat format;
  ASSERT_TRUE(format.SetFrameType(GetParam()));
  Bytes client(kRgb32FrameBytes), card = CardFrame();
  // The lock is held across the whole simulated transfer, as the card's transfer would hold it.
  auto lock = format.LockTransfer();
  uint8_t* target = format.CaptureTarget(client.data());
  ASSERT_EQ(target, format.ConvertBuffer(0));
  // Stands in for the card filling the conversion buffer.
  std::memcpy(target, card.data(), card.size());  // what the DMA would do
  ASSERT_TRUE(format.ConvertCaptured(client.data()));
  Bytes line(kRgb32LineStep);
  for (int y = 0; y < kFrameHeight; ++y) {
    const int cardLine = bottomUp ? kFrameHeight - 1 - y : y;
    // Each card line is converted on its own with alpha 255, then compared with the client line it
    // should have become.
    ASSERT_TRUE(ConvertYuv422To32Bit(&card[cardLine * kYuv422LineStep], 0, line.data(), 0, kFrameWidth, 1, 255));
    ASSERT_EQ(0, std::memcmp(&client[y * kRgb32LineStep], line.data(), line.size())) << "line " << y;
  }
}

TEST_P(FrameRoadTest, PlaybackSendsLinesInTheTypesOrder) {
  const bool bottomUp = GetParam() == 2;
  CVideoFrameFormat format;
  ASSERT_TRUE(format.SetFrameType(GetParam()));
  const Bytes client = ClientFrame();
  auto lock = format.LockTransfer();
  // The returned pointer is the buffer the card would send from, filled from the client frame.
  const uint8_t* source = format.PreparePlayback(client.data());
  ASSERT_EQ(source, format.ConvertBuffer(0));
  Bytes line(kYuv422LineStep);
  for (int y = 0; y < kFrameHeight; ++y) {
    // Sent line y comes from client line height - 1 - y for type 2.
    const int clientLine = bottomUp ? kFrameHeight - 1 - y : y;
    ASSERT_TRUE(Convert32BitToYuv422(&client[clientLine * kRgb32LineStep], 0, line.data(), 0, kFrameWidth, 1));
    ASSERT_EQ(0, std::memcmp(source + y * kYuv422LineStep, line.data(), line.size())) << "line " << y;
  }
}

TEST_F(FrameFormatTest, BottomUpCaptureThenPlaybackKeepsTheCardsLineOrder) {
  // Types 2 and 1 must give the same round trip: the two flips cancel.
  const Bytes card = CardFrame();
  Bytes roundTrip[2];
  for (uint32_t type : {1u, 2u}) {
    // Separate objects, so capture and playback use buffers of their own.
    CVideoFrameFormat capture, playback;
    ASSERT_TRUE(capture.SetFrameType(type));
    ASSERT_TRUE(playback.SetFrameType(type));
    Bytes client(kRgb32FrameBytes);
    std::memcpy(capture.CaptureTarget(client.data()), card.data(), card.size());
    ASSERT_TRUE(capture.ConvertCaptured(client.data()));
    const uint8_t* sent = playback.PreparePlayback(client.data());
    // Type 1 goes to slot 0 and type 2 to slot 1.
    roundTrip[type - 1].assign(sent, sent + kYuv422FrameBytes);
  }
  EXPECT_EQ(roundTrip[0], roundTrip[1]);
}

TEST_F(FrameFormatTest, FourTwoTwoTypesUseTheClientsBufferUntouched) {
  // Types 0 and 3 and the unknown 7 all pass the client's 4:2:2 frame through.
  for (uint32_t type : {0u, 3u, 7u}) {
    CVideoFrameFormat format;
    ASSERT_TRUE(format.SetFrameType(type));
    Bytes client(kYuv422FrameBytes, 0x42);
    EXPECT_EQ(format.CaptureTarget(client.data()), client.data());
    EXPECT_TRUE(format.ConvertCaptured(client.data()));
    EXPECT_EQ(format.PreparePlayback(client.data()), client.data());
    // Capture and playback must leave the client's bytes as they were.
    EXPECT_EQ(client, Bytes(kYuv422FrameBytes, 0x42));
    EXPECT_EQ(ClientFrameBytes(type), kYuv422FrameBytes);
  }
  EXPECT_EQ(ClientFrameBytes(1), kRgb32FrameBytes);
  EXPECT_EQ(ClientFrameBytes(2), kRgb32FrameBytes);
}

TEST_F(FrameFormatTest, NullClientBufferIsRefusedOnBothRoads) {
  CVideoFrameFormat format;
  ASSERT_TRUE(format.SetFrameType(2));
  EXPECT_FALSE(format.ConvertCaptured(nullptr));
  // Playback signals the refusal with a null source.
  EXPECT_EQ(format.PreparePlayback(nullptr), nullptr);
}

TEST_F(FrameFormatTest, TypeChangeWaitsForATransferInProgress) {
  CVideoFrameFormat format;
  ASSERT_TRUE(format.SetFrameType(2));
  std::future<bool> change;
  {
    auto lock = format.LockTransfer();
    // The type change to 0 would free the buffers, so it must wait for the lock.
    change = std::async(std::launch::async, [&] { return format.SetFrameType(0); });
    // It must not get through while the transfer holds the buffers.
    EXPECT_EQ(change.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
    EXPECT_NE(format.ConvertBuffer(0), nullptr);
  }
  // Once the lock is released, the change goes through and the buffers are freed.
  EXPECT_TRUE(change.get());
  EXPECT_EQ(format.ConvertBuffer(0), nullptr);
}

}  // namespace

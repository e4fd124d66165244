// The card API object over a recording board support and main function: the lock rule
// (a frame read and the timers go on while a frame write holds the API lock, buffer
// status waits), the key delay kept in step with the board, results passed through, and
// the colour conversions.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <vector>

#include "BoardSupport.h"
#include "Nx4400ioMainFunc.h"
#include "SdkApi.h"
#include "hardware_test_access.h"

namespace {

using namespace std::chrono_literals;

constexpr auto kBound = 20s;  // never reached when the test passes

class RecordingBoard : public CNx4400ioBoardSupport {
 public:
  RecordingBoard() : CNx4400ioBoardSupport(0, BoardObjects{}) {}

  BOOL RestoreDefault() override {
    ++restores;
    return restoreResult;
  }
  BOOL SetKeyDelay(UINT uiValue) override {
    keyDelay = uiValue;
    return TRUE;
  }
  BOOL GetCardTypeNumber(UINT* puiType) override {
    if (!answer) return FALSE;
    *puiType = 0x7320;
    return TRUE;
  }
  BOOL GetMaxChannelNumber(UINT* puiNumber) override {
    if (!answer) return FALSE;
    *puiNumber = 16;
    return TRUE;
  }
  BOOL GetDirectShowTimer(LONGLONG* pllTime) override {
    *pllTime = 42;
    return TRUE;
  }
  BOOL TestSdram() override {
    ++memoryTests;
    return TRUE;
  }

  BOOL restoreResult = TRUE;
  BOOL answer = TRUE;
  int restores = 0;
  int memoryTests = 0;
  UINT keyDelay = 0xDEAD;
};

// A main function whose frame write waits, holding whatever lock its caller holds, until
// the test lets it go.
class RecordingMainFunc : public CNx4400ioMainFunc {
 public:
  explicit RecordingMainFunc(RecordingBoard* pBoard) : CNx4400ioMainFunc(0, pBoard, nullptr) {}

  BOOL WriteOneVideoFrame(UINT, LONGLONG, const void*) override {
    writing.set_value();
    release.get_future().wait();
    return TRUE;
  }
  BOOL ReadOneVideoFrame(UINT, LONGLONG* pllTimeStamp, void*) override {
    *pllTimeStamp = 400000;
    return TRUE;
  }
  BOOL GetVideoPlaybackBufferStatus(UINT, UINT* puiStatus) override {
    *puiStatus = 0;
    return TRUE;
  }

  std::promise<void> writing;
  std::promise<void> release;
};

class SdkApiTest : public ::testing::Test {
 protected:
  RecordingBoard board;
  RecordingMainFunc main{&board};
  CNx4400ioSdkApi api{&main, &board};
};

// A frame write holds the API lock: frame reads and the timers go on beside it, while
// the buffer status, which takes the lock, waits for the write.
TEST_F(SdkApiTest, FrameReadProceedsWhileAWriteHoldsTheLock) {
  auto write = std::async(std::launch::async, [&] { return api.WriteOneVideoFrame(0, 400000, nullptr); });
  ASSERT_EQ(main.writing.get_future().wait_for(kBound), std::future_status::ready);

  auto read = std::async(std::launch::async, [&] {
    LONGLONG ts = 0;
    std::vector<uint8_t> frame(16);
    return api.ReadOneVideoFrame(0, &ts, frame.data()) && ts == 400000;
  });
  EXPECT_EQ(read.wait_for(kBound), std::future_status::ready) << "the read waited for the write";
  auto timer = std::async(std::launch::async, [&] {
    LONGLONG t = 0;
    return api.GetDirectShowTimer(&t) && t == 42;
  });
  EXPECT_EQ(timer.wait_for(kBound), std::future_status::ready) << "the timer waited for the write";
  auto status = std::async(std::launch::async, [&] {
    UINT s = 9;
    return api.GetVideoPlaybackBufferStatus(0, &s) && s == 0;
  });
  EXPECT_EQ(status.wait_for(50ms), std::future_status::timeout) << "the buffer status did not wait";

  main.release.set_value();
  EXPECT_TRUE(write.get());
  EXPECT_TRUE(read.get());
  EXPECT_TRUE(timer.get());
  EXPECT_TRUE(status.get());
}

// 256 is refused with both key delays as they were; 255 sets both.
TEST_F(SdkApiTest, KeyDelayAbove255ChangesNeither) {
  EXPECT_FALSE(api.SetKeyDelay(256));
  EXPECT_EQ(main.GetKeyDelay(), 128u);
  EXPECT_EQ(board.keyDelay, 0xDEADu);
  EXPECT_TRUE(api.SetKeyDelay(255));
  EXPECT_EQ(main.GetKeyDelay(), 255u);
  EXPECT_EQ(board.keyDelay, 255u);
}

// The main function's key delay goes back to no shift even when the board's restore fails,
// and the board's result comes back.
TEST_F(SdkApiTest, RestoreDefaultResetsTheKeyDelayWhateverTheBoardGives) {
  ASSERT_TRUE(api.SetKeyDelay(200));
  board.restoreResult = FALSE;
  EXPECT_FALSE(api.RestoreDefault());
  EXPECT_EQ(main.GetKeyDelay(), 128u);
  EXPECT_EQ(board.restores, 1);
  board.restoreResult = TRUE;
  EXPECT_TRUE(api.RestoreDefault());
}

// The card type and the channel count report what the board reported: a failed read is no
// success with a value never written.
TEST_F(SdkApiTest, TypeAndChannelCountCarryTheBoardsResult) {
  UINT type = 0, channels = 0;
  EXPECT_TRUE(api.GetCardTypeNumber(&type));
  EXPECT_EQ(type, 0x7320u);
  EXPECT_TRUE(api.GetMaxChannelNumber(&channels));
  EXPECT_EQ(channels, 16u);
  board.answer = FALSE;
  type = channels = 7;
  EXPECT_FALSE(api.GetCardTypeNumber(&type));
  EXPECT_FALSE(api.GetMaxChannelNumber(&channels));
  EXPECT_EQ(type, 7u);
  EXPECT_EQ(channels, 7u);
}

// Without the card object's word that this process is the card's only user, the memory
// test does not run.
TEST_F(SdkApiTest, MemoryTestNeedsTheCardToItself) {
  EXPECT_FALSE(api.TestSdram()) << "no hook: not known who else uses the card";
  api.SetExclusiveUse([](const CSdkApi::ExclusiveTest&) { return FALSE; });  // another process has it
  EXPECT_FALSE(api.TestSdram());
  EXPECT_EQ(board.memoryTests, 0);
}

TEST_F(SdkApiTest, FixedAnswers) {
  UINT value = 77;
  EXPECT_TRUE(api.SetVideoBlackLevel(0, 5));
  EXPECT_TRUE(api.GetVideoBlackLevel(0, &value));
  EXPECT_EQ(value, 77u);
  EXPECT_TRUE(api.ReservedOperation(1, 2));
  HardwareTestAccess::PciDeviceId(board) = 0x7300;
  EXPECT_TRUE(api.GetPciDeviceId(&value));
  EXPECT_EQ(value, 0x7300u);
  EXPECT_FALSE(api.IsEventExist("NoSuchEventAnywhere")) << "no event has that name";
}

struct YuvCase {
  uint8_t r, g, b;
  uint8_t y, cb, cr;
};

class RgbToYuvTable : public SdkApiTest, public ::testing::WithParamInterface<YuvCase> {};

TEST_P(RgbToYuvTable, StudioRangeRounded) {
  const YuvCase& c = GetParam();
  uint8_t y = 0, cb = 0, cr = 0;
  api.RgbToYuv(c.r, c.g, c.b, &y, &cb, &cr);
  EXPECT_EQ(y, c.y);
  EXPECT_EQ(cb, c.cb);
  EXPECT_EQ(cr, c.cr);
}

INSTANTIATE_TEST_SUITE_P(Pixels, RgbToYuvTable,
                         ::testing::Values(YuvCase{0, 0, 0, 16, 128, 128}, YuvCase{255, 255, 255, 235, 128, 128},
                                           YuvCase{255, 0, 0, 82, 90, 240}, YuvCase{0, 255, 0, 145, 54, 34},
                                           YuvCase{0, 0, 255, 41, 240, 110}, YuvCase{128, 128, 128, 126, 128, 128}));

// Cb of the first pixel in the top byte, then its Y, Cr of the second, its Y.
TEST_F(SdkApiTest, Rgb32ToYuv422WordOrder) {
  const ULONG source[2] = {0x00000000, 0x00FFFFFF};  // black, white
  ULONG word = 0;
  api.Rgb32ToYuv422(source, &word, 2, 1);
  EXPECT_EQ(word, 0x801080EBu);
  api.Rgb32ToYuv422(source, &word, 2, 0);  // no rows: nothing written
  EXPECT_EQ(word, 0x801080EBu);
}

// An odd row's last pair has one pixel, which gives both samples; the row after it is not
// taken for the missing pixel.
TEST_F(SdkApiTest, Rgb32ToYuv422OddWidthStaysInTheRow) {
  const ULONG red = 0x00FF0000, white = 0x00FFFFFF, black = 0;
  const std::vector<ULONG> source = {black, white, red, white, black, black};  // two rows of three
  std::vector<ULONG> out(5, 0xCCCCCCCC);
  api.Rgb32ToYuv422(source.data(), out.data(), 3, 2);
  EXPECT_EQ(out[0], 0x801080EBu);
  EXPECT_EQ(out[1], ULONG(90) << 24 | 82 << 16 | 240 << 8 | 82) << "red alone, not red and the next row's white";
  EXPECT_EQ(out[2], ULONG(128) << 24 | 235 << 16 | 128 << 8 | 16);
  EXPECT_EQ(out[3], 0x80108010u);
  EXPECT_EQ(out[4], 0xCCCCCCCCu) << "rows of two words";
}

}  // namespace

// The main function on the simulated card: the dispatch of streaming calls, the card
// time, the older frame-memory accessors and their bounds, and a card without hardware.
#include <gtest/gtest.h>

#include <vector>

#include "stream_rig.h"

using namespace streamtest;

namespace {

// Fixture that opens the simulated card before each test; `SdramWord` reads the card's frame
// memory directly, bypassing the accessors under test.
class MainFuncTest : public OpenedCard {
 protected:
  void SetUp() override { OpenCard(); }
  // Reads the four bytes at byte offset `word * 4` of card 0's SDRAM; a failed read is recorded as
  // a test failure and yields 0.
  uint32_t SdramWord(uint64_t word) {
    uint32_t v = 0;
    EXPECT_TRUE(nxsim::ReadSdram(0, word * 4, &v, 4));
    return v;
  }
};

// Channel indexes that name no channel answer FALSE and touch nothing; the I/O level
// leaves the second-channel write to the product.
TEST_F(MainFuncTest, IndexWithoutAChannelGivesFalse) {
  std::vector<uint8_t> frame(1658880);
  LONGLONG ts = 0;
  ULONG t32 = 0;
  UINT status = 0;
  // Channel 0 is the only index these calls accept elsewhere, so 1, 7, 8 and the all-ones value
  // each probe the refusal path.
  for (UINT channel : {1u, 7u, 8u, 0xFFFFFFFFu}) {
    SCOPED_TRACE(channel);
    EXPECT_FALSE(card.main->ReadOneVideoFrame(channel, &ts, frame.data()));
    EXPECT_FALSE(card.main->ReadOneVideoFrame32(channel, &t32, frame.data()));
    EXPECT_FALSE(card.main->ReadOneAudioFrame(channel, &ts, frame.data()));
    EXPECT_FALSE(card.main->WriteOneVideoFrame(channel, 4000000, frame.data()));
    EXPECT_FALSE(card.main->WriteOneAudioFrame(channel, 4000000, frame.data()));
    EXPECT_FALSE(card.main->GetVideoCaptureBufferStatus(channel, &status));
    EXPECT_FALSE(card.main->SetVideoCaptureFrameType(channel, 1));
    EXPECT_FALSE(card.main->GetCardTimeStamp(channel, &ts));
  }
  EXPECT_FALSE(card.main->WriteSecondChannelVideoFrame(1, 4000000, frame.data()));
  // Channel 0 is valid, so these two calls show that a null stamp or buffer pointer alone is
  // enough to be refused.
  EXPECT_FALSE(card.main->ReadOneVideoFrame(0, nullptr, frame.data())) << "no stamp to deliver";
  EXPECT_FALSE(card.main->ReadOneVideoFrame(0, &ts, nullptr)) << "no buffer";
  // None of the refused calls may have reached the card in a way the simulator counts as a
  // protocol violation.
  EXPECT_EQ(Violations(Fpga()), 0u);
}

// The card time: the video sync time and one PAL field.
TEST_F(MainFuncTest, CardTimeIsTheSyncTimeAndOneField) {
  // `again` starts at -1 so the loop body runs at least once; it repeats until the sync time read
  // before and after the card time agree, so all three reads fell within one sync period.
  LONGLONG sync = 0, cardTime = 0, again = -1;
  for (int i = 0; i < 1000 && sync != again; ++i) {
    ASSERT_TRUE(card.board->GetVideoSyncTimeStamp(&sync, 0));
    ASSERT_TRUE(card.main->GetCardTimeStamp(0, &cardTime));
    ASSERT_TRUE(card.board->GetVideoSyncTimeStamp(&again, 0));
  }
  ASSERT_EQ(sync, again);
  // The card time is exactly 200000 above the sync time bracketing it.
  EXPECT_EQ(cardTime - sync, 200000);
}

// The accessors' bounds, each checked on the caller's numbers as given: a count or a
// coordinate that would wrap around 32 bits into the window is refused, not followed.
struct AccessCase {
  const char* name;
  std::function<BOOL(CCardMainFunc&, ULONG*)> access;
  BOOL expected;
};

// Each instance runs one `AccessCase`; its `expected` is the accessor's whole answer, and refusal
// must also leave memory untouched.
class FrameMemoryBounds : public MainFuncTest, public ::testing::WithParamInterface<AccessCase> {};

TEST_P(FrameMemoryBounds, RefusesWhatLiesOutside) {
  // 5,965,233 x 720 wraps around 32 bits to word 464, inside the window.
  constexpr uint64_t kWrappedWord = 464;
  const uint32_t before = SdramWord(kWrappedWord);
  // The pattern fill gives a write through a wrapped offset something visible to leave at word
  // 464; 2304 lines of 720 words, plus a spare 16, cover the largest read, `GetFrame(b, 3)`.
  std::vector<ULONG> buffer(2304 * 720 + 16, 0x5A5A5A5A);
  EXPECT_EQ(GetParam().access(*card.main, buffer.data()), GetParam().expected);
  // Refused calls and accepted ones alike must leave the word at the wrapped offset as it was.
  EXPECT_EQ(SdramWord(kWrappedWord), before);
}

// The limits are 720 words per line, 576 lines per column and 2304 lines for a rect. For example,
// x = 700 plus 20 words ends exactly at 720 and is accepted, while 21 is refused. A zero count is
// accepted at x = 0, yet x = 720 is refused even with count 0. A rect of zero lines is accepted at
// y = 576. Frame index 3 is accepted and 4 is refused. The last lambda names each instance after
// `name`.
INSTANTIATE_TEST_SUITE_P(
    Accessors, FrameMemoryBounds,
    ::testing::Values(
        AccessCase{"SegmentToTheLineEnd", [](CCardMainFunc& m, ULONG* b) { return m.GetLineSegment(700, 3, 20, b); },
                   TRUE},
        AccessCase{"SegmentPastTheLineEnd", [](CCardMainFunc& m, ULONG* b) { return m.GetLineSegment(700, 3, 21, b); },
                   FALSE},
        AccessCase{"SegmentCountWraps",
                   [](CCardMainFunc& m, ULONG* b) { return m.GetLineSegment(10, 3, 0xFFFFFFFF, b); }, FALSE},
        AccessCase{"SetSegmentCountWraps",
                   [](CCardMainFunc& m, ULONG* b) { return m.SetLineSegment(10, 0, 0xFFFFFFF8, b); }, FALSE},
        AccessCase{"EmptySegment", [](CCardMainFunc& m, ULONG* b) { return m.GetLineSegment(0, 0, 0, b); }, TRUE},
        AccessCase{"SegmentAtX720", [](CCardMainFunc& m, ULONG* b) { return m.GetLineSegment(720, 0, 0, b); }, FALSE},
        AccessCase{"PixelWhoseLineWraps", [](CCardMainFunc& m, ULONG*) { return m.SetPixel(0, 5965233, 0xDEADBEEF); },
                   FALSE},
        AccessCase{"PixelPastTheLine", [](CCardMainFunc& m, ULONG*) { return m.SetPixel(720, 0, 0xDEADBEEF); }, FALSE},
        AccessCase{"LineWhoseStartWraps", [](CCardMainFunc& m, ULONG* b) { return m.SetLine(5965233, b); }, FALSE},
        AccessCase{"ColumnSegmentToLine576",
                   [](CCardMainFunc& m, ULONG* b) { return m.GetColumnSegment(5, 570, 6, b); }, TRUE},
        AccessCase{"ColumnSegmentPast576", [](CCardMainFunc& m, ULONG* b) { return m.GetColumnSegment(5, 570, 7, b); },
                   FALSE},
        AccessCase{"ColumnSegmentCountWraps",
                   [](CCardMainFunc& m, ULONG* b) { return m.SetColumnSegment(0, 2, 0xFFFFFFFF, b); }, FALSE},
        AccessCase{"RectToLine2304", [](CCardMainFunc& m, ULONG* b) { return m.GetRect(0, 2300, 720, 4, b); }, TRUE},
        AccessCase{"RectPastLine2304", [](CCardMainFunc& m, ULONG* b) { return m.GetRect(0, 2300, 720, 5, b); }, FALSE},
        AccessCase{"RectHeightWraps", [](CCardMainFunc& m, ULONG* b) { return m.GetRect(0, 1, 1, 0xFFFFFFFF, b); },
                   FALSE},
        AccessCase{"RectWidthWraps", [](CCardMainFunc& m, ULONG* b) { return m.SetRect(1, 0, 0xFFFFFFFF, 1, b); },
                   FALSE},
        AccessCase{"SetRectPastLine576", [](CCardMainFunc& m, ULONG* b) { return m.SetRect(0, 570, 1, 7, b); }, FALSE},
        AccessCase{"SetRectOfNoLines", [](CCardMainFunc& m, ULONG* b) { return m.SetRect(0, 576, 1, 0, b); }, TRUE},
        AccessCase{"FrameFour", [](CCardMainFunc& m, ULONG* b) { return m.GetFrame(b, 4); }, FALSE},
        AccessCase{"FrameThree", [](CCardMainFunc& m, ULONG* b) { return m.GetFrame(b, 3); }, TRUE}),
    [](const auto& info) { return std::string(info.param.name); });

// What one accessor writes, the others read back at the same place.
TEST_F(MainFuncTest, AccessorsMeetInTheFrameMemory) {
  // Frame memory is row-major with 720 words per line, so pixel (17, 40) is word 40 * 720 + 17 =
  // 28817.
  ASSERT_TRUE(card.main->SetPixel(17, 40, 0x11223344));
  EXPECT_EQ(SdramWord(40 * 720 + 17), 0x11223344u);
  std::vector<ULONG> line(720);
  ASSERT_TRUE(card.main->GetLine(40, line.data()));
  EXPECT_EQ(line[17], 0x11223344u);
  std::vector<ULONG> column(576);
  ASSERT_TRUE(card.main->GetColumn(17, column.data()));
  EXPECT_EQ(column[40], 0x11223344u);
  const std::vector<ULONG> rect = {1, 2, 3, 4, 5, 6};
  ASSERT_TRUE(card.main->SetRect(100, 200, 3, 2, rect.data()));
  std::vector<ULONG> back(6);
  ASSERT_TRUE(card.main->GetRect(100, 200, 3, 2, back.data()));
  EXPECT_EQ(back, rect);
  EXPECT_EQ(SdramWord(201 * 720 + 102), 6u);
}

// Without hardware the main function still opens and answers; the playback status comes
// back 0 after the pause the card would have taken.
TEST(MainFuncOffline, AnswersWithoutACard) {
  ClockSpeed("20");
  // With no cards configured, only the offline option below lets the hardware object build.
  ASSERT_TRUE(nxsim::Configure("cards=0"));
  CCardHardware::Options options;
  options.bOffline = TRUE;
  CCardHardware hardware(0, std::move(options));
  ASSERT_TRUE(hardware.IsBuilt());
  CIoCardMainFunc main(hardware.GetBoardSupport(), nullptr);
  ASSERT_TRUE(main.Initial(TRUE, TRUE));
  // Starting from 9 shows that the call really writes 0 rather than leaving the value untouched.
  UINT status = 9;
  const uint64_t start = nxplat::NowMs();
  EXPECT_TRUE(main.GetVideoPlaybackBufferStatus(0, &status));
  EXPECT_EQ(status, 0u);
  // The call must take at least 30 ms even though there is no card to wait for.
  EXPECT_GE(nxplat::NowMs() - start, 30u);
  status = 9;
  EXPECT_TRUE(main.GetAudioPlaybackBufferStatus(0, &status));
  EXPECT_EQ(status, 0u);
  LONGLONG ts = 0;
  EXPECT_TRUE(main.GetCardTimeStamp(0, &ts));
  EXPECT_EQ(ts, 200000) << "a sync time of 0 and a PAL field";
  // Uninitial takes the same two flags that were passed to `Initial`.
  EXPECT_TRUE(main.Uninitial(TRUE, TRUE));
}

}  // namespace

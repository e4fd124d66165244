// The video standard the card runs has one home, the settings in force: SetVideoMode
// writes it while the card time, frame reads and audio writes of other threads read it,
// and the last standard set is the one every path goes by.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

#include "stream_rig.h"

using namespace streamtest;

namespace {

constexpr LONGLONG kPalFrame = 400000;
constexpr ULONG kUntouched = 0xDEADBEEF;

struct StandardCase {
  const char* name;
  BOOL bPal;         // the standard the loop ends on
  LONGLONG llField;  // 100 ns units
  size_t lines;      // of a frame-memory column
};

class StandardInForce : public OpenedCard, public ::testing::WithParamInterface<StandardCase> {
 protected:
  void SetUp() override {
    OpenCard();
    card.board->SetSaveSettings(FALSE);  // the loop's standards are not for the EEPROM
  }
  void TearDown() override { card.board->SetVideoMode(TRUE); }

  // The card time less the video sync time, both read while no field went by.
  LONGLONG CardTimeField() {
    LONGLONG sync = 0, cardTime = 0, again = -1;
    for (int i = 0; i < 1000 && sync != again; ++i) {
      EXPECT_TRUE(card.board->GetVideoSyncTimeStamp(&sync, 0));
      EXPECT_TRUE(card.main->GetCardTimeStamp(0, &cardTime));
      EXPECT_TRUE(card.board->GetVideoSyncTimeStamp(&again, 0));
    }
    EXPECT_EQ(sync, again);
    return cardTime - sync;
  }
};

TEST_P(StandardInForce, SetWhileStampsFramesAndAudioRunOnOtherThreads) {
  const StandardCase& c = GetParam();
  LONGLONG sync = 0;
  ASSERT_TRUE(card.board->GetVideoSyncTimeStamp(&sync, 0));
  std::atomic<bool> done{false};
  std::atomic<int> failedStamps{0}, audioWritten{0};
  LONGLONG nextAudio = sync + 50 * kPalFrame;

  std::thread stamper([&] {
    do {
      LONGLONG ts = 0;
      if (!card.main->GetCardTimeStamp(0, &ts)) ++failedStamps;
    } while (!done);
  });
  std::thread reader([&] {
    std::vector<uint8_t> frame(829440);
    do {
      LONGLONG ts = 0;
      if (!card.main->ReadOneVideoFrame(0, &ts, frame.data())) {
        std::this_thread::sleep_for(std::chrono::microseconds(200));  // the ring is empty
      }
    } while (!done);
  });
  std::thread writer([&] {
    std::vector<ULONG> silence(1920, 0);
    do {
      if (card.main->WriteOneAudioFrame(0, nextAudio, silence.data())) {
        ++audioWritten;
        nextAudio += kPalFrame;
      } else {
        std::this_thread::sleep_for(std::chrono::microseconds(200));  // the ring is full
      }
    } while (!done);
  });
  for (int i = 0; i < 40; ++i) ASSERT_TRUE(card.board->SetVideoMode(i % 2 == 0 ? !c.bPal : c.bPal));
  done = true;
  stamper.join();
  reader.join();
  writer.join();
  EXPECT_EQ(failedStamps, 0);
  EXPECT_GE(audioWritten, 1) << "the first write went into an empty ring";

  // The last standard set is the one the stamps, the audio and the frame memory go by.
  EXPECT_EQ(CardTimeField(), c.llField);
  ASSERT_TRUE(card.main->FlushAudioPlaybackBuffer(0));
  ASSERT_TRUE(card.board->GetVideoSyncTimeStamp(&sync, 0));
  const LONGLONG t = std::max(nextAudio, sync + 50 * kPalFrame);
  std::vector<ULONG> silence(1920, 0);
  ASSERT_TRUE(card.main->WriteOneAudioFrame(0, t, silence.data()));
  const FpgaState s = Fpga();
  const auto& ring = s.rings[nxsim::kAudioPlayback0];
  EXPECT_EQ(ring.dueTime[(ring.writeIndex + 7) % 8], (t + c.llField) / 100) << "played one field after its stamp";
  std::vector<ULONG> column(577, kUntouched);
  ASSERT_TRUE(card.main->GetColumn(3, column.data()));
  EXPECT_NE(column[c.lines - 1], kUntouched);
  EXPECT_EQ(column[c.lines], kUntouched);
}

INSTANTIATE_TEST_SUITE_P(EndsOn, StandardInForce,
                         ::testing::Values(StandardCase{"Pal", TRUE, 200000, 576},
                                           StandardCase{"Ntsc", FALSE, 166833, 488}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace

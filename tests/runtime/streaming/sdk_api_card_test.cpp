// The API object on the simulated card: the phase adjustment's settling time runs
// outside the API lock, and the memory tests leave capture as they found it and run
// only while the card object says this process has the card to itself.
#include <gtest/gtest.h>

#include <future>
#include <memory>

#include "SdkApi.h"
#include "SignalModel.h"
#include "stream_rig.h"

using namespace streamtest;

namespace {

// Whether a capture ring's run bit is set, as the card sees it.
bool CaptureRuns(uint32_t ring) {
  const FpgaState s = Fpga();
  const nxsim::RingLayout& layout = nxsim::RingLayoutOf(ring);
  return (s.regs[s.config.controlOffsets[layout.runWord] / 4] >> layout.runBit & 1) != 0;
}

class SdkApiCard : public ::testing::Test {
 protected:
  void Open(const char* speed, const char* config) {
    ClockSpeed(speed);
    ASSERT_TRUE(nxsim::Configure(config));
    UseOwnLog();
    card.bProduct = true;
    ASSERT_TRUE(card.OpenFirst());
    api = std::make_unique<CNx4400ioSdkApi>(card.product(), card.board);
  }
  void TearDown() override { api.reset(); }

  CardProcess card;
  std::unique_ptr<CNx4400ioSdkApi> api;
};

// While the card settles after a new field phase, another thread's call that takes the
// API lock goes through: it returns before the adjustment measures and logs its result.
// The adjustment itself is the board's, with the same result.
TEST_F(SdkApiCard, PhaseAdjustSettlesOutsideTheLock) {
  Open("1", "cards=1;type=0x7320;signal=0x03");
  ASSERT_TRUE(card.board->SetVideoSource(0, 0));
  ASSERT_TRUE(card.board->SetSyncMode(16));
  ASSERT_TRUE(card.board->SetFieldPhase(100));
  ASSERT_TRUE(nxsim::SetPhaseReference(0, 117));

  auto adjust = std::async(std::launch::async, [&] { return api->PhaseAdjust(); });
  ASSERT_TRUE(WaitUntil([] { return LogHas("PhaseAdjust:调整前 uiRef2Lock=17 uiLock2Ref=239  uiFieldPhase=100 "); }));
  UINT reserved = 1;
  EXPECT_TRUE(api->GetReservedValue2(&reserved));  // takes the API lock
  EXPECT_FALSE(LogHas("PhaseAdjust:调整后")) << "the API lock was held through the settling time";
  EXPECT_TRUE(adjust.get());

  EXPECT_TRUE(LogHas("PhaseAdjust:调整后 uiRef2Lock=0 uiLock2Ref=0  uiFieldPhase=117 "));
  uint32_t phase = 0;
  ASSERT_TRUE(nxsim::ReadBar(0, 3, 0x2C, &phase));
  EXPECT_EQ(phase, 117u);
  ASSERT_TRUE(nxsim::ClearPhaseReference(0));
}

// Audio capture stopped, video capture running: both memory tests leave exactly that,
// rather than starting every capture ring.
TEST_F(SdkApiCard, MemoryTestsRestoreTheCaptureTheyFound) {
  Open("20", "cards=1");
  ASSERT_TRUE(api->AudioCaptureStop(0));
  ASSERT_TRUE(CaptureRuns(nxsim::kVideoCapture0));
  ASSERT_FALSE(CaptureRuns(nxsim::kAudioCapture0));
  int runs = 0;
  api->SetExclusiveUse([&](const CSdkApi::ExclusiveTest& test) {
    ++runs;
    return test();
  });
  EXPECT_TRUE(api->TestSdramRange(0, 0));
  EXPECT_TRUE(api->TestSdram());
  EXPECT_EQ(runs, 2);
  EXPECT_TRUE(CaptureRuns(nxsim::kVideoCapture0));
  for (uint32_t ring : {nxsim::kAudioCapture0, nxsim::kVideoCapture1, nxsim::kAudioCapture1}) {
    SCOPED_TRACE(ring);
    EXPECT_FALSE(CaptureRuns(ring));
  }
  EXPECT_EQ(Violations(Fpga()), 0u);
}

// While another process has the card open the memory tests write nothing into its rings.
TEST_F(SdkApiCard, MemoryTestsRefusedWhileTheCardIsShared) {
  Open("20", "cards=1");
  api->SetExclusiveUse([](const CSdkApi::ExclusiveTest&) { return FALSE; });
  const uint32_t marker = 0x5EED5EED;
  ASSERT_TRUE(nxsim::WriteSdram(0, 0x7E9000, &marker, 4));
  EXPECT_FALSE(api->TestSdramRange(0, 1));
  EXPECT_FALSE(api->TestSdram());
  uint32_t word = 0;
  ASSERT_TRUE(nxsim::ReadSdram(0, 0x7E9000, &word, 4));
  EXPECT_EQ(word, marker);
  EXPECT_TRUE(CaptureRuns(nxsim::kVideoCapture0)) << "capture left running";
  EXPECT_TRUE(LogHas("TestSdramRange refused: another process uses the card"));
}

}  // namespace

// The card object's open and close protocol where only a seam in its hardware shows the
// fault: a process killed inside the bring-up with the card mutex held, an open refused
// half way, a close whose step fails.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <future>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <nxplatform/kernel_objects.h>
#include <nxplatform/message_sink.h>

#include "BoardSupport.h"
#include "Card.h"
#include "CardMainFunc.h"
#include "PciBridge.h"
#include "SdkApi.h"
#include "card_sim.h"
#include "child_process.h"

using namespace cardtest;

namespace {

constexpr const char* kBlockName = "CorvaneNx4400ioCardFileMappingObject0";
constexpr const char* kMutexName = "CorvaneNx4400ioCardBoardInfMutex0";

// The product's bridge with a hook in its reset (the first open's step under the card
// mutex) and a close step that can be made to fail.
class SeamBridge : public CNx4400ioPciBridge {
 public:
  BOOL Reset() override {
    if (onReset) onReset();
    return CNx4400ioPciBridge::Reset();
  }
  BOOL DisableDmaInterrupt(UINT uiChannel) override {
    const BOOL result = CNx4400ioPciBridge::DisableDmaInterrupt(uiChannel);
    return failDisableDma ? FALSE : result;
  }
  std::function<void()> onReset;
  bool failDisableDma = false;
};

class SeamCard : public CNx4400ioCard {
 public:
  explicit SeamCard(std::function<void(SeamBridge&)> seam = {}) : CNx4400ioCard(0), m_seam(std::move(seam)) {}

 protected:
  void AdjustHardwareOptions(CCardHardware::Options& options) override {
    auto bridge = std::make_unique<SeamBridge>();
    if (m_seam) m_seam(*bridge);
    options.pPciBridge = std::move(bridge);
  }

 private:
  std::function<void(SeamBridge&)> m_seam;
};

// Whether some live process holds the named block (opening succeeds only then).
bool BlockHeld() {
  nxplat::Handle h = nxplat::OpenSharedMapping(kBlockName);
  if (h) nxplat::CloseObject(h);
  return h != nullptr;
}

class CardProtocol : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("NX4K_CLOCK_SPEED", "20", 0);
    ASSERT_TRUE(nxsim::Configure("cards=1"));
  }
};

// This program again, opening card 0 and stopping for good inside its bring-up, with
// the card mutex held: "BRINGING UP" once it got there.
TEST(CardProtocolChild, StopsInsideTheBringUp) {
  if (!std::getenv("NX_CARD_CHILD")) GTEST_SKIP() << "a process of the protocol tests";
  SeamCard card([](SeamBridge& bridge) {
    bridge.onReset = [] {
      std::cout << "BRINGING UP" << std::endl;
      for (;;) pause();
    };
  });
  card.OpenCard(TRUE);
}

// A process killed in the bring-up leaves the card mutex abandoned and the bring-up half
// done: the process waiting for the mutex gets it, brings the card up itself, and closes
// it again without waiting for anyone.
TEST_F(CardProtocol, ProcessKilledInsideTheBringUpWedgesNothing) {
  nxtest::ChildProcess stopped =
      nxtest::ChildProcess::ThisProgram("CardProtocolChild.StopsInsideTheBringUp", {"NX_CARD_CHILD=1"});
  ASSERT_EQ(stopped.Expect("BRINGING UP"), "BRINGING UP");

  SeamCard survivor;
  auto opened = std::async(std::launch::async, [&] { return survivor.OpenCard(TRUE); });
  EXPECT_EQ(opened.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout)
      << "the open waits for the card mutex";
  stopped.Kill();
  EXPECT_EQ(stopped.Wait(), -SIGKILL);
  ASSERT_EQ(opened.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  ASSERT_EQ(opened.get(), TRUE);
  EXPECT_EQ(ReadCardLife(), (CardLife{1, 0, 2})) << "the survivor reloaded the FPGA and brought the card up";
  EXPECT_EQ(survivor.CloseCard(TRUE), TRUE);
  EXPECT_EQ(ReadCardLife(), (CardLife{1, 1, 2})) << "its close was the last";
  EXPECT_FALSE(BlockHeld());
}

// An open refused half way (an FPGA too new for the library, found in the bring-up) is
// undone: bridge closed, no registration, the block released, the card down. Its message
// reaches the user only once the card mutex is free.
TEST_F(CardProtocol, RefusedOpenIsUndoneCompletely) {
  ASSERT_TRUE(nxsim::Configure("cards=1;fpga=0x050200"));
  struct Seen {
    int messages = 0;
    bool mutexFree = false;
  } seen;
  nxplat::SetMessageHandler(
      [](const char*, const char*, void* context) {
        auto* s = static_cast<Seen*>(context);
        ++s->messages;
        // Another thread tries the card mutex (it is re-entrant for the opening thread).
        std::thread([s] {
          nxplat::Handle mutex = nxplat::CreateNamedMutex(kMutexName);
          if (mutex && nxplat::WaitOn(mutex, 0) == nxplat::WaitResult::Signalled) {
            s->mutexFree = true;
            nxplat::ReleaseNamedMutex(mutex);
          }
          if (mutex) nxplat::CloseObject(mutex);
        }).join();
      },
      &seen);
  {
    SeamCard card;
    EXPECT_EQ(card.OpenCard(TRUE), FALSE);
    EXPECT_EQ(nxsim::OpenDeviceCount(), 0u);
    EXPECT_FALSE(BlockHeld());
    EXPECT_EQ(card.GetSdkApi(), nullptr) << "nothing of the graph is left";
  }
  nxplat::SetMessageHandler(nullptr, nullptr);
  EXPECT_EQ(seen.messages, 1);
  EXPECT_TRUE(seen.mutexFree);
  EXPECT_EQ(ReadCardLife().shutdowns, 0u) << "nothing was brought up, so nothing shut down";

  // The same card with an FPGA the library drives opens as the first in the system.
  ASSERT_TRUE(nxsim::Configure("cards=1"));
  SeamCard card;
  ASSERT_EQ(card.OpenCard(TRUE), TRUE);
  EXPECT_EQ(ReadCardLife(), (CardLife{1, 0, 1}));
  EXPECT_EQ(card.CloseCard(TRUE), TRUE);
}

// A close whose step fails still tears down everything this process built, says so, and
// leaves the card to be brought up afresh by the next open.
TEST_F(CardProtocol, CloseWithAFailingStepStillTearsDown) {
  {
    SeamCard card([](SeamBridge& bridge) { bridge.failDisableDma = true; });
    ASSERT_EQ(card.OpenCard(TRUE), TRUE);
    EXPECT_EQ(card.CloseCard(TRUE), FALSE);
    EXPECT_EQ(nxsim::OpenDeviceCount(), 0u);
    EXPECT_FALSE(BlockHeld());
    EXPECT_EQ(nxsim::DmaChannel(0, 0).state, nxsim::DmaState::Closed) << "the DMA channels were closed all the same";
  }
  EXPECT_EQ(ReadCardLife(), (CardLife{1, 1, 1}));
  SeamCard again;
  ASSERT_EQ(again.OpenCard(TRUE), TRUE);
  EXPECT_EQ(ReadCardLife(), (CardLife{2, 1, 2}));
  EXPECT_EQ(again.CloseCard(TRUE), TRUE);
}

// The first open re-applies the stored sync source without saving: a genlock that does
// not lock at open runs the card on its internal reference for now, and the EEPROM
// still holds the genlock the user chose.
TEST_F(CardProtocol, OpenKeepsTheStoredSyncWhenItsReferenceIsMissing) {
  ASSERT_TRUE(nxsim::Configure("cards=1;type=0x7320;signal=0x1"));  // nothing on the genlock input
  constexpr uint8_t kSyncByte = 57, kGenlock = 16;
  nxsim::WithCard(0, [&](nxsim::CardContext& ctx) { nxsim::Chips(ctx).eeprom.cells[kSyncByte] = kGenlock; });
  SeamCard card;
  ASSERT_EQ(card.OpenCard(TRUE), TRUE);
  EXPECT_EQ(EepromByte(kSyncByte), kGenlock) << "the fallback to the internal reference was not stored";
  UINT uiStored = 0;
  ASSERT_EQ(card.GetBoardSupport()->GetSyncMode(&uiStored), TRUE);
  EXPECT_EQ(uiStored, kGenlock);
  EXPECT_EQ(card.CloseCard(TRUE), TRUE);
}

// A second card object stands for a second process (its registration is its own): it
// joins the card without a reload, a frame-memory clear or a sync re-apply, attaches
// its chips and takes the standard and the sync the card runs, not the stored ones.
TEST_F(CardProtocol, JoiningCardChangesNothingAndReadsTheStandard) {
  ASSERT_TRUE(nxsim::Configure("cards=1;type=0x7320;signal=0x1"));
  SeamCard first;
  ASSERT_EQ(first.OpenCard(TRUE), TRUE);
  CNx4400ioBoardSupport* pFirstBoard = first.GetBoardSupport();
  // NTSC on the card while the EEPROM keeps PAL; genlock stored, the card on internal.
  pFirstBoard->SetSaveSettings(FALSE);
  ASSERT_EQ(pFirstBoard->SetVideoMode(FALSE), TRUE);
  pFirstBoard->SetSaveSettings(TRUE);
  nxsim::WithCard(0, [&](nxsim::CardContext& ctx) { nxsim::Chips(ctx).eeprom.cells[57] = 16; });
  const std::vector<uint32_t> pattern(64, 0x5A5AA5A5u);
  ASSERT_TRUE(nxsim::WriteSdram(0, CardMemoryMap::kVideoPlaybackBase, pattern.data(), pattern.size() * 4));
  const CardLife life = ReadCardLife();
  const uint32_t b0 = FpgaRegister(0x10), b1 = FpgaRegister(0x90);

  SeamCard joining;
  ASSERT_EQ(joining.OpenCard(TRUE), TRUE);
  EXPECT_EQ(ReadCardLife(), life) << "no reload and no bring-up";
  std::vector<uint32_t> after(pattern.size());
  ASSERT_TRUE(nxsim::ReadSdram(0, CardMemoryMap::kVideoPlaybackBase, after.data(), after.size() * 4));
  EXPECT_EQ(after, pattern) << "the frame memory was not cleared";
  EXPECT_EQ(joining.GetBoardSupport()->IsPalInForce(), FALSE) << "the joining card runs NTSC as the card does";
  UINT uiRunning = 0, uiJoining = 0;
  ASSERT_EQ(pFirstBoard->GetAppliedSyncMode(&uiRunning), TRUE);
  ASSERT_EQ(joining.GetBoardSupport()->GetAppliedSyncMode(&uiJoining), TRUE);
  EXPECT_NE(uiRunning, 16u);
  EXPECT_EQ(uiJoining, uiRunning) << "the joining card takes the sync the card runs, not the stored one";
  EXPECT_EQ(EepromByte(57), 16u) << "no sync fallback stored";
  EXPECT_EQ(FpgaRegister(0x10), b0);
  EXPECT_EQ(FpgaRegister(0x90), b1);
  EXPECT_EQ(joining.CloseCard(TRUE), TRUE);
  EXPECT_EQ(ReadCardLife(), life) << "a close that is not the last shuts nothing down";
  EXPECT_EQ(first.CloseCard(TRUE), TRUE);
  EXPECT_EQ(ReadCardLife().shutdowns, life.shutdowns + 1);
}

// The memory tests overwrite the rings: the card runs them only while no other user has
// it open, and refuses them (running nothing) while one has.
TEST_F(CardProtocol, MemoryTestsRunOnlyWhileNoOtherUserHasTheCard) {
  SeamCard first;
  ASSERT_EQ(first.OpenCard(TRUE), TRUE);
  auto joining = std::make_unique<SeamCard>();
  ASSERT_EQ(joining->OpenCard(TRUE), TRUE);
  const std::vector<uint32_t> pattern(64, 0x12345678u);
  ASSERT_TRUE(nxsim::WriteSdram(0, CardMemoryMap::kVideoPlaybackBase, pattern.data(), pattern.size() * 4));
  EXPECT_EQ(first.GetSdkApi()->TestSdram(), FALSE);
  EXPECT_EQ(first.GetSdkApi()->TestSdramRange(0, 0), FALSE);
  std::vector<uint32_t> after(pattern.size());
  ASSERT_TRUE(nxsim::ReadSdram(0, CardMemoryMap::kVideoPlaybackBase, after.data(), after.size() * 4));
  EXPECT_EQ(after, pattern) << "a refused test wrote nothing";

  ASSERT_EQ(joining->CloseCard(TRUE), TRUE);
  joining.reset();
  EXPECT_EQ(first.GetSdkApi()->TestSdramRange(0, 0), TRUE);
  EXPECT_EQ(first.GetSdkApi()->TestSdram(), TRUE);
  EXPECT_EQ(first.CloseCard(TRUE), TRUE);
}

}  // namespace

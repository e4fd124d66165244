// Per-card globals: the four named hardware mutexes.
#include <gtest/gtest.h>

#include <thread>

#include <nxplatform/kernel_objects.h>

#include "GlobalVars.h"
#include "plx_test_support.h"

namespace {

// Tries the mutex with a zero timeout from a new thread, which does not own it; if the try
// succeeds, the mutex is released at once so the probe leaves it as it found it. The join comes
// before the return, so capturing `result` by reference is sound.
nxplat::WaitResult TryFromOtherThread(nxplat::Handle mutex) {
  nxplat::WaitResult result = nxplat::WaitResult::Failed;
  std::thread([&] {
    result = nxplat::WaitOn(mutex, 0);
    if (result == nxplat::WaitResult::Signalled || result == nxplat::WaitResult::Abandoned)
      nxplat::ReleaseNamedMutex(mutex);
  }).join();
  return result;
}

}  // namespace

// Each name is the card name, the mutex kind, "_" and the card number in decimal (12, not C);
// after ReleaseMutexes every getter gives null.
TEST(GlobalVars, MutexNamesUseTheDecimalCardNumber) {
  CGlobalVars globals(12);
  globals.SetCardName("CorvaneNx4400io");
  ASSERT_TRUE(globals.CreateMutexes());
  for (const char* name : {"CorvaneNx4400ioMcuMutex_12", "CorvaneNx4400ioFpgaMutex_12",
                           "CorvaneNx4400ioIicMasterMutex0_12", "CorvaneNx4400ioIicMasterMutex1_12"}) {
    nxplat::UniqueHandle other(nxplat::OpenNamedMutex(name));
    EXPECT_TRUE(other) << name;
  }
  EXPECT_TRUE(globals.ReleaseMutexes());
  EXPECT_EQ(globals.GetMcuMutex(), nullptr);
  EXPECT_EQ(globals.GetFpgaMutex(), nullptr);
  EXPECT_EQ(globals.GetIicMasterMutex0(), nullptr);
  EXPECT_EQ(globals.GetIicMasterMutex1(), nullptr);
}

// Two card objects of card 3 (as in two processes) serialise on the same I2C mutex.
TEST(GlobalVars, CardObjectsOfOneCardShareTheirMutexes) {
  CGlobalVars first(3), second(3), otherCard(4);
  for (CGlobalVars* g : {&first, &second, &otherCard}) {
    g->SetCardName("CorvaneNx4400io");
    ASSERT_TRUE(g->CreateMutexes());
  }
  // This thread takes card 3's first I2C mutex: the second object of card 3 then times out on it,
  // while card 3's other I2C mutex and card 4's first one stay free.
  ASSERT_EQ(nxplat::WaitOn(first.GetIicMasterMutex0(), 0), nxplat::WaitResult::Signalled);
  EXPECT_EQ(TryFromOtherThread(second.GetIicMasterMutex0()), nxplat::WaitResult::TimedOut);
  EXPECT_EQ(TryFromOtherThread(second.GetIicMasterMutex1()), nxplat::WaitResult::Signalled);
  EXPECT_EQ(TryFromOtherThread(otherCard.GetIicMasterMutex0()), nxplat::WaitResult::Signalled);
  // Releasing lets go of what this thread holds.
  EXPECT_TRUE(first.ReleaseMutexes());
  // After `first` releases, the same probe that timed out now gets the mutex.
  EXPECT_EQ(TryFromOtherThread(second.GetIicMasterMutex0()), nxplat::WaitResult::Signalled);
}

// ReleaseMutexes returns TRUE with no mutexes made yet and when called twice in a row.
TEST(GlobalVars, ReleaseOfMutexesNotHeldDoesNothingHarmful) {
  CGlobalVars globals(0);
  EXPECT_TRUE(globals.ReleaseMutexes());  // none made yet
  globals.SetCardName("CorvaneNx4400io");
  ASSERT_TRUE(globals.CreateMutexes());
  EXPECT_TRUE(globals.ReleaseMutexes());
  EXPECT_TRUE(globals.ReleaseMutexes());
}

TEST(GlobalVars, CreateMutexesReportsAFailedCreation) {
  LogCapture log;
  // With the FPGA mutex's name blocked, CreateMutexes fails and logs that name but still makes the
  // other three; a later call makes only the one still missing.
  MutexBlocker blocked("CorvaneNx4400ioFpgaMutex_5");
  CGlobalVars globals(5);
  globals.SetCardName("CorvaneNx4400io");
  EXPECT_FALSE(globals.CreateMutexes());
  EXPECT_TRUE(log.Contains("CGlobalVars::CreateMutexes Failed:CorvaneNx4400ioFpgaMutex_5"));
  EXPECT_EQ(globals.GetFpgaMutex(), nullptr);
  EXPECT_NE(globals.GetMcuMutex(), nullptr);  // the others are made all the same
  EXPECT_NE(globals.GetIicMasterMutex0(), nullptr);
  EXPECT_NE(globals.GetIicMasterMutex1(), nullptr);
  blocked.Remove();
  EXPECT_TRUE(globals.CreateMutexes());  // a second try makes the missing one
  EXPECT_NE(globals.GetFpgaMutex(), nullptr);
  EXPECT_TRUE(globals.ReleaseMutexes());
}

// Field events on the simulated card: each registered event is set once per field by the
// card's field thread; closes end exactly the registrations they name.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "nxplatform/kernel_objects.h"
#include "stream_rig.h"

using namespace streamtest;

namespace {

bool Fires(HANDLE h, uint32_t boundMs = 2000) { return nxplat::WaitOn(h, boundMs) == nxplat::WaitResult::Signalled; }
bool IsOpen(HANDLE h) { return nxplat::SignalEvent(h); }

class FieldEvents : public OpenedCard {
 protected:
  void SetUp() override { OpenCard("10"); }
  HANDLE Register(const char* name) {
    HANDLE h = nullptr;
    EXPECT_TRUE(card.main->InitialFieldEvent(name, &h)) << name;
    return h;
  }
  UINT Field() {
    UINT n = 0;
    card.board->GetFieldNumber(&n);
    return n;
  }
};

// Three registrations: each is set once per field (never twice in one field), and
// closing one leaves the others firing.
TEST_F(FieldEvents, EachOfThreeFiresOncePerFieldAndClosingOneLeavesTheOthers) {
  HANDLE h[3] = {Register("field-a"), Register("field-b"), Register("field-c")};
  EXPECT_TRUE(card.main->FieldThreadRunning());
  constexpr int kWakes = 40;
  std::vector<UINT> seen[3];
  std::vector<std::thread> waiters;
  const UINT first = Field();
  for (int i = 0; i < 3; ++i) {
    waiters.emplace_back([&, i] {
      for (int k = 0; k < kWakes; ++k) {
        if (!Fires(h[i])) return;
        seen[i].push_back(Field());
      }
    });
  }
  for (auto& t : waiters) t.join();
  const UINT fields = Field() - first;
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    ASSERT_EQ(seen[i].size(), size_t(kWakes)) << "the event kept firing";
    // Never more wakes than fields (one set may have waited from before the first look);
    // a waiter the machine held up may miss fields, so fewer is no fault.
    EXPECT_LE(UINT(kWakes), fields + 1) << ::testing::PrintToString(seen[i]) << " from " << first;
    for (size_t k = 1; k < seen[i].size(); ++k) EXPECT_GE(seen[i][k], seen[i][k - 1]);
  }

  EXPECT_TRUE(card.main->CloseFieldEvent(h[1]));
  EXPECT_FALSE(IsOpen(h[1])) << "the closed handle is gone";
  EXPECT_TRUE(card.main->FieldThreadRunning());
  EXPECT_TRUE(Fires(h[0]));
  EXPECT_TRUE(Fires(h[2]));
  EXPECT_EQ(card.main->FieldEventCount(), 2u);
}

// Close-all stops the thread and closes every registered event.
TEST_F(FieldEvents, CloseAllStopsTheThreadAndClosesEveryEvent) {
  HANDLE a = Register("all-a"), b = Register(nullptr);
  ASSERT_TRUE(Fires(a));
  EXPECT_TRUE(card.main->CloseFieldEvent(nullptr));
  EXPECT_FALSE(card.main->FieldThreadRunning());
  EXPECT_FALSE(IsOpen(a));
  EXPECT_FALSE(IsOpen(b));
  EXPECT_FALSE(card.main->CloseFieldEvent(nullptr)) << "nothing left to close";
  // A new registration starts a new thread.
  HANDLE c = Register("all-c");
  EXPECT_TRUE(Fires(c));
}

// A name nobody registered stops the thread but leaves the registrations; close-all then
// still closes every one of them.
TEST_F(FieldEvents, CloseAllClosesEventsLeftBehindAStoppedThread) {
  HANDLE a = Register("left-a"), b = Register("left-b");
  EXPECT_TRUE(card.main->CloseFieldEventByName("nobody"));
  EXPECT_FALSE(card.main->FieldThreadRunning());
  EXPECT_EQ(card.main->FieldEventCount(), 2u);
  EXPECT_TRUE(card.main->CloseFieldEvent(nullptr));
  EXPECT_FALSE(IsOpen(a));
  EXPECT_FALSE(IsOpen(b));
  EXPECT_EQ(card.main->FieldEventCount(), 0u);
}

// 256 registrations fit; the 257th fails and makes nothing: no event of its name exists.
TEST_F(FieldEvents, The257thRegistrationFailsAndLeavesNothing) {
  std::vector<HANDLE> handles;
  for (int i = 0; i < 256; ++i) handles.push_back(Register(("slot-" + std::to_string(i)).c_str()));
  HANDLE extra = reinterpret_cast<HANDLE>(0x1);
  EXPECT_FALSE(card.main->InitialFieldEvent("slot-256", &extra));
  EXPECT_EQ(extra, reinterpret_cast<HANDLE>(0x1)) << "no handle handed out";
  EXPECT_EQ(nxplat::OpenNamedEvent("slot-256"), nullptr) << "no event made for it";
  EXPECT_EQ(card.main->FieldEventCount(), 256u);
  EXPECT_TRUE(Fires(handles[255]));
  EXPECT_TRUE(card.main->CloseFieldEvent(handles[3]));
  HANDLE again = nullptr;
  EXPECT_TRUE(card.main->InitialFieldEvent("slot-again", &again)) << "a freed entry is taken again";
  EXPECT_TRUE(card.main->CloseFieldEvent(nullptr));
  EXPECT_EQ(nxplat::OpenNamedEvent("slot-0"), nullptr) << "every event closed";
}

// Two registrations under one name are two handles on one event: both fire until each is
// closed; closing by the name closes the earlier one still open.
TEST_F(FieldEvents, TwoRegistrationsUnderOneNameEachWorkUntilClosed) {
  HANDLE first = Register("shared"), second = Register("shared");
  ASSERT_NE(first, second);
  HANDLE found = nullptr;
  EXPECT_TRUE(card.main->GetFieldEvent("shared", &found));
  EXPECT_EQ(found, first);
  EXPECT_TRUE(card.main->CloseFieldEvent(first));
  EXPECT_TRUE(card.main->FieldThreadRunning()) << "the second registration keeps it going";
  EXPECT_TRUE(Fires(second));
  EXPECT_TRUE(card.main->GetFieldEvent("shared", &found));
  EXPECT_EQ(found, second);
  HANDLE third = Register("shared");
  EXPECT_TRUE(card.main->CloseFieldEventByName("shared"));
  EXPECT_FALSE(IsOpen(second));
  EXPECT_TRUE(Fires(third));
  EXPECT_TRUE(card.main->CloseFieldEventByName("shared"));
  EXPECT_FALSE(card.main->FieldThreadRunning());
}

// A handle the table does not hold is the client's own business: the close leaves it
// open and says so.
TEST_F(FieldEvents, CloseByHandleLeavesHandlesItDoesNotHold) {
  HANDLE mine = nxplat::CreateNamedEvent("client-own", false, false);
  ASSERT_NE(mine, nullptr);
  HANDLE registered = Register("registered");
  EXPECT_FALSE(card.main->CloseFieldEvent(mine));
  EXPECT_TRUE(IsOpen(mine));
  EXPECT_TRUE(card.main->FieldThreadRunning());
  EXPECT_TRUE(Fires(registered));
  nxplat::CloseObject(mine);
}

// Closes from one thread while the field thread sets the events: once a close returns,
// its event is never set again.
TEST_F(FieldEvents, ClosedEventIsNeverSetAfterItsClose) {
  HANDLE keeper = Register("keeper");  // keeps the thread running throughout
  for (int round = 0; round < 30; ++round) {
    HANDLE h = Register("churn");
    HANDLE watch = nxplat::OpenNamedEvent("churn");  // the same event, through a handle of ours
    ASSERT_NE(watch, nullptr);
    ASSERT_TRUE(Fires(watch));
    ASSERT_TRUE(card.main->CloseFieldEvent(h));
    nxplat::WaitOn(watch, 0);  // a set from before the close
    EXPECT_FALSE(Fires(watch, 60)) << round;
    nxplat::CloseObject(watch);
  }
  EXPECT_TRUE(Fires(keeper));
}

// The last close in the process closes every event and stops the thread.
TEST_F(FieldEvents, LastCloseInTheProcessEndsEverything) {
  HANDLE a = Register("end-a");
  ASSERT_TRUE(Fires(a));
  card.Close(true);
  EXPECT_FALSE(card.main->FieldThreadRunning());
  EXPECT_FALSE(IsOpen(a));
}

}  // namespace

// Several processes on one card: interrupts reach the notifications of every process,
// and a client killed while it holds the card's lock does not wedge the card.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "ChipsModel.h"
#include "EepromStore.h"
#include "EpcsFlashStore.h"
#include "SimCore.h"
#include "namespaces.h"
#include "sim_test_util.h"

namespace {

using simtest::CardPath;
using simtest::Child;
using simtest::Device;
using simtest::Notification;

class SimProcesses : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(nxsim::Configure("cards=2"));
    nxsim::Reset();
  }
};

// A request of another process stands still inside its log entry (its first word
// written) while this process's requests wrap the log onto its slot; it then goes on and
// writes the rest of its words over the newer entry there. Until it stamps the slot,
// and after, a read of the log takes none of its words: that newer entry is lost, and
// every entry read is whole and in its place.
TEST_F(SimProcesses, ALogWriterStoppedUntilTheLogWrapsIsNeverReadInANewerEntrysPlace) {
  nxsim::ClearRequestLog();
  nxtest::ChildProcess writer({NX_SIM_CHILD, "log-stop", "0"}, {},
                             nxtest::ChildProcess::kOutput | nxtest::ChildProcess::kInput);
  ASSERT_EQ(writer.ReadLine(), "stopped log");
  Device dev(CardPath(0));
  ASSERT_TRUE(dev.ok());
  for (uint32_t i = 0; i < nxsim::kRequestLogSize; ++i) ASSERT_EQ(dev.Status(PlxReqDriverVersion), ApiSuccess);
  writer.Send("go");
  ASSERT_EQ(writer.ReadLine(), "stopped stamp");
  const auto wholeAndOurs = [&](const std::vector<nxsim::RequestLogEntry>& log) {
    for (size_t i = 0; i < log.size(); ++i) {
      EXPECT_EQ(log[i].pid, getpid()) << "entry " << log[i].seq;
      if (i > 0) {
        EXPECT_GT(log[i].seq, log[i - 1].seq);
      }
    }
  };
  std::vector<nxsim::RequestLogEntry> log = nxsim::RequestLog();
  wholeAndOurs(log);
  EXPECT_EQ(log.size(), nxsim::kRequestLogSize - 1) << "the entry written over, and no other, is lost";
  writer.Send("go");
  EXPECT_EQ(writer.ReadLine(), "done");
  EXPECT_EQ(writer.Wait(), 0);
  log = nxsim::RequestLog(PlxReqDriverVersion);
  wholeAndOurs(log);
}

// A process killed while it adds a fault rule, after the rule is counted and before it
// is armed, leaves no rule: the requests with that code are served (the first look-up,
// sent to the bus lock by the count, repairs the count) and still are after a test has
// taken the lock again (a rule armed before it was counted would be looked at from then
// on).
TEST_F(SimProcesses, AFaultRuleWhoseAdderIsKilledHalfWayNeverFails) {
  Child adder({"rule-stop", std::to_string(PlxReqDriverVersion)});
  ASSERT_EQ(adder.ReadLine(), "stopped rule");
  adder.Kill();
  EXPECT_EQ(adder.Wait(), -SIGKILL);
  Device dev(CardPath(0));
  EXPECT_EQ(dev.Status(PlxReqDriverVersion), ApiSuccess);
  nxsim::FailRequest(PlxReqPlxRegRead, ApiFailed, 1);  // takes the bus lock
  EXPECT_EQ(dev.Status(PlxReqDriverVersion), ApiSuccess);
  nxsim::ClearFailures();
}

// Round after round: the raiser delivers to itself and wakes only the others' waiters,
// which go to sleep and wake again in every order.
TEST_F(SimProcesses, AnInterruptReachesEveryProcess) {
  Device dev(CardPath(1));
  ASSERT_TRUE(dev.ok());
  ASSERT_EQ(dev.Interrupts(PlxReqInterruptEnable, 0x05), ApiSuccess);
  Notification mine;
  ASSERT_EQ(dev.Register(&mine.record, PlxIntLocal1), ApiSuccess);

  constexpr int kRounds = 20;
  Child child({"notify", "1", "4", "20000", std::to_string(kRounds)});
  ASSERT_TRUE(child.started());
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE(round);
    ASSERT_EQ(child.ReadLine(), "ready");
    ASSERT_TRUE(nxsim::RaiseInterrupt(1, nxsim::kIrqLocal1));
    EXPECT_TRUE(mine.Signalled(20000));
    mine.Clear();
    ASSERT_EQ(child.ReadLine(), "signalled");
  }
  EXPECT_EQ(child.Wait(), 0);
}

// The child of a fork inherits the parent's record of its sleeping waiter, not the
// waiter: its interrupt must still wake the parent's.
TEST_F(SimProcesses, AnInterruptRaisedInAForkedChildReachesTheParent) {
  Device dev(CardPath(0));
  ASSERT_EQ(dev.Interrupts(PlxReqInterruptEnable, 0x05), ApiSuccess);
  Notification mine;
  ASSERT_EQ(dev.Register(&mine.record, PlxIntLocal1), ApiSuccess);
  // Our waiter asleep, and the registrations' lock free, before the fork copies it.
  const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (nxsim::core::Bus()->doorbellSleepers.load() != 1 && std::chrono::steady_clock::now() < bound)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_EQ(nxsim::core::Bus()->doorbellSleepers.load(), 1u);
  ASSERT_EQ(nxsim::NotificationCount(), 1u);

  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) _exit(nxsim::RaiseInterrupt(0, nxsim::kIrqLocal1) ? 0 : 1);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_TRUE(mine.Signalled(20000));
}

TEST_F(SimProcesses, AnotherProcesssDmaDoneReachesThisOne) {
  Device dev(CardPath(0));
  ASSERT_EQ(dev.Status(PlxReqDmaChannelOpen, 1), ApiSuccess);
  ASSERT_EQ(dev.Interrupts(PlxReqInterruptEnable, 0x21), ApiSuccess);
  Notification done;
  ASSERT_EQ(dev.Register(&done.record, PlxIntDmaDone(1)), ApiSuccess);

  Child child({"dma", "0", "1"});
  ASSERT_EQ(child.ReadLine(), "200");
  EXPECT_EQ(child.Wait(), 0);
  EXPECT_TRUE(done.Signalled(20000));
  uint32_t word = 0;
  ASSERT_TRUE(nxsim::ReadSdram(0, 0x1000, &word, 4));
  EXPECT_EQ(word, 0xC0FFEE00u);
  // The child's handle closed with it; this process's registration is still there.
  EXPECT_EQ(nxsim::NotificationCount(), 1u);
}

TEST_F(SimProcesses, AKilledLockHolderDoesNotWedgeTheCard) {
  Device dev(CardPath(0));
  ASSERT_EQ(dev.Status(PlxReqDmaChannelOpen, 0), ApiSuccess);
  const uint32_t repairsBefore = nxsim::LockRepairs(0);
  {
    Child child({"hang", "0", "0"});
    ASSERT_EQ(child.ReadLine(), "locked");  // it holds the lock with a DMA start half done
    child.Kill();
    EXPECT_EQ(child.Wait(), -SIGKILL);
  }
  // The next user takes the lock over and discards the half-done transfer.
  EXPECT_EQ(dev.Status(PlxReqDmaStatus, 0), nxsim::kStatusDmaDone);
  EXPECT_EQ(nxsim::LockRepairs(0), repairsBefore + 1);
  EXPECT_EQ(nxsim::DmaChannel(0, 0).aborted, 1u);
  uint32_t word = 0x5A;
  EXPECT_EQ(dev.Dma(0, &word, 0x80, 4, false), ApiSuccess);
  nxplat::IoWindow* sdram = dev.Map(2);
  ASSERT_NE(sdram, nullptr);
  uint32_t back = 0;
  ASSERT_TRUE(sdram->Read32(0x80, &back));
  EXPECT_EQ(back, 0x5Au);
}

// A FIFO where a card's stored memories belong (which a plain open would wait on for
// ever) does not hold up the process that powers the card on: it is refused, said on
// standard error, and the card comes up with blank memories.
TEST(SimStoredMemories, FifosWhereTheFilesBelongDoNotHangPowerOn) {
  const std::string root = nxplat::NamespaceRoot() + "/fifos";
  std::filesystem::create_directories(root);
  ASSERT_EQ(chmod(root.c_str(), 0700), 0);
  for (const char* name : {"eeprom-card0.bin", "epcs16-card0.bin"})
    ASSERT_EQ(mkfifo((root + "/" + name).c_str(), 0600), 0);
  Child child({"dma", "0", "0"}, {"NX4K_NAMESPACE=" + root}, /*withStderr=*/true);
  std::string err;
  std::string line;
  while (!(line = child.ReadLine(20000)).empty() && line.rfind("nx4ksim:", 0) == 0) err += line + "\n";
  EXPECT_EQ(line, "216") << "the card answers (channel not open); stderr: " << err;
  EXPECT_NE(err.find("eeprom-card0.bin of card 0 is not a regular file"), std::string::npos) << err;
  EXPECT_NE(err.find("epcs16-card0.bin of card 0 is not a regular file"), std::string::npos) << err;
  EXPECT_EQ(child.Wait(), 0);
}

// A root that goes through a folder that does not exist and back (".../missing/..") is
// the folder it names: the card keeps its stored EEPROM there and makes no "missing"
// (what it writes goes to the checked root folder, never along the root's text).
TEST(SimStoredMemories, ARootThroughAMissingFolderAndBackMakesNoFolder) {
  const std::string root = nxplat::NamespaceRoot() + "/through-missing";
  std::filesystem::create_directories(root);
  ASSERT_EQ(chmod(root.c_str(), 0700), 0);
  Child child({"dma", "0", "0"}, {"NX4K_NAMESPACE=" + root + "/missing/.."});
  EXPECT_EQ(child.ReadLine(), "216") << "the card answers (channel not open)";
  EXPECT_EQ(child.Wait(), 0);
  EXPECT_TRUE(std::filesystem::exists(root + "/" + nxsim::EepromStore::FileName(0)));
  EXPECT_FALSE(std::filesystem::exists(root + "/missing"));
}

// The card's volatile state (frame memory, registers) lives in the namespace root while
// any process is attached, and goes with the last one to let go, which closing its last
// driver handle does; the bus stays with each process that used the driver until it
// ends, and goes with the last. The EEPROM and flash files stay. The test process never
// attaches to the children's root.
class SimVolatileState : public ::testing::Test {
 protected:
  void SetUp() override {
    root = nxplat::NamespaceRoot() + "/volatile-" + ::testing::UnitTest::GetInstance()->current_test_info()->name();
    std::filesystem::remove_all(root);
    std::filesystem::create_directories(root);
    ASSERT_EQ(chmod(root.c_str(), 0700), 0);
  }
  std::vector<std::string> Env() const { return {"NX4K_NAMESPACE=" + root, "NX4K_SIM=cards=2"}; }
  nxtest::ChildProcess Holder(unsigned card) const {
    return nxtest::ChildProcess({NX_SIM_CHILD, "hold", std::to_string(card)}, Env(),
                                nxtest::ChildProcess::kOutput | nxtest::ChildProcess::kInput);
  }
  bool Has(const std::string& file) const { return std::filesystem::exists(root + "/" + file); }
  // What is there of the volatile state: the bus and each card.
  std::string Volatile() const {
    std::string there;
    for (const char* name : {"Bus", "Card%2E0", "Card%2E1"})
      if (Has(std::string("mapping-Nx4kSim%2E") + name)) there += std::string(there.empty() ? "" : " ") + name;
    return there;
  }
  std::string root;
};

TEST_F(SimVolatileState, GoesWithTheLastProcessToLeave) {
  const std::string nonVolatile[] = {nxsim::EepromStore::FileName(0), nxsim::EepromStore::FileName(1),
                                     nxsim::EpcsFlashStore::FileName(0, nxsim::kEpcs16)};
  std::string why;
  const int rootFd = open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  const bool erased = nxsim::EpcsFlashStore::Erase(rootFd, 0, nxsim::kEpcs16, &why);  // something programmed
  close(rootFd);
  ASSERT_TRUE(erased) << why;
  // Each step leaves a process holding some cards (or none); what stands in the root then.
  nxtest::ChildProcess first = Holder(0);
  ASSERT_EQ(first.ReadLine(), "ready");
  EXPECT_EQ(Volatile(), "Bus Card%2E0");
  {
    nxtest::ChildProcess second = Holder(1);
    ASSERT_EQ(second.ReadLine(), "ready");
    EXPECT_EQ(Volatile(), "Bus Card%2E0 Card%2E1");
    {
      Child passing({"dma", "0", "0"}, Env());
      EXPECT_EQ(passing.ReadLine(), "216");
      EXPECT_EQ(passing.Wait(), 0);
    }
    EXPECT_EQ(Volatile(), "Bus Card%2E0 Card%2E1") << "a process that was not the last left them";
    second.Send("close");
    EXPECT_EQ(second.ReadLine(), "closed");
    second.Send("end");
    EXPECT_EQ(second.Wait(), 0);
  }
  EXPECT_EQ(Volatile(), "Bus Card%2E0") << "card 1's last process removed it";
  first.Send("close");
  EXPECT_EQ(first.ReadLine(), "closed");  // and it stays until told to end
  EXPECT_EQ(Volatile(), "Bus") << "the last process removed the cards' state before it ended";
  first.Send("end");
  EXPECT_EQ(first.Wait(), 0);
  EXPECT_EQ(Volatile(), "") << "and the bus as it ended";
  for (const std::string& file : nonVolatile) EXPECT_TRUE(Has(file)) << file;
}

// Two processes, each with two threads whose every round opens the card, moves a block
// there and back and closes it: attaches race the detaches of the same process and of
// the other one. Every block comes back as it went, and nothing is left once both end.
TEST_F(SimVolatileState, AttachesRacingTheLastDetachesLoseNothing) {
  Child a({"cycle", "0", "0", "300"}, Env()), b({"cycle", "0", "2", "300"}, Env());
  for (Child* child : {&a, &b}) {
    unsigned moved = 0, faults = 0;
    const std::string done = child->ReadLine(120000);
    ASSERT_EQ(std::sscanf(done.c_str(), "done %u %u", &moved, &faults), 2) << done;
    EXPECT_EQ(moved, 600u);
    EXPECT_EQ(faults, 0u);
    EXPECT_EQ(child->Wait(), 0);
  }
  EXPECT_EQ(Volatile(), "");
}

// A writer killed after it changed the EEPROM's cells but before its file had them
// (the dirty mark set), and the leftovers of a save cut short: the next process to
// attach saves the cells and clears the leftovers.
TEST_F(SimProcesses, TheNextProcessToAttachSavesWhatAKilledWriterLeft) {
  const std::string root = nxplat::NamespaceRoot();
  const std::string file = root + "/" + nxsim::EepromStore::FileName(0);
  pid_t dead = fork();
  if (dead == 0) std::_Exit(0);
  ASSERT_EQ(waitpid(dead, nullptr, 0), dead);
  const std::string leftover = file + ".new." + std::to_string(dead);
  std::ofstream(leftover) << "torn";
  ASSERT_TRUE(nxsim::WithCard(0, [](nxsim::CardContext& ctx) {
    nxsim::EepromState& e = nxsim::Chips(ctx).eeprom;
    e.cells[60] = 0x42;
    e.dirty = 1;
  }));
  {
    Child child({"dma", "0", "0"});
    EXPECT_EQ(child.ReadLine(), "216");
    EXPECT_EQ(child.Wait(), 0);
  }
  uint8_t cells[256] = {};
  const int rootFd = nxplat::OpenNamespaceRootFolder();
  const auto loaded = nxsim::EepromStore::Load(rootFd, 0, cells);
  close(rootFd);
  ASSERT_EQ(loaded, nxsim::EepromStore::LoadResult::Loaded);
  EXPECT_EQ(cells[60], 0x42);
  EXPECT_FALSE(std::filesystem::exists(leftover));
  nxsim::WithCard(0, [](nxsim::CardContext& ctx) { EXPECT_EQ(nxsim::Chips(ctx).eeprom.dirty, 0u); });
}

// Two processes bring the same channel up over and over at once, as concurrent first
// bring-ups would (close, open, use, close): a channel belongs to the handle that
// opened it, so neither ever loses the channel it got; the other is told "busy".
TEST_F(SimProcesses, TwoProcessesOpeningAndClosingAChannelNeverTakeEachOthers) {
  constexpr unsigned kChannel = 1;
  Child child({"churn", "0", std::to_string(kChannel), "1500"});
  ASSERT_EQ(child.ReadLine(), "ready");
  Device dev(CardPath(0));
  ASSERT_TRUE(dev.ok());
  unsigned got = 0, busy = 0, faults = 0;
  std::string done;
  std::thread reader([&] { done = child.ReadLine(60000); });
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(1000);
  while (std::chrono::steady_clock::now() < until) {
    dev.Status(PlxReqDmaChannelClose, kChannel);
    const uint32_t opened = dev.Status(PlxReqDmaChannelOpen, kChannel);
    if (opened == nxsim::kStatusDmaUnavailable) {
      ++busy;
      continue;
    }
    if (opened != ApiSuccess) {
      ++faults;
      continue;
    }
    ++got;
    uint32_t word = got;
    if (dev.Dma(kChannel, &word, 0x3000, 4, false) != ApiSuccess) ++faults;
    if (dev.Status(PlxReqDmaChannelClose, kChannel) != ApiSuccess) ++faults;
  }
  reader.join();
  unsigned childGot = 0, childBusy = 0, childFaults = 0;
  ASSERT_EQ(std::sscanf(done.c_str(), "done %u %u %u", &childGot, &childBusy, &childFaults), 3) << done;
  EXPECT_EQ(faults, 0u);
  EXPECT_EQ(childFaults, 0u);
  EXPECT_GT(got, 0u);
  EXPECT_GT(childGot, 0u);
  EXPECT_GT(busy + childBusy, 0u) << "the two never met";
  EXPECT_EQ(child.Wait(), 0);
}

// A handle that opened a channel and went (closed, or its process killed) leaves it
// open for the card's transfers; anyone may then close it or take it over.
TEST_F(SimProcesses, ChannelOfAHandleThatWentCanBeTakenOver) {
  Device dev(CardPath(0));
  {
    Device other(CardPath(0));
    ASSERT_EQ(other.Status(PlxReqDmaChannelOpen, 0), ApiSuccess);
    EXPECT_EQ(dev.Status(PlxReqDmaChannelOpen, 0), nxsim::kStatusDmaUnavailable);
    EXPECT_EQ(dev.Status(PlxReqDmaChannelClose, 0), nxsim::kStatusDmaUnavailable);
    uint32_t word = 7;
    EXPECT_EQ(dev.Dma(0, &word, 0x80, 4, false), ApiSuccess) << "transfers are the card's";
  }
  EXPECT_EQ(dev.Status(PlxReqDmaStatus, 0), nxsim::kStatusDmaDone) << "still open";
  EXPECT_EQ(dev.Status(PlxReqDmaChannelOpen, 0), ApiSuccess) << "taken over";
  EXPECT_EQ(dev.Status(PlxReqDmaChannelClose, 0), ApiSuccess);
}

// A channel a live handle holds stays its own for a process that sees nothing of the
// holder in /proc (an empty /proc): kill finds the holder, so it lives.
TEST_F(SimProcesses, AChannelOfALiveHandleStaysItsOwnForAProcessWithoutProc) {
  const std::vector<std::string> prefix = nxtest::InNamespace(nxtest::Namespace::EmptyProc);
  if (prefix.empty()) GTEST_SKIP() << "no program can be started with an empty /proc here";
  Device dev(CardPath(0));
  ASSERT_EQ(dev.Status(PlxReqDmaChannelOpen, 0), ApiSuccess);
  nxtest::ChildProcess taker(nxtest::Prefixed(prefix, {NX_SIM_CHILD, "take", "0", "0"}));
  char busy[16];
  std::snprintf(busy, sizeof busy, "%x", nxsim::kStatusDmaUnavailable);
  EXPECT_EQ(taker.ReadLine(), busy) << "the channel is this process's";
  EXPECT_EQ(taker.Wait(), 0);
  EXPECT_EQ(dev.Status(PlxReqDmaChannelClose, 0), ApiSuccess);
}

// The bus's state as another build made it, in the root of the processes that share it:
// a program of this build finds no device there and says why in one line on standard
// error, whatever the other build's layout, without NX4K_DEBUG_OUTPUT.
TEST(SimBuilds, AnotherBuildsStateIsRefusedInOneLine) {
  const std::filesystem::path root = std::filesystem::path(nxplat::NamespaceRoot()) / "other-build";
  for (const char* kind : {"smaller", "setting-up", "owner", "stamp"}) {
    SCOPED_TRACE(kind);
    std::filesystem::remove_all(root);
    std::filesystem::create_directories(root);
    ASSERT_EQ(chmod(root.c_str(), 0700), 0);
    const std::vector<std::string> env{"NX4K_NAMESPACE=" + root.string(), "NX4K_DEBUG_OUTPUT"};
    nxtest::ChildProcess other({NX_SIM_CHILD, "earlier-bus", kind}, env,
                               nxtest::ChildProcess::kOutput | nxtest::ChildProcess::kInput);
    ASSERT_EQ(other.ReadLine(), "laid out");
    Child opener({"open", CardPath(0)}, env, /*withStderr=*/true);
    std::vector<std::string> lines;
    for (std::string line = opener.ReadLine(); !line.empty(); line = opener.ReadLine()) lines.push_back(line);
    EXPECT_EQ(opener.Wait(), 0);
    ASSERT_EQ(lines.size(), 2u) << ::testing::PrintToString(lines);
    EXPECT_EQ(lines[0], "nx4ksim: the simulated bus in " + root.string() +
                            " is held by an incompatible build of the SDK; builds of different versions must not "
                            "share a namespace root (NX4K_NAMESPACE)");
    EXPECT_EQ(lines[1], "nodevice");
    other.Send("end");
    EXPECT_EQ(other.Wait(), 0);
  }
}

TEST_F(SimProcesses, AProcessExitsCleanlyWhileItsWaiterRuns) {
  Child child({"leave", "0"});
  ASSERT_EQ(child.ReadLine(), "ready");
  EXPECT_EQ(child.Wait(), 0);  // no crash, and (under the sanitizers) no report
  // Interrupts after it left still reach this process.
  Device dev(CardPath(0));
  Notification n;
  ASSERT_EQ(dev.Register(&n.record, PlxIntLocal1), ApiSuccess);
  ASSERT_TRUE(nxsim::RaiseInterrupt(0, nxsim::kIrqLocal1, true));
  EXPECT_TRUE(n.Signalled(20000));
}

}  // namespace

// Programs of one user meet on one card through the default namespace root, whatever
// their environment and whenever the user's runtime folder comes, and each one's log
// says where it looked.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include <nxplatform/kernel_objects.h>

#include "Card.h"
#include "LogFile.h"
#include "Nx4400io.h"
#include "card_sim.h"
#include "child_process.h"
#include "namespaces.h"
#include "scoped_setting.h"

using namespace cardtest;
namespace fs = std::filesystem;

namespace {

constexpr const char* kLogsVariable = "NX_ROOT_CHILD_LOGS";

// The processes the test starts (this program again): each logs below the folder the
// variable names, opens card 0 and makes an event and a mapping of its own ("OPEN
// <result> <made>"), opens them again by name on "find" ("FOUND <event> <mapping>") and
// closes the card on "close" ("CLOSED <result>"). On "fork and end" it forks a child that
// holds what it inherited until "close" ("CHILD ENDS"), says "FORKED" and ends.
TEST(RootChild, Main) {
  const char* logs = std::getenv(kLogsVariable);
  if (!logs) GTEST_SKIP() << "a process of the namespace root tests";
  g_LogFile.SetProgramPath(std::string(logs) + "/child");
  CNx4400ioCard card(0);
  const BOOL opened = card.OpenCard(TRUE);
  const std::string own = "root child " + std::to_string(getpid());
  nxplat::UniqueHandle event(nxplat::CreateNamedEvent(own, true, false));
  nxplat::UniqueHandle mapping(nxplat::CreateSharedMapping(own, 16));
  std::cout << "OPEN " << opened << " " << (event && mapping) << std::endl;
  for (std::string line; std::getline(std::cin, line);) {
    if (line == "find") {
      nxplat::UniqueHandle foundEvent(nxplat::OpenNamedEvent(own));
      nxplat::UniqueHandle foundMapping(nxplat::OpenSharedMapping(own));
      std::cout << "FOUND " << bool(foundEvent) << " " << bool(foundMapping) << std::endl;
    } else if (line == "close") {
      std::cout << "CLOSED " << card.CloseCard(TRUE) << std::endl;
      return;
    } else if (line == "fork and end") {
      std::fflush(nullptr);
      if (fork() == 0) {
        for (std::string next; std::getline(std::cin, next) && next != "close";) {
        }
        std::cout << "CHILD ENDS" << std::endl;
        _exit(0);
      }
      std::cout << "FORKED" << std::endl;
      std::exit(0);
    }
  }
}

// A process whose namespace root is refused counts the cards and opens card 0 through
// the exports: "COUNT <result> <cards>", "OPEN <result>".
TEST(RefusedRootChild, Main) {
  if (!std::getenv("NX_REFUSED_ROOT_CHILD")) GTEST_SKIP() << "a process of the namespace root tests";
  UINT uiCards = 99;
  const BOOL counted = Corvane_Nx4kio_GetTotalCardNumber(&uiCards);
  std::cout << "COUNT " << counted << " " << uiCards << std::endl;
  std::cout << "OPEN " << Corvane_Nx4kio_OpenCard(0) << std::endl;
}

// A refused namespace root is said once, in one line, whatever a program then does: its
// card count (which tries every driver's name, each of which would need the root)
// succeeds and finds no card, its open fails, and nothing else comes on standard error.
TEST(RefusedRoots, AreSaidInOneLine) {
  const fs::path tests = fs::path(std::getenv("NX4K_NAMESPACE")) / "refused";
  fs::remove_all(tests);
  fs::create_directories(tests / "private");
  ASSERT_EQ(chmod((tests / "private").c_str(), 0700), 0);
  std::ofstream(tests / "a file") << "not a folder";
  fs::create_directories(tests / "open");
  ASSERT_EQ(chmod((tests / "open").c_str(), 0777), 0);
  fs::create_symlink(tests / "private", tests / "a link");
  for (const char* name : {"a file", "open", "a link"}) {
    SCOPED_TRACE(name);
    nxtest::ChildProcess program = nxtest::ChildProcess::ThisProgram(
        "RefusedRootChild.Main", {"NX_REFUSED_ROOT_CHILD=1", "NX4K_NAMESPACE=" + (tests / name).string()},
        nxtest::ChildProcess::kOutput | nxtest::ChildProcess::kErrors);
    std::vector<std::string> said;
    bool counted = false, refusedOpen = false;
    for (std::string line = program.ReadLine(); !line.empty(); line = program.ReadLine()) {
      counted = counted || line == "COUNT 1 0";
      refusedOpen = refusedOpen || line == "OPEN 0";
      if (line.rfind("nx4", 0) == 0) said.push_back(line);
    }
    EXPECT_EQ(program.Wait(), 0);
    EXPECT_TRUE(counted) << "the count succeeds and finds no card";
    EXPECT_TRUE(refusedOpen) << "the open fails";
    ASSERT_EQ(said.size(), 1u) << "one line for the refused root";
    EXPECT_EQ(said[0].rfind("nx4400io: the namespace root " + (tests / name).string(), 0), 0u) << said[0];
  }
}

// Programs of two pid namespaces on one root: while a program of one holds card 0 (the
// process 1 of a pid namespace of its own, as the main process of a container that
// shares /dev/shm), a program of another is refused at its first use of the root, with
// the same id (the process 1 of a namespace of its own) or another one (a program of
// this test's namespace): its count finds no card, its open fails, one line on standard
// error says why and names the root, and it ends normally. Once the holder has ended, a
// program of that other namespace works. So it is while a child that a program of this
// test's namespace forked holds what it inherited, after that program ended.
TEST(NamespaceRoots, ARootInUseInAnotherPidNamespaceIsRefusedInWords) {
  const std::vector<std::string> ownPid = nxtest::InNamespace(nxtest::Namespace::OwnPid);
  if (ownPid.empty()) GTEST_SKIP() << "no program can be started in a pid namespace of its own here";
  const fs::path tests = fs::path(std::getenv("NX4K_NAMESPACE")) / "pid-namespaces";
  fs::remove_all(tests);
  const fs::path root = tests / "root";
  fs::create_directories(root);
  ASSERT_EQ(chmod(root.c_str(), 0700), 0);
  const std::vector<std::string> rootSetting{"NX4K_NAMESPACE=" + root.string(), "NX4K_CLOCK_SPEED=20"};
  // A program of the second namespace: "COUNT <result> <cards>", "OPEN <result>", and what
  // it says on standard error.
  const auto counter = [&](const std::vector<std::string>& prefix) {
    std::vector<std::string> env = rootSetting;
    env.push_back("NX_REFUSED_ROOT_CHILD=1");
    return std::make_unique<nxtest::ChildProcess>(
        nxtest::Prefixed(prefix, {nxplat::HostProgramPath(), "--gtest_filter=RefusedRootChild.Main"}), env,
        nxtest::ChildProcess::kOutput | nxtest::ChildProcess::kErrors);
  };
  const auto linesOf = [](nxtest::ChildProcess& program) {
    std::vector<std::string> lines;
    for (std::string line = program.ReadLine(); !line.empty(); line = program.ReadLine())
      if (line.rfind("COUNT", 0) == 0 || line.rfind("OPEN", 0) == 0 || line.rfind("nx4", 0) == 0) lines.push_back(line);
    return lines;
  };
  const struct {
    const char* name;
    std::vector<std::string> holderPrefix, refusedPrefix;
    bool forkedChildHolds;
  } cases[] = {
      {"the same id, in a pid namespace of its own", ownPid, ownPid, false},
      {"another id, in this test's namespace", ownPid, {}, false},
      {"beside the child of a program that ended", {}, ownPid, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> env = rootSetting;
    env.push_back(std::string(kLogsVariable) + "=" + (tests / "logs").string());
    nxtest::ChildProcess holder(
        nxtest::Prefixed(c.holderPrefix, {nxplat::HostProgramPath(), "--gtest_filter=RootChild.Main"}), env,
        nxtest::ChildProcess::kOutput | nxtest::ChildProcess::kInput);
    ASSERT_EQ(holder.Expect("OPEN"), "OPEN 1 1");
    if (c.forkedChildHolds) {
      holder.Send("fork and end");
      ASSERT_EQ(holder.Expect("FORKED"), "FORKED");
      ASSERT_EQ(holder.Wait(), 0);
    }
    const auto refused = counter(c.refusedPrefix);
    const std::vector<std::string> said = linesOf(*refused);
    EXPECT_EQ(refused->Wait(), 0) << "it ends normally";
    ASSERT_EQ(said.size(), 3u) << ::testing::PrintToString(said);
    EXPECT_EQ(said[0].rfind("nx4400io: the namespace root " + root.string() +
                                " is in use by processes of another pid namespace (its process ",
                            0),
              0u)
        << said[0];
    EXPECT_EQ(said[1], "COUNT 1 0");
    EXPECT_EQ(said[2], "OPEN 0");
    holder.Send("close");
    if (c.forkedChildHolds) {
      // The child is not this test's to wait for: its end is not looked at.
      EXPECT_EQ(holder.Expect("CHILD ENDS"), "CHILD ENDS");
      continue;
    }
    EXPECT_EQ(holder.Expect("CLOSED"), "CLOSED 1");
    EXPECT_EQ(holder.Wait(), 0);
    const auto after = counter(c.refusedPrefix);
    EXPECT_EQ(linesOf(*after), (std::vector<std::string>{"COUNT 1 1", "OPEN 1"})) << "once the holder has ended";
    EXPECT_EQ(after->Wait(), 0);
  }
}

// The processes that have card 0 open, as the card's shared block in this process's
// namespace root counts them.
uint32_t CardHolders() {
  nxplat::UniqueHandle block(nxplat::OpenSharedMapping("CorvaneNx4400ioCardFileMappingObject0"));
  return block ? static_cast<const stCardShareData*>(nxplat::MappingView(block.get()))->uiOpenCount : 0;
}

// The "Namespace root" lines of the logs below a folder, without their time.
std::vector<std::string> RootLines(const fs::path& logs) {
  std::vector<std::string> lines;
  for (const auto& file : fs::directory_iterator(logs / "Logfile")) {
    std::ifstream in(file.path());
    for (std::string line; std::getline(in, line);)
      if (const size_t at = line.find(" : Namespace root"); at != std::string::npos)
        lines.push_back(line.substr(at + 3));
  }
  return lines;
}

// A program started without a session opens the card while the user has no runtime
// folder; a login then makes /run/user/<uid>, and a second program opens the card while
// the first holds it: in the login session (XDG_RUNTIME_DIR its runtime folder), without
// one, or with the variable at another private folder or at another user's. The second
// open joins the card the first brought up (the card's block counts both, with one
// bring-up and one FPGA reload), the first still finds the objects it made, the last
// close shuts the card down, and each process logs the one root.
TEST(NamespaceRoots, ProgramsOfOneUserMeetWhateverTheirEnvironment) {
  setenv("NX4K_CLOCK_SPEED", "20", 0);
  const fs::path tests = fs::path(std::getenv("NX4K_NAMESPACE")) / "meet";
  fs::remove_all(tests);  // the logs of an earlier run
  const fs::path base = tests / "base";
  const fs::path runtime = base / "run" / "user" / std::to_string(geteuid());
  const fs::path mine = tests / "private";
  fs::create_directories(mine);
  ASSERT_EQ(chmod(mine.c_str(), 0700), 0);
  // Root can hand a folder to another user; any other user finds root's folders.
  fs::path theirs = "/";
  if (geteuid() == 0) {
    theirs = tests / "theirs";
    fs::create_directories(theirs);
    ASSERT_EQ(chmod(theirs.c_str(), 0700), 0);
    ASSERT_EQ(chown(theirs.c_str(), 65534, 65534), 0);
  }
  // This process looks at the simulated card of the root it uses: the one an earlier
  // test left it attached to goes, here and again once the test's root does.
  struct SimFollowsTheRoot {
    SimFollowsTheRoot() { EXPECT_TRUE(nxsim::Reattach()); }
    ~SimFollowsTheRoot() { EXPECT_TRUE(nxsim::Reattach()); }
  } before;
  nxtest::ScopedDefaultRoot scope(base.string());
  const SimFollowsTheRoot within;
  const std::string root = (base / "dev" / "shm" / ("nx4400io-" + std::to_string(geteuid()))).string();
  ASSERT_EQ(nxplat::NamespaceRoot(), root);

  const struct {
    const char* name;
    std::string setting;  // XDG_RUNTIME_DIR of the second program
  } cases[] = {
      {"XDG_RUNTIME_DIR the new runtime folder", "XDG_RUNTIME_DIR=" + runtime.string()},
      {"without XDG_RUNTIME_DIR", "XDG_RUNTIME_DIR"},
      {"XDG_RUNTIME_DIR another private folder", "XDG_RUNTIME_DIR=" + mine.string()},
      {"XDG_RUNTIME_DIR another user's folder", "XDG_RUNTIME_DIR=" + theirs.string()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(nxsim::Configure("cards=1"));  // powered on again
    const fs::path logs = tests / ("logs-" + std::to_string(&c - cases));
    const auto program = [&](const char* who, const std::string& setting) {
      return nxtest::ChildProcess::ThisProgram("RootChild.Main",
                                               {std::string(kLogsVariable) + "=" + (logs / who).string(), setting},
                                               nxtest::ChildProcess::kOutput | nxtest::ChildProcess::kInput);
    };
    fs::remove_all(base / "run");
    nxtest::ChildProcess first = program("first", "XDG_RUNTIME_DIR");
    ASSERT_EQ(first.Expect("OPEN"), "OPEN 1 1");
    // What a login makes.
    fs::create_directories(runtime);
    ASSERT_EQ(chmod(runtime.c_str(), 0700), 0);
    nxtest::ChildProcess second = program("second", c.setting);
    ASSERT_EQ(second.Expect("OPEN"), "OPEN 1 1");
    EXPECT_EQ(CardHolders(), 2u) << "the second program joined the first's card";
    EXPECT_EQ(ReadCardLife(), (CardLife{1, 0, 1})) << "one bring-up and one FPGA reload";
    first.Send("find");
    EXPECT_EQ(first.Expect("FOUND"), "FOUND 1 1") << "the first program finds the objects it made";
    for (nxtest::ChildProcess* p : {&second, &first}) {
      p->Send("close");
      EXPECT_EQ(p->Expect("CLOSED"), "CLOSED 1");
      EXPECT_EQ(p->Wait(), 0);
    }
    EXPECT_EQ(ReadCardLife(), (CardLife{1, 1, 1})) << "the last close shut the card down";
    for (const char* who : {"first", "second"})
      EXPECT_EQ(RootLines(logs / who), std::vector<std::string>{"Namespace root: " + root}) << who;
  }
}

}  // namespace

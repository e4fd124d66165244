// Programs of one user meet on one card through the default namespace root, whatever
// their environment, and each one's log says where it looked.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include <nxplatform/kernel_objects.h>

#include "Card.h"
#include "LogFile.h"
#include "card_sim.h"
#include "child_process.h"
#include "scoped_setting.h"

using namespace cardtest;
namespace fs = std::filesystem;

namespace {

constexpr const char* kLogsVariable = "NX_ROOT_CHILD_LOGS";

// The processes the test starts (this program again): each logs below the folder the
// variable names, opens card 0 ("OPEN <result>") and closes it on "close" ("CLOSED
// <result>").
TEST(RootChild, Main) {
  const char* logs = std::getenv(kLogsVariable);
  if (!logs) GTEST_SKIP() << "a process of the namespace root tests";
  g_LogFile.SetProgramPath(std::string(logs) + "/child");
  CNx4400ioCard card(0);
  std::cout << "OPEN " << card.OpenCard(TRUE) << std::endl;
  for (std::string line; std::getline(std::cin, line);) {
    if (line == "close") {
      std::cout << "CLOSED " << card.CloseCard(TRUE) << std::endl;
      return;
    }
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

// A program of a login session (XDG_RUNTIME_DIR its runtime folder) opens the card, then
// one without a session, or with the variable at another private folder or at another
// user's: the second open joins the card the first brought up (the card's block counts
// both, with one bring-up and one FPGA reload), the last close shuts it down, and each
// process logs the one root.
TEST(NamespaceRoots, ProgramsOfOneUserMeetWhateverTheirEnvironment) {
  setenv("NX4K_CLOCK_SPEED", "20", 0);
  const fs::path tests = fs::path(std::getenv("NX4K_NAMESPACE")) / "meet";
  const fs::path base = tests / "base";
  const fs::path runtime = base / "run" / "user" / std::to_string(geteuid());
  const fs::path mine = tests / "private";
  for (const fs::path& folder : {runtime, mine}) {
    fs::create_directories(folder);
    ASSERT_EQ(chmod(folder.c_str(), 0700), 0);
  }
  // Root can hand a folder to another user; any other user finds root's folders.
  fs::path theirs = "/";
  if (geteuid() == 0) {
    theirs = tests / "theirs";
    fs::create_directories(theirs);
    ASSERT_EQ(chmod(theirs.c_str(), 0700), 0);
    ASSERT_EQ(chown(theirs.c_str(), 65534, 65534), 0);
  }
  nxtest::ScopedDefaultRoot scope(base.string());
  const std::string root = (runtime / "nx4400io").string();
  ASSERT_EQ(nxplat::NamespaceRoot(), root);

  const struct {
    const char* name;
    std::string setting;  // XDG_RUNTIME_DIR of the second program
  } cases[] = {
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
    nxtest::ChildProcess session = program("session", "XDG_RUNTIME_DIR=" + runtime.string());
    ASSERT_EQ(session.Expect("OPEN"), "OPEN 1");
    nxtest::ChildProcess other = program("other", c.setting);
    ASSERT_EQ(other.Expect("OPEN"), "OPEN 1");
    EXPECT_EQ(CardHolders(), 2u) << "the second program joined the first's card";
    EXPECT_EQ(ReadCardLife(), (CardLife{1, 0, 1})) << "one bring-up and one FPGA reload";
    for (nxtest::ChildProcess* p : {&other, &session}) {
      p->Send("close");
      EXPECT_EQ(p->Expect("CLOSED"), "CLOSED 1");
      EXPECT_EQ(p->Wait(), 0);
    }
    EXPECT_EQ(ReadCardLife(), (CardLife{1, 1, 1})) << "the last close shut the card down";
    for (const char* who : {"session", "other"})
      EXPECT_EQ(RootLines(logs / who), std::vector<std::string>{"Namespace root: " + root}) << who;
  }
}

}  // namespace

// The common export frame on the static runtime: which lines each log column writes,
// the card check, and caller text kept out of formats.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "ExportFrame.h"
#include "nxplatform/clock.h"

namespace fs = std::filesystem;

namespace {

// Keeps the text after the first " : " on each log line, dropping the prefix the log writes before
// it; a missing file gives an empty list.
std::vector<std::string> FileLines(const std::string& path) {
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line.substr(line.find(" : ") + 3));
  return lines;
}

// Each test gets its own temporary folder, a fixed wall clock and a log file named "frame" in that
// folder, with a fake card published at number 3.
class ExportFrameTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "nx4k-frame-XXXXXX").string();
    // mkdtemp fills in the XXXXXX in place, so the template must be a writable buffer.
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    m_dir = tmpl;
    nxplat::SetWallTimeSource([] { return std::time_t(1275393909); });
    g_LogFile.SetProgramPath(m_dir + "/prog");
    ASSERT_EQ(g_LogFile.SetLogFileName("frame"), 1);
    m_path = g_LogFile.GetLogFilePath();
    // Card 3 is the only number the cases below treat as holding a card.
    PublishCard(3, FakeCard());
  }
  void TearDown() override {
    // WithdrawCard hands back what was published, so this also checks that no run replaced or
    // dropped card 3.
    EXPECT_EQ(WithdrawCard(3), FakeCard());
    g_LogFile.SetProgramPath("");
    nxplat::SetWallTimeSource({});
    std::error_code ec;
    fs::remove_all(m_dir, ec);
  }
  // Runs one export through the frame and returns the lines it wrote.
  std::vector<std::string> Run(ExportLog log, UINT card, BOOL opResult, BOOL* result, int* calls) {
    // The log file grows across runs, so lines are counted first and only the ones this run added
    // are returned.
    size_t before = FileLines(m_path).size();
    const ExportFrame frame{"Corvane_Test", 42, log};
    *result = RunCardExport(frame, card, [&](CNx4400ioCard& c, ExportLine& line) {
      EXPECT_EQ(&c, FakeCard());
      ++*calls;
      // "%n%s" goes in as an argument, not as format text, so it must come out literally in the
      // line.
      line.Format("%s uiCardNumber=%d name=%s result=%d", frame.pszName, card, "%n%s", opResult);
      return opResult;
    });
    auto lines = FileLines(m_path);
    return {lines.begin() + long(before), lines.end()};
  }

  // The frame only hands the card on: any address stands for one.
  CNx4400ioCard* FakeCard() { return reinterpret_cast<CNx4400ioCard*>(&m_fakeCard); }

  std::string m_dir;
  std::string m_path;
  int m_fakeCard = 0;
};

TEST_F(ExportFrameTest, LogColumnsAndCardCheck) {
  const std::string entry = "Corvane_Test Entry:42";
  auto result = [](int r) { return "Corvane_Test uiCardNumber=3 name=%n%s result=" + std::to_string(r); };
  struct Case {
    ExportLog log;
    UINT card;
    BOOL opResult;
    std::vector<std::string> lines;
  };
  // Card 3 is published, 5 is an empty slot, and 16 and 99 lie outside the table; result(r) is the
  // line the operation itself writes.
  const Case cases[] = {
      {ExportLog::EntryResult, 3, 1, {entry, result(1)}},
      {ExportLog::EntryResult, 3, 0, {entry, result(0)}},
      {ExportLog::EntryResult, 5, 1, {entry}},   // empty slot
      {ExportLog::EntryResult, 16, 1, {entry}},  // out of range
      {ExportLog::CheckedEntry, 3, 1, {entry, result(1)}},
      {ExportLog::CheckedEntry, 16, 1, {}},
      {ExportLog::ResultOnly, 3, 0, {result(0)}},
      {ExportLog::ResultOnly, 5, 1, {}},
      {ExportLog::FailureOnly, 3, 1, {}},
      {ExportLog::FailureOnly, 3, 0, {result(0)}},
      {ExportLog::VersionOnSuccess, 3, 1, {entry, result(1)}},
      {ExportLog::VersionOnSuccess, 3, 0, {entry}},
      {ExportLog::VersionOnSuccess, 99, 1, {entry}},
      {ExportLog::None, 3, 1, {}},
      {ExportLog::None, 3, 0, {}},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    BOOL got = -1;
    int calls = 0;
    EXPECT_EQ(Run(c.log, c.card, c.opResult, &got, &calls), c.lines) << "case " << i;
    // Any card other than 3 must give a result of 0 without the operation ever being called.
    bool cardFound = c.card == 3;
    EXPECT_EQ(got, cardFound ? c.opResult : 0) << "case " << i;
    EXPECT_EQ(calls, cardFound ? 1 : 0) << "case " << i;
  }
}

TEST_F(ExportFrameTest, NullArgumentIsRefusedWithALine) {
  const ExportFrame frame{"Corvane_Test", 7, ExportLog::EntryResult};
  UINT value = 0;
  // TRUE means the argument was refused; a non-null pointer writes nothing, so the file ends up
  // holding exactly one line.
  EXPECT_FALSE(RefuseNullArgument(frame, "puiValue", &value));
  EXPECT_TRUE(RefuseNullArgument(frame, "puiValue", nullptr));
  EXPECT_EQ(FileLines(m_path), std::vector<std::string>{"Corvane_Test puiValue is null result=0"});
}

TEST_F(ExportFrameTest, LongResultLineIsFormattedWhole) {
  ExportLine line;
  // 5000 characters, to check that Format does not cut off a long line.
  const std::string text(5000, 'q');
  line.Format("%s=%s", "x", text.c_str());
  EXPECT_EQ(line.Text(), "x=" + text);
}

// Global because the closer lambda captures nothing and still has to reach the pipe.
int g_unloadPipe = -1;

// A child process publishes cards at 0 and 15 and then exits; the parent reads one tag per closed
// card from the pipe and expects "AB", both cards closed in slot order.
TEST(CardTableUnload, CardsLeftOpenAreClosedAtExit) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    close(fds[0]);
    g_unloadPipe = fds[1];
    // Static, so both cards are still valid at exit and the lambda can name them without
    // capturing.
    static int cardA = 0, cardB = 0;
    PublishCard(0, reinterpret_cast<CNx4400ioCard*>(&cardA));
    PublishCard(15, reinterpret_cast<CNx4400ioCard*>(&cardB));
    SetUnloadCardCloser([](CNx4400ioCard* card) {
      // Report which card was closed and whether its number was closed to calls first.
      const bool bA = card == reinterpret_cast<CNx4400ioCard*>(&cardA);
      char tag = bA ? 'A' : 'B';
      const UINT n = bA ? 0 : 15;
      // 'x' marks a card whose number could still be reached through CCardRef or PublishedCard
      // while it was being closed.
      if (CCardRef(n) || PublishedCard(n)) tag = 'x';
      (void)!write(g_unloadPipe, &tag, 1);
    });
    // std::exit, unlike _exit, runs the exit-time handlers where the cards left open are closed.
    std::exit(0);
  }
  // The parent closes its write end so that the read loop ends once the child has exited.
  close(fds[1]);
  std::string closed;
  char c;
  while (read(fds[0], &c, 1) == 1) closed += c;
  close(fds[0]);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(closed, "AB");
}

}  // namespace

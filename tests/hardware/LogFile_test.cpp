/*
 * Exercises CLogFile through its public calls, with the wall clock pinned through
 * nxplat::SetWallTimeSource and each test given its own mkdtemp folder with the program path
 * inside it, so the Logfile folder lands there. A name is set first, by SetLogFileName or
 * InitLogFileName, which builds Folder() + name + "_YYYYMMDD-HHMM.log" from the current clock.
 * Write then appends one timestamped line and returns 1 or 0. The tests cover roll-over above
 * 8,000,000 bytes, refused names and folders, links and FIFOs planted at the next name, file size
 * limits, concurrent writers and renames, and the process-wide g_LogFile that nxplat::ShowMessage
 * feeds.
 */
#include "LogFile.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "local_time.h"
#include "nxplatform/clock.h"
#include "nxplatform/message_sink.h"
#include "nxplatform/system.h"

namespace fs = std::filesystem;

namespace {

// Returns the whole file as bytes. A path that cannot be opened inserts nothing, so the result is
// an empty string.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Splits on '\n'. A trailing newline adds no empty element, so the size equals the number of lines
// written.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// A log whose folder is a fresh temp folder, under a fixed clock (1 June 2010 14:05:09).
class LogFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the trailing XXXXXX in place, which is why the template is a writable
    // std::string buffer.
    std::string tmpl = (fs::temp_directory_path() / "nx4k-log-XXXXXX").string();
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    m_dir = tmpl;
    // Every expected name and line below derives from this instant: the file suffix
    // "_20100601-1405" and the line prefix "06/01/2010 14:05:09 : ".
    SetClock(LocalTime(2010, 6, 1, 14, 5, 9));
    // Puts the Logfile folder under the temp folder, so Folder() is m_dir + "/Logfile/" and
    // TearDown removes it.
    m_log.SetProgramPath(m_dir + "/prog.bin");
  }
  void TearDown() override {
    // The time source captures this, so it is cleared before the fixture goes away.
    nxplat::SetWallTimeSource({});
    std::error_code ec;
    fs::remove_all(m_dir, ec);
  }
  void SetClock(std::time_t t) {
    m_now = t;
    // The source reads m_now on every call, so a later SetClock moves the time seen by all
    // threads.
    nxplat::SetWallTimeSource([this] { return m_now.load(); });
  }
  std::string Folder() const { return m_dir + "/Logfile/"; }

  std::string m_dir;
  // Atomic because the writer threads in ConcurrentWritersGiveWholeLines read the clock at the
  // same time.
  std::atomic<std::time_t> m_now{0};
  CLogFile m_log;
};

TEST_F(LogFileTest, WriteBeforeAnyNameReturnsZeroAndCreatesNoFile) {
  // With no name set there is no path, so Write returns 0 and not even the folder is made.
  EXPECT_EQ(m_log.Write("%s", "lost"), 0);
  EXPECT_EQ(m_log.GetLogFilePath(), "");
  EXPECT_FALSE(fs::exists(Folder()));
}

TEST_F(LogFileTest, ClientNameUnderFixedClockAndLineFormat) {
  ASSERT_EQ(m_log.SetLogFileName("Cam"), 1);
  const std::string path = Folder() + "Cam_20100601-1405.log";
  EXPECT_EQ(m_log.GetLogFilePath(), path);
  EXPECT_TRUE(fs::is_directory(Folder()));
  // "%n%s" is an argument here, not part of the format, so it must appear literally after "card
  // 3".
  EXPECT_EQ(m_log.Write("card %d %s", 3, "%n%s"), 1);
  EXPECT_EQ(ReadFile(path), "06/01/2010 14:05:09 : card 3 %n%s\n");
}

TEST_F(LogFileTest, DefaultNameFromProgramTitle) {
  // Only the last extension is dropped: "viewer.main.exe" gives the title "viewer.main".
  m_log.SetProgramPath(m_dir + "/viewer.main.exe");
  m_log.InitLogFileName();
  EXPECT_EQ(m_log.GetLogFilePath(), Folder() + "viewer.main_20100601-1405.log");
  EXPECT_TRUE(fs::is_directory(Folder()));
}

TEST_F(LogFileTest, DefaultNameFromHostProgram) {
  // With no program path, the folder and stem come from the running test executable.
  CLogFile log;  // no program path: the test executable's folder
  log.InitLogFileName();
  const std::string exe = nxplat::HostProgramPath();
  EXPECT_EQ(log.GetLogFilePath(),
            fs::path(exe).parent_path().string() + "/Logfile/" + fs::path(exe).stem().string() + "_20100601-1405.log");
}

TEST_F(LogFileTest, WriteFlagOffIsASuccessfulNoOp) {
  ASSERT_EQ(m_log.SetLogFileName("Cam"), 1);
  ASSERT_EQ(m_log.Write("%s", "one"), 1);
  const std::string before = ReadFile(m_log.GetLogFilePath());
  // Flag 0 makes Write a no-op that still returns 1. Any nonzero value, such as 7, turns writing
  // back on, so only "one" and "three" are in the file.
  m_log.SetWriteFlag(0);
  EXPECT_EQ(m_log.Write("%s", "two"), 1);
  EXPECT_EQ(ReadFile(m_log.GetLogFilePath()), before);
  m_log.SetWriteFlag(7);
  EXPECT_EQ(m_log.Write("%s", "three"), 1);
  EXPECT_EQ(Lines(ReadFile(m_log.GetLogFilePath())).size(), 2u);
}

TEST_F(LogFileTest, NullFormatFails) {
  ASSERT_EQ(m_log.SetLogFileName("Cam"), 1);
  // volatile makes the null reach Write at run time instead of as a constant the compiler can see.
  const char* volatile format = nullptr;
  EXPECT_EQ(m_log.Write(format), 0);
  // Setting the name makes only the folder, so the file exists only after a successful line.
  EXPECT_FALSE(fs::exists(m_log.GetLogFilePath()));
}

TEST_F(LogFileTest, LongTextIsCutTo2999Characters) {
  ASSERT_EQ(m_log.SetLogFileName("Cam"), 1);
  // 3500 characters go in, and the text after the prefix is cut to 2999.
  ASSERT_EQ(m_log.Write("%s", std::string(3500, 'a').c_str()), 1);
  auto lines = Lines(ReadFile(m_log.GetLogFilePath()));
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "06/01/2010 14:05:09 : " + std::string(2999, 'a'));
}

// The first file is padded to exactly 8,000,000 bytes. The limit is passed only when the size goes
// above it, and "my_cam" holds an underscore so the test proves that the last underscore is the
// one used.
TEST_F(LogFileTest, RollsOverAboveEightMillionBytes) {
  ASSERT_EQ(m_log.SetLogFileName("my_cam"), 1);
  const std::string first = Folder() + "my_cam_20100601-1405.log";
  ASSERT_EQ(m_log.GetLogFilePath(), first);
  { std::ofstream(first).close(); }
  // resize_file pads the file with zero bytes.
  fs::resize_file(first, 8000000);

  // Exactly 8,000,000 bytes: appended to.
  SetClock(LocalTime(2010, 6, 1, 14, 6, 0));
  // The clock is already at 14:06, but the file is not yet above the limit, so the line is
  // appended to the 14:05 file.
  ASSERT_EQ(m_log.Write("%s", "at limit"), 1);
  EXPECT_EQ(m_log.GetLogFilePath(), first);
  const auto grown = fs::file_size(first);
  EXPECT_GT(grown, 8000000u);

  // Above it: the next line goes to the path before its last underscore + the minute.
  ASSERT_EQ(m_log.Write("%s", "rolled"), 1);
  const std::string second = Folder() + "my_cam_20100601-1406.log";
  EXPECT_EQ(m_log.GetLogFilePath(), second);
  // After the roll-over the old file is left exactly as it was.
  EXPECT_EQ(fs::file_size(first), grown);
  EXPECT_EQ(ReadFile(second), "06/01/2010 14:06:00 : rolled\n");
}

// Above the limit but still in the same minute, the new name equals the old one, so lines keep
// going into the oversized file.
TEST_F(LogFileTest, RollOverWithinTheSameMinuteKeepsTheFile) {
  ASSERT_EQ(m_log.SetLogFileName("Cam"), 1);
  const std::string path = m_log.GetLogFilePath();
  { std::ofstream(path).close(); }
  fs::resize_file(path, 8000001);
  ASSERT_EQ(m_log.Write("%s", "same minute"), 1);
  EXPECT_EQ(m_log.GetLogFilePath(), path);
  EXPECT_GT(fs::file_size(path), 8000001u);
}

TEST_F(LogFileTest, FailedReopenAfterRollOverTellsTheDebuggerAndKeepsTheNewName) {
  ASSERT_EQ(m_log.SetLogFileName("Cam"), 1);
  const std::string path = m_log.GetLogFilePath();
  { std::ofstream(path).close(); }
  fs::resize_file(path, 8000001);
  SetClock(LocalTime(2010, 6, 1, 14, 7, 0));
  const std::string rolled = Folder() + "Cam_20100601-1407.log";
  // A folder at the 14:07 name makes the reopen after roll-over fail.
  fs::create_directory(rolled);  // cannot be opened as a file

  // This variable turns on the debug output captured on standard error. It is unset right after so
  // that later tests stay quiet.
  setenv("NX4K_DEBUG_OUTPUT", "1", 1);
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(m_log.Write("%s", "lost"), 0);
  const std::string err = ::testing::internal::GetCapturedStderr();
  unsetenv("NX4K_DEBUG_OUTPUT");
  EXPECT_NE(err.find("\n Open file " + rolled + "faild!!"), std::string::npos) << err;
  EXPECT_EQ(m_log.GetLogFilePath(), rolled);
  // A second failing Write returns instead of blocking, which shows the lock taken by the first
  // call was released.
  EXPECT_EQ(m_log.Write("%s", "again"), 0);  // the lock was released
}

TEST_F(LogFileTest, UnopenableFileFails) {
  ASSERT_EQ(m_log.SetLogFileName("Cam"), 1);
  // A folder at the log path makes every Write fail, and not only the first.
  fs::create_directory(m_log.GetLogFilePath());
  EXPECT_EQ(m_log.Write("%s", "x"), 0);
  EXPECT_EQ(m_log.Write("%s", "y"), 0);
}

// A file that may not grow (as on a full disk): the line is reported lost, and the next
// line that fits is written again.
TEST_F(LogFileTest, LineTheFileSystemRefusesFails) {
  ASSERT_EQ(m_log.SetLogFileName("Cam"), 1);
  ASSERT_EQ(m_log.Write("%s", "first"), 1);
  const std::string path = m_log.GetLogFilePath();
  const auto size = fs::file_size(path);

  rlimit before{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &before), 0);
  rlimit full = before;
  // The limit lets the file grow by 10 bytes, while the 100-character line plus its 22-character
  // prefix needs more.
  full.rlim_cur = size + 10;
  // By default SIGXFSZ ends the process when a write passes RLIMIT_FSIZE. Ignoring it makes the
  // write fail instead.
  auto* const oldHandler = signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &full), 0);
  const BOOL refused = m_log.Write("%s", std::string(100, 'x').c_str());
  // The limit and handler are restored before any expectation, so a failure cannot leave them in
  // place.
  setrlimit(RLIMIT_FSIZE, &before);
  signal(SIGXFSZ, oldHandler);

  EXPECT_EQ(refused, 0);
  EXPECT_LE(fs::file_size(path), size + 10);
  // With the limit lifted, the next line is written again.
  EXPECT_EQ(m_log.Write("%s", "after"), 1);
}

// Whoever else may write the Logfile folder could plant a link or a file at the next
// minute's name: such a folder is refused (one line on standard error, no log), and a
// link or a FIFO at the name is never written through or waited on.
TEST_F(LogFileTest, FolderOthersMayWriteIsRefused) {
  const fs::path target = fs::path(m_dir) / "elsewhere";
  fs::create_directories(target);
  const struct {
    const char* name;
    mode_t mode;  // 0: a symbolic link to another folder
    uid_t owner;  // 0: ours
  } cases[] = {{"group", 0770, 0}, {"world", 0777, 0}, {"sticky", 01777, 0}, {"link", 0, 0}, {"foreign", 0700, 65534}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // chown to another user needs root, so this case runs only as root.
    if (c.owner && geteuid() != 0) continue;  // only root can hand a folder to another user
    const fs::path program = fs::path(m_dir) / c.name / "prog.bin";
    const fs::path folder = program.parent_path() / "Logfile";
    fs::create_directories(program.parent_path());
    if (c.mode) {
      fs::create_directories(folder);
      ASSERT_EQ(chmod(folder.c_str(), c.mode), 0);
      if (c.owner) {
        ASSERT_EQ(chown(folder.c_str(), c.owner, c.owner), 0);
      }
    } else {
      fs::create_directory_symlink(target, folder);
    }
    m_log.SetProgramPath(program.string());
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(m_log.SetLogFileName("Cam"), 0);
    // A second naming attempt on the same refused folder must add no second line, so exactly one
    // is expected.
    m_log.InitLogFileName();  // said once per folder
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(Lines(err).size(), 1u) << err;
    EXPECT_NE(err.find("logging is off"), std::string::npos) << err;
    EXPECT_EQ(m_log.GetLogFilePath(), "");
    EXPECT_EQ(m_log.Write("%s", "nowhere"), 0);
    if (c.mode) {
      // The refused folder received no file at all.
      EXPECT_TRUE(fs::is_empty(folder));
    }
  }
  // Nothing reached the symlink's target folder either.
  EXPECT_TRUE(fs::is_empty(target));
}

TEST_F(LogFileTest, LinkOrFifoAtTheNameIsNeverUsed) {
  ASSERT_EQ(m_log.SetLogFileName("Cam"), 1);
  ASSERT_EQ(m_log.Write("%s", "first"), 1);
  const std::string path = m_log.GetLogFilePath();
  // The next minute's name, planted before the minute comes.
  const std::string victim = m_dir + "/victim";
  { std::ofstream(victim) << "keep\n"; }
  SetClock(LocalTime(2010, 6, 1, 14, 6, 0));
  // A symlink at 14:06's name points at a file outside the log folder.
  fs::create_symlink(victim, Folder() + "Cam_20100601-1406.log");
  // A FIFO at 14:07's name. With no reader it could block an open for writing.
  ASSERT_EQ(mkfifo((Folder() + "Cam_20100601-1407.log").c_str(), 0600), 0);
  // Naming only builds the path and succeeds. The planted entry is rejected when Write opens it.
  EXPECT_EQ(m_log.SetLogFileName("Cam"), 1);
  EXPECT_EQ(m_log.Write("%s", "not through the link"), 0);
  SetClock(LocalTime(2010, 6, 1, 14, 7, 0));
  EXPECT_EQ(m_log.SetLogFileName("Cam"), 1);
  EXPECT_EQ(m_log.Write("%s", "not into the fifo"), 0);  // returns at once
  EXPECT_EQ(ReadFile(victim), "keep\n");
  // The victim and the first log file are unchanged: one line, no more.
  EXPECT_EQ(Lines(ReadFile(path)).size(), 1u);
}

// The static path helpers are checked on both separators. The directory ends at the last backslash
// if there is one, else at the last slash. The title is what follows, minus the last extension. A
// dot in a folder name ("/a.b/c") or a leading dot (".profile") is not an extension.
TEST(LogFilePaths, DirectoryAndTitle) {
  struct Case {
    const char* path;
    const char* directory;
    const char* title;
  };
  const Case cases[] = {
      {"D:\\Apps\\viewer.main.exe", "D:\\Apps", "viewer.main"},
      {"/usr/bin/x.y", "/usr/bin", "x"},
      {"/usr/bin/tool", "/usr/bin", "tool"},
      {".profile", "", ".profile"},
      {"/home/u/.profile", "/home/u", ".profile"},
      {"viewer.exe", "", "viewer"},
      {"plain", "", "plain"},
      {"", "", ""},
      {"C:/mixed\\dir/file.txt", "C:/mixed", "dir/file"},  // the last backslash wins
      {"/a.b/c", "/a.b", "c"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CLogFile::GetFileDirectory(c.path), c.directory) << c.path;
    EXPECT_EQ(CLogFile::GetFileTitle(c.path), c.title) << c.path;
  }
}

TEST_F(LogFileTest, RefusedClientNamesKeepTheOldPath) {
  ASSERT_EQ(m_log.SetLogFileName("Cam"), 1);
  const std::string path = m_log.GetLogFilePath();
  // One character over the 200 allowed.
  const std::string tooLong(201, 'n');
  const char* refused[] = {
      "../escape", "..",          "a/b",      "a\\b",    "/etc/passwd",   "x..y",
      "tab\there", "line\nbreak", "bell\x07", "del\x7F", tooLong.c_str(), nullptr,
  };
  for (const char* name : refused) {
    EXPECT_EQ(m_log.SetLogFileName(name), 0) << (name ? name : "(null)");
    EXPECT_EQ(m_log.GetLogFilePath(), path);
  }
  // Each refusal left one line saying why, one line per refusal even for a line break.
  auto lines = Lines(ReadFile(path));
  // Each refusal writes one line into the current log, so 12 refusals give 12 lines.
  ASSERT_EQ(lines.size(), std::size(refused));
  for (const std::string& line : lines) EXPECT_NE(line.find("refused log file name"), std::string::npos) << line;
  // Index 7 is "line\nbreak". Its line break is written as \x0A so that it stays one line.
  EXPECT_NE(lines[7].find("line\\x0Abreak"), std::string::npos) << lines[7];
  // Index 11 is the null pointer.
  EXPECT_NE(lines[11].find("null name"), std::string::npos) << lines[11];

  // The longest name allowed, and a single dot, are fine.
  const std::string longest(200, 'n');
  EXPECT_EQ(m_log.SetLogFileName(longest.c_str()), 1);
  EXPECT_EQ(m_log.GetLogFilePath(), Folder() + longest + "_20100601-1405.log");
  // A single dot is allowed, whereas ".." anywhere, as in "x..y", is refused.
  EXPECT_EQ(m_log.SetLogFileName("v1.2"), 1);
  EXPECT_EQ(m_log.GetLogFilePath(), Folder() + "v1.2_20100601-1405.log");
}

TEST_F(LogFileTest, ConcurrentWritersGiveWholeLines) {
  constexpr int kThreads = 8;
  constexpr int kLines = 200;
  ASSERT_EQ(m_log.SetLogFileName("A"), 1);
  std::atomic<bool> stop{false};
  // Renames race with the writers: no line may be torn or lost.
  std::thread renamer([&] {
    // Alternates the name between A and B while the writers run, so lines land in both files.
    for (int i = 0; !stop.load(); ++i) m_log.SetLogFileName(i % 2 ? "A" : "B");
  });
  std::vector<std::thread> writers;
  for (int t = 0; t < kThreads; ++t) {
    writers.emplace_back([&, t] {
      for (int i = 0; i < kLines; ++i)
        EXPECT_EQ(m_log.Write("writer %d line %d %s", t, i, std::string(64, 'x').c_str()), 1);
    });
  }
  for (auto& w : writers) w.join();
  stop = true;
  renamer.join();

  // regex_match must match the whole line, so any torn or interleaved line fails it.
  const std::regex whole(R"(06/01/2010 14:05:09 : writer (\d+) line (\d+) x{64})");
  std::set<std::pair<int, int>> seen;
  // Lines are spread over the A and B files, so every file in the folder is read.
  for (const auto& entry : fs::directory_iterator(Folder())) {
    for (const std::string& line : Lines(ReadFile(entry.path().string()))) {
      std::smatch m;
      ASSERT_TRUE(std::regex_match(line, m, whole)) << line;
      // A duplicate pair would fail here, and 351 then checks that all 1600 pairs were seen.
      EXPECT_TRUE(seen.emplace(std::stoi(m[1]), std::stoi(m[2])).second) << line;
    }
  }
  EXPECT_EQ(seen.size(), size_t(kThreads * kLines));
}

// Uses the process-wide g_LogFile, which ShowMessage writes to. The "%n%s" in the message must
// come out literally.
TEST_F(LogFileTest, PlatformMessagesBecomeLinesOfTheGlobalLog) {
  g_LogFile.SetProgramPath(m_dir + "/prog.bin");
  ASSERT_EQ(g_LogFile.SetLogFileName("msg"), 1);
  ::testing::internal::CaptureStderr();
  nxplat::ShowMessage("FPGA version %n%s too new");
  ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(ReadFile(Folder() + "msg_20100601-1405.log"), "06/01/2010 14:05:09 : FPGA version %n%s too new\n");
  // Clears the program path, whose folder TearDown removes.
  g_LogFile.SetProgramPath("");
}

TEST_F(LogFileTest, GlobalLogOutlivesWritersAtProcessExit) {
  g_LogFile.SetProgramPath(m_dir + "/prog.bin");
  ASSERT_EQ(g_LogFile.SetLogFileName("exit"), 1);
  // The child runs exit() while detached writers keep calling g_LogFile, and the parent only
  // checks how the child ended.
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // Writers keep going while exit() runs the static destructors.
    for (int t = 0; t < 4; ++t) {
      std::thread([t] {
        for (;;) g_LogFile.Write("writer %d", t);
      }).detach();
    }
    while (std::ifstream(g_LogFile.GetLogFilePath()).peek() == EOF) std::this_thread::yield();
    // exit runs static destructors while the writer threads are still running.
    std::exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  // A crash during destruction would appear as a signal instead of a normal exit.
  ASSERT_TRUE(WIFEXITED(status)) << "signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  g_LogFile.SetProgramPath("");
}

}  // namespace

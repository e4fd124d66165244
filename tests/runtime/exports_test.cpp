// Tests of the exports through the shared library, as a client links it.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "Nx4400io.h"
#include "local_time.h"
#include "nxplatform/clock.h"
#include "nxplatform/system.h"

// Defined in header_c_check.c, compiled as C, so this test checks the header from a C translation
// unit.
extern "C" int NxCheckHeaderFromC(void);

namespace fs = std::filesystem;

namespace {

// A missing file gives an empty vector, so size checks fail rather than throw.
std::vector<std::string> FileLines(const std::string& path) {
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The library logs beside the test program (build/bin/Logfile); each test process uses
// a log name of its own under a fixed clock and removes its files afterwards.
class ExportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The fixed time appears both in the file name PathFor builds and in the prefix of every
    // expected log line.
    nxplat::SetWallTimeSource([] { return LocalTime(2010, 6, 1, 14, 5, 9); });
    m_folder = fs::path(nxplat::HostProgramPath()).parent_path().string() + "/Logfile/";
    // The process id keeps the log names of test processes running at the same time apart.
    m_name = "runtime_test_" + std::to_string(getpid());
    ASSERT_EQ(Corvane_Nx4kio_SetWriteLogFileName(m_name.c_str()), 1);
    m_path = PathFor(m_name);
  }
  void TearDown() override {
    // Turns logging back on in case a test left it off, since library state lasts for the whole
    // process.
    Corvane_Nx4kio_SetWriteFlag(1);
    for (const std::string& path : m_created) fs::remove(path);
    fs::remove(m_path);
    nxplat::SetWallTimeSource({});
  }
  // The file name carries the time only to the minute.
  std::string PathFor(const std::string& name) const { return m_folder + name + "_20100601-1405.log"; }

  std::string m_folder;
  std::string m_name;
  std::string m_path;
  std::vector<std::string> m_created;
};

// The library exports exactly the functions the public header declares: all 77 of them
// (73 "Corvane_Nx4kio_", the 4 relay functions "Corvane_Nx4400io_"), nothing else.
TEST(ExportTable, LibraryExportsExactlyThePublicNames) {
  // Lists the dynamic symbols the library defines, one "address type name" line each; lines with
  // fewer fields are skipped below.
  FILE* nm = popen("nm -D --defined-only '" NX_LIBRARY_PATH "'", "r");
  ASSERT_NE(nm, nullptr);
  std::set<std::string> defined;
  char buf[512];
  while (std::fgets(buf, sizeof buf, nm)) {
    std::istringstream line(buf);
    std::string address, type, name;
    if (line >> address >> type >> name) defined.insert(name);
  }
  // A nonzero status means nm failed, and the symbol set is then not to be trusted.
  ASSERT_EQ(pclose(nm), 0);

  std::ifstream header(NX_PUBLIC_HEADER);
  const std::string text((std::istreambuf_iterator<char>(header)), std::istreambuf_iterator<char>());
  std::set<std::string> declared;
  // Only names followed by "(" after NX4K_CALL count as declarations; group 1 is the full function
  // name.
  const std::regex declaration(R"(NX4K_CALL\s+(Corvane_Nx4(kio|400io)_\w+)\s*\()");
  for (auto it = std::sregex_iterator(text.begin(), text.end(), declaration); it != std::sregex_iterator(); ++it)
    declared.insert((*it)[1]);
  EXPECT_EQ(declared.size(), 77u);
  EXPECT_EQ(std::count_if(declared.begin(), declared.end(),
                          [](const std::string& n) { return n.starts_with("Corvane_Nx4400io_"); }),
            4);
  // Set equality catches both extra exports and missing ones.
  EXPECT_EQ(defined, declared);
}

TEST_F(ExportTest, SdkVersionStoresTheWordAndWritesTwoLines) {
  UINT version = 0;
  ASSERT_EQ(Corvane_Nx4kio_GetSdkVersion(&version), 1);
  EXPECT_EQ(version, 0x00020302u);
  EXPECT_EQ(version, NX4K_SDK_VERSION);
  auto lines = FileLines(m_path);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_TRUE(lines[0].starts_with("06/01/2010 14:05:09 : Corvane_Nx4kio_GetSdkVersion Entry:")) << lines[0];
  // The number after the last colon of the Entry line must be positive.
  EXPECT_GT(std::stoi(lines[0].substr(lines[0].rfind(':') + 1)), 0);
  EXPECT_EQ(lines[1], "06/01/2010 14:05:09 : Corvane_Nx4kio_GetSdkVersion");
}

TEST_F(ExportTest, NullVersionPointerIsRefusedWithALine) {
  EXPECT_EQ(Corvane_Nx4kio_GetSdkVersion(nullptr), 0);
  auto lines = FileLines(m_path);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1], "06/01/2010 14:05:09 : Corvane_Nx4kio_GetSdkVersion puiVersion is null result=0");
}

TEST_F(ExportTest, CallerTextReachesTheLogLiterally) {
  // Accepted: the name is used as text for the file name.
  const std::string odd = "%n%s%x_" + std::to_string(getpid());
  ASSERT_EQ(Corvane_Nx4kio_SetWriteLogFileName(odd.c_str()), 1);
  // Listed for removal in TearDown, because this file is not at m_path.
  m_created.push_back(PathFor(odd));
  UINT version = 0;
  ASSERT_EQ(Corvane_Nx4kio_GetSdkVersion(&version), 1);
  EXPECT_EQ(FileLines(PathFor(odd)).size(), 2u);

  // Refused: the refusal line shows it as text, and the log keeps its file.
  EXPECT_EQ(Corvane_Nx4kio_SetWriteLogFileName("../%n%s%n"), 0);
  auto lines = FileLines(PathFor(odd));
  // The refusal adds a third line to the file still in use, the odd-named one.
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_NE(lines[2].find("\"../%n%s%n\""), std::string::npos) << lines[2];
}

TEST_F(ExportTest, RefusedLogNamesKeepTheCurrentFile) {
  const std::string tooLong(201, 'c');
  const char* refused[] = {nullptr, "a/b", "a\\b", "..", "cr\r", tooLong.c_str()};
  for (const char* name : refused) EXPECT_EQ(Corvane_Nx4kio_SetWriteLogFileName(name), 0);
  UINT version = 0;
  ASSERT_EQ(Corvane_Nx4kio_GetSdkVersion(&version), 1);
  // Each of the six refusals writes one line and the successful Get writes two, 8 in all.
  EXPECT_EQ(FileLines(m_path).size(), std::size(refused) + 2);
  // No file name in the folder may contain the refused carriage-return name.
  for (const auto& entry : fs::directory_iterator(m_folder))
    EXPECT_EQ(entry.path().filename().string().find("cr\r"), std::string::npos);
}

TEST_F(ExportTest, WriteFlagSwitchesTheLog) {
  EXPECT_EQ(Corvane_Nx4kio_SetWriteFlag(0), 1);
  UINT version = 0;
  EXPECT_EQ(Corvane_Nx4kio_GetSdkVersion(&version), 1);
  EXPECT_EQ(version, NX4K_SDK_VERSION);
  EXPECT_FALSE(fs::exists(m_path));
  // Any nonzero flag, 5 here, turns writing back on.
  EXPECT_EQ(Corvane_Nx4kio_SetWriteFlag(5), 1);
  EXPECT_EQ(Corvane_Nx4kio_GetSdkVersion(&version), 1);
  EXPECT_EQ(FileLines(m_path).size(), 2u);
}

TEST(ExportHeader, CompilesAndCallsFromC) { EXPECT_EQ(NxCheckHeaderFromC(), 1); }

TEST(LibraryLife, LoadsAndUnloadsWithDlopen) {
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // The helper receives the library path as its only argument and reports failure through its
    // exit code.
    execl(NX_UNLOAD_HELPER_PATH, NX_UNLOAD_HELPER_PATH, NX_LIBRARY_PATH, static_cast<char*>(nullptr));
    // _exit avoids running the test program's exit handlers in the child when exec fails.
    _exit(127);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status)) << "helper died with signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace

// The framed record area: the frame's bytes as another process sees them, the record
// errors, a create that cannot be done, and who may reach the area.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <vector>

#include <nxplatform/kernel_objects.h>

#include "FFMServer.h"

namespace {

uint32_t WordAt(const void* view, size_t offset) {
  uint32_t v = 0;
  std::memcpy(&v, static_cast<const unsigned char*>(view) + offset, 4);
  return v;
}

std::vector<unsigned char> Bytes(const CFFMServer& area, size_t n) {
  const auto* p = static_cast<const unsigned char*>(area.GetBuffer());
  return std::vector<unsigned char>(p, p + n);
}

std::filesystem::path ObjectFile(const std::string& name) {
  return std::filesystem::path(nxplat::NamespaceRoot()) / ("mapping-" + name);
}

// A record written by one side is read by the other as the frame fixes it: header
// words at 0, 4 and 8, reserved bytes 0, data from byte 31.
TEST(FFMServer, RecordFrameSeenFromTheOtherSide) {
  CFFMServer server("FrameTest", 0);
  ASSERT_NE(server.GetBuffer(), nullptr);
  EXPECT_EQ(server.IsCreated(), TRUE);
  EXPECT_EQ(server.GetSize(), kFFMDefaultSize);
  CFFMServer client;
  ASSERT_TRUE(client.Open("FrameTest", 0));
  EXPECT_EQ(client.GetSize(), kFFMDefaultSize);

  std::memset(server.GetBuffer(), 0xEE, 64);
  const uint32_t words[3] = {0x11223344, 0x55667788, 0x99AABBCC};
  ASSERT_TRUE(server.WriteData(7, sizeof words, words));
  const void* v = client.GetBuffer();
  EXPECT_EQ(WordAt(v, 0), kFFMSignature);
  EXPECT_EQ(WordAt(v, 4), 7u);
  EXPECT_EQ(WordAt(v, 8), 12u);
  for (size_t i = 12; i < 31; ++i) EXPECT_EQ(static_cast<const unsigned char*>(v)[i], 0) << i;
  EXPECT_EQ(WordAt(v, 31), 0x11223344u);
  EXPECT_EQ(WordAt(v, 39), 0x99AABBCCu);
  EXPECT_EQ(static_cast<const unsigned char*>(v)[43], 0xEE) << "nothing beyond the data";

  DWORD dwSize = 99;
  ASSERT_TRUE(client.GetDataSize(&dwSize));
  EXPECT_EQ(dwSize, 12u);
  uint32_t read[3] = {};
  ASSERT_TRUE(client.ReadData(0, sizeof read, read));
  EXPECT_EQ(std::memcmp(read, words, sizeof read), 0);

  // An empty record still has its header's last byte: byte 31 becomes 0.
  ASSERT_TRUE(server.WriteData(1, 0, nullptr));
  EXPECT_EQ(WordAt(v, 8), 0u);
  EXPECT_EQ(static_cast<const unsigned char*>(v)[31], 0);

  // The largest record fills the area to its last byte; one more is refused.
  std::vector<unsigned char> big(server.GetCapacity(), 0x5A);
  EXPECT_EQ(server.GetCapacity(), kFFMDefaultSize - 31);
  ASSERT_TRUE(server.WriteData(1, DWORD(big.size()), big.data()));
  EXPECT_EQ(static_cast<const unsigned char*>(v)[kFFMDefaultSize - 1], 0x5A);
  big.push_back(0);
  EXPECT_FALSE(server.WriteData(1, DWORD(big.size()), big.data()));
  EXPECT_EQ(server.GetLastError(), kFFMErrorTooLong);
  EXPECT_FALSE(client.ReadData(0, DWORD(big.size()), big.data()));
  EXPECT_EQ(client.GetLastError(), kFFMErrorTooLong);
}

TEST(FFMServer, RecordErrors) {
  CFFMServer area("ErrorTest", 4096);
  ASSERT_NE(area.GetBuffer(), nullptr);
  const uint32_t word = 0xCAFE;
  ASSERT_TRUE(area.WriteData(3, 4, &word));
  const std::vector<unsigned char> before = Bytes(area, 64);

  // Flag 0 writes nothing.
  EXPECT_FALSE(area.WriteData(0, 4, &word));
  EXPECT_EQ(area.GetLastError(), kFFMErrorNoRecord);
  EXPECT_EQ(Bytes(area, 64), before);
  // A length without data.
  EXPECT_FALSE(area.WriteData(3, 4, nullptr));
  EXPECT_EQ(area.GetLastError(), kFFMErrorNoData);
  EXPECT_FALSE(area.ReadData(0, 4, nullptr));
  EXPECT_EQ(area.GetLastError(), kFFMErrorNoData);
  EXPECT_EQ(Bytes(area, 64), before);

  // Another signature: not a record of ours, size 0.
  auto* view = static_cast<unsigned char*>(area.GetBuffer());
  view[0] ^= 0xFF;
  DWORD dwSize = 99;
  EXPECT_FALSE(area.GetDataSize(&dwSize));
  EXPECT_EQ(dwSize, 0u);
  EXPECT_EQ(area.GetLastError(), kFFMErrorBadSignature);
  // Flag 0: no record.
  view[0] ^= 0xFF;
  std::memset(view + 4, 0, 4);
  dwSize = 99;
  EXPECT_FALSE(area.GetDataSize(&dwSize));
  EXPECT_EQ(dwSize, 0u);
  EXPECT_EQ(area.GetLastError(), kFFMErrorNoRecord);

  // Closed: every record operation reports that nothing is mapped.
  area.Close();
  EXPECT_EQ(area.GetBuffer(), nullptr);
  uint32_t out = 0;
  dwSize = 99;
  EXPECT_FALSE(area.GetDataSize(&dwSize));
  EXPECT_EQ(dwSize, 0u);
  EXPECT_EQ(area.GetLastError(), kFFMErrorNoView);
  area.ReadData(0, 4, &out);
  EXPECT_EQ(area.GetLastError(), kFFMErrorNoView);
  area.WriteData(1, 4, &word);
  EXPECT_EQ(area.GetLastError(), kFFMErrorNoView);
}

// A create that cannot be done (something that is not an area sits where the area's
// object would be) leaves the object reset with the error recorded; an open of a name
// nobody holds fails.
TEST(FFMServer, FailedCreateAndOpenLeaveTheObjectReset) {
  std::filesystem::create_directories(ObjectFile("Blocked"));
  CFFMServer area;
  EXPECT_FALSE(area.Create("Blocked", 4096));
  EXPECT_EQ(area.GetBuffer(), nullptr);
  EXPECT_EQ(area.GetSize(), 0u);
  EXPECT_EQ(area.IsCreated(), FALSE);
  EXPECT_NE(area.GetLastError(), 0u);

  EXPECT_FALSE(area.Open("NobodyHoldsThis", 0));
  EXPECT_EQ(area.GetBuffer(), nullptr);
  EXPECT_EQ(area.IsOpened(), FALSE);
  EXPECT_NE(area.GetLastError(), 0u);

  // Too small for the frame, or smaller than asked for.
  EXPECT_FALSE(area.Create("Tiny", 31));
  CFFMServer small("Small", 64);
  ASSERT_NE(small.GetBuffer(), nullptr);
  EXPECT_FALSE(area.Open("Small", 65));
  EXPECT_EQ(area.GetBuffer(), nullptr);

  // No name is the default name.
  CFFMServer unnamed(nullptr, 0);
  ASSERT_NE(unnamed.GetBuffer(), nullptr);
  EXPECT_TRUE(std::filesystem::exists(ObjectFile(kFFMDefaultMapName)));
}

// The area is its owner's alone: its object is 0600 in a 0700 folder, and a process of
// another user cannot open it.
TEST(FFMServer, AreaIsOwnerOnly) {
  CFFMServer area("OwnerOnly", 4096);
  ASSERT_NE(area.GetBuffer(), nullptr);
  struct stat st {};
  ASSERT_EQ(stat(ObjectFile("OwnerOnly").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  ASSERT_EQ(stat(nxplat::NamespaceRoot().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);

  if (geteuid() != 0) GTEST_SKIP() << "another user can be tried only when the test runs as root";
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(2);
    CFFMServer other;
    _exit(other.Open("OwnerOnly", 0) ? 1 : 0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: another user opened the area; 2: could not become another user";
}

}  // namespace

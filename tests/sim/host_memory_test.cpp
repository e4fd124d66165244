// Copies to and from a client's memory: a range the client may not use fails the copy and
// never faults the process, with the fault guard and with the ranges checked first; faults
// that are not the copy's still reach whoever handled them before.
#include <gtest/gtest.h>

#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "SimControl.h"
#include "SimCore.h"

namespace {

using nxsim::core::CopyFromUser;
using nxsim::core::CopyToUser;

const size_t kPage = size_t(sysconf(_SC_PAGESIZE));

// Pages of our own whose protection a case sets; unmapped when it goes.
class Pages {
 public:
  explicit Pages(size_t count) : m_bytes(count * kPage) {
    void* p = mmap(nullptr, m_bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    m_base = p == MAP_FAILED ? nullptr : static_cast<uint8_t*>(p);
    if (m_base) std::memset(m_base, 0x5A, m_bytes);
  }
  ~Pages() {
    if (!m_base) return;
    // Only what is still ours: the addresses of unmapped pages may hold others' memory now.
    munmap(m_base, m_goneFirst * kPage);
    const size_t goneEnd = (m_goneFirst + m_goneCount) * kPage;
    if (goneEnd < m_bytes) munmap(m_base + goneEnd, m_bytes - goneEnd);
  }
  uint8_t* page(size_t n) const { return m_base + n * kPage; }
  bool Protect(size_t first, size_t count, int protection) const {
    return mprotect(page(first), count * kPage, protection) == 0;
  }
  bool Unmap(size_t first, size_t count) {
    m_goneFirst = first;
    m_goneCount = count;
    return munmap(page(first), count * kPage) == 0;
  }
  bool ok() const { return m_base != nullptr; }

 private:
  size_t m_bytes;
  uint8_t* m_base = nullptr;
  size_t m_goneFirst = 0, m_goneCount = 0;  // the unmapped pages
};

uint64_t Address(const void* p) { return uint64_t(reinterpret_cast<uintptr_t>(p)); }

class HostMemory : public ::testing::Test {
 protected:
  void TearDown() override { nxsim::UseFaultGuardedCopy(true); }
};

// Sizes around the small-copy limit and a frame, at an odd start, both ways.
TEST_F(HostMemory, UsableRangesCopyExactly) {
  for (const bool guard : {true, false}) {
    nxsim::UseFaultGuardedCopy(guard);
    for (const size_t bytes : {size_t(1), size_t(24), size_t(64 * 1024), size_t(64 * 1024 + 1), size_t(829440)}) {
      SCOPED_TRACE(std::to_string(bytes) + (guard ? " bytes, guarded" : " bytes, checked first"));
      std::vector<uint8_t> source(bytes + 3), back(bytes + 3, 0), local(bytes);
      for (size_t i = 0; i < source.size(); ++i) source[i] = uint8_t(i * 7 + 1);
      ASSERT_TRUE(CopyFromUser(local.data(), Address(source.data() + 3), bytes));
      EXPECT_EQ(0, std::memcmp(local.data(), source.data() + 3, bytes));
      ASSERT_TRUE(CopyToUser(Address(back.data() + 3), local.data(), bytes));
      EXPECT_EQ(0, std::memcmp(back.data() + 3, source.data() + 3, bytes));
      EXPECT_EQ(back[0], 0);  // nothing before the range
    }
  }
}

// Unusable ranges, in full or in their last page only, small and large. A failed copy from
// the client leaves the local block as it was.
TEST_F(HostMemory, UnusableRangesFailWithoutAFault) {
  struct Case {
    const char* what;
    bool toUser;
    int protection;  // of the bad pages; -1: unmapped
    bool lastPageOnly;
  };
  const Case cases[] = {
      {"from inaccessible memory", false, PROT_NONE, false},
      {"from a range whose last page is inaccessible", false, PROT_NONE, true},
      {"from a range whose last page is unmapped", false, -1, true},
      {"into read-only memory", true, PROT_READ, false},
      {"into a range whose last page is read-only", true, PROT_READ, true},
      {"into unmapped memory", true, -1, false},
  };
  for (const bool guard : {true, false}) {
    nxsim::UseFaultGuardedCopy(guard);
    for (const size_t pages : {size_t(1), size_t(204)}) {
      for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.what) + ", " + std::to_string(pages) + " pages" +
                     (guard ? ", guarded" : ", checked first"));
        Pages memory(pages);
        ASSERT_TRUE(memory.ok());
        const size_t bytes = pages * kPage - 8;
        std::vector<uint8_t> local(bytes, 0xC3);  // before the unmap, which frees the addresses
        const size_t first = c.lastPageOnly ? pages - 1 : 0;
        const size_t count = c.lastPageOnly ? 1 : pages;
        ASSERT_TRUE(c.protection < 0 ? memory.Unmap(first, count) : memory.Protect(first, count, c.protection));
        if (c.toUser) {
          EXPECT_FALSE(CopyToUser(Address(memory.page(0) + 8), local.data(), bytes));
        } else {
          EXPECT_FALSE(CopyFromUser(local.data(), Address(memory.page(0) + 8), bytes));
          EXPECT_EQ(local, std::vector<uint8_t>(bytes, 0xC3));
        }
      }
    }
  }
}

TEST_F(HostMemory, RangesThatWrapOrStartAtZeroFail) {
  uint8_t local[16] = {};
  EXPECT_FALSE(CopyFromUser(local, 0, sizeof local));
  EXPECT_FALSE(CopyToUser(0, local, sizeof local));
  EXPECT_FALSE(CopyFromUser(local, UINT64_MAX - 4, sizeof local));
  EXPECT_TRUE(CopyFromUser(local, 0, 0));
}

// A thread that blocks SIGSEGV would be ended by a fault whatever the handler, so its
// copies are checked first. A fresh thread: the guard's checks are remembered per thread.
TEST_F(HostMemory, ThreadThatBlocksFaultsIsCheckedFirst) {
  Pages memory(204);
  ASSERT_TRUE(memory.ok());
  ASSERT_TRUE(memory.Protect(0, 204, PROT_NONE));
  std::vector<uint8_t> local(204 * kPage);
  ASSERT_TRUE(CopyToUser(Address(local.data()), local.data(), 16));  // the guard is in place
  bool copied = true;
  std::thread([&] {
    sigset_t faults;
    sigemptyset(&faults);
    sigaddset(&faults, SIGSEGV);
    sigaddset(&faults, SIGBUS);
    pthread_sigmask(SIG_BLOCK, &faults, nullptr);
    copied = CopyFromUser(local.data(), Address(memory.page(0)), local.size());
  }).join();
  EXPECT_FALSE(copied);
}

int g_clientFaults = 0;
void ClientHandler(int) { ++g_clientFaults; }

// A handler a client puts in after ours takes the faults; the copies are then checked
// first and the client's handler never sees one of theirs.
TEST_F(HostMemory, HandlerPutInLaterTurnsTheGuardOff) {
  Pages memory(204);
  ASSERT_TRUE(memory.ok());
  ASSERT_TRUE(memory.Protect(0, 204, PROT_NONE));
  std::vector<uint8_t> local(204 * kPage);
  ASSERT_TRUE(CopyToUser(Address(local.data()), local.data(), 16));
  struct sigaction client {}, previous {};
  client.sa_handler = ClientHandler;
  sigemptyset(&client.sa_mask);
  ASSERT_EQ(sigaction(SIGSEGV, &client, &previous), 0);
  bool copied = true;
  std::thread([&] { copied = CopyFromUser(local.data(), Address(memory.page(0)), local.size()); }).join();
  sigaction(SIGSEGV, &previous, nullptr);
  EXPECT_FALSE(copied);
  EXPECT_EQ(g_clientFaults, 0);
}

bool EndedAbnormally(int status) {
  return WIFSIGNALED(status) || (WIFEXITED(status) && WEXITSTATUS(status) != 0 && WEXITSTATUS(status) != 42);
}

void FaultOutsideACopy() {
  Pages memory(1);
  memory.Protect(0, 1, PROT_NONE);
  *reinterpret_cast<volatile uint8_t*>(memory.page(0)) = 1;
}

using HostMemoryDeathTest = HostMemory;

// The guard catches only its own copies: any other fault still ends the process, or goes
// to the handler the process had before the guard came.
TEST_F(HostMemoryDeathTest, OtherFaultsGoWhereTheyWentBefore) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");  // a fresh process: the guard not yet in place
  EXPECT_EXIT(
      {
        uint8_t byte = 0;
        CopyToUser(Address(&byte), &byte, 1);
        FaultOutsideACopy();
      },
      EndedAbnormally, "");
  EXPECT_EXIT(
      {
        struct sigaction own {};
        own.sa_handler = [](int) { _exit(42); };
        sigemptyset(&own.sa_mask);
        sigaction(SIGSEGV, &own, nullptr);
        std::vector<uint8_t> local(8 * kPage);
        CopyToUser(Address(local.data()), local.data(), local.size());
        Pages memory(1);
        memory.Protect(0, 1, PROT_NONE);
        CopyFromUser(local.data(), Address(memory.page(0)), kPage);  // the guard's own fault
        FaultOutsideACopy();
      },
      ::testing::ExitedWithCode(42), "");
}

}  // namespace

// Copies to and from a client's memory: a range the client may not use fails the copy and
// never faults the process, with the fault guard and with the ranges checked first; faults
// that are not the copy's still reach whoever handled them before.
#include <gtest/gtest.h>

#include <fcntl.h>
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

// A file of one page mapped four pages long: the pages past its end raise SIGBUS.
class FilePastItsEnd {
 public:
  FilePastItsEnd() {
    char name[] = "/tmp/nx4k-host-memory-XXXXXX";
    const int fd = mkstemp(name);
    if (fd < 0) return;
    unlink(name);
    if (ftruncate(fd, off_t(kPage)) == 0) {
      void* p = mmap(nullptr, 4 * kPage, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
      m_base = p == MAP_FAILED ? nullptr : static_cast<uint8_t*>(p);
    }
    close(fd);
  }
  ~FilePastItsEnd() {
    if (m_base) munmap(m_base, 4 * kPage);
  }
  uint8_t* base() const { return m_base; }

 private:
  uint8_t* m_base = nullptr;
};

class HostMemory : public ::testing::Test {
 protected:
  void TearDown() override { nxsim::UseFaultGuardedCopy(true); }
};

// Sizes around the small-copy limit and a frame, at an odd start, both ways.
TEST_F(HostMemory, UsableRangesCopyExactly) {
  for (const bool guard : {true, false}) {
    const bool guarded = nxsim::UseFaultGuardedCopy(guard) && guard;
    const uint64_t before = nxsim::FaultGuardedCopies();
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
    // Every copy of the round went the way asked (none under the guard in a sanitizer build).
    EXPECT_EQ(nxsim::FaultGuardedCopies() - before, guarded ? 10u : 0u);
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

TEST_F(HostMemory, FileMappingPastItsEndFails) {
  FilePastItsEnd file;
  ASSERT_NE(file.base(), nullptr);
  std::vector<uint8_t> local(2 * kPage, 0xC3);
  for (const bool guard : {true, false}) {
    SCOPED_TRACE(guard ? "guarded" : "checked first");
    nxsim::UseFaultGuardedCopy(guard);
    EXPECT_FALSE(CopyFromUser(local.data(), Address(file.base() + kPage / 2), local.size()));
    EXPECT_EQ(local, std::vector<uint8_t>(local.size(), 0xC3));
    EXPECT_FALSE(CopyToUser(Address(file.base() + kPage / 2), local.data(), local.size()));
    EXPECT_TRUE(CopyToUser(Address(file.base()), local.data(), kPage));  // the page it has
  }
}

// Made-up addresses: zero, wrapping, and outside user space (which faults without an
// address).
TEST_F(HostMemory, AddressesNoClientCouldOwnFail) {
  uint8_t local[16] = {};
  for (const bool guard : {true, false}) {
    nxsim::UseFaultGuardedCopy(guard);
    for (const uint64_t address : {uint64_t(0), UINT64_MAX - 4, uint64_t(1) << 47, uint64_t(0xDEADBEEFDEADBEEF),
                                   uint64_t(0xFFFF800000001000), uint64_t(0x00007FFFFFFFFFF8)}) {
      SCOPED_TRACE(std::to_string(address) + (guard ? ", guarded" : ", checked first"));
      EXPECT_FALSE(CopyFromUser(local, address, sizeof local));
      EXPECT_FALSE(CopyToUser(address, local, sizeof local));
    }
  }
  EXPECT_TRUE(CopyFromUser(local, 0, 0));
}

// Killed by the signal, or under a sanitizer, whose handler reports it: AddressSanitizer
// exits with 1, ThreadSanitizer with 66.
bool EndedAbnormally(int status) {
  return WIFSIGNALED(status) || (WIFEXITED(status) && (WEXITSTATUS(status) == 1 || WEXITSTATUS(status) == 66));
}

void FaultOutsideACopy() {
  Pages memory(1);
  memory.Protect(0, 1, PROT_NONE);
  *reinterpret_cast<volatile uint8_t*>(memory.page(0)) = 1;
}

// Puts the guard in place, as the first transfer of a process does.
void FirstCopy() {
  std::vector<uint8_t> local(8 * kPage);
  CopyToUser(Address(local.data()), local.data(), local.size());
}

volatile sig_atomic_t g_inCopy = 0;
volatile sig_atomic_t g_calls = 0;

void InstallHandler(void (*handler)(int), int flags = 0) {
  struct sigaction own {};
  own.sa_handler = handler;
  own.sa_flags = flags;
  sigemptyset(&own.sa_mask);
  sigaction(SIGSEGV, &own, nullptr);
}

// A bad range copied from the way a client would hand it over; exits 3 when it was copied.
void CopyFromInaccessible() {
  Pages memory(4);
  memory.Protect(0, 4, PROT_NONE);
  std::vector<uint8_t> local(4 * kPage);
  g_inCopy = 1;
  const bool copied = CopyFromUser(local.data(), Address(memory.page(0)), local.size());
  g_inCopy = 0;
  if (copied) _exit(3);
}

using HostMemoryDeathTest = HostMemory;

// Each case in a fresh process, so the guard comes after what the case sets up. The
// guard catches only its own copies: any other fault, and a SIGSEGV sent by anyone,
// ends the process or goes to the handler the process had before, as that handler asked.
TEST_F(HostMemoryDeathTest, OtherFaultsGoWhereTheyWentBefore) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        FirstCopy();
        FaultOutsideACopy();
      },
      EndedAbnormally, "")
      << "a fault outside a copy, default action";
  EXPECT_EXIT(
      {
        FirstCopy();
        raise(SIGSEGV);
        _exit(5);
      },
      EndedAbnormally, "")
      << "a sent SIGSEGV, default action";
  EXPECT_EXIT(
      {
        InstallHandler([](int) { _exit(g_inCopy ? 43 : 42); });
        FirstCopy();
        CopyFromInaccessible();  // the guard's own fault: the handler does not see it
        FaultOutsideACopy();
      },
      ::testing::ExitedWithCode(42), "")
      << "an earlier handler";
  EXPECT_EXIT(
      {
        // Reset on first delivery: it returns once, and the fault then ends the process.
        InstallHandler(
            [](int) {
              g_calls = g_calls + 1;
              if (g_calls > 1) _exit(44);
            },
            SA_RESETHAND);
        FirstCopy();
        FaultOutsideACopy();
      },
      ::testing::KilledBySignal(SIGSEGV), "")
      << "an earlier one-shot handler";
}

// A handler a client puts in after ours takes the faults; the copies are then checked
// first and that handler never sees one of theirs. A thread that blocks SIGSEGV would be
// ended by a fault whatever the handler, so its copies are checked first too. Fresh
// threads: the guard's checks are remembered per thread for a short while.
TEST_F(HostMemoryDeathTest, CopiesTheGuardCannotCoverAreCheckedFirst) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        FirstCopy();
        InstallHandler([](int) { _exit(43); });
        std::thread(CopyFromInaccessible).join();
        _exit(0);
      },
      ::testing::ExitedWithCode(0), "")
      << "a handler put in later";
  EXPECT_EXIT(
      {
        FirstCopy();
        std::thread([] {
          sigset_t faults;
          sigemptyset(&faults);
          sigaddset(&faults, SIGSEGV);
          sigaddset(&faults, SIGBUS);
          pthread_sigmask(SIG_BLOCK, &faults, nullptr);
          CopyFromInaccessible();
        }).join();
        _exit(0);
      },
      ::testing::ExitedWithCode(0), "")
      << "a thread that blocks the fault signals";
  EXPECT_EXIT(
      {
        FirstCopy();
        struct sigaction own {};
        own.sa_handler = [](int) { _exit(43); };
        sigemptyset(&own.sa_mask);
        sigaction(SIGBUS, &own, nullptr);
        std::thread([] {
          FilePastItsEnd file;
          std::vector<uint8_t> local(2 * kPage);
          if (CopyFromUser(local.data(), Address(file.base() + kPage), local.size())) _exit(3);
        }).join();
        _exit(0);
      },
      ::testing::ExitedWithCode(0), "")
      << "a SIGBUS handler put in later";
}

}  // namespace

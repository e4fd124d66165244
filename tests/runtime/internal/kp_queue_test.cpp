// The bounded queue: order and bounds, peeking, waiting readers and their wake-ups.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <set>
#include <thread>
#include <vector>

#include <nxplatform/clock.h>

#include "KpQueue.h"

namespace {

using namespace std::chrono_literals;

struct Record {
  uint32_t id = 0;
  uint64_t payload = 0;
};

constexpr uint32_t kLongWaitMs = 60000;  // never reached when the test passes

// Spins until `count` readers have announced a wait (bounded, so a broken queue fails
// the test instead of hanging it).
bool AwaitReaders(const CKpQueue<Record>& queue, UINT count) {
  const auto until = std::chrono::steady_clock::now() + 20s;
  while (queue.ReadersWaiting() < count) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::yield();
  }
  return true;
}

// A reader on a thread of its own; its Pop's record id, or -1 when the Pop failed.
std::future<int64_t> WaitingReader(CKpQueue<Record>& queue) {
  return std::async(std::launch::async, [&queue] {
    Record r;
    return queue.Pop(&r, TRUE) ? static_cast<int64_t>(r.id) : int64_t{-1};
  });
}

}  // namespace

TEST(KpQueue, QueueWithoutSlotsIsFullAndEmpty) {
  CKpQueue<Record> queue(10000);
  EXPECT_TRUE(queue.IsFull());
  EXPECT_TRUE(queue.IsEmpty());
  EXPECT_FALSE(queue.Push(Record{1, 0}));
  Record r;
  EXPECT_FALSE(queue.Pop(&r, FALSE));
  EXPECT_FALSE(queue.RemoveHead());
}

TEST(KpQueue, BoundedAndFirstInFirstOutAcrossTheWrap) {
  CKpQueue<Record> queue(10000);
  ASSERT_TRUE(queue.Resize(8));
  EXPECT_EQ(queue.Capacity(), 8u);
  uint32_t next = 0, expected = 0;
  // Rounds of pushes and pops of different lengths walk the indexes round the ring.
  for (const int round : {8, 3, 5, 8, 1, 7}) {
    for (int i = 0; i < round; ++i, ++next) ASSERT_TRUE(queue.Push(Record{next, next * 3ull})) << next;
    if (round == 8) {
      EXPECT_TRUE(queue.IsFull());
      EXPECT_FALSE(queue.Push(Record{999, 0}));
    }
    for (int i = 0; i < round; ++i) {
      Record r;
      ASSERT_TRUE(queue.Pop(&r, FALSE));
      EXPECT_EQ(r.id, expected);
      EXPECT_EQ(r.payload, expected * 3ull);
      ++expected;
    }
    EXPECT_TRUE(queue.IsEmpty());
  }
}

TEST(KpQueue, GrowingKeepsTheRecordsInOrder) {
  CKpQueue<Record> queue(10000);
  ASSERT_TRUE(queue.Resize(4));
  for (uint32_t id = 0; id < 3; ++id) queue.Push(Record{id, 0});
  Record r;
  queue.Pop(&r, FALSE);
  queue.Pop(&r, FALSE);
  for (uint32_t id = 3; id < 6; ++id) queue.Push(Record{id, 0});  // ids 2..5, wrapped
  ASSERT_TRUE(queue.Resize(8));
  ASSERT_TRUE(queue.Resize(2));  // never shrinks
  EXPECT_EQ(queue.Capacity(), 8u);
  for (uint32_t id = 6; id < 10; ++id) EXPECT_TRUE(queue.Push(Record{id, 0}));
  EXPECT_TRUE(queue.IsFull());
  for (uint32_t id = 2; id < 10; ++id) {
    ASSERT_TRUE(queue.Pop(&r, FALSE));
    EXPECT_EQ(r.id, id);
  }
}

TEST(KpQueue, PeekLeavesTheHeadAndRemoveHeadDropsIt) {
  CKpQueue<Record> queue(10000);
  queue.Resize(2);
  queue.Push(Record{7, 70});
  queue.Push(Record{8, 80});
  Record a, b;
  ASSERT_TRUE(queue.Peek(&a, FALSE));
  ASSERT_TRUE(queue.Peek(&b, TRUE));
  EXPECT_EQ(a.id, 7u);
  EXPECT_EQ(b.id, 7u);
  EXPECT_TRUE(queue.RemoveHead());
  ASSERT_TRUE(queue.Peek(&a, FALSE));
  EXPECT_EQ(a.id, 8u);
  EXPECT_TRUE(queue.RemoveHead());
  EXPECT_FALSE(queue.RemoveHead());
  EXPECT_FALSE(queue.Peek(&a, FALSE));
  EXPECT_FALSE(queue.Pop(nullptr, FALSE));
}

// A waiting reader gives up after the time-out, also once the last record is gone
// (the not-empty event was reset with it).
TEST(KpQueue, WaitOnAnEmptyQueueTimesOut) {
  constexpr uint32_t kTimeoutMs = 50;
  CKpQueue<Record> queue(kTimeoutMs);
  queue.Resize(4);
  queue.Push(Record{1, 0});
  Record r;
  ASSERT_TRUE(queue.Pop(&r, TRUE));
  for (const bool peek : {false, true}) {
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(peek ? queue.Peek(&r, TRUE) : queue.Pop(&r, TRUE));
    EXPECT_GE(std::chrono::steady_clock::now() - start, nxplat::RealDuration(kTimeoutMs));
  }
  EXPECT_EQ(queue.ReadersWaiting(), 0u);
}

TEST(KpQueue, PushWakesAWaitingReader) {
  CKpQueue<Record> queue(kLongWaitMs);
  queue.Resize(4);
  auto reader = WaitingReader(queue);
  ASSERT_TRUE(AwaitReaders(queue, 1));
  ASSERT_TRUE(queue.Push(Record{42, 0}));
  ASSERT_EQ(reader.wait_for(20s), std::future_status::ready);
  EXPECT_EQ(reader.get(), 42);
  EXPECT_TRUE(queue.IsEmpty());
}

// Several readers wait; one push wakes them all, one gets the record and the others
// come back empty-handed at once instead of sleeping out their time-out.
TEST(KpQueue, OnePushWakesEveryWaitingReader) {
  CKpQueue<Record> queue(kLongWaitMs);
  queue.Resize(4);
  std::vector<std::future<int64_t>> readers;
  for (int i = 0; i < 3; ++i) readers.push_back(WaitingReader(queue));
  ASSERT_TRUE(AwaitReaders(queue, 3));
  // Let them all reach the wait itself, not only the announcement (not needed for the
  // outcome, only to make the case the one described).
  std::this_thread::sleep_for(20ms);
  ASSERT_TRUE(queue.Push(Record{5, 0}));
  int got = 0, empty = 0;
  for (auto& reader : readers) {
    ASSERT_EQ(reader.wait_for(20s), std::future_status::ready);
    const int64_t id = reader.get();
    got += id == 5;
    empty += id == -1;
  }
  EXPECT_EQ(got, 1);
  EXPECT_EQ(empty, 2);
}

// A reader that has announced itself but not begun to wait while another thread pushes
// a record, takes it without waiting and pushes the next one: the second push must wake
// the reader. (A single "reader waiting" flag, cleared by the first push, lost this
// wake-up and left the reader asleep with a record in the queue until its time-out.)
// A reader that woke to find the record taken may come back empty-handed, but at once.
TEST(KpQueue, ReaderBetweenAnnouncementAndWaitIsNotForgotten) {
  constexpr uint32_t kTimeoutMs = 5000;
  CKpQueue<Record> queue(kTimeoutMs);
  queue.Resize(4);
  for (uint32_t round = 0; round < 200; ++round) {
    auto reader = std::async(std::launch::async, [&queue] {
      const auto start = std::chrono::steady_clock::now();
      Record r;
      const BOOL ok = queue.Pop(&r, TRUE);
      return std::make_pair(ok, std::chrono::steady_clock::now() - start);
    });
    ASSERT_TRUE(AwaitReaders(queue, 1));
    queue.Push(Record{2 * round, 0});
    Record stolen;
    queue.Pop(&stolen, FALSE);
    queue.Push(Record{2 * round + 1, 0});
    const auto [ok, waited] = reader.get();
    ASSERT_TRUE(ok || waited < nxplat::RealDuration(kTimeoutMs) / 2)
        << "round " << round << ": the reader slept through a queued record";
    Record rest;
    while (queue.Pop(&rest, FALSE)) {
    }
  }
}

// Producers and waiting readers at full speed: every record comes out exactly once.
TEST(KpQueue, EveryRecordIsDeliveredOnceUnderContention) {
  constexpr uint32_t kRecords = 20000;
  constexpr int kReaders = 4;
  CKpQueue<Record> queue(kLongWaitMs);
  queue.Resize(8);
  std::atomic<uint32_t> taken{0};
  std::vector<std::vector<uint32_t>> seen(kReaders);
  std::vector<std::thread> readers;
  for (int i = 0; i < kReaders; ++i) {
    readers.emplace_back([&, i] {
      Record r;
      while (taken.load() < kRecords) {
        if (queue.Pop(&r, TRUE)) {
          if (r.id == UINT32_MAX) break;  // the end marker
          seen[i].push_back(r.id);
          taken.fetch_add(1);
        }
      }
    });
  }
  std::thread producer([&] {
    for (uint32_t id = 0; id < kRecords;) {
      if (queue.Push(Record{id, 0})) ++id;
      else std::this_thread::yield();
    }
  });
  producer.join();
  while (taken.load() < kRecords) std::this_thread::yield();
  for (int i = 0; i < kReaders; ++i) {
    while (!queue.Push(Record{UINT32_MAX, 0})) std::this_thread::yield();
  }
  for (auto& t : readers) t.join();
  std::set<uint32_t> all;
  size_t total = 0;
  for (const auto& ids : seen) {
    total += ids.size();
    all.insert(ids.begin(), ids.end());
    for (size_t k = 1; k < ids.size(); ++k) EXPECT_LT(ids[k - 1], ids[k]);  // each reader sees queue order
  }
  EXPECT_EQ(total, kRecords);
  EXPECT_EQ(all.size(), kRecords);
}

TEST(KpLock, EntersAndLeavesAndIsReentrant) {
  CKpCriticalSection cs;
  {
    CKpLock outer(&cs);
    CKpLock inner(&cs);
    EXPECT_FALSE(std::async(std::launch::async, [&] { return cs.try_lock(); }).get());
  }
  EXPECT_TRUE(std::async(std::launch::async, [&] {
                const bool ok = cs.try_lock();
                if (ok) cs.unlock();
                return ok;
              }).get());
}

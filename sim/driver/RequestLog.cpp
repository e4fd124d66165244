// The request log, which every driver request writes without a lock, and the fault
// rules a test arms, which the requests look at under the bus's lock only while some are
// armed; the requests' pause points for tests.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <vector>

#include "SimCore.h"
#include "SimCoreShared.h"

namespace nxsim::core {

bool TakeFailRule(uint32_t code, uint8_t apiIndex, uint8_t deviceNumber, FailRule* rule) {
  BusState* bus = Bus();
  if (!bus) return false;
  if (bus->armedRules.load(std::memory_order_acquire) == 0) {
    RequestPausePoint("rules");
    return false;
  }
  BusLock lock;
  if (!lock.ok()) return false;
  RequestPausePoint("rules");
  for (FailRule& r : lock.bus().failRules) {
    if (r.code == 0 || r.code != code || r.remaining == 0) continue;
    if (r.apiIndex != 0xFF && r.apiIndex != apiIndex) continue;
    if (r.deviceNumber != 0xFF && r.deviceNumber != deviceNumber) continue;
    if (r.remaining > 0 && --r.remaining == 0) {
      *rule = r;
      r.code = 0;
      lock.bus().armedRules.fetch_sub(1, std::memory_order_acq_rel);
      return true;
    }
    *rule = r;
    return true;
  }
  return false;
}

bool AddFailRule(const FailRule& rule) {
  BusLock lock;
  if (!lock.ok()) return false;
  for (FailRule& r : lock.bus().failRules) {
    if (r.code == 0) {
      // Counted first and armed (its code) last: a writer killed in between leaves the
      // count too high, which sends the requests to the bus lock, whose repair counts the
      // rules again, and no half-written rule.
      lock.bus().armedRules.fetch_add(1, std::memory_order_acq_rel);
      RequestPausePoint("rule");
      FailRule whole = rule;
      whole.code = 0;
      r = whole;
      std::atomic_ref<uint32_t>(r.code).store(rule.code, std::memory_order_release);
      return true;
    }
  }
  return false;
}

void ClearFailRules() {
  BusLock lock;
  if (!lock.ok()) return;
  for (FailRule& r : lock.bus().failRules) r = FailRule{};
  lock.bus().armedRules.store(0, std::memory_order_release);
}

namespace {
// What a reader checks a log entry's words against: they and the sequence number of the
// stamp, hashed.
uint64_t LogCheck(const uint64_t (&words)[kLogEntryWords], uint64_t seq) {
  uint64_t h = Mix64(seq);
  for (uint64_t w : words) h = Mix64(h ^ w);
  return h;
}
}  // namespace

void LogRequest(const RequestLogEntry& entry) {
  BusState* bus = Bus();
  if (!bus) return;
  const uint64_t seq = bus->logNext.fetch_add(1, std::memory_order_acq_rel);
  RequestLogSlot& slot = bus->log[seq % kRequestLogSize];
  // Marked first, so that a reader of the slot's last entry does not take it while it
  // changes; stamped once whole.
  slot.stamp.store(kLogSlotWriting, std::memory_order_relaxed);
  std::atomic_thread_fence(std::memory_order_release);
  RequestLogEntry e = entry;
  e.seq = seq;
  uint64_t words[kLogEntryWords];
  std::memcpy(words, &e, sizeof words);
  for (size_t i = 0; i < kLogEntryWords; ++i) {
    std::atomic_ref<uint64_t>(slot.words[i]).store(words[i], std::memory_order_relaxed);
    if (i == 0) RequestPausePoint("log");
  }
  slot.check.store(LogCheck(words, seq), std::memory_order_relaxed);
  RequestPausePoint("stamp");
  slot.stamp.store(seq + 1, std::memory_order_release);
}

std::vector<RequestLogEntry> ReadRequestLog() {
  std::vector<RequestLogEntry> out;
  BusState* bus = Bus();
  if (!bus) return out;
  const uint64_t next = bus->logNext.load(std::memory_order_acquire);
  const uint64_t first =
      std::max(bus->logFirst.load(std::memory_order_acquire), next > kRequestLogSize ? next - kRequestLogSize : 0);
  out.reserve(size_t(next > first ? next - first : 0));
  for (uint64_t s = first; s < next; ++s) {
    RequestLogSlot& slot = bus->log[s % kRequestLogSize];
    if (slot.stamp.load(std::memory_order_acquire) != s + 1) continue;  // not whole, or written over
    uint64_t words[kLogEntryWords];
    for (size_t i = 0; i < kLogEntryWords; ++i)
      words[i] = std::atomic_ref<uint64_t>(slot.words[i]).load(std::memory_order_relaxed);
    const uint64_t check = slot.check.load(std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_acquire);
    if (slot.stamp.load(std::memory_order_relaxed) != s + 1) continue;
    // Words of a writer that went on after the log wrapped onto its slot: not this entry.
    if (words[0] != s || check != LogCheck(words, s)) continue;
    RequestLogEntry e;
    std::memcpy(&e, words, sizeof e);
    out.push_back(e);
  }
  return out;
}

void ClearRequestLog() {
  if (BusState* bus = Bus()) bus->logFirst.store(bus->logNext.load(std::memory_order_acquire), std::memory_order_release);
}

namespace {
std::atomic<void (*)(const char*)> g_requestPauseFn{nullptr};
}  // namespace

void SetRequestPauseForTest(void (*pause)(const char* where)) { g_requestPauseFn.store(pause); }

void RequestPausePoint(const char* where) {
  if (auto pause = g_requestPauseFn.load(std::memory_order_relaxed)) pause(where);
}

}  // namespace nxsim::core

#include "handle_table.h"

#include <sys/random.h>
#include <unistd.h>

#include <atomic>
#include <ctime>

namespace nxplat::detail {
namespace {

// Value layout before the process key is XORed in: tag (8 bits) | generation (32) |
// slot index (24).
constexpr uint64_t kTag = 0xA5;
constexpr uint32_t kIndexBits = 24;
constexpr uint32_t kMaxSlots = (1u << kIndexBits) - 1;

uint64_t MakeKey() {
  uint64_t key = 0;
  if (getrandom(&key, sizeof key, GRND_NONBLOCK) != ssize_t(sizeof key)) {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    key = (uint64_t(ts.tv_nsec) << 32) ^ uint64_t(ts.tv_sec) ^ (uint64_t(getpid()) << 17);
    key *= 0x9E3779B97F4A7C15ull;
  }
  // Keep the top byte away from the tag and its complement, so a handle is never 0 or
  // all ones (the values callers take for "no handle").
  uint64_t top = key >> 56;
  if (top == kTag || top == (kTag ^ 0xFF)) top ^= 0x01;
  return (key & 0x00FFFFFFFFFFFFFFull) | (top << 56);
}

}  // namespace

namespace {
// Made at the first use without a lock (a function's static would leave a child that a
// fork caught in its making waiting for ever); two first uses at once keep one.
std::atomic<HandleTable*> g_table{nullptr};
}  // namespace

HandleTable& HandleTable::Instance() {
  HandleTable* table = g_table.load(std::memory_order_acquire);
  if (table) return *table;
  auto* made = new HandleTable();
  if (g_table.compare_exchange_strong(table, made, std::memory_order_acq_rel)) return *made;
  delete made;
  return *table;
}

HandleTable::HandleTable() : m_key(MakeKey()) {}

Handle HandleTable::Encode(uint32_t index, uint32_t generation) const {
  const uint64_t raw = (kTag << 56) | (uint64_t(generation) << kIndexBits) | index;
  return reinterpret_cast<Handle>(static_cast<uintptr_t>(raw ^ m_key));
}

bool HandleTable::Decode(Handle handle, uint32_t* index, uint32_t* generation) const {
  const uint64_t raw = uint64_t(reinterpret_cast<uintptr_t>(handle)) ^ m_key;
  if ((raw >> 56) != kTag) return false;
  *index = uint32_t(raw & kMaxSlots);
  *generation = uint32_t(raw >> kIndexBits);
  return true;
}

Handle HandleTable::Insert(std::shared_ptr<KernelObject> object) {
  if (!object) return nullptr;
  std::lock_guard<std::mutex> lock(m_mutex);
  uint32_t index;
  if (!m_free.empty()) {
    index = m_free.front();
    m_free.pop_front();
  } else {
    if (m_slots.size() >= kMaxSlots) return nullptr;
    index = uint32_t(m_slots.size());
    m_slots.emplace_back();
  }
  Slot& slot = m_slots[index];
  slot.object = std::move(object);
  return Encode(index, slot.generation);
}

std::shared_ptr<KernelObject> HandleTable::Lookup(Handle handle) const {
  uint32_t index, generation;
  if (!Decode(handle, &index, &generation)) return nullptr;
  std::lock_guard<std::mutex> lock(m_mutex);
  if (index >= m_slots.size()) return nullptr;
  const Slot& slot = m_slots[index];
  if (slot.generation != generation || !slot.object) return nullptr;
  return slot.object;
}

std::shared_ptr<KernelObject> HandleTable::Remove(Handle handle) {
  uint32_t index, generation;
  if (!Decode(handle, &index, &generation)) return nullptr;
  std::lock_guard<std::mutex> lock(m_mutex);
  if (index >= m_slots.size()) return nullptr;
  Slot& slot = m_slots[index];
  if (slot.generation != generation || !slot.object) return nullptr;
  std::shared_ptr<KernelObject> object = std::move(slot.object);
  slot.object.reset();
  if (++slot.generation == 0) slot.generation = 1;
  m_free.push_back(index);
  return object;
}

}  // namespace nxplat::detail

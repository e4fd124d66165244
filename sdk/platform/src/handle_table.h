// Process-local handles: opaque pointer-sized values that name an entry of one table.
// Every use looks the value up, so a closed, foreign or made-up value finds nothing
// and is never dereferenced. Internal.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include "nxplatform/kernel_objects.h"

namespace nxplat::detail {

enum class ObjectKind : uint32_t { Mutex = 1, Event = 2, Mapping = 3 };

class KernelObject {
 public:
  explicit KernelObject(ObjectKind kind) : m_kind(kind) {}
  virtual ~KernelObject() = default;
  KernelObject(const KernelObject&) = delete;
  KernelObject& operator=(const KernelObject&) = delete;

  ObjectKind kind() const { return m_kind; }

 private:
  const ObjectKind m_kind;
};

class HandleTable {
 public:
  // The one table of the process (never destroyed, so handles stay checkable while
  // the process exits).
  static HandleTable& Instance();

  // Null when the table is full.
  Handle Insert(std::shared_ptr<KernelObject> object);
  // The object, kept alive by the returned reference even if the handle is closed
  // meanwhile; null for a value that is not an open handle of this process.
  std::shared_ptr<KernelObject> Lookup(Handle handle) const;
  // Takes the entry out; the caller drops the reference outside the table's lock.
  std::shared_ptr<KernelObject> Remove(Handle handle);
  // Held across a fork, so that the child never inherits the table half changed.
  void LockForFork() { m_mutex.lock(); }
  void UnlockAfterFork() { m_mutex.unlock(); }

 private:
  HandleTable();

  struct Slot {
    uint32_t generation = 1;
    std::shared_ptr<KernelObject> object;
  };
  bool Decode(Handle handle, uint32_t* index, uint32_t* generation) const;
  Handle Encode(uint32_t index, uint32_t generation) const;

  mutable std::mutex m_mutex;
  std::vector<Slot> m_slots;
  std::deque<uint32_t> m_free;  // FIFO, so a freed slot is reused as late as possible
  uint64_t m_key;               // per process, so another process's values do not match
};

}  // namespace nxplat::detail

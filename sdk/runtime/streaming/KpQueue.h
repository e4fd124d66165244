// A bounded first-in-first-out queue of plain records for several threads, and the
// scope lock it takes around its critical section.
//
// CKpQueue<T> copies records in and out by value; a reader may wait for a record when
// the queue is empty. The not-empty event is a manual-reset event: a waiting reader
// announces itself under the lock and waits outside it, for up to m_dwTimeout ms of the
// SDK clock. While any reader is announced, every push sets the event, and the removal
// that empties the queue resets it, so a reader never sleeps through a record that
// arrived after its announcement (whatever other readers took meanwhile). A reader
// that wakes to find the record taken by another returns 0 without a second wait.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <new>
#include <type_traits>

#include <nxplatform/kernel_objects.h>

#include "NxTypes.h"

// A critical section: re-entrant for the thread that holds it.
using CKpCriticalSection = std::recursive_mutex;

// Enters a critical section for the lifetime of the object.
class CKpLock {
 public:
  explicit CKpLock(CKpCriticalSection* pcs) : m_pcs(pcs) { m_pcs->lock(); }
  virtual ~CKpLock() { m_pcs->unlock(); }
  CKpLock(const CKpLock&) = delete;
  CKpLock& operator=(const CKpLock&) = delete;

 private:
  CKpCriticalSection* m_pcs;
};

template <class T>
class CKpQueue {
  static_assert(std::is_default_constructible_v<T> && std::is_copy_assignable_v<T>, "CKpQueue carries plain records");

 public:
  explicit CKpQueue(uint32_t dwTimeout)
      : m_dwTimeout(dwTimeout), m_hNotEmpty(nxplat::CreateNamedEvent("", true, false)) {}
  virtual ~CKpQueue() {
    if (m_hNotEmpty) nxplat::CloseObject(m_hNotEmpty);
  }
  CKpQueue(const CKpQueue&) = delete;
  CKpQueue& operator=(const CKpQueue&) = delete;

  // Grows the queue to uiCapacity slots (never shrinks). Records already held keep
  // their order. FALSE, with the queue unchanged, when the slots cannot be allocated.
  BOOL Resize(UINT uiCapacity) {
    CKpLock lock(&m_cs);
    const UINT uiOld = m_uiCapacity.load(std::memory_order_relaxed);
    if (uiCapacity <= uiOld) return TRUE;
    std::unique_ptr<T[]> pItems(new (std::nothrow) T[uiCapacity]());
    if (!pItems) return FALSE;
    const UINT uiCount = m_uiCount.load(std::memory_order_relaxed);
    for (UINT i = 0; i < uiCount; ++i) pItems[i] = m_pItems[(m_uiHead + i) % uiOld];
    m_pItems = std::move(pItems);
    m_uiCapacity.store(uiCapacity, std::memory_order_relaxed);
    m_uiHead = 0;
    m_uiTail = uiCount % uiCapacity;
    return TRUE;
  }

  // Appends a copy of item; FALSE when the queue is full (or has no slots).
  BOOL Push(const T& item) {
    CKpLock lock(&m_cs);
    const UINT uiCount = m_uiCount.load(std::memory_order_relaxed);
    if (uiCount >= m_uiCapacity.load(std::memory_order_relaxed)) return FALSE;
    m_pItems[m_uiTail] = item;
    m_uiTail = Next(m_uiTail);
    m_uiCount.store(uiCount + 1, std::memory_order_relaxed);
    if (m_uiReadersWaiting != 0) nxplat::SignalEvent(m_hNotEmpty);
    return TRUE;
  }

  // Takes the oldest record. With bWait, an empty queue is waited on for up to
  // m_dwTimeout ms. TRUE when a record was copied out.
  BOOL Pop(T* pItem, BOOL bWait) { return Take(pItem, bWait, true); }

  // As Pop, but the record stays at the head.
  BOOL Peek(T* pItem, BOOL bWait) { return Take(pItem, bWait, false); }

  // Drops the oldest record; FALSE when the queue is empty.
  BOOL RemoveHead() {
    CKpLock lock(&m_cs);
    if (m_uiCount.load(std::memory_order_relaxed) == 0) return FALSE;
    DropHead();
    return TRUE;
  }

  // Answers without the lock: a snapshot that may be stale by the time it is used.
  BOOL IsEmpty() const { return m_uiCount.load(std::memory_order_relaxed) == 0 ? TRUE : FALSE; }
  BOOL IsFull() const {
    return m_uiCount.load(std::memory_order_relaxed) >= m_uiCapacity.load(std::memory_order_relaxed) ? TRUE : FALSE;
  }

  UINT Capacity() const { return m_uiCapacity.load(std::memory_order_relaxed); }
  // Records held, without the lock (a snapshot, like IsEmpty).
  UINT Count() const { return m_uiCount.load(std::memory_order_relaxed); }
  // Readers that announced a wait and have not come back yet (for diagnostics).
  UINT ReadersWaiting() const {
    CKpLock lock(&m_cs);
    return m_uiReadersWaiting;
  }

 private:
  UINT Next(UINT uiIndex) const {
    return uiIndex + 1 == m_uiCapacity.load(std::memory_order_relaxed) ? 0 : uiIndex + 1;
  }

  // Under the lock, with at least one record.
  void DropHead() {
    m_uiHead = Next(m_uiHead);
    const UINT uiCount = m_uiCount.load(std::memory_order_relaxed) - 1;
    m_uiCount.store(uiCount, std::memory_order_relaxed);
    if (uiCount == 0) nxplat::ClearEvent(m_hNotEmpty);
  }

  // Under the lock: copies the head out (and removes it for a pop) when there is one.
  bool TakeHead(T* pItem, bool bRemove) {
    if (m_uiCount.load(std::memory_order_relaxed) == 0) return false;
    *pItem = m_pItems[m_uiHead];
    if (bRemove) DropHead();
    return true;
  }

  BOOL Take(T* pItem, BOOL bWait, bool bRemove) {
    if (pItem == nullptr) return FALSE;
    {
      CKpLock lock(&m_cs);
      if (TakeHead(pItem, bRemove)) return TRUE;
      if (!bWait) return FALSE;
      ++m_uiReadersWaiting;
    }
    const nxplat::WaitResult result = nxplat::WaitOn(m_hNotEmpty, m_dwTimeout);
    CKpLock lock(&m_cs);
    --m_uiReadersWaiting;
    if (result != nxplat::WaitResult::Signalled) return FALSE;
    return TakeHead(pItem, bRemove) ? TRUE : FALSE;
  }

  std::unique_ptr<T[]> m_pItems;
  std::atomic<UINT> m_uiCapacity{0};  // written under the lock; read without it by IsFull
  UINT m_uiHead = 0;
  UINT m_uiTail = 0;
  std::atomic<UINT> m_uiCount{0};  // likewise, for IsEmpty and IsFull
  const uint32_t m_dwTimeout;      // ms of the SDK clock
  nxplat::Handle m_hNotEmpty;      // manual reset; null when it could not be made (waits then fail at once)
  UINT m_uiReadersWaiting = 0;
  mutable CKpCriticalSection m_cs;
};

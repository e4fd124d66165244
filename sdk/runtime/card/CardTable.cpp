#include "CardTable.h"

#include <atomic>
#include <cstdlib>
#include <new>
#include <vector>

#include <nxplatform/fork_handlers.h>

namespace {

// One number's slot. m_uiState holds the open bit (bit 0: calls may enter) and, above
// it, the count of calls inside (in steps of 2). An entering call adds 2 only while the
// open bit is set; the close clears the bit and waits for the count to reach 0.
struct CardSlot {
  static constexpr uint32_t kOpen = 1;
  static constexpr uint32_t kCall = 2;

  std::mutex csLife;
  std::atomic<CNx4400ioCard*> pCard{nullptr};
  std::atomic<uint32_t> uiState{0};
};

CardSlot g_slots[kCardTableSize];
std::atomic<CardCloser> g_pfnCloser{nullptr};

// A child made by fork has none of its parent's cards: their threads did not come
// along, and closing, stopping or unregistering them would take what the parent holds.
// Its table starts empty, with no call inside and no open or close under way (the
// threads that held them stayed in the parent), so its calls on a number fail until it
// opens the card itself and its exit closes only what it opened. The parent's card
// objects are kept as they are and never touched again: the named objects they hold,
// the child holds in its own right until it exits, but for the parent's registration,
// of which it holds nothing.
std::vector<CNx4400ioCard*>* g_pParentsCards = nullptr;

void ForgetCardsInChild() {
  for (CardSlot& slot : g_slots) {
    if (CNx4400ioCard* pCard = slot.pCard.load(std::memory_order_relaxed)) {
      if (!g_pParentsCards) g_pParentsCards = new std::vector<CNx4400ioCard*>;
      g_pParentsCards->push_back(pCard);
    }
    new (&slot.csLife) std::mutex;
    slot.pCard.store(nullptr, std::memory_order_relaxed);
    slot.uiState.store(0, std::memory_order_relaxed);
  }
}
const nxplat::ForkHandlers g_forgottenInChild(nullptr, nullptr, ForgetCardsInChild);

void CloseCardsAtUnload() {
  CardCloser closer = g_pfnCloser.exchange(nullptr);
  if (closer == nullptr) return;
  for (UINT n = 0; n < kCardTableSize; ++n) {
    auto life = LockCardLife(n);
    if (CNx4400ioCard* card = WithdrawCard(n)) closer(card);
  }
}

}  // namespace

CCardRef::CCardRef(UINT uiCardNumber) : m_uiCardNumber(uiCardNumber) {
  if (uiCardNumber >= kCardTableSize) return;
  CardSlot& slot = g_slots[uiCardNumber];
  uint32_t state = slot.uiState.load(std::memory_order_relaxed);
  do {
    if (!(state & CardSlot::kOpen)) return;
  } while (!slot.uiState.compare_exchange_weak(state, state + CardSlot::kCall, std::memory_order_acquire,
                                               std::memory_order_relaxed));
  m_pCard = slot.pCard.load(std::memory_order_relaxed);
}

CCardRef::~CCardRef() {
  if (!m_pCard) return;
  CardSlot& slot = g_slots[m_uiCardNumber];
  // The last call out of a closing number wakes the close.
  if (slot.uiState.fetch_sub(CardSlot::kCall, std::memory_order_release) == CardSlot::kCall) slot.uiState.notify_all();
}

std::unique_lock<std::mutex> LockCardLife(UINT uiCardNumber) {
  return std::unique_lock<std::mutex>(g_slots[uiCardNumber].csLife);
}

bool IsCardPublished(UINT uiCardNumber) { return PublishedCard(uiCardNumber) != nullptr; }

CNx4400ioCard* PublishedCard(UINT uiCardNumber) {
  if (uiCardNumber >= kCardTableSize) return nullptr;
  return g_slots[uiCardNumber].pCard.load(std::memory_order_acquire);
}

void PublishCard(UINT uiCardNumber, CNx4400ioCard* pCard) {
  CardSlot& slot = g_slots[uiCardNumber];
  slot.pCard.store(pCard, std::memory_order_relaxed);
  slot.uiState.fetch_or(CardSlot::kOpen, std::memory_order_release);
}

CNx4400ioCard* WithdrawCard(UINT uiCardNumber) {
  CardSlot& slot = g_slots[uiCardNumber];
  CNx4400ioCard* pCard = slot.pCard.load(std::memory_order_relaxed);
  if (!pCard) return nullptr;
  uint32_t state = slot.uiState.fetch_and(~CardSlot::kOpen, std::memory_order_acq_rel) & ~CardSlot::kOpen;
  while (state != 0) {
    slot.uiState.wait(state, std::memory_order_acquire);
    state = slot.uiState.load(std::memory_order_acquire);
  }
  slot.pCard.store(nullptr, std::memory_order_relaxed);
  return pCard;
}

void SetUnloadCardCloser(CardCloser pfnCloser) {
  g_pfnCloser.store(pfnCloser);
  // atexit from a shared object runs at dlclose as well as at exit. Once, without a
  // once-flag that a fork could leave half taken in a child.
  static std::atomic<bool> registered{false};
  if (!registered.exchange(true)) std::atexit(CloseCardsAtUnload);
}

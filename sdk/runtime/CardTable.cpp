/*
 * Keeps the card table and closes cards left open at exit or unload: SetUnloadCardCloser stores a
 * closer and registers the exit hook once, and FindCard bounds-checks numbers.
 */
#include "CardTable.h"

#include <atomic>
#include <cstdlib>
#include <mutex>

CNx4400ioCard* g_pCard[kCardTableSize] = {};

namespace {
std::atomic<CardCloser> g_pfnCloser{nullptr};

void CloseCardsAtUnload() {
  // The exchange clears the closer, so a second run closes nothing.
  CardCloser closer = g_pfnCloser.exchange(nullptr);
  if (closer == nullptr) return;
  for (CNx4400ioCard*& slot : g_pCard) {
    CNx4400ioCard* card = slot;
    // Emptying the slot before closing makes FindCard return null for that card meanwhile.
    slot = nullptr;
    if (card != nullptr) closer(card);
  }
}
}  // namespace

CNx4400ioCard* FindCard(UINT uiCardNumber) {
  if (uiCardNumber >= kCardTableSize) return nullptr;
  return g_pCard[uiCardNumber];
}

void SetUnloadCardCloser(CardCloser pfnCloser) {
  g_pfnCloser.store(pfnCloser);
  // atexit from a shared object runs at dlclose as well as at exit.
  static std::once_flag once;
  std::call_once(once, [] { std::atexit(CloseCardsAtUnload); });
}

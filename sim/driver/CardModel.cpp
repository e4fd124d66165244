// The calls through which a model's own test interface, and the tests, step it on a card.
#include "CardModel.h"

#include <sys/mman.h>

#include <new>

#include "SimCore.h"

namespace nxsim {

// A test that steps a model through here keeps its process attached, so what it set up
// stays while it holds no driver handle.
bool WithCard(uint32_t card, const std::function<void(CardContext&)>& fn) {
  core::KeepAttached();
  core::CardAccess access(card);
  if (!access.ok()) return false;
  fn(access.ctx());
  return true;
}

DetachedCard::DetachedCard() : DetachedCard(core::DefaultConfig().cards[0]) {}

DetachedCard::DetachedCard(const CardConfig& config, int64_t powerOnNs) {
  void* p =
      mmap(nullptr, sizeof(CardState), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (p == MAP_FAILED) throw std::bad_alloc();
  m_state = static_cast<CardState*>(p);
  m_state->layoutSize = LayoutStamp<CardState>();
  m_state->cardIndex = 0;
  CardContext ctx(m_state, powerOnNs);
  core::PowerOn(ctx, config, /*fresh=*/true);
}

DetachedCard::~DetachedCard() { munmap(m_state, sizeof(CardState)); }

}  // namespace nxsim

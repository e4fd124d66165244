// The models' registry, the calls a model makes of the card it runs on, and those
// through which a model's own test interface, and the tests, step it on a card.
#include "CardModel.h"

#include <sys/mman.h>

#include <new>

#include "SimCore.h"
#include "SimCoreShared.h"

namespace nxsim {

void RegisterCardModel(ModelSlot slot, CardModel* model) {
  size_t i = static_cast<size_t>(slot);
  if (i < kModelSlotCount) core::g_models[i].store(model, std::memory_order_release);
}

CardModel* RegisteredModel(ModelSlot slot) {
  size_t i = static_cast<size_t>(slot);
  return i < kModelSlotCount ? core::g_models[i].load(std::memory_order_acquire) : nullptr;
}

bool CardContext::RaiseInterrupt(uint32_t source) { return core::RaiseInterrupt(*m_state, source); }

void CardContext::ScheduleAt(int64_t t) {
  int64_t cur = m_state->nextDueNs.load(std::memory_order_relaxed);
  while (t < cur) {
    if (m_state->nextDueNs.compare_exchange_weak(cur, t, std::memory_order_acq_rel)) {
      // Waiters may sleep until a later time (or none): they must look again.
      core::RingDoorbell();
      return;
    }
  }
}

void CardContext::BeginChange(ModelSlot slot, uint32_t what) {
  m_state->journal.arg[0] = static_cast<uint32_t>(slot);
  m_state->journal.arg[1] = what;
  m_state->journal.op = kJournalModel;
}

void CardContext::EndChange() { m_state->journal.op = kJournalIdle; }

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

// How a model joins the simulated card.
//
// A model (the FPGA and its stream rings, the I2C devices and EEPROM, the EPCS flash and
// its pin router, the CPLD's JTAG chain) is a plain state machine:
//   - its state is one plain struct in its own slot of the card's shared state
//     (ModelSlot, at most kModelSlotSize bytes; zero-filled at power-on), so every
//     process sees the same model and a model object itself holds nothing;
//   - it never sleeps and starts no thread: it takes the time as an argument
//     (CardContext::NowNs, the SDK's scaled clock) and catches up lazily;
//   - the core calls it under the card's lock, one access at a time.
//
// To add a model:
//   1. Define its state struct (plain data; static_assert it fits its slot).
//   2. Derive from CardModel; override the hooks it needs (defaults do nothing and
//      claim nothing).
//   3. Register one instance at static-initialisation time:
//        static nxsim::CardModelRegistration reg(nxsim::ModelSlot::Fpga, &g_model);
//   4. Unit tests step it directly: nxsim::WithCard(card, fn) runs fn(CardContext&)
//      under the card's lock at the current time; nxsim::DetachedCard is a powered-on
//      card state of the test's own, on which a CardContext takes any time.
// Interrupts: CardContext::RaiseInterrupt(kIrqLocal1) delivers to every notification
// registered for the source, in every process, when the bridge enables it.
#pragma once

#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <type_traits>

#include "SimState.h"

namespace nxsim {

inline constexpr int64_t kNever = std::numeric_limits<int64_t>::max();

// The address spaces a model may claim.
enum class Space : uint32_t { PlxRegisters = 0, Bar2 = 2, Bar3 = 3 };

// What a hook sees during one access: the card's state, the time, and the calls a model
// may make. Valid only for the duration of the hook.
class CardContext {
 public:
  CardContext(CardState* state, int64_t nowNs) : m_state(state), m_now(nowNs) {}

  CardState& State() { return *m_state; }
  uint32_t CardIndex() const { return m_state->cardIndex; }
  const CardConfig& Config() const { return m_state->config; }
  // The SDK's scaled clock (nxplat::NowNs) at this access, and the card's power-on time.
  int64_t NowNs() const { return m_now; }
  int64_t EpochNs() const { return m_state->epochNs; }
  int64_t SincePowerOnNs() const { return m_now - m_state->epochNs; }

  // The model's state slot as its struct.
  template <typename T>
  T& Slot(ModelSlot slot) {
    static_assert(std::is_trivially_copyable_v<T>, "model state must be plain data");
    return *reinterpret_cast<T*>(SlotBytes(slot));
  }
  uint8_t* SlotBytes(ModelSlot slot) { return m_state->models + ModelSlotOffset(static_cast<size_t>(slot)); }

  uint8_t* Sdram() { return m_state->sdram; }
  uint32_t& Bar3Word(uint32_t offset) { return m_state->bar3[(offset % kBar3Size) / 4]; }
  uint32_t& PlxWord(uint32_t offset) { return m_state->plx[(offset % PlxRegisterFileSize) / 4]; }

  // Raises an interrupt source (kIrqLocal1, kIrqLocal2, IrqDmaDone(n)); it reaches the
  // notifications when the bridge's main PCI interrupt and the source are enabled.
  // False when the enables held it back.
  bool RaiseInterrupt(uint32_t source);

  // Asks for a catch-up no later than t (nxplat::NowNs time), e.g. after a write that
  // starts something timed. The catch-up hook's own return value does the same.
  void ScheduleAt(int64_t t);

  // Marks a multi-step change in progress, so that if the process dies under the lock
  // the next user calls this model's Repair hook. Clear it with EndChange.
  void BeginChange(ModelSlot slot, uint32_t what);
  void EndChange();

 private:
  CardState* m_state;
  int64_t m_now;
};

class CardModel {
 public:
  virtual ~CardModel() = default;
  virtual const char* Name() const = 0;

  // Power-on: the slot is zero-filled and the bridge registers hold their reset values.
  virtual void PowerOn(CardContext&) {}
  // The FPGA loaded its configuration again (nCONFIG): a model that lives in it starts
  // afresh. By default its slot is zero-filled and PowerOn runs; a model whose records
  // count since the card's power-on keeps them.
  virtual void ConfigurationLoaded(CardContext& ctx, uint8_t* slot, size_t bytes) {
    std::memset(slot, 0, bytes);
    PowerOn(ctx);
  }
  // The bridge's device reset (the local bus reset line).
  virtual void BridgeReset(CardContext&) {}
  // Runs due events up to ctx.NowNs(); returns when it must run next (kNever: only
  // when accessed). Called at an access whose time has reached the card's earliest due
  // time, and by each process's interrupt waiter when nobody accesses the card.
  virtual int64_t CatchUp(CardContext&) { return kNever; }

  // Register accesses of BAR 2, BAR 3 or the PLX register file (4-aligned offsets).
  // Return true to claim the access; unclaimed ones reach the plain store.
  virtual bool Read32(CardContext&, Space, uint32_t /*offset*/, uint32_t* /*value*/) { return false; }
  virtual bool Write32(CardContext&, Space, uint32_t /*offset*/, uint32_t /*value*/) { return false; }
  // Whether the model claims any word of a block access; if so the block goes word by
  // word through Read32/Write32, else it is copied straight to or from the store.
  virtual bool ClaimsBlock(CardContext&, Space, uint64_t /*offset*/, uint64_t /*bytes*/) { return false; }

  // A PLX register as the bridge reads it: a model may drive input bits (USERI).
  virtual void PlxRegisterRead(CardContext&, uint32_t /*offset*/, uint32_t* /*value*/) {}
  // After a PLX register write (pins driven through USERO, READY# enable, ...).
  virtual void PlxRegisterWritten(CardContext&, uint32_t /*offset*/, uint32_t /*before*/, uint32_t /*after*/) {}

  // A DMA block transfer between SDRAM and a host buffer, just before the copy.
  virtual void DmaTransfer(CardContext&, uint32_t /*channel*/, uint32_t /*localAddress*/, uint32_t /*bytes*/,
                           bool /*toHost*/) {}

  // The process that held the lock died during this model's change (BeginChange); the
  // model repairs or discards it.
  virtual void Repair(CardContext&, uint32_t /*what*/) {}

  // This process attached to a card that another had powered on, or closed its last
  // driver handle: what a process killed half-way left unsaved (a stored memory whose
  // file lags its state) is saved. Under the card's lock, so kept to that rare save: the
  // lock is taken only when some model's WorkLeft says so, read without the lock from a
  // word of its slot that it writes atomically.
  virtual bool WorkLeft(CardState&) { return false; }
  virtual void Attached(CardContext&) {}
  virtual void Leaving(CardContext&) {}
  // Then, without the card's lock and without its state: what dead processes left lying
  // among the card's files is cleared. File-system work never holds up the card's other
  // users.
  virtual void TidyFiles(uint32_t /*cardIndex*/) {}
};

// Registers a model for a slot (one model per slot). Call at static-initialisation
// time, before any card access.
void RegisterCardModel(ModelSlot slot, CardModel* model);
CardModel* RegisteredModel(ModelSlot slot);

struct CardModelRegistration {
  CardModelRegistration(ModelSlot slot, CardModel* model) { RegisterCardModel(slot, model); }
};

// Runs fn under the card's lock at the present time (after the catch-up): how the test
// interface of each model reaches the shared card. False when the card cannot be reached.
bool WithCard(uint32_t card, const std::function<void(CardContext&)>& fn);

// A powered-on card state of the test's own, outside the shared state: step a model on
// it with any time. RaiseInterrupt counts in this state only (it still rings the bus).
class DetachedCard {
 public:
  // The default configuration's first card.
  DetachedCard();
  explicit DetachedCard(const CardConfig& config, int64_t powerOnNs = 0);
  ~DetachedCard();
  DetachedCard(const DetachedCard&) = delete;
  DetachedCard& operator=(const DetachedCard&) = delete;
  CardState& State() { return *m_state; }
  CardContext At(int64_t nowNs) { return CardContext(m_state, nowNs); }

 private:
  CardState* m_state;
};

}  // namespace nxsim

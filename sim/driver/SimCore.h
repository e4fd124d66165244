// The simulator's core, inside libnx4ksim: attaching the shared bus and card states,
// the card lock with repair and catch-up, the access dispatch to models and stores, DMA
// channels, interrupts, the request log and the fault rules. The driver backend
// (DriverBackend.cpp) and the test interface (SimControl.cpp) are built on it. Each
// part's file is named in its section below; sim/README.md maps the folder.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "CardModel.h"
#include "SimState.h"

namespace nxsim::core {

// ---- Attachment (Attachment.cpp; the set-ups in SetUps.cpp) --------------------------
// This process's view of the bus; attached (and, if new, initialised from NX4K_SIM) on
// first use and kept until the process ends. Null when the shared state cannot be made.
BusState* Bus();
// The card's state; attached on first use. Null for an index of kMaxCards or more, or
// when the mapping cannot be made.
CardState* Card(uint32_t index);
// The card's state when this process has it attached already (null otherwise): what
// needs a card only if this process used it never attaches (nor waits for) it.
CardState* AttachedCard(uint32_t index);

// A use of this process's attachment: while any thread holds one, the bus and card
// states stay mapped. Holds nest; a thread that takes its first while the attachment is
// being dropped waits until that is done (and then attaches afresh).
class AttachmentUse {
 public:
  AttachmentUse();
  ~AttachmentUse();
  AttachmentUse(const AttachmentUse&) = delete;
  AttachmentUse& operator=(const AttachmentUse&) = delete;
};

// The test interface keeps this process attached to the cards for good: what a test set
// up or reads stays while it holds no driver handle.
void KeepAttached();
// Lets go of a kept attachment, the bus's included, as the process's end would; whether
// the process is detached now (not while a handle is open or the waiter thread runs,
// and then it stays kept).
bool LetGoOfAttachment();

// ---- Locks (Locks.cpp) ---------------------------------------------------------------
// Holds the bus lock; a dead owner's half-done change is repaired on the way in.
class BusLock {
 public:
  BusLock();
  ~BusLock();
  BusLock(const BusLock&) = delete;
  BusLock& operator=(const BusLock&) = delete;
  bool ok() const { return m_bus != nullptr; }
  BusState& bus() { return *m_bus; }

 private:
  AttachmentUse m_use;
  BusState* m_bus = nullptr;
};

// Whether this thread holds the bus lock.
bool HoldsBusLock();

// One access to a card: holds its lock, repairs what a dead owner left half-done, and
// lets the models catch up to the present.
class CardAccess {
 public:
  explicit CardAccess(uint32_t card, bool catchUp = true);
  ~CardAccess();
  CardAccess(const CardAccess&) = delete;
  CardAccess& operator=(const CardAccess&) = delete;
  bool ok() const { return m_state != nullptr; }
  CardContext& ctx() { return m_ctx; }

 private:
  AttachmentUse m_use;
  CardState* m_state = nullptr;
  CardContext m_ctx{nullptr, 0};
};

// ---- Pause points (tests; Attachment.cpp, SetUps.cpp, Locks.cpp) --------------------
// Called once a set-up of the bus or of a card's state (`what`, as said on standard
// error) is marked as this process's, before it runs (mine: the state's set-up lock is
// held), and when a call of this process first waits for another's (not mine), holding
// no lock of the process; and
// inside the attach pass to a card that another process powered on, with the card's lock
// only when the pass has something to save. A test's child process sets them for itself.
void SetSetUpPauseForTest(void (*pause)(const char* what, bool mine));
void SetAttachPauseForTest(void (*pause)(uint32_t card));
// Inside the leave pass of this process's last driver handle's close, with the card's
// lock only when the pass has something to save.
void SetLeavePauseForTest(void (*pause)(uint32_t card));
// Card `index`'s state as a process that had the id `pid` (this process's, or another
// live process's now) left it, killed while it set the state up (its set-up lock let
// go); this process holds the state's mapping from then on. False when the state is
// there already.
bool LeaveSetUpOfGoneNamesakeForTest(uint32_t index, int32_t pid);

// A model whose armed pause point is reached calls this under the card's lock: once the
// access ends (the lock released, the card as the access left it), the thread stores the
// process id in *announce, wakes whoever waits on it and stops there until the process
// is killed. *announce lies in the card's shared state.
void PauseAfterAccess(uint32_t* announce);
// Sleeps until *announce is nonzero: the process id stopped there, or 0 once boundMs of
// real time passed.
int32_t WaitForPause(uint32_t* announce, int64_t boundMs);

// ---- The card's time (tests; Locks.cpp) ------------------------------------------------
// The time an access to the card sees: the SDK clock, or the instant a test holds it at
// (or lets it run on to).
int64_t CardNowNs(const CardState& card);
// Card lock held, the models caught up to ctx.NowNs(): from now on every access sees the
// card at that instant (a hold already in force stays at its own). Release lets the time
// run on; the next access catches up on what fell due meanwhile, each at its own time.
void HoldTime(CardContext& ctx);
void ReleaseTime(CardContext& ctx);
// A held card's time runs on from the instant it stands at (or is running to) for ns and
// stands still there again. False when the time is not held, or ns is negative or runs
// past the clock's range.
bool RunTimeFor(CardContext& ctx, int64_t ns);
// Held, or at the end of a run: no access sees the time move until a test moves it.
bool TimeStandsStill(const CardState& card);
// When a model must next run, for the waiters: kNever while the time is held, or when it
// stops before then (the models are caught up to the stop once the clock is past it).
int64_t NextDueNs(const CardState& card);

// ---- Configuration (SimConfig.cpp, BusConfiguration.cpp) -----------------------------
SimConfig DefaultConfig();
// Strict parse of the NX4K_SIM text over the defaults. False with a reason on bad text.
bool ParseConfig(std::string_view text, SimConfig* config, std::string* error);
// What each NX4K_SIM item sets, a line or more each; printed after a parse error.
std::string ConfigHelp();
// The configuration as this process last saw it (refreshed when it changes).
std::shared_ptr<const SimConfig> Config();
// Installs a configuration: the bus takes it and every card powers on again.
bool ApplyConfig(const SimConfig& config);
// Powers every configured card on again; the configuration stays.
void PowerOnAll();

// ---- Leaving the cards (Attachment.cpp) ------------------------------------------------
// The models' Leaving hook on every card this process attached (its last driver handle
// closed); then, unless the test interface keeps it, the process lets go of the card
// states, and the last process to do so removes them from the namespace root (what is
// non-volatile, the EEPROM and flash files, stays). The next attach powers on afresh.
void LeaveCards();
// Lets go of the card states as LeaveCards does, without the models' hook, when nothing
// of this process needs them (no driver handle, no waiter, not kept by the test
// interface).
void DetachWhenIdle();

// ---- Card operations, card lock held (CardOperations.cpp) ------------------------------
// fresh: the state is a new, zero-filled mapping.
void PowerOn(CardContext& ctx, const CardConfig& config, bool fresh = false);
void BridgeReset(CardContext& ctx);
void CatchUp(CardContext& ctx, bool force);

// BAR sizes: 0 for a BAR the card does not have.
uint64_t BarSize(uint32_t bar);
bool BarRead32(CardContext& ctx, uint32_t bar, uint64_t offset, uint32_t* value);
bool BarWrite32(CardContext& ctx, uint32_t bar, uint64_t offset, uint32_t value);
bool BarReadBlock(CardContext& ctx, uint32_t bar, uint64_t offset, void* destination, uint64_t bytes);
bool BarWriteBlock(CardContext& ctx, uint32_t bar, uint64_t offset, const void* source, uint64_t bytes);
uint32_t PlxRead(CardContext& ctx, uint32_t offset);
void PlxWrite(CardContext& ctx, uint32_t offset, uint32_t value);

// DMA channels; each returns the driver's status word. A channel belongs to the driver
// handle that opened it (this process, handle id): while that handle is open another
// opener is answered kStatusDmaUnavailable, and so is another handle's close.
// Transfers, control and status are the card's: any handle may use an open channel.
uint32_t DmaOpen(CardContext& ctx, uint64_t channel, int64_t handle = 0);
uint32_t DmaSetProperties(CardContext& ctx, uint64_t channel, const uint8_t properties[12]);
uint32_t DmaControl(CardContext& ctx, uint64_t channel, uint64_t command);
uint32_t DmaStatus(CardContext& ctx, uint64_t channel);
uint32_t DmaClose(CardContext& ctx, uint64_t channel, int64_t handle = 0);
// The handle closed: its channels stay open, belonging to nobody.
void ReleaseDmaChannels(CardContext& ctx, int64_t handle);
// One block between SDRAM and a host buffer of this process.
uint32_t DmaStart(CardContext& ctx, uint64_t channel, const PlxDmaParams& params);

// ---- Interrupts (CardOperations.cpp) ---------------------------------------------------
// Counts the source (and the main PCI interrupt) when enabled, sets this process's events
// and wakes the other processes' waiters. With force the enables are not looked at.
// False when held back.
bool RaiseInterrupt(CardState& card, uint32_t source, bool force = false);
// Wakes every process's waiter, this one's too (its time-outs or its stop changed).
void RingDoorbell();

// ---- Host memory of this process (HostMemory.cpp) -------------------------------------
// Copies to or from an address a client handed over, failing (not crashing) when the
// range is not mapped, or not readable (from) or writable (to).
bool CopyFromUser(void* destination, uint64_t source, uint64_t bytes);
bool CopyToUser(uint64_t destination, const void* source, uint64_t bytes);
// Whether those copies may run under the fault guard; answers whether it can be used in
// this process at all. How many copies ran under it.
bool AllowFaultGuardedCopy(bool allowed);
uint64_t FaultGuardedCopies();

// This process's id, cached (a system call costs a microsecond on some hosts; a fork's
// child takes its own). Attachment.cpp.
int32_t CurrentPid();

// ---- Request log and fault rules (RequestLog.cpp) ---------------------------------------
// The first rule that matches, with its count taken; false when none does. While no rule
// is armed it takes no lock.
bool TakeFailRule(uint32_t code, uint8_t apiIndex, uint8_t deviceNumber, FailRule* rule);
// Arms a rule in a free slot (false when none is free); disarms them all.
bool AddFailRule(const FailRule& rule);
void ClearFailRules();
// Writes an entry without a lock (see RequestLogSlot).
void LogRequest(const RequestLogEntry& entry);
// The whole entries since the last clear, oldest first (at most kRequestLogSize).
std::vector<RequestLogEntry> ReadRequestLog();
void ClearRequestLog();

// A test's pause points, called where what runs there holds all it takes. Inside a
// driver request: "rules" where it looks up the fault rules, "card" inside a request that
// holds its card's lock, "log" once its log entry is begun (its first word written) and
// "stamp" once its words are written, before the entry is stamped whole. Elsewhere:
// "bus" once a call has taken the bus lock (a test-interface call, a reconfiguration, a
// rule look-up while rules are armed), "rule" once a fault rule being added is counted
// and not yet armed, "table" once a build of the PCI functions has begun (the bus's
// set-up, a reconfiguration), "walk" after each function a walk of the PCI functions
// passed.
void SetRequestPauseForTest(void (*pause)(const char* where));
void RequestPausePoint(const char* where);

// ---- Configuration changes (BusConfiguration.cpp) -------------------------------------
// Runs change on the bus under its lock, marked as a configuration change, so that the
// readers of the configuration (Config) see it whole or not at all. False when the bus
// cannot be had.
bool ChangeConfig(const std::function<void(BusState&)>& change);

// ---- PCI configuration space (PciTables.cpp) ----------------------------------------------
// The functions stand in two tables: a reconfiguration (bus lock held) builds the one not
// in use and publishes it whole, so the configuration words are read and written without
// the lock, a word at a time, and a read during a change sees every function that is
// there before and after it.
void BuildPciFunctions(BusState& bus);
// A PCI-to-PCI bridge function (header type 1) with a PCI Express capability at 0x60,
// as a card's PEX 8111 is: its ids, its buses and its Device Control register (0x68).
PciFunction BridgeFunction(uint8_t busNumber, uint8_t slot, uint8_t function, uint16_t vendorId, uint16_t deviceId,
                           uint8_t secondaryBus, uint8_t subordinateBus, uint16_t deviceControl);
// Appends a whole function to the table in use (bus lock held); false when it is full.
bool AddPciFunction(BusState& bus, const PciFunction& function);
// A configuration word (offset a multiple of 4, below kPciConfigSize); false, and *value
// untouched, when no function is at the place.
bool ReadPciConfig(BusState& bus, uint8_t busNumber, uint8_t slot, uint8_t function, uint32_t offset,
                   uint32_t* value);
// Sets the bits of `mask` in a configuration word; false when no function is at the place.
bool WritePciConfig(BusState& bus, uint8_t busNumber, uint8_t slot, uint8_t function, uint32_t offset,
                    uint32_t value, uint32_t mask = ~0u);
// The place of the index-th function (in the table's order) with these ids; false when
// there is none.
bool FindPciDevice(BusState& bus, uint16_t vendorId, uint16_t deviceId, uint32_t index, uint8_t* busNumber,
                   uint8_t* slot, uint8_t* function);

}  // namespace nxsim::core

// ---- Notifications of this process (Notifications.cpp) ----------------------------------
namespace nxsim::core {

// A notification: the event of this process that an interrupt of one of the sources in
// `mask` sets. Registering the same record on the same handle again replaces it.
void RegisterNotification(int64_t handle, uint32_t card, uint64_t notifyAddress, void* event, uint8_t mask);
// False when the handle has no such record.
bool CancelNotification(int64_t handle, uint64_t notifyAddress);
void PurgeNotifications(int64_t handle);
size_t NotificationCount();
// Sets this process's events for what the card counted, at once (the raiser's own).
void DeliverInProcess(CardState& card);
// Bumps the doorbell and wakes the waiters of the other processes; this process's own
// waiter has nothing to do for an interrupt DeliverInProcess delivered already.
void RingDoorbellForOthers();
// The waiter thread that delivers interrupts to this process's events; it starts with
// the first registration and stops when the last device handle closes or at unload.
// StopWaiterWhenIdle stops it only while the process has no device handle open.
void StopWaiterWhenIdle();
bool WaiterRunning();

// Device handles this process has open (DriverBackend.cpp).
size_t OpenHandleCount();

// Tests only: run whileHeld holding one of this process's locks of the driver, as a
// thread inside a call that takes it does: the attachment's attach or detach lock
// (Attachment.cpp) or the lock of its copy of the configuration (BusConfiguration.cpp),
// the registrations' lock or the waiter thread's start and stop lock (Notifications.cpp),
// the device handles' lock (DriverBackend.cpp).
enum class AttachmentLock { Attach, Configuration, Detach };
void HoldAttachmentLockForTest(AttachmentLock lock, const std::function<void()>& whileHeld);
void HoldNotificationLockForTest(bool threadLifecycle, const std::function<void()>& whileHeld);
void HoldDeviceHandlesLockForTest(const std::function<void()>& whileHeld);

}  // namespace nxsim::core

/*
 * Test-control entry points that forward to the simulator core, each first keeping the process
 * attached, directly or through the Kept base of CardAccess, so what a test sets up stays while it
 * holds no driver handle. Per-card calls open a CardAccess, which catches the card's time up to
 * the present unless told not to, and touch state only when ok() reports the card reached. The
 * FPGA helpers go through WithCard and WithFpga instead and copy results out while inside.
 * Argument checks come before any card is reached, so a bad offset, channel or mode fails without
 * any access.
 */
#include "SimControl.h"

#include <unistd.h>

#include <cstring>

#include "FpgaCardModel.h"
#include "SimCore.h"

namespace nxsim {
namespace {

// Whatever a test does through this interface keeps the process attached, so that what
// it set up or looks at stays while it holds no driver handle.
struct Kept {
  // Kept is the first base, so this constructor runs before core::CardAccess's and the attachment
  // is kept before the card is reached.
  Kept() { core::KeepAttached(); }
};
struct CardAccess : Kept, core::CardAccess {
  // Callers that release or run held card time pass false, so their access does not first catch
  // the card up.
  explicit CardAccess(uint32_t card, bool catchUp = true) : core::CardAccess(card, catchUp) {}
};

CardState* Card(uint32_t card) {
  core::KeepAttached();
  return core::Card(card);
}

std::shared_ptr<const SimConfig> Config() {
  core::KeepAttached();
  return core::Config();
}

void AddFailRule(const FailRule& rule) {
  core::KeepAttached();
  core::AddFailRule(rule);
}

template <typename F>
auto WithChannel(uint32_t card, uint32_t channel, F&& f) {
  CardAccess access(card);
  // A card that cannot be reached or a channel of PlxDmaChannelCount or more hands f a null
  // channel, which each f checks.
  DmaChannelState* ch = access.ok() && channel < PlxDmaChannelCount ? &access.ctx().State().dma[channel] : nullptr;
  return f(ch);
}

}  // namespace

SimConfig DefaultConfig() { return core::DefaultConfig(); }

bool ParseConfig(const std::string& text, SimConfig* config, std::string* error) {
  return core::ParseConfig(text, config, error);
}

std::string ConfigHelp() { return core::ConfigHelp(); }

SimConfig CurrentConfig() {
  auto c = Config();
  // With no configuration, the defaults are reported.
  return c ? *c : core::DefaultConfig();
}

bool Configure(const std::string& text, std::string* error) {
  core::KeepAttached();
  // A text that does not parse returns false before ApplyConfig, leaving the configuration in
  // force unchanged.
  SimConfig c{};
  if (!core::ParseConfig(text, &c, error)) return false;
  return core::ApplyConfig(c);
}

bool Configure(const SimConfig& config) {
  core::KeepAttached();
  return core::ApplyConfig(config);
}

void Reset() {
  core::KeepAttached();
  core::ClearFailRules();
  core::ClearRequestLog();
  core::PowerOnAll();
}

std::vector<RequestLogEntry> RequestLog() {
  core::KeepAttached();
  return core::ReadRequestLog();
}

std::vector<RequestLogEntry> RequestLog(uint32_t code) {
  std::vector<RequestLogEntry> out = RequestLog();
  // Filters a full copy of the log, keeping only entries of that code.
  std::erase_if(out, [&](const RequestLogEntry& e) { return e.code != code; });
  return out;
}

void ClearRequestLog() {
  core::KeepAttached();
  core::ClearRequestLog();
}

void FailRequest(uint32_t code, uint32_t status, int32_t times, uint8_t apiIndex, uint8_t deviceNumber) {
  // A code of 0 or a count of 0 adds no rule.
  if (code == 0 || times == 0) return;
  AddFailRule(FailRule{code, status, 0, apiIndex, deviceNumber, 0, times});
}

void FailRequestCall(uint32_t code, int32_t times, uint8_t apiIndex, uint8_t deviceNumber) {
  if (code == 0 || times == 0) return;
  AddFailRule(FailRule{code, ApiFailed, 1, apiIndex, deviceNumber, 0, times});
}

void FailOpen(uint8_t apiIndex, uint8_t deviceNumber, int32_t times) {
  if (times == 0) return;
  AddFailRule(FailRule{kLogOpen, ApiInvalidDeviceInfo, 1, apiIndex, deviceNumber, 0, times});
}

void ClearFailures() {
  core::KeepAttached();
  core::ClearFailRules();
}

void SetDriverVersion(uint8_t major, uint8_t minor, uint8_t revision) {
  core::KeepAttached();
  // Packed as major in bits 23-16, minor in 15-8, revision in 7-0: version 2.1.3 becomes 0x020103.
  core::ChangeConfig(
      [&](BusState& bus) { bus.config.driverVersion = uint32_t(major) << 16 | uint32_t(minor) << 8 | revision; });
}

void StallDma(uint32_t card, uint32_t channel, int32_t transfers) {
  WithChannel(card, channel, [&](DmaChannelState* ch) {
    if (ch) ch->stallNext = transfers;
    return 0;
  });
}

void SuppressDmaDone(uint32_t card, uint32_t channel, int32_t transfers) {
  WithChannel(card, channel, [&](DmaChannelState* ch) {
    if (ch) ch->suppressDone = transfers;
    return 0;
  });
}

bool MakeDmaBusy(uint32_t card, uint32_t channel) {
  return WithChannel(card, channel, [&](DmaChannelState* ch) {
    // A closed channel is left as it is and reports false; otherwise it is forced busy and marked
    // stalled.
    if (!ch || ch->state == DmaState::Closed) return false;
    ch->state = DmaState::Busy;
    ch->stalled = 1;
    return true;
  });
}

bool UseFaultGuardedCopy(bool allowed) { return core::AllowFaultGuardedCopy(allowed); }
uint64_t FaultGuardedCopies() { return core::FaultGuardedCopies(); }

bool HoldCardTime(uint32_t card) {
  CardAccess access(card);  // caught up to the present first
  if (!access.ok()) return false;
  core::HoldTime(access.ctx());
  return true;
}

bool ReleaseCardTime(uint32_t card) {
  // Opened without catching time up, unlike HoldCardTime.
  CardAccess access(card, false);
  if (!access.ok()) return false;
  core::ReleaseTime(access.ctx());
  return true;
}

bool RunCardTime(uint32_t card, int64_t ns) {
  CardAccess access(card, false);
  return access.ok() && core::RunTimeFor(access.ctx(), ns);
}

bool CardTimeStill(uint32_t card) {
  const CardState* s = Card(card);
  return s && core::TimeStandsStill(*s);
}

bool ReadSdram(uint32_t card, uint64_t offset, void* destination, uint64_t bytes) {
  // Testing offset against the size first keeps kSdramSize - offset from wrapping; an offset equal
  // to the size passes only with 0 bytes, and a null destination only with 0 bytes.
  if (offset > kSdramSize || bytes > kSdramSize - offset || (!destination && bytes)) return false;
  CardAccess access(card);
  if (!access.ok()) return false;
  if (bytes) std::memcpy(destination, access.ctx().Sdram() + offset, bytes);
  return true;
}

bool WriteSdram(uint32_t card, uint64_t offset, const void* source, uint64_t bytes) {
  if (offset > kSdramSize || bytes > kSdramSize - offset || (!source && bytes)) return false;
  CardAccess access(card);
  if (!access.ok()) return false;
  if (bytes) std::memcpy(access.ctx().Sdram() + offset, source, bytes);
  return true;
}

bool ReadPlxRegister(uint32_t card, uint32_t offset, uint32_t* value) {
  // The offset must be a multiple of 4 inside the register file.
  if (!value || offset % 4 != 0 || offset >= PlxRegisterFileSize) return false;
  CardAccess access(card);
  if (!access.ok()) return false;
  *value = core::PlxRead(access.ctx(), offset);
  return true;
}

bool WritePlxRegister(uint32_t card, uint32_t offset, uint32_t value) {
  if (offset % 4 != 0 || offset >= PlxRegisterFileSize) return false;
  CardAccess access(card);
  if (!access.ok()) return false;
  core::PlxWrite(access.ctx(), offset, value);
  return true;
}

bool ReadBar(uint32_t card, uint32_t bar, uint32_t offset, uint32_t* value) {
  if (!value) return false;
  CardAccess access(card);
  return access.ok() && core::BarRead32(access.ctx(), bar, offset, value);
}

bool WriteBar(uint32_t card, uint32_t bar, uint32_t offset, uint32_t value) {
  CardAccess access(card);
  return access.ok() && core::BarWrite32(access.ctx(), bar, offset, value);
}

uint32_t PciConfigRead32(uint8_t bus, uint8_t slot, uint8_t function, uint32_t offset) {
  // An unaligned or out-of-range offset, like a bus that cannot be reached, reads as all ones.
  if (offset % 4 != 0 || offset >= kPciConfigSize) return 0xFFFFFFFFu;
  core::KeepAttached();
  BusState* b = core::Bus();
  uint32_t word = 0xFFFFFFFFu;
  if (b) core::ReadPciConfig(*b, bus, slot, function, offset, &word);
  return word;
}

bool PciConfigWrite32(uint8_t bus, uint8_t slot, uint8_t function, uint32_t offset, uint32_t value) {
  if (offset % 4 != 0 || offset >= kPciConfigSize) return false;
  core::KeepAttached();
  BusState* b = core::Bus();
  return b && core::WritePciConfig(*b, bus, slot, function, offset, value);
}

DmaChannelState DmaChannel(uint32_t card, uint32_t channel) {
  return WithChannel(card, channel, [&](DmaChannelState* ch) { return ch ? *ch : DmaChannelState{}; });
}

uint32_t InterruptEnables(uint32_t card) {
  CardAccess access(card);
  // 0 when the card cannot be reached.
  return access.ok() ? access.ctx().State().interruptEnables.load() : 0;
}

uint64_t InterruptCount(uint32_t card, uint32_t source) {
  if (source >= kInterruptSources) return 0;
  // Read without a CardAccess, from the card's atomic counters with acquire loads.
  CardState* s = Card(card);
  return s ? s->interruptCount[source].load(std::memory_order_acquire) : 0;
}

int64_t LastInterruptNs(uint32_t card, uint32_t source) {
  if (source >= kInterruptSources) return 0;
  CardState* s = Card(card);
  return s ? s->lastRaiseNs[source].load(std::memory_order_acquire) : 0;
}

uint32_t PowerOnCount(uint32_t card) {
  // Read without catching card time up, as is LockRepairs.
  CardAccess access(card, false);
  return access.ok() ? access.ctx().State().powerOns : 0;
}

uint32_t LockRepairs(uint32_t card) {
  CardAccess access(card, false);
  return access.ok() ? access.ctx().State().lock.repairs : 0;
}

bool RaiseInterrupt(uint32_t card, uint32_t source, bool force) {
  CardAccess access(card);
  return access.ok() && core::RaiseInterrupt(access.ctx().State(), source, force);
}

size_t OpenDeviceCount() { return core::OpenHandleCount(); }
size_t NotificationCount() { return core::NotificationCount(); }
bool WaiterRunning() { return core::WaiterRunning(); }
bool Reattach() { return core::LetGoOfAttachment(); }

void SetSetUpPause(void (*setUp)(const char* what, bool mine)) { core::SetSetUpPauseForTest(setUp); }
void SetAttachPause(void (*attach)(uint32_t card)) { core::SetAttachPauseForTest(attach); }
void SetLeavePause(void (*leave)(uint32_t card)) { core::SetLeavePauseForTest(leave); }
bool LeaveSetUpOfGoneNamesake(uint32_t card, int32_t pid) { return core::LeaveSetUpOfGoneNamesakeForTest(card, pid); }
void SetRequestPause(void (*request)(const char* where)) { core::SetRequestPauseForTest(request); }

void HoldProcessLockForTest(ProcessLock lock, const std::function<void()>& whileHeld) {
  switch (lock) {
    case ProcessLock::Attach: return core::HoldAttachmentLockForTest(core::AttachmentLock::Attach, whileHeld);
    case ProcessLock::Configuration:
      return core::HoldAttachmentLockForTest(core::AttachmentLock::Configuration, whileHeld);
    case ProcessLock::Detach: return core::HoldAttachmentLockForTest(core::AttachmentLock::Detach, whileHeld);
    case ProcessLock::Notifications: return core::HoldNotificationLockForTest(false, whileHeld);
    case ProcessLock::NotificationThread: return core::HoldNotificationLockForTest(true, whileHeld);
    case ProcessLock::DeviceHandles: return core::HoldDeviceHandlesLockForTest(whileHeld);
  }
}

namespace {

// fn(the card's FPGA state) under the card's lock; false when it cannot be reached or fn
// refuses.
bool WithFpgaState(uint32_t card, const std::function<bool(FpgaState&)>& fn) {
  bool done = false;
  // True only when WithCard reached the card and fn returned true.
  return WithCard(card, [&](CardContext& ctx) { done = fn(FpgaStateOf(ctx)); }) && done;
}

}  // namespace

bool SetAudioMode(uint32_t card, uint32_t mode) {
  // A mode above 1 fails before the card is reached.
  return mode <= 1 && WithFpgaState(card, [&](FpgaState& f) {
           f.config.audioMode = mode;
           return true;
         });
}

bool SetAudioRate(uint32_t card, uint32_t rate) {
  return rate <= kAudioRate52k && WithFpgaState(card, [&](FpgaState& f) {
           f.config.audioRate = rate;
           return true;
         });
}

bool SetRingAckDelay(uint32_t card, uint32_t ring, uint32_t polls) {
  return ring < kRingCount && WithFpgaState(card, [&](FpgaState& f) {
           f.faults.ackDelayPolls[ring] = polls;
           return true;
         });
}

bool ReadStreamRecord(uint32_t card, StreamRecord* record) {
  return WithFpgaState(card, [&](FpgaState& f) {
    // All fields are copied under the card's lock, so the record is one consistent snapshot.
    record->violations = f.violations;
    for (uint32_t ring = 0; ring < kRingCount; ++ring) {
      record->air[ring] = f.air[ring];
      record->overruns[ring] = f.rings[ring].overruns;
    }
    record->playedCount = f.playedCount;
    record->output = f.output;
    return true;
  });
}

namespace {

// The n-th entry of one of the FPGA's logs, copied out under the card's lock.
template <typename Entry>
bool LogEntryAt(uint32_t card, const Entry* (FpgaModel::*at)(uint64_t) const, uint64_t n, Entry* out) {
  // found stays false when the log no longer, or not yet, holds entry n.
  bool found = false;
  return WithCard(card,
                  [&](CardContext& ctx) {
                    WithFpga(ctx, [&](FpgaModel& model) {
                      if (const Entry* entry = (model.*at)(n)) {
                        *out = *entry;
                        found = true;
                      }
                    });
                  }) &&
         found;
}

}  // namespace

bool PlayedFrameAt(uint32_t card, uint64_t n, FpgaPlayedFrame* frame) {
  return LogEntryAt(card, &FpgaModel::PlayedFrame, n, frame);
}

bool OutputFrameAt(uint32_t card, uint64_t n, FpgaOutputFrame* frame) {
  return LogEntryAt(card, &FpgaModel::OutputFrame, n, frame);
}

bool ReadVideoOutput(uint32_t card, uint32_t output, void* frame) {
  bool shown = false;
  // A null frame fails before the card is reached.
  return frame != nullptr &&
         WithCard(card,
                  [&](CardContext& ctx) {
                    WithFpga(ctx, [&](FpgaModel& model) {
                      shown = model.RenderOutput(output, static_cast<uint8_t*>(frame));
                    });
                  }) &&
         shown;
}

void HangHoldingCardLock(uint32_t card, uint32_t channel, const std::function<void()>& ready) {
  CardAccess access(card);
  if (access.ok() && channel < PlxDmaChannelCount) {
    CardState& s = access.ctx().State();
    // The channel is marked busy and the journal records a DMA start on it while the access is
    // still held.
    s.dma[channel].state = DmaState::Busy;
    s.journal.arg[0] = channel;
    s.journal.op = kJournalDmaStart;
  }
  if (ready) ready();
  // pause returns after every caught signal, so the loop keeps the thread here for good and the
  // access is never released.
  for (;;) pause();
}

}  // namespace nxsim

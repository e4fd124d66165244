// The card's operations, under its lock: power-on and bridge reset, the models' catch-up,
// the accesses to the PLX registers and the BARs (dispatched to the models, else the
// plain stores), the DMA channels and their transfers, and the interrupts.
#include <linux/futex.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstring>

#include <nxplatform/clock.h>

#include "SimCore.h"
#include "SimCoreShared.h"

namespace nxsim::core {

namespace {

// Zero-fills a page-aligned part of a mapping, giving its pages back where possible.
void ZeroRange(void* start, size_t bytes) {
  auto p = reinterpret_cast<uintptr_t>(start);
  // Only whole pages at a page-aligned start go to madvise. Any other range, or a mapping on which
  // madvise fails, is cleared by memset instead, so the range reads as zeros either way.
  if (p % 4096 == 0 && bytes % 4096 == 0 && madvise(start, bytes, MADV_REMOVE) == 0) return;
  std::memset(start, 0, bytes);
}

}  // namespace

void PowerOn(CardContext& ctx, const CardConfig& config, bool fresh) {
  CardState& s = ctx.State();
  // The journal shows a power-on in progress until the last line sets it back to idle, so a
  // process that dies part-way leaves the mark for the next user of the card.
  s.journal.op = kJournalPowerOn;
  s.config = config;
  s.epochNs = ctx.NowNs();
  // A due time of 0 makes the first access at any non-negative time run the models' catch-up,
  // because CatchUp skips only while NowNs is below nextDueNs.
  s.nextDueNs.store(0, std::memory_order_relaxed);
  s.heldAtNs.store(0, std::memory_order_relaxed);  // a new card runs
  s.stopAtNs.store(0, std::memory_order_relaxed);
  std::memset(s.plx, 0, sizeof s.plx);
  std::memset(s.bridgeEeprom, 0, sizeof s.bridgeEeprom);
  s.interruptEnables.store(0, std::memory_order_relaxed);
  // The interrupt counters run on: registrations compare them with what they last saw.
  s.interruptsSuppressed = 0;
  std::memset(static_cast<void*>(s.dma), 0, sizeof s.dma);
  std::memset(s.bar3, 0, sizeof s.bar3);
  // Without fresh, the model slots and SDRAM are cleared explicitly; ZeroRange may give their
  // pages back.
  if (!fresh) {  // a new mapping is zero-filled already
    ZeroRange(s.models, sizeof s.models);
    ZeroRange(s.sdram, sizeof s.sdram);
  }

  // Reset values the library relies on: READY# input enable of local space 0, USERO high.
  s.plx[PlxRegLocalBusRegion0 / 4] = 1u << 6;
  s.plx[PlxRegControl / 4] = 1u << PlxUserOutputBit;
  s.bar3[kFpgaRegCardType / 4] = config.cardType;
  s.bar3[kFpgaRegVersion / 4] = config.fpgaVersion;
  // Counts every power-on of this state, fresh or not.
  ++s.powerOns;
  // The models run after the registers and BAR 3 hold their reset values and their slots are
  // zeroed, which is what CardModel::PowerOn expects to see.
  ForEachModel([&](CardModel& m) { m.PowerOn(ctx); });
  s.journal.op = kJournalIdle;
}

void BridgeReset(CardContext& ctx) {
  CardState& s = ctx.State();
  for (auto& ch : s.dma) {
    // Each busy or paused transfer ends the way a DMA abort ends it: it goes idle, is unstalled
    // and is counted in aborted. The channels stay open and their owners stay.
    if (ch.state == DmaState::Busy || ch.state == DmaState::Paused) {
      ch.state = DmaState::Idle;
      ch.stalled = 0;
      ++ch.aborted;
    }
  }
  // The local registers go back to their reset values; the driver's own state (open
  // channels, interrupt enables, notifications) stays.
  std::memset(s.plx, 0, sizeof s.plx);
  s.plx[PlxRegLocalBusRegion0 / 4] = 1u << 6;
  s.plx[PlxRegControl / 4] = 1u << PlxUserOutputBit;
  ForEachModel([&](CardModel& m) { m.BridgeReset(ctx); });
}

void CatchUp(CardContext& ctx, bool force) {
  CardState& s = ctx.State();
  // With force, the catch-up runs even before the card's earliest due time.
  if (!force && ctx.NowNs() < s.nextDueNs.load(std::memory_order_acquire)) return;
  int64_t next = kNever;
  // Set to kNever before the models run, so a ScheduleAt that a model makes inside its CatchUp can
  // still lower it. Example: models returning 500 and kNever give next 500, and ScheduleAt lowers
  // kNever to 500. If every model returns kNever, ScheduleAt changes nothing, because it only ever
  // lowers.
  s.nextDueNs.store(kNever, std::memory_order_relaxed);
  ForEachModel([&](CardModel& m) { next = std::min(next, m.CatchUp(ctx)); });
  ctx.ScheduleAt(next);
}

uint64_t BarSize(uint32_t bar) {
  switch (bar) {
    case 0: return kBar0Size;
    case 2: return kSdramSize;
    case 3: return kBar3Size;
    // BAR 1 and any number above 3 have size 0, which InBar treats as no BAR.
    default: return 0;
  }
}

namespace {

bool InBar(uint32_t bar, uint64_t offset, uint64_t bytes) {
  uint64_t size = BarSize(bar);
  // Checks offset first, then compares bytes with the room left, so offset + bytes is never
  // computed and cannot wrap. Example: with size 4096, offset 4096 and 0 bytes passes, while
  // offset 4092 and 8 bytes fails.
  return size != 0 && offset <= size && bytes <= size - offset;
}

// Any BAR other than 0 or 2 maps to Bar3; callers pass only BARs that InBar accepted.
Space SpaceOf(uint32_t bar) { return bar == 0 ? Space::PlxRegisters : bar == 2 ? Space::Bar2 : Space::Bar3; }

bool ModelClaimsBlock(CardContext& ctx, uint32_t bar, uint64_t offset, uint64_t bytes) {
  bool claimed = false;
  // The || stops asking models once one has claimed the block, so later models' ClaimsBlock is not
  // called.
  ForEachModel([&](CardModel& m) { claimed = claimed || m.ClaimsBlock(ctx, SpaceOf(bar), offset, bytes); });
  return claimed;
}

// Plain store behind a word of BAR 2 or BAR 3.
uint32_t* StoreWord(CardState& s, uint32_t bar, uint64_t offset) {
  // No bounds check here; every caller has already checked the word with InBar.
  if (bar == 2) return reinterpret_cast<uint32_t*>(s.sdram + offset);
  return &s.bar3[offset / 4];
}

}  // namespace

uint32_t PlxRead(CardContext& ctx, uint32_t offset) {
  // Keeps the offset inside the register file and drops its two low bits, so PlxRead and PlxWrite
  // also accept a raw offset.
  offset &= (PlxRegisterFileSize - 1) & ~3u;
  uint32_t value = 0;
  bool claimed = false;
  // The first model that claims the read supplies the value, and later models are not asked.
  ForEachModel([&](CardModel& m) { claimed = claimed || m.Read32(ctx, Space::PlxRegisters, offset, &value); });
  if (!claimed) value = ctx.State().plx[offset / 4];
  // Every model may still change the value, claimed or not, to drive input bits such as USERI.
  ForEachModel([&](CardModel& m) { m.PlxRegisterRead(ctx, offset, &value); });
  return value;
}

void PlxWrite(CardContext& ctx, uint32_t offset, uint32_t value) {
  offset &= (PlxRegisterFileSize - 1) & ~3u;
  bool claimed = false;
  ForEachModel([&](CardModel& m) { claimed = claimed || m.Write32(ctx, Space::PlxRegisters, offset, value); });
  // A claimed write leaves the store untouched and skips the PlxRegisterWritten hooks.
  if (claimed) return;
  uint32_t& reg = ctx.State().plx[offset / 4];
  const uint32_t before = reg;
  uint32_t after = value;
  if (offset == PlxRegControl) {
    // USERI is an input: a write leaves it as the pin drives it.
    const uint32_t in = 1u << PlxUserInputBit;
    after = (value & ~in) | (before & in);
  }
  reg = after;
  // Models see the stored value before and after the write. For the control register, after keeps
  // the USERI bit.
  ForEachModel([&](CardModel& m) { m.PlxRegisterWritten(ctx, offset, before, after); });
}

bool BarRead32(CardContext& ctx, uint32_t bar, uint64_t offset, uint32_t* value) {
  // A misaligned word or one outside the BAR fails. BAR 0 words go through PlxRead, so its claim
  // and USERI hooks apply.
  if (offset % 4 != 0 || !InBar(bar, offset, 4)) return false;
  if (bar == 0) {
    *value = PlxRead(ctx, uint32_t(offset));
    return true;
  }
  bool claimed = false;
  ForEachModel([&](CardModel& m) { claimed = claimed || m.Read32(ctx, SpaceOf(bar), uint32_t(offset), value); });
  if (!claimed) *value = *StoreWord(ctx.State(), bar, offset);
  return true;
}

bool BarWrite32(CardContext& ctx, uint32_t bar, uint64_t offset, uint32_t value) {
  if (offset % 4 != 0 || !InBar(bar, offset, 4)) return false;
  if (bar == 0) {
    PlxWrite(ctx, uint32_t(offset), value);
    return true;
  }
  bool claimed = false;
  ForEachModel([&](CardModel& m) { claimed = claimed || m.Write32(ctx, SpaceOf(bar), uint32_t(offset), value); });
  if (!claimed) *StoreWord(ctx.State(), bar, offset) = value;
  return true;
}

bool BarReadBlock(CardContext& ctx, uint32_t bar, uint64_t offset, void* destination, uint64_t bytes) {
  if (!InBar(bar, offset, bytes)) return false;
  if (bytes == 0) return true;
  auto* out = static_cast<uint8_t*>(destination);
  // Only an unclaimed SDRAM block is copied straight. BAR 0 and BAR 3 blocks always go word by
  // word, so their register hooks see every word.
  if (bar == 2 && !ModelClaimsBlock(ctx, bar, offset, bytes)) {
    std::memcpy(out, ctx.State().sdram + offset, bytes);
    return true;
  }
  // Blocks of BAR 0 or BAR 3 must be whole aligned words, while an SDRAM block may start and end
  // mid-word.
  if (bar != 2 && (offset % 4 != 0 || bytes % 4 != 0)) return false;
  // Word by word through the models; partial words at the ends of a BAR 2 block.
  for (uint64_t pos = offset & ~uint64_t(3); pos < offset + bytes; pos += 4) {
    uint32_t word = 0;
    BarRead32(ctx, bar, pos, &word);
    uint8_t b[4];
    std::memcpy(b, &word, 4);
    for (uint64_t i = 0; i < 4; ++i)
      if (pos + i >= offset && pos + i < offset + bytes) out[pos + i - offset] = b[i];
  }
  return true;
}

bool BarWriteBlock(CardContext& ctx, uint32_t bar, uint64_t offset, const void* source, uint64_t bytes) {
  if (!InBar(bar, offset, bytes)) return false;
  if (bytes == 0) return true;
  auto* in = static_cast<const uint8_t*>(source);
  if (bar == 2 && !ModelClaimsBlock(ctx, bar, offset, bytes)) {
    std::memcpy(ctx.State().sdram + offset, in, bytes);
    return true;
  }
  if (bar != 2 && (offset % 4 != 0 || bytes % 4 != 0)) return false;
  for (uint64_t pos = offset & ~uint64_t(3); pos < offset + bytes; pos += 4) {
    uint32_t word = 0;
    // An end word only partly inside the block is read first, so its outside bytes keep their
    // values. The whole word is then written through BarWrite32, so models see one full-word
    // write. In the example above, bytes 4, 5 and 11 stay as they were.
    const bool partial = pos < offset || pos + 4 > offset + bytes;
    if (partial) BarRead32(ctx, bar, pos, &word);
    uint8_t b[4];
    std::memcpy(b, &word, 4);
    for (uint64_t i = 0; i < 4; ++i)
      if (pos + i >= offset && pos + i < offset + bytes) b[i] = in[pos + i - offset];
    std::memcpy(&word, b, 4);
    BarWrite32(ctx, bar, pos, word);
  }
  return true;
}

// ---- DMA -----------------------------------------------------------------------------

namespace {

// Whether a live handle holds the channel (a dead process's handle holds nothing).
bool Held(DmaChannelState& ch) {
  // This process's own pid counts as live without a check. A dead owner is cleared here as a side
  // effect, so later calls find the channel unowned.
  if (ch.ownerPid == 0) return false;
  if (ch.ownerPid == CurrentPid() || ProcessAlive(ch.ownerPid)) return true;
  ch.ownerPid = 0;
  ch.ownerHandle = 0;
  return false;
}

bool HeldBy(const DmaChannelState& ch, int64_t handle) {
  // Matches the pid and handle only, with no liveness check.
  return ch.ownerPid == CurrentPid() && ch.ownerHandle == handle;
}

}  // namespace

uint32_t DmaOpen(CardContext& ctx, uint64_t channel, int64_t handle) {
  if (channel >= PlxDmaChannelCount) return ApiDmaChannelInvalid;
  DmaChannelState& ch = ctx.State().dma[channel];
  if (ch.state != DmaState::Closed) {
    // Opened by a handle still open (this one too): busy. Left by a handle that is
    // gone: this one takes it, as it stands.
    if (Held(ch)) return kStatusDmaUnavailable;
  } else {
    ch.state = DmaState::Idle;
    ch.stalled = 0;
  }
  ch.ownerPid = CurrentPid();
  ch.ownerHandle = handle;
  return ApiSuccess;
}

uint32_t DmaSetProperties(CardContext& ctx, uint64_t channel, const uint8_t properties[12]) {
  if (channel >= PlxDmaChannelCount) return ApiDmaChannelInvalid;
  DmaChannelState& ch = ctx.State().dma[channel];
  if (ch.state == DmaState::Closed) return kStatusDmaUnavailable;
  // Properties change only while the channel is idle.
  if (ch.state != DmaState::Idle) return ApiDmaInProgress;
  std::memcpy(ch.properties, properties, sizeof ch.properties);
  return ApiSuccess;
}

uint32_t DmaControl(CardContext& ctx, uint64_t channel, uint64_t command) {
  if (channel >= PlxDmaChannelCount) return ApiDmaChannelInvalid;
  DmaChannelState& ch = ctx.State().dma[channel];
  if (ch.state == DmaState::Closed) return kStatusDmaUnavailable;
  switch (command) {
    case 0:  // pause
    case 1:  // pause at once
      // Pausing a channel that is not busy, or resuming one that is not paused, is a no-op that
      // still succeeds.
      if (ch.state == DmaState::Busy) ch.state = DmaState::Paused;
      return ApiSuccess;
    case 2:  // resume (a stalled transfer stays stalled)
      if (ch.state == DmaState::Paused) ch.state = DmaState::Busy;
      return ApiSuccess;
    case 3:  // abort: the transfer ends with no copy and no done interrupt
      if (ch.state == DmaState::Busy || ch.state == DmaState::Paused) {
        ch.state = DmaState::Idle;
        ch.stalled = 0;
        ++ch.aborted;
      }
      return ApiSuccess;
    default: return kStatusInvalidData;
  }
}

uint32_t DmaStatus(CardContext& ctx, uint64_t channel) {
  if (channel >= PlxDmaChannelCount) return ApiDmaChannelInvalid;
  switch (ctx.State().dma[channel].state) {
    case DmaState::Closed: return kStatusDmaUnavailable;
    // An open idle channel reports done, whether or not any transfer ran.
    case DmaState::Idle: return kStatusDmaDone;
    case DmaState::Busy: return ApiDmaInProgress;
    case DmaState::Paused: return kStatusDmaPaused;
  }
  return kStatusDmaUnavailable;
}

uint32_t DmaClose(CardContext& ctx, uint64_t channel, int64_t handle) {
  if (channel >= PlxDmaChannelCount) return ApiDmaChannelInvalid;
  DmaChannelState& ch = ctx.State().dma[channel];
  if (ch.state == DmaState::Closed) return kStatusDmaUnavailable;
  // A dead owner no longer holds the channel after Held, so any handle may close it. A live
  // owner's channel closes only through the owner's own handle.
  if (Held(ch) && !HeldBy(ch, handle)) return kStatusDmaUnavailable;  // another handle's
  if (ch.state != DmaState::Idle) return ApiDmaInProgress;
  ch.state = DmaState::Closed;
  ch.ownerPid = 0;
  ch.ownerHandle = 0;
  return ApiSuccess;
}

void ReleaseDmaChannels(CardContext& ctx, int64_t handle) {
  // Only ownership is dropped and the channel state stays, so a later DmaOpen by another handle
  // takes the channel over as it is.
  for (DmaChannelState& ch : ctx.State().dma) {
    if (HeldBy(ch, handle)) {
      ch.ownerPid = 0;
      ch.ownerHandle = 0;
    }
  }
}

uint32_t DmaStart(CardContext& ctx, uint64_t channel, const PlxDmaParams& params) {
  if (channel >= PlxDmaChannelCount) return ApiDmaChannelInvalid;
  CardState& s = ctx.State();
  DmaChannelState& ch = s.dma[channel];
  if (ch.state == DmaState::Closed) return kStatusDmaUnavailable;
  if (ch.state != DmaState::Idle) return ApiDmaInProgress;
  if (params.direction > PlxDmaCardToHost) return kStatusInvalidData;
  if (params.byteCount == 0) return kStatusInvalidSize;
  if (params.localAddress >= kSdramSize) return kStatusInvalidOffset;
  // Summed in 64 bits so a large count cannot wrap past the check. Example: a local address 4
  // bytes below the SDRAM's end with 8 bytes fails.
  if (uint64_t(params.localAddress) + params.byteCount > kSdramSize) return kStatusInvalidSize;
  if (params.hostAddress == 0) return ApiInvalidAddress;

  const bool toHost = params.direction == PlxDmaCardToHost;
  ch.localAddress = params.localAddress;
  ch.byteCount = params.byteCount;
  ch.direction = params.direction;
  // A positive stallNext stalls that many starts, counting down, and a negative one stalls every
  // start. A stalled transfer stays busy with no copy and no interrupt until it is aborted or the
  // bridge is reset, since resume leaves it stalled.
  if (ch.stallNext != 0) {
    if (ch.stallNext > 0) --ch.stallNext;
    ch.state = DmaState::Busy;
    ch.stalled = 1;
    return ApiSuccess;
  }

  // The journal names the channel while the copy runs, so a process that dies mid-transfer leaves
  // that channel marked.
  s.journal.arg[0] = uint32_t(channel);
  s.journal.op = kJournalDmaStart;
  ch.state = DmaState::Busy;
  // Models see the transfer before the copy, so they can fill or inspect SDRAM first.
  ForEachModel(
      [&](CardModel& m) { m.DmaTransfer(ctx, uint32_t(channel), params.localAddress, params.byteCount, toHost); });
  uint8_t* local = s.sdram + params.localAddress;
  const bool copied = toHost ? CopyToUser(params.hostAddress, local, params.byteCount)
                             : CopyFromUser(local, params.hostAddress, params.byteCount);
  ch.state = DmaState::Idle;
  s.journal.op = kJournalIdle;
  // A failed copy still leaves the channel idle, but it is not counted as completed and raises no
  // done interrupt.
  if (!copied) return ApiInvalidAddress;
  ++ch.completed;
  // suppressDone counts like stallNext: positive values withhold that many done interrupts, and
  // negative ones withhold every one.
  if (ch.suppressDone != 0) {
    if (ch.suppressDone > 0) --ch.suppressDone;
    return ApiSuccess;
  }
  RaiseInterrupt(s, IrqDmaDone(uint32_t(channel)));
  return ApiSuccess;
}

// ---- Interrupts ----------------------------------------------------------------------

bool RaiseInterrupt(CardState& card, uint32_t source, bool force) {
  // An unknown source fails without counting as suppressed.
  if (source >= kInterruptSources) return false;
  const uint32_t enables = card.interruptEnables.load(std::memory_order_acquire);
  // An interrupt goes out only when the main PCI enable and the source's own enable are both set;
  // force skips this check.
  const bool enabled = (enables & (1u << kIrqPci)) && (enables & (1u << source));
  if (!force && !enabled) {
    ++card.interruptsSuppressed;
    return false;
  }
  card.lastRaiseNs[source].store(nxplat::NowNs(), std::memory_order_release);
  card.interruptCount[source].fetch_add(1, std::memory_order_acq_rel);
  // Every source also counts under kIrqPci, and kIrqPci itself is counted only once.
  if (source != kIrqPci) card.interruptCount[kIrqPci].fetch_add(1, std::memory_order_acq_rel);
  // Notifications in this process are delivered directly, and other processes are woken through
  // the doorbell.
  DeliverInProcess(card);
  RingDoorbellForOthers();
  return true;
}

void RingDoorbell() {
  AttachmentUse use;
  BusState* bus = Bus();
  if (!bus) return;
  // The count changes before the wake, so a waiter that read the old value and then calls
  // FUTEX_WAIT returns at once instead of missing the ring. INT_MAX wakes every waiter on the bus.
  bus->doorbell.fetch_add(1, std::memory_order_acq_rel);
  syscall(SYS_futex, reinterpret_cast<uint32_t*>(&bus->doorbell), FUTEX_WAKE, INT_MAX, nullptr, nullptr, 0);
}

}  // namespace nxsim::core

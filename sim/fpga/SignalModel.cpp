/*
 * A card model held in the spare slot that does two jobs. While a lock delay is set, it holds each
 * decoder's lock bits low for that long after the decoder's input or the video standard changes,
 * and it wakes at least once a field to notice such changes. On every transfer to the host, it
 * forces the stuck bits of listed SDRAM words. The free functions run their changes under WithCard
 * and report whether the card was reached.
 */
#include "SignalModel.h"

#include <algorithm>

#include "FpgaBus.h"
#include "FpgaCardModel.h"

namespace nxsim {
namespace {

static_assert(sizeof(SignalModelState) <= kModelSlotSize[static_cast<size_t>(ModelSlot::Spare)],
              "the signal model's state fits its slot");

constexpr int64_t kFieldNs = kPalFieldNs;

// Bit 12 of control word B0 at this card's offset: 1 for NTSC.
uint32_t Standard(FpgaState& f) { return f.regs[f.config.controlOffsets[0] / 4] >> 12 & 1; }

// Notes each decoder's input and the standard; a change starts the decoder's settling,
// during which the chips hold its lock bits low. Returns the earliest end of a settling
// still on.
int64_t UpdateLocks(CardContext& ctx, SignalModelState& s, bool settleChanges) {
  FpgaBus* chips = AttachedFpgaBus();
  const uint32_t standard = Standard(FpgaStateOf(ctx));
  const int64_t now = ctx.NowNs();
  int64_t next = kNever;
  for (uint32_t i = 0; chips && i < kSignalModelChips; ++i) {
    int input = 0;
    // A chip that reports no input is skipped and keeps its settling and held state.
    if (!chips->DecoderInput(ctx, i, &input)) continue;
    // Settling starts only once a previous input is known (seen). A lockDelayMs of 500 holds the
    // bits until now + 500,000,000 ns.
    if (settleChanges && s.seen && (input != s.lastInput[i] || standard != s.lastStandard))
      s.settleUntilNs[i] = now + int64_t(s.lockDelayMs) * 1'000'000;
    s.lastInput[i] = input;
    if (now < s.settleUntilNs[i]) {
      chips->HoldDecoderLock(ctx, i, true);
      s.heldBits[i] = 1;
      next = std::min(next, s.settleUntilNs[i]);
    } else if (s.heldBits[i]) {
      chips->HoldDecoderLock(ctx, i, false);
      s.heldBits[i] = 0;
    }
  }
  s.lastStandard = standard;
  s.seen = 1;
  return next;
}

void ReleaseHeldBits(CardContext& ctx, SignalModelState& s) {
  FpgaBus* chips = AttachedFpgaBus();
  for (uint32_t i = 0; i < kSignalModelChips; ++i) {
    // Bits are released only when a bus is attached; the record of them is cleared in either case.
    if (s.heldBits[i] && chips) chips->HoldDecoderLock(ctx, i, false);
    s.heldBits[i] = 0;
    s.settleUntilNs[i] = 0;
  }
}

class SignalModel final : public CardModel {
 public:
  const char* Name() const override { return "signals"; }

  int64_t CatchUp(CardContext& ctx) override {
    SignalModelState& s = SignalStateOf(ctx);
    int64_t next = kNever;
    if (s.lockDelayMs) {
      next = std::min(next, UpdateLocks(ctx, s, true));
      // The wake-up is a PAL field whatever the standard, so input changes are seen within 20 ms.
      next = std::min(next, ctx.NowNs() + kFieldNs);
    }
    return next;
  }

  // A stuck cell reads stuck: the word is forced just before DMA copies it out.
  void DmaTransfer(CardContext& ctx, uint32_t, uint32_t localAddress, uint32_t bytes, bool toHost) override {
    SignalModelState& s = SignalStateOf(ctx);
    // Only copies out to the host see stuck cells; with no faults listed, the transfer is left
    // alone.
    if (!toHost || s.faultCount == 0) return;
    const uint64_t end = uint64_t(localAddress) + bytes;
    for (uint32_t i = 0; i < std::min(s.faultCount, kMaxSdramFaults); ++i) {
      const SdramFault& f = s.faults[i];
      // A fault applies only if its whole word lies inside the transfer and inside SDRAM. For 16
      // bytes from 0x1000, a fault at 0x100C applies and one at 0x1010 does not.
      if (f.address < localAddress || f.address + 4 > end || f.address + 4 > kSdramSize) continue;
      auto* word = reinterpret_cast<uint32_t*>(ctx.Sdram() + (f.address & ~3u));
      *word = (*word | f.stuckOne) & ~f.stuckZero;
    }
  }
};

SignalModel g_model;
CardModelRegistration g_registration(ModelSlot::Spare, &g_model);

}  // namespace

SignalModelState& SignalStateOf(CardContext& ctx) { return ctx.Slot<SignalModelState>(ModelSlot::Spare); }

// The reference is the FPGA's to measure: it keeps the knob in its configuration.
bool SetPhaseReference(uint32_t card, int32_t reference) {
  return WithCard(card, [&](CardContext& ctx) {
    FpgaConfig& config = FpgaStateOf(ctx).config;
    config.referenceActive = 1;
    config.referencePhase = reference;
  });
}

bool ClearPhaseReference(uint32_t card) {
  return WithCard(card, [&](CardContext& ctx) { FpgaStateOf(ctx).config.referenceActive = 0; });
}

bool SetLockDelay(uint32_t card, uint32_t ms) {
  return WithCard(card, [&](CardContext& ctx) {
    SignalModelState& s = SignalStateOf(ctx);
    // Held bits are released first, so a new delay, or zero, leaves no decoder stuck unlocked.
    ReleaseHeldBits(ctx, s);
    s.lockDelayMs = ms;
    s.seen = 0;
    // What the decoders have now is where they are locked already.
    if (ms) {
      UpdateLocks(ctx, s, false);
      // Starts the field-rate wake-ups that CatchUp then keeps going.
      ctx.ScheduleAt(ctx.NowNs() + kFieldNs);
    }
  });
}

bool AddSdramFault(uint32_t card, const SdramFault& fault) {
  bool added = false;
  const bool reached = WithCard(card, [&](CardContext& ctx) {
    SignalModelState& s = SignalStateOf(ctx);
    // With the list full the fault is dropped and the call returns false; the address is aligned
    // down to its word.
    if (s.faultCount >= kMaxSdramFaults) return;
    s.faults[s.faultCount++] = SdramFault{fault.address & ~3u, fault.stuckOne, fault.stuckZero};
    added = true;
  });
  return reached && added;
}

bool ClearSdramFaults(uint32_t card) {
  return WithCard(card, [&](CardContext& ctx) { SignalStateOf(ctx).faultCount = 0; });
}

}  // namespace nxsim

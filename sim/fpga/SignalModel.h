// What reaches the simulated card from outside, beyond each input's signal (the chips'
// signal mask): the genlock reference's phase against the card's output, the time a
// decoder needs to lock after its input or the video standard changed, and faults of
// the card memory. A model of the card (its state in the card's Spare slot) that looks
// at the card once per field while one of these is in use:
//   - phase: a genlock reference at a position (field-phase units, 256 to a field); the
//     FPGA's phase measurement (register 0x388) follows the field-phase register against
//     it, so that the phase adjustment can be seen to converge, and its reference time
//     (0x35C) lies before the card's field by the measured offset and the line phase
//     (FpgaModel::ReferenceOffsetNs);
//   - lock delay: a decoder whose input or standard changed reports no lock for the
//     delay (its lock bits held low), then what its input carries;
//   - memory: words of SDRAM with stuck bits, as DMA reads them.
// Each knob acts on every process's view of the card (the state is shared).
#pragma once

#include <cstdint>

#include "CardModel.h"

namespace nxsim {

inline constexpr uint32_t kMaxSdramFaults = 8;
inline constexpr uint32_t kSignalModelChips = 8;

struct SdramFault {
  uint32_t address;  // byte address of the word (4-aligned)
  uint32_t stuckOne;
  uint32_t stuckZero;
};

struct SignalModelState {
  uint32_t lockDelayMs;   // 0: decoders lock at once
  uint32_t lastStandard;  // FPGA control word 0 bit 12 when last seen
  int32_t lastInput[kSignalModelChips];
  int64_t settleUntilNs[kSignalModelChips];
  uint8_t heldBits[kSignalModelChips];  // nonzero: this model holds the decoder's lock low
  uint32_t seen;                        // lastInput and lastStandard are valid
  uint32_t faultCount;
  SdramFault faults[kMaxSdramFaults];
};

// Test interface; each acts under the card's lock. False when the card cannot be reached.
bool SetPhaseReference(uint32_t card, int32_t reference);
bool ClearPhaseReference(uint32_t card);
bool SetLockDelay(uint32_t card, uint32_t ms);
bool AddSdramFault(uint32_t card, const SdramFault& fault);
bool ClearSdramFaults(uint32_t card);

// The model's state in an access's context (tests, other models).
SignalModelState& SignalStateOf(CardContext& ctx);

}  // namespace nxsim

// What reaches the simulated card from outside, beyond each input's signal (the chips'
// signal mask): the genlock reference's phase against the card's output, the time a
// decoder needs to lock after its input or the video standard changed, and faults of
// the card memory. A model of the card (its state in the card's Spare slot) that looks
// at the card once per field while one of these is in use:
//   - phase: the FPGA's phase measurement (register 0x388) follows the field-phase
//     register against a reference offset, one field being 256 units, so that the
//     phase adjustment can be seen to converge;
//   - lock delay: a decoder whose input or standard changed reports no lock for the
//     delay (its lock bits held low), then what its input carries;
//   - memory: words of SDRAM with stuck bits, as DMA reads them.
// Each knob acts on every process's view of the card (the state is shared).
#pragma once

#include <cstdint>

#include "CardModel.h"

namespace nxsim {

inline constexpr uint32_t kMaxSdramFaults = 8;
inline constexpr uint32_t kPhaseUnitsPerField = 256;
inline constexpr uint32_t kSignalModelChips = 8;

struct SdramFault {
  uint32_t address;  // byte address of the word (4-aligned)
  uint32_t stuckOne;
  uint32_t stuckZero;
};

struct SignalModelState {
  uint32_t phaseActive;
  int32_t reference;         // the reference's position in field-phase units
  uint32_t lockDelayMs;      // 0: decoders lock at once
  uint32_t lastStandard;     // FPGA control word 0 bit 12 when last seen
  int32_t lastInput[kSignalModelChips];
  int64_t settleUntilNs[kSignalModelChips];
  uint8_t heldBits[kSignalModelChips];  // lock bits this model holds low
  uint32_t seen;                        // lastInput and lastStandard are valid
  uint32_t faultCount;
  SdramFault faults[kMaxSdramFaults];
};

// Test interface; each acts under the card's lock. False when the card cannot be reached.
bool SetPhaseReference(uint32_t card, int32_t reference);
bool ClearPhaseReference(uint32_t card);
// The phase counts for a field phase against a reference: reference to lock in the
// high half, lock to reference in the low half (both 0 when they coincide).
uint32_t PhaseMeasurementFor(int32_t reference, uint32_t fieldPhase);
bool SetLockDelay(uint32_t card, uint32_t ms);
bool AddSdramFault(uint32_t card, const SdramFault& fault);
bool ClearSdramFaults(uint32_t card);

// The model's state in an access's context (tests, other models).
SignalModelState& SignalStateOf(CardContext& ctx);

}  // namespace nxsim

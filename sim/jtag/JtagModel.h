// The CPLD's JTAG chain as a model of the simulated card. Its state sits in the card's
// Jtag slot; the pin router of the configuration pins (sim/flash) drives it while the
// host owns the pins: TCK, TMS and TDI in the BAR 2 pin word, TDO on USERI while the
// word selects it. The chain starts at each power-on as the card's CPLD alone, its
// array erased; what is programmed lasts until the card powers on again.
#pragma once

#include <cstdint>
#include <vector>

#include "CardModel.h"
#include "JtagChain.h"

namespace nxsim {

struct JtagSlotState {
  JtagChainState chain;
};
static_assert(std::is_trivially_copyable_v<JtagSlotState>);
static_assert(sizeof(JtagSlotState) <= kModelSlotSize[static_cast<size_t>(ModelSlot::Jtag)]);

JtagSlotState& JtagSlot(CardContext& ctx);

// ---- Test interface ------------------------------------------------------------------
struct JtagDeviceSetup {
  uint32_t irLength = kJtagIspIrLength;
  uint32_t idcode = kJtagCpldIdcode;
  uint32_t idcodeOpcode = kJtagCpldIdcodeOpcode;
  bool hasIsp = true;
  uint32_t stuckWord = 0;  // fault: bits of this cell that never program to 0
  uint32_t stuckBits = 0;
};
struct JtagSetup {
  std::vector<JtagDeviceSetup> devices{JtagDeviceSetup{}};  // from TDI to TDO
  int64_t eraseTimeNs = kJtagEraseTimeNs;
  uint32_t tdoFault = kTdoFree;  // JtagTdoFault
};
// Replaces the card's chain (every TAP in Test-Logic-Reset, arrays erased). A power-on
// (Configure, Reset) fits the CPLD alone again. False when the card cannot be reached or
// the setup does not describe a chain (no more than kJtagMaxDevices devices, instruction
// lengths 2..32).
bool SetUpJtagChain(uint32_t card, const JtagSetup& setup);
// The chain's state as it stands (cells included).
bool ReadJtagState(uint32_t card, JtagChainState* state);

}  // namespace nxsim

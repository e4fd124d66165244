// The simulated FPGA on the simulated card: it answers BAR 3's registers, keeps its
// state in the card's FPGA slot and reaches the card's SDRAM and the bridge's local
// interrupt 1 through the card core. The chips on its I2C bus and the audio codec on its
// L3 pins attach through FpgaBus (FpgaBus.h).
#pragma once

#include <cstdint>
#include <functional>

#include "CardModel.h"
#include "FpgaModel.h"

namespace nxsim {

// The bit of the card's signal mask (NX4K_SIM signal=) that is the SDI input: it sets the
// FPGA's SDI lock bit.
inline constexpr uint32_t kSdiSignalBit = 2;

// The card's FPGA state, and fn run with the model over this access (tests, other models).
FpgaState& FpgaStateOf(CardContext& ctx);
void WithFpga(CardContext& ctx, const std::function<void(FpgaModel&)>& fn);

}  // namespace nxsim

// The simulated FPGA on the simulated card: it answers BAR 3's registers, keeps its
// state in the card's FPGA slot and reaches the card's SDRAM and the bridge's local
// interrupt 1 through the card core. The chips on its I2C bus and the audio codec on its
// L3 pins attach through FpgaBus.
#pragma once

#include <cstdint>
#include <functional>

#include "CardModel.h"
#include "FpgaModel.h"

namespace nxsim {

// Implemented by the model of the card's chips: the devices on the FPGA's I2C bus and
// the receiver of the L3 pins, over that model's own slot of the same card. A device
// pointer is used only during the call that got it.
class FpgaBus {
 public:
  virtual I2cDevice* I2cDeviceAt(CardContext& ctx, uint8_t address7) = 0;
  virtual void L3PinsWritten(CardContext& ctx, uint32_t value) {
    (void)ctx;
    (void)value;
  }
  // The video decoder of signal group 0 or 1, as a capture sees it.
  virtual DecoderOutput VideoDecoder(CardContext& ctx, uint32_t group) {
    (void)ctx;
    (void)group;
    return DecoderOutput{};
  }

 protected:
  ~FpgaBus() = default;
};

// Attaches the bus (at static-initialisation time, like a model); null detaches it, and
// then no device answers.
void AttachFpgaBus(FpgaBus* bus);

// The bit of the card's signal mask (NX4K_SIM signal=) that is the SDI input: it sets the
// FPGA's SDI lock bit.
inline constexpr uint32_t kSdiSignalBit = 2;

// The card's FPGA state, and fn run with the model over this access (tests, other models).
FpgaState& FpgaStateOf(CardContext& ctx);
void WithFpga(CardContext& ctx, const std::function<void(FpgaModel&)>& fn);

}  // namespace nxsim

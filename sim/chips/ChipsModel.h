// The chips as a model of the simulated card: their state (ChipsState) lives in the
// card's I2C slot, the EEPROM's bytes in a file per card in the namespace root
// ("eeprom-card<n>.bin"), so settings survive restarts and every
// process shares them. At power-on the chips of the card type are fitted, the EEPROM
// is loaded from its file or, when there is none, made as at the factory (board version
// and serial number from the card's configuration) and the file written.
//
// The chips attach to the simulated FPGA's bus (FpgaBus.h), which reaches them
// through ChipDeviceAt and ChipL3PinsWritten within an access that holds the card's lock.
#pragma once

#include <cstdint>
#include <string>

#include "CardModel.h"
#include "ChipState.h"
#include "FpgaBus.h"

namespace nxsim {

static_assert(sizeof(ChipsState) <= kModelSlotSize[static_cast<size_t>(ModelSlot::I2c)],
              "the chips' state fits its slot");

// The device at a 7-bit address on the card's I2C bus, valid for the current access.
I2cDevice* ChipDeviceAt(CardContext& ctx, uint8_t address7);
// A write of FPGA register 0x6C: bits 3-0 are the codec's L3 pins.
void ChipL3PinsWritten(CardContext& ctx, uint32_t value);

// What the decoder of signal group 0 or 1 hands the FPGA: whether it is fitted and
// locked, the signal code of the input it shows and its picture controls as its
// registers set them (not fitted: a default DecoderOutput).
//   TVP5147: contrast 0x0A and saturation 0x0B are gains in 128ths, brightness 0x09
//   adds (value - 128) / 2 to luma, hue 0x0C (signed) turns chroma by 180/128 degrees
//   a step.
//   ADV7180: contrast 0x08 is a gain in 128ths, brightness 0x0A (signed) adds half its
//   value to luma, hue 0x0B (signed) turns chroma by 90/128 degrees a step, 0xE3 and
//   0xE4 are the Cb and Cr gains in 128ths.
DecoderOutput DecoderOutputOf(ChipsState& state, uint32_t group);

// Test interface (under the card's lock, e.g. inside WithCard).
ChipsState& Chips(CardContext& ctx);
// The folder of the EEPROM files.
std::string EepromFolder();
// Seeds a card's EEPROM and writes its file through.
void SeedCardEepromBlank(CardContext& ctx);
void SeedCardEepromFactory(CardContext& ctx);

}  // namespace nxsim

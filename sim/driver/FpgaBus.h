// The seams around the simulated FPGA: what it reaches outside itself (FpgaHost), the
// chips on its I2C bus (I2cDevice) and the model of those chips that attaches to it
// (FpgaBus). They sit below both the FPGA and the chips, so that neither includes the
// other: the FPGA asks its host, the card's host asks the attached bus, and the chips
// model implements the bus.
#pragma once

#include <cstdint>

#include "CardModel.h"

namespace nxsim {

// A chip on the card's I2C bus. The bus hands it one transaction at a time: Start after
// its address (with the direction), then bytes, then Stop (also when a repeated START
// addresses another device).
class I2cDevice {
 public:
  virtual bool Start(bool read) = 0;          // true: the device acknowledges its address
  virtual bool WriteByte(uint8_t value) = 0;  // true: acknowledged
  virtual uint8_t ReadByte() = 0;             // next byte towards the master
  virtual void Stop() = 0;

 protected:
  ~I2cDevice() = default;
};

// A decoder's picture controls, in the model's own terms (the chips' registers map onto
// them). Neutral: gains of 128, no offset, no turn.
struct PictureControls {
  int32_t contrast = 128;      // luma gain around black (16), in 128ths
  int32_t brightness = 0;      // added to luma, in 8-bit code values
  int32_t saturationCb = 128;  // chroma gains, in 128ths
  int32_t saturationCr = 128;
  double hueDegrees = 0;  // chroma turned by this angle
};

// What a video decoder hands the FPGA at a frame.
struct DecoderOutput {
  bool fitted = false;
  bool locked = false;
  uint32_t signalCode = 0;  // group x 16 + the sub-code of the input it shows
  PictureControls controls;
};

class FpgaHost {
 public:
  // The card's 32 MiB of SDRAM (BAR 2), kSdramBytes long.
  virtual uint8_t* Sdram() = 0;
  // The FPGA's interrupt output towards the bridge's local interrupt input `line` (the
  // field interrupt is line 1): asserted at every field that raises it, whether the last
  // one was acknowledged or not, and released by the acknowledge.
  virtual void SetLocalInterrupt(uint32_t line, bool asserted) = 0;
  // The device at a 7-bit address, or null when none answers there.
  virtual I2cDevice* I2cDeviceAt(uint8_t address7) {
    (void)address7;
    return nullptr;
  }
  // Register 0x6C was written: bits 3-0 are the codec's L3 pins (mode, clock, data, 3).
  virtual void L3PinsWritten(uint32_t value) { (void)value; }
  // The video decoder of signal group 0 or 1 (the SDI input, group 2, is the FPGA's
  // own). With no chips around: a locked composite input in group 0, neutral controls.
  virtual DecoderOutput VideoDecoder(uint32_t group) {
    DecoderOutput out;
    out.fitted = out.locked = group == 0;
    return out;
  }

 protected:
  ~FpgaHost() = default;
};

// Implemented by the model of the card's chips: the devices on the FPGA's I2C bus and
// the receiver of the L3 pins, over that model's own slot of the same card. A device
// pointer is used only during the call that got it.
class FpgaBus {
 public:
  virtual I2cDevice* I2cDeviceAt(CardContext& ctx, uint8_t address7) = 0;
  virtual void L3PinsWritten(CardContext& ctx, uint32_t value) = 0;
  // The video decoder of signal group 0 or 1, as a capture sees it.
  virtual DecoderOutput VideoDecoder(CardContext& ctx, uint32_t group) = 0;
  // The input the decoder's input select routes to it (videoinput); false when the chip
  // is no decoder or not there. `chip` counts the chips on the bus from 0.
  virtual bool DecoderInput(CardContext& ctx, uint32_t chip, int* input) = 0;
  // The decoders' lock as a model of what reaches the inputs holds it (a decoder settling
  // after its input or the standard changed): holds the chip's lock bits low, or lets
  // them go.
  virtual void HoldDecoderLock(CardContext& ctx, uint32_t chip, bool hold) = 0;

 protected:
  ~FpgaBus() = default;
};

// Attaches the bus (at static-initialisation time, like a model); null detaches it, and
// then no device answers. The bus attached, or null.
void AttachFpgaBus(FpgaBus* bus);
FpgaBus* AttachedFpgaBus();

}  // namespace nxsim

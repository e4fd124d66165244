// Puts the chips (ChipBus) on the simulated FPGA's I2C bus: one I2cDevice per 7-bit
// address, each forwarding to ChipBus with the time of the access in progress. Whoever
// hosts the FPGA model binds the chips' state and the time before each access.
#pragma once

#include <cstdint>

#include "ChipBus.h"
#include "FpgaBus.h"

namespace nxsim {

class ChipDevices {
 public:
  ChipDevices();
  ChipDevices(const ChipDevices&) = delete;
  ChipDevices& operator=(const ChipDevices&) = delete;

  // The state and time the next bus operations act on; eepromFolder as for ChipBus.
  void Bind(ChipsState* state, int64_t nowNs, const FolderOpener* eepromFolder = nullptr, uint32_t cardIndex = 0);
  // The device at a 7-bit address (any: nobody answers where no chip sits); null while
  // nothing is bound.
  I2cDevice* At(uint8_t address7);

 private:
  class Device : public I2cDevice {
   public:
    bool Start(bool read) override { return m_owner->Bus().Start(m_address, read); }
    bool WriteByte(uint8_t value) override { return m_owner->Bus().WriteByte(m_address, value); }
    uint8_t ReadByte() override { return m_owner->Bus().ReadByte(m_address); }
    void Stop() override { m_owner->Bus().Stop(m_address); }

    ChipDevices* m_owner = nullptr;
    uint8_t m_address = 0;
  };

  ChipBus Bus() { return ChipBus(*m_state, m_now, m_folder, m_card); }

  Device m_devices[128];
  ChipsState* m_state = nullptr;
  int64_t m_now = 0;
  const FolderOpener* m_folder = nullptr;
  uint32_t m_card = 0;
};

}  // namespace nxsim

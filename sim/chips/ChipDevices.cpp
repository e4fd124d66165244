/*
 * Gives each of the 128 seven-bit addresses a device that builds a fresh ChipBus from the bound
 * state, time, folder and card on every call.
 */
#include "ChipDevices.h"

namespace nxsim {

ChipDevices::ChipDevices() {
  for (uint32_t a = 0; a < 128; ++a) {
    m_devices[a].m_owner = this;
    m_devices[a].m_address = uint8_t(a);
  }
}

void ChipDevices::Bind(ChipsState* state, int64_t nowNs, const FolderOpener* eepromFolder, uint32_t cardIndex) {
  m_state = state;
  m_now = nowNs;
  m_folder = eepromFolder;
  m_card = cardIndex;
}

I2cDevice* ChipDevices::At(uint8_t address7) {
  if (!m_state || address7 >= 128) return nullptr;
  return &m_devices[address7];
}

}  // namespace nxsim

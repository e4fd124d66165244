// The chips on the simulated card's I2C bus, as plain state machines over ChipsState
// (ChipState.h). The FPGA's I2C port drives them one device at a time, the way the bus
// does: START with the address and direction, bytes, STOP. A ChipBus is made for one
// access with the time of that access; it holds nothing of its own, so any process
// holding the card's lock can make one. Unit tests step it directly with any time.
#pragma once

#include <cstdint>
#include <string>

#include "ChipState.h"
#include "EepromStore.h"

namespace nxsim {

// Puts the chips of a card type on the bus with cleared registers, every knob off and an
// idle codec. The EEPROM's cells are left alone: the caller loads or seeds them.
// Types 0x7320 and 0x7330: two ADV7180 and an ADV7343 (at 0x56 from board version
// 2.1.0 on, else 0x54), no codec. Every other type: TVP5147, SAA7128 and the codec.
void PowerOnChips(ChipsState& state, uint32_t cardType, uint32_t boardVersion, uint32_t signalMask);

// EEPROM contents as shipped. Blank: every byte 0xFF. Factory: blank apart from the
// board version (bytes 124-127, least significant first, then 0) and the board
// information record (bytes 240-252, big-endian: word 1 = card type, marker 1, word 2 = 0,
// word 3 = serial AND 0xFFFF0000, word 4 = serial AND 0xFFFF).
void SeedEepromBlank(EepromState& eeprom);
void SeedEepromFactory(EepromState& eeprom, uint32_t cardType, uint32_t boardVersion, uint32_t serial);

// Writes the EEPROM's file in the folder `folder` opens with the image: the card's cells
// or cells with bytes still to be committed. Keeps the failure count and says on
// standard error when saving starts to fail. False when the file could not be written.
bool SaveEeprom(EepromState& eeprom, const FolderOpener& folder, uint32_t cardIndex, const uint8_t* image);

class ChipBus {
 public:
  // eepromFolder: opens the folder where EEPROM bytes are kept (EepromStore) before they
  // are acknowledged, for each save; null keeps them in the state only.
  ChipBus(ChipsState& state, int64_t nowNs, const FolderOpener* eepromFolder = nullptr, uint32_t cardIndex = 0)
      : m_state(state), m_now(nowNs), m_folder(eepromFolder), m_card(cardIndex) {}

  // One device's side of a transaction; any address may be asked (nobody answers where
  // no chip sits). Start: true when the address is acknowledged. WriteByte: true when
  // the byte is. ReadByte: the next byte towards the master. Stop: the transaction ends
  // (also when a repeated START addresses another device).
  bool Start(uint8_t address7, bool read);
  bool WriteByte(uint8_t address7, uint8_t value);
  uint8_t ReadByte(uint8_t address7);
  void Stop(uint8_t address7);

  // Test interface.
  RegisterChipState* ChipAt(uint8_t address7);
  // A register as the chip would send it (status bits computed, stuck bits applied).
  uint8_t RegisterValue(const RegisterChipState& chip, uint8_t reg) const;
  bool DecoderLocked(const RegisterChipState& chip) const;
  static uint8_t EepromCell(const EepromState& eeprom, uint8_t address);
  // The input the decoder's input select routes to it (videoinput), or kNone.
  static int SelectedInput(const RegisterChipState& chip);

 private:
  bool IsEeprom(uint8_t address7) const;
  void Log(uint8_t kind, uint8_t address7, uint8_t data, bool ack);
  bool EepromStart(bool read);
  bool EepromWrite(uint8_t value);
  uint8_t EepromRead();
  void EepromStop();
  void Commit();

  ChipsState& m_state;
  int64_t m_now;
  const FolderOpener* m_folder;
  uint32_t m_card;
};

// Renders the bus record from event index `from` on as text, one transaction per line:
// "S 5C W A | 10 A | Sr 5C R A | <55 N | P". S/Sr: START / repeated START with the address
// and direction; a written byte with A or N; "<xx" a byte read, answered A by the
// master when another read follows, else N; P: STOP. Unacknowledged addresses show N.
std::string FormatBusRecord(const ChipsState& state, uint64_t from);

}  // namespace nxsim

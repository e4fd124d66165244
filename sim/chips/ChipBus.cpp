/*
 * Runs the card's I2C chips as state machines over the shared ChipsState. PowerOnChips fills the
 * chip table and resets the EEPROM's knobs, and the Seed functions write its cells. Each ChipBus
 * call routes one bus step by address, either to the EEPROM or to a register chip, and logs it in
 * a ring of events. Register chips take a sub-address and then data bytes through an
 * auto-incrementing pointer. EEPROM bytes are latched per page and reach the cells only at STOP;
 * with a folder, each byte is saved to the file before it is acknowledged, and savedAhead marks
 * the file as ahead of the cells.
 */
#include "ChipBus.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "EepromStore.h"
#include "SimState.h"

namespace nxsim {
namespace {

// A chip past kMaxRegisterChips is silently not added; the memset clears registers, counters and
// stuck masks so nothing from an earlier power-on survives.
void AddChip(ChipsState& s, ChipKind kind, uint8_t address7) {
  if (s.chipCount >= kMaxRegisterChips) return;
  RegisterChipState& c = s.chips[s.chipCount++];
  std::memset(&c, 0, sizeof c);
  c.kind = kind;
  c.address = address7;
  c.present = 1;
  // The picture controls' reset values: neutral.
  if (kind == kChipTvp5147) {
    c.regs[0x09] = c.regs[0x0A] = c.regs[0x0B] = 0x80;  // brightness, contrast, saturation
  } else if (kind == kChipAdv7180) {
    c.regs[0x08] = c.regs[0xE3] = c.regs[0xE4] = 0x80;  // contrast, Cb and Cr saturation
  }
}

// The same select value can mean different inputs per decoder: 0x03 is kCvbsOnU on the first
// decoder but kCvbs on the second, while 0x06, 0x08 and 0x09 mean the same on both.
int Adv7180Input(uint8_t address7, uint8_t insel) {
  using namespace videoinput;
  switch (insel) {
    case 0x06:
    case 0x08: return kSvideo;
    case 0x09: return kComponent;
    default: break;
  }
  if (address7 == chipaddr::kAdv7180B) {
    // The second decoder's composite inputs, whichever table selected them.
    switch (insel) {
      case 0x01:
      case 0x03:
      case 0x04: return kCvbs;
      case 0x00: return kCvbsOnY;
      default: return kNone;
    }
  }
  switch (insel) {
    case 0x01: return kCvbs;
    case 0x00: return kCvbsOnY;
    case 0x03: return kCvbsOnU;
    case 0x04: return kCvbsOnV;
    default: return kNone;
  }
}

// Only these three exact select bytes name an input; any other value reads as kNone, so the
// decoder can never report lock with it.
int Tvp5147Input(uint8_t select) {
  using namespace videoinput;
  switch (select) {
    case 0x0C: return kCvbs;
    case 0x55: return kSvideo;
    case 0x96: return kComponent;
    default: return kNone;
  }
}

}  // namespace

void PowerOnChips(ChipsState& s, uint32_t cardType, uint32_t boardVersion, uint32_t signalMask) {
  s.cardType = cardType;
  s.signalMask = signalMask;
  // Every input starts with signal; DecoderLocked masks inputs by bit number, so clearing a bit
  // here takes that input away.
  s.inputMask = 0xFFFFFFFFu;
  s.chipCount = 0;
  std::memset(s.chips, 0, sizeof s.chips);
  if (HasOwnDecoders(cardType)) {
    AddChip(s, kChipAdv7180, chipaddr::kAdv7180A);
    AddChip(s, kChipAdv7180, chipaddr::kAdv7180B);
    AddChip(s, kChipAdv7343, boardVersion >= kAdv7343MovedBoardVersion ? chipaddr::kAdv7343 : chipaddr::kAdv7343Early);
  } else {
    AddChip(s, kChipTvp5147, chipaddr::kTvp5147);
    AddChip(s, kChipSaa7128, chipaddr::kSaa7128);
  }

  EepromState& e = s.eeprom;
  e.address = chipaddr::kEeprom;
  e.present = 1;
  e.nackData = 0;
  e.writeProtect = 0;
  e.writeLimited = 0;
  e.writesLeft = 0;
  e.readNack = 0;
  e.writeCycleNs = kEepromWriteCycleNs;
  e.busyUntilNs = 0;
  e.phase = kPhaseIdle;
  e.pointer = 0;
  e.latchedCount = 0;
  std::memset(e.latchedValid, 0, sizeof e.latchedValid);
  std::memset(e.stuckOne, 0, sizeof e.stuckOne);
  std::memset(e.stuckZero, 0, sizeof e.stuckZero);

  std::memset(&s.codec, 0, sizeof s.codec);
  // The codec answers only on card types without their own decoders; with no register chosen yet
  // its target is kL3NoRegister.
  s.codec.present = HasOwnDecoders(cardType) ? 0 : 1;
  s.codec.target = kL3NoRegister;
  s.initialised = 1;
}

void SeedEepromBlank(EepromState& e) {
  std::memset(e.cells, 0xFF, sizeof e.cells);
  SetEepromDirty(e, 1);
}

void SeedEepromFactory(EepromState& e, uint32_t cardType, uint32_t boardVersion, uint32_t serial) {
  // Blank first, so every byte not set below stays 0xFF and the state is marked dirty for saving.
  SeedEepromBlank(e);
  e.cells[124] = uint8_t(boardVersion);
  e.cells[125] = uint8_t(boardVersion >> 8);
  e.cells[126] = uint8_t(boardVersion >> 16);
  e.cells[127] = 0;
  // Example: serial 0x12345678 gives word 3 = 0x12340000 and word 4 = 0x00005678, so bytes 245-252
  // read 12 34 00 00 00 00 56 78; byte 242 is the marker 1.
  const uint32_t word1 = cardType & 0xFFFF;
  const uint32_t word2 = 0;
  const uint32_t word3 = serial & 0xFFFF0000u;
  const uint32_t word4 = serial & 0x0000FFFFu;
  const uint8_t record[13] = {uint8_t(word1 >> 8),  uint8_t(word1),       1,
                              uint8_t(word2 >> 8),  uint8_t(word2),       uint8_t(word3 >> 24),
                              uint8_t(word3 >> 16), uint8_t(word3 >> 8),  uint8_t(word3),
                              uint8_t(word4 >> 24), uint8_t(word4 >> 16), uint8_t(word4 >> 8),
                              uint8_t(word4)};
  std::memcpy(e.cells + 240, record, sizeof record);
}

// ---- Bus side ---------------------------------------------------------------------------

void ChipBus::Log(uint8_t kind, uint8_t address7, uint8_t data, bool ack) {
  // busEventCount never wraps back; the slot is the count modulo the ring size, so the oldest
  // event is overwritten, and FormatBusRecord uses the count to know which remain.
  ChipBusEvent& e = m_state.busEvents[m_state.busEventCount % kChipBusLogSize];
  e = ChipBusEvent{kind, address7, data, uint8_t(ack ? 1 : 0), 0, m_now};
  ++m_state.busEventCount;
}

RegisterChipState* ChipBus::ChipAt(uint8_t address7) {
  // Bounded by the array size as well, so a chipCount larger than the table in the shared state
  // cannot read past it.
  for (uint32_t i = 0; i < m_state.chipCount && i < kMaxRegisterChips; ++i) {
    if (m_state.chips[i].address == address7) return &m_state.chips[i];
  }
  return nullptr;
}

bool ChipBus::IsEeprom(uint8_t address7) const { return address7 == m_state.eeprom.address; }

bool ChipBus::Start(uint8_t address7, bool read) {
  bool ack = false;
  // The EEPROM is checked first, so its address wins over any register chip that sits at the same
  // address.
  if (IsEeprom(address7)) {
    ack = EepromStart(read);
  } else if (RegisterChipState* chip = ChipAt(address7); chip && chip->present) {
    chip->phase = read ? kPhaseRead : kPhaseSubAddress;
    ack = true;
  }
  Log(kBusStart, address7, read ? 1 : 0, ack);
  return ack;
}

bool ChipBus::WriteByte(uint8_t address7, uint8_t value) {
  bool ack = false;
  if (IsEeprom(address7)) {
    ack = EepromWrite(value);
  } else if (RegisterChipState* chip = ChipAt(address7); chip && chip->present && !chip->nackData) {
    // The first byte after a write START is the sub-address; each later byte is stored and
    // advances the pointer, wrapping 0xFF to 0x00. A byte in the read or idle phase, or any byte
    // while nackData is set, is NACKed.
    if (chip->phase == kPhaseSubAddress) {
      chip->pointer = value;
      chip->phase = kPhaseData;
      ack = true;
    } else if (chip->phase == kPhaseData) {
      chip->regs[chip->pointer & 0xFF] = value;
      chip->pointer = (chip->pointer + 1) & 0xFF;
      ++chip->writes;
      ack = true;
    }
  }
  Log(kBusWrite, address7, value, ack);
  return ack;
}

uint8_t ChipBus::ReadByte(uint8_t address7) {
  // Reads are logged as acknowledged; FormatBusRecord derives the master's A or N from whether
  // another read follows.
  uint8_t value = 0xFF;  // nobody drives SDA
  if (IsEeprom(address7)) {
    value = EepromRead();
  } else if (RegisterChipState* chip = ChipAt(address7); chip && chip->present) {
    value = RegisterValue(*chip, uint8_t(chip->pointer));
    chip->pointer = (chip->pointer + 1) & 0xFF;
    ++chip->reads;
  }
  Log(kBusRead, address7, value, true);
  return value;
}

void ChipBus::Stop(uint8_t address7) {
  if (IsEeprom(address7)) {
    EepromStop();
  } else if (RegisterChipState* chip = ChipAt(address7)) {
    chip->phase = kPhaseIdle;
  }
  Log(kBusStop, address7, 0, true);
}

// ---- Register chips ---------------------------------------------------------------------

int ChipBus::SelectedInput(const RegisterChipState& chip) {
  switch (chip.kind) {
    case kChipTvp5147: return Tvp5147Input(chip.regs[0x00]);
    case kChipAdv7180: return Adv7180Input(uint8_t(chip.address), chip.regs[0x00] & 0x0F);
    default: return videoinput::kNone;
  }
}

bool ChipBus::DecoderLocked(const RegisterChipState& chip) const {
  const int input = SelectedInput(chip);
  // The second ADV7180 takes its signal from bit 1 of signalMask, every other decoder from bit 0;
  // e.g. signalMask 0b01 lets only the first group lock.
  const uint32_t group = chip.address == chipaddr::kAdv7180B ? 1 : 0;
  return input != videoinput::kNone && ((m_state.signalMask >> group) & 1u) != 0 &&
         ((m_state.inputMask >> input) & 1u) != 0;
}

uint8_t ChipBus::RegisterValue(const RegisterChipState& chip, uint8_t reg) const {
  uint8_t value = chip.regs[reg];
  if (chip.kind == kChipTvp5147 && reg == kTvp5147StatusRegister) {
    // The lock bits replace whatever is stored; then stuckOne forces bits on and stuckZero forces
    // them off, with stuckZero winning when both are set.
    value = DecoderLocked(chip) ? uint8_t(value | kTvp5147LockBits) : uint8_t(value & ~kTvp5147LockBits);
  } else if (chip.kind == kChipAdv7180 && reg == kAdv7180StatusRegister) {
    value = DecoderLocked(chip) ? uint8_t(value | kAdv7180LockBit) : uint8_t(value & ~kAdv7180LockBit);
  }
  return uint8_t((value | chip.stuckOne[reg]) & ~chip.stuckZero[reg]);
}

// ---- EEPROM -----------------------------------------------------------------------------

uint8_t ChipBus::EepromCell(const EepromState& e, uint8_t address) {
  return uint8_t((e.cells[address] | e.stuckOne[address]) & ~e.stuckZero[address]);
}

bool SaveEeprom(EepromState& e, const FolderOpener& folder, uint32_t cardIndex, const uint8_t* image) {
  std::string why;
  const int folderFd = folder();
  const bool stored = EepromStore::Store(folderFd, cardIndex, image, &why);
  // The opener may fail with a negative descriptor; Store is still called, and only a descriptor
  // that was opened is closed.
  if (folderFd >= 0) close(folderFd);
  if (stored) {
    e.storeFailing = 0;
    return true;
  }
  ++e.storeFailures;
  // Printed only on the change into failing; a later success clears storeFailing, so the next
  // failure is reported again.
  if (!e.storeFailing) {
    std::fprintf(stderr, "nx4ksim: the EEPROM file %s of card %u %s; the part refuses writes\n",
                 EepromStore::FileName(cardIndex).c_str(), cardIndex, why.c_str());
  }
  e.storeFailing = 1;
  return false;
}

bool ChipBus::EepromStart(bool read) {
  EepromState& e = m_state.eeprom;
  // A START without STOP abandons whatever was latched; the file, which took those
  // bytes ahead, goes back to the cells.
  if (e.savedAhead && m_folder) {
    SetEepromDirty(e, SaveEeprom(e, *m_folder, m_card, e.cells) ? 0 : 1);
    e.savedAhead = 0;
  }
  e.latchedCount = 0;
  std::memset(e.latchedValid, 0, sizeof e.latchedValid);
  if (!e.present) return false;
  // readNack refuses read addressing only; write transactions are still accepted.
  if (read && e.readNack) {
    e.phase = kPhaseIdle;
    return false;
  }
  // Inside the write cycle that Commit started, every START is NACKed and counted, so a driver
  // must poll until the part answers.
  if (m_now < e.busyUntilNs) {
    ++e.busyNacks;
    e.phase = kPhaseIdle;
    return false;
  }
  e.phase = read ? kPhaseRead : kPhaseSubAddress;
  return true;
}

bool ChipBus::EepromWrite(uint8_t value) {
  EepromState& e = m_state.eeprom;
  if (e.nackData) return false;
  if (e.phase == kPhaseSubAddress) {
    e.pointer = value;
    // pageBase clears the offset bits, so kEepromPageBytes has to be a power of two for these
    // masks.
    e.pageBase = value & ~(kEepromPageBytes - 1);
    e.phase = kPhaseData;
    return true;
  }
  if (e.phase != kPhaseData) return false;
  // writeLimited 1 NACKs once the allowance is spent; any other nonzero value ACKs, discards the
  // byte and still steps the pointer within the page.
  if (e.writeLimited && e.writesLeft == 0) {
    if (e.writeLimited == 1) return false;  // refused before it reaches the file
    // The writer is gone: what it still sends never reaches the part.
    e.pointer = e.pageBase | ((e.pointer + 1) & (kEepromPageBytes - 1));
    return true;
  }
  // Within a page the address counter rolls over: a ninth byte overwrites the first.
  const uint32_t slot = e.pointer & (kEepromPageBytes - 1);
  if (m_folder && !e.writeProtect) {
    // Kept before it is acknowledged: the cells as they will be after STOP.
    uint8_t image[kEepromBytes];
    // The image is the cells, then the page bytes latched so far, then this byte, which is exactly
    // what Commit will make of the cells.
    std::memcpy(image, e.cells, sizeof image);
    for (uint32_t i = 0; i < kEepromPageBytes; ++i)
      if (e.latchedValid[i]) image[e.pageBase + i] = e.latched[i];
    image[e.pageBase + slot] = value;
    const uint32_t wasDirty = e.dirty;
    SetEepromDirty(e, 1);  // first: a writer killed in the save leaves it marked
    if (!SaveEeprom(e, *m_folder, m_card, image)) {
      // On a failed save the byte is NACKed, not latched, and the pointer does not move.
      SetEepromDirty(e, wasDirty);  // the file is as it was
      return false;
    }
    e.savedAhead = 1;
  }
  // Writing the same slot twice keeps the later value, but latchedCount still counts both bytes.
  e.latched[slot] = value;
  e.latchedValid[slot] = 1;
  ++e.latchedCount;
  if (e.writeLimited) --e.writesLeft;
  // The pointer wraps inside the page: after the last slot the next byte goes to slot 0 of the
  // same page, not the next page.
  e.pointer = e.pageBase | ((slot + 1) & (kEepromPageBytes - 1));
  return true;
}

uint8_t ChipBus::EepromRead() {
  EepromState& e = m_state.eeprom;
  const uint8_t value = EepromCell(e, uint8_t(e.pointer));
  // Unlike writes, reads cross page boundaries and wrap from 0xFF to 0x00.
  e.pointer = (e.pointer + 1) & 0xFF;  // sequential reads run through the whole array
  return value;
}

void ChipBus::EepromStop() {
  EepromState& e = m_state.eeprom;
  // Only a write that carried data commits; a STOP after just the sub-address only sets the
  // pointer for a following read.
  if (e.phase == kPhaseData && e.latchedCount > 0) Commit();
  e.latchedCount = 0;
  std::memset(e.latchedValid, 0, sizeof e.latchedValid);
  e.phase = kPhaseIdle;
}

void ChipBus::Commit() {
  EepromState& e = m_state.eeprom;
  if (e.writeProtect) return;  // acknowledged, never written, no write cycle
  for (uint32_t i = 0; i < kEepromPageBytes; ++i) {
    if (e.latchedValid[i]) e.cells[e.pageBase + i] = e.latched[i];
  }
  ++e.commits;
  // A START before m_now plus writeCycleNs is NACKed by EepromStart.
  e.busyUntilNs = m_now + e.writeCycleNs;
  if (!m_folder) {
    SetEepromDirty(e, 1);
  } else if (e.savedAhead) {
    SetEepromDirty(e, 0);  // the file took these bytes before they were acknowledged
  } else {
    SetEepromDirty(e, SaveEeprom(e, *m_folder, m_card, e.cells) ? 0 : 1);  // someone saved the cells meanwhile
  }
  e.savedAhead = 0;
}

// ---- Record -----------------------------------------------------------------------------

std::string FormatBusRecord(const ChipsState& s, uint64_t from) {
  const uint64_t end = s.busEventCount;
  // Only the last kChipBusLogSize events remain, so an older start is moved up; e.g. with 1000
  // events and a ring of 256, from 0 becomes 744.
  if (end > kChipBusLogSize && from < end - kChipBusLogSize) from = end - kChipBusLogSize;
  std::string out;
  bool open = false;
  char text[32];
  for (uint64_t i = from; i < end; ++i) {
    const ChipBusEvent& e = s.busEvents[i % kChipBusLogSize];
    switch (e.kind) {
      case kBusStart:
        std::snprintf(text, sizeof text, "%s %02X %c %c", open ? " | Sr" : "S", e.address, e.data ? 'R' : 'W',
                      e.ack ? 'A' : 'N');
        out += text;
        // A NACKed START ends the line at once, so the next START opens a new line with "S" rather
        // than "Sr".
        open = e.ack != 0;
        if (!open) out += '\n';
        break;
      case kBusWrite:
        std::snprintf(text, sizeof text, " | %02X %c", e.data, e.ack ? 'A' : 'N');
        out += text;
        break;
      case kBusRead: {
        // The A or N shown for a read comes from the next event being another read, not from the
        // logged ack.
        const bool more = i + 1 < end && s.busEvents[(i + 1) % kChipBusLogSize].kind == kBusRead;
        std::snprintf(text, sizeof text, " | <%02X %c", e.data, more ? 'A' : 'N');
        out += text;
        break;
      }
      case kBusStop:
        out += " | P\n";
        open = false;
        break;
      default: break;
    }
  }
  // A transaction still open at the end of the record gets its line ended here.
  if (open) out += '\n';
  return out;
}

}  // namespace nxsim

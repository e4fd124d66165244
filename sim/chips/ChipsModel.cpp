#include "ChipsModel.h"

#include <unistd.h>

#include <cstdio>

#include "ChipBus.h"
#include "ChipDevices.h"
#include "EepromStore.h"
#include "L3Codec.h"
#include "nxplatform/kernel_objects.h"

namespace nxsim {
namespace {

// The EEPROM files live in the namespace root, beside the card's other non-volatile
// memory (the configuration flash's file); the root is opened, and its path judged as
// for every named object, at each use. Made as the library loads (a first use that a
// fork caught half done would leave the child waiting); never destroyed: a thread may
// still use the chips while the process exits.
const FolderOpener& g_folder = *new FolderOpener([] { return nxplat::OpenNamespaceRootFolder(); });
const FolderOpener& Folder() { return g_folder; }

void RemoveLeftovers(uint32_t cardIndex) {
  const int folderFd = Folder()();
  EepromStore::RemoveLeftovers(folderFd, cardIndex);
  if (folderFd >= 0) close(folderFd);
}

void StoreThrough(CardContext& ctx, EepromState& eeprom) {
  SetEepromDirty(eeprom, SaveEeprom(eeprom, Folder(), ctx.CardIndex(), eeprom.cells) ? 0 : 1);
  eeprom.savedAhead = 0;
}

// The file may not hold the cells (a writer killed between saving and committing, a
// save that failed): save them now.
void SaveWhatWasLeft(CardContext& ctx) {
  EepromState& eeprom = Chips(ctx).eeprom;
  if (eeprom.dirty && !(eeprom.phase == kPhaseData && eeprom.latchedCount > 0)) StoreThrough(ctx, eeprom);
}

class ChipsCardModel final : public CardModel {
 public:
  const char* Name() const override { return "chips"; }

  void PowerOn(CardContext& ctx) override {
    ChipsState& s = Chips(ctx);
    const CardConfig& config = ctx.Config();
    PowerOnChips(s, config.cardType, config.boardVersion, config.signalMask);
    std::string why;
    const int folderFd = Folder()();
    const EepromStore::LoadResult loaded = EepromStore::Load(folderFd, ctx.CardIndex(), s.eeprom.cells, &why);
    if (folderFd >= 0) close(folderFd);
    switch (loaded) {
      case EepromStore::LoadResult::Loaded: SetEepromDirty(s.eeprom, 0); break;
      case EepromStore::LoadResult::Missing:
        SeedEepromFactory(s.eeprom, config.cardType, config.boardVersion, config.serial);
        StoreThrough(ctx, s.eeprom);
        break;
      case EepromStore::LoadResult::Failed:
        // An unreadable file is left alone; the part reads as never written.
        std::fprintf(stderr, "nx4ksim: the EEPROM file %s of card %u %s; the part reads as never written\n",
                     EepromStore::FileName(ctx.CardIndex()).c_str(), ctx.CardIndex(), why.c_str());
        SeedEepromBlank(s.eeprom);
        SetEepromDirty(s.eeprom, 0);  // the file is not ours to replace
        break;
    }
  }

  // A writer killed inside an EEPROM write leaves the mark; the lock is taken to look
  // closer (a write may be in progress) and save.
  bool WorkLeft(CardState& card) override {
    CardContext ctx(&card, 0);
    return EepromDirty(Chips(ctx).eeprom) != 0;
  }
  void Attached(CardContext& ctx) override { SaveWhatWasLeft(ctx); }
  void Leaving(CardContext& ctx) override { SaveWhatWasLeft(ctx); }
  // Leftovers of dead savers.
  void TidyFiles(uint32_t cardIndex) override { RemoveLeftovers(cardIndex); }
};

ChipsCardModel g_model;
CardModelRegistration g_registration(ModelSlot::I2c, &g_model);

// A decoder's lock bits in its status register; false for a chip that is no decoder.
bool LockBits(const RegisterChipState& chip, uint8_t* reg, uint8_t* bits) {
  if (chip.kind == kChipTvp5147) {
    *reg = kTvp5147StatusRegister;
    *bits = kTvp5147LockBits;
    return true;
  }
  if (chip.kind == kChipAdv7180) {
    *reg = kAdv7180StatusRegister;
    *bits = kAdv7180LockBit;
    return true;
  }
  return false;
}

// The chip at an index of the bus, null past the chips fitted.
RegisterChipState* ChipOf(CardContext& ctx, uint32_t index) {
  ChipsState& chips = Chips(ctx);
  return index < chips.chipCount && index < kMaxRegisterChips ? &chips.chips[index] : nullptr;
}

// The chips on the simulated FPGA's I2C bus and L3 pins.
class ChipsOnFpgaBus final : public FpgaBus {
 public:
  ChipsOnFpgaBus() { AttachFpgaBus(this); }
  I2cDevice* I2cDeviceAt(CardContext& ctx, uint8_t address7) override { return ChipDeviceAt(ctx, address7); }
  void L3PinsWritten(CardContext& ctx, uint32_t value) override { ChipL3PinsWritten(ctx, value); }
  DecoderOutput VideoDecoder(CardContext& ctx, uint32_t group) override { return DecoderOutputOf(Chips(ctx), group); }

  bool DecoderInput(CardContext& ctx, uint32_t chip, int* input) override {
    const RegisterChipState* c = ChipOf(ctx, chip);
    uint8_t reg = 0, bits = 0;
    if (!c || !LockBits(*c, &reg, &bits)) return false;
    *input = ChipBus::SelectedInput(*c);
    return true;
  }

  void HoldDecoderLock(CardContext& ctx, uint32_t chip, bool hold) override {
    RegisterChipState* c = ChipOf(ctx, chip);
    uint8_t reg = 0, bits = 0;
    if (!c || !LockBits(*c, &reg, &bits)) return;
    if (hold) c->stuckZero[reg] |= bits;
    else c->stuckZero[reg] &= uint8_t(~bits);
  }
};

ChipsOnFpgaBus g_bus;

uint32_t GroupOf(const RegisterChipState& chip) { return chip.address == chipaddr::kAdv7180B ? 1 : 0; }

// The sub-code of the video source code that selects a decoder input.
uint32_t SubCodeOf(int input) {
  switch (input) {
    case videoinput::kCvbsOnY: return 8;
    case videoinput::kCvbsOnU: return 9;
    case videoinput::kCvbsOnV: return 10;
    default: return uint32_t(input);
  }
}

}  // namespace

DecoderOutput DecoderOutputOf(ChipsState& state, uint32_t group) {
  DecoderOutput out;
  ChipBus bus(state, 0);
  for (uint32_t i = 0; i < state.chipCount && i < kMaxRegisterChips; ++i) {
    const RegisterChipState& chip = state.chips[i];
    if ((chip.kind != kChipTvp5147 && chip.kind != kChipAdv7180) || GroupOf(chip) != group) continue;
    auto reg = [&](uint8_t r) { return bus.RegisterValue(chip, r); };
    auto signedReg = [&](uint8_t r) { return int32_t(int8_t(reg(r))); };
    const int input = ChipBus::SelectedInput(chip);
    out.fitted = true;
    // What the library would read: lock bits held low while the decoder settles read low.
    out.locked = chip.present && input != videoinput::kNone &&
                 (chip.kind == kChipTvp5147 ? (reg(kTvp5147StatusRegister) & kTvp5147LockBits) == kTvp5147LockBits
                                            : (reg(kAdv7180StatusRegister) & kAdv7180LockBit) != 0);
    out.signalCode = group * 16 + SubCodeOf(input);
    PictureControls& k = out.controls;
    if (chip.kind == kChipTvp5147) {
      k.contrast = reg(0x0A);
      k.brightness = (int32_t(reg(0x09)) - 128) / 2;
      k.saturationCb = k.saturationCr = reg(0x0B);
      k.hueDegrees = signedReg(0x0C) * 180.0 / 128;
    } else {
      k.contrast = reg(0x08);
      k.brightness = signedReg(0x0A) / 2;
      k.hueDegrees = signedReg(0x0B) * 90.0 / 128;
      k.saturationCb = reg(0xE3);
      k.saturationCr = reg(0xE4);
    }
    return out;
  }
  return out;
}

ChipsState& Chips(CardContext& ctx) { return ctx.Slot<ChipsState>(ModelSlot::I2c); }

std::string EepromFolder() { return nxplat::NamespaceRoot(); }

I2cDevice* ChipDeviceAt(CardContext& ctx, uint8_t address7) {
  // One binder per thread: each access of any card binds it afresh under that card's lock.
  thread_local ChipDevices devices;
  devices.Bind(&Chips(ctx), ctx.NowNs(), &Folder(), ctx.CardIndex());
  return devices.At(address7);
}

void ChipL3PinsWritten(CardContext& ctx, uint32_t value) { L3Codec(Chips(ctx).codec).PinsWritten(value); }

void SeedCardEepromBlank(CardContext& ctx) {
  ChipsState& s = Chips(ctx);
  SeedEepromBlank(s.eeprom);
  StoreThrough(ctx, s.eeprom);
}

void SeedCardEepromFactory(CardContext& ctx) {
  ChipsState& s = Chips(ctx);
  const CardConfig& config = ctx.Config();
  SeedEepromFactory(s.eeprom, config.cardType, config.boardVersion, config.serial);
  StoreThrough(ctx, s.eeprom);
}

}  // namespace nxsim

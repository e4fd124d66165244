// What the simulated card shows of a card's life and settings, for the tests of the
// card object and its exports.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "ChipsModel.h"
#include "EpcsModel.h"
#include "FpgaCardModel.h"
#include "SimControl.h"

namespace cardtest {

// Bring-ups (each resets the FPGA's logic once), shutdowns (each releases the video
// bypass relay) and FPGA reloads (nCONFIG pulses) since the card powered on.
struct CardLife {
  uint64_t bringUps = 0;
  uint64_t shutdowns = 0;
  uint64_t reloads = 0;
  bool operator==(const CardLife&) const = default;
};

inline CardLife ReadCardLife(uint32_t card = 0) {
  CardLife life;
  nxsim::WithCard(card, [&](nxsim::CardContext& ctx) {
    const nxsim::FpgaState& fpga = nxsim::FpgaStateOf(ctx);
    life.bringUps = fpga.logicResets;
    life.shutdowns = fpga.relayReleases;
    life.reloads = nxsim::EpcsSlot(ctx).router.nConfigPulses;
  });
  return life;
}

// One byte of the card's EEPROM as the part holds it.
inline uint8_t EepromByte(uint8_t address, uint32_t card = 0) {
  uint8_t value = 0;
  nxsim::WithCard(card, [&](nxsim::CardContext& ctx) { value = nxsim::Chips(ctx).eeprom.cells[address]; });
  return value;
}

// Puts a byte into the card's EEPROM as another writer would have left it.
inline void SetEepromByte(uint8_t address, uint8_t value, uint32_t card = 0) {
  nxsim::WithCard(card, [&](nxsim::CardContext& ctx) { nxsim::Chips(ctx).eeprom.cells[address] = value; });
}

// Whether the inputs of the decoders (signal groups 0 and 1) and the SDI input carry a
// signal, as if cables were plugged in or pulled.
inline void SetInputSignals(bool decoders, bool sdi, uint32_t card = 0) {
  nxsim::WithCard(card, [&](nxsim::CardContext& ctx) {
    uint32_t& mask = nxsim::Chips(ctx).signalMask;
    mask = decoders ? mask | 3u : mask & ~3u;
    nxsim::FpgaStateOf(ctx).config.sdiLocked = sdi ? 1 : 0;
  });
}

// An FPGA register as last written (control words B0-B3 at 0x10, 0x90, 0x200, 0x300).
inline uint32_t FpgaRegister(uint32_t offset, uint32_t card = 0) {
  uint32_t value = 0;
  nxsim::WithCard(card, [&](nxsim::CardContext& ctx) { value = nxsim::FpgaStateOf(ctx).regs[offset / 4]; });
  return value;
}

// Frame numbers a capture delivered, from index `from` on: in order, and with no more
// missing between them than the frames the card could not store (`lost`).
inline ::testing::AssertionResult FramesInOrder(const std::vector<uint32_t>& numbers, size_t from, uint64_t lost) {
  uint64_t gaps = 0;
  for (size_t i = from + 1; i < numbers.size(); ++i) {
    if (numbers[i] <= numbers[i - 1]) return ::testing::AssertionFailure() << "frame " << i << " came out of order";
    gaps += numbers[i] - numbers[i - 1] - 1;
  }
  if (gaps > lost) return ::testing::AssertionFailure() << gaps << " frames missing, the card lost " << lost;
  return ::testing::AssertionSuccess();
}

// A capture ring's account at one moment, read in one step under the card's lock: the
// last frame the card has dealt with (stored or lost; a frame is numbered by its
// field pair), the frames it lost to a full ring since power-on, and the frames the ring
// holds unread.
struct CaptureAccount {
  uint64_t lastFrame = 0;
  uint64_t lost = 0;
  uint32_t held = 0;
};

inline CaptureAccount ReadCaptureAccount(uint32_t ring, uint32_t card = 0) {
  CaptureAccount account;
  nxsim::WithCard(card, [&](nxsim::CardContext& ctx) {
    const nxsim::FpgaState& fpga = nxsim::FpgaStateOf(ctx);
    account.lastFrame = fpga.fieldCount / 2;
    account.lost = fpga.rings[ring].overruns;
    account.held = fpga.rings[ring].count;
  });
  return account;
}

// Frame numbers a capture delivered, in order, with every frame the card dealt with
// between two accounts told for: delivered, lost to a full ring, or still held at the
// second account (taken once nobody reads). Only frames after the first account count,
// so what the card lost before it, behind frames the ring still held, is never charged.
inline ::testing::AssertionResult EveryFrameToldFor(const std::vector<uint32_t>& numbers, const CaptureAccount& first,
                                                    const CaptureAccount& last) {
  uint64_t delivered = 0;
  for (size_t i = 0; i < numbers.size(); ++i) {
    if (i > 0 && numbers[i] <= numbers[i - 1]) {
      return ::testing::AssertionFailure() << "frame " << i << " came out of order";
    }
    delivered += numbers[i] > first.lastFrame && numbers[i] <= last.lastFrame;
  }
  if (numbers.empty() || numbers.back() <= first.lastFrame) {
    return ::testing::AssertionFailure() << "no frame after the first account was delivered";
  }
  const uint64_t dealt = last.lastFrame - first.lastFrame;
  const uint64_t lost = last.lost - first.lost;
  if (delivered + lost + last.held != dealt) {
    return ::testing::AssertionFailure() << "of frames " << first.lastFrame + 1 << " to " << last.lastFrame << " ("
                                         << dealt << "), " << delivered << " delivered, " << lost << " lost, "
                                         << last.held << " held: " << int64_t(dealt - delivered - lost - last.held)
                                         << " not told for";
  }
  return ::testing::AssertionSuccess();
}

}  // namespace cardtest

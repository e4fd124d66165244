// A simulated card of a test's own with its chips (a DetachedCard), driven the way the
// library drives it (bit writes are read-modify-writes, pulses 0-1-0) at times the test
// sets: the models step without threads or sleeps.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "ChipBus.h"
#include "ChipsModel.h"
#include "FpgaCardModel.h"
#include "SimControl.h"
#include "SimCore.h"

namespace nxsim::stepped {

inline CardConfig ConfigOf(uint32_t type, uint32_t signal) {
  CardConfig config = DefaultConfig().cards[0];
  config.cardType = type;
  config.signalMask = signal;
  return config;
}

class SteppedCard {
 public:
  explicit SteppedCard(uint32_t type = 0x7300, uint32_t signal = 0xFF) : m_card(ConfigOf(type, signal)) {}

  uint32_t Read(uint32_t offset) {
    CardContext ctx = m_card.At(now);
    core::CatchUp(ctx, false);
    uint32_t value = 0;
    EXPECT_TRUE(core::BarRead32(ctx, 3, offset, &value));
    return value;
  }
  void Write(uint32_t offset, uint32_t value) {
    CardContext ctx = m_card.At(now);
    core::CatchUp(ctx, false);
    EXPECT_TRUE(core::BarWrite32(ctx, 3, offset, value));
  }
  void SetBit(uint32_t word, uint32_t bit, bool on) {
    const uint32_t offset = kDefaultControlOffsets[word];
    const uint32_t value = Read(offset);
    Write(offset, on ? value | 1u << bit : value & ~(1u << bit));
  }
  void Pulse(uint32_t word, uint32_t bit) {
    SetBit(word, bit, false);
    SetBit(word, bit, true);
    SetBit(word, bit, false);
  }
  void StepTo(int64_t ns) {
    now = ns;
    CardContext ctx = m_card.At(now);
    core::CatchUp(ctx, true);
  }

  FpgaState& Fpga() {
    CardContext ctx = m_card.At(now);
    return FpgaStateOf(ctx);
  }
  ChipsState& ChipState() {
    CardContext ctx = m_card.At(now);
    return Chips(ctx);
  }
  RegisterChipState& Chip(uint8_t address7) { return *ChipBus(ChipState(), now).ChipAt(address7); }
  uint8_t* Sdram() { return m_card.State().sdram; }
  uint8_t* Buffer(uint32_t ring, uint32_t index) {
    const RingLayout& layout = RingLayoutOf(ring, Fpga().config.audioMode);
    return Sdram() + layout.base + uint64_t(index) * layout.stride;
  }
  // What the card core asks the FPGA before a DMA towards the card.
  bool DmaToCardAllowed(uint32_t address, uint32_t bytes) {
    CardContext ctx = m_card.At(now);
    bool allowed = false;
    WithFpga(ctx, [&](FpgaModel& model) { allowed = model.CheckDmaToCard(address, bytes, now); });
    return allowed;
  }
  // Video output 0 or 1's picture now; empty when nothing is on air there.
  std::vector<uint8_t> Output(uint32_t output) {
    CardContext ctx = m_card.At(now);
    std::vector<uint8_t> frame(kVideoFrameBytes);
    bool shown = false;
    WithFpga(ctx, [&](FpgaModel& model) { shown = model.RenderOutput(output, frame.data()); });
    if (!shown) frame.clear();
    return frame;
  }
  void Run(uint32_t ring) {
    const RingLayout& layout = RingLayoutOf(ring);
    SetBit(layout.runWord, layout.runBit, true);
  }

  // One capture read: lock, acknowledge, the buffer's first `bytes`, release, unlock.
  std::vector<uint8_t> TakeCapture(uint32_t ring, uint32_t bytes) {
    const RingLayout& layout = RingLayoutOf(ring);
    SetBit(layout.word, layout.lockBit, true);
    const uint32_t status = Read(layout.statusOffset);
    EXPECT_TRUE(status & ringstatus::kAcknowledge);
    EXPECT_FALSE(status & ringstatus::kEmpty);
    const uint8_t* buffer = Buffer(ring, status >> ringstatus::kReadIndexShift & 0xFF);
    std::vector<uint8_t> frame(buffer, buffer + bytes);
    Pulse(layout.word, layout.releaseBit);
    SetBit(layout.word, layout.lockBit, false);
    return frame;
  }
  // One playback write: the bytes into the next buffer, its time and frame index, commit.
  void Commit(uint32_t ring, const void* bytes, uint32_t count, int64_t dueUnits, uint32_t frameIndex = 0) {
    const RingLayout& layout = RingLayoutOf(ring);
    std::memcpy(Buffer(ring, Read(layout.statusOffset) & ringstatus::kWriteIndexMask), bytes, count);
    Write(layout.timeLow, uint32_t(dueUnits));
    Write(layout.timeHigh, uint32_t(uint64_t(dueUnits) >> 32));
    if (!layout.video) Write(reg::kAudioFrameIndex, frameIndex);
    Pulse(layout.word, layout.commitBit);
  }

  int64_t now = 0;

 private:
  DetachedCard m_card;
};

}  // namespace nxsim::stepped

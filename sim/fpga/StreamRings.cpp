// The eight buffer rings of the simulated FPGA: status words, the lock, release,
// commit and flush edges, capture into card memory and playback on air.
#include <array>
#include <cstring>

#include "FpgaModel.h"

namespace nxsim {
namespace {

constexpr uint32_t kChannel1Offset = 16u << 20;  // channel 1's rings lie 16 MiB higher

// Ring layouts in card memory follow the main function's memory map (audio mode 0).
constexpr RingLayout kLayouts[kRingCount] = {
    // capture video  ch status word run  bit lock rel  cmt  fl  time lo/hi     base       stride    frame
    {true, true, 0, 0x94, 1, 0, 2, 5, 2, 0, 0, 0x9C, 0x118, 0x195000, kVideoFrameBytes, kVideoFrameBytes},
    {true, true, 1, 0x204, 2, 2, 4, 1, 0, 0, 0, 0x210, 0x230, 0x195000 + kChannel1Offset,
     kVideoFrameBytes, kVideoFrameBytes},
    {false, true, 0, 0x98, 1, 0, 0, 0, 0, 3, 6, 0xBC, 0x110, 0x7E9000, kVideoFrameBytes,
     kVideoFrameBytes},
    {false, true, 1, 0x250, 2, 0, 0, 0, 0, 2, 3, 0x254, 0x258, 0x7E9000 + kChannel1Offset,
     kVideoFrameBytes, kVideoFrameBytes},
    {true, false, 0, 0xC0, 1, 1, 11, 9, 7, 0, 0, 0xC8, 0x138, 0xE3D000, kAudioBufferBytes,
     kAudioFrameBytes},
    {true, false, 1, 0x304, 3, 3, 11, 9, 7, 0, 0, 0x310, 0x330, 0xE3D000 + kChannel1Offset,
     kAudioBufferBytes, kAudioFrameBytes},
    {false, false, 0, 0xC4, 1, 0, 0, 0, 0, 8, 10, 0xE8, 0x114, 0xE5D000, kAudioBufferBytes,
     kAudioFrameBytes},
    {false, false, 1, 0x358, 3, 0, 0, 0, 0, 8, 10, 0x350, 0x354, 0xE5D000 + kChannel1Offset,
     kAudioBufferBytes, kAudioFrameBytes},
};

// One line of 75% colour bars in 4:2:2 (Y0, Cb, Y1, Cr): the generated input picture.
const std::array<uint8_t, kVideoLineBytes>& BarLine() {
  static const std::array<uint8_t, kVideoLineBytes> line = [] {
    constexpr uint8_t kBars[8][3] = {{180, 128, 128}, {162, 44, 142}, {131, 156, 44},
                                     {112, 72, 58},   {84, 184, 198}, {65, 100, 212},
                                     {35, 212, 114},  {16, 128, 128}};
    std::array<uint8_t, kVideoLineBytes> bytes{};
    for (uint32_t pair = 0; pair < kVideoLineBytes / 4; ++pair) {
      const uint8_t* bar = kBars[pair * 8 / (kVideoLineBytes / 4)];
      bytes[pair * 4 + 0] = bar[0];
      bytes[pair * 4 + 1] = bar[1];
      bytes[pair * 4 + 2] = bar[0];
      bytes[pair * 4 + 3] = bar[2];
    }
    return bytes;
  }();
  return line;
}

}  // namespace

const RingLayout& RingLayoutOf(uint32_t ring) { return kLayouts[ring % kRingCount]; }

bool FpgaModel::RingLocked(uint32_t ring) const {
  const FpgaRingState& state = m_state.rings[ring];
  return state.ackArmed && state.ackPollsLeft == 0;
}

bool FpgaModel::PlaybackFull(uint32_t ring) const {
  // The buffer on air is not free: writing into it would tear the picture.
  const FpgaRingState& state = m_state.rings[ring];
  return state.count + (state.onAir >= 0 ? 1u : 0u) >= kRingBuffers;
}

uint32_t FpgaModel::RingStatus(uint32_t ring) {
  FpgaRingState& state = m_state.rings[ring];
  const RingLayout& layout = kLayouts[ring];
  uint32_t write = state.writeIndex;
  uint32_t read = state.readIndex;
  if (m_state.faults.badIndex[ring] != 0) write = read = m_state.faults.badIndex[ring] & 0xFF;
  uint32_t status = write | (read << ringstatus::kReadIndexShift);
  if (state.ackArmed) {
    if (state.ackPollsLeft == 0) {
      status |= ringstatus::kAcknowledge;
    } else if (state.ackPollsLeft != kAckNever) {
      --state.ackPollsLeft;
    }
  }
  if (state.count == 0) status |= ringstatus::kEmpty;
  if (layout.capture ? state.count == kRingBuffers : PlaybackFull(ring)) {
    status |= ringstatus::kFull;
  }
  return status;
}

void FpgaModel::ResetRings() {
  for (FpgaRingState& state : m_state.rings) {
    const uint64_t overruns = state.overruns;
    std::memset(static_cast<void*>(&state), 0, sizeof state);
    state.onAir = -1;
    state.overruns = overruns;
  }
}

void FpgaModel::Repair() {
  for (uint32_t ring = 0; ring < kRingCount; ++ring) {
    FpgaRingState& state = m_state.rings[ring];
    state.writeIndex %= kRingBuffers;
    state.readIndex %= kRingBuffers;
    // Trust the indexes; a count of 8 stands only where they agree with it.
    const uint32_t between = (state.writeIndex + kRingBuffers - state.readIndex) % kRingBuffers;
    if (!(between == 0 && state.count == kRingBuffers)) state.count = between;
    if (state.onAir < -1 || state.onAir >= int32_t(kRingBuffers)) state.onAir = -1;
    state.ackArmed = state.ackArmed ? 1 : 0;
  }
  m_state.fieldInterruptPending = m_state.fieldInterruptPending ? 1 : 0;
  m_state.i2c.mode = 0;  // wait for the next START
  m_state.i2c.sdaSlave = 1;
}

void FpgaModel::RingEdges(uint32_t word, uint32_t rising, uint32_t falling) {
  for (uint32_t ring = 0; ring < kRingCount; ++ring) {
    const RingLayout& layout = kLayouts[ring];
    if (layout.word != word) continue;
    FpgaRingState& state = m_state.rings[ring];
    if (layout.capture) {
      // A release and an unlock in one write: the release still counts as locked.
      if (rising & (1u << layout.releaseBit)) Release(ring);
      if (falling & (1u << layout.lockBit)) state.ackArmed = 0;
      if (rising & (1u << layout.lockBit)) {
        state.ackArmed = 1;
        state.ackPollsLeft = m_state.faults.ackDelayPolls[ring];
      }
    } else {
      if (rising & (1u << layout.commitBit)) Commit(ring);
      if (rising & (1u << layout.flushBit)) Flush(ring);
      if (falling & (1u << layout.flushBit)) state.ackArmed = 0;
    }
  }
}

void FpgaModel::Release(uint32_t ring) {
  FpgaRingState& state = m_state.rings[ring];
  if (!RingLocked(ring)) {
    ++m_state.violations.releaseWithoutLock;
    return;
  }
  if (state.count == 0) {
    ++m_state.violations.releaseOnEmpty;
    return;
  }
  state.readIndex = (state.readIndex + 1) % kRingBuffers;
  --state.count;
}

void FpgaModel::Commit(uint32_t ring) {
  FpgaRingState& state = m_state.rings[ring];
  const RingLayout& layout = kLayouts[ring];
  if (PlaybackFull(ring)) {
    ++m_state.violations.commitToFull;
    return;
  }
  const uint32_t index = state.writeIndex;
  state.dueTime[index] =
      int64_t((uint64_t(Reg(layout.timeHigh)) << 32) | Reg(layout.timeLow));
  state.frameIndex[index] = layout.video ? 0 : Reg(reg::kAudioFrameIndex);
  state.writeIndex = (index + 1) % kRingBuffers;
  ++state.count;
}

void FpgaModel::Flush(uint32_t ring) {
  FpgaRingState& state = m_state.rings[ring];
  state.readIndex = state.writeIndex;
  state.count = 0;
  state.ackArmed = 1;
  state.ackPollsLeft = m_state.faults.ackDelayPolls[ring];
}

void FpgaModel::CaptureFrame(uint32_t ring, int64_t timeNs, uint64_t number) {
  const RingLayout& layout = kLayouts[ring];
  if (!(ControlWord(layout.runWord) & (1u << layout.runBit))) return;
  FpgaRingState& state = m_state.rings[ring];
  if (state.count == kRingBuffers) {
    ++state.overruns;
    return;
  }
  const uint32_t index = state.writeIndex;
  const int64_t units = (timeNs - m_state.epochNs) / kTimeUnitNs;
  uint8_t* buffer = m_host.Sdram() + layout.base + uint64_t(index) * layout.stride;
  if (layout.video) {
    const FpgaRingState& source = m_state.rings[layout.channel ? kVideoPlayback1 : kVideoPlayback0];
    const RingLayout& sourceLayout = kLayouts[layout.channel ? kVideoPlayback1 : kVideoPlayback0];
    if ((ControlWord(1) & b1::kVideoLoopback) && source.onAir >= 0) {
      std::memcpy(buffer,
                  m_host.Sdram() + sourceLayout.base + uint64_t(source.onAir) * sourceLayout.stride,
                  kVideoFrameBytes);
    } else {
      const auto& line = BarLine();
      for (uint32_t y = 0; y < kVideoFrameBytes / kVideoLineBytes; ++y) {
        std::memcpy(buffer + y * kVideoLineBytes, line.data(), kVideoLineBytes);
      }
      // First words: frame number, ring buffer index, time stamp in 100 ns units.
      const uint64_t stamp = uint64_t(units) * 100;
      const uint32_t header[4] = {uint32_t(number), index, uint32_t(stamp), uint32_t(stamp >> 32)};
      std::memcpy(buffer, header, sizeof header);
    }
  } else {
    // One stereo word per sample, carrying a running sample counter.
    const uint32_t first = uint32_t(number * kAudioFrameSamples);
    for (uint32_t k = 0; k < kAudioFrameSamples; ++k) {
      const uint32_t word = first + k;
      std::memcpy(buffer + k * 4, &word, 4);
    }
  }
  Reg(layout.timeLow + 4 * index) = uint32_t(uint64_t(units));
  Reg(layout.timeHigh + 4 * index) = uint32_t(uint64_t(units) >> 32);
  state.writeIndex = (index + 1) % kRingBuffers;
  ++state.count;
}

void FpgaModel::PlayFrame(uint32_t ring, int64_t timeNs, int64_t halfPeriodNs) {
  FpgaRingState& state = m_state.rings[ring];
  if (state.count == 0) return;
  const RingLayout& layout = kLayouts[ring];
  const uint32_t index = state.readIndex;
  const int64_t due = state.dueTime[index];
  // Due within half a period of this frame: it goes on air now.
  if (due > (timeNs - m_state.epochNs + halfPeriodNs) / kTimeUnitNs) return;
  state.onAir = int32_t(index);
  state.readIndex = (index + 1) % kRingBuffers;
  --state.count;
  const uint8_t* buffer = m_host.Sdram() + layout.base + uint64_t(index) * layout.stride;
  FpgaPlayedFrame& record = m_state.played[m_state.playedCount % kPlayedLogSize];
  record.ring = ring;
  record.index = index;
  record.frameIndex = state.frameIndex[index];
  record.checksum = FrameChecksum(buffer, layout.frameBytes);
  record.dueTime = due;
  record.airTime = (timeNs - m_state.epochNs) / kTimeUnitNs;
  ++m_state.playedCount;
}

}  // namespace nxsim

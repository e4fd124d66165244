// The two video outputs of the simulated FPGA. Output 0 shows what playback channel 0's
// ring has on air. Output 1 shows playback channel 1's ring, except on a dual-channel
// output (B2 bit 6) in key mode (B0 bit 3), where that ring's frame is the key of output
// 0's fill and leaves moved along its lines by the key delay (0x30), and in dual output
// mode (B2 bit 5), where it shows output 0's frame again. A buffer goes on air by its
// ring's own time rule, so a key committed with its fill's time leaves at the fill's
// frame; the output record shows which fill and key went together.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "FpgaModel.h"
#include "HardwareWork.h"

namespace nxsim {
namespace {

constexpr uint32_t kSampleBytes = 2;  // a luma byte and its chroma byte
constexpr uint32_t kLineSamples = kVideoLineBytes / kSampleBytes;
constexpr uint32_t kFrameLines = kVideoFrameBytes / kVideoLineBytes;

void ShiftKeyLine(uint8_t* out, const uint8_t* key, int32_t shift) {
  const uint32_t moved = uint32_t(std::min<int64_t>(std::abs(int64_t(shift)), kLineSamples));
  const uint32_t kept = kLineSamples - moved;
  uint8_t* black = out;
  if (shift >= 0) {
    std::memcpy(out + moved * kSampleBytes, key, kept * kSampleBytes);
  } else {
    std::memcpy(out, key + moved * kSampleBytes, kept * kSampleBytes);
    black = out + kept * kSampleBytes;
  }
  for (uint32_t x = 0; x < moved; ++x) {
    black[kSampleBytes * x] = kKeyBlackLuma;
    black[kSampleBytes * x + 1] = kKeyBlackChroma;
  }
}

}  // namespace

void ShiftKey(uint8_t* out, const uint8_t* key, int32_t shift) {
  for (uint32_t line = 0; line < kFrameLines; ++line) {
    ShiftKeyLine(out + line * kVideoLineBytes, key + line * kVideoLineBytes, shift);
  }
}

uint32_t ShiftedKeyChecksum(const uint8_t* key, int32_t shift) {
  if (shift == 0) return FrameChecksum(key, kVideoFrameBytes);
  FrameChecksummer sum;
  uint8_t line[kVideoLineBytes];
  for (uint32_t n = 0; n < kFrameLines; ++n) {
    ShiftKeyLine(line, key + n * kVideoLineBytes, shift);
    sum.Add(line, kVideoLineBytes);
  }
  return sum.Value();
}

FpgaOutputMode FpgaModel::OutputMode() const {
  const uint32_t word2 = ControlWord(2);
  if (!(word2 & b2::kDualChannelOutput)) return kOutputSeparate;
  if (word2 & b2::kDualOutputMode) return kOutputDual;
  return (ControlWord(0) & b0::kKeyMode) ? kOutputKey : kOutputSeparate;
}

int32_t FpgaModel::KeyShift() const {
  return int32_t(m_state.regs[reg::kKeyDelay / 4] & 0xFF) - int32_t(kKeyDelayNeutral);
}

const uint8_t* FpgaModel::OnAirBuffer(uint32_t ring) {
  const int32_t index = m_state.rings[ring].onAir;
  return index >= 0 ? BufferOf(ring, uint32_t(index)) : nullptr;
}

bool FpgaModel::RenderOutput(uint32_t output, uint8_t* frame) {
  if (output > 1) return false;
  const FpgaOutputMode mode = output == 1 ? OutputMode() : kOutputSeparate;
  const uint8_t* onAir = OnAirBuffer(output == 1 && mode != kOutputDual ? kVideoPlayback1 : kVideoPlayback0);
  if (!onAir) return false;
  const HardwareWork drawing;
  if (mode == kOutputKey) {
    ShiftKey(frame, onAir, KeyShift());
  } else {
    std::memcpy(frame, onAir, kVideoFrameBytes);
  }
  return true;
}

void FpgaModel::RunOutputs(bool fillFresh, bool keyFresh, int64_t timeNs) {
  const FpgaOutputMode mode = OutputMode();
  if (mode == kOutputSeparate) return;
  keyFresh = keyFresh && mode == kOutputKey;  // in dual mode ring 1 reaches no output
  if (!fillFresh && !keyFresh) return;
  const FpgaRingState& fill = m_state.rings[kVideoPlayback0];
  const FpgaRingState& key = m_state.rings[kVideoPlayback1];
  FpgaOutputRecord& record = m_state.output;
  FpgaOutputFrame& frame = m_state.outputs[record.frames % kOutputLogSize];
  frame = FpgaOutputFrame{};
  frame.mode = mode;
  frame.fresh = (fillFresh ? kFreshFill : 0u) | (keyFresh ? kFreshKey : 0u);
  frame.fillIndex = fill.onAir;
  frame.keyIndex = -1;
  frame.airTime = (timeNs - m_state.epochNs) / kTimeUnitNs;
  if (fill.onAir >= 0) {
    frame.fillDue = fill.dueTime[fill.onAir];
    frame.fillChecksum = m_state.airChecksum[kVideoPlayback0];
  }
  if (mode == kOutputDual) {
    frame.outputChecksum = frame.fillChecksum;
    ++record.dualFrames;
  } else {
    frame.keyIndex = key.onAir;
    frame.keyShift = KeyShift();
    if (key.onAir >= 0) {
      frame.keyDue = key.dueTime[key.onAir];
      frame.keyChecksum = m_state.airChecksum[kVideoPlayback1];
      const HardwareWork summing;
      frame.outputChecksum =
          frame.keyShift == 0 ? frame.keyChecksum : ShiftedKeyChecksum(OnAirBuffer(kVideoPlayback1), frame.keyShift);
    }
    if (fillFresh && keyFresh && frame.fillDue == frame.keyDue) {
      ++record.keyPairs;
    } else {
      if (keyFresh) ++record.keyWithoutFill;
      if (fillFresh) ++record.fillWithoutKey;
    }
  }
  record.hash = AirHash(record.hash, frame.outputChecksum);
  ++record.frames;
}

const FpgaOutputFrame* FpgaModel::OutputFrame(uint64_t n) const {
  const uint64_t count = m_state.output.frames;
  if (n >= count || count - n > kOutputLogSize) return nullptr;
  return &m_state.outputs[n % kOutputLogSize];
}

}  // namespace nxsim

// The eight buffer rings of the simulated FPGA: status words, the lock, release,
// commit and flush edges, capture into card memory and playback on air.
#include <algorithm>
#include <cstring>

#include "AudioSignal.h"
#include "FpgaModel.h"
#include "HardwareWork.h"
#include "SimState.h"

namespace nxsim {
namespace {

constexpr uint32_t kChannel1Offset = 16u << 20;  // channel 1's rings lie 16 MiB higher

// Ring layouts in card memory follow the main function's memory map (audio mode 0).
constexpr RingLayout kLayouts[kRingCount] = {
    // capture video  ch status word run  bit lock rel  cmt  fl  time lo/hi     base       stride    frame
    {true, true, 0, 0x94, 1, 0, 2, 5, 2, 0, 0, 0x9C, 0x118, 0x195000, kVideoFrameBytes, kVideoFrameBytes},
    {true, true, 1, 0x204, 2, 2, 4, 1, 0, 0, 0, 0x210, 0x230, 0x195000 + kChannel1Offset, kVideoFrameBytes,
     kVideoFrameBytes},
    {false, true, 0, 0x98, 1, 0, 0, 0, 0, 3, 6, 0xBC, 0x110, 0x7E9000, kVideoFrameBytes, kVideoFrameBytes},
    {false, true, 1, 0x250, 2, 0, 0, 0, 0, 2, 3, 0x254, 0x258, 0x7E9000 + kChannel1Offset, kVideoFrameBytes,
     kVideoFrameBytes},
    {true, false, 0, 0xC0, 1, 1, 11, 9, 7, 0, 0, 0xC8, 0x138, 0xE3D000, kAudioBufferBytes, kAudioFrameBytes},
    {true, false, 1, 0x304, 3, 3, 11, 9, 7, 0, 0, 0x310, 0x330, 0xE3D000 + kChannel1Offset, kAudioBufferBytes,
     kAudioFrameBytes},
    {false, false, 0, 0xC4, 1, 0, 0, 0, 0, 8, 10, 0xE8, 0x114, 0xE5D000, kAudioBufferBytes, kAudioFrameBytes},
    {false, false, 1, 0x358, 3, 0, 0, 0, 0, 8, 10, 0x350, 0x354, 0xE5D000 + kChannel1Offset, kAudioBufferBytes,
     kAudioFrameBytes},
};

// Audio rings of mode 1: twice the stride, and playback moves up by the capture ring's
// growth (0xE7D000).
constexpr RingLayout Mode1(RingLayout layout, uint32_t base) {
  layout.base = base;
  layout.stride = kAudioMode1BufferBytes;
  layout.frameBytes = kAudioMode1FrameBytes;
  return layout;
}
constexpr RingLayout kMode1Layouts[kRingCount] = {
    kLayouts[0],
    kLayouts[1],
    kLayouts[2],
    kLayouts[3],
    Mode1(kLayouts[4], 0xE3D000),
    Mode1(kLayouts[5], 0xE3D000 + kChannel1Offset),
    Mode1(kLayouts[6], 0xE7D000),
    Mode1(kLayouts[7], 0xE7D000 + kChannel1Offset),
};
static_assert(0xE3D000 + kRingBuffers * kAudioMode1BufferBytes == 0xE7D000);

constexpr uint32_t kAirMargin52k = 8;

}  // namespace

const RingLayout& RingLayoutOf(uint32_t ring) { return kLayouts[ring % kRingCount]; }

const RingLayout& RingLayoutOf(uint32_t ring, uint32_t audioMode) {
  return audioMode == 1 ? kMode1Layouts[ring % kRingCount] : kLayouts[ring % kRingCount];
}

uint8_t* FpgaModel::BufferOf(uint32_t ring, uint32_t index) {
  const RingLayout& layout = Layout(ring);
  return m_host.Sdram() + layout.base + uint64_t(index % kRingBuffers) * layout.stride;
}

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
  const RingLayout& layout = kLayouts[ring];  // register bits: alike in both modes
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
  for (uint32_t ring = 0; ring < kRingCount; ++ring) {
    FpgaRingState& state = m_state.rings[ring];
    if (!kLayouts[ring].capture) m_state.air[ring].flushed += state.count;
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
  for (FpgaAudioAir& air : m_state.audioAir) {
    air.first %= kAirSamples;
    air.level = std::min(air.level, kAirSamples);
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
  state.dueTime[index] = int64_t((uint64_t(Reg(layout.timeHigh)) << 32) | Reg(layout.timeLow));
  state.frameIndex[index] = layout.video ? 0 : Reg(reg::kAudioFrameIndex);
  state.writeIndex = (index + 1) % kRingBuffers;
  ++state.count;
}

void FpgaModel::Flush(uint32_t ring) {
  FpgaRingState& state = m_state.rings[ring];
  m_state.air[ring].flushed += state.count;
  state.readIndex = state.writeIndex;
  state.count = 0;
  state.ackArmed = 1;
  state.ackPollsLeft = m_state.faults.ackDelayPolls[ring];
}

// ---- Capture ----------------------------------------------------------------------------

bool FpgaModel::CaptureRunning(uint32_t ring) const {
  const RingLayout& layout = kLayouts[ring];
  return (ControlWord(layout.runWord) & (1u << layout.runBit)) != 0;
}

uint8_t* FpgaModel::CaptureBuffer(uint32_t ring) {
  if (!CaptureRunning(ring)) return nullptr;
  FpgaRingState& state = m_state.rings[ring];
  if (state.count == kRingBuffers) {
    ++state.overruns;
    return nullptr;
  }
  return BufferOf(ring, state.writeIndex);
}

void FpgaModel::CaptureDone(uint32_t ring, int64_t timeNs) {
  const RingLayout& layout = kLayouts[ring];
  FpgaRingState& state = m_state.rings[ring];
  const uint32_t index = state.writeIndex;
  const int64_t units = (timeNs - m_state.epochNs) / kTimeUnitNs;
  Reg(layout.timeLow + 4 * index) = uint32_t(uint64_t(units));
  Reg(layout.timeHigh + 4 * index) = uint32_t(uint64_t(units) >> 32);
  state.writeIndex = (index + 1) % kRingBuffers;
  ++state.count;
}

uint32_t FpgaModel::SelectedVideoGroup() const {
  const uint32_t path = ControlWord(1) >> b1::kVideoPathShift & 3;
  // The card types with two decoders give paths 1 and 2 the same bits: the second
  // decoder's.
  if (HasOwnDecoders(m_state.config.cardType)) return path == 2 ? 1 : 0;
  return path == 3 ? 2 : path == 2 ? 1 : 0;
}

uint32_t FpgaModel::SelectedAudioSource() const {
  const bool own = HasOwnDecoders(m_state.config.cardType);
  const bool sdi = own ? (ControlWord(2) & b2::kAudioPath) != 0 : (ControlWord(1) & b1::kAudioPath) != 0;
  if (sdi) return m_state.config.sdiLocked ? kAudioSdiInput : kAudioSilence;
  // The codec's inputs are chosen inside the codec, out of the FPGA's sight.
  if (!own) return kAudioAnalogInput0;
  return (ControlWord(1) & b1::kAudioInputSelect) ? kAudioAnalogInput0 : kAudioAnalogInput1;
}

void FpgaModel::CaptureInputPicture(uint8_t* buffer, uint64_t number) {
  const uint32_t group = SelectedVideoGroup();
  DecoderOutput input;
  if (group == 2) {
    input.fitted = true;
    input.locked = m_state.config.sdiLocked != 0;
    input.signalCode = kSdiSignalCode;
  } else {
    input = m_host.VideoDecoder(group);
  }
  ++m_state.picturesDrawn;
  const HardwareWork drawing;
  if (input.fitted && input.locked) {
    RenderInputPicture(buffer, input.signalCode, number, input.controls);
  } else {
    RenderBlack(buffer);
  }
}

void FpgaModel::CaptureVideo(uint32_t ring, int64_t timeNs, uint64_t number) {
  uint8_t* buffer = CaptureBuffer(ring);
  if (!buffer) return;
  // Loopback: the channel's output as it leaves the card (the key moved by its delay).
  if ((ControlWord(1) & b1::kVideoLoopback) && RenderOutput(kLayouts[ring].channel, buffer)) {
    ++m_state.picturesDrawn;
  } else {
    CaptureInputPicture(buffer, number);
    // First words: frame number, ring buffer index, time stamp in 100 ns units.
    const uint64_t stamp = uint64_t((timeNs - m_state.epochNs) / kTimeUnitNs) * 100;
    const uint32_t header[4] = {uint32_t(number), m_state.rings[ring].writeIndex, uint32_t(stamp),
                                uint32_t(stamp >> 32)};
    std::memcpy(buffer, header, sizeof header);
  }
  CaptureDone(ring, timeNs);
}

// One audio channel's block: its output goes on air first, so that loopback hears it in
// the same block; then its input is captured, from the air or from the input's tone.
void FpgaModel::RunAudioChannel(uint32_t channel, int64_t timeNs) {
  const uint32_t rate = m_state.config.audioRate;
  const uint32_t mode = m_state.config.audioMode;
  const uint32_t wordBytes = 4 * AudioWordsPerSample(mode);
  uint32_t samples[kMaxBlockSamples];

  const uint32_t playback = channel ? kAudioPlayback1 : kAudioPlayback0;
  const int32_t played = NextOnAir(playback, timeNs, kAudioBlockNs / 2);
  if (played >= 0) {
    const uint32_t count = PlaybackBlockSamples(rate, m_state.rings[playback].frameIndex[played]);
    const uint8_t* buffer = BufferOf(playback, uint32_t(played));
    RecordOnAir(playback, uint32_t(played), buffer, count * wordBytes, count, timeNs);
    UnpackAudio(samples, buffer, count, mode);
    AirPush(channel, samples, count);
  }

  const uint32_t capture = channel ? kAudioCapture1 : kAudioCapture0;
  uint8_t* buffer = CaptureBuffer(capture);
  const uint64_t block = m_state.audioBlocks;  // this block is the block-th since the epoch
  const uint32_t count = buffer ? CaptureBlockSamples(rate, m_state.rings[capture].writeIndex)
                                : uint32_t(SamplesInBlocks(rate, block) - SamplesInBlocks(rate, block - 1));
  FpgaAudioAir& air = m_state.audioAir[channel];
  AirTake(channel, samples, count);  // the air passes whether anyone listens or not
  if (buffer) {
    if (!(ControlWord(1) & b1::kVideoLoopback)) FillTone(samples, SelectedAudioSource(), air.tonePosition, count, rate);
    PackAudio(buffer, samples, count, mode);
    CaptureDone(capture, timeNs);
  }
  air.tonePosition += count;
}

// ---- Playback and the air ---------------------------------------------------------------

int32_t FpgaModel::NextOnAir(uint32_t ring, int64_t timeNs, int64_t halfPeriodNs) {
  FpgaRingState& state = m_state.rings[ring];
  const int64_t sinceEpoch = timeNs - m_state.epochNs;
  // Due within half a period of this frame: it goes on air now.
  if (state.count == 0 || state.dueTime[state.readIndex] > (sinceEpoch + halfPeriodNs) / kTimeUnitNs) {
    if (state.onAir >= 0) ++m_state.air[ring].idle;
    return -1;
  }
  const uint32_t index = state.readIndex;
  // Due half a period before this frame or earlier: the frame before should have had it.
  if (state.dueTime[index] <= (sinceEpoch - halfPeriodNs) / kTimeUnitNs) ++m_state.air[ring].late;
  state.onAir = int32_t(index);
  state.readIndex = (index + 1) % kRingBuffers;
  --state.count;
  return int32_t(index);
}

void FpgaModel::RecordOnAir(uint32_t ring, uint32_t index, const uint8_t* bytes, uint32_t bytesOnAir, uint32_t samples,
                            int64_t timeNs) {
  const FpgaRingState& state = m_state.rings[ring];
  FpgaPlayedFrame& record = m_state.played[m_state.playedCount % kPlayedLogSize];
  record.ring = ring;
  record.index = index;
  record.frameIndex = state.frameIndex[index];
  {
    const HardwareWork summing;
    record.checksum = FrameChecksum(bytes, bytesOnAir);
  }
  record.dueTime = state.dueTime[index];
  record.airTime = (timeNs - m_state.epochNs) / kTimeUnitNs;
  record.samples = samples;
  ++m_state.playedCount;
  m_state.airChecksum[ring] = record.checksum;
  FpgaAirRecord& air = m_state.air[ring];
  ++air.frames;
  air.hash = AirHash(air.hash, record.checksum);
  air.checksumSum += record.checksum;
  air.samples += samples;
}

bool FpgaModel::PlayVideo(uint32_t ring, int64_t timeNs, int64_t halfPeriodNs) {
  const int32_t index = NextOnAir(ring, timeNs, halfPeriodNs);
  if (index < 0) return false;
  RecordOnAir(ring, uint32_t(index), BufferOf(ring, uint32_t(index)), kVideoFrameBytes, 0, timeNs);
  return true;
}

void FpgaModel::AirPush(uint32_t channel, const uint32_t* stereo, uint32_t count) {
  FpgaAudioAir& air = m_state.audioAir[channel];
  // At 52,734.375 Hz a played block and a captured one may differ by a sample: a few
  // samples of silence ahead of a stream keep the capture side from running dry.
  if (air.level == 0 && m_state.config.audioRate == kAudioRate52k) {
    const uint32_t margin[kAirMargin52k] = {};
    air.first = 0;
    std::copy(margin, margin + kAirMargin52k, air.samples);
    air.level = kAirMargin52k;
  }
  for (uint32_t i = 0; i < count; ++i) {
    if (air.level == kAirSamples) {  // nobody took the oldest: it is gone
      air.first = (air.first + 1) % kAirSamples;
      --air.level;
    }
    air.samples[(air.first + air.level) % kAirSamples] = stereo[i];
    ++air.level;
  }
}

void FpgaModel::AirTake(uint32_t channel, uint32_t* stereo, uint32_t count) {
  FpgaAudioAir& air = m_state.audioAir[channel];
  const uint32_t held = std::min(count, air.level);
  for (uint32_t i = 0; i < held; ++i) stereo[i] = air.samples[(air.first + i) % kAirSamples];
  std::fill(stereo + held, stereo + count, 0u);  // nothing played: silence
  air.first = (air.first + held) % kAirSamples;
  air.level -= held;
  // What the capture side could not take in one block is late for good.
  const uint32_t keep = 2 * kMaxBlockSamples;
  if (air.level > keep) {
    air.first = (air.first + air.level - keep) % kAirSamples;
    air.level = keep;
  }
}

}  // namespace nxsim

// Register dispatch, control words and the time base of the simulated FPGA.
#include "FpgaModel.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <iterator>

#include "AudioSignal.h"

namespace nxsim {
namespace {

// Fields and blocks further behind than this are skipped in closed form when nothing but
// counters would change (a card left alone for hours must not replay every field).
constexpr int64_t kSkipThresholdNs = 2'000'000'000;
// With a 2 s threshold and a 1 s tail, a card left alone for 10 s is skipped in closed form up to
// 9 s before now, and the last second runs field by field and block by block.
constexpr int64_t kSkipTailNs = 1'000'000'000;
// Versions below this report SDI lock in status bit 4, and this one and later ones report it in
// input status bit 6 (see ReadRegister); DefaultConfig uses this same version, so the default card
// reports lock in the input status.
constexpr uint32_t kSdiLockVersion = 0x050104;

// Both ends are inclusive.
bool InRange(uint32_t offset, uint32_t first, uint32_t last) { return offset >= first && offset <= last; }

}  // namespace

// Brackets one access: finds and repairs what a dead process left half-done, and marks
// the state as changing until the access is complete.
class FpgaModel::Change {
 public:
  // A set mark at entry means the previous access never reached the destructor, so the state is
  // repaired and counted before this access touches it. The signal fence only stops the compiler
  // from moving the access's stores ahead of the mark.
  explicit Change(FpgaModel& model) : m_state(model.m_state) {
    if (m_state.changing) {
      model.Repair();
      ++m_state.repairs;
    }
    m_state.changing = 1;
    std::atomic_signal_fence(std::memory_order_seq_cst);  // the mark precedes the change
  }
  // Runs on every return path of the access, and the fence keeps the clear behind the access's
  // stores.
  ~Change() {
    std::atomic_signal_fence(std::memory_order_seq_cst);
    m_state.changing = 0;
  }
  Change(const Change&) = delete;
  Change& operator=(const Change&) = delete;

 private:
  FpgaState& m_state;
};

// The sums are 64-bit and unsigned, so they wrap modulo 2^64. Trailing bytes are added one at a
// time, not as a word, so pieces only give the whole frame's sum when each piece but the last is a
// multiple of four bytes.
void FrameChecksummer::Add(const uint8_t* data, uint32_t bytes) {
  // Fletcher-style over little-endian 32-bit words: cheap, and order-sensitive.
  uint64_t a = m_a;  // locals: the bytes read may not alias the sums
  uint64_t b = m_b;
  uint32_t i = 0;
  for (; i + 4 <= bytes; i += 4) {
    uint32_t word;
    std::memcpy(&word, data + i, 4);
    a += word;
    b += a;
  }
  for (; i < bytes; ++i) {
    a += data[i];
    b += a;
  }
  m_a = a;
  m_b = b;
}

// Folds both 64-bit sums into 32 bits: the low half of a, the low half of b times a constant, and
// the high half of b.
uint32_t FrameChecksummer::Value() const { return uint32_t(m_a) + 0x9E3779B1u * uint32_t(m_b) + uint32_t(m_b >> 32); }

// One-shot form of FrameChecksummer, over a single piece.
uint32_t FrameChecksum(const uint8_t* data, uint32_t bytes) {
  FrameChecksummer sum;
  sum.Add(data, bytes);
  return sum.Value();
}

// For checksum 0x11223344 the bytes hashed are 0x44, 0x33, 0x22 and 0x11, in that order.
uint64_t AirHash(uint64_t hash, uint32_t checksum) {
  for (int byte = 0; byte < 4; ++byte) {
    hash ^= (checksum >> (8 * byte)) & 0xFF;
    hash *= 0x100000001B3ull;  // FNV-1a prime
  }
  return hash;
}

// Only the low 16 bits of the field phase count. C++ % keeps the sign of the dividend, so the
// second modulo makes the difference non-negative. With U units per field, reference 10 and phase
// 30 give ref2Lock = U - 20 in the high half and 20 in the low half.
uint32_t PhaseMeasurementFor(int32_t reference, uint32_t fieldPhase) {
  const int32_t units = int32_t(kPhaseUnitsPerField);
  const int32_t ref2Lock = ((reference - int32_t(fieldPhase & 0xFFFF)) % units + units) % units;
  if (ref2Lock == 0) return 0;
  return uint32_t(ref2Lock) << 16 | uint32_t(units - ref2Lock);
}

// Starts from a zeroed config, so every field not set here is 0.
FpgaConfig FpgaModel::DefaultConfig() {
  FpgaConfig config{};
  config.cardType = 0x7300;
  config.fpgaVersion = 0x050104;
  std::copy(std::begin(kDefaultControlOffsets), std::end(kDefaultControlOffsets), config.controlOffsets);
  config.sdiLocked = 1;
  return config;
}

// The state is zeroed first, and then only the non-zero power-up values are set. onAir -1 marks a
// playback ring with nothing on air, and CheckDmaToCard and SkipQuietPeriod test for it. The I2C
// clock and both SDA drivers start released (high). initialised comes last: CatchUpLocked does
// nothing until it is set.
void FpgaModel::Initialise(FpgaState& state, const FpgaConfig& config, int64_t nowNs) {
  std::memset(static_cast<void*>(&state), 0, sizeof state);
  state.config = config;
  state.epochNs = nowNs;
  state.lastNowNs = nowNs;
  state.fieldBaseNs = nowNs;
  for (FpgaRingState& ring : state.rings) ring.onAir = -1;
  for (FpgaAirRecord& air : state.air) air.hash = kAirHashStart;
  state.output.hash = kAirHashStart;
  state.i2c.scl = 1;
  state.i2c.sdaMaster = 1;
  state.i2c.sdaSlave = 1;
  state.initialised = 1;
}

// Times before the epoch clamp to 0. The nanoseconds are split at 1000 so ns * 27 cannot overflow.
// For example, 1 ms gives 1000 * 27 = 27,000 ticks, which is 100 units of 270 ticks.
int64_t FpgaModel::CardTime(int64_t nowNs) const {
  const int64_t ns = std::max<int64_t>(0, nowNs - m_state.epochNs);
  // The 27 MHz master count, 270 ticks to a 10 us unit.
  const int64_t ticks = ns / 1000 * 27 + ns % 1000 * 27 / 1000;
  return ticks / (kMasterClockHz / 100'000);
}

// A linear search over the four configured offsets, so the first matching word wins. Write checks
// this before any other register, so a control offset that lands on another register acts as the
// control word.
int FpgaModel::ControlWordIndex(uint32_t offset) const {
  for (int w = 0; w < 4; ++w) {
    if (m_state.config.controlOffsets[w] == offset) return w;
  }
  return -1;
}

// Consulted only by Write's default branch. Registers with their own write handling (mailbox, I2C,
// L3, control words) never reach it. The capture ranges cover the time words at +4 steps up to +28
// from each pair's first offset.
bool FpgaModel::IsReadOnly(uint32_t offset) const {
  switch (offset) {
    case reg::kMailboxDone:
    case reg::kStatus:
    case reg::kFieldCounter:
    case reg::kCardType:
    case reg::kRegister54:
    case reg::kCardClockLow:
    case reg::kCardClockHigh:
    case reg::kFpgaVersion:
    case reg::kRegisterF4:
    case reg::kInputStatus:
    case reg::kReferenceLow:
    case reg::kReferenceHigh: return true;
    default: break;
  }
  if (InRange(offset, reg::kVideoSyncLow, reg::kAudioSyncHigh)) return true;
  if (InRange(offset, reg::kInfoWord0, reg::kInfoWord0 + 8 * 4)) return true;
  for (uint32_t ring = 0; ring < kRingCount; ++ring) {
    const RingLayout& layout = RingLayoutOf(ring);
    if (offset == layout.statusOffset) return true;
    if (layout.capture && (InRange(offset, layout.timeLow, layout.timeLow + 28) ||
                           InRange(offset, layout.timeHigh, layout.timeHigh + 28))) {
      return true;
    }
  }
  return false;
}

// The log keeps the latest kAccessLogSize entries, and accessCount keeps counting past it for
// AccessAt.
void FpgaModel::Record(uint32_t offset, uint32_t value, bool write) {
  m_state.accesses[m_state.accessCount % kAccessLogSize] = {offset, value, write ? 1u : 0u};
  ++m_state.accessCount;
}

// Catching up first means the field counter and the time registers show nowNs. Unaligned and
// out-of-range reads give 0 but are still logged.
uint32_t FpgaModel::Read(uint32_t offset, int64_t nowNs) {
  Change change(*this);
  CatchUpLocked(nowNs);
  uint32_t value = 0;
  if (offset % 4 == 0 && offset < kFpgaRegisterBytes) value = ReadRegister(offset);
  Record(offset, value, false);
  return value;
}

// When both stuck masks cover a scratch bit, stuck-zero wins because it is applied last. The phase
// measurement is computed only while a reference is active, and otherwise falls through to the
// stored word. The lookup order is named registers, then info words, then ring status, then the
// plain register file.
uint32_t FpgaModel::ReadRegister(uint32_t offset) {
  const FpgaConfig& config = m_state.config;
  const bool lockInStatus = config.fpgaVersion < kSdiLockVersion;
  switch (offset) {
    case reg::kMailboxDone: return m_state.mailboxDone;
    case reg::kStatus: return config.status | (lockInStatus && config.sdiLocked ? 1u << 4 : 0u);
    case reg::kInputStatus: return config.inputStatus | (!lockInStatus && config.sdiLocked ? 1u << 6 : 0u);
    case reg::kFieldCounter: return uint32_t(m_state.fieldCount);
    case reg::kCardType: return config.cardType;
    case reg::kFpgaVersion: return config.fpgaVersion;
    case reg::kRegister54: return config.register54;
    case reg::kRegisterF4: return config.registerF4;
    case reg::kScratch: return (Reg(offset) | m_state.faults.scratchStuckOne) & ~m_state.faults.scratchStuckZero;
    case reg::kI2cPort: return ReadI2cPort();
    case reg::kCardClockLow: return uint32_t(m_state.latchedClock);
    case reg::kCardClockHigh: return uint32_t(m_state.latchedClock >> 32);
    case reg::kReferenceLow:
    case reg::kReferenceHigh: {
      const int64_t units = std::max<int64_t>(0, ReferenceTimeNs() - m_state.epochNs) / kTimeUnitNs;
      return uint32_t(uint64_t(units) >> (offset == reg::kReferenceHigh ? 32 : 0));
    }
    case reg::kPhaseMeasurement:
      if (config.referenceActive) return PhaseMeasurementFor(config.referencePhase, Reg(reg::kFieldPhase));
      break;
    default: break;
  }
  if (InRange(offset, reg::kInfoWord0, reg::kInfoWord0 + 8 * 4)) {
    return config.infoWords[(offset - reg::kInfoWord0) / 4];
  }
  for (uint32_t ring = 0; ring < kRingCount; ++ring) {
    if (offset == RingLayoutOf(ring).statusOffset) return RingStatus(ring);
  }
  return Reg(offset);
}

// Logged before the alignment and range check, so ignored writes appear in the access log too.
void FpgaModel::Write(uint32_t offset, uint32_t value, int64_t nowNs) {
  Change change(*this);
  CatchUpLocked(nowNs);
  Record(offset, value, true);
  if (offset % 4 != 0 || offset >= kFpgaRegisterBytes) return;
  const int word = ControlWordIndex(offset);
  if (word >= 0) {
    WriteControlWord(uint32_t(word), value);
    return;
  }
  switch (offset) {
    // The done flag is cleared first, so any command other than 1 (store the data's low byte) or 2
    // (load it back) leaves it 0. Only the address's low byte selects the mailbox byte.
    case reg::kMailboxCommand:
      Reg(offset) = value;
      m_state.mailboxDone = 0;
      if (value == 1) {
        m_state.mailbox[Reg(reg::kMailboxAddress) & 0xFF] = uint8_t(Reg(reg::kMailboxData));
        m_state.mailboxDone = 1;
      } else if (value == 2) {
        Reg(reg::kMailboxData) = m_state.mailbox[Reg(reg::kMailboxAddress) & 0xFF];
        m_state.mailboxDone = 1;
      }
      return;
    case reg::kI2cPort: WriteI2cPort(value); return;
    // Stored before the host is told, so reading the register back shows the pins last written.
    case reg::kL3Port:
      Reg(offset) = value;
      m_host.L3PinsWritten(value);
      return;
    default:
      if (!IsReadOnly(offset)) Reg(offset) = value;
      return;
  }
}

// Actions follow edges: an old value of 0x5 written as 0x6 gives rising 0x2 and falling 0x1, and
// rewriting the same value does nothing. The NTSC base must be taken while the old standard and
// the old field count still hold, because FieldTimeNs uses both. The clock latch uses lastNowNs,
// which this access's catch-up has just set.
void FpgaModel::WriteControlWord(uint32_t word, uint32_t value) {
  uint32_t& stored = m_state.regs[m_state.config.controlOffsets[word] / 4];
  const uint32_t old = stored;
  stored = value;  // kept exactly as written; actions follow the edges
  const uint32_t rising = value & ~old;
  const uint32_t falling = old & ~value;
  if (word == 0) {
    if ((rising | falling) & b0::kNtsc) {
      // The new cadence starts from the last field of the old one.
      m_state.fieldBaseNs = FieldTimeNs(m_state.fieldsSinceBase);
      m_state.fieldsSinceBase = 0;
      m_state.ntsc = (value & b0::kNtsc) ? 1 : 0;
    }
    if (rising & b0::kLogicReset) {
      ++m_state.logicResets;
      ResetRings();
    }
    if (falling & b0::kVideoRelay) ++m_state.relayReleases;
    if (rising & b0::kWindowLoad) {
      m_state.windowLoaded[0] = Reg(reg::kWindowHStart);
      m_state.windowLoaded[1] = Reg(reg::kWindowHLength);
      m_state.windowLoaded[2] = Reg(reg::kWindowVStart);
      m_state.windowLoaded[3] = Reg(reg::kWindowVLength);
      ++m_state.windowLoads;
    }
    if ((rising & b0::kFieldInterruptAck) || (falling & b0::kFieldInterruptEnable)) {
      SetFieldInterrupt(false);
    }
    if (rising & b0::kCardClockLatch) m_state.latchedClock = uint64_t(CardTime(m_state.lastNowNs));
  }
  RingEdges(word, rising, falling);
}

// ---- Time base ------------------------------------------------------------------------

int64_t FpgaModel::FieldTimeNs(uint64_t fieldsSinceBase) const {
  // The NTSC period is kept times three and multiplied before dividing, so rounding never adds up
  // over many fields.
  const int64_t n = int64_t(fieldsSinceBase);
  return m_state.fieldBaseNs + (m_state.ntsc ? n * kNtscFieldNsTimes3 / 3 : n * kPalFieldNs);
}

// Audio blocks count from the epoch, so a change of TV standard does not move them.
int64_t FpgaModel::AudioBlockNs(uint64_t block) const { return m_state.epochNs + int64_t(block) * kAudioBlockNs; }

int64_t FpgaModel::NextFieldNs() const { return FieldTimeNs(m_state.fieldsSinceBase + 1); }

// Uses the same condition as RunField for raising the interrupt.
int64_t FpgaModel::NextDueNs() const {
  const bool raises = (ControlWord(0) & b0::kFieldInterruptEnable) && !m_state.faults.noFieldInterrupt;
  return raises ? NextFieldNs() : kFpgaIdle;
}

bool FpgaModel::FieldInterruptAsserted() const { return m_state.fieldInterruptPending != 0; }

// An assert reaches the host at every field, even while still pending. A release reaches it only
// when something is pending.
void FpgaModel::SetFieldInterrupt(bool asserted) {
  // Every field raises it anew, acknowledged or not; only a release is an edge.
  if (!asserted && !m_state.fieldInterruptPending) return;
  m_state.fieldInterruptPending = asserted ? 1 : 0;
  m_host.SetLocalInterrupt(1, asserted);
}

void FpgaModel::WriteTime(uint32_t lowOffset, uint32_t highOffset, int64_t units) {
  Reg(lowOffset) = uint32_t(uint64_t(units));
  Reg(highOffset) = uint32_t(uint64_t(units) >> 32);
}

void FpgaModel::CatchUp(int64_t nowNs) {
  Change change(*this);
  CatchUpLocked(nowNs);
}

// nowNs is clamped so time never runs backwards. Each turn runs the earliest due event, and a
// field wins a tie with an audio block. A skip that advanced nothing falls through to run one
// event, so the loop always moves forward.
void FpgaModel::CatchUpLocked(int64_t nowNs) {
  if (!m_state.initialised) return;
  nowNs = std::max(nowNs, m_state.lastNowNs);
  m_state.lastNowNs = nowNs;
  for (;;) {
    const int64_t field = NextFieldNs();
    const int64_t block = AudioBlockNs(m_state.audioBlocks + 1);
    const int64_t next = std::min(field, block);
    if (next > nowNs) break;
    if (nowNs - next > kSkipThresholdNs && Quiescent() && SkipQuietPeriod(nowNs)) continue;
    if (field <= block) {
      RunField(field);
    } else {
      RunAudioBlock(block);
    }
  }
}

// Only even field counts are frames, and fieldCount / 2 numbers the captured frame.
void FpgaModel::RunField(int64_t timeNs) {
  ++m_state.fieldsSinceBase;
  ++m_state.fieldCount;
  const int64_t units = (timeNs - m_state.epochNs) / kTimeUnitNs;
  WriteTime(reg::kVideoSyncLow, reg::kVideoSyncHigh, units);
  if ((ControlWord(0) & b0::kFieldInterruptEnable) && !m_state.faults.noFieldInterrupt) {
    SetFieldInterrupt(true);
  }
  if (m_state.fieldCount % 2 != 0) return;
  // A frame: playback first, so loopback captures the frame that just went on air.
  const bool fill = PlayVideo(kVideoPlayback0, timeNs, FieldNs());
  const bool key = PlayVideo(kVideoPlayback1, timeNs, FieldNs());
  RunOutputs(fill, key, timeNs);
  CaptureVideo(kVideoCapture0, timeNs, m_state.fieldCount / 2);
  CaptureVideo(kVideoCapture1, timeNs, m_state.fieldCount / 2);
}

// Both audio channels see the same block time.
void FpgaModel::RunAudioBlock(int64_t timeNs) {
  ++m_state.audioBlocks;
  WriteTime(reg::kAudioSyncLow, reg::kAudioSyncHigh, (timeNs - m_state.epochNs) / kTimeUnitNs);
  RunAudioChannel(0, timeNs);
  RunAudioChannel(1, timeNs);
}

int64_t FpgaModel::FieldNs() const { return m_state.ntsc ? kNtscFieldNsTimes3 / 3 : kPalFieldNs; }

// The field length is the gap between the next and the current field time, so NTSC rounding is
// included. The final modulo keeps the offset below one field. For example, a ref2Lock of half the
// units with line phase 0 gives half a field.
int64_t FpgaModel::ReferenceOffsetNs() const {
  const FpgaConfig& config = m_state.config;
  if (!config.referenceActive) return 0;
  const int64_t field = NextFieldNs() - FieldTimeNs(m_state.fieldsSinceBase);
  const int64_t ref2Lock = PhaseMeasurementFor(config.referencePhase, m_state.regs[reg::kFieldPhase / 4]) >> 16;
  // A line is 2/625 of a PAL field and 2/525 of an NTSC one.
  const int64_t line = field * 2 / (m_state.ntsc ? 525 : 625);
  const int64_t linePhase = m_state.regs[reg::kLinePhase / 4] & 0xFF;
  return (ref2Lock * field / kPhaseUnitsPerField + linePhase * line / 256) % field;
}

// Reads lastNowNs, so the result is as of the last access, not the present.
int64_t FpgaModel::ReferenceTimeNs() const {
  // The reference's edges lie the offset before the output's: the latest one is this
  // field's, or the next field's once its time has come.
  const int64_t offset = ReferenceOffsetNs();
  const int64_t next = NextFieldNs() - offset;
  return m_state.lastNowNs >= next ? next : FieldTimeNs(m_state.fieldsSinceBase) - offset;
}

// A stopped capture ring never blocks a skip, and a running one blocks it only while it has room.
// Any queued playback buffer blocks it.
bool FpgaModel::Quiescent() const {
  for (uint32_t ring = 0; ring < kRingCount; ++ring) {
    const RingLayout& layout = RingLayoutOf(ring);
    const FpgaRingState& state = m_state.rings[ring];
    if (layout.capture) {
      const bool running = ControlWord(layout.runWord) & (1u << layout.runBit);
      if (running && state.count < kRingBuffers) return false;
    } else if (state.count > 0) {
      return false;
    }
  }
  // A field interrupt is news for the bridge at every field: those are never skipped.
  return !(ControlWord(0) & b0::kFieldInterruptEnable) || m_state.faults.noFieldInterrupt;
}

// Returns whether anything advanced, which CatchUpLocked relies on.
bool FpgaModel::SkipQuietPeriod(int64_t nowNs) {
  // Only counters move: running capture rings are full (every frame is an overrun),
  // no playback buffer waits and the field interrupt cannot change. A tail is left to
  // run normally so that the time registers end right.
  const int64_t target = nowNs - kSkipTailNs;
  const int64_t sinceBase = target - m_state.fieldBaseNs;
  uint64_t fields = 0;
  if (sinceBase > 0) {
    // This inverts FieldTimeNs: it counts the fields since the base whose time is at or before the
    // target.
    const uint64_t last = uint64_t(m_state.ntsc ? sinceBase * 3 / kNtscFieldNsTimes3 : sinceBase / kPalFieldNs);
    if (last > m_state.fieldsSinceBase) fields = last - m_state.fieldsSinceBase;
  }
  // Counts the even field numbers passed: fieldCount 5 plus 4 fields gives 9 / 2 - 5 / 2 = 2
  // frames, for fields 6 and 8.
  const uint64_t frames = (m_state.fieldCount + fields) / 2 - m_state.fieldCount / 2;
  uint64_t blocks = 0;
  if (target > m_state.epochNs) {
    const uint64_t last = uint64_t((target - m_state.epochNs) / kAudioBlockNs);
    if (last > m_state.audioBlocks) blocks = last - m_state.audioBlocks;
  }
  for (uint32_t ring = 0; ring < kRingCount; ++ring) {
    const RingLayout& layout = RingLayoutOf(ring);
    // Video rings move by frames and audio rings by blocks. Each period is an overrun for a
    // running capture ring, or an idle repeat for a playback ring with a buffer on air.
    const uint64_t periods = layout.video ? frames : blocks;
    if (layout.capture && (ControlWord(layout.runWord) & (1u << layout.runBit))) {
      m_state.rings[ring].overruns += periods;
    } else if (!layout.capture && m_state.rings[ring].onAir >= 0) {
      m_state.air[ring].idle += periods;
    }
  }
  for (FpgaAudioAir& air : m_state.audioAir) {
    // Nothing plays: the air drains in the first block; the tones run on.
    air.tonePosition += SamplesInBlocks(m_state.config.audioRate, m_state.audioBlocks + blocks) -
                        SamplesInBlocks(m_state.config.audioRate, m_state.audioBlocks);
    if (blocks > 0) air.level = 0;
  }
  m_state.fieldsSinceBase += fields;
  m_state.fieldCount += fields;
  m_state.audioBlocks += blocks;
  return fields + blocks > 0;
}

// ---- Hooks and records ---------------------------------------------------------------

bool FpgaModel::CheckDmaToCard(uint64_t localAddress, uint64_t bytes, int64_t nowNs) {
  Change change(*this);
  CatchUpLocked(nowNs);
  // Both ranges are half-open, and the first on-air buffer the DMA touches fails it, counted once.
  // Layout follows the current audio mode. For example, a buffer at 0x1000 with stride 0x100 is
  // hit by 0x20 bytes at 0x10F0.
  for (uint32_t ring = 0; ring < kRingCount; ++ring) {
    const RingLayout& layout = Layout(ring);
    const FpgaRingState& state = m_state.rings[ring];
    if (layout.capture || state.onAir < 0) continue;
    const uint64_t first = layout.base + uint64_t(state.onAir) * layout.stride;
    if (localAddress < first + layout.stride && first < localAddress + bytes) {
      ++m_state.violations.dmaIntoOnAir;
      return false;
    }
  }
  return true;
}

const FpgaPlayedFrame* FpgaModel::PlayedFrame(uint64_t n) const {
  // Only the latest kPlayedLogSize frames can be looked up; older or future n give null.
  if (n >= m_state.playedCount || m_state.playedCount - n > kPlayedLogSize) return nullptr;
  return &m_state.played[n % kPlayedLogSize];
}

const I2cEvent* FpgaModel::I2cEventAt(uint64_t n) const {
  if (n >= m_state.i2cEventCount || m_state.i2cEventCount - n > kI2cLogSize) return nullptr;
  return &m_state.i2cEvents[n % kI2cLogSize];
}

const FpgaAccess* FpgaModel::AccessAt(uint64_t n) const {
  if (n >= m_state.accessCount || m_state.accessCount - n > kAccessLogSize) return nullptr;
  return &m_state.accesses[n % kAccessLogSize];
}

}  // namespace nxsim

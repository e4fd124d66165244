// The simulated FPGA stepped directly: every access carries its own time.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <vector>

#include "AudioSignal.h"
#include "FpgaModel.h"

namespace nxsim {
namespace {

// Nanoseconds per millisecond; every time handed to the model is in nanoseconds, while the card's
// own registers count in coarser time units.
constexpr int64_t kMs = 1'000'000;

// A host that records what the model does to it: interrupt raises and clears, L3 pin writes, and
// I2C devices looked up by 7-bit address.
class TestHost final : public FpgaHost {
 public:
  uint8_t* Sdram() override { return sdram.get(); }
  void SetLocalInterrupt(uint32_t line, bool asserted) override {
    EXPECT_EQ(line, 1u);
    (asserted ? raised : cleared)++;
  }
  // An address with no entry yields nullptr, which the engine test without a device expects to end
  // in a NACK.
  I2cDevice* I2cDeviceAt(uint8_t address7) override {
    auto it = devices.find(address7);
    return it == devices.end() ? nullptr : it->second;
  }
  void L3PinsWritten(uint32_t value) override { l3.push_back(value); }

  // calloc: untouched pages stay unallocated, so a fixture costs little.
  std::unique_ptr<uint8_t, decltype(&std::free)> sdram{static_cast<uint8_t*>(std::calloc(kSdramBytes, 1)), &std::free};
  // Counted once per call, not per change of level: NeverAcknowledged expects 50 raises with no
  // clear between them.
  int raised = 0;
  int cleared = 0;
  std::map<uint8_t, I2cDevice*> devices;
  std::vector<uint32_t> l3;
};

// A chip with 256 registers: the first byte written selects one, bytes then auto-increment.
class RegisterChip final : public I2cDevice {
 public:
  // A write transaction takes its first byte as the sub-address; a read keeps the current one, so
  // a repeated START after writing the sub-address reads from it.
  bool Start(bool read) override {
    m_expectSub = !read;
    return true;
  }
  bool WriteByte(uint8_t value) override {
    if (m_expectSub) {
      m_sub = value;
      m_expectSub = false;
    } else {
      // m_sub is a uint8_t, so auto-increment wraps from 255 to 0 and never indexes past the 256
      // registers.
      regs[m_sub++] = value;
    }
    return true;
  }
  uint8_t ReadByte() override { return regs[m_sub++]; }
  void Stop() override { ++stops; }

  uint8_t regs[256] = {};
  int stops = 0;

 private:
  uint8_t m_sub = 0;
  bool m_expectSub = false;
};

// The card as the library drives it: bit writes are read-modify-writes, pulses 0-1-0.
struct Card {
  // Members are built in declaration order (host, state, model), so the model gets references to a
  // host and state that already exist; the card starts at time 0.
  explicit Card(const FpgaConfig& config = FpgaModel::DefaultConfig())
      : state(std::make_unique<FpgaState>()), model(*state, host) {
    FpgaModel::Initialise(*state, config, 0);
  }
  uint32_t Read(uint32_t offset) { return model.Read(offset, now); }
  void Write(uint32_t offset, uint32_t value) { model.Write(offset, value, now); }
  // Looks the offset up in the state's config, so a card built with the older offsets is driven
  // through them with no change to the tests.
  uint32_t Ctrl(int word) const { return state->config.controlOffsets[word]; }
  // Read first, then write the whole word back, so the other bits of the control word keep their
  // values.
  void SetBit(int word, int bit, bool on) {
    const uint32_t value = Read(Ctrl(word));
    Write(Ctrl(word), on ? value | 1u << bit : value & ~(1u << bit));
  }
  // Writing 0, 1, 0 gives one rising and one falling edge whatever the bit held before, and leaves
  // it clear.
  void Pulse(int word, int bit) {
    SetBit(word, bit, false);
    SetBit(word, bit, true);
    SetBit(word, bit, false);
  }
  // Lets the model run up to `ns` without a register access, as time passing with nobody reading
  // would.
  void StepTo(int64_t ns) {
    now = ns;
    model.CatchUp(now);
  }
  uint32_t Status(uint32_t ring) { return Read(RingLayoutOf(ring).statusOffset); }
  // Reads the low word before the high one; the card-clock test depends on a latch holding both
  // words still between the two reads.
  int64_t Pair(uint32_t low, uint32_t high) {
    const uint32_t lo = Read(low);
    return int64_t((uint64_t(Read(high)) << 32) | lo);
  }
  // Polls the acknowledge bit up to `tries` status reads; the read it showed on, or 0.
  int PollAck(uint32_t ring, int tries) {
    for (int i = 1; i <= tries; ++i) {
      if (Status(ring) & ringstatus::kAcknowledge) return i;
    }
    return 0;
  }
  // The value is in card time units, not nanoseconds, and is written low half first.
  void SetPlaybackTime(uint32_t ring, int64_t units) {
    Write(RingLayoutOf(ring).timeLow, uint32_t(units));
    Write(RingLayoutOf(ring).timeHigh, uint32_t(uint64_t(units) >> 32));
  }
  const uint8_t* Buffer(uint32_t ring, uint32_t index) const {
    const RingLayout& layout = RingLayoutOf(ring);
    // The multiply is widened to 64 bits so index times stride cannot wrap before it is added to
    // the base.
    return host.sdram.get() + layout.base + uint64_t(index) * layout.stride;
  }

  TestHost host;
  std::unique_ptr<FpgaState> state;
  FpgaModel model;
  int64_t now = 0;
};

// memcpy reads a 32-bit word at any byte alignment; `word` counts 4-byte words from `p`.
uint32_t WordAt(const uint8_t* p, uint32_t word) {
  uint32_t value;
  std::memcpy(&value, p + 4 * word, 4);
  return value;
}

// ---- Capture -----------------------------------------------------------------------------

class CaptureHandshake : public testing::TestWithParam<bool> {};

// The parameter swaps in the older card's control offsets; Card::Ctrl reads them back from the
// state, so the same bit numbers drive either layout. Frames arrive every 40 ms.
TEST_P(CaptureHandshake, ThreeFramesFourHundredThousandApartLeaveTheRingEmpty) {
  FpgaConfig config = FpgaModel::DefaultConfig();
  if (GetParam())
    std::copy(std::begin(kOlderCardControlOffsets), std::end(kOlderCardControlOffsets), config.controlOffsets);
  Card card(config);
  card.SetBit(0, 2, true);  // video capture run, channel 0
  card.StepTo(121 * kMs);   // frames at 40, 80 and 120 ms
  // The low byte counts the three frames written; the second byte, read below as the index to
  // lock, is still 0.
  ASSERT_EQ(card.Status(kVideoCapture0) & 0xFFFF, 3u);

  std::vector<int64_t> stamps;
  for (uint32_t i = 0; i < 3; ++i) {
    // Lock is a level on word 1 bit 5; it is cleared at the end of each pass, so each pass makes a
    // fresh rising edge.
    card.SetBit(1, 5, true);  // lock request
    ASSERT_EQ(card.PollAck(kVideoCapture0, 10), 1);
    const uint32_t index = (card.Status(kVideoCapture0) >> 8) & 0xFF;
    EXPECT_EQ(index, i);
    // The pair at 0x9C/0x118 plus 4 per index holds the frame's time in card units (4000 for the
    // frame at 40 ms, as 37'000 units is 370 ms below). Times 100 gives 400'000, the value the
    // buffer header carries.
    const int64_t stamp = card.Pair(0x9C + 4 * index, 0x118 + 4 * index) * 100;
    const uint8_t* buffer = card.Buffer(kVideoCapture0, index);
    // The header starts with the frame number, counting from 1, and then the buffer index.
    EXPECT_EQ(WordAt(buffer, 0), i + 1) << "frame number";
    EXPECT_EQ(WordAt(buffer, 1), index);
    EXPECT_EQ(WordAt(buffer, 2) | uint64_t(WordAt(buffer, 3)) << 32, uint64_t(stamp));
    // Release is a pulse on word 1 bit 2 while the lock is held; it advances the read index by
    // one.
    card.Pulse(1, 2);          // release
    card.SetBit(1, 5, false);  // unlock
    stamps.push_back(stamp);
  }
  EXPECT_EQ(stamps[0], 400'000);
  EXPECT_EQ(stamps[1] - stamps[0], 400'000);
  EXPECT_EQ(stamps[2] - stamps[1], 400'000);
  const uint32_t status = card.Status(kVideoCapture0);
  EXPECT_TRUE(status & ringstatus::kEmpty);
  // After three releases both bytes are 3 and the ring reports empty.
  EXPECT_EQ(status & 0xFFFF, 0x0303u);
  const FpgaViolations& v = card.state->violations;
  EXPECT_EQ(v.releaseWithoutLock + v.releaseOnEmpty + v.commitToFull + v.dmaIntoOnAir, 0u);
}

INSTANTIATE_TEST_SUITE_P(ControlOffsets, CaptureHandshake, testing::Bool(),
                         [](const auto& info) { return info.param ? "OlderCard" : "Default"; });

// Ten frames and ten audio blocks reach rings that fill after eight, so the last two of each are
// counted as overruns rather than stored.
TEST(FpgaCapture, FullRingCountsOverrunsAndLogicResetEmptiesIt) {
  Card card;
  card.SetBit(0, 2, true);
  card.SetBit(1, 11, true);  // audio capture run, channel 0
  card.StepTo(401 * kMs);    // 10 frames, 10 audio blocks
  for (uint32_t ring : {kVideoCapture0, kAudioCapture0}) {
    EXPECT_TRUE(card.Status(ring) & ringstatus::kFull);
    EXPECT_EQ(card.state->rings[ring].overruns, 2u);
  }
  // Audio carries the input's tone, running on across blocks.
  EXPECT_EQ(WordAt(card.Buffer(kAudioCapture0, 0), 0), ToneWord(kAudioAnalogInput0, 0, kAudioRate48k));
  // Word 5 of block 1 is tone sample kAudioFrameSamples + 5, so the tone's phase carries on from
  // block 0 and does not restart per block.
  EXPECT_EQ(WordAt(card.Buffer(kAudioCapture0, 1), 5),
            ToneWord(kAudioAnalogInput0, kAudioFrameSamples + 5, kAudioRate48k));
  // The logic-reset pulse clears every flag and both index bytes, leaving kEmpty alone in the
  // status word.
  card.Pulse(0, 14);  // logic reset
  for (uint32_t ring : {kVideoCapture0, kAudioCapture0}) {
    EXPECT_EQ(card.Status(ring), ringstatus::kEmpty);
  }
}

// ---- Playback -----------------------------------------------------------------------------

struct PlaybackCase {
  const char* name;
  uint32_t ring;
  // The control word and bit whose pulse commits a buffer on this ring.
  int word;
  int commitBit;
};

class PlaybackCommit : public testing::TestWithParam<PlaybackCase> {};

// The buffer is filled with a pattern so the played checksum proves which bytes went on air.
TEST_P(PlaybackCommit, LatchesItsTimeAndGoesOnAirWhenDue) {
  const PlaybackCase& c = GetParam();
  Card card;
  const RingLayout& layout = RingLayoutOf(c.ring);
  uint8_t* buffer = card.host.sdram.get() + layout.base;
  for (uint32_t i = 0; i < layout.frameBytes; ++i) buffer[i] = uint8_t(i * 7 + 3);

  // Due at 37'000 units (370 ms); the frame at 360 ms lies within half a 40 ms frame of it, so it
  // goes on air then and records airTime 36'000.
  card.SetPlaybackTime(c.ring, 37'000);  // 370 ms: within half a frame of the frame at 360 ms
  card.Write(reg::kAudioFrameIndex, 5);
  card.Pulse(c.word, c.commitBit);
  // These writes land after the commit; the played record still shows 37'000 and index 5, so the
  // commit took its own copy of both.
  card.SetPlaybackTime(c.ring, 1);  // the commit latched the time and frame index
  card.Write(reg::kAudioFrameIndex, 7);
  EXPECT_EQ(card.Status(c.ring) & 0xFFFF, 0x0001u);

  // 359 ms is just before that frame, 361 ms just after it.
  card.StepTo(359 * kMs);
  EXPECT_EQ(card.state->playedCount, 0u);
  card.StepTo(361 * kMs);
  ASSERT_EQ(card.state->playedCount, 1u);
  const FpgaPlayedFrame& played = *card.model.PlayedFrame(0);
  EXPECT_EQ(played.ring, c.ring);
  EXPECT_EQ(played.index, 0u);
  EXPECT_EQ(played.dueTime, 37'000);
  EXPECT_EQ(played.airTime, 36'000);
  // Only audio rings take the frame index; video records 0.
  EXPECT_EQ(played.frameIndex, layout.video ? 0u : 5u);
  EXPECT_EQ(played.checksum, FrameChecksum(buffer, layout.frameBytes));
  // After airing, both index bytes are 1 and the ring is empty again.
  EXPECT_EQ(card.Status(c.ring), ringstatus::kEmpty | 0x0101u);
}

INSTANTIATE_TEST_SUITE_P(Rings, PlaybackCommit,
                         testing::Values(PlaybackCase{"Video0", kVideoPlayback0, 1, 3},
                                         PlaybackCase{"Video1", kVideoPlayback1, 2, 2},
                                         PlaybackCase{"Audio0", kAudioPlayback0, 1, 8},
                                         PlaybackCase{"Audio1", kAudioPlayback1, 3, 8}),
                         [](const auto& info) { return info.param.name; });

// The buffer is due at time 0 and is on air at 41 ms; with loopback set, capture channel 0 records
// exactly the bytes on air instead of its own picture.
TEST(FpgaPlayback, LoopbackCapturesTheFrameOnAir) {
  Card card;
  uint8_t* played = card.host.sdram.get() + RingLayoutOf(kVideoPlayback0).base;
  for (uint32_t i = 0; i < kVideoFrameBytes; ++i) played[i] = uint8_t(i * 13);
  card.SetPlaybackTime(kVideoPlayback0, 0);
  card.Pulse(1, 3);
  card.SetBit(1, 4, true);  // loopback
  card.SetBit(0, 2, true);
  card.StepTo(41 * kMs);
  ASSERT_EQ(card.state->rings[kVideoPlayback0].onAir, 0);
  EXPECT_EQ(std::memcmp(card.Buffer(kVideoCapture0, 0), played, kVideoFrameBytes), 0);
}

struct FlushCase {
  const char* name;
  uint32_t delay;
  // The number of status reads until the acknowledge bit appears.
  int showsOnPoll;  // 0: never within the bound
};

class FlushAcknowledge : public testing::TestWithParam<FlushCase> {};

// ackDelayPolls holds the acknowledge back for that many status reads: with 3 it shows on the
// fourth read, with kAckNever not within 1000.
TEST_P(FlushAcknowledge, DropsQueuedBuffersAndAcknowledgesUntilTheFallingEdge) {
  Card card;
  card.state->faults.ackDelayPolls[kVideoPlayback0] = GetParam().delay;
  // Due at 1'000'000 units (10 s), so both commits below are still queued when the flush comes.
  card.SetPlaybackTime(kVideoPlayback0, 1'000'000);
  card.Pulse(1, 3);
  card.Pulse(1, 3);
  card.SetBit(1, 6, true);  // flush
  EXPECT_EQ(card.PollAck(kVideoPlayback0, 1000), GetParam().showsOnPoll);
  // Both queued buffers are dropped (0x0202, empty), however late the acknowledge is.
  EXPECT_EQ(card.Status(kVideoPlayback0) & (ringstatus::kEmpty | 0xFFFF), ringstatus::kEmpty | 0x0202u);
  // Clearing the flush level takes the acknowledge down with it.
  card.SetBit(1, 6, false);
  EXPECT_FALSE(card.Status(kVideoPlayback0) & ringstatus::kAcknowledge);
}

INSTANTIATE_TEST_SUITE_P(Delays, FlushAcknowledge,
                         testing::Values(FlushCase{"AtOnce", 0, 1}, FlushCase{"LateByThree", 3, 4},
                                         FlushCase{"Never", kAckNever, 0}),
                         [](const auto& info) { return info.param.name; });

// ---- Protocol violations and fault knobs ----------------------------------------------------

struct ViolationCase {
  const char* name;
  std::function<void(Card&)> act;
  // A pointer to the counter the case must raise, read from the violations struct through
  // `v.*counter`.
  uint64_t FpgaViolations::*counter;
};

class Violation : public testing::TestWithParam<ViolationCase> {};

// The named counter is 1 and the sum of all four is 1, so no act trips a second counter; each act
// checks the ring state itself.
TEST_P(Violation, IsCountedAndLeavesTheRingAlone) {
  Card card;
  GetParam().act(card);
  const FpgaViolations& v = card.state->violations;
  EXPECT_EQ(v.*GetParam().counter, 1u);
  EXPECT_EQ(v.releaseWithoutLock + v.releaseOnEmpty + v.commitToFull + v.dmaIntoOnAir, 1u);
}

INSTANTIATE_TEST_SUITE_P(Cases, Violation,
                         testing::Values(ViolationCase{"ReleaseWithoutLock",
                                                       [](Card& c) {
                                                         // One frame is captured at 40 ms, then released
                                                         // without any lock; the status still shows it
                                                         // unreleased.
                                                         c.SetBit(0, 2, true);
                                                         c.StepTo(41 * kMs);
                                                         c.Pulse(1, 2);
                                                         EXPECT_EQ(c.Status(kVideoCapture0) & 0xFFFF, 0x0001u);
                                                       },
                                                       &FpgaViolations::releaseWithoutLock},
                                         ViolationCase{"ReleaseBeforeALateAcknowledge",
                                                       [](Card& c) {
                                                         // The acknowledge never comes, so a release after
                                                         // the lock request but before the acknowledge still
                                                         // counts as without a lock.
                                                         c.state->faults.ackDelayPolls[kVideoCapture0] = kAckNever;
                                                         c.SetBit(0, 2, true);
                                                         c.StepTo(41 * kMs);
                                                         c.SetBit(1, 5, true);
                                                         EXPECT_EQ(c.PollAck(kVideoCapture0, 1000), 0);
                                                         c.Pulse(1, 2);
                                                       },
                                                       &FpgaViolations::releaseWithoutLock},
                                         ViolationCase{"ReleaseOnEmptyRing",
                                                       [](Card& c) {
                                                         // Word 2 bit 1 is channel 1's lock and bit 0 its
                                                         // release; channel 1 capture never ran, so its ring
                                                         // is empty and the indices stay 0.
                                                         c.SetBit(2, 1, true);  // lock, channel 1
                                                         c.Pulse(2, 0);
                                                         EXPECT_EQ(c.Status(kVideoCapture1) & 0xFFFF, 0u);
                                                       },
                                                       &FpgaViolations::releaseOnEmpty},
                                         ViolationCase{"CommitToFullRing",
                                                       [](Card& c) {
                                                         // Due at 10 s, so eight commits stay queued and fill
                                                         // the ring; the ninth is the violation.
                                                         c.SetPlaybackTime(kAudioPlayback0, 1'000'000);
                                                         for (int i = 0; i < 8; ++i) c.Pulse(1, 8);
                                                         EXPECT_TRUE(c.Status(kAudioPlayback0) & ringstatus::kFull);
                                                         c.Pulse(1, 8);
                                                       },
                                                       &FpgaViolations::commitToFull},
                                         ViolationCase{"DmaIntoBufferOnAir",
                                                       [](Card& c) {
                                                         // Due at time 0, buffer 0 goes on air with the frame
                                                         // at 40 ms. CheckDmaToCard is true when the transfer
                                                         // is allowed: at 39 ms it is not on air yet, and the
                                                         // range just past the frame's bytes is outside it.
                                                         // Only the call at 41 ms is counted.
                                                         c.SetPlaybackTime(kVideoPlayback0, 0);
                                                         c.Pulse(1, 3);
                                                         const uint32_t base = RingLayoutOf(kVideoPlayback0).base;
                                                         EXPECT_TRUE(c.model.CheckDmaToCard(base + 100, 4, 39 * kMs));
                                                         EXPECT_FALSE(c.model.CheckDmaToCard(base + 100, 4, 41 * kMs));
                                                         EXPECT_TRUE(c.model.CheckDmaToCard(base + kVideoFrameBytes, 8,
                                                                                            41 * kMs));
                                                       },
                                                       &FpgaViolations::dmaIntoOnAir}),
                         [](const auto& info) { return info.param.name; });

TEST(FpgaFaults, StuckScratchBitsAndBadIndexShowInReads) {
  Card card;
  // Stuck-one bit 0 and stuck-zero bit 31 apply to reads: 0x55AA55AA reads back 0x55AA55AB, and
  // 0xAA55AA55 loses bit 31 to read 0x2A55AA55.
  card.state->faults.scratchStuckOne = 0x1;
  card.state->faults.scratchStuckZero = 0x80000000;
  card.Write(reg::kScratch, 0x55AA55AA);
  EXPECT_EQ(card.Read(reg::kScratch), 0x55AA55ABu);
  card.Write(reg::kScratch, 0xAA55AA55);
  EXPECT_EQ(card.Read(reg::kScratch), 0x2A55AA55u);

  // A bad index shows in both index bytes of that ring only; the other audio ring still reads 0.
  card.state->faults.badIndex[kAudioCapture1] = 9;
  EXPECT_EQ(card.Status(kAudioCapture1) & 0xFFFF, 0x0909u);
  EXPECT_EQ(card.Status(kAudioCapture0) & 0xFFFF, 0u);
}

// ---- Time base -------------------------------------------------------------------------------

struct FieldCase {
  const char* name;
  bool ntsc;
  bool acknowledge;
  bool knobNoInterrupt;
  // Stepped 1 ms at a time up to this length.
  int64_t durationMs;
  // Expected field counter and last sync time, plus how many raises and clears the host should
  // see.
  uint32_t fields;
  int raises;
  int releases;
  int64_t lastFieldUnits;
};

class FieldTiming : public testing::TestWithParam<FieldCase> {};

// PAL fields come every 20 ms; with word 0 bit 12 set, NTSC fields come 60 per 1001 ms. The
// interrupt is acknowledged by pulsing word 0 bit 21 as soon as it is asserted.
TEST_P(FieldTiming, CounterSyncTimeAndInterrupt) {
  const FieldCase& c = GetParam();
  Card card;
  card.state->faults.noFieldInterrupt = c.knobNoInterrupt;
  if (c.ntsc) card.SetBit(0, 12, true);
  card.SetBit(0, 1, true);  // field interrupt enable
  for (int64_t ms = 1; ms <= c.durationMs; ++ms) {
    card.StepTo(ms * kMs);
    if (c.acknowledge && card.model.FieldInterruptAsserted()) card.Pulse(0, 21);
  }
  EXPECT_EQ(card.Read(reg::kFieldCounter), c.fields);
  EXPECT_EQ(card.host.raised, c.raises);
  EXPECT_EQ(card.host.cleared, c.releases);
  // The sync pair holds the time of the last field in card units; for NtscHalfSecond, field 29
  // falls at 29 × 1001 / 60 = 483.82 ms, which reads as 48'381.
  EXPECT_EQ(card.Pair(reg::kVideoSyncLow, reg::kVideoSyncHigh), c.lastFieldUnits);
  // Bit 21 reads back clear, whether acknowledged or not.
  EXPECT_EQ(card.Read(card.Ctrl(0)) & (1u << 21), 0u);
}

INSTANTIATE_TEST_SUITE_P(Standards, FieldTiming,
                         testing::Values(FieldCase{"Pal", false, true, false, 1000, 50, 50, 50, 100'000},
                                         FieldCase{"Ntsc", true, true, false, 1001, 60, 60, 60, 100'100},
                                         FieldCase{"NtscHalfSecond", true, true, false, 500, 29, 29, 29, 48'381},
                                         FieldCase{"NeverAcknowledged", false, false, false, 1000, 50, 50, 0, 100'000},
                                         FieldCase{"KnobNoInterrupt", false, true, true, 1000, 50, 0, 0, 100'000}),
                         [](const auto& info) { return info.param.name; });

TEST(FpgaTimeBase, CardClockLatchAcrossTheLowWordCarryWithTwoLatchers) {
  Card card;
  // The time at which the low word of the card clock wraps: 2^32 units.
  constexpr int64_t kCarry = (int64_t(1) << 32) * kTimeUnitNs;
  // A latch is a pulse on word 0 bit 22 at the given time; the clock words then hold that time
  // until the next latch.
  auto latchAt = [&](int64_t ns) {
    card.now = ns;
    card.Pulse(0, 22);
  };
  // One latcher at a time: each latch gives a whole 64-bit reading.
  latchAt(kCarry - 2 * kTimeUnitNs);
  card.now += 3 * kTimeUnitNs;  // latched words hold still
  EXPECT_EQ(card.Pair(reg::kCardClockLow, reg::kCardClockHigh), 0xFFFFFFFEll);
  latchAt(kCarry + 5 * kTimeUnitNs);
  EXPECT_EQ(card.Pair(reg::kCardClockLow, reg::kCardClockHigh), 0x100000005ll);

  // Two latchers interleaved: B's latch lands between A's two reads, so A's pair is torn
  // by a whole carry. This is why the library latches and reads under its FPGA mutex.
  latchAt(kCarry + (int64_t(1) << 32) * kTimeUnitNs - kTimeUnitNs);  // A, just below 2^33
  const uint32_t aLow = card.Read(reg::kCardClockLow);
  latchAt(kCarry + (int64_t(1) << 32) * kTimeUnitNs + kTimeUnitNs);  // B
  const int64_t torn = int64_t((uint64_t(card.Read(reg::kCardClockHigh)) << 32) | aLow);
  EXPECT_EQ(aLow, 0xFFFFFFFFu);
  EXPECT_EQ(torn - 0x1FFFFFFFFll, int64_t(1) << 32);
  EXPECT_EQ(card.Pair(reg::kCardClockLow, reg::kCardClockHigh), 0x200000001ll);
}

// NextDueNs is the time of the next field that would raise the interrupt, or kFpgaIdle when none
// would.
TEST(FpgaTimeBase, NextDueIsTheNextFieldThatRaisesTheInterrupt) {
  Card card;
  EXPECT_EQ(card.model.NextDueNs(), kFpgaIdle);  // interrupt off: accesses see the rest
  card.SetBit(0, 1, true);
  EXPECT_EQ(card.model.NextDueNs(), 20 * kMs);
  card.StepTo(25 * kMs);
  // At 25 ms the field at 20 ms is past, so the next one is at 40 ms; acknowledging does not move
  // it.
  EXPECT_EQ(card.model.NextDueNs(), 40 * kMs);  // acknowledged or not
  card.Pulse(0, 21);
  EXPECT_EQ(card.model.NextDueNs(), 40 * kMs);
  card.state->faults.noFieldInterrupt = 1;
  EXPECT_EQ(card.model.NextDueNs(), kFpgaIdle);
}

// Three frames are captured, then the ring and the audio air state are set inconsistent with
// `changing` raised, so the next access must repair them.
TEST(FpgaRepair, RingLeftHalfUpdatedBecomesConsistent) {
  Card card;
  card.SetBit(0, 2, true);
  card.StepTo(121 * kMs);
  FpgaRingState& ring = card.state->rings[kVideoCapture0];
  ring.writeIndex = 11;  // a process died between the index and the count
  ring.count = 9;
  card.state->audioAir[1].first = kAirSamples + 3;  // ... or while audio went on air
  card.state->audioAir[1].level = kAirSamples + 1;
  card.state->changing = 1;
  // One repair: the status shows the three frames again, `first` wraps back below kAirSamples
  // (kAirSamples + 3 becomes 3), and `level` is capped at kAirSamples.
  EXPECT_EQ(card.Status(kVideoCapture0), 0x0003u);
  EXPECT_EQ(card.state->repairs, 1u);
  EXPECT_EQ(card.state->audioAir[1].first, 3u);
  EXPECT_EQ(card.state->audioAir[1].level, kAirSamples);
  // Capture goes on normally after the repair: the frame at 160 ms makes it four.
  card.StepTo(161 * kMs);
  EXPECT_EQ(card.Status(kVideoCapture0), 0x0004u);
}

class QuietSkip : public testing::TestWithParam<bool> {};

// With the field interrupt off, one jump of 10'007 ms must end exactly where 1 ms steps do.
// Roughly 250 frames arrive into 8 buffers, hence more than 200 overruns.
TEST_P(QuietSkip, LongGapEqualsSmallSteps) {
  auto run = [&](int64_t stepNs) {
    // Each run gets its own heap-allocated card so the two runs share no state.
    auto card = std::make_unique<Card>();
    if (GetParam()) card->SetBit(0, 12, true);
    card->SetBit(0, 2, true);
    card->SetBit(1, 11, true);
    const int64_t end = 10'007 * kMs + 3;
    for (int64_t t = stepNs; t < end; t += stepNs) card->StepTo(t);
    card->StepTo(end);
    return card;
  };
  auto stepped = run(kMs);
  auto jumped = run(10'007 * kMs + 3);
  // Includes 0x9C, the first capture-timestamp word read in CaptureHandshake.
  for (uint32_t offset : {reg::kFieldCounter, reg::kVideoSyncLow, reg::kAudioSyncLow, reg::kReferenceLow, 0x94u, 0xC0u,
                          0x9Cu, 0xB8u, 0xC8u, 0xE4u}) {
    EXPECT_EQ(stepped->Read(offset), jumped->Read(offset)) << std::hex << offset;
  }
  for (uint32_t ring : {kVideoCapture0, kAudioCapture0}) {
    EXPECT_EQ(stepped->state->rings[ring].overruns, jumped->state->rings[ring].overruns);
    EXPECT_GT(jumped->state->rings[ring].overruns, 200u);
  }
}

INSTANTIATE_TEST_SUITE_P(Standards, QuietSkip, testing::Bool(),
                         [](const auto& info) { return info.param ? "Ntsc" : "Pal"; });

// Ten minutes nobody reads, with every capture ring running and the field interrupt on (so
// nothing is skipped): one access catches up to what an access at every 5 ms makes of
// it, register for register and byte for byte of the rings, and draws no more pictures
// than the video rings had buffers free.
class LongPause : public testing::TestWithParam<bool> {};

// Stepped every 5 ms or jumped once over 600 s. Only as many pictures are drawn as the two video
// rings have buffers; the rest overrun. PAL alone gives 600 s / 20 ms = 30'000 fields, hence more
// than 29'000 raises, and 600 s / 40 ms = 15'000 video frames less 8 stored, hence more than
// 14'000 overruns.
TEST_P(LongPause, CatchesUpDrawingARingAtMostAndEndsAsSmallStepsDo) {
  auto run = [&](int64_t stepNs) {
    auto card = std::make_unique<Card>();
    if (GetParam()) card->SetBit(0, 12, true);
    card->SetBit(0, 1, true);  // field interrupt
    for (uint32_t ring : {kVideoCapture0, kVideoCapture1, kAudioCapture0, kAudioCapture1}) {
      card->SetBit(int(RingLayoutOf(ring).runWord), int(RingLayoutOf(ring).runBit), true);
    }
    const int64_t end = 600'000 * kMs + 3;
    for (int64_t t = stepNs; t < end; t += stepNs) card->StepTo(t);
    card->StepTo(end);
    return card;
  };
  auto stepped = run(5 * kMs);
  auto jumped = run(600'000 * kMs + 3);

  EXPECT_EQ(jumped->state->picturesDrawn, 2 * kRingBuffers);
  EXPECT_EQ(stepped->state->picturesDrawn, jumped->state->picturesDrawn);
  EXPECT_EQ(stepped->host.raised, jumped->host.raised);
  EXPECT_GT(jumped->host.raised, 29'000);
  for (uint32_t offset :
       {reg::kFieldCounter, reg::kVideoSyncLow, reg::kVideoSyncHigh, reg::kAudioSyncLow, reg::kAudioSyncHigh}) {
    EXPECT_EQ(stepped->Read(offset), jumped->Read(offset)) << std::hex << offset;
  }
  for (uint32_t ring : {kVideoCapture0, kVideoCapture1, kAudioCapture0, kAudioCapture1}) {
    SCOPED_TRACE(ring);
    const RingLayout& layout = RingLayoutOf(ring);
    const FpgaRingState& a = stepped->state->rings[ring];
    const FpgaRingState& b = jumped->state->rings[ring];
    EXPECT_EQ(stepped->Status(ring), jumped->Status(ring));
    // Nobody releases, so every capture ring ends full.
    EXPECT_EQ(a.count, kRingBuffers);
    EXPECT_EQ(a.overruns, b.overruns);
    EXPECT_GT(b.overruns, 14'000u);
    for (uint32_t index = 0; index < kRingBuffers; ++index) {
      EXPECT_EQ(stepped->Read(layout.timeLow + 4 * index), jumped->Read(layout.timeLow + 4 * index)) << index;
      // Compares each buffer's timestamp word and its whole contents.
      EXPECT_EQ(0, std::memcmp(stepped->Buffer(ring, index), jumped->Buffer(ring, index), layout.frameBytes)) << index;
    }
  }
  for (uint32_t channel : {0u, 1u}) {
    // The tone position must match too, so audio on air continues identically after a jump.
    EXPECT_EQ(stepped->state->audioAir[channel].tonePosition, jumped->state->audioAir[channel].tonePosition);
  }
}

INSTANTIATE_TEST_SUITE_P(Standards, LongPause, testing::Bool(),
                         [](const auto& info) { return info.param ? "Ntsc" : "Pal"; });

// ---- Identity, plain registers, L3 ----------------------------------------------------------

struct SdiCase {
  uint32_t version;
  uint32_t statusBit4;
  uint32_t inputStatusBit6;
};

class SdiLock : public testing::TestWithParam<SdiCase> {};

// Version 0x050103 shows SDI lock in status bit 4, 0x050104 in input-status bit 6;
// SetSdiLocked(false) clears both.
TEST_P(SdiLock, ShowsWhereTheFpgaVersionPutsIt) {
  FpgaConfig config = FpgaModel::DefaultConfig();
  config.fpgaVersion = GetParam().version;
  Card card(config);
  EXPECT_EQ(card.Read(reg::kFpgaVersion), GetParam().version);
  EXPECT_EQ((card.Read(reg::kStatus) >> 4) & 1, GetParam().statusBit4);
  EXPECT_EQ((card.Read(reg::kInputStatus) >> 6) & 1, GetParam().inputStatusBit6);
  card.model.SetSdiLocked(false);
  EXPECT_EQ(card.Read(reg::kStatus) & 0x10, 0u);
  EXPECT_EQ(card.Read(reg::kInputStatus) & 0x40, 0u);
}

INSTANTIATE_TEST_SUITE_P(Versions, SdiLock, testing::Values(SdiCase{0x050103, 1, 0}, SdiCase{0x050104, 0, 1}));

TEST(FpgaRegisters, IdentityReadOnlyAndWrittenWords) {
  Card card;
  // The two measurements are packed into the high and the low half of the register: 0x12, 0x34
  // reads 0x00120034.
  card.model.SetPhaseMeasurement(0x12, 0x34);
  EXPECT_EQ(card.Read(reg::kCardType), 0x7300u);
  EXPECT_EQ(card.Read(reg::kPhaseMeasurement), 0x00120034u);
  // Writes to these read-only words leave them reading as before; 0x94 and 0x9C are among them.
  for (uint32_t offset : {reg::kCardType, reg::kFieldCounter, reg::kFpgaVersion, 0x94u, 0x9Cu}) {
    const uint32_t before = card.Read(offset);
    card.Write(offset, 0x5A5A5A5A);
    EXPECT_EQ(card.Read(offset), before) << std::hex << offset;
  }
  card.Write(card.Ctrl(3), 0x8000F00D);  // control words are kept exactly as written
  EXPECT_EQ(card.Read(card.Ctrl(3)), 0x8000F00Du);
  // An L3 write is kept for reading back and also passed to the host as the pin value.
  card.Write(reg::kL3Port, 0x85);
  EXPECT_EQ(card.Read(reg::kL3Port), 0x85u);
  EXPECT_EQ(card.host.l3, std::vector<uint32_t>{0x85});
  // The access at 0x1000 does nothing, yet it is still the newest entry in the access log.
  EXPECT_EQ(card.Read(0x402), 0u);  // unaligned and outside: nothing
  card.Write(0x1000, 1);
  const FpgaAccess& last = *card.model.AccessAt(card.state->accessCount - 1);
  EXPECT_EQ(last.offset, 0x1000u);
  EXPECT_EQ(last.write, 1u);
}

// ---- I2C port ----------------------------------------------------------------------------------

// The bit-banged master as the library drives it: pin bits by read-modify-write, each
// change applied by a strobe pulse and confirmed by the strobe-done bit.
struct PinMaster {
  Card& card;
  // Sets the strobe and clears it again; the strobe-done bit must then be set, or the pin change
  // was not applied.
  void Latch() {
    const uint32_t value = card.Read(reg::kI2cPort);
    card.Write(reg::kI2cPort, value | i2cport::kStrobe);
    card.Write(reg::kI2cPort, value & ~i2cport::kStrobe);
    ASSERT_TRUE(card.Read(reg::kI2cPort) & i2cport::kStrobeDone);
  }
  void Pin(uint32_t bit, bool on) {
    const uint32_t value = card.Read(reg::kI2cPort);
    card.Write(reg::kI2cPort, on ? value | bit : value & ~bit);
  }
  // With SDA released the master stops driving it, so a device can pull it low.
  void Release(bool release) {
    Pin(i2cport::kSdaRelease, release);
    Latch();
  }
  void Sda(bool level) {
    Release(false);
    Pin(i2cport::kSdaOut, level);
    Latch();
  }
  // Releases SDA before sampling it; while the master drives SDA, the pin would read back only the
  // master's own level.
  bool GetSda() {
    Release(true);
    const bool level = card.Read(reg::kI2cPort) & i2cport::kSdaIn;
    Latch();
    return level;
  }
  void Scl(bool level) {
    Pin(i2cport::kScl, level);
    Latch();
  }
  // START is SDA falling while SCL is high; STOP below is SDA rising while SCL is high.
  void Start() {
    Sda(true);
    Scl(true);
    Sda(false);
    Scl(false);
  }
  void Stop() {
    Sda(false);
    Scl(true);
    Sda(true);
  }
  // Sends MSB first, then releases SDA for the ninth clock; the device acknowledges by holding SDA
  // low, so `ack` is true when SDA reads low.
  bool Send(uint8_t byte) {
    Scl(false);
    for (int bit = 7; bit >= 0; --bit) {
      Sda((byte >> bit) & 1);
      Scl(true);
      Scl(false);
    }
    Release(true);
    Scl(true);
    const bool ack = !GetSda();
    Scl(false);
    return ack;
  }
  // Clocks in eight bits MSB first with SDA released, then drives the ninth bit: low acknowledges,
  // high (`nack`) ends the read.
  uint8_t Receive(bool nack) {
    uint8_t byte = 0;
    Scl(false);
    Release(true);
    for (int i = 0; i < 8; ++i) {
      Scl(true);
      byte = uint8_t(byte << 1 | (GetSda() ? 1 : 0));
      Scl(false);
    }
    Sda(nack);
    Scl(true);
    Scl(false);
    return byte;
  }
};

struct EngineStep {
  uint32_t word;
  bool nack;
};

// Each engine command carries its byte in bits 8-15; 0x40 is the 8-bit write address of 7-bit
// 0x20. With no device every step NACKs, and none is still busy after its write.
TEST(FpgaI2c, EngineWithoutDeviceAnswersNack) {
  Card card;
  const std::vector<EngineStep> steps = {
      {0x4000 | i2cport::kCmdStart, true},  // START, write address 0x40
      {0x1000 | i2cport::kCmdWrite, true},  // sub-address
      {0x4100 | i2cport::kCmdStart, true},  // repeated START, read
      {i2cport::kCmdReadStop, true},        // nobody drives SDA
  };
  for (const EngineStep& step : steps) {
    card.Write(reg::kI2cPort, step.word);
    const uint32_t port = card.Read(reg::kI2cPort);
    EXPECT_EQ((port & i2cport::kNack) != 0, step.nack) << std::hex << step.word;
    EXPECT_EQ(port & i2cport::kBusy, 0u);
  }
  // The read byte sits in bits 16-23; with nothing driving SDA it reads 0xFF.
  EXPECT_EQ(card.Read(reg::kI2cPort) >> 16 & 0xFF, 0xFFu);
  EXPECT_EQ(card.model.I2cEventAt(0)->ack, 0u);
  PinMaster pins{card};
  pins.Start();
  // The same address sent through the pins also goes unacknowledged.
  EXPECT_FALSE(pins.Send(0x40));
  pins.Stop();
}

TEST(FpgaI2c, EngineAndPinsReachAChipAndAreRecorded) {
  Card card;
  RegisterChip chip;
  // The engine writes 0xAB to register 0x10 and stops.
  card.host.devices[0x20] = &chip;  // 8-bit addresses 0x40 / 0x41
  const std::vector<EngineStep> write = {{0x4000 | i2cport::kCmdStart, false},
                                         {0x1000 | i2cport::kCmdWrite, false},
                                         {0xAB00 | i2cport::kCmdWriteStop, false}};
  for (const EngineStep& step : write) {
    card.Write(reg::kI2cPort, step.word);
    EXPECT_EQ((card.Read(reg::kI2cPort) & i2cport::kNack) != 0, step.nack);
  }
  EXPECT_EQ(chip.regs[0x10], 0xAB);
  const std::vector<I2cEvent> expected = {
      {kI2cStart, 0x20, 0, 1}, {kI2cWrite, 0x20, 0x10, 1}, {kI2cWrite, 0x20, 0xAB, 1}, {kI2cStop, 0x20, 0, 1}};
  ASSERT_EQ(card.state->i2cEventCount, expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    // Compared as raw bytes, so every field of each event must match: kind, 7-bit address, data
    // and ack.
    EXPECT_EQ(std::memcmp(card.model.I2cEventAt(i), &expected[i], sizeof(I2cEvent)), 0) << i;
  }

  // START-write, sub-address 0x10, repeated START-read, then read-and-stop reads back the 0xAB
  // written above.
  for (uint32_t word : {0x4000u | i2cport::kCmdStart, 0x1000u | i2cport::kCmdWrite, 0x4100u | i2cport::kCmdStart,
                        i2cport::kCmdReadStop}) {
    card.Write(reg::kI2cPort, word);
  }
  EXPECT_EQ(card.Read(reg::kI2cPort) >> 16 & 0xFF, 0xABu);
  EXPECT_EQ(card.Read(reg::kI2cPort) & i2cport::kNack, 0u);

  // The same chip through the pins: write 0x5C to register 0x11, read 0x10-0x11 back.
  PinMaster pins{card};
  pins.Start();
  EXPECT_TRUE(pins.Send(0x40));
  EXPECT_TRUE(pins.Send(0x11));
  EXPECT_TRUE(pins.Send(0x5C));
  pins.Stop();
  EXPECT_EQ(chip.regs[0x11], 0x5C);
  pins.Start();
  EXPECT_TRUE(pins.Send(0x40));
  EXPECT_TRUE(pins.Send(0x10));
  pins.Start();
  EXPECT_TRUE(pins.Send(0x41));
  EXPECT_EQ(pins.Receive(false), 0xAB);
  // Auto-increment gives 0x10 then 0x11; the second byte is NACKed to end the read.
  EXPECT_EQ(pins.Receive(true), 0x5C);
  pins.Stop();
  // Four stops: the engine's write-stop and read-stop, and the two STOPs sent through the pins.
  EXPECT_EQ(chip.stops, 4);
}

}  // namespace
}  // namespace nxsim

// The simulated card's two video outputs: what output 1 shows under key mode, the
// dual-channel output and dual output mode, the key moved by the key delay, and the
// record of which fill and key left together. Stepped on a card of the test's own.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "stepped_card.h"

namespace nxsim {
namespace {

using stepped::SteppedCard;

constexpr int64_t kMs = 1'000'000;
// One frame, two PAL fields, in the time units that Commit takes as a due time, so frame n is due
// at n * kFrameUnits.
constexpr int64_t kFrameUnits = 2 * kPalFieldNs / kTimeUnitNs;
// Samples per line: each sample is two bytes, the luma or key byte first and the chroma byte
// second.
constexpr uint32_t kWidth = kVideoLineBytes / 2;
constexpr uint32_t kLines = kVideoFrameBytes / kVideoLineBytes;

using Frame = std::vector<uint8_t>;

// A picture that differs in every sample and from frame to frame.
Frame Fill(uint32_t n) {
  Frame frame(kVideoFrameBytes);
  // Adding n * 31 makes each frame differ, and adding the line index shifts each line's pattern.
  // For example, with n = 1, byte 0 is 31 and byte 1 is 38, truncated to 8 bits.
  for (uint32_t i = 0; i < kVideoFrameBytes; ++i) frame[i] = uint8_t(i * 7 + n * 31 + i / kVideoLineBytes);
  return frame;
}

// The luma key of an alpha ramp across each line (as the library derives it from a
// 32-bit fill: 16 + 0.859 x alpha), chroma 128.
Frame KeyOfAlpha(uint32_t n) {
  Frame frame(kVideoFrameBytes);
  for (uint32_t line = 0; line < kLines; ++line) {
    for (uint32_t x = 0; x < kWidth; ++x) {
      // The ramp wraps every 256 samples, is offset by the line number, and moves 40 steps per
      // frame.
      const uint32_t alpha = (x + line + 40 * n) % 256;
      uint8_t* sample = frame.data() + line * kVideoLineBytes + 2 * x;
      // Alpha 0 gives 16, alpha 128 gives 125 (16 + 109.95, truncated), and alpha 255 gives 235.
      // The min keeps the top at 235.
      sample[0] = uint8_t(std::min(235, int(16.0f + 0.859f * float(alpha))));
      sample[1] = 0x80;
    }
  }
  return frame;
}

// The key as it must leave: sample x of each line is sample x - shift, black key where
// that lies off the line.
Frame Moved(const Frame& key, int shift) {
  Frame out(key.size());
  for (uint32_t line = 0; line < kLines; ++line) {
    for (int x = 0; x < int(kWidth); ++x) {
      // A positive shift moves the picture right: with shift 72, output sample 72 takes key sample
      // 0, and samples 0 to 71 get black key. The int64 keeps x - INT32_MIN from overflowing.
      const int64_t from = int64_t(x) - shift;
      uint8_t* to = out.data() + line * kVideoLineBytes + 2 * x;
      if (from >= 0 && from < int(kWidth)) {
        std::memcpy(to, key.data() + line * kVideoLineBytes + 2 * from, 2);
      } else {
        // Black key is luma 16 with chroma 128, the same value KeyOfAlpha gives for alpha 0.
        to[0] = 16;
        to[1] = 0x80;
      }
    }
  }
  return out;
}

uint32_t Checksum(const Frame& frame) { return FrameChecksum(frame.data(), uint32_t(frame.size())); }

// Equal pictures, or where they first differ.
testing::AssertionResult SamePicture(const Frame& got, const Frame& want) {
  if (got.size() != want.size()) {
    return testing::AssertionFailure() << got.size() << " bytes, not " << want.size();
  }
  // The three-iterator mismatch reads want as far as got, so the size check above must come first.
  const auto [g, w] = std::mismatch(got.begin(), got.end(), want.begin());
  if (g == got.end()) return testing::AssertionSuccess();
  const size_t at = size_t(g - got.begin());
  // The position is reported as a line, a two-byte sample within it, and byte 0 (key or luma) or
  // byte 1 (chroma).
  return testing::AssertionFailure() << "line " << at / kVideoLineBytes << " sample " << at % kVideoLineBytes / 2
                                     << " byte " << at % 2 << ": " << int(*g) << ", not " << int(*w);
}

struct Switches {
  bool keyMode;      // B0 bit 3
  bool dualChannel;  // B2 bit 6
  bool dualMode;     // B2 bit 5
};

// Writes the three switch bits and then the key delay register. Every test on a stepped card sets
// up through this one call.
void Set(SteppedCard& card, const Switches& s, uint32_t keyDelay) {
  card.SetBit(0, 3, s.keyMode);
  card.SetBit(2, 6, s.dualChannel);
  card.SetBit(2, 5, s.dualMode);
  card.Write(reg::kKeyDelay, keyDelay);
}

// The record keeps frames in a ring of kOutputLogSize slots indexed by frame number. The
// expectation flags a frame not yet recorded, but the slot is returned anyway.
const FpgaOutputFrame& OutputFrame(SteppedCard& card, uint64_t n) {
  const FpgaState& f = card.Fpga();
  EXPECT_LT(n, f.output.frames);
  return f.outputs[n % kOutputLogSize];
}

// ---- What output 1 shows ----------------------------------------------------------------------

struct ShowCase {
  const char* name;
  Switches switches;
  FpgaOutputMode mode;
};

class OutputOne : public testing::TestWithParam<ShowCase> {};

TEST_P(OutputOne, ShowsWhatTheSwitchesChooseAndLoopsItBack) {
  const ShowCase& c = GetParam();
  SteppedCard card;
  // Delay 128 leaves the key in place, so 200 shifts it by 200 - 128 = 72 samples.
  Set(card, c.switches, 200);  // 72 samples to the right, where the key is moved
  // With loopback on, what output 1 shows also arrives on capture 1, which the third picture check
  // reads back.
  card.SetBit(1, 4, true);     // loopback
  card.Run(kVideoCapture1);
  const Frame fill = Fill(1);
  const Frame key = KeyOfAlpha(1);
  card.Commit(kVideoPlayback0, fill.data(), kVideoFrameBytes, kFrameUnits);
  card.Commit(kVideoPlayback1, key.data(), kVideoFrameBytes, kFrameUnits);
  // Steps past the due time of the one committed frame, so both buffers have gone on air.
  card.StepTo(41 * kMs);

  // Key mode shows the moved key, dual mode repeats the fill, and separate outputs show the key as
  // committed.
  const Frame expected = c.mode == kOutputKey ? Moved(key, 72) : c.mode == kOutputDual ? fill : key;
  EXPECT_TRUE(SamePicture(card.Output(0), fill));
  EXPECT_TRUE(SamePicture(card.Output(1), expected));
  EXPECT_TRUE(SamePicture(card.TakeCapture(kVideoCapture1, kVideoFrameBytes), expected));
  // The rings play as ever: the key ring's own record holds the buffer as committed.
  const FpgaState& f = card.Fpga();
  // The key ring's own air record counts the committed key unmoved, whatever output 1 shows.
  EXPECT_EQ(f.air[kVideoPlayback1].frames, 1u);
  EXPECT_EQ(f.air[kVideoPlayback1].hash, AirHash(kAirHashStart, Checksum(key)));
  if (c.mode == kOutputSeparate) {
    EXPECT_EQ(f.output.frames, 0u) << "nothing to record: the outputs run as they always did";
    EXPECT_EQ(f.output.hash, kAirHashStart);
    return;
  }
  ASSERT_EQ(f.output.frames, 1u);
  const FpgaOutputFrame& frame = OutputFrame(card, 0);
  EXPECT_EQ(frame.mode, uint32_t(c.mode));
  EXPECT_EQ(frame.outputChecksum, Checksum(expected));
  EXPECT_EQ(frame.fillChecksum, Checksum(fill));
  EXPECT_EQ(f.output.hash, AirHash(kAirHashStart, Checksum(expected)));
  // Each mode counts only in its own counter: one dual frame or one key pair, never both.
  EXPECT_EQ(f.output.dualFrames, c.mode == kOutputDual ? 1u : 0u);
  EXPECT_EQ(f.output.keyPairs, c.mode == kOutputKey ? 1u : 0u);
}

// Key mode and dual mode take effect only with the dual channel on, and dual mode wins when both
// are set.
INSTANTIATE_TEST_SUITE_P(Switches, OutputOne,
                         testing::Values(ShowCase{"AllOff", {false, false, false}, kOutputSeparate},
                                         ShowCase{"KeyModeOnASingleChannel", {true, false, false}, kOutputSeparate},
                                         ShowCase{"DualChannel", {false, true, false}, kOutputSeparate},
                                         ShowCase{"DualModeOnASingleChannel", {false, false, true}, kOutputSeparate},
                                         ShowCase{"KeyModeOnTheDualChannel", {true, true, false}, kOutputKey},
                                         ShowCase{"DualMode", {false, true, true}, kOutputDual},
                                         ShowCase{"DualModeOverKeyMode", {true, true, true}, kOutputDual}),
                         [](const auto& info) { return info.param.name; });

// No buffer is committed at all, so every output, index 2 included, stays empty however long the
// card runs.
TEST(OutputOne, ShowsNothingBeforeABufferWentOnAir) {
  SteppedCard card;
  Set(card, {true, true, false}, 128);
  card.StepTo(81 * kMs);
  EXPECT_TRUE(card.Output(0).empty());
  EXPECT_TRUE(card.Output(1).empty());
  EXPECT_TRUE(card.Output(2).empty());
}

// ---- The key delay and the pairs ----------------------------------------------------------------

struct DelayCase {
  uint32_t delay;
  // The expected sample shift: delay minus 128, held at 127 at the top, so 0x1FF gives the same
  // shift as 255.
  int shift;
};

class KeyDelay : public testing::TestWithParam<DelayCase> {};

TEST_P(KeyDelay, MovesTheKeyThatLeavesAtItsFillsFrame) {
  const DelayCase& c = GetParam();
  SteppedCard card;
  Set(card, {true, true, false}, c.delay);
  uint64_t hash = kAirHashStart;
  for (uint32_t n = 1; n <= 3; ++n) {
    SCOPED_TRACE(n);
    const Frame fill = Fill(n);
    const Frame key = KeyOfAlpha(n);
    card.Commit(kVideoPlayback0, fill.data(), kVideoFrameBytes, n * kFrameUnits);
    card.Commit(kVideoPlayback1, key.data(), kVideoFrameBytes, n * kFrameUnits);
    // Steps one millisecond past frame n's due time, so each frame is checked before the next is
    // committed.
    card.StepTo(n * 2 * kPalFieldNs + kMs);

    const Frame moved = Moved(key, c.shift);
    EXPECT_TRUE(SamePicture(card.Output(1), moved));
    const FpgaOutputFrame& frame = OutputFrame(card, n - 1);
    EXPECT_EQ(frame.mode, uint32_t(kOutputKey));
    // Both fill and key went on air fresh at this frame, which is what makes it a pair.
    EXPECT_EQ(frame.fresh, kFreshFill | kFreshKey);
    EXPECT_EQ(frame.fillIndex, int32_t(n - 1));
    EXPECT_EQ(frame.keyIndex, int32_t(n - 1));
    EXPECT_EQ(frame.fillDue, int64_t(n) * kFrameUnits);
    EXPECT_EQ(frame.keyDue, int64_t(n) * kFrameUnits);
    EXPECT_EQ(frame.airTime, int64_t(n) * kFrameUnits);
    EXPECT_EQ(frame.fillChecksum, Checksum(fill));
    EXPECT_EQ(frame.keyChecksum, Checksum(key));
    EXPECT_EQ(frame.outputChecksum, Checksum(moved));
    EXPECT_EQ(frame.keyShift, c.shift);
    // The hash chains each frame's output checksum in order from kAirHashStart, so a swapped or
    // missing frame changes it.
    hash = AirHash(hash, Checksum(moved));
  }
  const FpgaOutputRecord& record = card.Fpga().output;
  EXPECT_EQ(record.frames, 3u);
  EXPECT_EQ(record.keyPairs, 3u);
  EXPECT_EQ(record.keyWithoutFill + record.fillWithoutKey + record.dualFrames, 0u);
  EXPECT_EQ(record.hash, hash);
}

// 128 leaves the key as it is; 129 moves it a sample right (sample 0 black key), 0 moves
// it 128 samples left (samples 592-719 black key), 255 127 samples right.
INSTANTIATE_TEST_SUITE_P(Delays, KeyDelay,
                         testing::Values(DelayCase{128, 0}, DelayCase{129, 1}, DelayCase{0, -128}, DelayCase{255, 127},
                                         DelayCase{0x1FF, 127}),
                         [](const auto& info) { return "Delay" + std::to_string(info.param.delay); });

// Checks the library's shift and its checksum shortcut against Moved, including shifts of a full
// line or more (plus or minus 720) that leave only black key, and INT32_MIN.
TEST(KeyDelay, TheMovedKeysChecksumIsThatOfTheMovedPicture) {
  const Frame key = KeyOfAlpha(5);
  Frame out(kVideoFrameBytes);
  for (int shift : {INT32_MIN, -720, -300, -1, 0, 3, 719, 720}) {
    SCOPED_TRACE(shift);
    ShiftKey(out.data(), key.data(), shift);
    EXPECT_TRUE(SamePicture(out, Moved(key, shift)));
    EXPECT_EQ(ShiftedKeyChecksum(key.data(), shift), Checksum(out));
  }
}

TEST(KeyPairs, AKeyOffItsFillsFrameOrTimeIsRecordedApart) {
  SteppedCard card;
  Set(card, {true, true, false}, 128);
  const Frame fill = Fill(1);
  const Frame key = KeyOfAlpha(1);
  // Frame 1: the fill alone; its key comes a frame late and leaves at frame 2, alone.
  card.Commit(kVideoPlayback0, fill.data(), kVideoFrameBytes, kFrameUnits);
  card.StepTo(41 * kMs);
  // The key is committed after frame 1 with frame 1's due time, so it leaves at frame 2, late and
  // alone.
  card.Commit(kVideoPlayback1, key.data(), kVideoFrameBytes, kFrameUnits);
  card.StepTo(81 * kMs);
  // Frame 3: both leave together, but the key carries another time.
  card.Commit(kVideoPlayback0, fill.data(), kVideoFrameBytes, 3 * kFrameUnits);
  // One time unit off the fill's due time is enough to keep these two from counting as a pair.
  card.Commit(kVideoPlayback1, key.data(), kVideoFrameBytes, 3 * kFrameUnits + 1);
  card.StepTo(121 * kMs);

  const FpgaOutputRecord& record = card.Fpga().output;
  ASSERT_EQ(record.frames, 3u);
  EXPECT_EQ(record.keyPairs, 0u);
  // Frames 1 and 3 each count a fill without a key; frames 2 and 3 each count a key without a
  // fill.
  EXPECT_EQ(record.fillWithoutKey, 2u);
  EXPECT_EQ(record.keyWithoutFill, 2u);
  EXPECT_EQ(OutputFrame(card, 0).fresh, kFreshFill);
  EXPECT_EQ(OutputFrame(card, 0).keyIndex, -1);
  // With no key on air yet, output 1 has no picture and its checksum is recorded as 0.
  EXPECT_EQ(OutputFrame(card, 0).outputChecksum, 0u) << "no key on air yet";
  const FpgaOutputFrame& late = OutputFrame(card, 1);
  EXPECT_EQ(late.fresh, kFreshKey);
  EXPECT_EQ(late.keyDue, kFrameUnits);
  EXPECT_EQ(late.fillDue, kFrameUnits) << "the fill of frame 1 is still on air";
  EXPECT_EQ(late.airTime, 2 * kFrameUnits);
  EXPECT_EQ(card.Fpga().air[kVideoPlayback1].late, 1u);
  EXPECT_EQ(OutputFrame(card, 2).fresh, kFreshFill | kFreshKey);
}

// ---- The shared card's accessors ------------------------------------------------------------------

TEST(VideoOutputs, ReadThroughTheTestInterfaceOfASharedCard) {
  // Sets up the shared cards with one card, so that card index 0 exists and kMaxCards is out of
  // range.
  ASSERT_TRUE(Configure("cards=1"));
  Frame out(kVideoFrameBytes);
  EXPECT_FALSE(ReadVideoOutput(0, 1, out.data())) << "nothing on air";
  FpgaOutputFrame frame{};
  EXPECT_FALSE(OutputFrameAt(0, 0, &frame));
  StreamRecord record{};
  ASSERT_TRUE(ReadStreamRecord(0, &record));
  EXPECT_EQ(record.output.frames, 0u);
  EXPECT_EQ(record.output.hash, kAirHashStart);

  const Frame key = KeyOfAlpha(2);
  const RingLayout& layout = RingLayoutOf(kVideoPlayback1);
  // Writes the key into slot 2 of the key ring, found at base plus two strides.
  ASSERT_TRUE(WriteSdram(0, layout.base + 2 * layout.stride, key.data(), kVideoFrameBytes));
  // Puts slot 2 on air directly in the state, without stepping or committing.
  ASSERT_TRUE(WithCard(0, [](CardContext& ctx) { FpgaStateOf(ctx).rings[kVideoPlayback1].onAir = 2; }));
  ASSERT_TRUE(WriteBar(0, 3, kDefaultControlOffsets[0], b0::kKeyMode));
  ASSERT_TRUE(WriteBar(0, 3, kDefaultControlOffsets[2], b2::kDualChannelOutput));
  // Key mode on the dual channel with delay 100 shifts the key by 100 - 128 = -28 samples.
  ASSERT_TRUE(WriteBar(0, 3, reg::kKeyDelay, 100));
  ASSERT_TRUE(ReadVideoOutput(0, 1, out.data()));
  EXPECT_TRUE(SamePicture(out, Moved(key, -28)));
  // No fill ring is on air, so output 0 has nothing to show.
  EXPECT_FALSE(ReadVideoOutput(0, 0, out.data())) << "nothing on output 0";
  EXPECT_FALSE(ReadVideoOutput(0, 2, out.data()));
  // A null buffer, output index 2 and a card index of kMaxCards are each refused.
  EXPECT_FALSE(ReadVideoOutput(0, 1, nullptr));
  EXPECT_FALSE(ReadVideoOutput(kMaxCards, 1, out.data()));
}

}  // namespace
}  // namespace nxsim

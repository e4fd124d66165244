// The audio resampler and cadence: the sample counts of both directions, rounding, the
// state across frame seams and the refusals that leave everything as it was.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

#include "AudioResampler.h"

namespace {

ULONG Stereo(int first, int second) {
  return static_cast<uint16_t>(static_cast<int16_t>(first)) |
         (static_cast<ULONG>(static_cast<uint16_t>(static_cast<int16_t>(second))) << 16);
}
int First(ULONG s) { return static_cast<int16_t>(s & 0xFFFF); }
int Second(ULONG s) { return static_cast<int16_t>(s >> 16); }

// One channel's resampler state, as an audio channel keeps it.
struct State {
  float fPhase = 0.0f;
  LONG lLastFirst = 0, lLastSecond = 0;
};

// One call with room for the largest frame of either direction; checks that nothing is
// written past the count it reports.
std::vector<ULONG> Resample(const std::vector<ULONG>& in, float inRate, float outRate, State& s) {
  std::vector<ULONG> out(kAudioCardFrameMaxSamples + 16, 0xDEADBEEF);
  UINT n = 0;
  EXPECT_TRUE(ResampleAudio(in.data(), inRate, static_cast<UINT>(in.size()), out.data(), outRate, &n, &s.fPhase,
                            &s.lLastFirst, &s.lLastSecond));
  EXPECT_EQ(out[n], 0xDEADBEEFu) << "wrote past its count";
  out.resize(n);
  return out;
}

// One playback frame: 1,920 client samples to the card's rate.
std::vector<ULONG> PlaybackFrame(const std::vector<ULONG>& in, State& s) {
  return Resample(in, kAudioClientRate, kAudioCardRate, s);
}

// One capture frame of a cadence index: the card's samples to 1,920 at 48 kHz, from the
// starting phase of that index.
std::vector<ULONG> CaptureFrame(const std::vector<ULONG>& in, UINT index, State& s) {
  s.fPhase = AudioCaptureStartPhase(index);
  return Resample(in, kAudioCardRate, kAudioClientRate, s);
}

}  // namespace

TEST(AudioCadence, CaptureIndexGivesItsInputCountPhaseAnd1920Samples) {
  struct Case {
    UINT index, count;
    float phase;
  };
  const Case cases[] = {{0, 2109, 0.0f}, {1, 2109, 0.375f}, {2, 2110, 0.75f}, {3, 2109, 0.125f},
                        {4, 2109, 0.5f}, {5, 2110, 0.875f}, {6, 2109, 0.25f}, {7, 2110, 0.625f}};
  UINT total = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.index);
    EXPECT_EQ(AudioCaptureCadenceIndex(c.index + 8), c.index);  // from a ring buffer number
    EXPECT_EQ(AudioCaptureInputCount(c.index), c.count);
    EXPECT_EQ(AudioCaptureStartPhase(c.index), c.phase);
    State s;
    EXPECT_EQ(CaptureFrame(std::vector<ULONG>(c.count, Stereo(1, -1)), c.index, s).size(), kAudioFrameSamples);
    total += c.count;
  }
  EXPECT_EQ(total, kAudioCadenceSamples);
}

TEST(AudioCadence, PlaybackCycleFromPhaseZeroGives16875AndEndsAtPhaseZero) {
  const UINT expected[] = {2110, 2109, 2110, 2109, 2109, 2110, 2109, 2109};
  State s;
  const std::vector<ULONG> frame(kAudioFrameSamples, Stereo(3, -3));
  for (int cycle = 0; cycle < 2; ++cycle) {
    UINT total = 0;
    for (UINT k = 0; k < kAudioCadenceFrames; ++k) {
      const UINT n = static_cast<UINT>(PlaybackFrame(frame, s).size());
      EXPECT_EQ(n, expected[k]) << "cycle " << cycle << " frame " << k;
      total += n;
    }
    EXPECT_EQ(total, kAudioCadenceSamples);
    EXPECT_NEAR(s.fPhase, 0.0f, 1e-6f);
  }
}

TEST(AudioCadence, PlaybackIndexFromTheTime) {
  struct Case {
    LONGLONG time;
    UINT index;
  };
  // Whole 40 ms periods modulo 8; a negative time divides toward zero, then shifts as
  // a signed number.
  const Case cases[] = {
      {0, 0},       {199999, 0}, {200000, 0},  {399999, 0},  {400000, 1},  {2800000, 7}, {3200000, 0},
      {3600000, 1}, {-1, 0},     {-199999, 0}, {-200000, 7}, {-400000, 7}, {-600000, 6}, {400000ll * 8000000001ll, 1}};
  for (const Case& c : cases) EXPECT_EQ(AudioPlaybackCadenceIndex(c.time), c.index) << c.time;
  struct Word {
    ULONG time;
    UINT index;
  };
  const Word words[] = {{0, 0}, {1, 0}, {2, 1}, {0xE, 7}, {0xF, 7}, {0x10, 0}, {0xFFFFFFF2u, 1}};
  for (const Word& w : words) EXPECT_EQ(AudioPlaybackCadenceIndex32(w.time), w.index) << w.time;
}

// The weighted value of one output sample: from 0 (the previous call's last sample) to
// cur, at a phase of `phase`, is cur x phase. Half rounds up on both signs.
TEST(AudioResampler, RoundsHalfUp) {
  struct Case {
    int cur;
    float phase;
    int out;
  };
  const Case cases[] = {{10, 0.37f, 4},  {10, 0.32f, 3},   {-10, 0.37f, -4}, {-10, 0.32f, -3},
                        {-10, 0.5f, -5}, {-10, 0.25f, -2}, {10, 0.25f, 3},   {10, 0.0f, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cur * c.phase);
    const ULONG in = Stereo(c.cur, c.cur);
    ULONG out[2] = {0, 0xDEADBEEF};
    UINT n = 0;
    float phase = c.phase;
    LONG lastFirst = 0, lastSecond = 0;
    // A step of 2 input samples per output sample: exactly one output.
    ASSERT_TRUE(ResampleAudio(&in, 2.0f, 1, out, 1.0f, &n, &phase, &lastFirst, &lastSecond));
    ASSERT_EQ(n, 1u);
    EXPECT_EQ(First(out[0]), c.out);
    EXPECT_EQ(Second(out[0]), c.out);
    EXPECT_EQ(out[1], 0xDEADBEEFu);
    EXPECT_EQ(lastFirst, c.cur);
    EXPECT_EQ(lastSecond, c.cur);
  }
}

TEST(AudioResampler, ConstantInputOfAnySignPassesUnchanged) {
  for (const int value : {0, 1, -1, -5, 1234, -1234, 32767, -32768}) {
    SCOPED_TRACE(value);
    const ULONG sample = Stereo(value, -value == 32768 ? 32767 : -value);
    State play{0.0f, First(sample), Second(sample)};
    State capture{0.0f, First(sample), Second(sample)};
    for (UINT k = 0; k < kAudioCadenceFrames; ++k) {
      for (const ULONG s : PlaybackFrame(std::vector<ULONG>(kAudioFrameSamples, sample), play)) ASSERT_EQ(s, sample);
      const std::vector<ULONG> card(AudioCaptureInputCount(k), sample);
      for (const ULONG s : CaptureFrame(card, k, capture)) ASSERT_EQ(s, sample);
    }
  }
}

TEST(AudioResampler, RefusalsLeaveOutputAndStateUntouched) {
  const std::vector<ULONG> in(kAudioFrameSamples, Stereo(100, 200));
  struct Case {
    const char* what;
    float inRate, outRate;
    UINT count;
  };
  const float nan = std::nanf("");
  const Case cases[] = {{"input rate 0", 0.0f, kAudioCardRate, kAudioFrameSamples},
                        {"output rate 0", kAudioClientRate, 0.0f, kAudioFrameSamples},
                        {"count 0", kAudioClientRate, kAudioCardRate, 0},
                        {"negative rate", -kAudioClientRate, kAudioCardRate, kAudioFrameSamples},
                        {"rate not a number", nan, kAudioCardRate, kAudioFrameSamples}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<ULONG> out(4096, 0x5A5A5A5A);
    UINT n = 77;
    float phase = 0.25f;
    LONG lastFirst = -9, lastSecond = 9;
    EXPECT_FALSE(
        ResampleAudio(in.data(), c.inRate, c.count, out.data(), c.outRate, &n, &phase, &lastFirst, &lastSecond));
    EXPECT_EQ(out, std::vector<ULONG>(4096, 0x5A5A5A5A));
    EXPECT_EQ(n, 77u);
    EXPECT_EQ(phase, 0.25f);
    EXPECT_EQ(lastFirst, -9);
    EXPECT_EQ(lastSecond, 9);
  }
}

// A 1 kHz sine cut into frames comes out as the same sine at the other rate: within
// linear interpolation's error everywhere, seams included, and with no step between
// neighbours larger than the sine's own. Output sample m stands for input position
// m x step - 1 (phase 0 is the previous frame's last sample).
TEST(AudioResampler, SineStaysContinuousAcrossFrameSeams) {
  constexpr double kAmplitude = 20000.0, kFrequency = 1000.0;
  constexpr double kTwoPi = 2.0 * std::numbers::pi;
  struct Direction {
    const char* what;
    double inRate, outRate;
  };
  for (const Direction d : {Direction{"playback", kAudioClientRate, kAudioCardRate},
                            Direction{"capture", kAudioCardRate, kAudioClientRate}}) {
    SCOPED_TRACE(d.what);
    const bool playback = d.inRate < d.outRate;
    const double omega = kTwoPi * kFrequency / d.inRate;  // per input sample
    auto input = [&](int64_t position) {
      const double v = std::round(kAmplitude * std::sin(omega * static_cast<double>(position)));
      return Stereo(static_cast<int>(v), static_cast<int>(-v));
    };
    State s;
    std::vector<ULONG> stream;
    std::vector<size_t> seams;
    int64_t position = 0;
    for (UINT k = 0; k < 2 * kAudioCadenceFrames; ++k) {
      const UINT count = playback ? kAudioFrameSamples : AudioCaptureInputCount(k);
      std::vector<ULONG> frame(count);
      for (UINT i = 0; i < count; ++i) frame[i] = input(position + i);
      position += count;
      const std::vector<ULONG> out = playback ? PlaybackFrame(frame, s) : CaptureFrame(frame, k % 8, s);
      seams.push_back(stream.size());
      stream.insert(stream.end(), out.begin(), out.end());
    }
    ASSERT_EQ(stream.size(), 2 * (playback ? kAudioCadenceSamples : kAudioCadenceFrames * kAudioFrameSamples));
    const double step = d.inRate / d.outRate;
    const double interpolationError = kAmplitude * omega * omega / 8.0 + 1.5;  // + rounding of input and output
    const double largestStep = kAmplitude * omega * step + 2.0;
    // The first samples interpolate from the silence before the stream.
    for (size_t m = static_cast<size_t>(std::ceil(1.0 / step)); m < stream.size(); ++m) {
      const double ideal = kAmplitude * std::sin(omega * (static_cast<double>(m) * step - 1.0));
      ASSERT_NEAR(First(stream[m]), ideal, interpolationError) << "sample " << m;
      ASSERT_NEAR(Second(stream[m]), -ideal, interpolationError) << "sample " << m;
      ASSERT_LE(std::abs(First(stream[m]) - First(stream[m - 1])), largestStep) << "sample " << m;
    }
    EXPECT_EQ(seams.size(), 2 * kAudioCadenceFrames);
  }
}

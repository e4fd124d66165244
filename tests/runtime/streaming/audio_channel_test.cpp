// The audio channels on the simulated card: stamps in step with the video, a tone played
// out and captured back through the loopback (as it is and resampled to the card's
// 52,734.375 Hz), the one-sample-per-word layout, the playback time one field after the
// stamp, and reads and writes that fail without changing anything.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <functional>
#include <map>
#include <thread>
#include <vector>

#include "AudioResampler.h"
#include "plx_test_support.h"
#include "stream_rig.h"

using namespace streamtest;

namespace {

constexpr LONGLONG kBlock = 400000;  // one 40 ms audio frame, one PAL video frame
constexpr uint32_t kSamples = 1920;
constexpr uint32_t kAudioCaptureBase = 0xE3D000;

class AudioTest : public OpenedCard {
 protected:
  // The card's audio layout and rate set (the main function's to match) before the open.
  void OpenWithAudio(const char* speed, uint32_t mode = 0, uint32_t rate = nxsim::kAudioRate48k) {
    PowerOn(speed);
    ASSERT_TRUE(nxsim::SetAudioMode(0, mode));
    ASSERT_TRUE(nxsim::SetAudioRate(0, rate));
    card.uiAudioMode = mode;
    Open();
  }
  // Stops the audio capture with at least n frames in its ring.
  void FreezeAudio(uint32_t n) {
    ASSERT_TRUE(WaitUntil([&] { return Fpga().rings[nxsim::kAudioCapture0].count >= n; }));
    ASSERT_TRUE(card.main->AudioCaptureStop(0));
  }
  template <class F>
  void WithCapture(F fn) {
    ASSERT_TRUE(card.main->WithAudioCapture(0, [&](CAudioCapture& c) {
      fn(c);
      return TRUE;
    }));
  }
};

std::vector<ULONG> Samples(uint32_t first, uint32_t count) {
  std::vector<ULONG> out(count);
  for (uint32_t k = 0; k < count; ++k) out[k] = (first + k) * 2654435761u;
  return out;
}

// ---- stamps ---------------------------------------------------------------------------------

// Over a thousand frames read alternately, the audio and the video stamps lie on one grid
// of 40 ms, the video frames' (no drift); the only frames missing on either side are the
// ones its ring could not store (no gap).
TEST_F(AudioTest, StampsStayLockedToTheVideoOverAThousandFrames) {
  OpenWithAudio("20");
  ASSERT_TRUE(card.main->AudioCaptureStop(0));
  ASSERT_TRUE(card.main->VideoCaptureStop(0));
  std::vector<uint8_t> video(829440);
  std::vector<ULONG> audio(kSamples);
  LONGLONG va = 0, aa = 0;
  DrainVideo(*card.main);
  DrainAudio(*card.main);
  const nxsim::StreamRecord before = Record();
  ASSERT_TRUE(card.main->AudioCaptureStart(0));
  ASSERT_TRUE(card.main->VideoCaptureStart(0));

  LONGLONG lastAudio = -1, lastVideo = -1;
  uint64_t audioGaps = 0, videoGaps = 0;
  auto step = [&](LONGLONG stamp, LONGLONG* last, uint64_t* gaps) {
    ASSERT_EQ(stamp % kBlock, 0) << stamp;
    if (*last >= 0) {
      ASSERT_GT(stamp, *last);
      *gaps += (stamp - *last) / kBlock - 1;
    }
    *last = stamp;
  };
  for (int i = 0; i < 1000; ++i) {
    ASSERT_TRUE(WaitUntil([&] { return card.main->ReadOneAudioFrame(0, &aa, audio.data()) == TRUE; }));
    step(aa, &lastAudio, &audioGaps);
    ASSERT_TRUE(WaitUntil([&] { return card.main->ReadOneVideoFrame(0, &va, video.data()) == TRUE; }));
    step(va, &lastVideo, &videoGaps);
  }
  StopWithoutTrailingLoss(&CIoCardMainFunc::AudioCaptureStop, *card.main, [&] {
    DrainAudio(*card.main, [&](LONGLONG stamp, const void*) { step(stamp, &lastAudio, &audioGaps); });
  });
  StopWithoutTrailingLoss(&CIoCardMainFunc::VideoCaptureStop, *card.main, [&] {
    DrainVideo(*card.main, [&](LONGLONG stamp, const void*) { step(stamp, &lastVideo, &videoGaps); });
  });
  const nxsim::StreamRecord after = Record();
  // Every frame missing is one the card could not store (a frame lost while a ring was
  // full at its stop leaves no gap behind it, so the count may be larger).
  EXPECT_LE(audioGaps, after.overruns[nxsim::kAudioCapture0] - before.overruns[nxsim::kAudioCapture0]);
  EXPECT_LE(videoGaps, after.overruns[nxsim::kVideoCapture0] - before.overruns[nxsim::kVideoCapture0]);
  EXPECT_EQ(Violations(after.violations), 0u);
}

// ---- loopback -----------------------------------------------------------------------------------

// Plays `frames` client frames, one a block from the frame time start(now) gives for
// the card's time now, and captures them back through the loopback; the captured frames
// by stamp, and the start. The card's time stands still while the stream is set up and
// then runs on four blocks at a time: before each step every frame that may fall due in
// it is on the card, and after it every block it captured is read, so no frame is late
// and the capture ring (eight buffers) never fills, however slowly the machine runs.
struct Loopback {
  LONGLONG start = 0;
  std::map<LONGLONG, std::vector<ULONG>> captured;
};
Loopback PlayAndCapture(CIoCardMainFunc& main, const std::function<LONGLONG(LONGLONG)>& start,
                        const std::vector<std::vector<ULONG>>& frames) {
  constexpr LONGLONG kStep = 4 * kBlock;
  Loopback run;
  nxsim::CardTimeHold hold;
  EXPECT_TRUE(hold.held());
  LONGLONG now = 0;  // the next field's time: less than a field past the card's instant
  EXPECT_TRUE(main.GetCardTimeStamp(0, &now));
  run.start = start(now);
  DrainAudio(main);
  const uint64_t overruns = Record().overruns[nxsim::kAudioCapture0];
  const LONGLONG end = run.start + LONGLONG(frames.size()) * kBlock;
  size_t next = 0;
  for (LONGLONG stepEnd = now + kStep; stepEnd < end + 2 * kStep; stepEnd += kStep) {
    // In this step the card's time gets to just short of stepEnd: every frame before it
    // goes on the card first (five at most, the ring holds eight).
    for (; next < frames.size() && run.start + LONGLONG(next) * kBlock < stepEnd; ++next) {
      if (!main.WriteOneAudioFrame(0, run.start + LONGLONG(next) * kBlock, frames[next].data())) {
        ADD_FAILURE() << "frame " << next << " was not written";
        return run;
      }
    }
    if (!nxsim::RunCardTime(0, kStep * 100) || !WaitUntil([] { return nxsim::CardTimeStill(0); })) {
      ADD_FAILURE() << "the card's time did not run on to the step's end";
      return run;
    }
    DrainAudio(main, [&](LONGLONG ts, const void* samples) {
      const auto* first = static_cast<const ULONG*>(samples);
      run.captured[ts].assign(first, first + kSamples);
    });
  }
  EXPECT_EQ(Record().overruns[nxsim::kAudioCapture0], overruns) << "the capture ring filled";
  return run;
}

// Stereo tone, first channel a sine and second a cosine, continuous across frames.
std::vector<std::vector<ULONG>> ToneFrames(int count, double hz, double amplitude) {
  std::vector<std::vector<ULONG>> frames(count, std::vector<ULONG>(kSamples));
  for (int f = 0; f < count; ++f) {
    for (uint32_t k = 0; k < kSamples; ++k) {
      const double phase = 2 * M_PI * hz * double(f * kSamples + k) / 48000.0;
      const auto first = static_cast<int16_t>(std::lround(amplitude * std::sin(phase)));
      const auto second = static_cast<int16_t>(std::lround(amplitude * std::cos(phase)));
      frames[f][k] = uint16_t(first) | (ULONG(uint16_t(second)) << 16);
    }
  }
  return frames;
}

// At the client's rate the loopback gives back every frame exactly, block for block.
TEST_F(AudioTest, ToneComesBackThroughTheLoopbackUnbroken) {
  OpenWithAudio("4");
  ASSERT_TRUE(card.board->EnableVideoLoopback(0));
  const auto frames = ToneFrames(24, 997.0, 10000.0);
  const auto [start, captured] = PlayAndCapture(
      *card.main, [](LONGLONG now) { return (now / kBlock + 1) * kBlock; }, frames);
  for (size_t k = 0; k < frames.size(); ++k) {
    const auto it = captured.find(start + LONGLONG(k) * kBlock);
    ASSERT_NE(it, captured.end()) << "block " << k << " was not captured";
    EXPECT_EQ(it->second, frames[k]) << "block " << k;
  }
  EXPECT_EQ(Violations(Fpga()), 0u);
}

// With the card at 52,734.375 Hz both directions resample through the eight-frame cadence;
// what comes back is the tone, a few samples late, with no break at any frame's seam.
TEST_F(AudioTest, ResampledToneComesBackContinuous) {
  OpenWithAudio("4", 0, nxsim::kAudioRate52k);
  card.main->SetAudioResample(TRUE);
  ASSERT_TRUE(card.board->EnableVideoLoopback(0));
  constexpr double kHz = 997.0, kAmplitude = 10000.0;
  const auto frames = ToneFrames(24, kHz, kAmplitude);
  // The stream starts where the cadence does (playback index 0), as the playback phase
  // does; a stream that starts elsewhere settles at the next index 0.
  const auto [start, captured] = PlayAndCapture(
      *card.main, [](LONGLONG now) { return (now / (8 * kBlock) + 1) * 8 * kBlock; }, frames);
  // One stream of the blocks between the first and the last (where the silence around
  // the tone lies), each present.
  std::vector<double> first, second;
  for (size_t k = 1; k + 1 < frames.size(); ++k) {
    const auto it = captured.find(start + LONGLONG(k) * kBlock);
    ASSERT_NE(it, captured.end()) << "block " << k << " was not captured";
    for (ULONG w : it->second) {
      first.push_back(int16_t(w & 0xFFFF));
      second.push_back(int16_t(w >> 16));
    }
  }
  // The best-fitting tone of this frequency; every sample lies close to it.
  for (const auto* channel : {&first, &second}) {
    double s = 0, c = 0;
    const double w = 2 * M_PI * kHz / 48000.0;
    for (size_t n = 0; n < channel->size(); ++n) {
      s += (*channel)[n] * std::sin(w * n);
      c += (*channel)[n] * std::cos(w * n);
    }
    s *= 2.0 / channel->size();
    c *= 2.0 / channel->size();
    EXPECT_NEAR(std::hypot(s, c), kAmplitude, kAmplitude * 0.01);
    double worst = 0;
    size_t at = 0;
    for (size_t n = 0; n < channel->size(); ++n) {
      const double error = std::fabs((*channel)[n] - (s * std::sin(w * n) + c * std::cos(w * n)));
      if (error > worst) worst = error, at = n;
    }
    EXPECT_LT(worst, kAmplitude * 0.01) << "at sample " << at << " of " << channel->size();
  }
  EXPECT_EQ(Violations(Fpga()), 0u);
}

// ---- audio mode 1 ---------------------------------------------------------------------------------

// One sample per card word: the played frame lies on the card as the layout says, comes
// back through the loopback as the client gave it, and the 32-bit read and write move
// the client's 7,680 bytes, not the card frame's 15,360.
TEST_F(AudioTest, ModeOneLaysOutOneSamplePerWordAndMovesOneClientFrame) {
  OpenWithAudio("4", 1);
  ASSERT_TRUE(card.board->EnableVideoLoopback(0));
  std::vector<std::vector<ULONG>> frames;
  for (uint32_t f = 0; f < 12; ++f) frames.push_back(Samples(f * kSamples, kSamples));
  const auto [start, captured] = PlayAndCapture(
      *card.main, [](LONGLONG now) { return (now / kBlock + 1) * kBlock; }, frames);
  const uint32_t lastIndex = (Fpga().rings[nxsim::kAudioPlayback0].writeIndex + 7) % 8;
  for (size_t k = 0; k < frames.size(); ++k) {
    const auto it = captured.find(start + LONGLONG(k) * kBlock);
    ASSERT_NE(it, captured.end()) << k;
    EXPECT_EQ(it->second, frames[k]) << k;
  }
  // The last played frame's buffer: word 2k the first channel over 0, 2k+1 the second
  // over 2.
  const size_t lastFrame = frames.size() - 1;
  std::vector<uint8_t> bytes = CardBuffer(0xE7D000 + lastIndex * 32768, 32768);
  std::vector<ULONG> words(8192);
  std::memcpy(words.data(), bytes.data(), bytes.size());
  for (uint32_t k = 0; k < kSamples; ++k) {
    ASSERT_EQ(words[2 * k], frames[lastFrame][k] << 16) << k;
    ASSERT_EQ(words[2 * k + 1], (frames[lastFrame][k] & 0xFFFF0000u) | 2u) << k;
  }

  // The 32-bit roads: nothing beyond the client's frame is read or written.
  ASSERT_TRUE(WaitUntil([&] { return Fpga().rings[nxsim::kAudioCapture0].count >= 1; }));
  std::vector<ULONG> guarded(2 * kSamples, 0xA5A5A5A5u);
  ULONG t32 = 0;
  ASSERT_TRUE(WaitUntil([&] { return card.main->ReadOneAudioFrame32(0, &t32, guarded.data()) == TRUE; }));
  for (uint32_t k = kSamples; k < 2 * kSamples; ++k) ASSERT_EQ(guarded[k], 0xA5A5A5A5u) << "written past the frame";
  const uint32_t writeIndex = Fpga().rings[nxsim::kAudioPlayback0].writeIndex;
  std::vector<ULONG> client = Samples(777, 2 * kSamples);
  ASSERT_TRUE(card.main->WriteOneAudioFrame32(0, ULONG((start + 100 * kBlock) / 100), client.data()));
  bytes = CardBuffer(0xE7D000 + writeIndex * 32768, 32768);
  std::memcpy(words.data(), bytes.data(), bytes.size());
  for (uint32_t k = 0; k < kSamples; ++k) ASSERT_EQ(words[2 * k + 1], (client[k] & 0xFFFF0000u) | 2u) << k;
  EXPECT_EQ(Violations(Fpga()), 0u);
}

// ---- playback time, stale frames, flush --------------------------------------------------------

TEST_F(AudioTest, PlaybackTimeIsOneFieldAfterTheStampAndStaleFramesAreDropped) {
  OpenWithAudio("20");
  const std::vector<ULONG> frame = Samples(1, kSamples);
  const LONGLONG t = FreshFrameTime(*card.main) + 200 * kBlock;
  ASSERT_TRUE(card.main->WriteOneAudioFrame(0, t, frame.data()));
  FpgaState s = Fpga();
  const auto& ring = s.rings[nxsim::kAudioPlayback0];
  EXPECT_EQ(ring.dueTime[(ring.writeIndex + 7) % 8], (t + 200000) / 100);
  // Not more than a field after the last one: dropped, counted, nothing written; the
  // first of a run is logged, the run's length when it ends.
  LogCapture log;
  ASSERT_TRUE(card.main->WriteOneAudioFrame(0, t + 200000, frame.data()));
  ASSERT_TRUE(card.main->WriteOneAudioFrame(0, t, frame.data()));
  uint64_t stale = 0;
  ASSERT_TRUE(card.main->GetAudioPlaybackStaleFrames(0, &stale));
  EXPECT_EQ(stale, 2u);
  EXPECT_EQ(Fpga().rings[nxsim::kAudioPlayback0].count, 1u);
  const std::string text = log.Text();
  const std::string line = "AudioPlayback stale frame dropped";
  ASSERT_NE(text.find(line), std::string::npos);
  EXPECT_EQ(text.find(line, text.find(line) + 1), std::string::npos) << "one line for the run";
  ASSERT_TRUE(card.main->WriteOneAudioFrame(0, t + kBlock, frame.data()));
  EXPECT_EQ(Fpga().rings[nxsim::kAudioPlayback0].count, 2u);
  EXPECT_TRUE(log.Contains("AudioPlayback dropped 2 stale frames"));
  // A flush forgets the last stamp: an earlier time base is played.
  ASSERT_TRUE(card.main->FlushAudioPlaybackBuffer(0));
  EXPECT_EQ(Fpga().rings[nxsim::kAudioPlayback0].count, 0u);
  ASSERT_TRUE(card.main->WriteOneAudioFrame(0, t - 100 * kBlock, frame.data()));
  EXPECT_EQ(Fpga().rings[nxsim::kAudioPlayback0].count, 1u);
  ASSERT_TRUE(card.main->GetAudioPlaybackStaleFrames(0, &stale));
  EXPECT_EQ(stale, 2u);
}

// ---- failures ------------------------------------------------------------------------------------

// A read whose done interrupt never comes delivers nothing: no samples, no stamp, no step
// of the resampler; the next read gets the same buffer.
TEST_F(AudioTest, FailedReadDeliversNothingAndKeepsTheResamplerState) {
  OpenWithAudio("20", 0, nxsim::kAudioRate52k);
  card.main->SetAudioResample(TRUE);
  FreezeAudio(4);
  std::vector<ULONG> buffer(kSamples);
  LONGLONG ts = 0;
  ASSERT_TRUE(card.main->ReadOneAudioFrame(0, &ts, buffer.data()));
  float phase = 0;
  LONG lastFirst = 0, lastSecond = 0;
  WithCapture([&](CAudioCapture& c) { phase = c.m_fPhase, lastFirst = c.m_lLastFirst, lastSecond = c.m_lLastSecond; });
  const uint32_t readIndex = Fpga().rings[nxsim::kAudioCapture0].readIndex;
  nxsim::SuppressDmaDone(0, 0, 1);
  std::vector<ULONG> untouched(kSamples, 0x5A5A5A5Au);
  LONGLONG stamp = 42;
  EXPECT_FALSE(card.main->ReadOneAudioFrame(0, &stamp, untouched.data()));
  nxsim::SuppressDmaDone(0, 0, 0);
  EXPECT_EQ(stamp, 42);
  EXPECT_EQ(untouched, std::vector<ULONG>(kSamples, 0x5A5A5A5Au)) << "no stale samples handed over";
  WithCapture([&](CAudioCapture& c) {
    EXPECT_EQ(c.m_fPhase, phase);
    EXPECT_EQ(c.m_lLastFirst, lastFirst);
    EXPECT_EQ(c.m_lLastSecond, lastSecond);
  });
  EXPECT_EQ(Fpga().rings[nxsim::kAudioCapture0].readIndex, readIndex) << "not released";
  EXPECT_TRUE(card.main->ReadOneAudioFrame(0, &stamp, buffer.data()));
  EXPECT_EQ(stamp, ts + kBlock) << "the same buffer, the next block";
}

// A write whose transfer hangs writes nothing: no commit, the last stamp and the
// resampler state as they were, and the same stamp is played when written again.
TEST_F(AudioTest, FailedWriteChangesNothing) {
  OpenWithAudio("20", 0, nxsim::kAudioRate52k);
  card.main->SetAudioResample(TRUE);
  const std::vector<ULONG> frame = Samples(5, kSamples);
  const LONGLONG t = FreshFrameTime(*card.main) + 200 * kBlock;
  ASSERT_TRUE(card.main->WriteOneAudioFrame(0, t, frame.data()));
  float phase = -1;
  LONGLONG last = 0;
  auto state = [&] {
    card.main->WithAudioPlayback(0, [&](CAudioPlayback& p) {
      phase = p.m_fPhase;
      last = p.m_rtLastFrameTimeStamp;
      return TRUE;
    });
  };
  state();
  const float phaseBefore = phase;
  const LONGLONG lastBefore = last;
  nxsim::StallDma(0, 0, 1);
  EXPECT_FALSE(card.main->WriteOneAudioFrame(0, t + kBlock, frame.data()));
  state();
  EXPECT_EQ(phase, phaseBefore);
  EXPECT_EQ(last, lastBefore);
  EXPECT_EQ(Fpga().rings[nxsim::kAudioPlayback0].count, 1u);
  EXPECT_TRUE(card.main->WriteOneAudioFrame(0, t + kBlock, frame.data()));
  EXPECT_EQ(Fpga().rings[nxsim::kAudioPlayback0].count, 2u);
  EXPECT_EQ(Violations(Fpga()), 0u);
}

// The 32-bit read takes its frame's place in the cadence from the ring buffer number, as
// the 64-bit read does: its samples are the card frame of that buffer resampled from that
// place.
TEST_F(AudioTest, ThirtyTwoBitReadTakesTheCadenceFromTheBufferNumber) {
  OpenWithAudio("20", 0, nxsim::kAudioRate52k);
  card.main->SetAudioResample(TRUE);
  FreezeAudio(8);
  std::vector<ULONG> got(kSamples);
  ULONG t32 = 0;
  while (Fpga().rings[nxsim::kAudioCapture0].readIndex == 0)
    ASSERT_TRUE(card.main->ReadOneAudioFrame32(0, &t32, got.data()));
  const uint32_t index = Fpga().rings[nxsim::kAudioCapture0].readIndex;
  float phase = 0;
  LONG lastFirst = 0, lastSecond = 0;
  WithCapture([&](CAudioCapture& c) { lastFirst = c.m_lLastFirst, lastSecond = c.m_lLastSecond; });
  std::vector<ULONG> card52(4096);
  const std::vector<uint8_t> bytes = CardBuffer(kAudioCaptureBase + index * 16384, 16384);
  std::memcpy(card52.data(), bytes.data(), bytes.size());
  std::vector<ULONG> expected(kSamples + 8);
  UINT count = 0;
  phase = AudioCaptureStartPhase(index);
  ASSERT_TRUE(ResampleAudio(card52.data(), kAudioCardRate, AudioCaptureInputCount(index), expected.data(),
                            kAudioClientRate, &count, &phase, &lastFirst, &lastSecond));
  ASSERT_EQ(count, kSamples);
  expected.resize(kSamples);
  ASSERT_TRUE(card.main->ReadOneAudioFrame32(0, &t32, got.data()));
  EXPECT_EQ(got, expected);
}

// Two threads read one channel: the second read's transfer does not overwrite the work
// buffer before the first read handed its frame over.
TEST(AudioRace, SecondReadWaitsUntilTheFirstHandedItsFrameOver) {
  ClockSpeed("20");
  ASSERT_TRUE(nxsim::Configure("cards=1"));
  CardProcess card(0, WithBridge(std::make_unique<HookedBridge>()));
  auto& bridge = static_cast<HookedBridge&>(*card.bridge);
  ASSERT_TRUE(card.OpenFirst());
  ASSERT_TRUE(WaitUntil([&] { return Fpga().rings[nxsim::kAudioCapture0].count >= 3; }));
  ASSERT_TRUE(card.main->AudioCaptureStop(0));
  const uint32_t index = Fpga().rings[nxsim::kAudioCapture0].readIndex;
  const std::vector<uint8_t> bytes = CardBuffer(kAudioCaptureBase + index * 16384, kSamples * 4);
  std::vector<ULONG> expected(kSamples);
  std::memcpy(expected.data(), bytes.data(), bytes.size());

  std::vector<ULONG> mine(kSamples), other(kSamples);
  LONGLONG ts = 0, otherTs = 0;
  std::atomic<bool> otherDone{false};
  std::thread second;
  bridge.onUnlock = [&] {
    // The engine is free; the other read may move its frame now, but not into the work
    // buffer this read has yet to hand over.
    second = std::thread([&] {
      card.main->ReadOneAudioFrame(0, &otherTs, other.data());
      otherDone = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  };
  ASSERT_TRUE(card.main->ReadOneAudioFrame(0, &ts, mine.data()));
  second.join();
  EXPECT_TRUE(otherDone.load());
  EXPECT_EQ(mine, expected) << "the frame of this read's own buffer";
  EXPECT_EQ(otherTs, ts + kBlock);
}

// ---- the ring rules, on the audio rings ------------------------------------------------------

// A channel of the product's bridge, whose engine locks a test may fail or interleave
// with; capture stopped with frames waiting, nothing played yet.
class AudioRing : public ::testing::Test {
 protected:
  void SetUp() override {
    ClockSpeed("20");
    ASSERT_TRUE(nxsim::Configure("cards=1"));
    ASSERT_TRUE(card.OpenFirst());
    ASSERT_TRUE(WaitUntil([&] { return Fpga().rings[nxsim::kAudioCapture0].count >= 3; }));
    ASSERT_TRUE(card.main->AudioCaptureStop(0));
    LONGLONG sync = 0;
    ASSERT_TRUE(card.main->GetCardTimeStamp(0, &sync));
    future = sync + 1000 * kBlock;  // stays in the ring for the whole test
  }
  HookedBridge& Bridge() { return static_cast<HookedBridge&>(*card.bridge); }

  CardProcess card{0, WithBridge(std::make_unique<HookedBridge>())};
  LONGLONG future = 0;
};

// What a read or a write that fails must leave: the caller's stamp and samples, the ring
// as it was, no transfer started, no protocol step out of turn; the next read gets the
// same buffer and the next write's stamp is not stale.
struct AudioFault {
  const char* name;
  std::function<void(HookedBridge&, bool)> set;  // on or off
  bool writes;                                   // the fault stops writes too (else reads only)
};

class AudioRingFault : public AudioRing, public ::testing::WithParamInterface<AudioFault> {};

TEST_P(AudioRingFault, ReadAndWriteFailWithoutChangingAnything) {
  const AudioFault& f = GetParam();
  const FpgaState before = Fpga();
  const auto& capture = before.rings[nxsim::kAudioCapture0];
  const int transfers = Bridge().transfers;
  std::vector<ULONG> untouched(kSamples, 0x5A5A5A5Au);
  LONGLONG ts = 42;
  ULONG t32 = 42;
  const std::vector<ULONG> frame = Samples(9, kSamples);
  f.set(Bridge(), true);
  EXPECT_FALSE(card.main->ReadOneAudioFrame(0, &ts, untouched.data()));
  EXPECT_FALSE(card.main->ReadOneAudioFrame32(0, &t32, untouched.data()));
  if (f.writes) {
    EXPECT_FALSE(card.main->WriteOneAudioFrame(0, future, frame.data()));
    EXPECT_FALSE(card.main->WriteOneAudioFrame32(0, ULONG(future / 100), frame.data()));
  }
  f.set(Bridge(), false);
  EXPECT_EQ(Bridge().transfers, transfers) << "no transfer started";
  EXPECT_EQ(ts, 42);
  EXPECT_EQ(t32, 42u);
  EXPECT_EQ(untouched, std::vector<ULONG>(kSamples, 0x5A5A5A5Au));
  ExpectCaptureRingAsItWas(card.bridge, nxsim::kAudioCapture0, capture);
  EXPECT_EQ(Fpga().rings[nxsim::kAudioPlayback0].count, 0u) << "nothing committed";
  std::vector<ULONG> got(kSamples);
  ASSERT_TRUE(card.main->ReadOneAudioFrame(0, &ts, got.data()));
  EXPECT_EQ(Fpga().rings[nxsim::kAudioCapture0].readIndex, (capture.readIndex + 1) % 8) << "the same buffer next";
  const std::vector<uint8_t> bytes = CardBuffer(kAudioCaptureBase + capture.readIndex * 16384, kSamples * 4);
  EXPECT_EQ(std::memcmp(got.data(), bytes.data(), bytes.size()), 0);
  EXPECT_TRUE(card.main->WriteOneAudioFrame(0, future, frame.data()));
  EXPECT_EQ(Fpga().rings[nxsim::kAudioPlayback0].count, 1u) << "the failed frame's stamp was not taken";
}

INSTANTIATE_TEST_SUITE_P(Faults, AudioRingFault,
                         ::testing::Values(AudioFault{"EngineNotLocked",
                                                      [](HookedBridge& b, bool on) { b.failLock = on; }, true},
                                           AudioFault{"MissingAcknowledge",
                                                      [](HookedBridge&, bool on) {
                                                        ChangeFpga([on](FpgaState& s) {
                                                          s.faults.ackDelayPolls[nxsim::kAudioCapture0] =
                                                              on ? nxsim::kAckNever : 0;
                                                        });
                                                      },
                                                      false},
                                           AudioFault{"IndexOfEightOrMore",
                                                      [](HookedBridge&, bool on) {
                                                        ChangeFpga([on](FpgaState& s) {
                                                          s.faults.badIndex[nxsim::kAudioCapture0] = on ? 9 : 0;
                                                          s.faults.badIndex[nxsim::kAudioPlayback0] = on ? 8 : 0;
                                                        });
                                                      },
                                                      true}),
                         [](const auto& info) { return std::string(info.param.name); });

// A reader that lost the last frame, or a writer the last free buffer, to another channel
// object while it waited for the engine gives up once it holds it: nothing is released on
// an empty ring or committed to a full one.
TEST_F(AudioRing, LoserOfTheLastFrameOrBufferGivesUpUnderTheMutex) {
  std::vector<ULONG> mine(kSamples), theirs(kSamples);
  LONGLONG ts = 0;
  while (Fpga().rings[nxsim::kAudioCapture0].count > 1) ASSERT_TRUE(card.main->ReadOneAudioFrame(0, &ts, mine.data()));
  CAudioCapture reader(card.board);
  BOOL readerGot = FALSE;
  LONGLONG readerTs = 0;
  Bridge().onLock = [&] { readerGot = reader.ReadOneFrameFromBuffer(&readerTs, theirs.data(), FALSE); };
  ts = 77;
  EXPECT_FALSE(card.main->ReadOneAudioFrame(0, &ts, mine.data()));
  EXPECT_TRUE(readerGot) << "the other reader took the last frame";
  EXPECT_EQ(ts, 77);

  const std::vector<ULONG> frame = Samples(3, kSamples);
  for (int k = 0; k < 7; ++k) ASSERT_TRUE(card.main->WriteOneAudioFrame(0, future + k * kBlock, frame.data())) << k;
  CAudioPlayback writer(card.board);
  BOOL writerWrote = FALSE;
  Bridge().onLock = [&] { writerWrote = writer.WriteOneAudioFrame(future + 20 * kBlock, frame.data(), FALSE); };
  EXPECT_FALSE(card.main->WriteOneAudioFrame(0, future + 7 * kBlock, frame.data()));
  EXPECT_TRUE(writerWrote);
  // The 32-bit write tests the ring again too.
  ASSERT_TRUE(card.main->FlushAudioPlaybackBuffer(0));
  for (int k = 0; k < 7; ++k) ASSERT_TRUE(card.main->WriteOneAudioFrame(0, future + k * kBlock, frame.data())) << k;
  Bridge().onLock = [&] { writerWrote = writer.WriteOneAudioFrame(future + 40 * kBlock, frame.data(), FALSE); };
  writerWrote = FALSE;
  EXPECT_FALSE(card.main->WriteOneAudioFrame32(0, ULONG((future + 30 * kBlock) / 100), frame.data()));
  EXPECT_TRUE(writerWrote);
  EXPECT_EQ(Fpga().rings[nxsim::kAudioPlayback0].count, 8u);
  EXPECT_EQ(Violations(Fpga()), 0u) << "no release on an empty ring, no commit to a full one";
}

}  // namespace

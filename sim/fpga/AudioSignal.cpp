#include "AudioSignal.h"

#include <array>
#include <atomic>
#include <cmath>
#include <cstring>
#include <numbers>

#include "FpgaState.h"

namespace nxsim {
namespace {

constexpr uint32_t kSineSteps = 65536;

using SineTable = std::array<int16_t, kSineSteps>;

// Made at the first tone without a lock, and kept: a function's static would leave a
// child that a fork caught in its making waiting for ever, and making it as the library
// loads would cost every process that loads the driver (a card count) 1.6 ms. Two first
// uses at once make it alike and keep one.
std::atomic<const SineTable*> g_sine{nullptr};

const SineTable& Sine() {
  const SineTable* table = g_sine.load(std::memory_order_acquire);
  if (table) return *table;
  auto* made = new SineTable{};
  for (uint32_t i = 0; i < kSineSteps; ++i) {
    (*made)[i] = int16_t(std::lround(kToneAmplitude * std::sin(2 * std::numbers::pi * i / kSineSteps)));
  }
  if (g_sine.compare_exchange_strong(table, made, std::memory_order_acq_rel)) return *made;
  delete made;
  return *table;
}

// The rate as a fraction: 48,000 / 1 or 421,875 / 8.
struct Rate {
  uint64_t num;
  uint64_t den;
};
Rate RateOf(uint32_t rate) { return rate == kAudioRate52k ? Rate{421'875, 8} : Rate{48'000, 1}; }

// One channel's phase as an exact remainder r of the rate's numerator, and its sine-table
// index floor(r x 65,536 / num) carried along by additions: every position gives the same
// sample however the blocks fall, and a sample costs no division.
class Phase {
 public:
  Phase(uint32_t frequency, uint64_t position, Rate rate)
      : m_num(rate.num), m_step(frequency * rate.den % rate.num), m_r((position % rate.num) * m_step % rate.num) {
    m_index = m_r * kSineSteps / m_num;
    m_rest = m_r * kSineSteps % m_num;
    m_indexStep = m_step * kSineSteps / m_num;
    m_restStep = m_step * kSineSteps % m_num;
  }
  uint16_t Next(const std::array<int16_t, kSineSteps>& sine) {
    const auto sample = uint16_t(sine[m_index]);
    m_r += m_step;
    m_index += m_indexStep;
    m_rest += m_restStep;
    if (m_rest >= m_num) {
      m_rest -= m_num;
      ++m_index;
    }
    if (m_r >= m_num) {  // a whole turn
      m_r -= m_num;
      m_index -= kSineSteps;
    }
    return sample;
  }

 private:
  uint64_t m_num;
  uint64_t m_step;
  uint64_t m_r;
  uint64_t m_index;
  uint64_t m_rest;
  uint64_t m_indexStep;
  uint64_t m_restStep;
};

}  // namespace

ToneFrequencies ToneOf(uint32_t source) {
  switch (source) {
    case kAudioAnalogInput0: return {1'000, 1'500};
    case kAudioAnalogInput1: return {500, 750};
    case kAudioSdiInput: return {2'000, 3'000};
    default: return {0, 0};
  }
}

void FillTone(uint32_t* words, uint32_t source, uint64_t position, uint32_t count, uint32_t rate) {
  if (source >= kAudioSilence) {
    std::memset(words, 0, size_t(count) * 4);
    return;
  }
  const ToneFrequencies tone = ToneOf(source);
  const auto& sine = Sine();
  Phase first(tone.first, position, RateOf(rate));
  Phase second(tone.second, position, RateOf(rate));
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t low = first.Next(sine);
    words[i] = low | uint32_t(second.Next(sine)) << 16;
  }
}

uint32_t ToneWord(uint32_t source, uint64_t position, uint32_t rate) {
  uint32_t word = 0;
  FillTone(&word, source, position, 1, rate);
  return word;
}

uint32_t CaptureBlockSamples(uint32_t rate, uint32_t cadenceIndex) {
  if (rate != kAudioRate52k) return kAudioFrameSamples;
  const uint32_t k = cadenceIndex & 7;
  return k == 2 || k == 5 || k == 7 ? 2'110 : 2'109;
}

uint32_t PlaybackBlockSamples(uint32_t rate, uint32_t frameIndex) {
  if (rate != kAudioRate52k) return kAudioFrameSamples;
  const uint32_t i = frameIndex & 7;
  return i == 0 || i == 2 || i == 5 ? 2'110 : 2'109;
}

uint64_t SamplesInBlocks(uint32_t rate, uint64_t blocks) {
  return rate == kAudioRate52k ? blocks * 16'875 / 8 : blocks * kAudioFrameSamples;
}

uint32_t AudioWordsPerSample(uint32_t mode) { return mode == 1 ? 2 : 1; }

void PackAudio(uint8_t* card, const uint32_t* stereo, uint32_t count, uint32_t mode) {
  if (mode != 1) {
    std::memcpy(card, stereo, size_t(count) * 4);
    return;
  }
  for (uint32_t k = 0; k < count; ++k) {
    const uint32_t words[2] = {stereo[k] << 16 | kAudioMode1LowFirst, (stereo[k] & 0xFFFF0000u) | kAudioMode1LowSecond};
    std::memcpy(card + 8 * k, words, 8);
  }
}

void UnpackAudio(uint32_t* stereo, const uint8_t* card, uint32_t count, uint32_t mode) {
  if (mode != 1) {
    std::memcpy(stereo, card, size_t(count) * 4);
    return;
  }
  for (uint32_t k = 0; k < count; ++k) {
    uint32_t words[2];
    std::memcpy(words, card + 8 * k, 8);
    stereo[k] = words[0] >> 16 | (words[1] & 0xFFFF0000u);
  }
}

}  // namespace nxsim

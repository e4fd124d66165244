// What the simulated card's audio carries: a tone per audio source, the number of samples
// a 40 ms block holds at the card's rate (the eight-block cadence at 52,734.375 Hz), and
// the two layouts of samples in card memory. Pure functions: tests compute what the card
// captured or played with the same calls.
#pragma once

#include <cstdint>

namespace nxsim {

// The audio inputs as the FPGA tells them apart.
enum AudioSource : uint32_t {
  kAudioAnalogInput0 = 0,  // RCA (the only analog input the codec cards show the FPGA)
  kAudioAnalogInput1 = 1,  // XLR, on card types 0x7320 and 0x7330
  kAudioSdiInput = 2,      // embedded in the SDI input: silent while it is not locked
  kAudioSilence = 3,
};

// Each source's tone, first and second channel: a whole number of periods in 1,920
// samples at 48 kHz, so the two channels and the three sources are easy to tell apart.
struct ToneFrequencies {
  uint32_t first;
  uint32_t second;
};
ToneFrequencies ToneOf(uint32_t source);
inline constexpr int32_t kToneAmplitude = 8192;  // -12 dB of full scale

// `count` stereo words (first channel in bits 15-0, second in bits 31-16) of the source's
// tone from sample `position` on, at the card's rate (AudioRate).
void FillTone(uint32_t* words, uint32_t source, uint64_t position, uint32_t count, uint32_t rate);
uint32_t ToneWord(uint32_t source, uint64_t position, uint32_t rate);

// Samples in one 40 ms block. At 48 kHz always 1,920. At 52,734.375 Hz a capture buffer
// of cadence index k (its ring buffer number) holds 2,110 for k = 2, 5, 7 and 2,109 else,
// and a playback buffer plays 2,110 for the latched frame index 0, 2, 5 and 2,109 else:
// 16,875 in eight blocks either way.
inline constexpr uint32_t kMaxBlockSamples = 2'110;
uint32_t CaptureBlockSamples(uint32_t rate, uint32_t cadenceIndex);
uint32_t PlaybackBlockSamples(uint32_t rate, uint32_t frameIndex);
// Samples in the first `blocks` blocks.
uint64_t SamplesInBlocks(uint32_t rate, uint64_t blocks);

// Card memory of audio mode 0 holds a stereo word per sample; mode 1 two words, each
// channel's sample in bits 31-16 over 0 (first) or 2 (second).
uint32_t AudioWordsPerSample(uint32_t mode);
void PackAudio(uint8_t* card, const uint32_t* stereo, uint32_t count, uint32_t mode);
void UnpackAudio(uint32_t* stereo, const uint8_t* card, uint32_t count, uint32_t mode);

}  // namespace nxsim

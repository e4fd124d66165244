// What the simulated card's capture rings carry and what its playback rings put on air,
// stepped on a card of the test's own with its chips: the selected input's picture and
// tone, the decoder's picture controls, loopback, the audio layouts and rates, the record
// of what went on air and the genlock reference's offset.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <numbers>
#include <vector>

#include "AudioSignal.h"
#include "InputPicture.h"
#include "stepped_card.h"

namespace nxsim {
namespace {

// Times passed to At, StepTo and the card's clock are in nanoseconds, so 81 * kMs is 81 ms.
constexpr int64_t kMs = 1'000'000;
// One audio block's length in the card's time units: Commit's due times are in these units, so
// block n is due at n * kBlockUnits.
constexpr int64_t kBlockUnits = kAudioBlockNs / kTimeUnitNs;
// A video frame is two PAL fields, expressed in time units; frame n of a playback ring is due at n
// * kFrameUnits.
constexpr int64_t kFrameUnits = 2 * kPalFieldNs / kTimeUnitNs;

using stepped::SteppedCard;

// Reads the 32-bit word at a word index in host byte order; memcpy keeps the read legal on byte
// buffers of any alignment.
uint32_t WordAt(const uint8_t* p, uint32_t word) {
  uint32_t value;
  std::memcpy(&value, p + 4 * word, 4);
  return value;
}

// The picture expected for a signal code and frame number, made by the same renderer the card
// model is checked against; default controls are value-initialised.
std::vector<uint8_t> Rendered(uint32_t code, uint64_t frame, const PictureControls& controls = {}) {
  std::vector<uint8_t> bytes(kVideoFrameBytes);
  RenderInputPicture(bytes.data(), code, frame, controls);
  return bytes;
}

// The captured frame is the expected picture behind the four header words (frame number,
// ring buffer index, 64-bit time stamp).
void ExpectFrame(const std::vector<uint8_t>& captured, const std::vector<uint8_t>& picture, uint32_t number,
                 uint32_t index) {
  // Stops the check here on a size mismatch so the memcmp below never reads past the shorter
  // buffer.
  ASSERT_EQ(captured.size(), picture.size());
  EXPECT_EQ(WordAt(captured.data(), 0), number);
  EXPECT_EQ(WordAt(captured.data(), 1), index);
  // The time stamp is words 2 and 3, low word first; for frame 2 it must be 800,000.
  EXPECT_EQ(WordAt(captured.data(), 2) | uint64_t(WordAt(captured.data(), 3)) << 32, uint64_t(number) * 400'000);
  // Skips the 16 header bytes of both buffers; everything after them must match byte for byte.
  EXPECT_EQ(std::memcmp(captured.data() + 16, picture.data() + 16, picture.size() - 16), 0);
}

// ---- Video: the selected input ------------------------------------------------------------

struct InputCase {
  // Becomes the test's name through the instantiation's name generator.
  const char* name;
  uint32_t type;
  uint32_t path;    // B1 bits 15-14
  uint8_t decoder;  // 7-bit address of the decoder whose input is selected, 0 for none
  uint8_t select;   // its input-select register 0x00
  uint32_t code;    // the signal code the picture shows
};

class SelectedInput : public testing::TestWithParam<InputCase> {};

// Sets the decoder's input and the path bits, runs capture ring 0 from time 0, then checks two
// frames so a picture that failed to move would be caught.
TEST_P(SelectedInput, ShowsItsOwnPictureMovingFromFrameToFrame) {
  const InputCase& c = GetParam();
  SteppedCard card(c.type);
  // A decoder address of 0 leaves every chip alone, as in the SDI case, where the path alone picks
  // the source.
  if (c.decoder) card.Chip(c.decoder).regs[0x00] = c.select;
  // The two-bit path is split over bits 15 and 14 of control word 1: path 3 sets both, path 2 only
  // bit 15, path 1 only bit 14.
  card.SetBit(1, 15, c.path >> 1 & 1);
  card.SetBit(1, 14, c.path & 1);
  // Run must come before StepTo, or the stepped time would pass with the ring stopped and no
  // frames would be captured.
  card.Run(kVideoCapture0);
  card.StepTo(81 * kMs);  // frames 1 and 2
  for (uint32_t frame = 1; frame <= 2; ++frame) {
    // Each TakeCapture releases the buffer it read, so the second call reads the next one: frame n
    // lies in ring index n - 1.
    ExpectFrame(card.TakeCapture(kVideoCapture0, kVideoFrameBytes), Rendered(c.code, frame), frame, frame - 1);
  }
}

// The SDI case is code 35 with no decoder; the Adv7180 cases run on card type 0x7320, where path 1
// and path 2 lead to the first and the second decoder.
INSTANTIATE_TEST_SUITE_P(Inputs, SelectedInput,
                         testing::Values(InputCase{"Tvp5147Composite", 0x7300, 0, chipaddr::kTvp5147, 0x0C, 0},
                                         InputCase{"Tvp5147Svideo", 0x7300, 0, chipaddr::kTvp5147, 0x55, 1},
                                         InputCase{"Tvp5147Component", 0x7300, 0, chipaddr::kTvp5147, 0x96, 2},
                                         InputCase{"Sdi", 0x7300, 3, 0, 0, 35},
                                         InputCase{"Adv7180Composite", 0x7320, 1, chipaddr::kAdv7180A, 0x01, 0},
                                         InputCase{"Adv7180CompositeOnU", 0x7320, 1, chipaddr::kAdv7180A, 0x03, 9},
                                         InputCase{"SecondAdv7180Svideo", 0x7320, 2, chipaddr::kAdv7180B, 0x08, 17}),
                         [](const auto& info) { return info.param.name; });

TEST(InputPicture, DiffersPerInputAndFrameAndShowsTheMovingBox) {
  // Every code is rendered at the same frame, 7, so any difference between pictures comes from the
  // code alone.
  const uint32_t codes[] = {0, 1, 2, 8, 9, 10, 16, 17, 35};
  std::vector<std::vector<uint8_t>> pictures;
  for (uint32_t code : codes) pictures.push_back(Rendered(code, 7));
  for (size_t a = 0; a < pictures.size(); ++a) {
    // All 36 pairs of the nine pictures must differ.
    for (size_t b = a + 1; b < pictures.size(); ++b) EXPECT_NE(pictures[a], pictures[b]) << codes[a] << " " << codes[b];
  }
  // To and fro in steps of 12 pixels.
  EXPECT_EQ(BoxLeft(0), 0u);
  // The box moves 12 pixels per frame: frame 53 reaches 636, frame 54 turns back to 624, and frame
  // 106 is at 0 again.
  EXPECT_EQ(BoxLeft(1), 12u);
  EXPECT_EQ(BoxLeft(53), 636u);
  EXPECT_EQ(BoxLeft(54), 624u);
  EXPECT_EQ(BoxLeft(106), 0u);
  // The box sits where frame 7 puts it, in the input's colour; the stage shows where it was.
  const Ycc box = InputColour(35);
  const uint8_t* line = pictures.back().data() + (kBoxTop + 10) * kVideoLineBytes;
  // Two bytes per pixel, so this byte offset lies four pixels inside the box's left edge for frame
  // 7.
  const uint32_t at = BoxLeft(7) * 2 + 8;
  EXPECT_EQ(line[at], box.y);
  EXPECT_EQ(line[at + 1], box.cb);
  EXPECT_EQ(line[at + 3], box.cr);
  // Frame 6's box began 12 pixels to the left of frame 7's box; that spot now shows the stage
  // colour.
  EXPECT_EQ(line[BoxLeft(6) * 2], kStageColour.y);
  // The same code at the previous frame must give a different picture.
  EXPECT_NE(Rendered(35, 6), pictures.back());
}

struct NoSignalCase {
  const char* name;
  uint32_t type;
  uint32_t signal;
  uint32_t path;
  // Optional extra setup; null skips it. std::function lets the cases carry capturing or
  // non-capturing lambdas alike.
  std::function<void(SteppedCard&)> setUp;
};

class NoSignal : public testing::TestWithParam<NoSignalCase> {};

// Each case cuts the signal a different way; after one frame, buffer 0 must hold black behind a
// normal header.
TEST_P(NoSignal, CapturesBlackBehindTheHeader) {
  const NoSignalCase& c = GetParam();
  SteppedCard card(c.type, c.signal);
  // Composite is selected first, so the case's own change is the only cause of the black picture.
  card.Chip(chipaddr::kTvp5147).regs[0x00] = 0x0C;  // composite
  // Setup runs before the path bits and Run, so the change is in place from the first frame.
  if (c.setUp) c.setUp(card);
  card.SetBit(1, 15, c.path >> 1 & 1);
  card.SetBit(1, 14, c.path & 1);
  card.Run(kVideoCapture0);
  // At 41 ms only frame 1 has been captured, in buffer 0.
  card.StepTo(41 * kMs);
  std::vector<uint8_t> black(kVideoFrameBytes);
  RenderBlack(black.data());
  // Pins the black fill at a word past the 16-byte header, so a renderer that changed its black
  // would fail here as well as in the frame comparison.
  EXPECT_EQ(WordAt(black.data(), 100), 0x80108010u);
  ExpectFrame(card.TakeCapture(kVideoCapture0, kVideoFrameBytes), black, 1, 0);
}

// Signal mask 0xFE clears bit 0 and 0xFB clears bit 2. Path 2 on card type 0x7300 has no decoder.
// stuckZero on register 0x3A holds bit 1 of that register at zero.
INSTANTIATE_TEST_SUITE_P(
    Cases, NoSignal,
    testing::Values(
        NoSignalCase{"GroupWithoutSignal", 0x7300, 0xFE, 0, nullptr},
        NoSignalCase{"GroupWithoutDecoder", 0x7300, 0xFF, 2, nullptr},
        NoSignalCase{"SdiUnlocked", 0x7300, 0xFB, 3, nullptr},
        NoSignalCase{"DecoderDead", 0x7300, 0xFF, 0, [](SteppedCard& c) { c.Chip(chipaddr::kTvp5147).present = 0; }},
        NoSignalCase{"NoInputSelected", 0x7300, 0xFF, 0,
                     [](SteppedCard& c) { c.Chip(chipaddr::kTvp5147).regs[0x00] = 0; }},
        NoSignalCase{"InputWithoutSignal", 0x7300, 0xFF, 0, [](SteppedCard& c) { c.ChipState().inputMask = ~1u; }},
        NoSignalCase{"LockBitsHeldLow", 0x7300, 0xFF, 0,
                     [](SteppedCard& c) { c.Chip(chipaddr::kTvp5147).stuckZero[0x3A] = 0x02; }}),
    [](const auto& info) { return info.param.name; });

// ---- Video: picture controls ----------------------------------------------------------------

struct ControlsCase {
  const char* name;
  uint32_t type;
  uint32_t path;
  uint8_t decoder;
  uint8_t select;
  // Written in order straight into the chip's register array, without going through the bus.
  std::vector<std::pair<uint8_t, uint8_t>> registers;
  PictureControls expected;
};

class DecoderControls : public testing::TestWithParam<ControlsCase> {};

TEST_P(DecoderControls, ShapeTheCapturedPicture) {
  const ControlsCase& c = GetParam();
  SteppedCard card(c.type);
  RegisterChipState& chip = card.Chip(c.decoder);
  chip.regs[0x00] = c.select;
  // At power-on the controls are neutral.
  const PictureControls neutral = DecoderOutputOf(card.ChipState(), 0).controls;
  EXPECT_EQ(neutral.contrast, 128);
  EXPECT_EQ(neutral.brightness, 0);
  EXPECT_EQ(neutral.saturationCb, 128);
  EXPECT_EQ(neutral.saturationCr, 128);
  EXPECT_EQ(neutral.hueDegrees, 0);
  for (auto [reg, value] : c.registers) chip.regs[reg] = value;
  const PictureControls k = DecoderOutputOf(card.ChipState(), 0).controls;
  EXPECT_EQ(k.contrast, c.expected.contrast);
  EXPECT_EQ(k.brightness, c.expected.brightness);
  EXPECT_EQ(k.saturationCb, c.expected.saturationCb);
  EXPECT_EQ(k.saturationCr, c.expected.saturationCr);
  EXPECT_DOUBLE_EQ(k.hueDegrees, c.expected.hueDegrees);

  // Only bit 14 is set here, so these cases cover paths 0 and 1 only.
  card.SetBit(1, 14, c.path & 1);
  card.Run(kVideoCapture0);
  card.StepTo(41 * kMs);
  // The capture must show code 0's frame 1 with exactly the controls the registers decode to.
  ExpectFrame(card.TakeCapture(kVideoCapture0, kVideoFrameBytes), Rendered(0, 1, c.expected), 1, 0);
}

// Tvp5147: brightness 0xA0 gives 16 and hue 0x40 gives 90 degrees. Adv7180: brightness 0xF0, which
// is -16 as signed, gives -8, and hue 0x80 gives -90.
INSTANTIATE_TEST_SUITE_P(Decoders, DecoderControls,
                         testing::Values(
                             // Contrast 0x0A, brightness 0x09 (128 neutral), saturation 0x0B, hue 0x0C (signed).
                             ControlsCase{"Tvp5147",
                                          0x7300,
                                          0,
                                          chipaddr::kTvp5147,
                                          0x0C,
                                          {{0x0A, 0xC0}, {0x09, 0xA0}, {0x0B, 0x40}, {0x0C, 0x40}},
                                          PictureControls{192, 16, 64, 64, 90.0}},
                             // Contrast 0x08, brightness 0x0A (signed), hue 0x0B (signed), Cb 0xE3, Cr 0xE4.
                             ControlsCase{"Adv7180",
                                          0x7320,
                                          1,
                                          chipaddr::kAdv7180A,
                                          0x01,
                                          {{0x08, 0x40}, {0x0A, 0xF0}, {0x0B, 0x80}, {0xE3, 0xFF}, {0xE4, 0x20}},
                                          PictureControls{64, -8, 255, 32, -90.0}}),
                         [](const auto& info) { return info.param.name; });

struct ColourCase {
  const char* name;
  Ycc in;
  PictureControls controls;
  Ycc out;
};

class Controls : public testing::TestWithParam<ColourCase> {};

// ApplyControls is a pure function of one Ycc value and the controls, so it can be checked without
// a card.
TEST_P(Controls, ActOnLumaAndChromaIn422) {
  const ColourCase& c = GetParam();
  const Ycc out = ApplyControls(c.in, c.controls);
  EXPECT_EQ(out.y, c.out.y);
  EXPECT_EQ(out.cb, c.out.cb);
  EXPECT_EQ(out.cr, c.out.cr);
}

// Examples: contrast 256 takes luma 126 to 16 + 110 * 2 = 236. Luma is clamped to 1..254, as 235 +
// 40 and 16 - 40 show. Cb gain 64 takes 44 to 128 - 84 / 2 = 86. A quarter turn of hue maps the
// offsets (-84, 14) to (-14, -84).
INSTANTIATE_TEST_SUITE_P(
    Colours, Controls,
    testing::Values(ColourCase{"Neutral", {162, 44, 142}, {}, {162, 44, 142}},
                    ColourCase{"ContrastZero", {180, 128, 128}, {0, 0, 128, 128, 0}, {16, 128, 128}},
                    ColourCase{"ContrastDouble", {126, 100, 128}, {256, 0, 128, 128, 0}, {236, 100, 128}},
                    ColourCase{"BrightnessUp", {100, 128, 128}, {128, 20, 128, 128, 0}, {120, 128, 128}},
                    ColourCase{"ClampedHigh", {235, 128, 128}, {128, 40, 128, 128, 0}, {254, 128, 128}},
                    ColourCase{"ClampedLow", {16, 128, 128}, {128, -40, 128, 128, 0}, {1, 128, 128}},
                    ColourCase{"SaturationZero", {162, 44, 142}, {128, 0, 0, 0, 0}, {162, 128, 128}},
                    ColourCase{"CbHalved", {162, 44, 142}, {128, 0, 64, 128, 0}, {162, 86, 142}},
                    ColourCase{"HueHalfTurn", {162, 44, 142}, {128, 0, 128, 128, 180}, {162, 212, 114}},
                    ColourCase{"HueQuarterTurn", {162, 44, 142}, {128, 0, 128, 128, 90}, {162, 114, 44}}),
    [](const auto& info) { return info.param.name; });

// ---- Audio: the selected source's tone --------------------------------------------------------

struct ToneCase {
  const char* name;
  uint32_t type;
  uint32_t signal;
  // Set in listed order before capture runs; an empty list keeps the card's power-on source.
  std::vector<std::pair<uint32_t, uint32_t>> bits;  // (control word, bit) set
  uint32_t source;
};

class AudioInput : public testing::TestWithParam<ToneCase> {};

TEST_P(AudioInput, CarriesItsSourcesToneAcrossBlocks) {
  const ToneCase& c = GetParam();
  SteppedCard card(c.type, c.signal);
  // The listed control bits are all set before Run, so the source is fixed from the first block
  // on.
  for (auto [word, bit] : c.bits) card.SetBit(word, bit, true);
  card.Run(kAudioCapture0);
  card.StepTo(81 * kMs);
  for (uint32_t block = 0; block < 2; ++block) {
    std::vector<uint32_t> tone(kAudioFrameSamples);
    // Block b starts at sample position b * kAudioFrameSamples, so the tone must run on without a
    // break across the two blocks.
    FillTone(tone.data(), c.source, block * kAudioFrameSamples, kAudioFrameSamples, kAudioRate48k);
    const std::vector<uint8_t> captured = card.TakeCapture(kAudioCapture0, kAudioFrameBytes);
    EXPECT_EQ(std::memcmp(captured.data(), tone.data(), kAudioFrameBytes), 0) << block;
  }
}

// On 0x7300, bit 16 of word 1 chooses SDI, and with mask 0xFB it gives silence. On 0x7320, bits 16
// and 17 give input 0, bit 16 alone gives input 1, and bit 18 of word 2 gives SDI.
INSTANTIATE_TEST_SUITE_P(Sources, AudioInput,
                         testing::Values(ToneCase{"CodecAnalog", 0x7300, 0xFF, {}, kAudioAnalogInput0},
                                         ToneCase{"CodecSdi", 0x7300, 0xFF, {{1, 16}}, kAudioSdiInput},
                                         ToneCase{"CodecSdiUnlocked", 0x7300, 0xFB, {{1, 16}}, kAudioSilence},
                                         ToneCase{"OwnInput0", 0x7320, 0xFF, {{1, 16}, {1, 17}}, kAudioAnalogInput0},
                                         ToneCase{"OwnInput1", 0x7320, 0xFF, {{1, 16}}, kAudioAnalogInput1},
                                         ToneCase{"OwnSdi", 0x7320, 0xFF, {{2, 18}}, kAudioSdiInput}),
                         [](const auto& info) { return info.param.name; });

TEST(AudioTone, IsASineOfTheSourcesFrequenciesAtTheCardsRate) {
  // Each stereo word holds the first channel in its low 16 bits and the second in its high 16
  // bits, both signed.
  auto first = [](uint32_t word) { return int16_t(word & 0xFFFF); };
  auto second = [](uint32_t word) { return int16_t(word >> 16); };
  // 1 kHz and 1.5 kHz at 48 kHz: periods of 48 and 32 samples.
  EXPECT_EQ(first(ToneWord(kAudioAnalogInput0, 0, kAudioRate48k)), 0);
  // Sample 12 is a quarter of the 48-sample period, so it is the peak; 36 + 48,000 adds 1,000
  // whole periods to three quarters, so it is the trough.
  EXPECT_EQ(first(ToneWord(kAudioAnalogInput0, 12, kAudioRate48k)), kToneAmplitude);
  EXPECT_EQ(first(ToneWord(kAudioAnalogInput0, 36 + 48'000, kAudioRate48k)), -kToneAmplitude);
  // A quarter of the second channel's 32-sample period.
  EXPECT_EQ(second(ToneWord(kAudioAnalogInput0, 8, kAudioRate48k)), kToneAmplitude);
  // 500 Hz and 2 kHz: the XLR and SDI tones.
  EXPECT_EQ(first(ToneWord(kAudioAnalogInput1, 24, kAudioRate48k)), kToneAmplitude);
  EXPECT_EQ(first(ToneWord(kAudioSdiInput, 6, kAudioRate48k)), kToneAmplitude);
  EXPECT_EQ(ToneWord(kAudioSilence, 6, kAudioRate48k), 0u);
  // At 52,734.375 Hz one sample moves 1 kHz by 1000 / 52734.375 of a turn.
  // (Within the sine table's step of 2 pi / 65,536 and a rounding.)
  for (uint64_t position : {1ull, 7ull, 421'873ull, 10'000'019ull}) {
    // Only the fraction of a turn goes into sin; for position 7 that is 7,000 / 52,734.375, about
    // 0.133 of a turn.
    const double turns = double(position) * 1'000 / 52'734.375;
    EXPECT_NEAR(first(ToneWord(kAudioAnalogInput0, position, kAudioRate52k)),
                kToneAmplitude * std::sin(2 * std::numbers::pi * (turns - std::floor(turns))), 1.5)
        << position;
  }
}

// ---- Audio: loopback, layouts, rates ------------------------------------------------------------

struct LoopbackCase {
  uint32_t mode;
  uint32_t channel;
};

class AudioLoopback : public testing::TestWithParam<LoopbackCase> {};

TEST_P(AudioLoopback, CapturesWhatPlaybackPutOnAirBlockByBlock) {
  // The playback and capture ring of the same channel are paired for the loopback.
  const auto [mode, channel] = GetParam();
  SteppedCard card;
  card.Fpga().config.audioMode = mode;
  const uint32_t playback = channel ? kAudioPlayback1 : kAudioPlayback0;
  const uint32_t capture = channel ? kAudioCapture1 : kAudioCapture0;
  // Two words per sample in mode 1 and one in mode 0, so a mode 1 frame is twice as long.
  const uint32_t frameBytes = kAudioFrameSamples * 4 * AudioWordsPerSample(mode);
  card.SetBit(1, 4, true);  // loopback
  card.Run(capture);
  // Each step adds 1 to the low half and 3 to the high half, so the first word is 0x00040001 and
  // no two words in the test are equal.
  uint32_t sample = 0x00010000;
  for (int64_t block = 1; block <= 24; ++block) {
    // A ramp on each channel, running on from block to block.
    std::vector<uint32_t> played(kAudioFrameSamples);
    for (uint32_t& word : played) word = sample += 0x00030001;
    std::vector<uint8_t> bytes(frameBytes);
    PackAudio(bytes.data(), played.data(), kAudioFrameSamples, mode);
    // Block n is due at its own block time; stepping 1 ms past it lets the capture ring take in
    // what went on air.
    card.Commit(playback, bytes.data(), frameBytes, block * kBlockUnits);
    card.StepTo(block * kAudioBlockNs + kMs);
    const std::vector<uint8_t> captured = card.TakeCapture(capture, frameBytes);
    // ASSERT stops at the first block that differs instead of reporting every later block.
    ASSERT_EQ(captured, bytes) << "block " << block;
  }
  // Nothing more played: the air is silent.
  card.StepTo(25 * kAudioBlockNs + kMs);
  std::vector<uint8_t> silence(frameBytes);
  const std::vector<uint32_t> zeros(kAudioFrameSamples);
  PackAudio(silence.data(), zeros.data(), kAudioFrameSamples, mode);
  EXPECT_EQ(card.TakeCapture(capture, frameBytes), silence);
  const FpgaState& f = card.Fpga();
  // 24 frames played and one idle block; no overruns because each captured block was taken before
  // the next arrived.
  EXPECT_EQ(f.air[playback].frames, 24u);
  EXPECT_EQ(f.air[playback].samples, 24u * kAudioFrameSamples);
  EXPECT_EQ(f.air[playback].idle, 1u);
  EXPECT_EQ(f.rings[capture].overruns, 0u);
}

INSTANTIATE_TEST_SUITE_P(Modes, AudioLoopback,
                         testing::Values(LoopbackCase{0, 0}, LoopbackCase{0, 1}, LoopbackCase{1, 0},
                                         LoopbackCase{1, 1}),
                         [](const auto& info) {
                           // For example Mode1Channel0.
                           return "Mode" + std::to_string(info.param.mode) + "Channel" +
                                  std::to_string(info.param.channel);
                         });

TEST(AudioMode1, OneSamplePerWordIn32KiBBuffersWithPlaybackAt0xE7D000) {
  SteppedCard card;
  // The mode is set on the FPGA's state before Run, so both rings use mode 1's layout from the
  // start.
  card.Fpga().config.audioMode = 1;
  card.Run(kAudioCapture0);
  card.StepTo(81 * kMs);
  // Buffer 1 lies 32 KiB above buffer 0; each sample is two words.
  const uint8_t* second = card.Buffer(kAudioCapture0, 1);
  EXPECT_EQ(second - card.Buffer(kAudioCapture0, 0), 32'768);
  for (uint32_t k : {0u, 5u, 1'919u}) {
    // Buffer 1 holds the second block, so positions start at kAudioFrameSamples. Each stereo word
    // is spread over two words, the first channel moved into the high half of the first word.
    const uint32_t stereo = ToneWord(kAudioAnalogInput0, kAudioFrameSamples + k, kAudioRate48k);
    EXPECT_EQ(WordAt(second, 2 * k), stereo << 16) << k;
    EXPECT_EQ(WordAt(second, 2 * k + 1), (stereo & 0xFFFF0000u) | 2) << k;
  }

  const uint32_t playbackBase = 0xE7D000;
  EXPECT_EQ(RingLayoutOf(kAudioPlayback0, 1).base, playbackBase);
  // The second playback ring lies 16 MiB above the first.
  EXPECT_EQ(RingLayoutOf(kAudioPlayback1, 1).base, playbackBase + (16u << 20));
  std::vector<uint8_t> frame(kAudioMode1FrameBytes);
  // A byte pattern that varies, so the checksum would catch bytes placed at the wrong offset.
  for (size_t i = 0; i < frame.size(); ++i) frame[i] = uint8_t(i * 5 + 1);
  // Due at block 3; stepping to 121 ms puts it on air.
  card.Commit(kAudioPlayback0, frame.data(), uint32_t(frame.size()), 3 * kBlockUnits);
  EXPECT_EQ(card.Buffer(kAudioPlayback0, 0), card.Sdram() + playbackBase);
  card.StepTo(121 * kMs);
  const FpgaPlayedFrame& played = card.Fpga().played[0];
  EXPECT_EQ(played.samples, kAudioFrameSamples);
  EXPECT_EQ(played.checksum, FrameChecksum(frame.data(), kAudioMode1FrameBytes));
  // The buffer on air is in mode 1's place: DMA into it is counted there, not at mode 0's.
  EXPECT_TRUE(card.DmaToCardAllowed(0xE5D000, 4));
  // A DMA into the buffer now on air at mode 1's address is refused and counted as a violation.
  EXPECT_FALSE(card.DmaToCardAllowed(playbackBase + 100, 4));
  EXPECT_EQ(card.Fpga().violations.dmaIntoOnAir, 1u);
}

TEST(Audio52k, CaptureBuffersHoldTheirCadenceIndexsSamplesOfOneStream) {
  SteppedCard card;
  card.Fpga().config.audioRate = kAudioRate52k;
  card.Run(kAudioCapture0);
  card.StepTo(321 * kMs);  // eight blocks: buffers 0-7
  uint64_t position = 0;
  for (uint32_t k = 0; k < 8; ++k) {
    // 2,110 samples at indices 2, 5 and 7, 2,109 elsewhere: eight buffers sum to 8 * 2,109 + 3 =
    // 16,875.
    const uint32_t count = k == 2 || k == 5 || k == 7 ? 2'110 : 2'109;
    EXPECT_EQ(CaptureBlockSamples(kAudioRate52k, k), count);
    const uint8_t* buffer = card.Buffer(kAudioCapture0, k);
    EXPECT_EQ(WordAt(buffer, 0), ToneWord(kAudioAnalogInput0, position, kAudioRate52k)) << k;
    EXPECT_EQ(WordAt(buffer, count - 1), ToneWord(kAudioAnalogInput0, position + count - 1, kAudioRate52k)) << k;
    // The word just past the block's samples is still zero: the buffer's tail is left untouched.
    EXPECT_EQ(WordAt(buffer, count), 0u) << k;  // the rest of the buffer untouched
    position += count;
  }
  EXPECT_EQ(position, 16'875u);
}

TEST(Audio52k, PlaybackPlaysTheLatchedIndexsSamplesAndLoopsBackOneStream) {
  SteppedCard card;
  card.Fpga().config.audioRate = kAudioRate52k;
  card.SetBit(1, 4, true);
  card.Run(kAudioCapture0);
  // The playback cadence has its 2,110s at indices 0, 2 and 5, unlike the capture cadence, but it
  // also sums to 16,875.
  const uint32_t counts[8] = {2'110, 2'109, 2'110, 2'109, 2'109, 2'110, 2'109, 2'109};
  std::vector<uint32_t> played;
  std::vector<uint32_t> heard;
  uint64_t hash = kAirHashStart;
  for (uint32_t block = 1; block <= 16; ++block) {
    // The index cycles 0..7 twice and is written to the frame-index register, which picks how many
    // samples of the buffer are played.
    const uint32_t index = (block - 1) % 8;
    // Fills a maximum-sized block, yet only counts[index] samples of it may be played.
    std::vector<uint32_t> frame(kMaxBlockSamples);
    // Values follow the running total of played samples, so a dropped or repeated sample would
    // show in the comparison.
    for (uint32_t i = 0; i < frame.size(); ++i) frame[i] = uint32_t(played.size() + i) * 0x00010003u + 1;
    card.Commit(kAudioPlayback0, frame.data(), uint32_t(frame.size() * 4), block * kBlockUnits, index);
    played.insert(played.end(), frame.begin(), frame.begin() + counts[index]);
    // The expected hash is chained over the checksum of only the bytes that are played.
    hash = AirHash(hash, FrameChecksum(reinterpret_cast<const uint8_t*>(frame.data()), counts[index] * 4));
    card.StepTo(block * kAudioBlockNs + kMs);
    EXPECT_EQ(card.Fpga().played[block - 1].samples, counts[index]) << block;
    // The capture side takes samples by its own cadence for buffer block - 1, not by the
    // playback's.
    const uint32_t taken = CaptureBlockSamples(kAudioRate52k, index);  // capture buffer k = block - 1
    const std::vector<uint8_t> bytes = card.TakeCapture(kAudioCapture0, taken * 4);
    for (uint32_t i = 0; i < taken; ++i) heard.push_back(WordAt(bytes.data(), i));
  }
  const FpgaAirRecord& air = card.Fpga().air[kAudioPlayback0];
  EXPECT_EQ(air.samples, 2u * 16'875);
  EXPECT_EQ(air.hash, hash);
  // A few samples of silence ahead, then every played sample in order, none lost.
  ASSERT_EQ(heard.size(), 2u * 16'875);
  // Loopback delays the stream by eight samples of silence; after that, played and heard must
  // agree for the rest of the heard length.
  const size_t margin = 8;
  EXPECT_EQ(std::vector<uint32_t>(heard.begin(), heard.begin() + margin), std::vector<uint32_t>(margin, 0));
  EXPECT_TRUE(std::equal(heard.begin() + margin, heard.end(), played.begin()));
}

// ---- The record of what went on air -------------------------------------------------------------

TEST(AirRecord, CountsAndHashesHundredsOfFramesInOrder) {
  SteppedCard card;
  std::vector<uint8_t> frame(kVideoFrameBytes, 0x10);
  uint64_t hash = kAirHashStart;
  constexpr uint32_t kFrames = 300;
  for (uint32_t n = 1; n <= kFrames; ++n) {
    // The frame number goes into the first four bytes and one byte is flipped at n * 997, so
    // consecutive frames all differ.
    std::memcpy(frame.data(), &n, 4);
    frame[n * 997 % kVideoFrameBytes] ^= 0x5A;
    card.Commit(kVideoPlayback0, frame.data(), kVideoFrameBytes, n * kFrameUnits);
    hash = AirHash(hash, FrameChecksum(frame.data(), kVideoFrameBytes));
    // Steps 1 ms past frame n's due time so it has gone on air before the next commit.
    card.StepTo(n * 2 * kPalFieldNs + kMs);
  }
  const FpgaAirRecord* air = &card.Fpga().air[kVideoPlayback0];
  EXPECT_EQ(air->frames, kFrames);
  EXPECT_EQ(air->hash, hash);
  // Every frame was on time, none was flushed, and none of the steps was idle.
  EXPECT_EQ(air->late + air->flushed + air->idle, 0u);
  EXPECT_EQ(card.Fpga().playedCount, kFrames);

  // Two frames with nothing new: the last stays on air.
  card.StepTo((kFrames + 2) * 2 * kPalFieldNs + kMs);
  EXPECT_EQ(air->idle, 2u);
  // A frame whose time passed a frame ago goes on air at once, late.
  card.Commit(kVideoPlayback0, frame.data(), 64, kFrames * kFrameUnits);
  card.StepTo((kFrames + 3) * 2 * kPalFieldNs + kMs);
  EXPECT_EQ(air->late, 1u);
  EXPECT_EQ(air->frames, kFrames + 1);
  // Three queued for later and flushed never go on air.
  for (int64_t n = 10; n < 13; ++n) card.Commit(kVideoPlayback0, frame.data(), 64, (kFrames + n) * kFrameUnits);
  // Set and then clear bit 6 of word 1, without the leading clear that Pulse would add.
  card.SetBit(1, 6, true);
  card.SetBit(1, 6, false);
  card.StepTo((kFrames + 14) * 2 * kPalFieldNs + kMs);
  EXPECT_EQ(air->flushed, 3u);
  EXPECT_EQ(air->frames, kFrames + 1);
  const FpgaViolations& v = card.Fpga().violations;
  EXPECT_EQ(v.releaseWithoutLock + v.releaseOnEmpty + v.commitToFull + v.dmaIntoOnAir, 0u);
}

// ---- The genlock reference ------------------------------------------------------------------------

TEST(Reference, LiesBeforeTheOutputByTheMeasuredOffsetAndTheLinePhase) {
  SteppedCard card;
  // Moves the card's clock to ns, then joins the two register halves into one 64-bit reference.
  auto reference = [&](int64_t ns) {
    card.now = ns;
    return int64_t(card.Read(reg::kReferenceLow)) | int64_t(card.Read(reg::kReferenceHigh)) << 32;
  };
  // No reference set: the reference is the card's own field.
  for (int64_t ms : {41, 59, 61}) {
    const int64_t at = reference(ms * kMs);
    EXPECT_EQ(at, int64_t(card.Read(reg::kVideoSyncLow))) << ms;
  }
  card.Fpga().config.referenceActive = 1;
  card.Fpga().config.referencePhase = 64;  // a quarter field (5 ms) before the output
  // Reads 64 in the high half and 192 in the low half while the field phase is still 0.
  EXPECT_EQ(card.Read(reg::kPhaseMeasurement), (64u << 16) | 192u);
  // The output field at 60 ms less the 5 ms reference phase gives 55 ms, which is 5,500 units.
  EXPECT_EQ(reference(61 * kMs), 5'500);  // field at 60 ms
  // At 76 ms the edge 5 ms before the field at 80 ms, at 75 ms, has passed: 7,500.
  EXPECT_EQ(reference(76 * kMs), 7'500);  // the next field's reference edge has passed
  card.Write(reg::kFieldPhase, 32);       // the output moves: 2.5 ms
  // Field at 80 ms less 2.5 ms gives 77.5 ms: 7,750.
  EXPECT_EQ(reference(81 * kMs), 7'750);
  card.Write(reg::kLinePhase, 128);  // half a 64 us line more
  // A line phase of 128 moves the reference a further 32 us, half a 64 us line, earlier.
  EXPECT_EQ(reference(81 * kMs), (80'000'000 - 2'500'000 - 32'000) / kTimeUnitNs);
  card.Write(reg::kLinePhase, 0);
  card.Write(reg::kFieldPhase, 64);  // adjusted onto the reference
  // With the field phase equal to the reference phase, the measurement reads 0.
  EXPECT_EQ(card.Read(reg::kPhaseMeasurement), 0u);
  EXPECT_EQ(reference(99 * kMs), 8'000);
  card.Fpga().config.referenceActive = 0;
  card.Fpga().config.infoWords[2] = 0x00120034;  // the fixed measurement knob again
  // With the reference off, the measurement register returns the fixed value in infoWords[2].
  EXPECT_EQ(card.Read(reg::kPhaseMeasurement), 0x00120034u);
}

// ---- Knobs and records on a shared card ---------------------------------------------------------

TEST(StreamControl, KnobsAndRecordsOfASharedCard) {
  // Uses the shared simulator, not a detached card, so the knobs are reached through the control
  // functions.
  ASSERT_TRUE(Configure("cards=1"));
  // Values out of range are rejected: mode 2, rate 2, a ring one past the last, and a card one
  // past the last.
  EXPECT_FALSE(SetAudioMode(0, 2));
  EXPECT_FALSE(SetAudioRate(0, 2));
  EXPECT_FALSE(SetRingAckDelay(0, kRingCount, 1));
  EXPECT_FALSE(SetAudioMode(kMaxCards, 1));  // no such card
  ASSERT_TRUE(SetAudioMode(0, 1));
  ASSERT_TRUE(SetAudioRate(0, kAudioRate52k));
  ASSERT_TRUE(SetRingAckDelay(0, kVideoCapture0, kAckNever));
  ASSERT_TRUE(WithCard(0, [](CardContext& ctx) {
    const FpgaState& f = FpgaStateOf(ctx);
    EXPECT_EQ(f.config.audioMode, 1u);
    EXPECT_EQ(f.config.audioRate, uint32_t(kAudioRate52k));
    EXPECT_EQ(f.faults.ackDelayPolls[kVideoCapture0], kAckNever);
  }));
  // A fresh record starts the air hash at kAirHashStart, has nothing played, and has no played
  // frame at index 0.
  StreamRecord record{};
  ASSERT_TRUE(ReadStreamRecord(0, &record));
  EXPECT_EQ(record.air[kVideoPlayback0].hash, kAirHashStart);
  EXPECT_EQ(record.playedCount, 0u);
  FpgaPlayedFrame frame{};
  EXPECT_FALSE(PlayedFrameAt(0, 0, &frame));
  // A violation counted directly in the FPGA's state shows up in the next record read.
  ASSERT_TRUE(WithCard(0, [](CardContext& ctx) { ++FpgaStateOf(ctx).violations.commitToFull; }));
  ASSERT_TRUE(ReadStreamRecord(0, &record));
  EXPECT_EQ(record.violations.commitToFull, 1u);
  // A power-on puts every knob back.
  Reset();
  ASSERT_TRUE(WithCard(0, [](CardContext& ctx) { EXPECT_EQ(FpgaStateOf(ctx).config.audioMode, 0u); }));
}

}  // namespace
}  // namespace nxsim

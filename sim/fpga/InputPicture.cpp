/*
 * Draws an input's test picture or a black frame into a 720 x 576 4:2:2 frame; a picture is built
 * in layers, each later one painting over the earlier. A single line of bars is built once, with
 * each colour passed through the picture controls, and copied down the bar lines. A stage line is
 * copied over the rest of the frame. The moving box and the number panel are then filled as
 * rectangles. Digits are drawn as seven-segment rectangles on the panel.
 */
#include "InputPicture.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <numbers>

namespace nxsim {
namespace {

constexpr uint32_t kPairs = kPictureWidth / 2;
constexpr uint32_t kLineBytes = kPictureWidth * 2;
// The same word PairWord gives for luma 16, chroma 128, so black needs no controls applied.
constexpr uint32_t kBlackPair = 0x80108010u;

constexpr Ycc kBars[8] = {{180, 128, 128}, {162, 44, 142}, {131, 156, 44}, {112, 72, 58},
                          {84, 184, 198},  {65, 100, 212}, {35, 212, 114}, {16, 128, 128}};
constexpr Ycc kPanel{16, 128, 128};
constexpr Ycc kDigitColour{235, 128, 128};

// Block digits: seven segments a-g (top, upper right, lower right, bottom, lower left,
// upper left, middle), bit n for segment n.
constexpr uint8_t kSegments[10] = {0x3F, 0x06, 0x5B, 0x4F, 0x66, 0x6D, 0x7D, 0x07, 0x7F, 0x6F};
constexpr uint32_t kDigitWidth = 48;
constexpr uint32_t kDigitLines = 88;
constexpr uint32_t kStroke = 12;
constexpr uint32_t kDigitGap = 16;
constexpr uint32_t kPanelLeft = 48;
constexpr uint32_t kPanelTop = 48;
constexpr uint32_t kPanelPad = 16;

// Both pixels of a pair take one colour: luma in bits 7-0 and 23-16, Cb in 15-8, Cr in 31-24.
uint32_t PairWord(Ycc c) { return uint32_t(c.y) | uint32_t(c.cb) << 8 | uint32_t(c.y) << 16 | uint32_t(c.cr) << 24; }

// Rounds to nearest and holds the result to 1-254, e.g. 260.3 gives 254 and -3 gives 1.
uint8_t Clamp(double v) { return uint8_t(std::clamp(std::lround(v), 1l, 254l)); }

// Fills pixels [x, x + w) of lines [y, y + h); x and w are rounded to whole pairs.
void FillRect(uint8_t* frame, uint32_t x, uint32_t y, uint32_t w, uint32_t h, uint32_t word) {
  // The start rounds down and the end rounds up to whole pairs: x 5, w 10 covers pairs 2-7, pixels
  // 4-15. Both ends and the line end are cut at the picture's edge, so a rectangle running off it
  // is clipped.
  const uint32_t firstPair = std::min(x / 2, kPairs);
  const uint32_t endPair = std::min((x + w + 1) / 2, kPairs);
  const uint32_t endLine = std::min(y + h, kPictureLines);
  for (uint32_t line = y; line < endLine; ++line) {
    uint8_t* row = frame + line * kLineBytes;
    for (uint32_t pair = firstPair; pair < endPair; ++pair) std::memcpy(row + pair * 4, &word, 4);
  }
}

void FillLines(uint8_t* frame, uint32_t first, uint32_t end, const uint8_t* line) {
  for (uint32_t y = first; y < end; ++y) std::memcpy(frame + y * kLineBytes, line, kLineBytes);
}

void DrawDigit(uint8_t* frame, uint32_t x, uint32_t y, uint32_t digit, uint32_t word) {
  constexpr uint32_t half = kDigitLines / 2;
  const struct {
    uint32_t x, y, w, h;
  } segment[7] = {
      {0, 0, kDigitWidth, kStroke},                      // a
      {kDigitWidth - kStroke, 0, kStroke, half},         // b
      {kDigitWidth - kStroke, half, kStroke, half},      // c
      {0, kDigitLines - kStroke, kDigitWidth, kStroke},  // d
      {0, half, kStroke, half},                          // e
      {0, 0, kStroke, half},                             // f
      {0, half - kStroke / 2, kDigitWidth, kStroke},     // g
  };
  for (uint32_t s = 0; s < 7; ++s) {
    if (kSegments[digit % 10] >> s & 1) {
      FillRect(frame, x + segment[s].x, y + segment[s].y, segment[s].w, segment[s].h, word);
    }
  }
}

}  // namespace

// Luma is scaled about 16 by contrast/128 and then offset by brightness; contrast 64 turns luma
// 180 into 98. Chroma is rotated about 128 by the hue angle, and each axis is scaled by its
// saturation/128.
Ycc ApplyControls(Ycc c, const PictureControls& k) {
  const double y = 16 + (c.y - 16) * k.contrast / 128.0 + k.brightness;
  const double angle = k.hueDegrees * std::numbers::pi / 180;
  const double cb = c.cb - 128.0;
  const double cr = c.cr - 128.0;
  const double turnedCb = cb * std::cos(angle) - cr * std::sin(angle);
  const double turnedCr = cr * std::cos(angle) + cb * std::sin(angle);
  return Ycc{Clamp(y), Clamp(128 + turnedCb * k.saturationCb / 128.0), Clamp(128 + turnedCr * k.saturationCr / 128.0)};
}

uint32_t BoxLeft(uint64_t frame) {
  // To and fro across the line: a triangle wave of whole pairs.
  constexpr uint64_t span = (kPictureWidth - kBoxWidth) / kBoxStepPixels;
  // span is 53 steps ((720 - 80) / 12, rounded down), so the left edge runs 0-636 and back. For
  // frame 60, step is 60, which gives 106 - 60 = 46 and a left edge of 552.
  const uint64_t step = frame % (2 * span);
  return uint32_t(step <= span ? step : 2 * span - step) * kBoxStepPixels;
}

Ycc InputColour(uint32_t signalCode) {
  // A saturated colour per code, well away from the stage's grey.
  constexpr Ycc kColours[6] = {{210, 16, 146},  {145, 54, 34}, {170, 166, 16},
                               {106, 202, 222}, {81, 90, 240}, {41, 240, 110}};
  // Code 35 gives (35 + 2) % 6 = 1.
  return kColours[(signalCode + signalCode / 16) % 6];
}

// Code 35 gives (105 + 4) % 8 = 5, so bar 0 shows kBars[5].
uint32_t BarTurn(uint32_t signalCode) { return (signalCode * 3 + signalCode / 8) % 8; }

Ycc BarColour(uint32_t bar) { return kBars[bar % 8]; }

void RenderInputPicture(uint8_t* frame, uint32_t signalCode, uint64_t number, const PictureControls& k) {
  uint8_t line[kLineBytes];
  const uint32_t turn = BarTurn(signalCode);
  uint32_t bars[8];
  for (uint32_t b = 0; b < 8; ++b) bars[b] = PairWord(ApplyControls(kBars[(b + turn) % 8], k));
  // There are 360 pairs, 45 to each bar: pair 44 is in bar 0 and pair 45 in bar 1.
  for (uint32_t pair = 0; pair < kPairs; ++pair) std::memcpy(line + pair * 4, &bars[pair * 8 / kPairs], 4);
  FillLines(frame, 0, kBarLines, line);

  const uint32_t stage = PairWord(ApplyControls(kStageColour, k));
  for (uint32_t pair = 0; pair < kPairs; ++pair) std::memcpy(line + pair * 4, &stage, 4);
  FillLines(frame, kBarLines, kPictureLines, line);
  FillRect(frame, BoxLeft(number), kBoxTop, kBoxWidth, kBoxLines, PairWord(ApplyControls(InputColour(signalCode), k)));

  char digits[12];
  // The panel widens with the digit count: two digits give 32 + 96 + 16 = 144 pixels, and its
  // height is always 120 lines.
  const int count = std::snprintf(digits, sizeof digits, "%u", signalCode);
  const uint32_t panelWidth = 2 * kPanelPad + uint32_t(count) * kDigitWidth + uint32_t(count - 1) * kDigitGap;
  FillRect(frame, kPanelLeft, kPanelTop, panelWidth, kDigitLines + 2 * kPanelPad, PairWord(ApplyControls(kPanel, k)));
  const uint32_t white = PairWord(ApplyControls(kDigitColour, k));
  for (int i = 0; i < count; ++i) {
    DrawDigit(frame, kPanelLeft + kPanelPad + uint32_t(i) * (kDigitWidth + kDigitGap), kPanelTop + kPanelPad,
              uint32_t(digits[i] - '0'), white);
  }
}

void RenderBlack(uint8_t* frame) {
  uint8_t line[kLineBytes];
  for (uint32_t pair = 0; pair < kPairs; ++pair) std::memcpy(line + pair * 4, &kBlackPair, 4);
  FillLines(frame, 0, kPictureLines, line);
}

}  // namespace nxsim

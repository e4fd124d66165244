// What a video input of the simulated card shows: a picture of its own per input, which
// moves from frame to frame, seen through the decoder's picture controls; black when
// the input carries no signal. Pure functions of (input, frame number, controls): any
// process renders the same frame. A frame is 720 x 576 packed 4:2:2 (Y0, Cb, Y1, Cr).
//
// The picture: 75% colour bars over the top three quarters, their order turned by the
// input, a black panel at the top left with the input's signal code in block digits, and
// below the bars a grey stage on which a box in the input's colour moves 12 pixels a
// frame, to and fro. It costs a few line copies and rectangle fills, far inside a frame.
#pragma once

#include <cstdint>

#include "FpgaBus.h"  // PictureControls

namespace nxsim {

struct Ycc {
  uint8_t y, cb, cr;
};

// A colour as the decoder delivers it: luma gain and offset, chroma turned and scaled,
// each clamped to 1-254 (0 and 255 are the line's timing codes).
Ycc ApplyControls(Ycc colour, const PictureControls& controls);

inline constexpr uint32_t kPictureWidth = 720;
inline constexpr uint32_t kPictureLines = 576;
inline constexpr uint32_t kBarLines = 432;  // the stage lies below
inline constexpr uint32_t kBoxWidth = 80;
inline constexpr uint32_t kBoxLines = 72;
inline constexpr uint32_t kBoxStepPixels = 12;
inline constexpr uint32_t kBoxTop = kBarLines + (kPictureLines - kBarLines - kBoxLines) / 2;
inline constexpr Ycc kStageColour{48, 128, 128};

// The box's left edge in frame `frame` (even: a whole 4:2:2 pair).
uint32_t BoxLeft(uint64_t frame);
// The input's colour (its box) and the turn of its bar order.
Ycc InputColour(uint32_t signalCode);
uint32_t BarTurn(uint32_t signalCode);
// Bar n (0-7, left to right) of the 75% bars before the turn.
Ycc BarColour(uint32_t bar);

// Renders frame `frame` of the input whose signal code (group x 16 + sub-code) is
// `signalCode` into `frameBytes` (829,440 bytes).
void RenderInputPicture(uint8_t* frameBytes, uint32_t signalCode, uint64_t frame, const PictureControls& controls);
// No signal: every pair black (0x80108010).
void RenderBlack(uint8_t* frameBytes);

}  // namespace nxsim

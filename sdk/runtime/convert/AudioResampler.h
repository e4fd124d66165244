// Linear-interpolation audio resampler and the eight-frame cadence between the client's
// 48 kHz and a card that runs its audio at 52,734.375 Hz.
//
// One 40 ms frame is 1,920 samples at 48 kHz and 2,109.375 at the card's rate, so the
// card's frames hold 2,109 or 2,110 samples and eight of them hold exactly 16,875. The
// cadence index (0-7) is a frame's place in that cycle: on capture the ring buffer
// number, on playback derived from the frame's playback time.
//
// Samples are stereo pairs in one 32-bit word: the first channel in bits 15-0, the
// second in bits 31-16, both signed 16-bit.
#pragma once

#include <cstdint>

#include "NxTypes.h"

inline constexpr float kAudioClientRate = 48000.0f;
inline constexpr float kAudioCardRate = 52734.375f;
inline constexpr UINT kAudioFrameSamples = 1920;  // one client frame, 40 ms at 48 kHz
inline constexpr UINT kAudioCadenceFrames = 8;
inline constexpr UINT kAudioCadenceSamples = 16875;  // eight frames at the card's rate
inline constexpr UINT kAudioCardFrameMaxSamples = 2110;

// Resamples uiInCount stereo samples of pIn at fInRate into pOut at fOutRate; the
// number written goes to *puiOutCount. The state carries the stream across calls:
// *pfPhase is the position of the next output sample, where phase p stands for input
// position p - 1 (phase 0 is the previous call's last sample, *plLastFirst and
// *plLastSecond), so each call interpolates across the seam with the previous one.
// pOut must hold ceil((uiInCount - phase) x fOutRate / fInRate) samples: at most 2,110
// for 1,920 client samples to the card's rate, 1,920 for a card frame to 48 kHz.
// Results round half up (floor of v + 0.5), so a constant input of any sign comes out
// unchanged. FALSE, with nothing written and the state untouched, when uiInCount is 0,
// a pointer is null or a rate is not a positive finite number.
BOOL ResampleAudio(const ULONG* pIn, float fInRate, UINT uiInCount, ULONG* pOut, float fOutRate, UINT* puiOutCount,
                   float* pfPhase, LONG* plLastFirst, LONG* plLastSecond);

// ---- Capture: a card frame to 1,920 samples at 48 kHz ----------------------------------
// The cadence index of the captured frame in ring buffer uiBufferNo (frame k of the cycle
// lies in ring buffer k), for the 64-bit and the 32-bit read alike.
constexpr UINT AudioCaptureCadenceIndex(UINT uiBufferNo) { return uiBufferNo & 7u; }
// How many samples the card put in the frame of a cadence index: 2,110 for 2, 5 and 7,
// else 2,109.
UINT AudioCaptureInputCount(UINT uiCadenceIndex);
// The resampler phase a capture frame starts from: the fractional part of index x
// 2,109.375 (0, 0.375, 0.75, 0.125, 0.5, 0.875, 0.25, 0.625).
float AudioCaptureStartPhase(UINT uiCadenceIndex);

// ---- Playback: 1,920 client samples to the card's rate --------------------------------
// The cadence index of a frame played at llPlaybackTime (100 ns units, the field already
// added): the number of whole 40 ms periods, modulo 8 (divided as signed 64-bit
// integers, truncated, then shifted right by one). The phase restarts at 0 on index 0.
UINT AudioPlaybackCadenceIndex(LONGLONG llPlaybackTime);
// The same from a raw 32-bit time word: bits 3-1. The phase restarts at 0 when they are
// all 0.
constexpr UINT AudioPlaybackCadenceIndex32(ULONG ulTime32) { return (ulTime32 >> 1) & 7u; }

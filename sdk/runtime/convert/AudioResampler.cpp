// Linear-interpolation resampler and the eight-frame audio cadence.
#include "AudioResampler.h"

#include <algorithm>
#include <cmath>

namespace {

LONG First(ULONG ulSample) { return static_cast<int16_t>(ulSample & 0xFFFFu); }
LONG Second(ULONG ulSample) { return static_cast<int16_t>(ulSample >> 16); }

// Half up, so that a constant input comes out unchanged whatever its sign (truncating
// v + 0.5 toward zero would turn -5 into -4).
uint16_t RoundToSample(float fValue) {
  const double dRounded = std::floor(static_cast<double>(fValue) + 0.5);
  return static_cast<uint16_t>(static_cast<int16_t>(std::clamp(dRounded, -32768.0, 32767.0)));
}

bool UsableRate(float fRate) { return std::isfinite(fRate) && fRate > 0.0f; }

}  // namespace

BOOL ResampleAudio(const ULONG* pIn, float fInRate, UINT uiInCount, ULONG* pOut, float fOutRate, UINT* puiOutCount,
                   float* pfPhase, LONG* plLastFirst, LONG* plLastSecond) {
  if (pIn == nullptr || pOut == nullptr || puiOutCount == nullptr || pfPhase == nullptr || plLastFirst == nullptr ||
      plLastSecond == nullptr || uiInCount == 0 || !UsableRate(fInRate) || !UsableRate(fOutRate)) {
    return FALSE;
  }
  const double dStep = static_cast<double>(fInRate) / static_cast<double>(fOutRate);
  // A phase below 0 (or not a number) would index before the input: start at 0.
  double p = *pfPhase >= 0.0f ? static_cast<double>(*pfPhase) : 0.0;
  const double dEnd = static_cast<double>(uiInCount);
  UINT n = 0;
  double dConsumed = dEnd;  // what the next call's phase counts from
  while (p < dEnd) {
    const UINT i = static_cast<UINT>(p);
    const LONG lPrevFirst = i == 0 ? *plLastFirst : First(pIn[i - 1]);
    const LONG lPrevSecond = i == 0 ? *plLastSecond : Second(pIn[i - 1]);
    const float w = static_cast<float>(static_cast<double>(i) + 1.0 - p);
    const double dW = w;
    const float fFirst = static_cast<float>(lPrevFirst * dW + First(pIn[i]) * (1.0 - dW));
    const float fSecond = static_cast<float>(lPrevSecond * dW + Second(pIn[i]) * (1.0 - dW));
    pOut[n++] = static_cast<ULONG>(RoundToSample(fFirst)) | (static_cast<ULONG>(RoundToSample(fSecond)) << 16);
    dConsumed = static_cast<double>(i) + 1.0;
    p += dStep;
  }
  *pfPhase = static_cast<float>(p - dConsumed);
  *plLastFirst = First(pIn[uiInCount - 1]);
  *plLastSecond = Second(pIn[uiInCount - 1]);
  *puiOutCount = n;
  return TRUE;
}

UINT AudioCaptureInputCount(UINT uiCadenceIndex) {
  switch (uiCadenceIndex & 7u) {
    case 2:
    case 5:
    case 7: return 2110;
    default: return 2109;
  }
}

float AudioCaptureStartPhase(UINT uiCadenceIndex) {
  // index x 2,109.375 = index x 16,875 / 8; its fraction is (index x 3 mod 8) / 8.
  return static_cast<float>(((uiCadenceIndex & 7u) * 3u) % 8u) / 8.0f;
}

UINT AudioPlaybackCadenceIndex(LONGLONG llPlaybackTime) {
  const LONGLONG llFields = llPlaybackTime / 200000;  // truncated toward zero
  return static_cast<UINT>((llFields >> 1) & 7);
}

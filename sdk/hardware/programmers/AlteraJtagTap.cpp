// The TAP and scan layer of the CPLD programmer: tracks the chain's TAP controller,
// walks it along the paths of a fixed table, pads every scan with the pre- and
// postamble bits of the devices around the target, and ends each scan in its stop
// state. Every clock goes through ClockTap and every time wait through
// DelayMicroseconds, so the layer runs over any pin driver.
#include <new>

#include "AlteraJtagConfig.h"

namespace {

using C = CAlteraJtagConfig;

// The IEEE 1149.1 controller, indexed by state: {successor with TMS 1, with TMS 0}.
constexpr LONG kNextState[16][2] = {
    {C::kTapReset, C::kTapIdle},       {C::kTapDrSelect, C::kTapIdle},    {C::kTapIrSelect, C::kTapDrCapture},
    {C::kTapDrExit1, C::kTapDrShift},  {C::kTapDrExit1, C::kTapDrShift},  {C::kTapDrUpdate, C::kTapDrPause},
    {C::kTapDrExit2, C::kTapDrPause},  {C::kTapDrUpdate, C::kTapDrShift}, {C::kTapDrSelect, C::kTapIdle},
    {C::kTapReset, C::kTapIrCapture},  {C::kTapIrExit1, C::kTapIrShift},  {C::kTapIrExit1, C::kTapIrShift},
    {C::kTapIrUpdate, C::kTapIrPause}, {C::kTapIrExit2, C::kTapIrPause},  {C::kTapIrUpdate, C::kTapIrShift},
    {C::kTapDrSelect, C::kTapIdle},
};

// Bit t of a state's mask: the TMS level to apply in that state on the way to state t.
constexpr uint16_t kPathMask[16] = {
    0x0001, 0xFFFD, 0xFE01, 0xFFE7, 0xFFEF, 0xFF0F, 0xFFBF, 0xFFFF,
    0xFEFD, 0x0001, 0xF3FF, 0xF7FF, 0x87FF, 0xDFFF, 0xFFFF, 0x7FFD,
};

constexpr ULONG kMaxWalkClocks = 9;

bool IsState(LONG lState) { return lState >= C::kTapReset && lState <= C::kTapIrUpdate; }

// States a TMS level holds the TAP in: RESET with 1, the others with 0.
bool IsStable(LONG lState) {
  return lState == C::kTapReset || lState == C::kTapIdle || lState == C::kTapDrShift || lState == C::kTapDrPause ||
         lState == C::kTapIrShift || lState == C::kTapIrPause;
}

inline ULONG GetBit(const unsigned char* p, uint64_t i) { return (p[i >> 3] >> (i & 7)) & 1u; }

inline void PutBit(unsigned char* p, uint64_t i, ULONG ulLevel) {
  const unsigned char mask = static_cast<unsigned char>(1u << (i & 7));
  if (ulLevel) {
    p[i >> 3] = static_cast<unsigned char>(p[i >> 3] | mask);
  } else {
    p[i >> 3] = static_cast<unsigned char>(p[i >> 3] & ~mask);
  }
}

// Replaces the vector's contents with n zero bytes; false when memory runs out.
bool Allocate(std::vector<unsigned char>& v, uint64_t n) {
  try {
    v.assign(static_cast<size_t>(n), 0);
    return true;
  } catch (const std::bad_alloc&) {
    v.clear();
    v.shrink_to_fit();
    return false;
  }
}

}  // namespace

LONG CAlteraJtagConfig::InitTapState() {
  m_lTapState = kTapUndetermined;
  m_ullClocks = 0;
  m_lDrStopState = kTapIdle;
  m_lIrStopState = kTapIdle;
  for (Amble* a : {&m_DrPreamble, &m_DrPostamble, &m_IrPreamble, &m_IrPostamble}) *a = Amble{};
  m_DrScanBuffer = ScanBuffer{};
  m_IrScanBuffer = ScanBuffer{};
  return kStatusOk;
}

void CAlteraJtagConfig::ResetTapToIdle() {
  for (int i = 0; i < 5; ++i) Clock(1, 0, 0);
  Clock(0, 0, 0);
  m_lTapState = kTapIdle;
}

LONG CAlteraJtagConfig::MoveTapToState(LONG lTarget) {
  if (m_lTapState == kTapUndetermined) ResetTapToIdle();
  if (m_lTapState == lTarget) {
    // One more clock that keeps the TAP where it is, where a TMS level does.
    if (lTarget == kTapReset) {
      Clock(1, 0, 0);
    } else if (IsStable(lTarget)) {
      Clock(0, 0, 0);
    }
  } else {
    // A target outside the table is never reached: its path bit is 0 throughout.
    for (ULONG n = 0; n < kMaxWalkClocks && m_lTapState != lTarget; ++n) {
      const ULONG ulTms = IsState(lTarget) ? (kPathMask[m_lTapState] >> lTarget) & 1u : 0u;
      Clock(ulTms, 0, 0);
      m_lTapState = kNextState[m_lTapState][ulTms ? 0 : 1];
    }
  }
  return m_lTapState == lTarget ? kStatusOk : kStatusTapState;
}

LONG CAlteraJtagConfig::WaitClockCycles(LONG lCycles, LONG lWaitState) {
  // Clocks in a state no TMS level holds would walk the TAP away behind the layer's
  // back: such a wait is refused before anything moves.
  if (lCycles > 0 && !IsStable(lWaitState)) return kStatusTapState;
  if (m_lTapState != lWaitState) {
    const LONG lStatus = MoveTapToState(lWaitState);
    if (lStatus != kStatusOk) return lStatus;
  }
  const ULONG ulTms = lWaitState == kTapReset ? 1u : 0u;
  for (LONG i = 0; i < lCycles; ++i) Clock(ulTms, 0, 0);
  return kStatusOk;
}

LONG CAlteraJtagConfig::WaitMicroseconds(LONG lMicroseconds, LONG lWaitState) {
  if (m_lTapState != kTapUndetermined && m_lTapState != lWaitState) {
    const LONG lStatus = MoveTapToState(lWaitState);
    if (lStatus != kStatusOk) return lStatus;
  }
  DelayMicroseconds(lMicroseconds);
  return kStatusOk;
}

LONG CAlteraJtagConfig::SetAmble(Amble& amble, ULONG ulCount, ULONG ulStart, const unsigned char* pSource) {
  if (ulCount > amble.ulBits || amble.bits.size() < (uint64_t(ulCount) + 7) / 8) {
    amble.ulBits = 0;
    if (ulCount > kMaxScanBits || !Allocate(amble.bits, (uint64_t(ulCount) + 7) / 8)) {
      amble.bits.clear();
      return kStatusOutOfMemory;
    }
  }
  amble.ulBits = ulCount;
  for (ULONG i = 0; i < ulCount; ++i) {
    PutBit(amble.bits.data(), i, pSource ? GetBit(pSource, uint64_t(ulStart) + i) : 1u);
  }
  return kStatusOk;
}

LONG CAlteraJtagConfig::SetDrPreamble(ULONG ulCount, ULONG ulStart, const unsigned char* pSource) {
  return SetAmble(m_DrPreamble, ulCount, ulStart, pSource);
}
LONG CAlteraJtagConfig::SetDrPostamble(ULONG ulCount, ULONG ulStart, const unsigned char* pSource) {
  return SetAmble(m_DrPostamble, ulCount, ulStart, pSource);
}
LONG CAlteraJtagConfig::SetIrPreamble(ULONG ulCount, ULONG ulStart, const unsigned char* pSource) {
  return SetAmble(m_IrPreamble, ulCount, ulStart, pSource);
}
LONG CAlteraJtagConfig::SetIrPostamble(ULONG ulCount, ULONG ulStart, const unsigned char* pSource) {
  return SetAmble(m_IrPostamble, ulCount, ulStart, pSource);
}

void CAlteraJtagConfig::BuildScanBuffer(unsigned char* pDestination, const unsigned char* pPreamble,
                                        ULONG ulPreambleBits, const unsigned char* pSource, ULONG ulStart,
                                        ULONG ulCount, const unsigned char* pPostamble, ULONG ulPostambleBits) {
  uint64_t k = 0;
  for (ULONG i = 0; i < ulPreambleBits; ++i) PutBit(pDestination, k++, GetBit(pPreamble, i));
  for (ULONG i = 0; i < ulCount; ++i) PutBit(pDestination, k++, GetBit(pSource, uint64_t(ulStart) + i));
  for (ULONG i = 0; i < ulPostambleBits; ++i) PutBit(pDestination, k++, GetBit(pPostamble, i));
}

void CAlteraJtagConfig::ExtractCapturedBits(const unsigned char* pScanBuffer, unsigned char* pCapture,
                                            ULONG ulCaptureStart, ULONG ulPreambleBits, ULONG ulCount) {
  for (ULONG i = 0; i < ulCount; ++i) {
    PutBit(pCapture, uint64_t(ulCaptureStart) + i, GetBit(pScanBuffer, uint64_t(ulPreambleBits) + i));
  }
}

BOOL CAlteraJtagConfig::Shift(BOOL bData, ULONG ulMode, uint64_t ullCount, const unsigned char* pBits,
                              unsigned char* pCapture) {
  if (ulMode > 2) return FALSE;
  if (ulMode != 0) {
    Clock(1, 0, 0);  // PAUSE -> EXIT2
    Clock(1, 0, 0);  // EXIT2 -> UPDATE
  }
  Clock(1, 0, 0);              // DRSELECT
  if (!bData) Clock(1, 0, 0);  // IRSELECT
  Clock(0, 0, 0);              // CAPTURE
  if (ullCount == 0) {
    // Nothing to shift: straight from CAPTURE to EXIT1, so that the final clock below
    // lands in PAUSE where the layer records the TAP, not in SHIFT.
    Clock(1, 0, 0);
  } else {
    Clock(0, 0, 0);  // SHIFT
    for (uint64_t i = 0; i < ullCount; ++i) {
      const ULONG ulTms = i + 1 == ullCount ? 1u : 0u;  // the last bit leaves SHIFT for EXIT1
      const ULONG ulTdo = Clock(ulTms, GetBit(pBits, i), pCapture ? 1u : 0u);
      if (pCapture) PutBit(pCapture, i, ulTdo & 1u);
    }
  }
  Clock(0, 0, 0);  // EXIT1 -> PAUSE
  return TRUE;
}

BOOL CAlteraJtagConfig::ShiftDr(ULONG ulMode, uint64_t ullCount, const unsigned char* pBits, unsigned char* pCapture) {
  return Shift(TRUE, ulMode, ullCount, pBits, pCapture);
}

BOOL CAlteraJtagConfig::ShiftIr(ULONG ulMode, uint64_t ullCount, const unsigned char* pBits, unsigned char* pCapture) {
  return Shift(FALSE, ulMode, ullCount, pBits, pCapture);
}

LONG CAlteraJtagConfig::Scan(BOOL bData, ULONG ulCount, const unsigned char* pSource, ULONG ulStart,
                             unsigned char* pCapture, ULONG ulCaptureStart) {
  const Amble& pre = bData ? m_DrPreamble : m_IrPreamble;
  const Amble& post = bData ? m_DrPostamble : m_IrPostamble;
  ScanBuffer& buffer = bData ? m_DrScanBuffer : m_IrScanBuffer;
  const LONG lPauseState = bData ? kTapDrPause : kTapIrPause;
  const LONG lStopState = bData ? m_lDrStopState : m_lIrStopState;

  const uint64_t ullTotal = uint64_t(pre.ulBits) + ulCount + post.ulBits;
  ULONG ulMode = 0;
  LONG lStartState = kTapIdle;
  if (m_lTapState == kTapUndetermined || m_lTapState == kTapReset || m_lTapState == kTapIdle) {
    ulMode = 0;
    lStartState = kTapIdle;
  } else if (m_lTapState >= kTapDrSelect && m_lTapState <= kTapDrUpdate) {
    ulMode = 1;
    lStartState = kTapDrPause;
  } else if (m_lTapState >= kTapIrSelect && m_lTapState <= kTapIrUpdate) {
    ulMode = 2;
    lStartState = kTapIrPause;
  } else {
    return kStatusTapState;
  }
  if (m_lTapState != lStartState) {
    const LONG lStatus = MoveTapToState(lStartState);
    if (lStatus != kStatusOk) return lStatus;
  }
  if (ullTotal > buffer.ulCapacityBits) {
    buffer.ulCapacityBits = 0;
    if (ullTotal > kMaxScanBits || !Allocate(buffer.bits, (ullTotal + 7) / 8)) {
      buffer.bits.clear();
      return kStatusOutOfMemory;
    }
    buffer.ulCapacityBits = static_cast<ULONG>((ullTotal + 7) / 8 * 8);
  }
  unsigned char* pBuffer = buffer.bits.data();
  if (ullTotal > 0) {
    BuildScanBuffer(pBuffer, pre.bits.data(), pre.ulBits, pSource, ulStart, ulCount, post.bits.data(), post.ulBits);
  }
  // A capturing scan receives into the buffer it sends from: each bit sent is replaced
  // by the bit that came back.
  Shift(bData, ulMode, ullTotal, pBuffer, pCapture ? pBuffer : nullptr);
  m_lTapState = lPauseState;
  if (lStopState != lPauseState) {
    const LONG lStatus = MoveTapToState(lStopState);
    if (lStatus != kStatusOk) return lStatus;
  }
  if (pCapture) ExtractCapturedBits(pBuffer, pCapture, ulCaptureStart, pre.ulBits, ulCount);
  return kStatusOk;
}

LONG CAlteraJtagConfig::ScanData(ULONG ulCount, const unsigned char* pSource, ULONG ulStart) {
  return Scan(TRUE, ulCount, pSource, ulStart, nullptr, 0);
}

LONG CAlteraJtagConfig::ScanInstruction(ULONG ulCount, const unsigned char* pSource, ULONG ulStart) {
  return Scan(FALSE, ulCount, pSource, ulStart, nullptr, 0);
}

LONG CAlteraJtagConfig::ScanDataCapture(ULONG ulCount, const unsigned char* pSource, ULONG ulStart,
                                        unsigned char* pCapture, ULONG ulCaptureStart) {
  return Scan(TRUE, ulCount, pSource, ulStart, pCapture, ulCaptureStart);
}

LONG CAlteraJtagConfig::ScanInstructionCapture(ULONG ulCount, const unsigned char* pSource, ULONG ulStart,
                                               unsigned char* pCapture, ULONG ulCaptureStart) {
  return Scan(FALSE, ulCount, pSource, ulStart, pCapture, ulCaptureStart);
}

void CAlteraJtagConfig::ReleaseScanBuffers(BOOL bReset) {
  if (bReset && m_lTapState != kTapUndetermined) ResetTapToIdle();
  for (Amble* a : {&m_DrPreamble, &m_DrPostamble, &m_IrPreamble, &m_IrPostamble}) *a = Amble{};
  m_DrScanBuffer = ScanBuffer{};
  m_IrScanBuffer = ScanBuffer{};
}

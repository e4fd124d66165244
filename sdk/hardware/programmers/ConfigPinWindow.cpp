/*
 * Drives the card's configuration pins through the bridge, with all pin levels held in
 * m_ulPinState. Acquire must succeed before pin changes reach the hardware. After that, SetPin and
 * ReadInput each change the word and send it out as the address of one bus write. Close and
 * CloseAndReset both run Release, which hands the pins back before the bridge is closed or reset.
 */
#include "ConfigPinWindow.h"

#include "PciBridge.h"

namespace {

constexpr UINT kLocalSpace0Register = 0x18;
constexpr UINT kReadyEnableBit = 6;

}  // namespace

BOOL CConfigPinWindow::Acquire() {
  if (m_pPciBridge == nullptr) return FALSE;
  UINT uiTotal = 0;
  // Card numbers count from 0, so with a count of 2 only cards 0 and 1 pass.
  if (!m_pPciBridge->GetCardNumber(&uiTotal) || m_ulCardNumber >= uiTotal) return FALSE;
  if (!m_pPciBridge->Find(m_ulCardNumber)) return FALSE;
  m_pPciBridge->SetOpenIndex(m_ulCardNumber);
  // An open bridge belongs to someone else: it fails here and is left alone.
  if (!m_pPciBridge->Open()) return FALSE;

  if (!m_pPciBridge->SetPlxRegisterBit(kLocalSpace0Register, kReadyEnableBit, 0)) {
    // Setting the bit back to 1 restores the enable state, so the card is left as it was found
    // before the bridge is closed.
    m_pPciBridge->SetPlxRegisterBit(kLocalSpace0Register, kReadyEnableBit, 1);
    m_pPciBridge->Close();
    return FALSE;
  }
  m_pulPinBase = nullptr;
  if (!m_pPciBridge->MapBar(kPinBar, &m_pulPinBase)) {
    m_pulPinBase = nullptr;
    m_pPciBridge->SetPlxRegisterBit(kLocalSpace0Register, kReadyEnableBit, 1);
    m_pPciBridge->Close();
    return FALSE;
  }
  return TRUE;
}

BOOL CConfigPinWindow::Write() {
  if (m_pulPinBase == nullptr) return TRUE;
  // The level is carried by the byte offset, not the data: a word of 0x13AC writes at offset
  // 0x4EB0. The 64-bit cast keeps word*4 from wrapping.
  return m_pulPinBase->Write32(static_cast<uint64_t>(m_ulPinState) * 4, 0) ? TRUE : FALSE;
}

BOOL CConfigPinWindow::SetPin(ULONG ulMask, ULONG ulLevel) {
  if (ulLevel > 1) return FALSE;
  if (ulLevel) {
    m_ulPinState |= ulMask;
  } else {
    m_ulPinState &= ~ulMask;
  }
  return Write();
}

BOOL CConfigPinWindow::ReadInput(ULONG ulSelectMask, ULONG* pulLevel) {
  if (pulLevel == nullptr || m_pPciBridge == nullptr) return FALSE;
  // The select bits stay set in the word afterwards, so later pin writes carry them too.
  m_ulPinState |= ulSelectMask;
  Write();
  UINT uiLevel = 0;
  if (!m_pPciBridge->GetUserInput(0, &uiLevel)) return FALSE;
  *pulLevel = uiLevel;
  return TRUE;
}

BOOL CConfigPinWindow::SetUserOutput(ULONG ulLevel) {
  return m_pPciBridge != nullptr && m_pPciBridge->SetUserOutput(0, ulLevel) ? TRUE : FALSE;
}

BOOL CConfigPinWindow::Release(const std::function<void()>& driveIdle) {
  // USERO goes high before the idle levels are driven, so the board takes the pins back first.
  BOOL bOk = m_pPciBridge->SetUserOutput(0, 1);
  driveIdle();
  if (!m_pPciBridge->SetPlxRegisterBit(kLocalSpace0Register, kReadyEnableBit, 1)) bOk = FALSE;
  if (m_pulPinBase != nullptr) {
    if (!m_pPciBridge->UnmapBar(&m_pulPinBase)) bOk = FALSE;
    m_pulPinBase = nullptr;
  }
  return bOk;
}

BOOL CConfigPinWindow::Close(const std::function<void()>& driveIdle) {
  if (m_pPciBridge == nullptr) return FALSE;
  const BOOL bReleased = Release(driveIdle);
  const BOOL bClosed = m_pPciBridge->Close();
  return bReleased && bClosed ? TRUE : FALSE;
}

BOOL CConfigPinWindow::CloseAndReset(const std::function<void()>& driveIdle) {
  if (m_pPciBridge == nullptr) return FALSE;
  const BOOL bReleased = Release(driveIdle);
  const BOOL bReset = m_pPciBridge->Reset();
  return bReleased && bReset ? TRUE : FALSE;
}

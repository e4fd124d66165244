// The CPLD programmer's pin driver on the card: TCK, TMS and TDI travel in the word
// index of writes into the bridge's BAR 2 window, TDO comes back on USERI.
#include "AlteraJtagConfig.h"
#include "PciBridge.h"

namespace {

constexpr UINT kLocalSpace0Register = 0x18;
constexpr UINT kReadyEnableBit = 6;

}  // namespace

// ---- Pin driver ----------------------------------------------------------------------

CNx2200ioCpldConfig::CNx2200ioCpldConfig(ULONG ulCardNumber, CPlxPciBridge* pPciBridge)
    : m_ulCardNumber(ulCardNumber), m_pPciBridge(pPciBridge) {}

BOOL CNx2200ioCpldConfig::WritePins() {
  // No window (a bridge in no-hardware mode maps none): only the word changes.
  if (m_pulPinBase == nullptr) return TRUE;
  return m_pulPinBase->Write32(static_cast<uint64_t>(m_ulPinState) * 4, 0) ? TRUE : FALSE;
}

BOOL CNx2200ioCpldConfig::SetPin(ULONG ulMask, ULONG ulLevel) {
  if (ulLevel > 1) return FALSE;
  if (ulLevel) {
    m_ulPinState |= ulMask;
  } else {
    m_ulPinState &= ~ulMask;
  }
  return WritePins();
}

BOOL CNx2200ioCpldConfig::SetTck(ULONG ulLevel) { return SetPin(kPinTck, ulLevel); }
BOOL CNx2200ioCpldConfig::SetTms(ULONG ulLevel) { return SetPin(kPinTms, ulLevel); }
BOOL CNx2200ioCpldConfig::SetTdi(ULONG ulLevel) { return SetPin(kPinTdi, ulLevel); }

BOOL CNx2200ioCpldConfig::GetTdo(ULONG* pulLevel) {
  if (pulLevel == nullptr || m_pPciBridge == nullptr) return FALSE;
  m_ulPinState |= kPinTdoSelect;
  WritePins();
  UINT uiLevel = 0;
  if (!m_pPciBridge->GetUserInput(0, &uiLevel)) return FALSE;
  *pulLevel = uiLevel;
  return TRUE;
}

void CNx2200ioCpldConfig::DrivePinsIdle() {
  SetTck(0);
  SetTms(1);
  SetTdi(0);
}

BOOL CNx2200ioCpldConfig::Open() {
  if (m_pPciBridge == nullptr) return FALSE;
  UINT uiTotal = 0;
  if (!m_pPciBridge->GetCardNumber(&uiTotal) || m_ulCardNumber >= uiTotal) return FALSE;
  if (!m_pPciBridge->Find(m_ulCardNumber)) return FALSE;
  m_pPciBridge->m_uiOpenIndex = m_ulCardNumber;
  // An open bridge belongs to someone else: it fails here and is left alone.
  if (!m_pPciBridge->Open()) return FALSE;

  // From here on a failure undoes what was done, so the card is left as found.
  if (!m_pPciBridge->SetPlxRegisterBit(kLocalSpace0Register, kReadyEnableBit, 0)) {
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
  m_pPciBridge->SetUserOutput(0, 0);
  // Each pin toggled three times from low, then left TCK 0, TMS 1, TDI 0.
  for (BOOL (CNx2200ioCpldConfig::*pin)(ULONG) :
       {&CNx2200ioCpldConfig::SetTck, &CNx2200ioCpldConfig::SetTms, &CNx2200ioCpldConfig::SetTdi}) {
    for (int i = 0; i < 6; ++i) (this->*pin)(i & 1);
  }
  DrivePinsIdle();
  if (!m_pPciBridge->SetUserOutput(0, 0)) {
    ReleasePins();
    m_pPciBridge->Close();
    return FALSE;
  }
  return TRUE;
}

BOOL CNx2200ioCpldConfig::ReleasePins() {
  BOOL bOk = m_pPciBridge->SetUserOutput(0, 1);
  DrivePinsIdle();
  if (!m_pPciBridge->SetPlxRegisterBit(kLocalSpace0Register, kReadyEnableBit, 1)) bOk = FALSE;
  if (m_pulPinBase != nullptr) {
    if (!m_pPciBridge->UnmapBar(&m_pulPinBase)) bOk = FALSE;
    m_pulPinBase = nullptr;
  }
  return bOk;
}

BOOL CNx2200ioCpldConfig::Close() {
  if (m_pPciBridge == nullptr) return FALSE;
  // Every step runs even when one before it failed: the bridge is never left open.
  const BOOL bReleased = ReleasePins();
  const BOOL bClosed = m_pPciBridge->Close();
  return bReleased && bClosed ? TRUE : FALSE;
}

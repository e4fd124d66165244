// The CPLD programmer's pin driver on the card: TCK, TMS and TDI travel in the word
// index of writes into the bridge's BAR 2 window, TDO comes back on USERI.
#include "AlteraJtagConfig.h"

BOOL CNx2200ioCpldConfig::SetTck(ULONG ulLevel) { return m_Pins.SetPin(kPinTck, ulLevel); }
BOOL CNx2200ioCpldConfig::SetTms(ULONG ulLevel) { return m_Pins.SetPin(kPinTms, ulLevel); }
BOOL CNx2200ioCpldConfig::SetTdi(ULONG ulLevel) { return m_Pins.SetPin(kPinTdi, ulLevel); }
BOOL CNx2200ioCpldConfig::GetTdo(ULONG* pulLevel) { return m_Pins.ReadInput(kPinTdoSelect, pulLevel); }

void CNx2200ioCpldConfig::DrivePinsIdle() {
  SetTck(0);
  SetTms(1);
  SetTdi(0);
}

BOOL CNx2200ioCpldConfig::Open() {
  if (!m_Pins.Acquire()) return FALSE;
  m_Pins.SetUserOutput(0);
  // Each pin toggled three times from low, then left TCK 0, TMS 1, TDI 0.
  for (ULONG ulMask : {kPinTck, kPinTms, kPinTdi}) {
    for (ULONG i = 0; i < 6; ++i) m_Pins.SetPin(ulMask, i & 1);
  }
  DrivePinsIdle();
  if (!m_Pins.SetUserOutput(0)) {
    m_Pins.Close([this] { DrivePinsIdle(); });
    return FALSE;
  }
  return TRUE;
}

BOOL CNx2200ioCpldConfig::Close() {
  return m_Pins.Close([this] { DrivePinsIdle(); });
}

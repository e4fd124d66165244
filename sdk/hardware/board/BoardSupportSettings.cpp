// Board support: the settings kept in the card's EEPROM put back on the hardware, the
// factory defaults, and the card's identity (versions, board information, serial
// number, host bridge).
#include "BoardSupport.h"

#include "BoardSupportRules.h"
#include "IicMaster.h"
#include "NonvolatileRam.h"
#include "PciBridge.h"

using namespace BoardRules;

namespace {

// Whether a stored value reads as a blank byte (not when its Read refuses).
BOOL ReadsBlank(const std::function<BOOL(UINT*)>& read) {
  UINT uiValue = 0;
  return read(&uiValue) && uiValue == kBlankByte;
}

}  // namespace

// ---- Blank EEPROM -------------------------------------------------------------------------

// The codes of the sync source and of channel 0's sources are never stored as 0xFF, so
// all three blank means no setting was ever stored on this card. A failed read gives
// 0xFF: a byte other than that was read, and shows the area written.
CBoardSupport::SettingsArea CBoardSupport::ReadSettingsArea() {
  if (m_bSettingsStored.load(std::memory_order_acquire)) return SettingsArea::Written;
  UINT uiSync = 0, uiVideo = 0, uiAudio = 0;
  const bool bAnswered = CNonvolatileRam::ReadsAnswered([&] {
    m_pNvRam->ReadSyncMode(&uiSync);
    m_pNvRam->ReadVideoSource(0, &uiVideo);
    m_pNvRam->ReadAudioSource(0, &uiAudio);
  });
  if (uiSync != kBlankByte || uiVideo != kBlankByte || uiAudio != kBlankByte) {
    m_bSettingsStored.store(true, std::memory_order_release);
    return SettingsArea::Written;
  }
  return bAnswered ? SettingsArea::Blank : SettingsArea::Unknown;
}

// A blank byte on a card whose settings were never stored is the factory value, so a
// new card starts with the factory settings without anything being written.
BOOL CBoardSupport::ReadStoredValue(const std::function<BOOL(UINT*)>& read, UINT uiDefault, UINT* puiValue) {
  CIicBusHold hold(m_pNvRam->GetIicMaster());
  UINT uiValue = kBlankByte;
  if (!read(&uiValue)) return FALSE;
  *puiValue = uiValue == kBlankByte && SettingsAreaBlank() ? uiDefault : uiValue;
  return TRUE;
}

CNonvolatileRam* CBoardSupport::SettingsStore() {
  if (!m_bFactoryFilled.load(std::memory_order_acquire)) {
    // The check and the fill keep the bus: another first store waits for them and then
    // finds the area written, and no Get sees half of it. Whether the area now reads as
    // written is left to the next check: a write-protected part takes bytes and keeps
    // none.
    CIicBusHold hold(m_pNvRam->GetIicMaster());
    // The sync code is the fill's last byte: stored, nothing is left to fill. Without it
    // on an area already marked (a fill cut off among its marks, or a source stored
    // alone), the blank marks get their factory codes. A byte the part did not give is
    // not blank: with the area unknown nothing is written over what it may hold, and
    // the next store looks again.
    UINT uiSync = kBlankByte;
    const bool bAnswered = CNonvolatileRam::ReadsAnswered([&] { m_pNvRam->ReadSyncMode(&uiSync); });
    BOOL bDone = FALSE;
    if (uiSync != kBlankByte) {
      m_bSettingsStored.store(true, std::memory_order_release);
      bDone = TRUE;
    } else if (bAnswered) {
      switch (ReadSettingsArea()) {
        case SettingsArea::Blank: bDone = StoreFactoryOverBlankSettings(); break;
        case SettingsArea::Written: bDone = StoreFactoryMarks(FALSE); break;
        case SettingsArea::Unknown: break;
      }
    }
    if (bDone) m_bFactoryFilled.store(true, std::memory_order_release);
  }
  return m_pNvRam;
}

BOOL CBoardSupport::StoreFactoryIfBlank(const std::function<BOOL()>& blank, const std::function<BOOL()>& write) {
  BOOL bBlank = FALSE;
  if (!CNonvolatileRam::ReadsAnswered([&] { bBlank = blank(); })) return FALSE;
  return !bBlank || write();
}

// Values first, each only where its byte is blank (what a Get reported stays, a value
// stored before included); the sync code and channel 0's sources last, as they mark the
// area written. Until the first mark a blank value still reads as its factory value, and
// a blank code reads as its factory code anyway, so a writer that dies half-way leaves
// every Get as it was. A part that refuses a byte (write-protected), or a read it does
// not answer, ends the fill: the marks are not written over values it did not see.
BOOL CBoardSupport::StoreFactoryOverBlankSettings() {
  CNonvolatileRam& nv = *m_pNvRam;
  BOOL bOk = TRUE;
  const auto fill = [&](const std::function<BOOL(UINT*)>& read, const std::function<BOOL(UINT)>& write,
                        UINT uiDefault) {
    if (!bOk) return;
    bOk = StoreFactoryIfBlank([&] { return ReadsBlank(read); }, [&] { return write(uiDefault); });
  };
  for (UINT c = 0; c < 4; ++c) {
    fill([&](UINT* p) { return nv.ReadContrast(c, p); }, [&](UINT v) { return nv.WriteContrast(c, v); },
         kDefaultPicture);
    fill([&](UINT* p) { return nv.ReadBrightness(c, p); }, [&](UINT v) { return nv.WriteBrightness(c, v); },
         kDefaultPicture);
    fill([&](UINT* p) { return nv.ReadHue(c, p); }, [&](UINT v) { return nv.WriteHue(c, v); }, kDefaultPicture);
    for (UINT s = 0; s < 2; ++s) {
      fill([&](UINT* p) { return nv.ReadSaturation(c, s, p); }, [&](UINT v) { return nv.WriteSaturation(c, s, v); },
           kDefaultPicture);
    }
  }
  fill([&](UINT* p) { return nv.ReadSubcarrierPhase(p); }, [&](UINT v) { return nv.WriteSubcarrierPhase(v); },
       kDefaultSubcarrierPhase);
  fill([&](UINT* p) { return nv.ReadLinePhase(p); }, [&](UINT v) { return nv.WriteLinePhase(v); }, kDefaultLinePhase);
  fill([&](UINT* p) { return nv.ReadFieldPhase(p); }, [&](UINT v) { return nv.WriteFieldPhase(v); },
       kDefaultFieldPhase);
  fill([&](UINT* p) { return nv.ReadKeyDelay(p); }, [&](UINT v) { return nv.WriteKeyDelay(v); }, kDefaultKeyDelay);
  // An output group never written carries the tag of channel 255; channel 0's first
  // group has the factory code. Its tag goes in after the code, so a cut between them
  // leaves the group never written.
  UINT uiCode = 0;
  if (bOk) {
    bOk = StoreFactoryIfBlank([&] { return nv.ReadVideoOutput(kBlankByte, 0, &uiCode); },
                              [&] { return nv.FillVideoOutput(0, 0, kDefaultOutputCode); });
  }
  if (bOk) {
    bOk = StoreFactoryIfBlank([&] { return nv.ReadAudioOutput(kBlankByte, 0, &uiCode); },
                              [&] { return nv.FillAudioOutput(0, 0, kDefaultOutputCode); });
  }
  // The caller found the marks blank, and the bus held since lets nobody write them.
  return bOk && StoreFactoryMarks(TRUE);
}

// The marks of the written area, in the fill's order, each only where it is blank. A
// blank code reads as its factory code, so storing it changes no Get: a fill cut off
// among its marks is finished by the next store. A mark that could not be read ends
// it, so the sync code, the last, is never written beside a mark left unknown.
BOOL CBoardSupport::StoreFactoryMarks(BOOL bKnownBlank) {
  CNonvolatileRam& nv = *m_pNvRam;
  const auto mark = [&](const std::function<BOOL(UINT*)>& read, const std::function<BOOL()>& write) {
    return StoreFactoryIfBlank([&] { return bKnownBlank || ReadsBlank(read); }, write);
  };
  return mark([&](UINT* p) { return nv.ReadAudioSource(0, p); },
              [&] { return nv.WriteAudioSource(0, kDefaultAudioSource); }) &&
         mark([&](UINT* p) { return nv.ReadVideoSource(0, p); },
              [&] { return nv.WriteVideoSource(0, kDefaultVideoSource); }) &&
         mark([&](UINT* p) { return nv.ReadSyncMode(p); }, [&] { return nv.WriteSyncMode(kDefaultSyncMode); });
}

// ---- Stored settings re-applied --------------------------------------------------------------

BOOL CBoardSupport::RestoreSettings() {
  UINT uiValue = 0;
  BOOL bFlag = FALSE;
  GetVideoMode(&uiValue);
  SetVideoMode(uiValue);
  uiValue = 0;
  GetVideoSource(0, &uiValue);
  SetVideoSource(0, uiValue);
  uiValue = 0;
  GetAudioSource(0, &uiValue);
  SetAudioSource(0, uiValue);
  // Outputs are re-applied only where channel 0 set them last.
  for (UINT g = 0; g < 4; ++g)
    if (GetVideoOutput(0, g, &uiValue)) SetVideoOutput(0, uiValue);
  for (UINT g = 0; g < 4; ++g)
    if (GetAudioOutput(0, g, &uiValue)) SetAudioOutput(0, uiValue);
  for (UINT i = 0; i < 3; ++i) {
    bFlag = TRUE;
    GetVideoInputOption(i, &bFlag);
    SetVideoInputOption(i, bFlag);
  }
  if (GetLinePhase(&uiValue)) SetLinePhase(uiValue);
  if (GetFieldPhase(&uiValue)) SetFieldPhase(uiValue);
  if (GetKeyDelay(&uiValue)) SetKeyDelay(uiValue);
  bFlag = TRUE;
  GetKeyMode(&bFlag);
  SetKeyMode(bFlag);
  for (UINT c = 0; c < 4; ++c)
    if (GetVideoInputContrast(c, &uiValue)) SetVideoInputContrast(c, uiValue);
  for (UINT c = 0; c < 4; ++c)
    if (GetVideoInputBrightness(c, &uiValue)) SetVideoInputBrightness(c, uiValue);
  for (UINT c = 0; c < 4; ++c)
    if (GetVideoInputHue(c, &uiValue)) SetVideoInputHue(c, uiValue);
  for (UINT c = 0; c < 4; ++c)
    if (GetVideoInputSaturation(c, &uiValue)) SetVideoInputSaturation(c, uiValue);
  if (GetSubcarrierPhase(&uiValue)) SetSubcarrierPhase(uiValue);
  bFlag = FALSE;
  GetChannelSwitchDefault(&bFlag);
  SetChannelSwitchDefault(bFlag, FALSE);
  return TRUE;
}

BOOL CIoCardBoardSupport::RestoreSettings() {
  UINT uiValue = 0;
  GetVideoSource(0, &uiValue);
  SetVideoSource(0, uiValue);
  uiValue = 0;
  GetAudioSource(0, &uiValue);
  SetAudioSource(0, uiValue);
  for (UINT g = 0; g < 4; ++g)
    if (GetVideoOutput(0, g, &uiValue)) SetVideoOutput(0, uiValue);
  for (UINT g = 0; g < 4; ++g)
    if (GetAudioOutput(0, g, &uiValue)) SetAudioOutput(0, uiValue);
  uiValue = 1;
  GetVideoMode(&uiValue);
  SetVideoMode(uiValue);
  for (UINT c = 0; c < 4; ++c)
    if (GetVideoInputContrast(c, &uiValue)) SetVideoInputContrast(c, uiValue);
  for (UINT c = 0; c < 4; ++c)
    if (GetVideoInputBrightness(c, &uiValue)) SetVideoInputBrightness(c, uiValue);
  for (UINT c = 0; c < 4; ++c)
    if (GetVideoInputHue(c, &uiValue)) SetVideoInputHue(c, uiValue);
  for (UINT c = 0; c < 4; ++c)
    if (GetVideoInputSaturation(c, &uiValue)) SetVideoInputSaturation(c, uiValue);
  uiValue = kSyncInternal;
  GetSyncMode(&uiValue);
  SetSyncMode(uiValue);
  return TRUE;
}

BOOL CNx4400ioBoardSupport::RestoreSettings() {
  UINT uiValue = 0;
  if (GetLinePhase(&uiValue)) SetLinePhase(uiValue);
  if (GetFieldPhase(&uiValue)) SetFieldPhase(uiValue);
  return CBoardSupport::RestoreSettings();
}

// ---- Factory defaults ------------------------------------------------------------------------

BOOL CBoardSupport::RestoreDefault() {
  SetSyncMode(1);
  SetVideoInputOption(0, TRUE);
  SetVideoMode(TRUE);
  SetVideoSource(0, 0);
  SetKeyMode(TRUE);
  for (UINT c = 0; c < 4; ++c) SetVideoInputContrast(c, kDefaultPicture);
  for (UINT c = 0; c < 4; ++c) SetVideoInputBrightness(c, kDefaultPicture);
  for (UINT c = 0; c < 4; ++c) SetVideoInputHue(c, kDefaultPicture);
  for (UINT c = 0; c < 4; ++c) SetVideoInputSaturation(c, kDefaultPicture);
  SetSubcarrierPhase(50);
  SetKeyDelay(146);
  SetLinePhase(128);
  SetFieldPhase(130);
  return TRUE;
}

BOOL CIoCardBoardSupport::RestoreDefault() {
  SetSyncMode(kDefaultSyncMode);
  SetVideoMode(TRUE);
  SetVideoSource(0, kDefaultVideoSource);
  SetAudioSource(0, kDefaultAudioSource);
  SetVideoOutput(0, kDefaultOutputCode);
  SetAudioOutput(0, kDefaultOutputCode);
  for (UINT c = 0; c < 4; ++c) SetVideoInputContrast(c, kDefaultPicture);
  for (UINT c = 0; c < 4; ++c) SetVideoInputBrightness(c, kDefaultPicture);
  for (UINT c = 0; c < 4; ++c) SetVideoInputHue(c, kDefaultPicture);
  for (UINT c = 0; c < 4; ++c) SetVideoInputSaturation(c, kDefaultPicture);
  SetSubcarrierPhase(kDefaultSubcarrierPhase);
  return TRUE;
}

BOOL CNx4400ioBoardSupport::RestoreDefault() {
  SetKeyDelay(kDefaultKeyDelay);
  SetLinePhase(kDefaultLinePhase);
  SetFieldPhase(kDefaultFieldPhase);
  if (!CIoCardBoardSupport::RestoreDefault()) return FALSE;
  if (HasAdvChips(m_uiCardType)) {
    SetVideoInputContrast(0, kDefaultPicture);
    SetVideoInputBrightness(0, kDefaultPicture);
    SetVideoInputHue(0, kDefaultPicture);
    SetVideoInputSubSaturation(0, 0, kDefaultPicture);
    SetVideoInputSubSaturation(0, 1, kDefaultPicture);
  }
  return TRUE;
}

// ---- Versions and identity ------------------------------------------------------------------------

BOOL CBoardSupport::GetBoardVersion(UINT* puiVersion) {
  if (!puiVersion) return FALSE;
  uint8_t bytes[4] = {0xFF, 0xFF, 0xFF, 0xFF};
  m_pNvRam->ReadBoardVersion(bytes);
  const UINT uiStored = UINT(bytes[0]) | UINT(bytes[1]) << 8 | UINT(bytes[2]) << 16 | UINT(bytes[3]) << 24;
  const UINT uiVersion = uiStored == kBlankBoardVersion ? m_uiBoardVersion : uiStored;
  m_uiBoardVersion = uiVersion;
  *puiVersion = uiVersion;
  return TRUE;
}

BOOL CBoardSupport::GetCardVersion(UINT* puiVersion) {
  if (!puiVersion) return FALSE;
  UINT uiVersion = 0;
  if (!GetBoardVersion(&uiVersion)) return FALSE;
  if (uiVersion == kBlankBoardVersion) uiVersion = kDefaultBoardVersion;
  m_uiBoardVersion = uiVersion;
  *puiVersion = uiVersion;
  return TRUE;
}

BOOL CBoardSupport::SetBoardVersion(UINT uiVersion) {
  const uint8_t written[4] = {uint8_t(uiVersion), uint8_t(uiVersion >> 8), uint8_t(uiVersion >> 16), 0};
  uint8_t read[4] = {0, 0, 0, 0};
  m_pNvRam->WriteBoardVersion(written);
  m_pNvRam->ReadBoardVersion(read);
  for (int i = 0; i < 4; ++i)
    if (read[i] != written[i]) return FALSE;
  return TRUE;
}

BOOL CBoardSupport::GetFPGAVersion(UINT* puiVersion) {
  if (!puiVersion || !m_pFpga->GetFpgaVersion(puiVersion)) return FALSE;
  m_uiFpgaVersion = *puiVersion;
  return TRUE;
}

BOOL CBoardSupport::GetDriverVersion(UINT* puiVersion) {
  if (!puiVersion || !m_pPciBridge->GetDriverVersion(puiVersion)) return FALSE;
  m_uiDriverVersion = *puiVersion;
  return TRUE;
}

BOOL CBoardSupport::GetHostBridgeType(UINT* puiType) {
  if (!puiType || !m_pPciBridge->GetHostBridgeType(puiType)) return FALSE;
  m_uiHostBridgeType = *puiType;
  return TRUE;
}

BOOL CBoardSupport::SetBoardInfo(UINT uiWord1, UINT uiMarker, UINT uiWord2, UINT uiWord3, UINT uiWord4) {
  return m_pNvRam->WriteBoardInfo(uiWord1, uiMarker, uiWord2, uiWord3, uiWord4);
}

BOOL CBoardSupport::GetBoardInfo(UINT* puiWord1, UINT* puiMarker, UINT* puiWord2, UINT* puiWord3, UINT* puiWord4) {
  if (!puiWord1 || !puiMarker || !puiWord2 || !puiWord3 || !puiWord4) return FALSE;
  return m_pNvRam->ReadBoardInfo(puiWord1, puiMarker, puiWord2, puiWord3, puiWord4);
}

BOOL CBoardSupport::GetSerialNumber(ULONG* pulSerial) {
  if (!pulSerial) return FALSE;
  UINT w1 = 0, marker = 0, w2 = 0, w3 = 0, w4 = 0;
  if (!m_pNvRam->ReadBoardInfo(&w1, &marker, &w2, &w3, &w4)) return FALSE;
  *pulSerial = (w3 & 0xFFFF0000u) | (w4 & 0x0000FFFFu);
  return TRUE;
}

// ---- Channel switch ------------------------------------------------------------------------------------

BOOL CBoardSupport::GetChannelSwitchDefault(BOOL* pbFlag) {
  if (!pbFlag) return FALSE;
  m_pNvRam->ReadChannelSwitchDefault(pbFlag);
  return TRUE;
}

// The stored flag is only reported back; channel 1's switch is always enabled.
BOOL CBoardSupport::SetChannelSwitchDefault(BOOL bFlag, BOOL bSave) {
  if (bSave) m_pNvRam->WriteChannelSwitchDefault(bFlag);
  return m_pFpga->EnableChannelSwitch(1);
}

BOOL CBoardSupport::SetChannelSwitch(UINT uiChannel, BOOL bOn) {
  if (uiChannel > 2) return FALSE;
  return bOn ? m_pFpga->EnableChannelSwitch(uiChannel) : m_pFpga->DisableChannelSwitch(uiChannel);
}

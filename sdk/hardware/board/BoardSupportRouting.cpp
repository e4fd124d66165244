// Board support: video standard, sync source, inputs, outputs, the decoder's input
// option, relays and the input lock status. Every Set programs the FPGA and the chips
// and, while saving is on, stores its value in the EEPROM, holding the card's I2C bus
// from the store through the programming (SettingPause, BoardSupport.h); every Get of a
// stored setting reads the EEPROM. The standard the card runs and its relay modes are
// kept in the settings in force (SettingsInForce.h), one copy for every process.
#include "BoardSupport.h"

#include <nxplatform/clock.h>
#include <nxplatform/kernel_objects.h>

#include "AudioCodec.h"
#include "BoardSupportRules.h"
#include "IicMaster.h"
#include "LogFile.h"
#include "NonvolatileRam.h"
#include "VideoDecoder.h"
#include "VideoEncoder.h"

using namespace BoardRules;

// ---- Video standard ----------------------------------------------------------------------

BOOL CBoardSupport::GetVideoMode(UINT* puiMode) {
  if (!puiMode) return FALSE;
  BOOL bPal = TRUE;
  m_pNvRam->ReadVideoMode(&bPal);
  *puiMode = bPal ? 1 : 0;
  return TRUE;
}

BOOL CBoardSupport::SetVideoMode(BOOL bPal) {
  bPal = bPal ? TRUE : FALSE;
  // The bus from the store to the last chip: the stored standard, the one in force, the
  // FPGA's and the chips' are one setter's.
  CIicBusHold bus(m_pIicMaster);
  if (m_bSaveSettings) SettingsStore()->WriteVideoMode(bPal);
  SettingPause();
  {
    // Inside it, one holder of the FPGA mutex over the standard in force and the FPGA's
    // standard bit, which every register read-modify-write and ring step of every
    // process waits for: only these two, no I2C transfer. A mutex that cannot be taken
    // would refuse the bit's write as well, so the word stays as the card runs then too.
    CFpga::CFpgaLock lock(m_pFpga);
    if (lock.Held()) {
      stCardSettingsInForce::Store(SettingsInForce().uiVideoMode, bPal ? 1 : 0);
      if (bPal) m_pFpga->SetVideoStandardPal();
      else m_pFpga->SetVideoStandardNtsc();
    }
  }
  for (CVideoDecoder* pDecoder : m_pVideoDecoder)
    if (pDecoder) bPal ? pDecoder->SetStandardPal() : pDecoder->SetStandardNtsc();
  for (CVideoEncoder* pEncoder : m_pVideoEncoder)
    if (pEncoder) bPal ? pEncoder->SetStandardPal() : pEncoder->SetStandardNtsc();
  return TRUE;
}

BOOL CNx4400ioBoardSupport::SetVideoMode(BOOL bPal) { return CBoardSupport::SetVideoMode(bPal); }

BOOL CBoardSupport::IsPalInForce() {
  UINT uiMode = 1;
  if (!GetInForce(&stCardSettingsInForce::uiVideoMode, &CBoardSupport::GetVideoMode, &uiMode)) return TRUE;
  return uiMode ? TRUE : FALSE;
}

// ---- Sync source ------------------------------------------------------------------------------

BOOL CBoardSupport::GetSyncMode(UINT* puiMode) {
  if (!puiMode) return FALSE;
  UINT uiMode = kBlankByte;
  m_pNvRam->ReadSyncMode(&uiMode);
  // No code is stored as a blank byte: one is a code never written, the factory one.
  *puiMode = uiMode == kBlankByte ? kDefaultSyncMode : uiMode;
  return TRUE;
}

// Waits for the reference input to lock: a first pause, then up to 500 polls a
// millisecond apart. The last answer counts when a status read fails.
BOOL CBoardSupport::WaitForSyncLock(UINT uiMode, UINT uiFirstSleepMs) {
  nxplat::SleepMs(uiFirstSleepMs);
  BOOL bLocked = FALSE;
  for (int poll = 0; poll < 500; ++poll) {
    nxplat::SleepMs(1);
    BOOL b = bLocked;
    if (GetVideoInputStatus(uiMode, &b)) bLocked = b;
    if (bLocked == TRUE) return TRUE;
  }
  return FALSE;
}

void CBoardSupport::AttachSettingsInForce(stCardSettingsInForce* pShared) {
  m_pSettingsInForce.store(pShared ? pShared : &m_ownSettingsInForce, std::memory_order_release);
}

BOOL CBoardSupport::GetInForce(uint32_t stCardSettingsInForce::*pWord, BOOL (CBoardSupport::*pGetStored)(UINT*),
                               UINT* puiValue) {
  if (!puiValue) return FALSE;
  uint32_t& word = SettingsInForce().*pWord;
  UINT uiValue = stCardSettingsInForce::Load(word);
  if (uiValue == stCardSettingsInForce::kUnknown) {
    if (!m_pNvRam || !(this->*pGetStored)(&uiValue)) return FALSE;
    uiValue = stCardSettingsInForce::StoreIfUnknown(word, uiValue);
  }
  *puiValue = uiValue;
  return TRUE;
}

BOOL CBoardSupport::GetAppliedSyncMode(UINT* puiMode) {
  return GetInForce(&stCardSettingsInForce::uiSyncMode, &CBoardSupport::GetSyncMode, puiMode);
}

void CBoardSupport::ApplySyncMode(UINT uiMode, BOOL bEncoder1Internal) {
  SetGenlockEnable(FALSE);
  const int iGroup = uiMode == kSyncInternal ? kNoGroup : SyncGroup(uiMode);
  {
    // The sync mode in force and the FPGA's path under one holder of the FPGA mutex, as
    // the standard's (no I2C transfer inside).
    CFpga::CFpgaLock lock(m_pFpga);
    if (lock.Held()) {
      stCardSettingsInForce::Store(SettingsInForce().uiSyncMode, uiMode);
      switch (iGroup) {
        case 0: m_pFpga->SelectSyncPath0(); break;
        case 1: m_pFpga->SelectSyncPath1(); break;
        case 2: m_pFpga->SelectSyncPath2(); break;
        case 3: m_pFpga->SelectSyncPath3(); break;
        default: m_pFpga->SelectSyncInternal(); break;
      }
    }
  }
  for (int e = 0; e < 4; ++e) {
    CVideoEncoder* pEncoder = m_pVideoEncoder[e];
    if (!pEncoder) continue;
    if (uiMode == kSyncInternal || (e == 1 && bEncoder1Internal)) pEncoder->SetSyncInternal();
    else pEncoder->SetSyncExternal(0);
  }
  if (iGroup != kNoGroup && m_pVideoDecoder[iGroup]) {
    CVideoDecoder* pDecoder = m_pVideoDecoder[iGroup];
    pDecoder->EnableOutputOption();
    if (SyncPreparesDecoder(uiMode)) {
      // The decoder's settling time runs with the bus held (the caller's hold): every
      // chip and EEPROM transfer of the card's other threads and processes waits for
      // it, so that no other Set gets in between.
      nxplat::SleepMs(500);
      pDecoder->PrepareSyncSource();
    }
  }
  SetGenlockEnable(TRUE);
}

BOOL CBoardSupport::SetSyncMode(UINT uiMode) {
  UINT uiType = 0;
  m_pFpga->GetCardType(&uiType);
  if (BaseSyncWaitsForLock(uiType, uiMode) && !WaitForSyncLock(uiMode, 500)) {
    g_LogFile.Write("setsyncmode uimode=%d unlocked! ", static_cast<int>(uiMode));
    uiMode = kSyncInternal;
  }
  // The wait for the lock above runs without the bus; the store and the programming
  // hold it.
  CIicBusHold bus(m_pIicMaster);
  if (m_bSaveSettings) SettingsStore()->WriteSyncMode(uiMode);
  SettingPause();
  ApplySyncMode(uiMode, FALSE);
  return TRUE;
}

BOOL CNx4400ioBoardSupport::SetSyncMode(UINT uiMode) {
  if (ProductRefusesSync(m_uiCardType, uiMode)) return FALSE;
  if (ProductSyncWaitsForLock(uiMode) && !WaitForSyncLock(uiMode, 100)) {
    g_LogFile.Write("Nx4400 SetSyncMode uimode=%d unlocked! ", static_cast<int>(uiMode));
    uiMode = kSyncInternal;
  }
  CIicBusHold bus(m_pIicMaster);
  if (m_bSaveSettings) SettingsStore()->WriteSyncMode(uiMode);
  SettingPause();
  ApplySyncMode(uiMode, HasAdvChips(m_uiCardType));
  return TRUE;
}

// ---- Input status ------------------------------------------------------------------------------

BOOL CBoardSupport::GetVideoInputStatus(UINT uiCode, BOOL* pbLocked) {
  if (!pbLocked) return FALSE;
  const int iDecoder = InputStatusDecoder(uiCode);
  if (iDecoder == kNoGroup || !m_pVideoDecoder[iDecoder]) return FALSE;
  *pbLocked = m_pVideoDecoder[iDecoder]->IsSignalLocked() ? TRUE : FALSE;
  return TRUE;
}

BOOL CNx4400ioBoardSupport::GetVideoInputStatus(UINT uiCode, BOOL* pbLocked) {
  if (!pbLocked || uiCode > kSourceSdi) return FALSE;
  if (uiCode == kSourceSdi) {
    UINT uiLocked = 0;
    const BOOL bOk = m_pFpga->GetSdiInputLocked(&uiLocked);
    if (bOk) *pbLocked = uiLocked ? TRUE : FALSE;
    return bOk;
  }
  return CBoardSupport::GetVideoInputStatus(uiCode, pbLocked);
}

// ---- Video source -----------------------------------------------------------------------------

BOOL CBoardSupport::GetVideoSource(UINT uiChannel, UINT* puiCode) {
  if (!puiCode) return FALSE;
  UINT uiCode = kBlankByte;
  if (m_pNvRam->ReadVideoSource(uiChannel, &uiCode)) *puiCode = uiCode == kBlankByte ? kDefaultVideoSource : uiCode;
  return TRUE;
}

// A code is checked against what the card has before it is stored, so the EEPROM
// never keeps a source that the next restore would only refuse again.
BOOL CBoardSupport::SetVideoSource(UINT uiChannel, UINT uiCode) {
  if (uiChannel > 3) return FALSE;
  m_uiLastVideoSource = uiCode;
  const UINT uiStored = uiCode & 0xFF;
  // Bit 31 and sub-code 4 store a source without switching to it.
  if ((uiCode & 0x80000000u) || IsStoreOnlyVideoSource(uiCode)) {
    if (!IsStoreOnlyVideoSource(uiStored) && VideoSourceGroup(uiStored) == kNoGroup) return FALSE;
    CIicBusHold bus(m_pIicMaster);  // not between another Set's store and its programming
    if (m_bSaveSettings) SettingsStore()->WriteVideoSource(uiChannel, uiStored);
    return TRUE;
  }
  const int iGroup = VideoSourceGroup(uiCode);
  if (iGroup == kNoGroup || !m_pVideoDecoder[iGroup]) return FALSE;
  CVideoDecoder* pDecoder = m_pVideoDecoder[VideoSourceDecoder(uiCode)];
  if (!pDecoder) return FALSE;
  CIicBusHold bus(m_pIicMaster);
  if (m_bSaveSettings) SettingsStore()->WriteVideoSource(uiChannel, uiStored);
  SettingPause();
  m_pFpga->SetVideoInputPath(uiChannel, UINT(iGroup));
  switch (SubCode(uiCode)) {
    case 0:
    case 5:
    case 6: pDecoder->SelectInputCvbs(); break;
    case 1: pDecoder->SelectInputSvideo(); break;
    case 2: pDecoder->SelectInputComponent(); break;
    case 3: pDecoder->SelectInputAux(); break;
    case 7: pDecoder->SelectInputCvbs5(); break;
    case 8: pDecoder->SelectInputCvbs2(); break;
    case 9: pDecoder->SelectInputCvbs3(); break;
    case 10: pDecoder->SelectInputCvbs4(); break;
    default: break;
  }
  m_uiVideoSource[uiChannel] = uiStored;
  return TRUE;
}

BOOL CNx4400ioBoardSupport::SetVideoSource(UINT uiChannel, UINT uiCode) {
  // Bit 31 marks a store-only code; the card type judges the code it stores.
  const UINT uiJudged = (uiCode & 0x80000000u) ? (uiCode & 0xFF) : uiCode;
  if (ProductRefusesVideoSource(m_uiCardType, uiJudged)) return FALSE;
  return CBoardSupport::SetVideoSource(uiChannel, uiCode);
}

// ---- Audio source --------------------------------------------------------------------------------

BOOL CBoardSupport::GetAudioSource(UINT uiChannel, UINT* puiCode) {
  if (!puiCode) return FALSE;
  UINT uiCode = kBlankByte;
  if (m_pNvRam->ReadAudioSource(uiChannel, &uiCode)) *puiCode = uiCode == kBlankByte ? kDefaultAudioSource : uiCode;
  return TRUE;
}

BOOL CBoardSupport::SetAudioSource(UINT uiChannel, UINT uiCode) {
  if (uiChannel > 3) return FALSE;
  const int iGroup = AudioGroup(uiCode);
  if (iGroup == kNoGroup || !m_pAudioDecoder[iGroup]) return FALSE;
  CIicBusHold bus(m_pIicMaster);
  if (m_bSaveSettings) SettingsStore()->WriteAudioSource(uiChannel, uiCode & 0xFF);
  SettingPause();
  m_pFpga->SetAudioInputPath(uiChannel, UINT(iGroup));
  m_pAudioDecoder[iGroup]->SelectInput(SubCode(uiCode));
  m_uiAudioSource[uiChannel] = uiCode & 0xFF;
  return TRUE;
}

BOOL CNx4400ioBoardSupport::SetAudioSource(UINT uiChannel, UINT uiCode) {
  if (ProductRefusesAudioSource(m_uiCardType, uiCode)) return FALSE;
  return CBoardSupport::SetAudioSource(uiChannel, uiCode);
}

// ---- Outputs -------------------------------------------------------------------------------------

// On a card whose settings were never stored, channel 0's first output group has the
// factory code.
BOOL CBoardSupport::GetVideoOutput(UINT uiChannel, UINT uiGroup, UINT* puiCode) {
  if (!puiCode || uiGroup > 3) return FALSE;
  CIicBusHold hold(m_pNvRam->GetIicMaster());  // the read and the check see one state of the area
  if (m_pNvRam->ReadVideoOutput(uiChannel, uiGroup, puiCode)) return TRUE;
  if (uiChannel != 0 || uiGroup != 0 || !SettingsAreaBlank()) return FALSE;
  *puiCode = kDefaultOutputCode;
  return TRUE;
}

BOOL CBoardSupport::SetVideoOutput(UINT uiChannel, UINT uiCode) {
  const int iGroup = VideoOutputGroup(uiCode);
  if (iGroup == kNoGroup || !m_pVideoEncoder[iGroup]) return FALSE;
  // Sub-codes 4-6 act on encoder 0, which not every card has.
  CVideoEncoder* pEncoder = m_pVideoEncoder[VideoOutputEncoder(uiCode)];
  if (!pEncoder) return FALSE;
  CIicBusHold bus(m_pIicMaster);
  if (m_bSaveSettings) SettingsStore()->WriteVideoOutput(uiChannel, UINT(iGroup), uiCode);
  SettingPause();
  m_pFpga->SetVideoOutputPath(uiChannel, UINT(iGroup));
  switch (SubCode(uiCode)) {
    case 1: pEncoder->SelectOutputFormat1(); break;
    case 2: pEncoder->SelectOutputFormat2(); break;
    case 3: pEncoder->SelectOutputFormat3(); break;
    default: pEncoder->SelectOutputFormat0(); break;
  }
  return TRUE;
}

BOOL CBoardSupport::GetAudioOutput(UINT uiChannel, UINT uiGroup, UINT* puiCode) {
  if (!puiCode || uiGroup > 3) return FALSE;
  CIicBusHold hold(m_pNvRam->GetIicMaster());
  if (m_pNvRam->ReadAudioOutput(uiChannel, uiGroup, puiCode)) return TRUE;
  if (uiChannel != 0 || uiGroup != 0 || !SettingsAreaBlank()) return FALSE;
  *puiCode = kDefaultOutputCode;
  return TRUE;
}

BOOL CBoardSupport::SetAudioOutput(UINT uiChannel, UINT uiCode) {
  const int iGroup = AudioGroup(uiCode);
  if (iGroup == kNoGroup || !m_pAudioEncoder[iGroup]) return FALSE;
  CIicBusHold bus(m_pIicMaster);
  if (m_bSaveSettings) SettingsStore()->WriteAudioOutput(uiChannel, UINT(iGroup), uiCode);
  SettingPause();
  m_pFpga->SetAudioOutputPath(uiChannel, UINT(iGroup));
  m_pAudioEncoder[iGroup]->SelectOutput(SubCode(uiCode));
  return TRUE;
}

// ---- Input option ----------------------------------------------------------------------------------

BOOL CBoardSupport::GetVideoInputOption(UINT /*uiUnused*/, BOOL* pbOn) {
  if (!pbOn) return FALSE;
  m_pNvRam->ReadVideoInputOption(pbOn);
  return TRUE;
}

BOOL CBoardSupport::SetVideoInputOption(UINT /*uiUnused*/, BOOL bOn) {
  if (!m_pVideoDecoder[0]) return TRUE;
  const BOOL bFlag = (bOn & 0xFF) ? TRUE : FALSE;
  CIicBusHold bus(m_pIicMaster);
  if (m_bSaveSettings) SettingsStore()->WriteVideoInputOption(bFlag);
  SettingPause();
  if (bFlag) m_pVideoDecoder[0]->SetInputOption();
  else m_pVideoDecoder[0]->ClearInputOption();
  return TRUE;
}

// ---- Relays -----------------------------------------------------------------------------------------

BOOL CBoardSupport::GetVideoRelayMode(UINT uiRelay, UINT* puiMode) {
  if (!puiMode || uiRelay > 3) return FALSE;
  *puiMode =
      stCardSettingsInForce::Load(SettingsInForce().uiVideoRelayMode[uiRelay]) ? 1 : 0;  // another process's word
  return TRUE;
}

BOOL CBoardSupport::SetVideoRelayMode(UINT uiRelay, UINT uiMode) {
  if (uiMode > 1 || uiRelay > 3) return FALSE;
  // One holder of the FPGA mutex over the switch and its word in force: two processes
  // setting one relay leave the word as the card's bit.
  CFpga::CFpgaLock lock(m_pFpga);
  if (!lock.Held()) return FALSE;
  if (!(uiMode ? m_pFpga->VideoRelayOn(uiRelay) : m_pFpga->VideoRelayOff(uiRelay))) return FALSE;
  stCardSettingsInForce::Store(SettingsInForce().uiVideoRelayMode[uiRelay], uiMode);
  return TRUE;
}

BOOL CBoardSupport::GetAudioRelayMode(UINT uiRelay, UINT* puiMode) {
  if (!puiMode || uiRelay > 3) return FALSE;
  *puiMode =
      stCardSettingsInForce::Load(SettingsInForce().uiAudioRelayMode[uiRelay]) ? 1 : 0;  // another process's word
  return TRUE;
}

BOOL CBoardSupport::SetAudioRelayMode(UINT uiRelay, UINT uiMode) {
  if (uiMode > 1 || uiRelay > 3) return FALSE;
  // One holder of the FPGA mutex over the switch and its word in force: two processes
  // setting one relay leave the word as the card's bit.
  CFpga::CFpgaLock lock(m_pFpga);
  if (!lock.Held()) return FALSE;
  if (!(uiMode ? m_pFpga->AudioRelayOn(uiRelay) : m_pFpga->AudioRelayOff(uiRelay))) return FALSE;
  stCardSettingsInForce::Store(SettingsInForce().uiAudioRelayMode[uiRelay], uiMode);
  return TRUE;
}

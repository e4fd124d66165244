// Board support: picture controls of the video inputs, the output timing (subcarrier,
// line and field phase), key delay and key mode, and the automatic field-phase
// adjustment against a genlock reference. Each Set holds the card's I2C bus over its
// store and its programming (SettingPause, BoardSupport.h).
#include "BoardSupport.h"

#include <nxplatform/clock.h>

#include "BoardSupportRules.h"
#include "IicMaster.h"
#include "LogFile.h"
#include "NonvolatileRam.h"
#include "VideoDecoder.h"
#include "VideoEncoder.h"

using namespace BoardRules;

// ---- Picture controls -----------------------------------------------------------------------

BOOL CBoardSupport::GetVideoInputContrast(UINT uiChannel, UINT* puiValue) {
  if (!puiValue) return FALSE;
  // The fallback passed to ReadStoredValue is kDefaultPicture. Contrast and field phase return
  // ReadStoredValue's result, while the other getters here discard it and always report TRUE.
  return ReadStoredValue([&](UINT* p) { return m_pNvRam->ReadContrast(uiChannel, p); }, kDefaultPicture, puiValue);
}

BOOL CBoardSupport::GetVideoInputBrightness(UINT uiChannel, UINT* puiValue) {
  if (!puiValue) return FALSE;
  ReadStoredValue([&](UINT* p) { return m_pNvRam->ReadBrightness(uiChannel, p); }, kDefaultPicture, puiValue);
  return TRUE;
}

BOOL CBoardSupport::GetVideoInputHue(UINT uiChannel, UINT* puiValue) {
  if (!puiValue) return FALSE;
  ReadStoredValue([&](UINT* p) { return m_pNvRam->ReadHue(uiChannel, p); }, kDefaultPicture, puiValue);
  return TRUE;
}

BOOL CBoardSupport::GetVideoInputSubSaturation(UINT uiChannel, UINT uiSelector, UINT* puiValue) {
  // Only selectors 0 and 1 are valid; anything else fails before the store is read.
  if (!puiValue || uiSelector > 1) return FALSE;
  ReadStoredValue([&](UINT* p) { return m_pNvRam->ReadSaturation(uiChannel, uiSelector, p); }, kDefaultPicture,
                  puiValue);
  return TRUE;
}

BOOL CBoardSupport::GetVideoInputSaturation(UINT uiChannel, UINT* puiValue) {
  // Plain saturation is sub-saturation selector 0.
  return GetVideoInputSubSaturation(uiChannel, 0, puiValue);
}

// A channel without a decoder sets and stores nothing and reports success; a channel
// beyond the four decoders programs nothing but is stored.
BOOL CBoardSupport::SetPictureControl(PictureControl eControl, UINT uiChannel, UINT uiValue) {
  // For channels 0 to 3 with no decoder, the call returns before the bus is taken. Channels above
  // 3 skip the decoder but still reach the store.
  if (uiChannel <= 3 && !m_pVideoDecoder[uiChannel]) return TRUE;
  // The bus hold lasts to the end of the function, covering the decoder write, the pause and the
  // store.
  CIicBusHold bus(m_pIicMaster);
  if (uiChannel <= 3) {
    CVideoDecoder* pDecoder = m_pVideoDecoder[uiChannel];
    switch (eControl) {
      case PictureControl::Contrast: pDecoder->SetContrast(uiValue); break;
      case PictureControl::Brightness: pDecoder->SetBrightness(uiValue); break;
      case PictureControl::Hue: pDecoder->SetHue(uiValue); break;
    }
  }
  // The pause always comes between programming the decoder and writing the store.
  SettingPause();
  if (m_bSaveSettings) {
    switch (eControl) {
      case PictureControl::Contrast: SettingsStore()->WriteContrast(uiChannel, uiValue); break;
      case PictureControl::Brightness: SettingsStore()->WriteBrightness(uiChannel, uiValue); break;
      // Hue is stored as its low byte only. A value of 0x1A5 is programmed whole but stored as
      // 0xA5; contrast and brightness are stored whole.
      case PictureControl::Hue: SettingsStore()->WriteHue(uiChannel, uiValue & 0xFF); break;
    }
  }
  return TRUE;
}

BOOL CBoardSupport::SetVideoInputContrast(UINT uiChannel, UINT uiValue) {
  return SetPictureControl(PictureControl::Contrast, uiChannel, uiValue);
}

BOOL CBoardSupport::SetVideoInputBrightness(UINT uiChannel, UINT uiValue) {
  return SetPictureControl(PictureControl::Brightness, uiChannel, uiValue);
}

BOOL CBoardSupport::SetVideoInputHue(UINT uiChannel, UINT uiValue) {
  return SetPictureControl(PictureControl::Hue, uiChannel, uiValue);
}

BOOL CBoardSupport::SetVideoInputSaturation(UINT uiChannel, UINT uiValue) {
  if (uiChannel <= 3 && !m_pVideoDecoder[uiChannel]) return TRUE;
  CIicBusHold bus(m_pIicMaster);
  if (uiChannel <= 3) m_pVideoDecoder[uiChannel]->SetSaturation(uiValue);
  SettingPause();
  // Saturation is stored as sub-saturation selector 0, masked to a byte.
  if (m_bSaveSettings) SettingsStore()->WriteSaturation(uiChannel, 0, uiValue & 0xFF);
  return TRUE;
}

BOOL CBoardSupport::SetVideoInputSubSaturation(UINT uiChannel, UINT uiSelector, UINT uiValue) {
  if (uiChannel <= 3 && !m_pVideoDecoder[uiChannel]) return TRUE;
  CIicBusHold bus(m_pIicMaster);
  if (uiChannel <= 3) m_pVideoDecoder[uiChannel]->SetSubSaturation(uiValue, uiSelector);
  SettingPause();
  // The selector is checked only before the store, after the decoder has already been programmed.
  // With saving off, even a bad selector reports TRUE.
  if (!m_bSaveSettings) return TRUE;
  if (uiSelector > 1) return FALSE;
  SettingsStore()->WriteSaturation(uiChannel, uiSelector, uiValue & 0xFF);
  return TRUE;
}

// ---- Phases, key delay, key mode ---------------------------------------------------------------

BOOL CBoardSupport::GetSubcarrierPhase(UINT* puiValue) {
  if (!puiValue) return FALSE;
  ReadStoredValue([&](UINT* p) { return m_pNvRam->ReadSubcarrierPhase(p); }, kDefaultSubcarrierPhase, puiValue);
  return TRUE;
}

BOOL CBoardSupport::SetSubcarrierPhase(UINT uiValue) {
  CIicBusHold bus(m_pIicMaster);
  // Here the store comes before the pause. Only encoder 0 is programmed, and the call reports TRUE
  // even when that encoder is missing.
  if (m_bSaveSettings) SettingsStore()->WriteSubcarrierPhase(uiValue & 0xFF);
  SettingPause();
  if (m_pVideoEncoder[0]) m_pVideoEncoder[0]->SetSubcarrierPhase(uiValue);
  return TRUE;
}

BOOL CBoardSupport::GetLinePhase(UINT* puiValue) {
  if (!puiValue) return FALSE;
  ReadStoredValue([&](UINT* p) { return m_pNvRam->ReadLinePhase(p); }, kDefaultLinePhase, puiValue);
  return TRUE;
}

BOOL CBoardSupport::SetLinePhase(UINT uiValue) {
  CIicBusHold bus(m_pIicMaster);
  // Line phase is stored whole, not masked. The result is the FPGA's, so a stored value can stand
  // even when programming fails.
  if (m_bSaveSettings) SettingsStore()->WriteLinePhase(uiValue);
  SettingPause();
  return m_pFpga->SetLinePhase(uiValue);
}

BOOL CBoardSupport::GetFieldPhase(UINT* puiValue) {
  if (!puiValue) return FALSE;
  // Unlike most getters here, this returns ReadStoredValue's result, so the phase adjustment below
  // reads it through this path.
  return ReadStoredValue([&](UINT* p) { return m_pNvRam->ReadFieldPhase(p); }, kDefaultFieldPhase, puiValue);
}

BOOL CBoardSupport::SetFieldPhase(UINT uiValue) {
  CIicBusHold bus(m_pIicMaster);
  if (m_bSaveSettings) SettingsStore()->WriteFieldPhase(uiValue);
  SettingPause();
  return m_pFpga->SetFieldPhase(uiValue);
}

BOOL CBoardSupport::GetKeyDelay(UINT* puiValue) {
  if (!puiValue) return FALSE;
  ReadStoredValue([&](UINT* p) { return m_pNvRam->ReadKeyDelay(p); }, kDefaultKeyDelay, puiValue);
  return TRUE;
}

BOOL CBoardSupport::SetKeyDelay(UINT uiValue) {
  CIicBusHold bus(m_pIicMaster);
  if (m_bSaveSettings) SettingsStore()->WriteKeyDelay(uiValue);
  SettingPause();
  // The key output's delay in force goes with the FPGA's, inside the FPGA mutex as the
  // standard's, so the key thread of every process shifts the key by the delay the card
  // runs. The register write itself needs no mutex: it is made also when the mutex
  // cannot be taken.
  CFpga::CFpgaLock lock(m_pFpga);
  SetKeyDelayInForce(uiValue);
  return m_pFpga->SetKeyDelay(uiValue);
}

BOOL CBoardSupport::GetKeyDelayInForce(UINT* puiDelay) {
  // GetInForce takes the shared in-force key delay field, with GetKeyDelay passed as the fallback.
  return GetInForce(&stCardSettingsInForce::uiKeyDelay, &CBoardSupport::GetKeyDelay, puiDelay);
}

void CBoardSupport::SetKeyDelayInForce(UINT uiDelay) {
  // Only the shared in-force record changes; the store and the FPGA are written by SetKeyDelay.
  stCardSettingsInForce::Store(SettingsInForce().uiKeyDelay, uiDelay);
}

BOOL CBoardSupport::GetKeyMode(BOOL* pbOn) {
  if (!pbOn) return FALSE;
  // Key mode is read straight from the NVRAM, with no default.
  return m_pNvRam->ReadKeyMode(pbOn);
}

BOOL CBoardSupport::SetKeyMode(BOOL bOn) {
  CIicBusHold bus(m_pIicMaster);
  // Control-0 bit 3 carries the key mode; the FPGA result is ignored and the call always reports
  // TRUE.
  if (bOn) m_pFpga->SetControl0Bit3();
  else m_pFpga->ClearControl0Bit3();
  SettingPause();
  // Any nonzero value is stored as TRUE.
  if (m_bSaveSettings) SettingsStore()->WriteKeyMode(bOn ? TRUE : FALSE);
  return TRUE;
}

// ---- Phase adjustment ----------------------------------------------------------------------------

BOOL CIoCardBoardSupport::SelectPhaseReference(UINT uiVideoSource) {
  BOOL bLocked = FALSE;
  // A failed status read fails the selection. Only a status of exactly TRUE counts as a signal
  // present.
  if (!GetVideoInputStatus(uiVideoSource, &bLocked)) return FALSE;
  if (bLocked != TRUE) {
    g_LogFile.Write("PhaseAdjust:所选视频源 %d 信号未接入！", static_cast<int>(uiVideoSource));
    return FALSE;
  }
  // Sources that IsStoreOnlyVideoSource accepts succeed without any FPGA change.
  if (IsStoreOnlyVideoSource(uiVideoSource)) return TRUE;
  const int iGroup = VideoSourceGroup(uiVideoSource);
  // The source's group must be valid and must have a decoder before the FPGA is pointed at it.
  if (iGroup == kNoGroup || !m_pVideoDecoder[iGroup]) return FALSE;
  m_pFpga->SelectPhaseSource(UINT(iGroup));
  return TRUE;
}

BOOL CIoCardBoardSupport::PhaseAdjust() {
  // Measurements are reported only after a successful adjustment, and only after kPhaseSettleMs
  // has passed so the FPGA can measure again.
  if (!PhaseAdjustApply()) return FALSE;
  nxplat::SleepMs(kPhaseSettleMs);
  PhaseAdjustReport();
  return TRUE;
}

BOOL CIoCardBoardSupport::PhaseAdjustApply() {
  BOOL bLocked = FALSE;
  // The status result is ignored, but bLocked stays FALSE on failure, so an unreadable status
  // stops the adjustment.
  GetVideoInputStatus(kSyncGenlock, &bLocked);
  if (bLocked != TRUE) {
    g_LogFile.Write("%s", "PhaseAdjust:Genlock信号未锁定！");
    return FALSE;
  }
  UINT uiMode = 0;
  GetSyncMode(&uiMode);
  if (uiMode != kSyncGenlock) {
    g_LogFile.Write("%s", "PhaseAdjust:未选择Genlock信号作时钟源！");
    return FALSE;
  }
  UINT uiSource = 0;
  // The phase reference follows the source of output 0.
  GetVideoSource(0, &uiSource);
  if (!SelectPhaseReference(uiSource)) return FALSE;

  UINT uiRef2Lock = 0, uiLock2Ref = 0, uiFieldPhase = 0;
  // The before-adjustment measurement and stored field phase are logged for comparison with the
  // report.
  m_pFpga->GetPhaseMeasurement(&uiRef2Lock, &uiLock2Ref);
  GetFieldPhase(&uiFieldPhase);
  g_LogFile.Write("PhaseAdjust:调整前 uiRef2Lock=%d uiLock2Ref=%d  uiFieldPhase=%d ", static_cast<int>(uiRef2Lock),
                  static_cast<int>(uiLock2Ref), static_cast<int>(uiFieldPhase));

  // ComputePhaseStep turns the stored phase and the two measurements into one action. Either
  // out-of-range case is logged and fails. Set goes through SetFieldPhase, so it is stored when
  // saving is on and then programmed. Keep changes nothing.
  const PhaseStep step = ComputePhaseStep(uiFieldPhase, uiRef2Lock, uiLock2Ref);
  switch (step.action) {
    case PhaseAction::AboveRange:
      g_LogFile.Write("PhaseAdjust:场偏移值超过调整范围1:%d ", static_cast<int>(step.value));
      return FALSE;
    case PhaseAction::BelowRange:
      g_LogFile.Write("PhaseAdjust:场偏移值超过调整范围2:%d ", static_cast<int>(step.value));
      return FALSE;
    case PhaseAction::Set: SetFieldPhase(UINT(step.value)); break;
    case PhaseAction::Keep: break;
  }
  return TRUE;
}

void CIoCardBoardSupport::PhaseAdjustReport() {
  UINT uiRef2Lock = 0, uiLock2Ref = 0, uiFieldPhase = 0;
  // The same readings are taken again after the settle time, so the log shows the effect of the
  // step.
  m_pFpga->GetPhaseMeasurement(&uiRef2Lock, &uiLock2Ref);
  GetFieldPhase(&uiFieldPhase);
  g_LogFile.Write("PhaseAdjust:调整后 uiRef2Lock=%d uiLock2Ref=%d  uiFieldPhase=%d ", static_cast<int>(uiRef2Lock),
                  static_cast<int>(uiLock2Ref), static_cast<int>(uiFieldPhase));
}

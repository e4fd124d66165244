#include "ExportCardApi.h"

#include <nxplatform/nxplatform.h>

BOOL ExportCardApi::GetSdkVersion(UINT* puiVersion) { return Corvane_Nx4kio_GetSdkVersion(puiVersion); }
BOOL ExportCardApi::SetWriteFlag(BOOL bWrite) { return Corvane_Nx4kio_SetWriteFlag(bWrite); }
BOOL ExportCardApi::GetTotalCardNumber(UINT* puiTotalCardNumber) {
  return Corvane_Nx4kio_GetTotalCardNumber(puiTotalCardNumber);
}
BOOL ExportCardApi::OpenCard(UINT uiCardNumber) { return Corvane_Nx4kio_OpenCard(uiCardNumber); }
BOOL ExportCardApi::CloseCard(UINT uiCardNumber) { return Corvane_Nx4kio_CloseCard(uiCardNumber); }
BOOL ExportCardApi::GetCardTypeNumber(UINT* puiCardTypeNo, UINT uiCardNumber) {
  return Corvane_Nx4kio_GetCardTypeNumber(puiCardTypeNo, uiCardNumber);
}
BOOL ExportCardApi::GetSerialNumber(ULONG* pulSerialNumber, UINT uiCardNumber) {
  return Corvane_Nx4kio_GetSerialNumber(pulSerialNumber, uiCardNumber);
}
BOOL ExportCardApi::GetBoardVersion(UINT* puiVersion, UINT uiCardNumber) {
  return Corvane_Nx4kio_GetBoardVersion(puiVersion, uiCardNumber);
}
BOOL ExportCardApi::GetFPGAVersion(UINT* puiVersion, UINT uiCardNumber) {
  return Corvane_Nx4kio_GetFPGAVersion(puiVersion, uiCardNumber);
}
BOOL ExportCardApi::RestoreDefault(UINT uiCardNumber) { return Corvane_Nx4kio_RestoreDefault(uiCardNumber); }
BOOL ExportCardApi::GetVideoMode(UINT* puiMode, UINT uiCardNumber) {
  return Corvane_Nx4kio_GetVideoMode(puiMode, uiCardNumber);
}
BOOL ExportCardApi::SetVideoMode(UINT uiMode, UINT uiCardNumber) {
  return Corvane_Nx4kio_SetVideoMode(uiMode, uiCardNumber);
}
BOOL ExportCardApi::GetSyncSource(UINT* puiSource, UINT uiCardNumber) {
  return Corvane_Nx4kio_GetSyncSource(puiSource, uiCardNumber);
}
BOOL ExportCardApi::SetSyncSource(UINT uiSource, UINT uiCardNumber) {
  return Corvane_Nx4kio_SetSyncSource(uiSource, uiCardNumber);
}
BOOL ExportCardApi::GetVideoSource(UINT* puiSource, UINT uiCardNumber) {
  return Corvane_Nx4kio_GetVideoSource(puiSource, uiCardNumber);
}
BOOL ExportCardApi::SetVideoSource(UINT uiSource, UINT uiCardNumber) {
  return Corvane_Nx4kio_SetVideoSource(uiSource, uiCardNumber);
}
BOOL ExportCardApi::GetAudioSource(UINT* puiSource, UINT uiCardNumber) {
  return Corvane_Nx4kio_GetAudioSource(puiSource, uiCardNumber);
}
BOOL ExportCardApi::SetAudioSource(UINT uiSource, UINT uiCardNumber) {
  return Corvane_Nx4kio_SetAudioSource(uiSource, uiCardNumber);
}
BOOL ExportCardApi::GetVideoInputStatus(UINT* puiStatus, UINT uiCardNumber, UINT uiSource) {
  return Corvane_Nx4kio_GetVideoInputStatus(puiStatus, uiCardNumber, uiSource);
}
BOOL ExportCardApi::EnableVideoLoopback(UINT uiCardNumber) { return Corvane_Nx4kio_EnableVideoLoopback(uiCardNumber); }
BOOL ExportCardApi::DisableVideoLoopback(UINT uiCardNumber) {
  return Corvane_Nx4kio_DisableVideoLoopback(uiCardNumber);
}
BOOL ExportCardApi::IfSupportVideoDualChannelOutput(UINT uiCardNumber) {
  return Corvane_Nx4kio_IfSupportVideoDualChannelOutput(uiCardNumber);
}
BOOL ExportCardApi::EnableVideoDualChannelOutput(UINT uiCardNumber) {
  return Corvane_Nx4kio_EnableVideoDualChannelOutput(uiCardNumber);
}
BOOL ExportCardApi::DisableVideoDualChannelOutput(UINT uiCardNumber) {
  return Corvane_Nx4kio_DisableVideoDualChannelOutput(uiCardNumber);
}
BOOL ExportCardApi::GetVideoInputContrast(UINT* puiContrast, UINT uiCardNumber) {
  return Corvane_Nx4kio_GetVideoInputContrast(puiContrast, uiCardNumber);
}
BOOL ExportCardApi::SetVideoInputContrast(UINT uiContrast, UINT uiCardNumber) {
  return Corvane_Nx4kio_SetVideoInputContrast(uiContrast, uiCardNumber);
}
BOOL ExportCardApi::GetVideoInputBrightness(UINT* puiLight, UINT uiCardNumber) {
  return Corvane_Nx4kio_GetVideoInputBrightness(puiLight, uiCardNumber);
}
BOOL ExportCardApi::SetVideoInputBrightness(UINT uiLight, UINT uiCardNumber) {
  return Corvane_Nx4kio_SetVideoInputBrightness(uiLight, uiCardNumber);
}
BOOL ExportCardApi::GetVideoInputHue(UINT* puiHue, UINT uiCardNumber) {
  return Corvane_Nx4kio_GetVideoInputHue(puiHue, uiCardNumber);
}
BOOL ExportCardApi::SetVideoInputHue(UINT uiHue, UINT uiCardNumber) {
  return Corvane_Nx4kio_SetVideoInputHue(uiHue, uiCardNumber);
}
BOOL ExportCardApi::GetVideoInputSaturation(UINT* puiSaturation, UINT uiCardNumber) {
  return Corvane_Nx4kio_GetVideoInputSaturation(puiSaturation, uiCardNumber);
}
BOOL ExportCardApi::SetVideoInputSaturation(UINT uiSaturation, UINT uiCardNumber) {
  return Corvane_Nx4kio_SetVideoInputSaturation(uiSaturation, uiCardNumber);
}
BOOL ExportCardApi::GetVideoInputSubSaturation(UINT* puiSaturation, UINT uiSelector, UINT uiCardNumber) {
  return Corvane_Nx4kio_GetVideoInputSubSaturation(puiSaturation, uiSelector, uiCardNumber);
}
BOOL ExportCardApi::SetVideoInputSubSaturation(UINT uiSaturation, UINT uiSelector, UINT uiCardNumber) {
  return Corvane_Nx4kio_SetVideoInputSubSaturation(uiSaturation, uiSelector, uiCardNumber);
}
BOOL ExportCardApi::SetVideoRelayMode(UINT uiRelayNumber, UINT uiMode, UINT uiCardNumber) {
  return Corvane_Nx4400io_SetVideoRelayMode(uiRelayNumber, uiMode, uiCardNumber);
}
BOOL ExportCardApi::GetVideoRelayMode(UINT uiRelayNumber, UINT* puiMode, UINT uiCardNumber) {
  return Corvane_Nx4400io_GetVideoRelayMode(uiRelayNumber, puiMode, uiCardNumber);
}
BOOL ExportCardApi::SetAudioRelayMode(UINT uiRelayNumber, UINT uiMode, UINT uiCardNumber) {
  return Corvane_Nx4400io_SetAudioRelayMode(uiRelayNumber, uiMode, uiCardNumber);
}
BOOL ExportCardApi::GetAudioRelayMode(UINT uiRelayNumber, UINT* puiMode, UINT uiCardNumber) {
  return Corvane_Nx4400io_GetAudioRelayMode(uiRelayNumber, puiMode, uiCardNumber);
}
BOOL ExportCardApi::GetLinePhase(UINT* puiLinePhase, UINT uiCardNumber) {
  return Corvane_Nx4kio_GetLinePhase(puiLinePhase, uiCardNumber);
}
BOOL ExportCardApi::SetLinePhase(UINT uiLinePhase, UINT uiCardNumber) {
  return Corvane_Nx4kio_SetLinePhase(uiLinePhase, uiCardNumber);
}
BOOL ExportCardApi::GetFieldPhase(UINT* puiFieldPhase, UINT uiCardNumber) {
  return Corvane_Nx4kio_GetFieldPhase(puiFieldPhase, uiCardNumber);
}
BOOL ExportCardApi::SetFieldPhase(UINT uiFieldPhase, UINT uiCardNumber) {
  return Corvane_Nx4kio_SetFieldPhase(uiFieldPhase, uiCardNumber);
}
BOOL ExportCardApi::GetSubcarrierPhase(UINT* puiPhase, UINT uiCardNumber) {
  return Corvane_Nx4kio_GetSubcarrierPhase(puiPhase, uiCardNumber);
}
BOOL ExportCardApi::SetSubcarrierPhase(UINT uiPhase, UINT uiCardNumber) {
  return Corvane_Nx4kio_SetSubcarrierPhase(uiPhase, uiCardNumber);
}
BOOL ExportCardApi::GetKeyDelay(UINT* puiKeyDelay, UINT uiCardNumber) {
  return Corvane_Nx4kio_GetKeyDelay(puiKeyDelay, uiCardNumber);
}
BOOL ExportCardApi::SetKeyDelay(UINT uiKeyDelay, UINT uiCardNumber) {
  return Corvane_Nx4kio_SetKeyDelay(uiKeyDelay, uiCardNumber);
}
BOOL ExportCardApi::PhaseAdjust(UINT uiCardNumber) { return Corvane_Nx4kio_PhaseAdjust(uiCardNumber); }
BOOL ExportCardApi::Test(PVOID pCommand, UINT uiLength, UINT uiCardNumber) {
  return Corvane_Nx4kio_Test(pCommand, uiLength, uiCardNumber);
}
BOOL ExportCardApi::InitialFieldEvent(LPCSTR pszEventName, HANDLE* phEvent, UINT uiCardNumber) {
  return Corvane_Nx4kio_InitialFieldEvent(pszEventName, phEvent, uiCardNumber);
}
BOOL ExportCardApi::CloseFieldEvent(HANDLE hEvent, UINT uiCardNumber) {
  return Corvane_Nx4kio_CloseFieldEvent(hEvent, uiCardNumber);
}
BOOL ExportCardApi::WaitForFieldInterrupt(UINT uiCardNumber) {
  return Corvane_Nx4kio_WaitForFieldInterrupt(uiCardNumber);
}
BOOL ExportCardApi::GetCardTimeStamp(LONGLONG* pllTimeStamp, UINT uiCardNumber) {
  return Corvane_Nx4kio_GetCardTimeStamp(pllTimeStamp, uiCardNumber);
}
BOOL ExportCardApi::VideoCaptureStart(UINT uiCardNumber) { return Corvane_Nx4kio_VideoCaptureStart(uiCardNumber); }
BOOL ExportCardApi::VideoCaptureStop(UINT uiCardNumber) { return Corvane_Nx4kio_VideoCaptureStop(uiCardNumber); }
BOOL ExportCardApi::AudioCaptureStart(UINT uiCardNumber) { return Corvane_Nx4kio_AudioCaptureStart(uiCardNumber); }
BOOL ExportCardApi::AudioCaptureStop(UINT uiCardNumber) { return Corvane_Nx4kio_AudioCaptureStop(uiCardNumber); }
BOOL ExportCardApi::SetVideoCaptureFrameType(UINT uiType, UINT uiCardNumber) {
  return Corvane_Nx4kio_SetVideoCaptureFrameType(uiType, uiCardNumber);
}
BOOL ExportCardApi::SetVideoPlaybackFrameType(UINT uiChannel, UINT uiType, UINT uiCardNumber) {
  return Corvane_Nx4kio_SetVideoPlaybackFrameType(uiChannel, uiType, uiCardNumber);
}
BOOL ExportCardApi::GetVideoCaptureBufferStatus(UINT* puiStatus, UINT uiCardNumber) {
  return Corvane_Nx4kio_GetVideoCaptureBufferStatus(puiStatus, uiCardNumber);
}
BOOL ExportCardApi::GetVideoPlaybackBufferStatus(UINT* puiStatus, UINT uiCardNumber) {
  return Corvane_Nx4kio_GetVideoPlaybackBufferStatus(puiStatus, uiCardNumber);
}
BOOL ExportCardApi::GetAudioCaptureBufferStatus(UINT* puiStatus, UINT uiCardNumber) {
  return Corvane_Nx4kio_GetAudioCaptureBufferStatus(puiStatus, uiCardNumber);
}
BOOL ExportCardApi::GetAudioPlaybackBufferStatus(UINT* puiStatus, UINT uiCardNumber) {
  return Corvane_Nx4kio_GetAudioPlaybackBufferStatus(puiStatus, uiCardNumber);
}
BOOL ExportCardApi::ReadOneVideoFrame(LONGLONG* pllFrameTimeStamp, ULONG* pulBuffer, UINT uiCardNumber) {
  return Corvane_Nx4kio_ReadOneVideoFrame(pllFrameTimeStamp, pulBuffer, uiCardNumber);
}
BOOL ExportCardApi::WriteOneVideoFrame(LONGLONG llFrameTimeStamp, ULONG* pulBuffer, UINT uiCardNumber) {
  return Corvane_Nx4kio_WriteOneVideoFrame(llFrameTimeStamp, pulBuffer, uiCardNumber);
}
BOOL ExportCardApi::FlushVideoPlaybackBuffer(UINT uiCardNumber) {
  return Corvane_Nx4kio_FlushVideoPlaybackBuffer(uiCardNumber);
}
BOOL ExportCardApi::ReadOneAudioFrame(LONGLONG* pllFrameTimeStamp, ULONG* pulBuffer, UINT uiCardNumber) {
  return Corvane_Nx4kio_ReadOneAudioFrame(pllFrameTimeStamp, pulBuffer, uiCardNumber);
}
BOOL ExportCardApi::WriteOneAudioFrame(LONGLONG llFrameTimeStamp, ULONG* pulBuffer, UINT uiCardNumber) {
  return Corvane_Nx4kio_WriteOneAudioFrame(llFrameTimeStamp, pulBuffer, uiCardNumber);
}
BOOL ExportCardApi::FlushAudioPlaybackBuffer(UINT uiCardNumber) {
  return Corvane_Nx4kio_FlushAudioPlaybackBuffer(uiCardNumber);
}

uint32_t ExportCardApi::WaitForObject(HANDLE hObject, uint32_t uiMilliseconds) {
  return NxPlat_WaitForObject(hObject, uiMilliseconds);
}
HANDLE ExportCardApi::CreateEvent(bool bManualReset, bool bInitialState) {
  return NxPlat_CreateEvent(nullptr, bManualReset ? 1 : 0, bInitialState ? 1 : 0);
}
BOOL ExportCardApi::SetEvent(HANDLE hEvent) { return NxPlat_SetEvent(hEvent) ? TRUE : FALSE; }
BOOL ExportCardApi::CloseHandle(HANDLE hObject) { return NxPlat_CloseHandle(hObject) ? TRUE : FALSE; }

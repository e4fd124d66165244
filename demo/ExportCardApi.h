// The demo's card interface on the real library: every call goes to the export of the
// same name, and the handle calls to the platform library. Links once libNx4400io.so
// exports the card operations.
#pragma once

#include "CardApi.h"

class ExportCardApi final : public ICardApi {
 public:
  BOOL GetSdkVersion(UINT* puiVersion) override;
  BOOL SetWriteFlag(BOOL bWrite) override;
  BOOL GetTotalCardNumber(UINT* puiTotalCardNumber) override;
  BOOL OpenCard(UINT uiCardNumber) override;
  BOOL CloseCard(UINT uiCardNumber) override;
  BOOL GetCardTypeNumber(UINT* puiCardTypeNo, UINT uiCardNumber) override;
  BOOL GetSerialNumber(ULONG* pulSerialNumber, UINT uiCardNumber) override;
  BOOL GetBoardVersion(UINT* puiVersion, UINT uiCardNumber) override;
  BOOL GetFPGAVersion(UINT* puiVersion, UINT uiCardNumber) override;
  BOOL RestoreDefault(UINT uiCardNumber) override;
  BOOL GetVideoMode(UINT* puiMode, UINT uiCardNumber) override;
  BOOL SetVideoMode(UINT uiMode, UINT uiCardNumber) override;
  BOOL GetSyncSource(UINT* puiSource, UINT uiCardNumber) override;
  BOOL SetSyncSource(UINT uiSource, UINT uiCardNumber) override;
  BOOL GetVideoSource(UINT* puiSource, UINT uiCardNumber) override;
  BOOL SetVideoSource(UINT uiSource, UINT uiCardNumber) override;
  BOOL GetAudioSource(UINT* puiSource, UINT uiCardNumber) override;
  BOOL SetAudioSource(UINT uiSource, UINT uiCardNumber) override;
  BOOL GetVideoInputStatus(UINT* puiStatus, UINT uiCardNumber, UINT uiSource) override;
  BOOL EnableVideoLoopback(UINT uiCardNumber) override;
  BOOL DisableVideoLoopback(UINT uiCardNumber) override;
  BOOL IfSupportVideoDualChannelOutput(UINT uiCardNumber) override;
  BOOL EnableVideoDualChannelOutput(UINT uiCardNumber) override;
  BOOL DisableVideoDualChannelOutput(UINT uiCardNumber) override;
  BOOL GetVideoInputContrast(UINT* puiContrast, UINT uiCardNumber) override;
  BOOL SetVideoInputContrast(UINT uiContrast, UINT uiCardNumber) override;
  BOOL GetVideoInputBrightness(UINT* puiLight, UINT uiCardNumber) override;
  BOOL SetVideoInputBrightness(UINT uiLight, UINT uiCardNumber) override;
  BOOL GetVideoInputHue(UINT* puiHue, UINT uiCardNumber) override;
  BOOL SetVideoInputHue(UINT uiHue, UINT uiCardNumber) override;
  BOOL GetVideoInputSaturation(UINT* puiSaturation, UINT uiCardNumber) override;
  BOOL SetVideoInputSaturation(UINT uiSaturation, UINT uiCardNumber) override;
  BOOL GetVideoInputSubSaturation(UINT* puiSaturation, UINT uiSelector, UINT uiCardNumber) override;
  BOOL SetVideoInputSubSaturation(UINT uiSaturation, UINT uiSelector, UINT uiCardNumber) override;
  BOOL SetVideoRelayMode(UINT uiRelayNumber, UINT uiMode, UINT uiCardNumber) override;
  BOOL GetVideoRelayMode(UINT uiRelayNumber, UINT* puiMode, UINT uiCardNumber) override;
  BOOL SetAudioRelayMode(UINT uiRelayNumber, UINT uiMode, UINT uiCardNumber) override;
  BOOL GetAudioRelayMode(UINT uiRelayNumber, UINT* puiMode, UINT uiCardNumber) override;
  BOOL GetLinePhase(UINT* puiLinePhase, UINT uiCardNumber) override;
  BOOL SetLinePhase(UINT uiLinePhase, UINT uiCardNumber) override;
  BOOL GetFieldPhase(UINT* puiFieldPhase, UINT uiCardNumber) override;
  BOOL SetFieldPhase(UINT uiFieldPhase, UINT uiCardNumber) override;
  BOOL GetSubcarrierPhase(UINT* puiPhase, UINT uiCardNumber) override;
  BOOL SetSubcarrierPhase(UINT uiPhase, UINT uiCardNumber) override;
  BOOL GetKeyDelay(UINT* puiKeyDelay, UINT uiCardNumber) override;
  BOOL SetKeyDelay(UINT uiKeyDelay, UINT uiCardNumber) override;
  BOOL PhaseAdjust(UINT uiCardNumber) override;
  BOOL Test(PVOID pCommand, UINT uiLength, UINT uiCardNumber) override;
  BOOL InitialFieldEvent(LPCSTR pszEventName, HANDLE* phEvent, UINT uiCardNumber) override;
  BOOL CloseFieldEvent(HANDLE hEvent, UINT uiCardNumber) override;
  BOOL WaitForFieldInterrupt(UINT uiCardNumber) override;
  BOOL GetCardTimeStamp(LONGLONG* pllTimeStamp, UINT uiCardNumber) override;
  BOOL VideoCaptureStart(UINT uiCardNumber) override;
  BOOL VideoCaptureStop(UINT uiCardNumber) override;
  BOOL AudioCaptureStart(UINT uiCardNumber) override;
  BOOL AudioCaptureStop(UINT uiCardNumber) override;
  BOOL SetVideoCaptureFrameType(UINT uiType, UINT uiCardNumber) override;
  BOOL SetVideoPlaybackFrameType(UINT uiChannel, UINT uiType, UINT uiCardNumber) override;
  BOOL GetVideoCaptureBufferStatus(UINT* puiStatus, UINT uiCardNumber) override;
  BOOL GetVideoPlaybackBufferStatus(UINT* puiStatus, UINT uiCardNumber) override;
  BOOL GetAudioCaptureBufferStatus(UINT* puiStatus, UINT uiCardNumber) override;
  BOOL GetAudioPlaybackBufferStatus(UINT* puiStatus, UINT uiCardNumber) override;
  BOOL ReadOneVideoFrame(LONGLONG* pllFrameTimeStamp, ULONG* pulBuffer, UINT uiCardNumber) override;
  BOOL WriteOneVideoFrame(LONGLONG llFrameTimeStamp, ULONG* pulBuffer, UINT uiCardNumber) override;
  BOOL FlushVideoPlaybackBuffer(UINT uiCardNumber) override;
  BOOL ReadOneAudioFrame(LONGLONG* pllFrameTimeStamp, ULONG* pulBuffer, UINT uiCardNumber) override;
  BOOL WriteOneAudioFrame(LONGLONG llFrameTimeStamp, ULONG* pulBuffer, UINT uiCardNumber) override;
  BOOL FlushAudioPlaybackBuffer(UINT uiCardNumber) override;
  uint32_t WaitForObject(HANDLE hObject, uint32_t uiMilliseconds) override;
  HANDLE CreateEvent(bool bManualReset, bool bInitialState) override;
  BOOL SetEvent(HANDLE hEvent) override;
  BOOL CloseHandle(HANDLE hObject) override;
};

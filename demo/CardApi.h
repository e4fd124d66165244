// What the demo asks of the SDK: one call per export it uses, with the export's own
// arguments and result (1 success, 0 failure), and the platform library's handle calls
// for the field events and the stop event. ExportCardApi forwards to the real library;
// tests put a recording fake in its place.
#pragma once

#include <Nx4400io.h>

#include <cstdint>

class ICardApi {
 public:
  virtual ~ICardApi() = default;

  // No card.
  virtual BOOL GetSdkVersion(UINT* puiVersion) = 0;
  virtual BOOL SetWriteFlag(BOOL bWrite) = 0;
  virtual BOOL GetTotalCardNumber(UINT* puiTotalCardNumber) = 0;

  // Card, identity, versions.
  virtual BOOL OpenCard(UINT uiCardNumber) = 0;
  virtual BOOL CloseCard(UINT uiCardNumber) = 0;
  virtual BOOL GetCardTypeNumber(UINT* puiCardTypeNo, UINT uiCardNumber) = 0;
  virtual BOOL GetSerialNumber(ULONG* pulSerialNumber, UINT uiCardNumber) = 0;
  virtual BOOL GetBoardVersion(UINT* puiVersion, UINT uiCardNumber) = 0;
  virtual BOOL GetFPGAVersion(UINT* puiVersion, UINT uiCardNumber) = 0;

  // Settings and picture controls.
  virtual BOOL RestoreDefault(UINT uiCardNumber) = 0;
  virtual BOOL GetVideoMode(UINT* puiMode, UINT uiCardNumber) = 0;
  virtual BOOL SetVideoMode(UINT uiMode, UINT uiCardNumber) = 0;
  virtual BOOL GetSyncSource(UINT* puiSource, UINT uiCardNumber) = 0;
  virtual BOOL SetSyncSource(UINT uiSource, UINT uiCardNumber) = 0;
  virtual BOOL GetVideoSource(UINT* puiSource, UINT uiCardNumber) = 0;
  virtual BOOL SetVideoSource(UINT uiSource, UINT uiCardNumber) = 0;
  virtual BOOL GetAudioSource(UINT* puiSource, UINT uiCardNumber) = 0;
  virtual BOOL SetAudioSource(UINT uiSource, UINT uiCardNumber) = 0;
  virtual BOOL GetVideoInputStatus(UINT* puiStatus, UINT uiCardNumber, UINT uiSource) = 0;
  virtual BOOL EnableVideoLoopback(UINT uiCardNumber) = 0;
  virtual BOOL DisableVideoLoopback(UINT uiCardNumber) = 0;
  virtual BOOL IfSupportVideoDualChannelOutput(UINT uiCardNumber) = 0;
  virtual BOOL EnableVideoDualChannelOutput(UINT uiCardNumber) = 0;
  virtual BOOL DisableVideoDualChannelOutput(UINT uiCardNumber) = 0;
  virtual BOOL GetVideoInputContrast(UINT* puiContrast, UINT uiCardNumber) = 0;
  virtual BOOL SetVideoInputContrast(UINT uiContrast, UINT uiCardNumber) = 0;
  virtual BOOL GetVideoInputBrightness(UINT* puiLight, UINT uiCardNumber) = 0;
  virtual BOOL SetVideoInputBrightness(UINT uiLight, UINT uiCardNumber) = 0;
  virtual BOOL GetVideoInputHue(UINT* puiHue, UINT uiCardNumber) = 0;
  virtual BOOL SetVideoInputHue(UINT uiHue, UINT uiCardNumber) = 0;
  virtual BOOL GetVideoInputSaturation(UINT* puiSaturation, UINT uiCardNumber) = 0;
  virtual BOOL SetVideoInputSaturation(UINT uiSaturation, UINT uiCardNumber) = 0;
  virtual BOOL GetVideoInputSubSaturation(UINT* puiSaturation, UINT uiSelector, UINT uiCardNumber) = 0;
  virtual BOOL SetVideoInputSubSaturation(UINT uiSaturation, UINT uiSelector, UINT uiCardNumber) = 0;

  // Relays, phases, key delay, diagnostics.
  virtual BOOL SetVideoRelayMode(UINT uiRelayNumber, UINT uiMode, UINT uiCardNumber) = 0;
  virtual BOOL GetVideoRelayMode(UINT uiRelayNumber, UINT* puiMode, UINT uiCardNumber) = 0;
  virtual BOOL SetAudioRelayMode(UINT uiRelayNumber, UINT uiMode, UINT uiCardNumber) = 0;
  virtual BOOL GetAudioRelayMode(UINT uiRelayNumber, UINT* puiMode, UINT uiCardNumber) = 0;
  virtual BOOL GetLinePhase(UINT* puiLinePhase, UINT uiCardNumber) = 0;
  virtual BOOL SetLinePhase(UINT uiLinePhase, UINT uiCardNumber) = 0;
  virtual BOOL GetFieldPhase(UINT* puiFieldPhase, UINT uiCardNumber) = 0;
  virtual BOOL SetFieldPhase(UINT uiFieldPhase, UINT uiCardNumber) = 0;
  virtual BOOL GetSubcarrierPhase(UINT* puiPhase, UINT uiCardNumber) = 0;
  virtual BOOL SetSubcarrierPhase(UINT uiPhase, UINT uiCardNumber) = 0;
  virtual BOOL GetKeyDelay(UINT* puiKeyDelay, UINT uiCardNumber) = 0;
  virtual BOOL SetKeyDelay(UINT uiKeyDelay, UINT uiCardNumber) = 0;
  virtual BOOL PhaseAdjust(UINT uiCardNumber) = 0;
  virtual BOOL Test(PVOID pCommand, UINT uiLength, UINT uiCardNumber) = 0;

  // Field events and time.
  virtual BOOL InitialFieldEvent(LPCSTR pszEventName, HANDLE* phEvent, UINT uiCardNumber) = 0;
  virtual BOOL CloseFieldEvent(HANDLE hEvent, UINT uiCardNumber) = 0;
  virtual BOOL WaitForFieldInterrupt(UINT uiCardNumber) = 0;
  virtual BOOL GetCardTimeStamp(LONGLONG* pllTimeStamp, UINT uiCardNumber) = 0;

  // Streaming (channel 0).
  virtual BOOL VideoCaptureStart(UINT uiCardNumber) = 0;
  virtual BOOL VideoCaptureStop(UINT uiCardNumber) = 0;
  virtual BOOL AudioCaptureStart(UINT uiCardNumber) = 0;
  virtual BOOL AudioCaptureStop(UINT uiCardNumber) = 0;
  virtual BOOL SetVideoCaptureFrameType(UINT uiType, UINT uiCardNumber) = 0;
  virtual BOOL SetVideoPlaybackFrameType(UINT uiChannel, UINT uiType, UINT uiCardNumber) = 0;
  virtual BOOL GetVideoCaptureBufferStatus(UINT* puiStatus, UINT uiCardNumber) = 0;
  virtual BOOL GetVideoPlaybackBufferStatus(UINT* puiStatus, UINT uiCardNumber) = 0;
  virtual BOOL GetAudioCaptureBufferStatus(UINT* puiStatus, UINT uiCardNumber) = 0;
  virtual BOOL GetAudioPlaybackBufferStatus(UINT* puiStatus, UINT uiCardNumber) = 0;
  virtual BOOL ReadOneVideoFrame(LONGLONG* pllFrameTimeStamp, ULONG* pulBuffer, UINT uiCardNumber) = 0;
  virtual BOOL WriteOneVideoFrame(LONGLONG llFrameTimeStamp, ULONG* pulBuffer, UINT uiCardNumber) = 0;
  virtual BOOL FlushVideoPlaybackBuffer(UINT uiCardNumber) = 0;
  virtual BOOL ReadOneAudioFrame(LONGLONG* pllFrameTimeStamp, ULONG* pulBuffer, UINT uiCardNumber) = 0;
  virtual BOOL WriteOneAudioFrame(LONGLONG llFrameTimeStamp, ULONG* pulBuffer, UINT uiCardNumber) = 0;
  virtual BOOL FlushAudioPlaybackBuffer(UINT uiCardNumber) = 0;

  // Platform handles (nxplatform.h): NXPLAT_WAIT_ codes; null on failure.
  virtual uint32_t WaitForObject(HANDLE hObject, uint32_t uiMilliseconds) = 0;
  virtual HANDLE CreateEvent(bool bManualReset, bool bInitialState) = 0;  // unnamed
  virtual BOOL SetEvent(HANDLE hEvent) = 0;
  virtual BOOL CloseHandle(HANDLE hObject) = 0;
};

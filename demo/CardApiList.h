// The SDK's exports as one list, in the public header's order: the demo's card interface
// (CardApi.h), its forwards to the library (ExportCardApi) and the tests' recording card
// are made from it, and the demo's tests hold it against Nx4400io.h and the library's
// version script, so an export added or changed shows up in all of them at once.
//
// A row is X(family, name, (parameters), (arguments)): the export is
// Corvane_<family>_<name>, returns BOOL like every export, and takes the parameters as the
// header declares them (names included); the arguments are the parameter names in order.
// The demo calls it by <name>.
#pragma once

#include <Nx4400io.h>

// clang-format off
#define NX_CARD_EXPORTS(X) \
  /* No card */ \
  X(Nx4kio, GetSdkVersion, (UINT* puiVersion), (puiVersion)) \
  X(Nx4kio, SetWriteFlag, (BOOL bWrite), (bWrite)) \
  X(Nx4kio, SetWriteLogFileName, (LPCSTR pszFileName), (pszFileName)) \
  /* Card table, identity, versions */ \
  X(Nx4kio, GetTotalCardNumber, (UINT* puiTotalCardNumber), (puiTotalCardNumber)) \
  X(Nx4kio, CardIsOpened, (BOOL* pbIsOpened, UINT uiCardNumber), (pbIsOpened, uiCardNumber)) \
  X(Nx4kio, OpenCard, (UINT uiCardNumber), (uiCardNumber)) \
  X(Nx4kio, CloseCard, (UINT uiCardNumber), (uiCardNumber)) \
  X(Nx4kio, GetCardTypeNumber, (UINT* puiCardTypeNo, UINT uiCardNumber), (puiCardTypeNo, uiCardNumber)) \
  X(Nx4kio, GetSerialNumber, (ULONG* pulSerialNumber, UINT uiCardNumber), (pulSerialNumber, uiCardNumber)) \
  X(Nx4kio, GetBoardVersion, (UINT* puiVersion, UINT uiCardNumber), (puiVersion, uiCardNumber)) \
  X(Nx4kio, GetFPGAVersion, (UINT* puiVersion, UINT uiCardNumber), (puiVersion, uiCardNumber)) \
  X(Nx4kio, GetDriverVersion, (UINT* puiVersion, UINT uiCardNumber), (puiVersion, uiCardNumber)) \
  /* Settings and picture controls */ \
  X(Nx4kio, RestoreDefault, (UINT uiCardNumber), (uiCardNumber)) \
  X(Nx4kio, GetVideoMode, (UINT* puiMode, UINT uiCardNumber), (puiMode, uiCardNumber)) \
  X(Nx4kio, SetVideoMode, (UINT uiMode, UINT uiCardNumber), (uiMode, uiCardNumber)) \
  X(Nx4kio, GetSyncSource, (UINT* puiSource, UINT uiCardNumber), (puiSource, uiCardNumber)) \
  X(Nx4kio, SetSyncSource, (UINT uiSource, UINT uiCardNumber), (uiSource, uiCardNumber)) \
  X(Nx4kio, GetVideoSource, (UINT* puiSource, UINT uiCardNumber), (puiSource, uiCardNumber)) \
  X(Nx4kio, SetVideoSource, (UINT uiSource, UINT uiCardNumber), (uiSource, uiCardNumber)) \
  X(Nx4kio, GetAudioSource, (UINT* puiSource, UINT uiCardNumber), (puiSource, uiCardNumber)) \
  X(Nx4kio, SetAudioSource, (UINT uiSource, UINT uiCardNumber), (uiSource, uiCardNumber)) \
  X(Nx4kio, GetVideoInputStatus, \
    (UINT* puiStatus, UINT uiCardNumber, UINT uiSource), \
    (puiStatus, uiCardNumber, uiSource)) \
  X(Nx4kio, EnableVideoLoopback, (UINT uiCardNumber), (uiCardNumber)) \
  X(Nx4kio, DisableVideoLoopback, (UINT uiCardNumber), (uiCardNumber)) \
  X(Nx4kio, IfSupportVideoDualChannelOutput, (UINT uiCardNumber), (uiCardNumber)) \
  X(Nx4kio, EnableVideoDualChannelOutput, (UINT uiCardNumber), (uiCardNumber)) \
  X(Nx4kio, DisableVideoDualChannelOutput, (UINT uiCardNumber), (uiCardNumber)) \
  X(Nx4kio, GetVideoBlackLevel, (UINT* puiBlackLevel, UINT uiCardNumber), (puiBlackLevel, uiCardNumber)) \
  X(Nx4kio, SetVideoBlackLevel, (UINT uiBlackLevel, UINT uiCardNumber), (uiBlackLevel, uiCardNumber)) \
  X(Nx4kio, GetVideoInputContrast, (UINT* puiContrast, UINT uiCardNumber), (puiContrast, uiCardNumber)) \
  X(Nx4kio, SetVideoInputContrast, (UINT uiContrast, UINT uiCardNumber), (uiContrast, uiCardNumber)) \
  X(Nx4kio, GetVideoInputBrightness, (UINT* puiLight, UINT uiCardNumber), (puiLight, uiCardNumber)) \
  X(Nx4kio, SetVideoInputBrightness, (UINT uiLight, UINT uiCardNumber), (uiLight, uiCardNumber)) \
  X(Nx4kio, GetVideoInputHue, (UINT* puiHue, UINT uiCardNumber), (puiHue, uiCardNumber)) \
  X(Nx4kio, SetVideoInputHue, (UINT uiHue, UINT uiCardNumber), (uiHue, uiCardNumber)) \
  X(Nx4kio, GetVideoInputSaturation, (UINT* puiSaturation, UINT uiCardNumber), (puiSaturation, uiCardNumber)) \
  X(Nx4kio, SetVideoInputSaturation, (UINT uiSaturation, UINT uiCardNumber), (uiSaturation, uiCardNumber)) \
  X(Nx4kio, GetVideoInputSubSaturation, \
    (UINT* puiSaturation, UINT uiSelector, UINT uiCardNumber), \
    (puiSaturation, uiSelector, uiCardNumber)) \
  X(Nx4kio, SetVideoInputSubSaturation, \
    (UINT uiSaturation, UINT uiSelector, UINT uiCardNumber), \
    (uiSaturation, uiSelector, uiCardNumber)) \
  /* Relays, phases, key delay, diagnostics */ \
  X(Nx4400io, SetVideoRelayMode, \
    (UINT uiRelayNumber, UINT uiMode, UINT uiCardNumber), \
    (uiRelayNumber, uiMode, uiCardNumber)) \
  X(Nx4400io, GetVideoRelayMode, \
    (UINT uiRelayNumber, UINT* puiMode, UINT uiCardNumber), \
    (uiRelayNumber, puiMode, uiCardNumber)) \
  X(Nx4400io, SetAudioRelayMode, \
    (UINT uiRelayNumber, UINT uiMode, UINT uiCardNumber), \
    (uiRelayNumber, uiMode, uiCardNumber)) \
  X(Nx4400io, GetAudioRelayMode, \
    (UINT uiRelayNumber, UINT* puiMode, UINT uiCardNumber), \
    (uiRelayNumber, puiMode, uiCardNumber)) \
  X(Nx4kio, GetLinePhase, (UINT* puiLinePhase, UINT uiCardNumber), (puiLinePhase, uiCardNumber)) \
  X(Nx4kio, SetLinePhase, (UINT uiLinePhase, UINT uiCardNumber), (uiLinePhase, uiCardNumber)) \
  X(Nx4kio, GetFieldPhase, (UINT* puiFieldPhase, UINT uiCardNumber), (puiFieldPhase, uiCardNumber)) \
  X(Nx4kio, SetFieldPhase, (UINT uiFieldPhase, UINT uiCardNumber), (uiFieldPhase, uiCardNumber)) \
  X(Nx4kio, GetSubcarrierPhase, (UINT* puiPhase, UINT uiCardNumber), (puiPhase, uiCardNumber)) \
  X(Nx4kio, SetSubcarrierPhase, (UINT uiPhase, UINT uiCardNumber), (uiPhase, uiCardNumber)) \
  X(Nx4kio, GetKeyDelay, (UINT* puiKeyDelay, UINT uiCardNumber), (puiKeyDelay, uiCardNumber)) \
  X(Nx4kio, SetKeyDelay, (UINT uiKeyDelay, UINT uiCardNumber), (uiKeyDelay, uiCardNumber)) \
  X(Nx4kio, PhaseAdjust, (UINT uiCardNumber), (uiCardNumber)) \
  X(Nx4kio, Test, (PVOID pCommand, UINT uiLength, UINT uiCardNumber), (pCommand, uiLength, uiCardNumber)) \
  /* Field events and time */ \
  X(Nx4kio, InitialFieldEvent, \
    (LPCSTR pszEventName, HANDLE* phEvent, UINT uiCardNumber), \
    (pszEventName, phEvent, uiCardNumber)) \
  X(Nx4kio, CloseFieldEvent, (HANDLE hEvent, UINT uiCardNumber), (hEvent, uiCardNumber)) \
  X(Nx4kio, WaitForFieldInterrupt, (UINT uiCardNumber), (uiCardNumber)) \
  X(Nx4kio, GetFieldNumber, (UINT* puiFieldNumber, UINT uiCardNumber), (puiFieldNumber, uiCardNumber)) \
  X(Nx4kio, GetCardTimeStamp, (LONGLONG* pllTimeStamp, UINT uiCardNumber), (pllTimeStamp, uiCardNumber)) \
  X(Nx4kio, GetVideoSyncTimeStamp, (LONGLONG* pllTimeStamp, UINT uiCardNumber), (pllTimeStamp, uiCardNumber)) \
  X(Nx4kio, GetDirectShowTimer, (LONGLONG* pllTimer, UINT uiCardNumber), (pllTimer, uiCardNumber)) \
  /* Streaming (channel 0) */ \
  X(Nx4kio, VideoCaptureStart, (UINT uiCardNumber), (uiCardNumber)) \
  X(Nx4kio, VideoCaptureStop, (UINT uiCardNumber), (uiCardNumber)) \
  X(Nx4kio, AudioCaptureStart, (UINT uiCardNumber), (uiCardNumber)) \
  X(Nx4kio, AudioCaptureStop, (UINT uiCardNumber), (uiCardNumber)) \
  X(Nx4kio, SetVideoCaptureFrameType, (UINT uiType, UINT uiCardNumber), (uiType, uiCardNumber)) \
  X(Nx4kio, SetVideoPlaybackFrameType, \
    (UINT uiChannel, UINT uiType, UINT uiCardNumber), \
    (uiChannel, uiType, uiCardNumber)) \
  X(Nx4kio, GetVideoCaptureBufferStatus, (UINT* puiStatus, UINT uiCardNumber), (puiStatus, uiCardNumber)) \
  X(Nx4kio, GetVideoPlaybackBufferStatus, (UINT* puiStatus, UINT uiCardNumber), (puiStatus, uiCardNumber)) \
  X(Nx4kio, GetAudioCaptureBufferStatus, (UINT* puiStatus, UINT uiCardNumber), (puiStatus, uiCardNumber)) \
  X(Nx4kio, GetAudioPlaybackBufferStatus, (UINT* puiStatus, UINT uiCardNumber), (puiStatus, uiCardNumber)) \
  X(Nx4kio, ReadOneVideoFrame, \
    (LONGLONG* pllFrameTimeStamp, ULONG* pulBuffer, UINT uiCardNumber), \
    (pllFrameTimeStamp, pulBuffer, uiCardNumber)) \
  X(Nx4kio, ReadOneVideoFrameAndSyncFrameTimeDiffer, \
    (LONGLONG* pllFrameTimeStamp, LONG* plTimeDiffer, ULONG* pulBuffer, UINT uiCardNumber), \
    (pllFrameTimeStamp, plTimeDiffer, pulBuffer, uiCardNumber)) \
  X(Nx4kio, WriteOneVideoFrame, \
    (LONGLONG llFrameTimeStamp, ULONG* pulBuffer, UINT uiCardNumber), \
    (llFrameTimeStamp, pulBuffer, uiCardNumber)) \
  X(Nx4kio, FlushVideoPlaybackBuffer, (UINT uiCardNumber), (uiCardNumber)) \
  X(Nx4kio, ReadOneAudioFrame, \
    (LONGLONG* pllFrameTimeStamp, ULONG* pulBuffer, UINT uiCardNumber), \
    (pllFrameTimeStamp, pulBuffer, uiCardNumber)) \
  X(Nx4kio, WriteOneAudioFrame, \
    (LONGLONG llFrameTimeStamp, ULONG* pulBuffer, UINT uiCardNumber), \
    (llFrameTimeStamp, pulBuffer, uiCardNumber)) \
  X(Nx4kio, FlushAudioPlaybackBuffer, (UINT uiCardNumber), (uiCardNumber))
// clang-format on

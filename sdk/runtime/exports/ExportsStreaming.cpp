// The exports of field events, the card's clocks and streaming on channel 0: capture
// start and stop, frame types, buffer status, frame reads and writes and flushes. The
// frame calls write a line only when they fail, so a stream costs no log work.
#include <cinttypes>

#include "ExportFrame.h"
#include "Nx4400io.h"
#include "SdkApi.h"

namespace {

// The frame calls' failure line: "%s uiCardNumber=%d<sep>llFrameTimeStamp=... pulBuffer=...
// result=0", the stamp as a 64-bit decimal and the buffer's address as a number.
void FrameFailureLine(ExportLine& line, const ExportFrame& frame, const char* pszSeparator, UINT uiCardNumber,
                      LONGLONG llTimeStamp, const void* pBuffer) {
  // Only the frame exports call this, and only after their API call has returned false, so the
  // result field is always printed as FALSE (0). The buffer is printed as its address, not its
  // contents. The separator sits between the card number and the stamp: the video read passes two
  // spaces and the other frame calls pass one, so their lines differ by that spacing.
  line.Format("%s uiCardNumber=%d%sllFrameTimeStamp=%" PRId64 " pulBuffer=%" PRIuPTR " result=%d", frame.pszName,
              AsInt(uiCardNumber), pszSeparator, int64_t(llTimeStamp), AsNumber(pBuffer), FALSE);
}

// A read of one value into the caller's variable, without a line.
template <class T, class Operation>
BOOL QuietGetExport(const ExportFrame& frame, UINT uiCardNumber, const char* pszArgument, T* pValue, Operation&& op) {
  // The callback ignores its line argument, so these getters format nothing, whether they succeed
  // or fail.
  return RunApiExport(frame, uiCardNumber, [&](CNx4400ioSdkApi& api, ExportLine&) {
    // RefuseNullArgument returns true when it refuses, so op never sees a null pointer and the API
    // is not called at all in that case.
    if (RefuseNullArgument(frame, pszArgument, pValue)) return FALSE;
    // The API's BOOL is passed back unchanged; only the API call writes the caller's variable.
    return op(api, pValue);
  });
}

}  // namespace

extern "C" {

// ---- Field events and time --------------------------------------------------------------

BOOL NX4K_CALL Corvane_Nx4kio_InitialFieldEvent(LPCSTR pszEventName, HANDLE* phEvent, UINT uiCardNumber) {
  // __LINE__ stores this declaration's own line in the frame, so moving the declaration changes
  // the recorded number.
  static constexpr ExportFrame kFrame{"Corvane_Nx4kio_InitialFieldEvent", __LINE__, ExportLog::EntryResult};
  return RunApiExport(kFrame, uiCardNumber, [&](CNx4400ioSdkApi& api, ExportLine& line) {
    // The checks run in order and return at the first refusal: if both pointers are null, only
    // pszEventName is refused.
    if (RefuseNullArgument(kFrame, "pszEventName", pszEventName)) return FALSE;
    if (RefuseNullArgument(kFrame, "phEvent", phEvent)) return FALSE;
    const BOOL result = api.InitialFieldEvent(pszEventName, phEvent);
    // This runs after the call whatever it returned, so the logged handle is whatever *phEvent
    // holds then. phEvent is known to be non-null because of the check above.
    line.Format("%s uiCardNumber=%d hEvent=%" PRIuPTR " result=%d", kFrame.pszName, AsInt(uiCardNumber),
                AsNumber(*phEvent), result);
    return result;
  });
}

// Handle 0 closes every field event of the card. The result is the close's own: 0 for a
// handle that is not registered.
BOOL NX4K_CALL Corvane_Nx4kio_CloseFieldEvent(HANDLE hEvent, UINT uiCardNumber) {
  static constexpr ExportFrame kFrame{"Corvane_Nx4kio_CloseFieldEvent", __LINE__, ExportLog::EntryResult};
  return RunApiExport(kFrame, uiCardNumber, [&](CNx4400ioSdkApi& api, ExportLine& line) {
    // The call runs before the line is formatted. The line records the card and handle but not the
    // result, which is only returned.
    const BOOL result = api.CloseFieldEvent(hEvent);
    line.Format("%s uiCardNumber=%d hEvent=%" PRIuPTR, kFrame.pszName, AsInt(uiCardNumber), AsNumber(hEvent));
    return result;
  });
}

BOOL NX4K_CALL Corvane_Nx4kio_WaitForFieldInterrupt(UINT uiCardNumber) {
  // With ExportLog::None and a lambda that ignores the line, nothing is formatted around the wait.
  static constexpr ExportFrame kFrame{"Corvane_Nx4kio_WaitForFieldInterrupt", __LINE__, ExportLog::None};
  return RunApiExport(kFrame, uiCardNumber,
                      [](CNx4400ioSdkApi& api, ExportLine&) { return api.WaitForFieldInterrupt(); });
}

BOOL NX4K_CALL Corvane_Nx4kio_GetFieldNumber(UINT* puiFieldNumber, UINT uiCardNumber) {
  static constexpr ExportFrame kFrame{"Corvane_Nx4kio_GetFieldNumber", __LINE__, ExportLog::None};
  // The quoted name matches the parameter, so a refusal names the argument the caller actually
  // passed.
  return QuietGetExport(kFrame, uiCardNumber, "puiFieldNumber", puiFieldNumber,
                        [](CNx4400ioSdkApi& api, UINT* p) { return api.GetFieldNumber(p); });
}

BOOL NX4K_CALL Corvane_Nx4kio_GetCardTimeStamp(LONGLONG* pllTimeStamp, UINT uiCardNumber) {
  static constexpr ExportFrame kFrame{"Corvane_Nx4kio_GetCardTimeStamp", __LINE__, ExportLog::None};
  // Channel 0 is fixed here; the caller cannot choose the channel whose stamp is read.
  return QuietGetExport(kFrame, uiCardNumber, "pllTimeStamp", pllTimeStamp,
                        [](CNx4400ioSdkApi& api, LONGLONG* p) { return api.GetCardTimeStamp(0, p); });
}

BOOL NX4K_CALL Corvane_Nx4kio_GetVideoSyncTimeStamp(LONGLONG* pllTimeStamp, UINT uiCardNumber) {
  static constexpr ExportFrame kFrame{"Corvane_Nx4kio_GetVideoSyncTimeStamp", __LINE__, ExportLog::None};
  // Like the card stamp, this always reads channel 0.
  return QuietGetExport(kFrame, uiCardNumber, "pllTimeStamp", pllTimeStamp,
                        [](CNx4400ioSdkApi& api, LONGLONG* p) { return api.GetVideoSyncTimeStamp(0, p); });
}

BOOL NX4K_CALL Corvane_Nx4kio_GetDirectShowTimer(LONGLONG* pllTimer, UINT uiCardNumber) {
  static constexpr ExportFrame kFrame{"Corvane_Nx4kio_GetDirectShowTimer", __LINE__, ExportLog::None};
  // Unlike the two stamp reads above, this API call takes no channel.
  return QuietGetExport(kFrame, uiCardNumber, "pllTimer", pllTimer,
                        [](CNx4400ioSdkApi& api, LONGLONG* p) { return api.GetDirectShowTimer(p); });
}

// ---- Capture control, frame types, buffer status -----------------------------------------

BOOL NX4K_CALL Corvane_Nx4kio_VideoCaptureStart(UINT uiCardNumber) {
  static constexpr ExportFrame kFrame{"Corvane_Nx4kio_VideoCaptureStart", __LINE__, ExportLog::EntryResult};
  // PlainExport takes a lambda that receives only the API; the capture start is always on channel
  // 0.
  return PlainExport(kFrame, uiCardNumber, [](CNx4400ioSdkApi& api) { return api.VideoCaptureStart(0); });
}

BOOL NX4K_CALL Corvane_Nx4kio_VideoCaptureStop(UINT uiCardNumber) {
  static constexpr ExportFrame kFrame{"Corvane_Nx4kio_VideoCaptureStop", __LINE__, ExportLog::EntryResult};
  // The stop is sent to channel 0, the same channel the start uses.
  return PlainExport(kFrame, uiCardNumber, [](CNx4400ioSdkApi& api) { return api.VideoCaptureStop(0); });
}

BOOL NX4K_CALL Corvane_Nx4kio_AudioCaptureStart(UINT uiCardNumber) {
  static constexpr ExportFrame kFrame{"Corvane_Nx4kio_AudioCaptureStart", __LINE__, ExportLog::EntryResult};
  return PlainExport(kFrame, uiCardNumber, [](CNx4400ioSdkApi& api) { return api.AudioCaptureStart(0); });
}

BOOL NX4K_CALL Corvane_Nx4kio_AudioCaptureStop(UINT uiCardNumber) {
  static constexpr ExportFrame kFrame{"Corvane_Nx4kio_AudioCaptureStop", __LINE__, ExportLog::EntryResult};
  return PlainExport(kFrame, uiCardNumber, [](CNx4400ioSdkApi& api) { return api.AudioCaptureStop(0); });
}

// The capture frame type is set on channel 0, whatever channel playback uses.
BOOL NX4K_CALL Corvane_Nx4kio_SetVideoCaptureFrameType(UINT uiType, UINT uiCardNumber) {
  static constexpr ExportFrame kFrame{"Corvane_Nx4kio_SetVideoCaptureFrameType", __LINE__, ExportLog::EntryResult};
  // The format string has four conversions (%s and three %d) that SetValueExport fills. The double
  // space before uiType is part of the logged text.
  return SetValueExport(kFrame, uiCardNumber, uiType, "%s uiCardNumber=%d  uiType=%d result=%d",
                        [](CNx4400ioSdkApi& api, UINT v) { return api.SetVideoCaptureFrameType(0, v); });
}

// The one streaming export that passes the caller's channel (1 takes the key output).
BOOL NX4K_CALL Corvane_Nx4kio_SetVideoPlaybackFrameType(UINT uiChannel, UINT uiType, UINT uiCardNumber) {
  static constexpr ExportFrame kFrame{"Corvane_Nx4kio_SetVideoPlaybackFrameType", __LINE__, ExportLog::EntryResult};
  // Unlike the capture setter, this lambda captures by reference to reach uiChannel. The channel
  // itself does not appear in the log line.
  return SetValueExport(kFrame, uiCardNumber, uiType, "%s uiCardNumber=%d  uiType=%d result=%d",
                        [&](CNx4400ioSdkApi& api, UINT v) { return api.SetVideoPlaybackFrameType(uiChannel, v); });
}

BOOL NX4K_CALL Corvane_Nx4kio_GetVideoCaptureBufferStatus(UINT* puiStatus, UINT uiCardNumber) {
  static constexpr ExportFrame kFrame{"Corvane_Nx4kio_GetVideoCaptureBufferStatus", __LINE__, ExportLog::None};
  // All four buffer status reads below pass channel 0 and format no line.
  return QuietGetExport(kFrame, uiCardNumber, "puiStatus", puiStatus,
                        [](CNx4400ioSdkApi& api, UINT* p) { return api.GetVideoCaptureBufferStatus(0, p); });
}

BOOL NX4K_CALL Corvane_Nx4kio_GetVideoPlaybackBufferStatus(UINT* puiStatus, UINT uiCardNumber) {
  static constexpr ExportFrame kFrame{"Corvane_Nx4kio_GetVideoPlaybackBufferStatus", __LINE__, ExportLog::None};
  return QuietGetExport(kFrame, uiCardNumber, "puiStatus", puiStatus,
                        [](CNx4400ioSdkApi& api, UINT* p) { return api.GetVideoPlaybackBufferStatus(0, p); });
}

BOOL NX4K_CALL Corvane_Nx4kio_GetAudioCaptureBufferStatus(UINT* puiStatus, UINT uiCardNumber) {
  static constexpr ExportFrame kFrame{"Corvane_Nx4kio_GetAudioCaptureBufferStatus", __LINE__, ExportLog::None};
  return QuietGetExport(kFrame, uiCardNumber, "puiStatus", puiStatus,
                        [](CNx4400ioSdkApi& api, UINT* p) { return api.GetAudioCaptureBufferStatus(0, p); });
}

BOOL NX4K_CALL Corvane_Nx4kio_GetAudioPlaybackBufferStatus(UINT* puiStatus, UINT uiCardNumber) {
  static constexpr ExportFrame kFrame{"Corvane_Nx4kio_GetAudioPlaybackBufferStatus", __LINE__, ExportLog::None};
  return QuietGetExport(kFrame, uiCardNumber, "puiStatus", puiStatus,
                        [](CNx4400ioSdkApi& api, UINT* p) { return api.GetAudioPlaybackBufferStatus(0, p); });
}

// ---- Frames ----------------------------------------------------------------------------------

BOOL NX4K_CALL Corvane_Nx4kio_ReadOneVideoFrame(LONGLONG* pllFrameTimeStamp, ULONG* pulBuffer, UINT uiCardNumber) {
  // FailureOnly: a successful read returns before the line is touched.
  static constexpr ExportFrame kFrame{"Corvane_Nx4kio_ReadOneVideoFrame", __LINE__, ExportLog::FailureOnly};
  return RunApiExport(kFrame, uiCardNumber, [&](CNx4400ioSdkApi& api, ExportLine& line) {
    // The check short-circuits: if the stamp pointer is null, the buffer pointer is not checked or
    // named.
    if (RefuseNullArgument(kFrame, "pllFrameTimeStamp", pllFrameTimeStamp) ||
        RefuseNullArgument(kFrame, "pulBuffer", pulBuffer))
      return FALSE;
    // Success returns TRUE at once, with no formatting work on the streaming path.
    if (api.ReadOneVideoFrame(0, pllFrameTimeStamp, pulBuffer)) return TRUE;
    // The stamp is read back after the failed call, so it shows whatever the API left there or the
    // caller's earlier value. The two-space separator belongs to this export only.
    FrameFailureLine(line, kFrame, "  ", uiCardNumber, *pllFrameTimeStamp, pulBuffer);
    return FALSE;
  });
}

BOOL NX4K_CALL Corvane_Nx4kio_ReadOneVideoFrameAndSyncFrameTimeDiffer(LONGLONG* pllFrameTimeStamp, LONG* plTimeDiffer,
                                                                      ULONG* pulBuffer, UINT uiCardNumber) {
  static constexpr ExportFrame kFrame{"Corvane_Nx4kio_ReadOneVideoFrameAndSyncFrameTimeDiffer", __LINE__,
                                      ExportLog::FailureOnly};
  // Same flow as the plain video read, with a third output for the time difference.
  return RunApiExport(kFrame, uiCardNumber, [&](CNx4400ioSdkApi& api, ExportLine& line) {
    // Pointers are checked in parameter order: the stamp, then the difference, then the buffer.
    // The first null one ends the call.
    if (RefuseNullArgument(kFrame, "pllFrameTimeStamp", pllFrameTimeStamp) ||
        RefuseNullArgument(kFrame, "plTimeDiffer", plTimeDiffer) || RefuseNullArgument(kFrame, "pulBuffer", pulBuffer))
      return FALSE;
    if (api.ReadOneVideoFrameAndSyncFrameTimeDiffer(0, pllFrameTimeStamp, plTimeDiffer, pulBuffer)) return TRUE;
    // The time difference is not part of the failure line; only the stamp and the buffer address
    // are.
    FrameFailureLine(line, kFrame, " ", uiCardNumber, *pllFrameTimeStamp, pulBuffer);
    return FALSE;
  });
}

BOOL NX4K_CALL Corvane_Nx4kio_WriteOneVideoFrame(LONGLONG llFrameTimeStamp, ULONG* pulBuffer, UINT uiCardNumber) {
  static constexpr ExportFrame kFrame{"Corvane_Nx4kio_WriteOneVideoFrame", __LINE__, ExportLog::FailureOnly};
  // A write takes its stamp by value, so only the buffer pointer needs a null check.
  return RunApiExport(kFrame, uiCardNumber, [&](CNx4400ioSdkApi& api, ExportLine& line) {
    if (RefuseNullArgument(kFrame, "pulBuffer", pulBuffer)) return FALSE;
    if (api.WriteOneVideoFrame(0, llFrameTimeStamp, pulBuffer)) return TRUE;
    // The stamp logged is the caller's own value, exactly as passed.
    FrameFailureLine(line, kFrame, " ", uiCardNumber, llFrameTimeStamp, pulBuffer);
    return FALSE;
  });
}

BOOL NX4K_CALL Corvane_Nx4kio_FlushVideoPlaybackBuffer(UINT uiCardNumber) {
  static constexpr ExportFrame kFrame{"Corvane_Nx4kio_FlushVideoPlaybackBuffer", __LINE__, ExportLog::EntryResult};
  // The playback buffer of channel 0 is flushed through the plain path, with no arguments to
  // check.
  return PlainExport(kFrame, uiCardNumber, [](CNx4400ioSdkApi& api) { return api.FlushVideoPlaybackBuffer(0); });
}

BOOL NX4K_CALL Corvane_Nx4kio_ReadOneAudioFrame(LONGLONG* pllFrameTimeStamp, ULONG* pulBuffer, UINT uiCardNumber) {
  static constexpr ExportFrame kFrame{"Corvane_Nx4kio_ReadOneAudioFrame", __LINE__, ExportLog::FailureOnly};
  return RunApiExport(kFrame, uiCardNumber, [&](CNx4400ioSdkApi& api, ExportLine& line) {
    if (RefuseNullArgument(kFrame, "pllFrameTimeStamp", pllFrameTimeStamp) ||
        RefuseNullArgument(kFrame, "pulBuffer", pulBuffer))
      return FALSE;
    // A successful audio read returns at once with no line, just like the video read.
    if (api.ReadOneAudioFrame(0, pllFrameTimeStamp, pulBuffer)) return TRUE;
    // As in the video read, the stamp is read through the pointer after the failure, but with a
    // single space as separator.
    FrameFailureLine(line, kFrame, " ", uiCardNumber, *pllFrameTimeStamp, pulBuffer);
    return FALSE;
  });
}

BOOL NX4K_CALL Corvane_Nx4kio_WriteOneAudioFrame(LONGLONG llFrameTimeStamp, ULONG* pulBuffer, UINT uiCardNumber) {
  static constexpr ExportFrame kFrame{"Corvane_Nx4kio_WriteOneAudioFrame", __LINE__, ExportLog::FailureOnly};
  return RunApiExport(kFrame, uiCardNumber, [&](CNx4400ioSdkApi& api, ExportLine& line) {
    if (RefuseNullArgument(kFrame, "pulBuffer", pulBuffer)) return FALSE;
    // A successful write returns at once; on failure the line shows the given stamp and the
    // buffer's address.
    if (api.WriteOneAudioFrame(0, llFrameTimeStamp, pulBuffer)) return TRUE;
    FrameFailureLine(line, kFrame, " ", uiCardNumber, llFrameTimeStamp, pulBuffer);
    return FALSE;
  });
}

BOOL NX4K_CALL Corvane_Nx4kio_FlushAudioPlaybackBuffer(UINT uiCardNumber) {
  static constexpr ExportFrame kFrame{"Corvane_Nx4kio_FlushAudioPlaybackBuffer", __LINE__, ExportLog::EntryResult};
  // The audio playback flush is fixed to channel 0, like the video flush.
  return PlainExport(kFrame, uiCardNumber, [](CNx4400ioSdkApi& api) { return api.FlushAudioPlaybackBuffer(0); });
}

}  // extern "C"

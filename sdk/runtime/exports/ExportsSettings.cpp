// The exports of the card's settings: defaults, standard, sync and sources with their
// public codes, input status, loopback and dual output, picture controls, relays,
// phases, key delay, phase adjustment and the diagnostic command. Every one works on
// channel 0 where the operation takes a channel.
#include "ExportCodeMaps.h"
#include "ExportFrame.h"
#include "Nx4400io.h"
#include "SdkApi.h"

namespace {

// Video relay numbers are checked after subtracting kPublicVideoRelayBase: public 10 becomes relay
// 0 and 11 becomes 1, while 12 gives 2, which fails; 9 wraps around as an unsigned value to a huge
// number and fails as well.
constexpr UINT kVideoRelays = 2;  // public 10 and 11
// Audio relays keep their public numbers, so 0 and 1 pass unchanged and any value of 2 or more
// fails.
constexpr UINT kAudioRelays = 2;
// Sub-saturation selectors 0 and 1 are accepted; any other selector fails before the card is
// called.
constexpr UINT kSelectors = 2;

// A Get of a stored source through its map: a failed read returns 0 at once, with
// nothing stored and no line.
BOOL SourceGetExport(const ExportFrame& frame, UINT uiCardNumber, UINT* puiSource, const CCodeMap& map,
                     BOOL (CSdkApi::*get)(UINT, UINT*)) {
  // Both callers pass EntryResult frames, so the entry line is written before the card check even
  // when the read later fails.
  return RunApiExport(frame, uiCardNumber, [&](CNx4400ioSdkApi& api, ExportLine& line) {
    // The pointer is checked inside the operation, after the card check, so a closed card fails
    // with no null line even when puiSource is null.
    if (RefuseNullArgument(frame, "puiSource", puiSource)) return FALSE;
    UINT uiInternal = 0;
    // The read goes through the member pointer on channel 0 into a local; on failure the operation
    // returns before formatting, the line stays empty so RunCardExport writes no result line, and
    // the caller's variable keeps its old value.
    if (!(api.*get)(0, &uiInternal)) return FALSE;
    *puiSource = map.ToPublic(uiInternal);
    // Only the success path reaches this line, so the result printed is TRUE itself.
    line.Format("%s uiCardNumber=%d uiSource=%d result=%d", frame.pszName, AsInt(uiCardNumber), AsInt(*puiSource),
                TRUE);
    return TRUE;
  });
}

}  // namespace

extern "C" {

// With EntryResult, a failed card check leaves only the entry line; a passed one adds the result
// line whatever the result.
BOOL NX4K_CALL Corvane_Nx4kio_RestoreDefault(UINT uiCardNumber) {
  static constexpr ExportFrame kFrame{"Corvane_Nx4kio_RestoreDefault", __LINE__, ExportLog::EntryResult};
  return PlainExport(kFrame, uiCardNumber, [](CNx4400ioSdkApi& api) { return api.RestoreDefault(); });
}

BOOL NX4K_CALL Corvane_Nx4kio_GetVideoMode(UINT* puiMode, UINT uiCardNumber) {
  static constexpr ExportFrame kFrame{"Corvane_Nx4kio_GetVideoMode", __LINE__, ExportLog::EntryResult};
  // A null puiMode is refused with its own log line before the card is asked; otherwise the line
  // prints whatever *puiMode holds after the call, even when the call failed.
  return GetValueExport(kFrame, uiCardNumber, "puiMode", puiMode, "%s uiCardNumber=%d uiMode=%d result=%d",
                        [](CNx4400ioSdkApi& api, UINT* p) { return api.GetVideoMode(p); });
}

BOOL NX4K_CALL Corvane_Nx4kio_SetVideoMode(UINT uiMode, UINT uiCardNumber) {
  static constexpr ExportFrame kFrame{"Corvane_Nx4kio_SetVideoMode", __LINE__, ExportLog::EntryResult};
  // The API takes a BOOL, so every non-zero mode becomes TRUE: 1 and 2 select the same mode, while
  // the result line still logs the value passed, here 2.
  return SetValueExport(kFrame, uiCardNumber, uiMode, "%s uiCardNumber=%d uiMode=%d result=%d",
                        [](CNx4400ioSdkApi& api, UINT v) { return api.SetVideoMode(v != 0 ? TRUE : FALSE); });
}

// The code is mapped and stored, and the line written, whether the read succeeded or
// not; a code the board cannot give reads as the internal reference.
BOOL NX4K_CALL Corvane_Nx4kio_GetSyncSource(UINT* puiSource, UINT uiCardNumber) {
  static constexpr ExportFrame kFrame{"Corvane_Nx4kio_GetSyncSource", __LINE__, ExportLog::EntryResult};
  return RunApiExport(kFrame, uiCardNumber, [&](CNx4400ioSdkApi& api, ExportLine& line) {
    if (RefuseNullArgument(kFrame, "puiSource", puiSource)) return FALSE;
    // No pair in SyncSourceMap has this internal code, so if the read leaves it untouched, the
    // public code becomes the fallback 128.
    UINT uiInternal = 0xFFFFFFFFu;
    // Any non-zero answer is folded to TRUE, so the result logged and returned is 0 or 1.
    const BOOL result = api.GetSyncSource(&uiInternal) ? TRUE : FALSE;
    *puiSource = SyncSourceMap.ToPublic(uiInternal);
    line.Format("%s uiCardNumber=%d uiSource=%d result=%d", kFrame.pszName, AsInt(uiCardNumber), AsInt(*puiSource),
                result);
    return result;
  });
}

BOOL NX4K_CALL Corvane_Nx4kio_SetSyncSource(UINT uiSource, UINT uiCardNumber) {
  static constexpr ExportFrame kFrame{"Corvane_Nx4kio_SetSyncSource", __LINE__, ExportLog::EntryResult};
  // ToInternal turns public 32 into 16 and 4 into 35 and keeps 0 and 128; any other code, for
  // example 5, goes to 128, so an unknown public code selects the internal reference instead of
  // failing, and the line shows the public code as passed.
  return SetValueExport(kFrame, uiCardNumber, uiSource, "%s uiCardNumber=%d  uiSource=%d result=%d",
                        [](CNx4400ioSdkApi& api, UINT v) { return api.SetSyncSource(SyncSourceMap.ToInternal(v)); });
}

BOOL NX4K_CALL Corvane_Nx4kio_GetVideoSource(UINT* puiSource, UINT uiCardNumber) {
  static constexpr ExportFrame kFrame{"Corvane_Nx4kio_GetVideoSource", __LINE__, ExportLog::EntryResult};
  // The video source of channel 0; internal 8, 9 and 10 read as public 5, 6 and 7.
  return SourceGetExport(kFrame, uiCardNumber, puiSource, VideoSourceMap, &CSdkApi::GetVideoSource);
}

BOOL NX4K_CALL Corvane_Nx4kio_SetVideoSource(UINT uiSource, UINT uiCardNumber) {
  static constexpr ExportFrame kFrame{"Corvane_Nx4kio_SetVideoSource", __LINE__, ExportLog::EntryResult};
  // A public code missing from the map, for example 3, becomes internal 0, the same as public 0,
  // and is still sent to the card; the line logs 3.
  return SetValueExport(
      kFrame, uiCardNumber, uiSource, "%s uiCardNumber=%d  uiSource=%d result=%d",
      [](CNx4400ioSdkApi& api, UINT v) { return api.SetVideoSource(0, VideoSourceMap.ToInternal(v)); });
}

BOOL NX4K_CALL Corvane_Nx4kio_GetAudioSource(UINT* puiSource, UINT uiCardNumber) {
  static constexpr ExportFrame kFrame{"Corvane_Nx4kio_GetAudioSource", __LINE__, ExportLog::EntryResult};
  // Internal 1 reads as public 2 and internal 16 as public 1, so these two public codes differ
  // from the internal ones.
  return SourceGetExport(kFrame, uiCardNumber, puiSource, AudioSourceMap, &CSdkApi::GetAudioSource);
}

BOOL NX4K_CALL Corvane_Nx4kio_SetAudioSource(UINT uiSource, UINT uiCardNumber) {
  static constexpr ExportFrame kFrame{"Corvane_Nx4kio_SetAudioSource", __LINE__, ExportLog::EntryResult};
  // An unknown public code becomes internal 0, the same as public 0.
  return SetValueExport(
      kFrame, uiCardNumber, uiSource, "%s uiCardNumber=%d uiSource=%d result=%d",
      [](CNx4400ioSdkApi& api, UINT v) { return api.SetAudioSource(0, AudioSourceMap.ToInternal(v)); });
}

// The internal reference is always there: its status is 1 without asking the card.
BOOL NX4K_CALL Corvane_Nx4kio_GetVideoInputStatus(UINT* puiStatus, UINT uiCardNumber, UINT uiSource) {
  // With ExportLog::None there is neither an entry line nor a result line; RefuseNullArgument
  // writes its line directly, so a null puiStatus gives the only line this export itself writes.
  static constexpr ExportFrame kFrame{"Corvane_Nx4kio_GetVideoInputStatus", __LINE__, ExportLog::None};
  return RunApiExport(kFrame, uiCardNumber, [&](CNx4400ioSdkApi& api, ExportLine&) {
    if (RefuseNullArgument(kFrame, "puiStatus", puiStatus)) return FALSE;
    // The card check in RunApiExport has already run, so even for this source a closed or unknown
    // card number fails.
    if (uiSource == NX4K_SYNC_INTERNAL) {
      *puiStatus = 1;
      return TRUE;
    }
    BOOL bLocked = FALSE;
    // Other public codes go through InputStatusSourceMap: 32 asks for internal 16, 4 for 35, 0 to
    // 2 pass unchanged, and an unlisted code is sent as 128. A failed query returns FALSE and
    // leaves *puiStatus untouched.
    if (!api.GetVideoInputStatus(InputStatusSourceMap.ToInternal(uiSource), &bLocked)) return FALSE;
    *puiStatus = bLocked ? 1 : 0;
    return TRUE;
  });
}

BOOL NX4K_CALL Corvane_Nx4kio_EnableVideoLoopback(UINT uiCardNumber) {
  static constexpr ExportFrame kFrame{"Corvane_Nx4kio_EnableVideoLoopback", __LINE__, ExportLog::EntryResult};
  // Loopback takes no channel argument here, unlike the picture controls, which all pass channel
  // 0.
  return PlainExport(kFrame, uiCardNumber, [](CNx4400ioSdkApi& api) { return api.EnableVideoLoopback(); });
}

BOOL NX4K_CALL Corvane_Nx4kio_DisableVideoLoopback(UINT uiCardNumber) {
  static constexpr ExportFrame kFrame{"Corvane_Nx4kio_DisableVideoLoopback", __LINE__, ExportLog::EntryResult};
  return PlainExport(kFrame, uiCardNumber, [](CNx4400ioSdkApi& api) { return api.DisableVideoLoopback(); });
}

// The answer is the result.
BOOL NX4K_CALL Corvane_Nx4kio_IfSupportVideoDualChannelOutput(UINT uiCardNumber) {
  // A 0 here means either that the card cannot output dual channels or that the card check failed;
  // the return value alone does not tell them apart, though only the card failure leaves no result
  // line.
  static constexpr ExportFrame kFrame{"Corvane_Nx4kio_IfSupportVideoDualChannelOutput", __LINE__,
                                      ExportLog::EntryResult};
  return PlainExport(kFrame, uiCardNumber, [](CNx4400ioSdkApi& api) { return api.IfSupportVideoDualChannelOutput(); });
}

BOOL NX4K_CALL Corvane_Nx4kio_EnableVideoDualChannelOutput(UINT uiCardNumber) {
  // Enabling reports the API's result as it is; this export does not ask
  // IfSupportVideoDualChannelOutput first.
  static constexpr ExportFrame kFrame{"Corvane_Nx4kio_EnableVideoDualChannelOutput", __LINE__, ExportLog::EntryResult};
  return PlainExport(kFrame, uiCardNumber, [](CNx4400ioSdkApi& api) { return api.EnableVideoDualChannelOutput(); });
}

BOOL NX4K_CALL Corvane_Nx4kio_DisableVideoDualChannelOutput(UINT uiCardNumber) {
  static constexpr ExportFrame kFrame{"Corvane_Nx4kio_DisableVideoDualChannelOutput", __LINE__, ExportLog::EntryResult};
  return PlainExport(kFrame, uiCardNumber, [](CNx4400ioSdkApi& api) { return api.DisableVideoDualChannelOutput(); });
}

// The black level is not adjustable: the Get leaves the caller's value as it was.
BOOL NX4K_CALL Corvane_Nx4kio_GetVideoBlackLevel(UINT* puiBlackLevel, UINT uiCardNumber) {
  static constexpr ExportFrame kFrame{"Corvane_Nx4kio_GetVideoBlackLevel", __LINE__, ExportLog::EntryResult};
  // Because the Get stores nothing, the logged uiBlackLevel is whatever the caller's variable held
  // before the call.
  return GetValueExport(kFrame, uiCardNumber, "puiBlackLevel", puiBlackLevel,
                        "%s uiCardNumber=%d uiBlackLevel=%d result=%d",
                        [](CNx4400ioSdkApi& api, UINT* p) { return api.GetVideoBlackLevel(0, p); });
}

BOOL NX4K_CALL Corvane_Nx4kio_SetVideoBlackLevel(UINT uiBlackLevel, UINT uiCardNumber) {
  static constexpr ExportFrame kFrame{"Corvane_Nx4kio_SetVideoBlackLevel", __LINE__, ExportLog::EntryResult};
  // The value is passed to channel 0 unchanged, and no range is checked here.
  return SetValueExport(kFrame, uiCardNumber, uiBlackLevel, "%s uiCardNumber=%d uiBlackLevel=%d result=%d",
                        [](CNx4400ioSdkApi& api, UINT v) { return api.SetVideoBlackLevel(0, v); });
}

BOOL NX4K_CALL Corvane_Nx4kio_GetVideoInputContrast(UINT* puiContrast, UINT uiCardNumber) {
  static constexpr ExportFrame kFrame{"Corvane_Nx4kio_GetVideoInputContrast", __LINE__, ExportLog::EntryResult};
  // Contrast, brightness, hue and saturation all use channel 0 and pass the value through with no
  // range check of their own.
  return GetValueExport(kFrame, uiCardNumber, "puiContrast", puiContrast, "%s uiCardNumber=%d uiContrast=%d result=%d",
                        [](CNx4400ioSdkApi& api, UINT* p) { return api.GetVideoInputContrast(0, p); });
}

BOOL NX4K_CALL Corvane_Nx4kio_SetVideoInputContrast(UINT uiContrast, UINT uiCardNumber) {
  static constexpr ExportFrame kFrame{"Corvane_Nx4kio_SetVideoInputContrast", __LINE__, ExportLog::EntryResult};
  return SetValueExport(kFrame, uiCardNumber, uiContrast, "%s uiCardNumber=%d uiContrast=%d result=%d",
                        [](CNx4400ioSdkApi& api, UINT v) { return api.SetVideoInputContrast(0, v); });
}

BOOL NX4K_CALL Corvane_Nx4kio_GetVideoInputBrightness(UINT* puiLight, UINT uiCardNumber) {
  static constexpr ExportFrame kFrame{"Corvane_Nx4kio_GetVideoInputBrightness", __LINE__, ExportLog::EntryResult};
  // Brightness travels under the name puiLight, which is also the name the null-refusal line
  // prints.
  return GetValueExport(kFrame, uiCardNumber, "puiLight", puiLight, "%s uiCardNumber=%d uiLight=%d result=%d",
                        [](CNx4400ioSdkApi& api, UINT* p) { return api.GetVideoInputBrightness(0, p); });
}

BOOL NX4K_CALL Corvane_Nx4kio_SetVideoInputBrightness(UINT uiLight, UINT uiCardNumber) {
  static constexpr ExportFrame kFrame{"Corvane_Nx4kio_SetVideoInputBrightness", __LINE__, ExportLog::EntryResult};
  return SetValueExport(kFrame, uiCardNumber, uiLight, "%s uiCardNumber=%d uiLight=%d  result=%d",
                        [](CNx4400ioSdkApi& api, UINT v) { return api.SetVideoInputBrightness(0, v); });
}

BOOL NX4K_CALL Corvane_Nx4kio_GetVideoInputHue(UINT* puiHue, UINT uiCardNumber) {
  static constexpr ExportFrame kFrame{"Corvane_Nx4kio_GetVideoInputHue", __LINE__, ExportLog::EntryResult};
  return GetValueExport(kFrame, uiCardNumber, "puiHue", puiHue, "%s uiCardNumber=%d uiHue=%d result=%d",
                        [](CNx4400ioSdkApi& api, UINT* p) { return api.GetVideoInputHue(0, p); });
}

BOOL NX4K_CALL Corvane_Nx4kio_SetVideoInputHue(UINT uiHue, UINT uiCardNumber) {
  static constexpr ExportFrame kFrame{"Corvane_Nx4kio_SetVideoInputHue", __LINE__, ExportLog::EntryResult};
  return SetValueExport(kFrame, uiCardNumber, uiHue, "%s uiCardNumber=%d uiHue=%d result=%d",
                        [](CNx4400ioSdkApi& api, UINT v) { return api.SetVideoInputHue(0, v); });
}

BOOL NX4K_CALL Corvane_Nx4kio_GetVideoInputSaturation(UINT* puiSaturation, UINT uiCardNumber) {
  static constexpr ExportFrame kFrame{"Corvane_Nx4kio_GetVideoInputSaturation", __LINE__, ExportLog::EntryResult};
  // Unlike the SubSaturation exports below, this one takes no selector.
  return GetValueExport(kFrame, uiCardNumber, "puiSaturation", puiSaturation,
                        "%s uiCardNumber=%d uiSaturation=%d result=%d",
                        [](CNx4400ioSdkApi& api, UINT* p) { return api.GetVideoInputSaturation(0, p); });
}

BOOL NX4K_CALL Corvane_Nx4kio_SetVideoInputSaturation(UINT uiSaturation, UINT uiCardNumber) {
  static constexpr ExportFrame kFrame{"Corvane_Nx4kio_SetVideoInputSaturation", __LINE__, ExportLog::EntryResult};
  return SetValueExport(kFrame, uiCardNumber, uiSaturation, "%s uiCardNumber=%d uiSaturation=%d result=%d",
                        [](CNx4400ioSdkApi& api, UINT v) { return api.SetVideoInputSaturation(0, v); });
}

BOOL NX4K_CALL Corvane_Nx4kio_GetVideoInputSubSaturation(UINT* puiSaturation, UINT uiSelector, UINT uiCardNumber) {
  static constexpr ExportFrame kFrame{"Corvane_Nx4kio_GetVideoInputSubSaturation", __LINE__, ExportLog::EntryResult};
  return RunApiExport(kFrame, uiCardNumber, [&](CNx4400ioSdkApi& api, ExportLine& line) {
    // The selector is checked before the pointer, so a bad selector fails with no log line even
    // when puiSaturation is null; the result line stays empty then too.
    if (uiSelector >= kSelectors) return FALSE;
    if (RefuseNullArgument(kFrame, "puiSaturation", puiSaturation)) return FALSE;
    // The selector is passed unchanged as the API's second argument, after channel 0.
    const BOOL result = api.GetVideoInputSubSaturation(0, uiSelector, puiSaturation);
    // The line shows the value read but not the selector it was read from.
    line.Format("%s uiCardNumber=%d uiSaturation=%d result=%d", kFrame.pszName, AsInt(uiCardNumber),
                AsInt(*puiSaturation), result);
    return result;
  });
}

BOOL NX4K_CALL Corvane_Nx4kio_SetVideoInputSubSaturation(UINT uiSaturation, UINT uiSelector, UINT uiCardNumber) {
  static constexpr ExportFrame kFrame{"Corvane_Nx4kio_SetVideoInputSubSaturation", __LINE__, ExportLog::EntryResult};
  return RunApiExport(kFrame, uiCardNumber, [&](CNx4400ioSdkApi& api, ExportLine& line) {
    // Only the selector is checked; the saturation value goes to the card as passed and appears in
    // the line.
    if (uiSelector >= kSelectors) return FALSE;
    const BOOL result = api.SetVideoInputSubSaturation(0, uiSelector, uiSaturation);
    line.Format("%s uiCardNumber=%d uiSaturation=%d result=%d", kFrame.pszName, AsInt(uiCardNumber),
                AsInt(uiSaturation), result);
    return result;
  });
}

// ---- Relays: video 10 and 11 (relays 0 and 1 inside), audio 0 and 1 ------------------------

BOOL NX4K_CALL Corvane_Nx4400io_SetVideoRelayMode(UINT uiRelayNumber, UINT uiMode, UINT uiCardNumber) {
  static constexpr ExportFrame kFrame{"Corvane_Nx4400io_SetVideoRelayMode", __LINE__, ExportLog::EntryResult};
  return RunApiExport(kFrame, uiCardNumber, [&](CNx4400ioSdkApi& api, ExportLine& line) {
    // An out-of-range number fails before any formatting, so apart from the entry line nothing is
    // logged.
    if (uiRelayNumber - kPublicVideoRelayBase >= kVideoRelays) return FALSE;
    // The same subtraction gives the internal relay, 0 or 1.
    const BOOL result = api.SetVideoRelayMode(uiRelayNumber - kPublicVideoRelayBase, uiMode);
    // The line logs the public relay number, 10 or 11, not the internal one.
    line.Format("%s uiCardNumber=%d uiRelayNumber=%d uiMode=%d result=%d", kFrame.pszName, AsInt(uiCardNumber),
                AsInt(uiRelayNumber), AsInt(uiMode), result);
    return result;
  });
}

BOOL NX4K_CALL Corvane_Nx4400io_GetVideoRelayMode(UINT uiRelayNumber, UINT* puiMode, UINT uiCardNumber) {
  static constexpr ExportFrame kFrame{"Corvane_Nx4400io_GetVideoRelayMode", __LINE__, ExportLog::EntryResult};
  return RunApiExport(kFrame, uiCardNumber, [&](CNx4400ioSdkApi& api, ExportLine& line) {
    // The range is checked first, then the pointer: a bad relay number with a null puiMode fails
    // without the null line.
    if (uiRelayNumber - kPublicVideoRelayBase >= kVideoRelays) return FALSE;
    if (RefuseNullArgument(kFrame, "puiMode", puiMode)) return FALSE;
    // The line prints *puiMode after the call, even when the read failed.
    const BOOL result = api.GetVideoRelayMode(uiRelayNumber - kPublicVideoRelayBase, puiMode);
    line.Format("%s uiCardNumber=%d  uiRelayNumber=%d uiMode=%d result=%d", kFrame.pszName, AsInt(uiCardNumber),
                AsInt(uiRelayNumber), AsInt(*puiMode), result);
    return result;
  });
}

BOOL NX4K_CALL Corvane_Nx4400io_SetAudioRelayMode(UINT uiRelayNumber, UINT uiMode, UINT uiCardNumber) {
  static constexpr ExportFrame kFrame{"Corvane_Nx4400io_SetAudioRelayMode", __LINE__, ExportLog::EntryResult};
  return RunApiExport(kFrame, uiCardNumber, [&](CNx4400ioSdkApi& api, ExportLine& line) {
    // Audio relays need no offset: the public number is the one sent to the card.
    if (uiRelayNumber >= kAudioRelays) return FALSE;
    const BOOL result = api.SetAudioRelayMode(uiRelayNumber, uiMode);
    line.Format("%s uiCardNumber=%d  uiRelayNumber=%d uiMode=%d result=%d", kFrame.pszName, AsInt(uiCardNumber),
                AsInt(uiRelayNumber), AsInt(uiMode), result);
    return result;
  });
}

BOOL NX4K_CALL Corvane_Nx4400io_GetAudioRelayMode(UINT uiRelayNumber, UINT* puiMode, UINT uiCardNumber) {
  static constexpr ExportFrame kFrame{"Corvane_Nx4400io_GetAudioRelayMode", __LINE__, ExportLog::EntryResult};
  return RunApiExport(kFrame, uiCardNumber, [&](CNx4400ioSdkApi& api, ExportLine& line) {
    // As for video relays, the range check comes before the null check.
    if (uiRelayNumber >= kAudioRelays) return FALSE;
    if (RefuseNullArgument(kFrame, "puiMode", puiMode)) return FALSE;
    const BOOL result = api.GetAudioRelayMode(uiRelayNumber, puiMode);
    line.Format("%s uiCardNumber=%d  uiRelayNumber=%d uiMode=%d result=%d", kFrame.pszName, AsInt(uiCardNumber),
                AsInt(uiRelayNumber), AsInt(*puiMode), result);
    return result;
  });
}

// ---- Phases and key delay ------------------------------------------------------------------

BOOL NX4K_CALL Corvane_Nx4kio_GetLinePhase(UINT* puiLinePhase, UINT uiCardNumber) {
  static constexpr ExportFrame kFrame{"Corvane_Nx4kio_GetLinePhase", __LINE__, ExportLog::EntryResult};
  // The phases and the key delay take no channel; each Get prints the caller's variable after the
  // call under its own label, such as linePhase.
  return GetValueExport(kFrame, uiCardNumber, "puiLinePhase", puiLinePhase,
                        "%s uiCardNumber=%d  linePhase=%d result=%d",
                        [](CNx4400ioSdkApi& api, UINT* p) { return api.GetLinePhase(p); });
}

BOOL NX4K_CALL Corvane_Nx4kio_SetLinePhase(UINT uiLinePhase, UINT uiCardNumber) {
  static constexpr ExportFrame kFrame{"Corvane_Nx4kio_SetLinePhase", __LINE__, ExportLog::EntryResult};
  // Each phase and delay Set forwards the value unchanged, and no range is checked in this export.
  return SetValueExport(kFrame, uiCardNumber, uiLinePhase, "%s uiCardNumber=%d  linePhase=%d result=%d",
                        [](CNx4400ioSdkApi& api, UINT v) { return api.SetLinePhase(v); });
}

BOOL NX4K_CALL Corvane_Nx4kio_GetFieldPhase(UINT* puiFieldPhase, UINT uiCardNumber) {
  static constexpr ExportFrame kFrame{"Corvane_Nx4kio_GetFieldPhase", __LINE__, ExportLog::EntryResult};
  return GetValueExport(kFrame, uiCardNumber, "puiFieldPhase", puiFieldPhase,
                        "%s uiCardNumber=%d  fieldPhase=%d result=%d",
                        [](CNx4400ioSdkApi& api, UINT* p) { return api.GetFieldPhase(p); });
}

BOOL NX4K_CALL Corvane_Nx4kio_SetFieldPhase(UINT uiFieldPhase, UINT uiCardNumber) {
  static constexpr ExportFrame kFrame{"Corvane_Nx4kio_SetFieldPhase", __LINE__, ExportLog::EntryResult};
  return SetValueExport(kFrame, uiCardNumber, uiFieldPhase, "%s uiCardNumber=%d  fieldPhase=%d result=%d",
                        [](CNx4400ioSdkApi& api, UINT v) { return api.SetFieldPhase(v); });
}

BOOL NX4K_CALL Corvane_Nx4kio_GetSubcarrierPhase(UINT* puiPhase, UINT uiCardNumber) {
  static constexpr ExportFrame kFrame{"Corvane_Nx4kio_GetSubcarrierPhase", __LINE__, ExportLog::EntryResult};
  return GetValueExport(kFrame, uiCardNumber, "puiPhase", puiPhase, "%s uiCardNumber=%d  subcarrierPhase=%d result=%d",
                        [](CNx4400ioSdkApi& api, UINT* p) { return api.GetSubcarrierPhase(p); });
}

BOOL NX4K_CALL Corvane_Nx4kio_SetSubcarrierPhase(UINT uiPhase, UINT uiCardNumber) {
  static constexpr ExportFrame kFrame{"Corvane_Nx4kio_SetSubcarrierPhase", __LINE__, ExportLog::EntryResult};
  return SetValueExport(kFrame, uiCardNumber, uiPhase, "%s uiCardNumber=%d  subcarrierPhase=%d result=%d",
                        [](CNx4400ioSdkApi& api, UINT v) { return api.SetSubcarrierPhase(v); });
}

BOOL NX4K_CALL Corvane_Nx4kio_GetKeyDelay(UINT* puiKeyDelay, UINT uiCardNumber) {
  static constexpr ExportFrame kFrame{"Corvane_Nx4kio_GetKeyDelay", __LINE__, ExportLog::EntryResult};
  return GetValueExport(kFrame, uiCardNumber, "puiKeyDelay", puiKeyDelay, "%s uiCardNumber=%d  keyDelay=%d result=%d",
                        [](CNx4400ioSdkApi& api, UINT* p) { return api.GetKeyDelay(p); });
}

BOOL NX4K_CALL Corvane_Nx4kio_SetKeyDelay(UINT uiKeyDelay, UINT uiCardNumber) {
  static constexpr ExportFrame kFrame{"Corvane_Nx4kio_SetKeyDelay", __LINE__, ExportLog::EntryResult};
  return SetValueExport(kFrame, uiCardNumber, uiKeyDelay, "%s uiCardNumber=%d  keyDelay=%d result=%d",
                        [](CNx4400ioSdkApi& api, UINT v) { return api.SetKeyDelay(v); });
}

BOOL NX4K_CALL Corvane_Nx4kio_PhaseAdjust(UINT uiCardNumber) {
  static constexpr ExportFrame kFrame{"Corvane_Nx4kio_PhaseAdjust", __LINE__, ExportLog::EntryResult};
  return PlainExport(kFrame, uiCardNumber, [](CNx4400ioSdkApi& api) { return api.PhaseAdjust(); });
}

// The record is always the 16-byte stTestCommand; the length is not looked at (clients
// pass what they like there, 4 among them).
BOOL NX4K_CALL Corvane_Nx4kio_Test(PVOID pCommand, UINT uiLength, UINT uiCardNumber) {
  // ResultOnly means no entry line; once the card check passes, the result line is written
  // whatever the result.
  static constexpr ExportFrame kFrame{"Corvane_Nx4kio_Test", __LINE__, ExportLog::ResultOnly};
  return RunApiExport(kFrame, uiCardNumber, [&](CNx4400ioSdkApi& api, ExportLine& line) {
    // Only the pointer is tested here; uiLength goes to Test unchanged, and neither it nor the
    // command's bytes appear in the line.
    if (RefuseNullArgument(kFrame, "pCommand", pCommand)) return FALSE;
    const BOOL result = api.Test(pCommand, uiLength);
    line.Format("%s uiCardNumber=%d  result=%d", kFrame.pszName, AsInt(uiCardNumber), result);
    return result;
  });
}

}  // extern "C"

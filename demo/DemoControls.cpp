/*
 * Holds the main dialog's controls as one constant table and answers lookups on it: the whole
 * table in its order, a single control by id, a control's object name, and a card type's display
 * name. Each row gives the control's id, its kind, its starting text and, for a radio button, the
 * id of the first button in its group; some rows also set one or two trailing flags. Every lookup
 * is a linear search over a small static array, and the results point into static storage, so they
 * stay valid for the whole program.
 */
#include "DemoControls.h"

#include <algorithm>
#include <array>

namespace {

using K = DemoControlKind;

// Every radio names the first radio of its own group as its fourth field (NTSC names kIdcModePal),
// and every other kind has 0 there. A new radio must follow this rule, or it falls outside its
// group. Each slider has a text static beside it that starts at "128".
constexpr DemoControl kControls[] = {
    // System
    {kIdcCardTypeStatic, K::kStatic, "Nx4400", 0},
    {kIdcModePal, K::kRadio, "PAL", kIdcModePal},
    {kIdcModeNtsc, K::kRadio, "NTSC", kIdcModePal},
    {kIdcFieldNumber, K::kStatic, "0", 0},
    {kIdcSyncInternal, K::kRadio, "Internal", kIdcSyncInternal},
    {kIdcSyncGenlock, K::kRadio, "GENLOCK", kIdcSyncInternal},
    {kIdcSyncCvbs, K::kRadio, "CVBS", kIdcSyncInternal},
    {kIdcSyncSdi, K::kRadio, "SDI", kIdcSyncInternal},
    {kIdcSyncStatus, K::kStatic, "Unlocked", 0},
    {kIdcVideoCvbs, K::kRadio, "CVBS", kIdcVideoCvbs},
    {kIdcVideoSvideo, K::kRadio, "S-Video", kIdcVideoCvbs},
    {kIdcVideoYuv, K::kRadio, "YUV", kIdcVideoCvbs},
    {kIdcVideoSdi, K::kRadio, "SDI", kIdcVideoCvbs},
    {kIdcVideoCvbsOnY, K::kRadio, "Y-CVBS", kIdcVideoCvbs},
    {kIdcVideoCvbsOnU, K::kRadio, "U-CVBS", kIdcVideoCvbs},
    {kIdcVideoCvbsOnV, K::kRadio, "V-CVBS", kIdcVideoCvbs},
    {kIdcAudioRca, K::kRadio, "RCA", kIdcAudioRca},
    {kIdcAudioXlr, K::kRadio, "XLR", kIdcAudioRca},
    {kIdcAudioSdi, K::kRadio, "SDI", kIdcAudioRca},
    {kIdcNormalMode, K::kRadio, "NormalMode", kIdcNormalMode},
    {kIdcKeyMode, K::kRadio, "KeyMode", kIdcNormalMode},
    {kIdcFormatYuv2, K::kRadio, "YUV2", kIdcFormatYuv2},
    {kIdcFormatRgba, K::kRadio, "RGBA", kIdcFormatYuv2},
    {kIdcCaptureData, K::kRadio, "CaptureData", kIdcCaptureData},
    {kIdcOwnData, K::kRadio, "OwnData", kIdcCaptureData},
    {kIdcMoveUp, K::kRadio, "MoveUp", kIdcMoveUp, false},
    {kIdcMoveDown, K::kRadio, "MoveDown", kIdcMoveUp, false},
    {kIdcRelayAudioRcaLoop, K::kRadio, "Loop", kIdcRelayAudioRcaLoop},
    {kIdcRelayAudioRcaNormal, K::kRadio, "Normal", kIdcRelayAudioRcaLoop},
    {kIdcRelayAudioXlrLoop, K::kRadio, "Loop", kIdcRelayAudioXlrLoop},
    {kIdcRelayAudioXlrNormal, K::kRadio, "Normal", kIdcRelayAudioXlrLoop},
    {kIdcRelayVideoCvbsLoop, K::kRadio, "Loop", kIdcRelayVideoCvbsLoop},
    {kIdcRelayVideoCvbsNormal, K::kRadio, "Normal", kIdcRelayVideoCvbsLoop},
    {kIdcRelayVideoSdiLoop, K::kRadio, "Loop", kIdcRelayVideoSdiLoop},
    {kIdcRelayVideoSdiNormal, K::kRadio, "Normal", kIdcRelayVideoSdiLoop},
    // Video channel 0
    {kIdcVideoStatus, K::kStatic, "Unlocked", 0},
    {kIdcVideoLoopback, K::kButton, "VideoNormal", 0},
    {kIdcVideoTimeStamp, K::kStatic, "0", 0},
    {kIdcSync2Frame, K::kStatic, "0", 0},
    {kIdcVideoLost, K::kStatic, "0", 0},
    {kIdcVideoLostReset, K::kButton, "Reset", 0},
    {kIdcVideoCaptureControl, K::kButton, "Stop", 0},
    {kIdcVideoFlush, K::kButton, "Flush Playback Buffer", 0},
    {kIdcSetData0, K::kEdit, "", 0},
    {kIdcSetData1, K::kEdit, "", 0},
    {kIdcSetData2, K::kEdit, "", 0},
    {kIdcSetData, K::kButton, "NoSetData", 0},
    // Audio channel 0
    {kIdcAudioTimeStamp, K::kStatic, "0", 0},
    {kIdcAudioLost, K::kStatic, "0", 0},
    {kIdcAudioLostReset, K::kButton, "Reset", 0},
    {kIdcAudioCaptureControl, K::kButton, "Stop", 0},
    {kIdcAudioFlush, K::kButton, "Flush Playback Buffer", 0},
    // Timing and picture sliders with their texts
    {kIdcFieldPhase, K::kSlider, "", 0},
    {kIdcFieldPhaseText, K::kStatic, "128", 0},
    {kIdcLinePhase, K::kSlider, "", 0},
    {kIdcLinePhaseText, K::kStatic, "128", 0},
    {kIdcSubcarrier, K::kSlider, "", 0},
    {kIdcSubcarrierText, K::kStatic, "128", 0},
    {kIdcKeyDelay, K::kSlider, "", 0},
    {kIdcKeyDelayText, K::kStatic, "128", 0},
    {kIdcBright, K::kSlider, "", 0},
    {kIdcBrightText, K::kStatic, "128", 0},
    {kIdcHue, K::kSlider, "", 0},
    {kIdcHueText, K::kStatic, "128", 0},
    {kIdcContrast, K::kSlider, "", 0},
    {kIdcContrastText, K::kStatic, "128", 0},
    {kIdcSaturation1, K::kSlider, "", 0},
    {kIdcSaturation1Text, K::kStatic, "128", 0},
    {kIdcSaturation2, K::kSlider, "", 0},
    {kIdcSaturation2Text, K::kStatic, "128", 0},
    // Test
    {kIdcTest, K::kButton, "Test", 0},
    {kIdcTestCommand, K::kEdit, "", 0},
    {kIdcTestAddress, K::kEdit, "", 0},
    {kIdcTestValue, K::kEdit, "", 0},
    {kIdcTestResult, K::kEdit, "", 0},
    {kIdcResetCard, K::kButton, "ResetCard", 0},
    {kIdcRead, K::kButton, "Read", 0},
    {kIdcWrite, K::kButton, "Write", 0},
    {kIdcRegister0, K::kEdit, "", 0},
    {kIdcRegister1, K::kEdit, "", 0},
    {kIdcRegister2, K::kEdit, "", 0},
    {kIdcAutoadjustPhase, K::kButton, "Autoadjust Phase", 0},
    {kIdcWhiteScreen, K::kStatic, "WhiteScreen:", 0, true, false},
    {kIdcWriteLogFile, K::kCheck, "WriteLogFile", 0},
    // Bottom line
    {kIdcSerial, K::kEdit, "", 0, false},
    {kIdcFpgaVersion, K::kEdit, "", 0, false},
    {kIdcBoardVersion, K::kEdit, "", 0, false},
    {kIdcSdkVersion, K::kEdit, "", 0, false},
    {kIdcCardTypeEdit, K::kEdit, "", 0},
    {kIdcGetCardType, K::kButton, "GetCardType", 0},
    {kIdcRestoreDefaults, K::kButton, "Restore Defaults", 0},
    {kIdcOk, K::kButton, "Exit", 0},
};

// Maps a card type number to the name shown for it.
struct CardTypeName {
  unsigned type;
  const char* name;
};
constexpr CardTypeName kCardTypeNames[] = {
    {kCardTypeNx4400, "Nx4400"}, {kCardTypeNx4400Analog, "Nx4400Analog"},
    {kCardTypeNx4420, "Nx4420"}, {kCardTypeNx4430, "Nx4430"},
    {kCardTypeNx4440, "Nx4440"},
};

}  // namespace

// Covers every row in table order. The span views static storage and is never empty.
std::span<const DemoControl> MainDialogControls() { return kControls; }

// Returns the first row with that id, or nullptr for an id not in the table; callers must check
// before use.
const DemoControl* FindMainDialogControl(int id) {
  auto it = std::find_if(std::begin(kControls), std::end(kControls), [id](const DemoControl& c) { return c.id == id; });
  return it == std::end(kControls) ? nullptr : &*it;
}

// Builds the name from the decimal id, so id 1005 gives "idc1005" and a negative id such as -3
// gives "idc-3". It does not check the table, so it also names ids that have no row.
std::string ControlObjectName(int id) { return "idc" + std::to_string(id); }

// Returns nullptr for a type not listed, so a caller must check before printing the result.
const char* CardTypeName(unsigned uiCardType) {
  for (const auto& entry : kCardTypeNames)
    if (entry.type == uiCardType) return entry.name;
  return nullptr;
}

// The controls of the demo's dialogs: their ids, kinds and captions. Ids are the
// dialogs' long-standing control ids; each widget is named "idc<id>" so that tests and
// scripts find it. Texts are UTF-8.
#pragma once

#include <span>
#include <string>

enum DemoControlId : int {
  kIdcOk = 1,  // "Exit" in the main dialog, "确定" in the card selection
  kIdcCancel = 2,
  kIdcCardCombo = 1000,  // card selection dialog only

  kIdcVideoCaptureControl = 1000,
  kIdcFieldNumber = 1002,
  kIdcVideoTimeStamp = 1003,
  kIdcVideoLost = 1004,
  kIdcVideoLostReset = 1005,
  kIdcSyncInternal = 1006,
  kIdcSync2Frame = 1007,
  kIdcVideoFlush = 1008,
  kIdcAudioCaptureControl = 1009,
  kIdcVideoCvbs = 1010,
  kIdcAudioTimeStamp = 1011,
  kIdcAudioLost = 1012,
  kIdcAudioLostReset = 1013,
  kIdcVideoSvideo = 1014,
  kIdcVideoStatus = 1015,
  kIdcAudioFlush = 1016,
  kIdcRestoreDefaults = 1017,
  kIdcTest = 1018,
  kIdcSyncCvbs = 1019,
  kIdcModePal = 1020,
  kIdcModeNtsc = 1021,
  kIdcVideoYuv = 1022,
  kIdcSerial = 1023,
  kIdcVideoSdi = 1024,
  kIdcCardTypeEdit = 1025,
  kIdcFpgaVersion = 1026,
  kIdcVideoCvbsOnU = 1027,
  kIdcTestCommand = 1028,
  kIdcTestAddress = 1029,
  kIdcTestValue = 1030,
  kIdcTestResult = 1031,
  kIdcVideoCvbsOnV = 1032,
  kIdcSyncGenlock = 1035,
  kIdcSyncSdi = 1036,
  kIdcAudioRca = 1037,
  kIdcAudioXlr = 1038,
  kIdcAudioSdi = 1039,
  kIdcVideoCvbsOnY = 1040,
  kIdcBoardVersion = 1041,
  kIdcSdkVersion = 1044,
  kIdcWriteLogFile = 1050,
  kIdcResetCard = 1061,
  kIdcRelayAudioRcaLoop = 1067,
  kIdcVideoLoopback = 1068,
  kIdcNormalMode = 1069,
  kIdcKeyMode = 1070,
  kIdcFieldPhase = 1071,
  kIdcLinePhase = 1072,
  kIdcSubcarrier = 1073,
  kIdcKeyDelay = 1074,
  kIdcFieldPhaseText = 1075,
  kIdcLinePhaseText = 1076,
  kIdcSubcarrierText = 1077,
  kIdcKeyDelayText = 1078,
  kIdcCardTypeStatic = 1079,
  kIdcBright = 1080,
  kIdcHue = 1081,
  kIdcContrast = 1082,
  kIdcSaturation1 = 1083,
  kIdcBrightText = 1084,
  kIdcHueText = 1085,
  kIdcContrastText = 1086,
  kIdcSaturation1Text = 1087,
  kIdcSaturation2 = 1088,
  kIdcSaturation2Text = 1089,
  kIdcRelayAudioRcaNormal = 1090,
  kIdcRelayAudioXlrLoop = 1091,
  kIdcRelayAudioXlrNormal = 1092,
  kIdcRelayVideoCvbsLoop = 1093,
  kIdcRelayVideoCvbsNormal = 1094,
  kIdcRelayVideoSdiLoop = 1095,
  kIdcRelayVideoSdiNormal = 1096,
  kIdcFormatYuv2 = 1102,
  kIdcFormatRgba = 1103,
  kIdcCaptureData = 1104,
  kIdcOwnData = 1105,
  kIdcMoveUp = 1106,
  kIdcMoveDown = 1107,
  kIdcRead = 1108,
  kIdcGetCardType = 1109,
  kIdcSetData = 1110,
  kIdcSetData0 = 1111,
  kIdcSetData1 = 1112,
  kIdcSetData2 = 1113,
  kIdcWhiteScreen = 1115,
  kIdcSyncStatus = 1116,
  kIdcWrite = 1117,
  kIdcRegister0 = 1118,
  kIdcRegister1 = 1119,
  kIdcRegister2 = 1120,
  kIdcAutoadjustPhase = 1122,
};

enum class DemoControlKind { kRadio, kButton, kCheck, kStatic, kEdit, kSlider };

struct DemoControl {
  int id;
  DemoControlKind kind;
  const char* text;  // caption or initial text
  int group;         // radio buttons: the first button of their group; else 0
  bool enabled = true;
  bool visible = true;
};

// Every control of the main dialog that has an id.
std::span<const DemoControl> MainDialogControls();
const DemoControl* FindMainDialogControl(int id);

// The object name of a control: "idc1068".
std::string ControlObjectName(int id);

// Card type words and the names the dialog shows for them.
inline constexpr unsigned kCardTypeNx4400 = 0x7300;
inline constexpr unsigned kCardTypeNx4400Analog = 0x7310;
inline constexpr unsigned kCardTypeNx4420 = 0x7320;
inline constexpr unsigned kCardTypeNx4430 = 0x7330;
inline constexpr unsigned kCardTypeNx4440 = 0x7340;
// The name of a card type, or null for a type the demo does not know.
const char* CardTypeName(unsigned uiCardType);
inline constexpr const char* kUnknownCardType = "未知类型";

#include "DemoDialog.h"

#include <nxplatform/nxplatform.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <system_error>

#include "DemoControls.h"

namespace {

constexpr uint32_t kFieldWaitMs = 1000;
constexpr LONGLONG kAudioLoopDelay = 3200000;  // eight audio frames; the own-data loop's delay too
constexpr LONGLONG kVideoLoopFrames = 8;
constexpr uint32_t kKeyMoveSteps = 360;  // 2 pixels a frame across 720
constexpr size_t kAudioBufferWords = 12000 / 4;
constexpr LONGLONG kStampStep = 100;  // the card stamps its frames in steps of 10 us

std::string Format(const char* pszFormat, ...) {
  char text[128];
  va_list args;
  va_start(args, pszFormat);
  std::vsnprintf(text, sizeof text, pszFormat, args);
  va_end(args);
  return text;
}

// Public codes of the radio groups.
struct RadioCode {
  int id;
  UINT code;
};
constexpr RadioCode kSyncRadios[] = {{kIdcSyncInternal, NX4K_SYNC_INTERNAL},
                                     {kIdcSyncGenlock, NX4K_SYNC_GENLOCK},
                                     {kIdcSyncCvbs, NX4K_SYNC_COMPOSITE},
                                     {kIdcSyncSdi, NX4K_SYNC_SDI}};
constexpr RadioCode kVideoRadios[] = {
    {kIdcVideoCvbs, NX4K_VIDEO_SOURCE_CVBS},         {kIdcVideoSvideo, NX4K_VIDEO_SOURCE_SVIDEO},
    {kIdcVideoYuv, NX4K_VIDEO_SOURCE_YUV},           {kIdcVideoSdi, NX4K_VIDEO_SOURCE_SDI},
    {kIdcVideoCvbsOnY, NX4K_VIDEO_SOURCE_CVBS_ON_Y}, {kIdcVideoCvbsOnU, NX4K_VIDEO_SOURCE_CVBS_ON_U},
    {kIdcVideoCvbsOnV, NX4K_VIDEO_SOURCE_CVBS_ON_V}};
constexpr RadioCode kAudioRadios[] = {{kIdcAudioRca, NX4K_AUDIO_SOURCE_RCA},
                                      {kIdcAudioXlr, NX4K_AUDIO_SOURCE_XLR},
                                      {kIdcAudioSdi, NX4K_AUDIO_SOURCE_SDI}};

// The radio of a code, or the group's first radio for a code it does not have.
template <size_t N>
int RadioFor(const RadioCode (&radios)[N], UINT code) {
  for (const auto& r : radios)
    if (r.code == code) return r.id;
  return radios[0].id;
}
// Checks the group's radio of a code and clears the others.
template <size_t N>
void CheckRadioFor(IDemoView& view, const RadioCode (&radios)[N], UINT code) {
  const int checked = RadioFor(radios, code);
  for (const auto& r : radios) view.SetChecked(r.id, r.id == checked);
}
template <size_t N>
const RadioCode* FindRadio(const RadioCode (&radios)[N], int id) {
  for (const auto& r : radios)
    if (r.id == id) return &r;
  return nullptr;
}

// Relay radios: which relay and mode each sets, and the pair it belongs to.
struct RelayRadio {
  int id;
  bool bVideo;
  UINT uiRelay;
  UINT uiMode;
};
constexpr RelayRadio kRelayRadios[] = {
    {kIdcRelayAudioRcaLoop, false, NX4K_AUDIO_RELAY_0, NX4K_RELAY_MODE_LOOP_THROUGH},
    {kIdcRelayAudioRcaNormal, false, NX4K_AUDIO_RELAY_0, NX4K_RELAY_MODE_NORMAL},
    {kIdcRelayAudioXlrLoop, false, NX4K_AUDIO_RELAY_1, NX4K_RELAY_MODE_LOOP_THROUGH},
    {kIdcRelayAudioXlrNormal, false, NX4K_AUDIO_RELAY_1, NX4K_RELAY_MODE_NORMAL},
    {kIdcRelayVideoCvbsLoop, true, NX4K_VIDEO_RELAY_0, NX4K_RELAY_MODE_LOOP_THROUGH},
    {kIdcRelayVideoCvbsNormal, true, NX4K_VIDEO_RELAY_0, NX4K_RELAY_MODE_NORMAL},
    {kIdcRelayVideoSdiLoop, true, NX4K_VIDEO_RELAY_1, NX4K_RELAY_MODE_LOOP_THROUGH},
    {kIdcRelayVideoSdiNormal, true, NX4K_VIDEO_RELAY_1, NX4K_RELAY_MODE_NORMAL},
};

// Each slider and the text that shows its value.
constexpr std::pair<int, int> kSliderTexts[] = {
    {kIdcFieldPhase, kIdcFieldPhaseText},  {kIdcLinePhase, kIdcLinePhaseText},
    {kIdcSubcarrier, kIdcSubcarrierText},  {kIdcKeyDelay, kIdcKeyDelayText},
    {kIdcBright, kIdcBrightText},          {kIdcHue, kIdcHueText},
    {kIdcContrast, kIdcContrastText},      {kIdcSaturation1, kIdcSaturation1Text},
    {kIdcSaturation2, kIdcSaturation2Text}};

int SliderText(int id) {
  for (const auto& [slider, text] : kSliderTexts)
    if (slider == id) return text;
  return 0;
}

bool TypeIn(UINT type, std::initializer_list<UINT> types) {
  return std::find(types.begin(), types.end(), type) != types.end();
}

// The own-data loop's bars over the upper half of a 4:2:2 frame: four grey bars of 90
// words (180 pixels) each, left to right.
constexpr size_t kLineWords = CPictureMove::kWidth / 2;
constexpr size_t kBarLines = CPictureMove::kHeight / 2;
constexpr ULONG kBars[] = {0x80208020u, 0x80308030u, 0x80288028u, 0x80188018u};

void PaintBars(ULONG* pulFrame) {
  constexpr size_t kBarWords = kLineWords / std::size(kBars);
  for (size_t line = 0; line < kBarLines; ++line)
    for (size_t bar = 0; bar < std::size(kBars); ++bar)
      std::fill_n(pulFrame + line * kLineWords + bar * kBarWords, kBarWords, kBars[bar]);
}

}  // namespace

bool ParseHexField(std::string_view text, uint32_t& uiValue, bool bEmptyIsZero) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  if (text.empty()) {
    if (!bEmptyIsZero) return false;
    uiValue = 0;
    return true;
  }
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) text.remove_prefix(2);
  if (text.empty() || text.size() > 8) return false;
  uint32_t value = 0;
  for (char c : text) {
    int digit;
    if (c >= '0' && c <= '9') digit = c - '0';
    else if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
    else return false;
    value = value << 4 | uint32_t(digit);
  }
  uiValue = value;
  return true;
}

CNx4400ioDemoDlg::CNx4400ioDemoDlg(ICardApi& api, IDemoView& view, DemoDialogSettings settings)
    : m_api(api),
      m_view(view),
      m_uiCardNumber(settings.uiCardNumber),
      m_uiCardCount(settings.uiCardCount),
      m_strProgramFolder(std::move(settings.strProgramFolder)),
      m_preview(size_t{kPreviewWidth} * kPreviewHeight, 0xFF000000u),
      m_pWorkFrame(CPictureMove::kFramePixels, 0),
      m_pPicture(CPictureMove::kFramePixels, 0),
      m_pKeyPicture(CPictureMove::kFramePixels, 0),
      m_pSpareFrame(CPictureMove::kFramePixels, 0),
      m_pAudioBuffer(kAudioBufferWords, 0) {
  for (const auto& [slider, text] : kSliderTexts) m_sliderPosition[slider] = 128;
}

CNx4400ioDemoDlg::~CNx4400ioDemoDlg() { OnDestroy(); }

// ---- Start -------------------------------------------------------------------------

bool CNx4400ioDemoDlg::OnInitDialog() {
  const UINT card = m_uiCardNumber;
  m_bOpenSucceeded = m_api.OpenCard(card) != 0;
  m_bCardOpened = true;

  ShowVersion(kIdcSdkVersion, [this](UINT* p) { return m_api.GetSdkVersion(p); });
  m_view.SetChecked(kIdcFormatYuv2, true);
  m_view.SetChecked(kIdcNormalMode, true);
  CheckOneOf({kIdcMoveUp, kIdcMoveDown}, kIdcMoveUp);
  CheckOneOf({kIdcCaptureData, kIdcOwnData}, kIdcCaptureData);
  for (int id : {kIdcSetData0, kIdcSetData1, kIdcSetData2}) m_view.SetText(id, "80");

  // Without a card the dialog stays up with its defaults, but nothing runs.
  if (!m_bOpenSucceeded) {
    m_view.ShowMessage("Card open failed!");
    return false;
  }

  // The process id keeps the events of two demos on one card apart.
  for (int n = 0; n < 3; ++n) {
    m_strEventName[size_t(n)] = Format("Corvane Nx4400io Field Event%d %u %d", n + 1, card, int(getpid()));
    HANDLE hEvent = nullptr;
    if (!m_api.InitialFieldEvent(m_strEventName[size_t(n)].c_str(), &hEvent, card)) hEvent = nullptr;
    m_hFieldEvent[size_t(n)] = hEvent;
  }

  UINT uiType = 0;
  if (m_api.GetCardTypeNumber(&uiType, card)) {
    m_uiCardTypeNo = uiType;
    const char* name = CardTypeName(uiType);
    m_view.SetText(kIdcCardTypeEdit, name ? name : "");
    m_view.SetText(kIdcCardTypeStatic, name ? name : "");
  }
  ShowVersion(kIdcFpgaVersion, [&](UINT* p) { return m_api.GetFPGAVersion(p, card); });
  ShowVersion(kIdcBoardVersion, [&](UINT* p) { return m_api.GetBoardVersion(p, card); });

  DisableByCardType();

  ULONG ulSerial = 0;
  if (m_api.GetSerialNumber(&ulSerial, card)) m_view.SetText(kIdcSerial, Format("%.8x", ulSerial));

  ShowSyncSource();
  ShowVideoSource();
  ShowAudioSource();
  ShowVideoMode();

  if (!m_api.IfSupportVideoDualChannelOutput(card) &&
      TypeIn(m_uiCardTypeNo, {kCardTypeNx4400, kCardTypeNx4440, kCardTypeNx4400Analog})) {
    m_view.SetEnabled(kIdcNormalMode, false);
    m_view.SetEnabled(kIdcKeyMode, false);
  }
  ShowSliders(false);
  ShowRelays();

  std::string error;
  const std::string path = m_strProgramFolder + "/" + kPictureFile;
  if (m_PictureMove.LoadTga(path, m_pPicture, &error) != 1)
    std::fprintf(stderr, "Nx4400ioDemo: %s not loaded: %s\n", path.c_str(), error.c_str());

  m_hStopEvent = m_api.CreateEvent(true, false);
  if (!m_hStopEvent) return false;
  m_uiWhiteScreenCount = 0;
  try {
    m_hThread[0] = std::thread(VideoThreadEntry, this);
    m_hThread[1] = std::thread(AudioThreadEntry, this);
    m_hThread[2] = std::thread(FieldThreadEntry, this);
  } catch (const std::system_error&) {
    m_bStop = true;
    m_api.SetEvent(m_hStopEvent);
    for (auto& t : m_hThread)
      if (t.joinable()) t.join();
    m_view.ShowMessage("The worker threads could not be started.");
    return false;
  }
  m_view.StartTimer(10);
  return true;
}

// A version word as major.minor.revision, or nothing when it cannot be read.
void CNx4400ioDemoDlg::ShowVersion(int id, const std::function<BOOL(UINT*)>& get) {
  UINT v = 0;
  if (get(&v)) m_view.SetText(id, Format("%u.%u.%u", (v >> 16) & 0xFF, (v >> 8) & 0xFF, v & 0xFF));
}

void CNx4400ioDemoDlg::DisableByCardType() {
  const UINT type = m_uiCardTypeNo;
  std::vector<int> off;
  if (TypeIn(type, {kCardTypeNx4400Analog, kCardTypeNx4400, kCardTypeNx4440}))
    off.insert(off.end(),
               {kIdcSyncGenlock, kIdcAudioXlr, kIdcSaturation2, kIdcRelayAudioXlrNormal, kIdcRelayAudioXlrLoop,
                kIdcRelayAudioRcaLoop, kIdcRelayAudioRcaNormal, kIdcRelayVideoCvbsNormal, kIdcRelayVideoCvbsLoop});
  if (TypeIn(type, {kCardTypeNx4400Analog, kCardTypeNx4430}))
    off.insert(off.end(), {kIdcSyncSdi, kIdcVideoSdi, kIdcAudioSdi, kIdcRelayVideoSdiNormal, kIdcRelayVideoSdiLoop});
  if (type == kCardTypeNx4440)
    off.insert(off.end(), {kIdcVideoSvideo, kIdcVideoYuv, kIdcAudioRca, kIdcVideoCvbs, kIdcAudioXlr});
  for (int id : off) m_view.SetEnabled(id, false);
}

void CNx4400ioDemoDlg::CheckOneOf(std::initializer_list<int> group, int checked) {
  for (int id : group) m_view.SetChecked(id, id == checked);
}

// Each group shows what the card reports; a read that fails leaves the group as it was.
void CNx4400ioDemoDlg::ShowSyncSource() {
  UINT v = 0;
  if (!m_api.GetSyncSource(&v, m_uiCardNumber)) return;
  CheckRadioFor(m_view, kSyncRadios, v);
  m_uiSyncSourceCode = v;
}

void CNx4400ioDemoDlg::ShowVideoSource() {
  UINT v = 0;
  if (!m_api.GetVideoSource(&v, m_uiCardNumber)) return;
  CheckRadioFor(m_view, kVideoRadios, v);
  m_uiVideoSourceCode = v;
}

void CNx4400ioDemoDlg::ShowAudioSource() {
  UINT v = 0;
  if (!m_api.GetAudioSource(&v, m_uiCardNumber)) return;
  CheckRadioFor(m_view, kAudioRadios, v);
}

void CNx4400ioDemoDlg::ShowVideoMode() {
  UINT v = 0;
  if (!m_api.GetVideoMode(&v, m_uiCardNumber)) return;
  const bool bPal = v == NX4K_VIDEO_MODE_PAL;
  CheckOneOf({kIdcModePal, kIdcModeNtsc}, bPal ? kIdcModePal : kIdcModeNtsc);
  m_uiVideoMode = bPal ? NX4K_VIDEO_MODE_PAL : NX4K_VIDEO_MODE_NTSC;
}

void CNx4400ioDemoDlg::ShowSliders(bool bRestore) {
  using Getter = BOOL (ICardApi::*)(UINT*, UINT);
  const std::pair<int, Getter> plain[] = {
      {kIdcSubcarrier, &ICardApi::GetSubcarrierPhase},  {kIdcKeyDelay, &ICardApi::GetKeyDelay},
      {kIdcLinePhase, &ICardApi::GetLinePhase},         {kIdcFieldPhase, &ICardApi::GetFieldPhase},
      {kIdcBright, &ICardApi::GetVideoInputBrightness}, {kIdcHue, &ICardApi::GetVideoInputHue},
      {kIdcContrast, &ICardApi::GetVideoInputContrast}};
  for (const auto& [id, get] : plain) {
    UINT v = 0;
    if ((m_api.*get)(&v, m_uiCardNumber)) SetSlider(id, int(v));
  }
  // The two-decoder cards have a saturation per decoder; start-up reads both only on 0x7320.
  const bool bSubSaturation =
      bRestore ? TypeIn(m_uiCardTypeNo, {kCardTypeNx4420, kCardTypeNx4430}) : m_uiCardTypeNo == kCardTypeNx4420;
  UINT v = 0;
  if (bSubSaturation) {
    if (m_api.GetVideoInputSubSaturation(&v, 0, m_uiCardNumber)) SetSlider(kIdcSaturation1, int(v));
    if (m_api.GetVideoInputSubSaturation(&v, 1, m_uiCardNumber)) SetSlider(kIdcSaturation2, int(v));
  } else if (m_api.GetVideoInputSaturation(&v, m_uiCardNumber)) {
    SetSlider(kIdcSaturation1, int(v));
  }
}

void CNx4400ioDemoDlg::ShowRelays() {
  for (size_t i = 0; i < std::size(kRelayRadios); i += 2) {
    const RelayRadio& loop = kRelayRadios[i];
    const RelayRadio& normal = kRelayRadios[i + 1];
    UINT mode = 0;
    const BOOL ok = loop.bVideo ? m_api.GetVideoRelayMode(loop.uiRelay, &mode, m_uiCardNumber)
                                : m_api.GetAudioRelayMode(loop.uiRelay, &mode, m_uiCardNumber);
    if (ok) CheckOneOf({loop.id, normal.id}, mode == NX4K_RELAY_MODE_NORMAL ? normal.id : loop.id);
  }
}

void CNx4400ioDemoDlg::SetSlider(int id, int nValue) {
  m_sliderPosition[id] = std::clamp(nValue, 0, 255);
  m_view.SetSliderPosition(id, m_sliderPosition[id]);
  m_view.SetText(SliderText(id), std::to_string(nValue));
}

int CNx4400ioDemoDlg::SliderPosition(int id) const {
  auto it = m_sliderPosition.find(id);
  return it == m_sliderPosition.end() ? -1 : it->second;
}

// ---- User actions ------------------------------------------------------------------

void CNx4400ioDemoDlg::OnCommand(int id) {
  const UINT card = m_uiCardNumber;
  switch (id) {
    case kIdcVideoCaptureControl: return OnBnClickedVideoCaptureControl();
    case kIdcAudioCaptureControl: return OnBnClickedAudioCaptureControl();
    case kIdcVideoLostReset: return OnBnClickedVideoLostReset();
    case kIdcAudioLostReset: return OnBnClickedAudioLostReset();
    case kIdcVideoFlush: m_api.FlushVideoPlaybackBuffer(card); return;
    case kIdcAudioFlush: m_api.FlushAudioPlaybackBuffer(card); return;
    case kIdcVideoLoopback: return OnBnClickedVideoLoopback();
    case kIdcNormalMode: return OnBnClickedNormalMode();
    case kIdcKeyMode: return OnBnClickedKeyMode();
    case kIdcFormatYuv2: return OnBnClickedFormatYuv2();
    case kIdcFormatRgba: return OnBnClickedFormatRgba();
    case kIdcRestoreDefaults: return OnBnClickedRestoreDefaults();
    case kIdcTest: return OnBnClickedTest();
    case kIdcGetCardType: return OnBnClickedGetCardType();
    case kIdcSetData: return OnBnClickedSetData();
    case kIdcAutoadjustPhase: return OnBnClickedAutoadjustPhase();
    case kIdcOk: return OnBnClickedOk();
    default: return OnRadio(id);
  }
}

void CNx4400ioDemoDlg::OnRadio(int id) {
  const UINT card = m_uiCardNumber;
  if (const RadioCode* r = FindRadio(kSyncRadios, id)) {
    m_api.SetSyncSource(r->code, card);
    m_uiSyncSourceCode = r->code;
  } else if (const RadioCode* r = FindRadio(kVideoRadios, id)) {
    m_api.SetVideoSource(r->code, card);
    m_uiVideoSourceCode = r->code;
  } else if (const RadioCode* r = FindRadio(kAudioRadios, id)) {
    m_api.SetAudioSource(r->code, card);
  } else if (id == kIdcModePal || id == kIdcModeNtsc) {
    const UINT mode = id == kIdcModePal ? NX4K_VIDEO_MODE_PAL : NX4K_VIDEO_MODE_NTSC;
    m_api.SetVideoMode(mode, card);
    m_uiVideoMode = mode;
  } else if (id == kIdcCaptureData || id == kIdcOwnData) {
    // Back from the own pattern the lost count starts afresh: the frames the capture ring
    // kept meanwhile are old, and the jump from them to live frames is no loss.
    if (id == kIdcCaptureData && m_bOwnData) {
      LONGLONG llNow = 0;
      if (m_api.GetCardTimeStamp(&llNow, card)) m_llVideoCountFrom = llNow;
      m_bFirstVideoFrame = true;
    }
    m_bOwnData = id == kIdcOwnData;
  } else if (id == kIdcMoveUp || id == kIdcMoveDown) {
    m_uiMoveDirection = id == kIdcMoveUp ? CPictureMove::kMoveUp : CPictureMove::kMoveDown;
  } else {
    for (const RelayRadio& r : kRelayRadios) {
      if (r.id != id) continue;
      if (r.bVideo) m_api.SetVideoRelayMode(r.uiRelay, r.uiMode, card);
      else m_api.SetAudioRelayMode(r.uiRelay, r.uiMode, card);
    }
  }
}

// The capture buttons flip between running and stopped; after a restart the first frame
// starts the lost count again, so the pause is not counted as lost frames.
void CNx4400ioDemoDlg::OnBnClickedVideoCaptureControl() {
  m_bVideoCapture = !m_bVideoCapture;
  if (m_bVideoCapture) {
    m_bFirstVideoFrame = true;
    m_api.VideoCaptureStart(m_uiCardNumber);
  } else {
    m_api.VideoCaptureStop(m_uiCardNumber);
  }
  m_view.SetText(kIdcVideoCaptureControl, m_bVideoCapture ? "Stop" : "Start");
}

void CNx4400ioDemoDlg::OnBnClickedAudioCaptureControl() {
  m_bAudioCapture = !m_bAudioCapture;
  if (m_bAudioCapture) {
    m_bFirstAudioFrame = true;
    m_api.AudioCaptureStart(m_uiCardNumber);
  } else {
    m_api.AudioCaptureStop(m_uiCardNumber);
  }
  m_view.SetText(kIdcAudioCaptureControl, m_bAudioCapture ? "Stop" : "Start");
}

void CNx4400ioDemoDlg::OnBnClickedVideoLostReset() {
  m_uiVideoLost = 0;
  m_view.SetText(kIdcVideoLost, "0");
}

void CNx4400ioDemoDlg::OnBnClickedAudioLostReset() {
  m_uiAudioLost = 0;
  m_view.SetText(kIdcAudioLost, "0");
}

void CNx4400ioDemoDlg::OnBnClickedVideoLoopback() {
  m_bLoopback = !m_bLoopback;
  if (m_bLoopback) m_api.EnableVideoLoopback(m_uiCardNumber);
  else m_api.DisableVideoLoopback(m_uiCardNumber);
  m_view.SetText(kIdcVideoLoopback, m_bLoopback ? "VideoLoopback" : "VideoNormal");
}

// The frame-type handlers wait for the video thread's field to end.
void CNx4400ioDemoDlg::OnBnClickedNormalMode() {
  std::lock_guard lock(m_section);
  const UINT card = m_uiCardNumber;
  m_bKeyMode = false;
  if (m_api.SetVideoCaptureFrameType(NX4K_FRAME_TYPE_YUV422, card)) m_uiCaptureFrameType = NX4K_FRAME_TYPE_YUV422;
  m_api.SetVideoPlaybackFrameType(0, NX4K_FRAME_TYPE_YUV422, card);
  m_api.SetVideoPlaybackFrameType(1, NX4K_FRAME_TYPE_YUV422, card);
  m_api.DisableVideoDualChannelOutput(card);
}

void CNx4400ioDemoDlg::OnBnClickedKeyMode() {
  std::lock_guard lock(m_section);
  const UINT card = m_uiCardNumber;
  m_bKeyMode = true;
  m_api.EnableVideoDualChannelOutput(card);
  m_api.SetVideoPlaybackFrameType(0, NX4K_FRAME_TYPE_BGRA_TOP_DOWN, card);
  m_api.SetVideoPlaybackFrameType(1, NX4K_FRAME_TYPE_KEY_OUTPUT, card);
}

void CNx4400ioDemoDlg::OnBnClickedFormatYuv2() {
  std::lock_guard lock(m_section);
  const UINT card = m_uiCardNumber;
  if (m_api.SetVideoCaptureFrameType(NX4K_FRAME_TYPE_YUV422, card)) m_uiCaptureFrameType = NX4K_FRAME_TYPE_YUV422;
  m_api.SetVideoPlaybackFrameType(0, NX4K_FRAME_TYPE_YUV422, card);
  m_PictureMove.SetOutputFormat(CPictureMove::kOutputYuv422);
}

void CNx4400ioDemoDlg::OnBnClickedFormatRgba() {
  std::lock_guard lock(m_section);
  const UINT card = m_uiCardNumber;
  if (m_api.SetVideoCaptureFrameType(NX4K_FRAME_TYPE_BGRA_TOP_DOWN, card))
    m_uiCaptureFrameType = NX4K_FRAME_TYPE_BGRA_TOP_DOWN;
  m_api.SetVideoPlaybackFrameType(0, NX4K_FRAME_TYPE_BGRA_TOP_DOWN, card);
  m_PictureMove.SetOutputFormat(CPictureMove::kOutput32Bit);
}

void CNx4400ioDemoDlg::OnBnClickedRestoreDefaults() {
  m_api.RestoreDefault(m_uiCardNumber);
  ShowSyncSource();
  ShowVideoSource();
  ShowAudioSource();
  ShowVideoMode();
  ShowSliders(true);
}

bool CNx4400ioDemoDlg::ReadHexFields(std::initializer_list<int> ids, uint32_t* values, size_t nRequired) {
  size_t n = 0;
  for (int id : ids) {
    const std::string text = m_view.GetText(id);
    const bool bEmptyIsZero = n++ >= nRequired;
    if (!ParseHexField(text, *values++, bEmptyIsZero)) {
      m_view.ShowMessage("\"" + text + "\" is not a hexadecimal number of at most 8 digits.");
      return false;
    }
  }
  return true;
}

void CNx4400ioDemoDlg::OnBnClickedTest() {
  // A command must be typed: command 0 is a write of 0 into the first video decoder's
  // register 0 (its input select), which a click on an empty box must not send. Empty
  // address and value boxes (the boxes start empty) read as 0.
  uint32_t v[3];
  if (!ReadHexFields({kIdcTestCommand, kIdcTestAddress, kIdcTestValue}, v, 1)) return;
  stTestCommand record{v[0], v[1], v[2], 0};
  // The dialog passes 4 as the length; the library does not look at the length and
  // always reads the record's 16 bytes (Nx4400io.h).
  if (m_api.Test(&record, 4, m_uiCardNumber)) m_view.SetText(kIdcTestResult, Format("%x", record.uiResult));
  else m_view.SetText(kIdcTestResult, "");
}

void CNx4400ioDemoDlg::OnBnClickedGetCardType() {
  UINT uiType = 0;
  if (!m_api.GetCardTypeNumber(&uiType, m_uiCardNumber)) return;
  const char* name = CardTypeName(uiType);
  m_view.SetText(kIdcCardTypeEdit, name ? name : kUnknownCardType);
}

void CNx4400ioDemoDlg::OnBnClickedSetData() {
  if (m_bSetData) {
    m_bSetData = false;
    m_view.SetText(kIdcSetData, "NoSetData");
    return;
  }
  uint32_t v[3];
  if (!ReadHexFields({kIdcSetData0, kIdcSetData1, kIdcSetData2}, v)) return;
  m_ulSetData = {v[0], v[2], v[1]};
  m_bSetData = true;
  m_view.SetText(kIdcSetData, "SetData");
}

// Exit: the window closes as on OK, and its close runs OnDestroy.
void CNx4400ioDemoDlg::OnBnClickedOk() { m_view.EndDialog(); }

void CNx4400ioDemoDlg::OnBnClickedAutoadjustPhase() {
  m_api.PhaseAdjust(m_uiCardNumber);
  UINT v = 0;
  if (m_api.GetFieldPhase(&v, m_uiCardNumber)) SetSlider(kIdcFieldPhase, int(v));
}

void CNx4400ioDemoDlg::OnHScroll(int id, ScrollCode code, int nThumb) {
  auto it = m_sliderPosition.find(id);
  if (it == m_sliderPosition.end()) return;
  int v = it->second;
  switch (code) {
    case ScrollCode::kLineLeft: v -= 1; break;
    case ScrollCode::kLineRight: v += 1; break;
    case ScrollCode::kPageLeft: v -= 10; break;
    case ScrollCode::kPageRight: v += 10; break;
    case ScrollCode::kThumbTrack:
      // Each step of a drag would be a stored write on the card: only the text follows.
      m_view.SetText(SliderText(id), std::to_string(std::clamp(nThumb, 0, 255)));
      return;
    case ScrollCode::kThumbPosition: v = nThumb; break;  // let go: the card takes it once
    case ScrollCode::kOther: break;
  }
  v = std::clamp(v, 0, 255);
  const UINT card = m_uiCardNumber, value = UINT(v);
  const bool bTwoDecoders = TypeIn(m_uiCardTypeNo, {kCardTypeNx4420, kCardTypeNx4430});
  switch (id) {
    case kIdcSubcarrier: m_api.SetSubcarrierPhase(value, card); break;
    case kIdcKeyDelay: m_api.SetKeyDelay(value, card); break;
    case kIdcLinePhase: m_api.SetLinePhase(value, card); break;
    case kIdcFieldPhase: m_api.SetFieldPhase(value, card); break;
    case kIdcBright: m_api.SetVideoInputBrightness(value, card); break;
    case kIdcHue: m_api.SetVideoInputHue(value, card); break;
    case kIdcContrast: m_api.SetVideoInputContrast(value, card); break;
    case kIdcSaturation1:
      if (bTwoDecoders) m_api.SetVideoInputSubSaturation(value, 0, card);
      else m_api.SetVideoInputSaturation(value, card);
      break;
    case kIdcSaturation2:
      if (m_uiCardTypeNo == kCardTypeNx4420) m_api.SetVideoInputSubSaturation(value, 1, card);
      break;
  }
  SetSlider(id, v);
}

void CNx4400ioDemoDlg::OnTimer() {
  m_view.SetText(kIdcVideoTimeStamp, std::to_string(m_llVideoTimeStamp.load()));
  m_view.SetText(kIdcVideoLost, std::to_string(m_uiVideoLost.load()));
  m_view.SetText(kIdcSync2Frame, std::to_string(m_uiSync2Frame.load()));
  m_view.SetText(kIdcAudioTimeStamp, std::to_string(m_llAudioTimeStamp.load()));
  m_view.SetText(kIdcAudioLost, std::to_string(m_uiAudioLost.load()));
  m_view.SetText(kIdcFieldNumber, std::to_string(m_llFieldTimeStamp.load()));
  m_view.SetText(kIdcVideoStatus, m_uiVideoStatus == 1 ? "Locked" : "Unlocked");
  m_view.SetText(kIdcSyncStatus, m_uiSyncStatus == 1 ? "Locked" : "Unlocked");
  m_view.SetText(kIdcWhiteScreen, "WhiteScreen:" + std::to_string(m_uiWhiteScreenCount.load()));
  std::lock_guard lock(m_previewLock);
  if (m_uiPreviewShown != m_uiPreviewMade) {
    m_uiPreviewShown = m_uiPreviewMade;
    m_view.ShowPreview(m_preview.data(), kPreviewWidth, kPreviewHeight);
  }
}

// ---- Close -------------------------------------------------------------------------

void CNx4400ioDemoDlg::OnDestroy() {
  if (m_bDestroyed) return;
  m_bDestroyed = true;
  m_bStop = true;
  if (m_hStopEvent) m_api.SetEvent(m_hStopEvent);
  // Every worker is out of the library before its events and the card go.
  for (auto& t : m_hThread)
    if (t.joinable()) t.join();
  if (m_hOwnDataThread.joinable()) m_hOwnDataThread.join();
  if (m_hStopEvent) m_api.CloseHandle(m_hStopEvent);
  m_hStopEvent = nullptr;
  if (m_bCardOpened) {
    if (m_bOpenSucceeded) m_api.CloseFieldEvent(nullptr, m_uiCardNumber);
    m_api.CloseCard(m_uiCardNumber);
    m_bCardOpened = false;
  }
  m_hFieldEvent = {};
}

// ---- Worker threads ----------------------------------------------------------------

LONGLONG CNx4400ioDemoDlg::FramesToTime(UINT uiMode, LONGLONG n) {
  return uiMode == NX4K_VIDEO_MODE_NTSC ? n * 9009000 / 27 : n * 400000;
}

bool CNx4400ioDemoDlg::IsWhitePixelPair(uint32_t uiWord) {
  const uint32_t y0 = uiWord & 0xFF, y1 = (uiWord >> 16) & 0xFF;
  return (y0 >= 183 && y0 <= 201) || (y1 >= 183 && y1 <= 201);
}

bool CNx4400ioDemoDlg::IsWhiteScreen(const ULONG* pulFrame) {
  constexpr size_t kFirst = 102600, kWords = 2880, kEnough = 2560;  // lines 285-292 of 4:2:2
  size_t white = 0;
  for (size_t i = kFirst; i < kFirst + kWords; ++i)
    if (IsWhitePixelPair(pulFrame[i]) && ++white > kEnough) return true;
  return false;
}

void CNx4400ioDemoDlg::BuildTestPattern(ULONG* pulFrame, uint32_t j) {
  std::fill_n(pulFrame, CPictureMove::kFramePixels, 0u);
  for (size_t line = 0; line < CPictureMove::kHeight; ++line) {
    const ULONG word = line < 100 ? 0xEEEEC566u / (j + 1) : line <= 476 ? 0x80108010u : 0x5A67C566u / (j + 1);
    std::fill_n(pulFrame + line * kLineWords, kLineWords, word);
  }
}

void CNx4400ioDemoDlg::MakePreview(const ULONG* pulFrame, UINT uiFrameType, uint32_t* puiPreview) {
  for (size_t y = 0; y < kPreviewHeight; ++y) {
    uint32_t* out = puiPreview + y * kPreviewWidth;
    if (uiFrameType == NX4K_FRAME_TYPE_BGRA_TOP_DOWN) {
      const ULONG* line = pulFrame + 2 * y * CPictureMove::kWidth;
      for (size_t x = 0; x < kPreviewWidth; ++x) out[x] = line[2 * x] | 0xFF000000u;
      continue;
    }
    // 4:2:2 words Y0 Cb Y1 Cr: the first luma of each word with the word's chroma,
    // BT.601 studio range to full-range RGB.
    const ULONG* line = pulFrame + 2 * y * (CPictureMove::kWidth / 2);
    for (size_t x = 0; x < kPreviewWidth; ++x) {
      const uint32_t w = line[x];
      const int c = int(w & 0xFF) - 16, d = int((w >> 8) & 0xFF) - 128, e = int(w >> 24) - 128;
      const auto clamp = [](int v) { return uint32_t(std::clamp(v >> 8, 0, 255)); };
      const uint32_t r = clamp(298 * c + 409 * e + 128), g = clamp(298 * c - 100 * d - 208 * e + 128),
                     b = clamp(298 * c + 516 * d + 128);
      out[x] = 0xFF000000u | r << 16 | g << 8 | b;
    }
  }
}

void CNx4400ioDemoDlg::FillYuv422(ULONG* pulBuffer, size_t nRows, size_t nPairs, uint8_t y0, uint8_t cb, uint8_t y1,
                                  uint8_t cr) {
  const uint8_t pair[4] = {y0, cb, y1, cr};
  auto* bytes = reinterpret_cast<uint8_t*>(pulBuffer);
  for (size_t i = 0; i < nRows * nPairs; ++i) std::memcpy(bytes + 4 * i, pair, sizeof pair);
}

bool CNx4400ioDemoDlg::StopRequested() {
  return m_bStop || (m_hStopEvent && m_api.WaitForObject(m_hStopEvent, 0) == NXPLAT_WAIT_SIGNALLED);
}

void CNx4400ioDemoDlg::CountLost(std::atomic<bool>& bFirst, LONGLONG& llLast, LONGLONG llTimeStamp, LONGLONG llFrame,
                                 LONGLONG llLoopStart, LONGLONG llCountFrom, std::atomic<UINT>& uiLost) {
  // Frames stamped before the count was restarted were kept in the ring while nobody
  // read it: the first frame after them starts the count.
  if (llTimeStamp < llCountFrom) {
    bFirst = true;
    llLast = llTimeStamp;
    return;
  }
  // A frame is lost when it is missing: the frame slots strictly between the last frame
  // and this one, by the whole frames nearest to the gap (the card stamps in steps of
  // 10 us, so an NTSC frame of 333,666.67 comes 333,600 or 333,700 after the one before,
  // and two frames 667,300). Only the slots that began at or after the loop's start are
  // its loss: those before it the card dropped while the ring was full and the loop had
  // read nothing yet. Reckoned back from this frame, a slot lands within one stamp step
  // of its own stamp, so one step of slack makes a slot on the start count alike in PAL
  // and NTSC.
  const LONGLONG llMissing = (llTimeStamp - llLast + llFrame / 2) / llFrame - 1;
  const LONGLONG llSinceStart = llTimeStamp - llLoopStart + kStampStep;
  const LONGLONG llLost = std::min(llMissing, llSinceStart < 0 ? 0 : llSinceStart / llFrame);
  if (!bFirst.exchange(false) && llLost > 0) uiLost += UINT(std::min<LONGLONG>(llLost, UINT_MAX));
  llLast = llTimeStamp;
}

void CNx4400ioDemoDlg::LoadKeyPicture() {
  std::string error;
  const std::string path = m_strProgramFolder + "/" + kPictureFile;
  if (m_PictureMove.LoadTga(path, m_pKeyPicture, &error) != 1)
    std::fprintf(stderr, "Nx4400ioDemo: key picture %s not loaded: %s\n", path.c_str(), error.c_str());
}

void CNx4400ioDemoDlg::VideoFieldPass() {
  const UINT card = m_uiCardNumber, mode = m_uiVideoMode;
  ULONG* frame = m_pWorkFrame.data();
  if (m_bOwnData) {
    // The pattern's clock starts when own data is switched on.
    if (!m_bOwnDataRunning) {
      LONGLONG llStart = 0;
      if (!m_api.GetCardTimeStamp(&llStart, card)) return;
      m_llOwnDataStart = llStart;
      m_uiOwnFrames = 0;
      m_bOwnDataRunning = true;
    }
    UINT uiPlay = 0;
    if (!m_api.GetVideoPlaybackBufferStatus(&uiPlay, card) || uiPlay == NX4K_BUFFER_STATUS_FULL) return;
    BuildTestPattern(frame, m_uiOwnFrames);
    const LONGLONG llTime = m_llOwnDataStart + FramesToTime(mode, m_uiOwnFrames);
    m_llVideoTimeStamp = llTime;
    if (m_api.WriteOneVideoFrame(llTime, frame, card)) ++m_uiOwnFrames;
    return;
  }
  m_bOwnDataRunning = false;

  UINT uiCapture = 0, uiPlay = 0;
  if (!m_api.GetVideoCaptureBufferStatus(&uiCapture, card) || !m_api.GetVideoPlaybackBufferStatus(&uiPlay, card))
    return;
  if (uiCapture == NX4K_BUFFER_STATUS_EMPTY || uiPlay == NX4K_BUFFER_STATUS_FULL) return;
  LONGLONG llTime = 0;
  if (!m_api.ReadOneVideoFrame(&llTime, frame, card)) return;
  TakeLoopStart(m_llVideoLoopStart);
  m_llVideoTimeStamp = llTime;
  ++m_uiCapturedFrames;
  {
    std::lock_guard lock(m_previewLock);
    MakePreview(frame, m_uiCaptureFrameType, m_preview.data());
    ++m_uiPreviewMade;
  }
  // Only a 4:2:2 frame has luma where the test looks.
  if (m_uiCaptureFrameType == NX4K_FRAME_TYPE_YUV422 && IsWhiteScreen(frame)) ++m_uiWhiteScreenCount;
  if (m_bKeyMode) {
    // The key picture slides left two pixels a frame.
    const size_t shift = 2 * size_t(m_uiMoveIndex);
    std::fill(m_pWorkFrame.begin(), m_pWorkFrame.end(), 0u);
    for (size_t y = 0; y < CPictureMove::kHeight; ++y) {
      const ULONG* from = m_pKeyPicture.data() + y * CPictureMove::kWidth + shift;
      std::copy_n(from, CPictureMove::kWidth - shift, frame + y * CPictureMove::kWidth);
    }
    m_uiMoveIndex = (m_uiMoveIndex + 1) % kKeyMoveSteps;
  }
  if (!m_api.WriteOneVideoFrame(llTime + FramesToTime(mode, kVideoLoopFrames), frame, card)) return;
  CountLost(m_bFirstVideoFrame, m_llLastVideoTimeStamp, llTime, FramesToTime(mode, 1), *m_llVideoLoopStart,
            m_llVideoCountFrom, m_uiVideoLost);
}

void CNx4400ioDemoDlg::AudioFieldPass() {
  const UINT card = m_uiCardNumber;
  UINT uiCapture = 0, uiPlay = 0;
  if (!m_api.GetAudioCaptureBufferStatus(&uiCapture, card) || !m_api.GetAudioPlaybackBufferStatus(&uiPlay, card))
    return;
  if (uiCapture == NX4K_BUFFER_STATUS_EMPTY || uiPlay == NX4K_BUFFER_STATUS_FULL) return;
  LONGLONG llTime = 0;
  if (!m_api.ReadOneAudioFrame(&llTime, m_pAudioBuffer.data(), card)) return;
  TakeLoopStart(m_llAudioLoopStart);
  m_llAudioTimeStamp = llTime;
  if (!m_api.WriteOneAudioFrame(llTime + kAudioLoopDelay, m_pAudioBuffer.data(), card)) return;
  CountLost(m_bFirstAudioFrame, m_llLastAudioTimeStamp, llTime, kAudioFrameTime, *m_llAudioLoopStart, LLONG_MIN,
            m_uiAudioLost);
}

// Only the frame read in this pass is played back: a pass that read nothing (every other
// field the ring is empty) writes nothing, so no stamp is written twice and nothing is
// written before the first frame came in.
void CNx4400ioDemoDlg::OwnDataFieldPass() {
  const UINT card = m_uiCardNumber;
  ULONG* frame = m_pWorkFrame.data();
  UINT uiCapture = 0, uiPlay = 0;
  if (!m_api.GetVideoCaptureBufferStatus(&uiCapture, card) || !m_api.GetVideoPlaybackBufferStatus(&uiPlay, card))
    return;
  if (uiCapture == NX4K_BUFFER_STATUS_EMPTY) return;
  std::fill(m_pWorkFrame.begin(), m_pWorkFrame.end(), 0u);
  LONGLONG llTime = 0;
  if (!m_api.ReadOneVideoFrame(&llTime, frame, card)) return;
  TakeLoopStart(m_llVideoLoopStart);
  m_llVideoTimeStamp = llTime;
  ++m_uiCapturedFrames;
  // The loop works in 4:2:2, as its bars do.
  if (IsWhiteScreen(frame)) ++m_uiWhiteScreenCount;
  if (uiPlay == NX4K_BUFFER_STATUS_FULL) return;
  PaintBars(frame);
  if (!m_api.WriteOneVideoFrame(llTime + kAudioLoopDelay, frame, card)) return;
  CountLost(m_bFirstVideoFrame, m_llLastVideoTimeStamp, llTime, kAudioFrameTime, *m_llVideoLoopStart, LLONG_MIN,
            m_uiVideoLost);
}

void CNx4400ioDemoDlg::FieldPass() {
  const UINT card = m_uiCardNumber;
  if (!m_api.WaitForFieldInterrupt(card)) return;
  LONGLONG llTime = 0;
  if (!m_api.GetCardTimeStamp(&llTime, card)) return;
  m_llFieldTimeStamp = llTime;
  if (llTime - m_llLastStatusTime < FramesToTime(NX4K_VIDEO_MODE_PAL, 25)) return;
  // A source not known yet is not asked about; its status stays "Unlocked".
  UINT uiStatus = 0;
  if (const UINT code = m_uiVideoSourceCode; code != kUnknownCode && m_api.GetVideoInputStatus(&uiStatus, card, code))
    m_uiVideoStatus = uiStatus;
  uiStatus = 0;
  if (const UINT code = m_uiSyncSourceCode; code != kUnknownCode && m_api.GetVideoInputStatus(&uiStatus, card, code))
    m_uiSyncStatus = uiStatus;
  m_llLastStatusTime = llTime;
}

// After a loop's read: the first one takes the card's time (0, every gap counts, when it
// cannot be read) as the loop's start. Until then the ring stays full of what it caught
// before the loop, and the card drops every frame it cannot hold; a loop whose first read
// comes a field after it began would otherwise count the frame dropped meanwhile.
void CNx4400ioDemoDlg::TakeLoopStart(std::optional<LONGLONG>& llStart) {
  if (llStart) return;
  LONGLONG llNow = 0;
  llStart = m_api.GetCardTimeStamp(&llNow, m_uiCardNumber) ? llNow : 0;
}

void CNx4400ioDemoDlg::BeginVideoLoop() {
  LoadKeyPicture();
  m_uiMoveIndex = 0;
  m_uiOwnFrames = 0;
  m_uiWhiteScreenCount = 0;
  m_llVideoLoopStart.reset();
}

void CNx4400ioDemoDlg::BeginAudioLoop() { m_llAudioLoopStart.reset(); }

void CNx4400ioDemoDlg::BeginOwnDataLoop() {
  m_uiWhiteScreenCount = 0;
  m_llVideoLoopStart.reset();
}

void CNx4400ioDemoDlg::VideoThreadEntry(CNx4400ioDemoDlg* pDlg) { pDlg->VideoThread(); }
void CNx4400ioDemoDlg::AudioThreadEntry(CNx4400ioDemoDlg* pDlg) { pDlg->AudioThread(); }
void CNx4400ioDemoDlg::FieldThreadEntry(CNx4400ioDemoDlg* pDlg) { pDlg->FieldThread(); }
void CNx4400ioDemoDlg::OwnDataThreadEntry(CNx4400ioDemoDlg* pDlg) { pDlg->OwnDataThread(); }

bool CNx4400ioDemoDlg::StartOwnDataThread() {
  if (m_bDestroyed || m_hThread[0].joinable() || m_hOwnDataThread.joinable()) return false;
  try {
    m_hOwnDataThread = std::thread(OwnDataThreadEntry, this);
  } catch (const std::system_error&) {
    return false;
  }
  return true;
}

void CNx4400ioDemoDlg::VideoThread() {
  using namespace std::chrono_literals;
  BeginVideoLoop();
  while (m_hFieldEvent[0]) {
    if (StopRequested()) break;
    const bool bField = m_api.WaitForObject(m_hFieldEvent[0], kFieldWaitMs) == NXPLAT_WAIT_SIGNALLED;
    {
      std::lock_guard lock(m_section);
      if (bField) VideoFieldPass();
    }
    std::this_thread::sleep_for(1ms);
  }
}

// One pass each time field event n comes, until the dialog stops its workers.
void CNx4400ioDemoDlg::RunFieldLoop(size_t n, void (CNx4400ioDemoDlg::*pass)()) {
  using namespace std::chrono_literals;
  while (m_hFieldEvent[n]) {
    if (StopRequested()) break;
    if (m_api.WaitForObject(m_hFieldEvent[n], kFieldWaitMs) == NXPLAT_WAIT_SIGNALLED) (this->*pass)();
    std::this_thread::sleep_for(1ms);
  }
}

void CNx4400ioDemoDlg::AudioThread() {
  BeginAudioLoop();
  RunFieldLoop(1, &CNx4400ioDemoDlg::AudioFieldPass);
}

// The video loop's frame without its section: it changes no frame type and holds nothing
// the format handlers wait for.
void CNx4400ioDemoDlg::OwnDataThread() {
  BeginOwnDataLoop();
  RunFieldLoop(0, &CNx4400ioDemoDlg::OwnDataFieldPass);
}

void CNx4400ioDemoDlg::FieldThread() {
  using namespace std::chrono_literals;
  m_llLastStatusTime = 0;
  while (m_hFieldEvent[2]) {
    if (StopRequested()) break;
    FieldPass();
    std::this_thread::sleep_for(1ms);
  }
}

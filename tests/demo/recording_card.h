// A card interface for the demo's tests. AnsweringCard answers every export from settable
// values and records it as text ("SetSyncSource(32)", card number left out and checked
// separately); RecordingCard adds the calls with answers of their own (streams, waits,
// field events, the diagnostic record) and notes which calls the worker threads were
// inside when the card went.
#pragma once

#include <nxplatform/nxplatform.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>
#include <vector>

#include "CardApi.h"
#include "DemoView.h"

// (a, b) -> a, b: a row's arguments after others.
#define NX_UNPAREN(...) __VA_ARGS__

namespace demotest {

// Made from the list of the exports: a new export is answered and recorded with no line here.
class AnsweringCard : public ICardApi {
 public:
  struct Call {
    std::string text;
    bool bWorker;  // made on another thread than the one that built the card
  };

  explicit AnsweringCard(UINT uiCard) : m_main(std::this_thread::get_id()), m_uiCard(uiCard) {}

  // Values of the Get calls by name and arguments ("GetSyncSource", "GetKeyDelay",
  // "GetVideoRelayMode11", "GetAudioRelayMode0", "GetVideoInputSubSaturation1");
  // missing ones answer 0.
  std::map<std::string, UINT> values{{"GetCardTypeNumber", 0x7300}, {"GetSyncSource", 128},
                                     {"GetVideoMode", 1},           {"GetSerialNumber", 1001},
                                     {"GetFPGAVersion", 0x050104},  {"GetBoardVersion", 0x020100}};
  // Calls by name that fail (return 0).
  std::set<std::string> failing;
  int nWrongCard = 0;

  // Changes a value while worker threads may be asking.
  void SetValue(const std::string& key, UINT v) {
    std::lock_guard lock(m_mutex);
    values[key] = v;
  }

  // ---- What happened ---------------------------------------------------------------
  std::vector<Call> Calls() const {
    std::lock_guard lock(m_mutex);
    return m_calls;
  }
  // The calls of the test's own thread (the dialog thread), in order.
  std::vector<std::string> DialogCalls() const {
    std::vector<std::string> out;
    for (const Call& c : Calls())
      if (!c.bWorker) out.push_back(c.text);
    return out;
  }
  bool Called(const std::string& text) const {
    for (const Call& c : Calls())
      if (c.text == text) return true;
    return false;
  }
  int Count(const std::string& prefix) const {
    int n = 0;
    for (const Call& c : Calls()) n += c.text.compare(0, prefix.size(), prefix) == 0;
    return n;
  }
  void Forget() {
    std::lock_guard lock(m_mutex);
    m_calls.clear();
  }

  // ---- Every export ----------------------------------------------------------------
#define NX_CARD_EXPORT(family, name, params, args) \
  BOOL name params override { return Answer(#name, #args, NX_UNPAREN args); }
  NX_CARD_EXPORTS(NX_CARD_EXPORT)
#undef NX_CARD_EXPORT

 protected:
  static HANDLE Handle(uintptr_t v) { return reinterpret_cast<HANDLE>(v); }
  template <typename... T>
  static std::string Args(T... v) {
    std::string s;
    ((s += (s.empty() ? "" : ",") + std::to_string(v)), ...);
    return s;
  }
  void Card(UINT c) {
    if (c != m_uiCard) ++nWrongCard;
  }
  bool Do(const std::string& name, const std::string& args) {
    std::lock_guard lock(m_mutex);
    m_calls.push_back({name + "(" + args + ")", std::this_thread::get_id() != m_main});
    return failing.count(name) == 0;
  }
  template <typename T>
  BOOL Get(const std::string& name, const std::string& args, T* p, UINT v) {
    *p = T(0xBAD);  // what a failed read leaves behind
    if (!Do(name, args)) return FALSE;
    *p = T(v);
    return TRUE;
  }

  const std::thread::id m_main;
  mutable std::mutex m_mutex;

 private:
  // Records name(arguments) and answers values[name + arguments] in every output: the
  // arguments are the numbers, texts and handles ("h", or "0" for none) passed by value,
  // the outputs the pointers to numbers. argNames ("(puiMode, uiCardNumber)") tells
  // which argument is the card number.
  template <typename... A>
  BOOL Answer(const std::string& name, std::string_view argNames, A... args) {
    const std::string_view card = "uiCardNumber";
    const auto at = argNames.find(card);
    const size_t cardPosition =
        at == std::string_view::npos ? sizeof...(A) : size_t(std::count(argNames.begin(), argNames.begin() + at, ','));
    std::string text;
    size_t i = 0;
    (Note(i++ == cardPosition, args, text), ...);
    (Put(args, 0xBAD), ...);  // what a failed read leaves behind
    if (!Do(name, text)) return FALSE;
    UINT v = 0;
    {
      std::lock_guard lock(m_mutex);
      if (auto it = values.find(name + text); it != values.end()) v = it->second;
    }
    (Put(args, v), ...);
    return TRUE;
  }
  template <typename T>
  void Note(bool bCard, T v, std::string& text) {
    const char* comma = text.empty() ? "" : ",";
    if constexpr (std::is_integral_v<T>) {
      if (bCard) return Card(UINT(v));
      text += comma + std::to_string(v);
    } else if constexpr (std::is_same_v<T, LPCSTR>) {
      text += comma + std::string(v ? v : "null");
    } else if constexpr (std::is_same_v<T, HANDLE>) {
      text += comma + std::string(v ? "h" : "0");
    }
  }
  template <typename T>
  static void Put(T p, UINT v) {
    if constexpr (std::is_pointer_v<T>) {
      using Value = std::remove_pointer_t<T>;
      if constexpr (std::is_integral_v<Value> && !std::is_const_v<Value>) *p = Value(v);
    }
  }

  const UINT m_uiCard;
  std::vector<Call> m_calls;
};

// The card the dialog tests use.
class RecordingCard : public AnsweringCard {
 public:
  explicit RecordingCard(UINT uiCard = 0) : AnsweringCard(uiCard) {}

  // ---- What the card answers -------------------------------------------------------
  UINT uiCardCount = 1;
  bool bOpen = true;
  bool bCreateEvent = true;
  bool bDualOutput = true;
  bool bTest = true;
  UINT uiTestResult = 0x1234;
  UINT uiSdkVersion = NX4K_SDK_VERSION;
  // Streaming.
  std::atomic<UINT> uiVideoCaptureStatus{0}, uiVideoPlaybackStatus{0}, uiAudioCaptureStatus{0},
      uiAudioPlaybackStatus{0};
  std::atomic<LONGLONG> llCardTime{0};
  std::deque<LONGLONG> videoFrames, audioFrames;  // time stamps the next reads deliver (set before threads run)
  std::function<void(ULONG*)> fillVideo;          // what a read puts in the frame
  std::vector<ULONG> lastVideoWritten;
  // Waits: field events are signalled when fieldsComing; the field interrupt wait lasts
  // interruptWait and then answers bFieldInterrupt.
  std::atomic<bool> fieldsComing{false};
  std::atomic<bool> bFieldInterrupt{false};
  std::chrono::milliseconds interruptWait{20};

  // ---- What happened ---------------------------------------------------------------
  std::vector<std::string> eventNames;
  int nWorkersInsideAtCloseFieldEvent = -1, nWorkersInsideAtCloseCard = -1;
  HANDLE hStopEvent = nullptr;
  std::atomic<bool> bStopSet{false};

  // ---- Exports with answers of their own -------------------------------------------
  BOOL GetSdkVersion(UINT* p) override { return Get("GetSdkVersion", "", p, uiSdkVersion); }
  BOOL GetTotalCardNumber(UINT* p) override { return Get("GetTotalCardNumber", "", p, uiCardCount); }
  BOOL OpenCard(UINT c) override { return AnsweringCard::OpenCard(c) && bOpen; }
  BOOL CloseCard(UINT c) override {
    nWorkersInsideAtCloseCard = m_inside;
    return AnsweringCard::CloseCard(c);
  }
  BOOL IfSupportVideoDualChannelOutput(UINT c) override {
    return AnsweringCard::IfSupportVideoDualChannelOutput(c) && bDualOutput;
  }
  // Like the library's export, the length is recorded but not looked at.
  BOOL Test(PVOID pCommand, UINT uiLength, UINT c) override {
    Card(c);
    auto* record = static_cast<stTestCommand*>(pCommand);
    char text[64];
    std::snprintf(text, sizeof text, "%x,%x,%x,%u", record->uiCommand, record->uiAddress, record->uiValue, uiLength);
    if (!Do("Test", text) || !bTest) return FALSE;
    record->uiResult = uiTestResult;
    return TRUE;
  }
  BOOL InitialFieldEvent(LPCSTR name, HANDLE* phEvent, UINT c) override {
    Card(c);
    {
      std::lock_guard lock(m_mutex);
      eventNames.push_back(name);
    }
    if (!Do("InitialFieldEvent", "")) return FALSE;
    std::lock_guard lock(m_mutex);
    *phEvent = Handle(0x100 + eventNames.size());
    return TRUE;
  }
  BOOL CloseFieldEvent(HANDLE h, UINT c) override {
    nWorkersInsideAtCloseFieldEvent = m_inside;
    return AnsweringCard::CloseFieldEvent(h, c);
  }
  BOOL WaitForFieldInterrupt(UINT c) override {
    Inside inside(*this);
    std::this_thread::sleep_for(interruptWait);
    return AnsweringCard::WaitForFieldInterrupt(c) && bFieldInterrupt;
  }
  BOOL GetCardTimeStamp(LONGLONG* p, UINT c) override {
    Card(c);
    *p = 0x7EADBEEF;  // what a failed read would leave
    if (!Do("GetCardTimeStamp", "")) return FALSE;
    *p = llCardTime;
    return TRUE;
  }
  BOOL GetVideoCaptureBufferStatus(UINT* p, UINT c) override {
    return Card(c), Get("GetVideoCaptureBufferStatus", "", p, uiVideoCaptureStatus);
  }
  BOOL GetVideoPlaybackBufferStatus(UINT* p, UINT c) override {
    return Card(c), Get("GetVideoPlaybackBufferStatus", "", p, uiVideoPlaybackStatus);
  }
  BOOL GetAudioCaptureBufferStatus(UINT* p, UINT c) override {
    return Card(c), Get("GetAudioCaptureBufferStatus", "", p, uiAudioCaptureStatus);
  }
  BOOL GetAudioPlaybackBufferStatus(UINT* p, UINT c) override {
    return Card(c), Get("GetAudioPlaybackBufferStatus", "", p, uiAudioPlaybackStatus);
  }
  BOOL ReadOneVideoFrame(LONGLONG* p, ULONG* buffer, UINT c) override {
    return ReadVideo("ReadOneVideoFrame", p, buffer, c);
  }
  BOOL ReadOneVideoFrameAndSyncFrameTimeDiffer(LONGLONG* p, LONG* plDiffer, ULONG* buffer, UINT c) override {
    *plDiffer = 0;
    return ReadVideo("ReadOneVideoFrameAndSyncFrameTimeDiffer", p, buffer, c);
  }
  BOOL WriteOneVideoFrame(LONGLONG ts, ULONG* buffer, UINT c) override {
    Card(c);
    if (!Do("WriteOneVideoFrame", std::to_string(ts))) return FALSE;
    lastVideoWritten.assign(buffer, buffer + 720 * 576);
    return TRUE;
  }
  BOOL ReadOneAudioFrame(LONGLONG* p, ULONG* buffer, UINT c) override {
    Card(c);
    if (!NextFrame("ReadOneAudioFrame", audioFrames, p)) return FALSE;
    std::memset(buffer, 0x5A, NX4K_AUDIO_FRAME_BYTES);
    return TRUE;
  }
  BOOL WriteOneAudioFrame(LONGLONG ts, ULONG*, UINT c) override {
    return Card(c), Do("WriteOneAudioFrame", std::to_string(ts));
  }

  // ---- Platform handles ------------------------------------------------------------
  uint32_t WaitForObject(HANDLE h, uint32_t ms) override {
    if (h == hStopEvent && h) return bStopSet ? NXPLAT_WAIT_SIGNALLED : NXPLAT_WAIT_TIMEOUT;
    Inside inside(*this);
    std::this_thread::sleep_for(std::chrono::milliseconds(std::min<uint32_t>(ms, 5)));
    return fieldsComing ? NXPLAT_WAIT_SIGNALLED : NXPLAT_WAIT_TIMEOUT;
  }
  HANDLE CreateEvent(bool bManual, bool bInitial) override {
    if (!Do("CreateEvent", Args(bManual, bInitial)) || !bCreateEvent) return nullptr;
    return hStopEvent = Handle(0x200);
  }
  BOOL SetEvent(HANDLE h) override {
    if (h == hStopEvent) bStopSet = true;
    return Do("SetEvent", h == hStopEvent ? "stop" : "?");
  }
  BOOL CloseHandle(HANDLE h) override { return Do("CloseHandle", h == hStopEvent ? "stop" : "?"); }

 private:
  // Counts the worker threads inside a call that may block.
  struct Inside {
    explicit Inside(RecordingCard& card) : m_card(card) {
      if (std::this_thread::get_id() != card.m_main) ++card.m_inside;
    }
    ~Inside() {
      if (std::this_thread::get_id() != m_card.m_main) --m_card.m_inside;
    }
    RecordingCard& m_card;
  };

  BOOL ReadVideo(const std::string& name, LONGLONG* p, ULONG* buffer, UINT c) {
    Card(c);
    if (!NextFrame(name, videoFrames, p)) return FALSE;
    if (fillVideo) fillVideo(buffer);
    return TRUE;
  }
  // A read of the next queued frame's time stamp; false when the call fails or none is queued.
  bool NextFrame(const std::string& name, std::deque<LONGLONG>& frames, LONGLONG* p) {
    *p = 0x7EADBEEF;  // what a failed read would leave
    if (!Do(name, "")) return false;
    std::lock_guard lock(m_mutex);
    if (frames.empty()) return false;
    *p = frames.front();
    frames.pop_front();
    return true;
  }

  std::atomic<int> m_inside{0};
};

// The dialog's window as plain maps.
class RecordingView : public IDemoView {
 public:
  std::map<int, bool> checked, enabled;
  std::map<int, std::string> texts;
  std::map<int, int> sliders;
  std::vector<std::string> messages;
  int nTimerMs = 0;

  void SetChecked(int id, bool b) override { checked[id] = b; }
  void SetEnabled(int id, bool b) override { enabled[id] = b; }
  void SetText(int id, const std::string& t) override { texts[id] = t; }
  std::string GetText(int id) const override {
    auto it = texts.find(id);
    return it == texts.end() ? std::string() : it->second;
  }
  void SetSliderPosition(int id, int n) override { sliders[id] = n; }
  void ShowMessage(const std::string& t) override { messages.push_back(t); }
  void StartTimer(int ms) override { nTimerMs = ms; }
  void ShowPreview(const uint32_t* pixels, int width, int height) override {
    preview.assign(pixels, pixels + size_t(width) * size_t(height));
    ++nPreviews;
  }
  std::vector<uint32_t> preview;
  int nPreviews = 0;
  void EndDialog() override { ++nEndDialog; }
  int nEndDialog = 0;

  // The checked buttons among ids.
  std::vector<int> CheckedOf(std::initializer_list<int> ids) const {
    std::vector<int> out;
    for (int id : ids)
      if (auto it = checked.find(id); it != checked.end() && it->second) out.push_back(id);
    return out;
  }
  std::set<int> Disabled() const {
    std::set<int> out;
    for (auto [id, on] : enabled)
      if (!on) out.insert(id);
    return out;
  }
};

}  // namespace demotest

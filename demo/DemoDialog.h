// The demo's main dialog without its window: opens the chosen card, shows every setting
// through IDemoView, changes settings when the user acts, runs the video, audio and
// field worker threads, and closes the card when the dialog goes.
//
// The video thread loops captured frames back to playback eight frames later (or plays
// a test pattern of its own, or a moving key picture) and counts lost and white frames;
// the audio thread loops audio back 320 ms later; the field thread follows the field
// interrupt, the card's time and, once a second, the lock of the chosen sources. The
// threads leave their results in atomics that the dialog's 10 ms timer shows.
//
// A fourth loop, the own-data loop, plays each captured frame back 320 ms later with
// four grey bars over its upper half. The program never starts it; it runs in place of
// the video thread (both use the work frame and the capture ring) when a test starts it.
#pragma once

#include <array>
#include <atomic>
#include <climits>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "CardApi.h"
#include "DemoView.h"
#include "PictureMove.h"

// What a horizontal scroll did to a slider.
enum class ScrollCode { kLineLeft, kLineRight, kPageLeft, kPageRight, kThumbTrack, kThumbPosition, kOther };

struct DemoDialogSettings {
  UINT uiCardNumber = 0;
  UINT uiCardCount = 1;
  std::string strProgramFolder;  // where TestAlpha.tga is read from
};

// Parses a 32-bit hexadecimal field: 1-8 hex digits, an optional 0x, blanks around. An
// empty field (or blanks only) reads as 0, or is refused when bEmptyIsZero is false.
bool ParseHexField(std::string_view text, uint32_t& uiValue, bool bEmptyIsZero = true);

class CNx4400ioDemoDlg {
 public:
  static constexpr uint32_t kUnknownCode = 0xFFFFFFFFu;  // a source code not read yet
  static constexpr LONGLONG kAudioFrameTime = 400000;
  static constexpr const char* kPictureFile = "TestAlpha.tga";

  CNx4400ioDemoDlg(ICardApi& api, IDemoView& view, DemoDialogSettings settings);
  ~CNx4400ioDemoDlg();  // runs OnDestroy if the dialog did not
  CNx4400ioDemoDlg(const CNx4400ioDemoDlg&) = delete;
  CNx4400ioDemoDlg& operator=(const CNx4400ioDemoDlg&) = delete;

  // Opens the card and fills the dialog. false when the dialog runs without worker
  // threads and timer (the card did not open, or the stop event could not be made).
  bool OnInitDialog();
  // A click on a button or radio button.
  void OnCommand(int id);
  // A slider moved: code says how; nThumb is the thumb's position for thumb codes. While
  // the thumb is dragged only its text follows it; the card is set once, when it is let go.
  void OnHScroll(int id, ScrollCode code, int nThumb);
  // Every 10 ms: the worker threads' values into their texts.
  void OnTimer();
  // Stops and joins the worker threads, then closes the field events and the card.
  void OnDestroy();

  // Duration of n frames in 100 ns units: NTSC (mode 0) n x 9,009,000 / 27, else n x 400,000.
  static LONGLONG FramesToTime(UINT uiMode, LONGLONG n);
  // A 4:2:2 word is white when one of its luma samples lies in 183..201.
  static bool IsWhitePixelPair(uint32_t uiWord);
  // A 4:2:2 frame is white when more than 2,560 of the 2,880 words of lines 285-292 are.
  static bool IsWhiteScreen(const ULONG* pulFrame);
  // The own test pattern frame number j (0 first) as 4:2:2 words into frame.
  static void BuildTestPattern(ULONG* pulFrame, uint32_t j);
  // Fills rows x pairs of packed 4:2:2 (one 32-bit word a pixel pair) with one colour:
  // each pair's bytes are y0, cb, y1, cr in that order.
  static void FillYuv422(ULONG* pulBuffer, size_t nRows, size_t nPairs, uint8_t y0, uint8_t cb, uint8_t y1, uint8_t cr);
  // The preview of a captured frame (4:2:2, or 32-bit top-down): every other pixel of
  // every other line, as 0xFFRRGGBB.
  static constexpr int kPreviewWidth = 360, kPreviewHeight = 288;
  static void MakePreview(const ULONG* pulFrame, UINT uiFrameType, uint32_t* puiPreview);

  // What each worker loop does before its first wait, and one pass of it after its wait
  // came through (tests drive these). Each loop takes the card's time as it reads its
  // first frame: the frames the card dropped before then (its ring full, nothing read
  // yet) are not counted as the loop's losses.
  void BeginVideoLoop();
  void BeginAudioLoop();
  void BeginOwnDataLoop();
  void VideoFieldPass();
  void AudioFieldPass();
  void OwnDataFieldPass();
  void FieldPass();
  void LoadKeyPicture();

  // The worker threads' entry functions: each runs its loop on the dialog given.
  static void VideoThreadEntry(CNx4400ioDemoDlg* pDlg);
  static void AudioThreadEntry(CNx4400ioDemoDlg* pDlg);
  static void FieldThreadEntry(CNx4400ioDemoDlg* pDlg);
  static void OwnDataThreadEntry(CNx4400ioDemoDlg* pDlg);
  // Runs the own-data loop on a thread of the dialog's, which OnDestroy stops and joins
  // before the card closes. The program never calls it. false while the video thread
  // runs (the two would share the work frame), when the loop runs already or the thread
  // cannot be started.
  bool StartOwnDataThread();

  // What the dialog shows.
  LONGLONG VideoTimeStamp() const { return m_llVideoTimeStamp; }
  LONGLONG AudioTimeStamp() const { return m_llAudioTimeStamp; }
  LONGLONG FieldTimeStamp() const { return m_llFieldTimeStamp; }
  UINT VideoLost() const { return m_uiVideoLost; }
  UINT AudioLost() const { return m_uiAudioLost; }
  UINT WhiteScreenCount() const { return m_uiWhiteScreenCount; }
  UINT CapturedFrames() const { return m_uiCapturedFrames; }
  UINT VideoStatus() const { return m_uiVideoStatus; }
  UINT SyncStatus() const { return m_uiSyncStatus; }
  UINT VideoSourceCode() const { return m_uiVideoSourceCode; }
  UINT SyncSourceCode() const { return m_uiSyncSourceCode; }
  UINT VideoMode() const { return m_uiVideoMode; }
  UINT CardType() const { return m_uiCardTypeNo; }
  UINT CardCount() const { return m_uiCardCount; }
  bool ThreadsRunning() const { return m_hThread[0].joinable(); }
  const std::string& FieldEventName(int n) const { return m_strEventName[size_t(n)]; }
  const ULONG* WorkFrame() const { return m_pWorkFrame.data(); }
  const ULONG* Picture() const { return m_pPicture.data(); }
  int SliderPosition(int id) const;

 private:
  void ShowVersion(int id, const std::function<BOOL(UINT*)>& get);
  void ShowSyncSource();
  void ShowVideoSource();
  void ShowAudioSource();
  void ShowVideoMode();
  void ShowSliders(bool bRestore);
  void ShowRelays();
  void SetSlider(int id, int nValue);
  void CheckOneOf(std::initializer_list<int> group, int checked);
  void DisableByCardType();

  void OnBnClickedVideoCaptureControl();
  void OnBnClickedAudioCaptureControl();
  void OnBnClickedVideoLostReset();
  void OnBnClickedAudioLostReset();
  void OnBnClickedVideoLoopback();
  void OnBnClickedNormalMode();
  void OnBnClickedKeyMode();
  void OnBnClickedFormatYuv2();
  void OnBnClickedFormatRgba();
  void OnBnClickedRestoreDefaults();
  void OnBnClickedTest();
  void OnBnClickedGetCardType();
  void OnBnClickedSetData();
  void OnBnClickedAutoadjustPhase();
  void OnBnClickedOk();
  void OnRadio(int id);
  // Reads the boxes as hexadecimal, the first nRequired of them not empty; false (and
  // the warning shown) when one does not read.
  bool ReadHexFields(std::initializer_list<int> ids, uint32_t* values, size_t nRequired = 0);

  bool StopRequested();
  void VideoThread();
  void AudioThread();
  void FieldThread();
  void OwnDataThread();
  void RunFieldLoop(size_t n, void (CNx4400ioDemoDlg::*pass)());
  void TakeLoopStart(std::optional<LONGLONG>& llStart);
  void CountLost(std::atomic<bool>& bFirst, LONGLONG& llLast, LONGLONG llTimeStamp, LONGLONG llFrame,
                 LONGLONG llLoopStart, LONGLONG llCountFrom, std::atomic<UINT>& uiLost);

  ICardApi& m_api;
  IDemoView& m_view;
  const UINT m_uiCardNumber;
  const UINT m_uiCardCount;
  const std::string m_strProgramFolder;

  // Dialog thread.
  bool m_bCardOpened = false;
  bool m_bOpenSucceeded = false;
  bool m_bDestroyed = false;
  UINT m_uiCardTypeNo = 0;
  bool m_bVideoCapture = true;
  bool m_bAudioCapture = true;
  bool m_bLoopback = false;
  UINT m_uiMoveDirection = CPictureMove::kMoveUp;
  bool m_bSetData = false;
  std::array<ULONG, 3> m_ulSetData{0x50, 0x50, 0x50};
  std::map<int, int> m_sliderPosition;
  std::array<std::string, 3> m_strEventName;  // the three field events' names

  // Shared with the worker threads.
  HANDLE m_hStopEvent = nullptr;
  std::atomic<bool> m_bStop{false};  // stops the workers even if the event cannot be waited on
  std::array<HANDLE, 3> m_hFieldEvent{};
  std::array<std::thread, 3> m_hThread;
  std::thread m_hOwnDataThread;  // started by StartOwnDataThread only
  std::mutex m_section;          // one field of video work against the frame-type handlers
  std::atomic<LONGLONG> m_llVideoTimeStamp{0}, m_llAudioTimeStamp{0}, m_llFieldTimeStamp{0};
  std::atomic<UINT> m_uiVideoLost{0}, m_uiAudioLost{0}, m_uiSync2Frame{0};
  std::atomic<UINT> m_uiVideoStatus{0}, m_uiSyncStatus{0};
  std::atomic<UINT> m_uiVideoSourceCode{kUnknownCode}, m_uiSyncSourceCode{kUnknownCode};
  std::atomic<bool> m_bFirstVideoFrame{true}, m_bFirstAudioFrame{true};
  // The card's time when capture came back from own data: frames stamped before it are
  // what the ring kept while nobody read, and the lost count starts after them.
  std::atomic<LONGLONG> m_llVideoCountFrom{LLONG_MIN};
  std::atomic<bool> m_bKeyMode{false}, m_bOwnData{false};
  std::atomic<UINT> m_uiWhiteScreenCount{0};
  std::atomic<UINT> m_uiCapturedFrames{0};  // frames the video loop read

  // The latest captured picture, made by the video thread, shown by the timer.
  std::mutex m_previewLock;
  std::vector<uint32_t> m_preview;
  UINT m_uiPreviewMade = 0;   // under m_previewLock
  UINT m_uiPreviewShown = 0;  // dialog thread
  std::atomic<UINT> m_uiVideoMode{NX4K_VIDEO_MODE_PAL};

  // Under m_section.
  CPictureMove m_PictureMove;
  UINT m_uiCaptureFrameType = NX4K_FRAME_TYPE_YUV422;

  // Video thread (or the own-data loop in its place).
  std::vector<ULONG> m_pWorkFrame;
  std::vector<ULONG> m_pPicture;
  std::vector<ULONG> m_pKeyPicture;
  // The fourth frame buffer, allocated with the others; nothing uses it yet.
  std::vector<ULONG> m_pSpareFrame;
  LONGLONG m_llLastVideoTimeStamp = 0;
  std::optional<LONGLONG> m_llVideoLoopStart;  // the card's time at the loop's first read
  bool m_bOwnDataRunning = false;
  LONGLONG m_llOwnDataStart = 0;
  uint32_t m_uiOwnFrames = 0;
  uint32_t m_uiMoveIndex = 0;

  // Audio thread.
  std::vector<ULONG> m_pAudioBuffer;
  LONGLONG m_llLastAudioTimeStamp = 0;
  std::optional<LONGLONG> m_llAudioLoopStart;

  // Field thread.
  LONGLONG m_llLastStatusTime = 0;
};

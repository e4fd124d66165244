// The main function: the per-card object behind the API object's streaming, field-event
// and frame-memory operations.
//
// CCardMainFunc keeps the card's identity values, the field events with their thread,
// and the older accessors of the mapped frame memory. CIoCardMainFunc lays the card's
// memory out as rings (CardMemoryMap), makes one channel object per stream and channel
// and dispatches every streaming call to the channel its index names. The product level
// (the key output and the diagnostic channel) derives from it.
//
// Opening and closing. Initial(bFirstOpen, bFirstInProcess) runs at every open of the
// card in a process: bFirstOpen is true for the first open in the system (only then is
// the frame memory cleared to black and the capture started), bFirstInProcess for this
// process's first open (the channels and the field-event table are made then, in every
// process; a joining process's channels leave the capture run bits as they are).
// Uninitial(bLastClose, bLastInProcess) mirrors it: at this process's last close its
// channels and field events go; only the last close in the system stops the capture
// rings, which other processes may still be reading.
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <thread>
#include <vector>

#include "AudioChannel.h"
#include "NxTypes.h"
#include "StreamChannel.h"
#include "VideoCapture.h"
#include "VideoPlayback.h"

namespace nxplat {
class IoWindow;
}
class CBoardSupport;
class CIoCardBoardSupport;
class CDmaManager;

// Where every ring lies in card memory (bytes): audio mode 0 as the ring table lays it
// out (CardMemory), audio mode 1 with buffers and frames twice as large. Channel 1's
// rings lie 16 MiB above channel 0's; the rings lie back to back, each audio capture
// ring ending where the playback ring of its mode begins.
struct CardMemoryMap {
  static constexpr UINT kRingBuffers = 8;
  static constexpr UINT kChannel1Offset = CardMemory::kChannel1Offset;
  static constexpr UINT kVideoCaptureBase = CardMemory::kVideoCaptureBase;
  static constexpr UINT kVideoPlaybackBase = CardMemory::kVideoPlaybackBase;
  static constexpr UINT kVideoStride = CardMemory::kVideoFrameBytes;
  static constexpr UINT kAudioCaptureBase = CardMemory::kAudioCaptureBase;
  static constexpr UINT kAudioStride[2] = {CardMemory::kAudioStride, 2 * CardMemory::kAudioStride};  // by audio mode
  static constexpr UINT kAudioFrame[2] = {CardMemory::kAudioFrameBytes, 2 * CardMemory::kAudioFrameBytes};
  static constexpr UINT kAudioPlaybackBase[2] = {kAudioCaptureBase + kRingBuffers * kAudioStride[0],
                                                 kAudioCaptureBase + kRingBuffers* kAudioStride[1]};

  // A channel's configuration, in words, for channel 0 or 1 (audio by mode 0 or 1).
  static stChannelConfig Video(RingKind eKind, UINT uiChannel);
  static stChannelConfig Audio(RingKind eKind, UINT uiChannel, UINT uiAudioMode);
};

class CCardMainFunc {
 public:
  static constexpr UINT kFieldEventSlots = 256;
  static constexpr UINT kLineWords = 720;             // 32-bit pixels of a frame-memory line
  static constexpr UINT kFrameWords = 414720;         // 576 lines
  static constexpr UINT kRectLines = 2304;            // lines GetRect may reach
  static constexpr UINT kCaptureFrameWord = 1658880;  // where GetCaptureFrame reads

  explicit CCardMainFunc(CBoardSupport* pBoardSupport);
  virtual ~CCardMainFunc();
  CCardMainFunc(const CCardMainFunc&) = delete;
  CCardMainFunc& operator=(const CCardMainFunc&) = delete;

  virtual BOOL Initial(BOOL bFirstOpen, BOOL bFirstInProcess);
  virtual BOOL Uninitial(BOOL bLastClose, BOOL bLastInProcess);
  virtual BOOL SetOfflineMode();

  // ---- Frame memory as 32-bit pixels, 720 to a line: word y x 720 + x -----------------------
  // Nothing reaches outside the mapped window: coordinates and counts are checked without
  // wrap-around, and an access the window refuses fails. A count or height of 0 is TRUE.
  virtual BOOL GetFrameBufferAddress(nxplat::IoWindow** ppWindow);
  virtual BOOL GetPixel(UINT x, UINT y, ULONG* pulValue);
  virtual BOOL SetPixel(UINT x, UINT y, ULONG ulValue);
  virtual BOOL GetLine(UINT y, ULONG* pulBuffer);
  virtual BOOL SetLine(UINT y, const ULONG* pulBuffer);
  virtual BOOL GetLineSegment(UINT x, UINT y, UINT uiCount, ULONG* pulBuffer);
  virtual BOOL SetLineSegment(UINT x, UINT y, UINT uiCount, const ULONG* pulBuffer);
  // The lines of the standard (576 PAL, 488 NTSC) of one column.
  virtual BOOL GetColumn(UINT x, ULONG* pulBuffer);
  virtual BOOL SetColumn(UINT x, const ULONG* pulBuffer);
  virtual BOOL GetColumnSegment(UINT x, UINT y, UINT uiCount, ULONG* pulBuffer);
  virtual BOOL SetColumnSegment(UINT x, UINT y, UINT uiCount, const ULONG* pulBuffer);
  // Frames 0-3, each 414,720 words apart; the lines of the standard are moved.
  virtual BOOL GetFrame(ULONG* pulBuffer, UINT uiFrame);
  virtual BOOL SetFrame(const ULONG* pulBuffer, UINT uiFrame);
  // Rows packed uiWidth words apart; GetRect reaches 2,304 lines, SetRect 576.
  virtual BOOL GetRect(UINT x, UINT y, UINT uiWidth, UINT uiHeight, ULONG* pulBuffer);
  virtual BOOL SetRect(UINT x, UINT y, UINT uiWidth, UINT uiHeight, const ULONG* pulBuffer);
  virtual BOOL SetRect2(UINT x, UINT y, UINT uiWidth, UINT uiHeight, const ULONG* pulBuffer);
  // The lines of the standard in force, from word kCaptureFrameWord.
  virtual BOOL GetCaptureFrame(ULONG* pulBuffer);

  // Fills the frame memory: here through the mapped window; the card's level by DMA.
  virtual BOOL ClearFrameMemory();
  virtual BOOL PulseControl0Bit2();
  virtual BOOL GetStatusBit0();

  // ---- Field events ---------------------------------------------------------------------
  // A registered event is set once per field interrupt by this card's field thread (one
  // per card and process, started by the first registration). Registration and close are
  // safe from any thread; a closed event is never set again.
  //
  // Registers a new auto-reset event under the name (another process may open it; null
  // or "" makes an unnamed one) and hands out its handle. FALSE, with nothing made, when
  // all 256 entries are taken or the interrupt cannot be attached.
  virtual BOOL InitialFieldEvent(const char* szName, HANDLE* phEvent);
  // Closes one registered event; 0 closes every one and stops the thread. A handle that
  // is not registered is left alone: FALSE.
  virtual BOOL CloseFieldEvent(HANDLE hEvent);
  // Closes the earliest registration still open under the name; null closes all. A name
  // not registered stops the thread (the events stay registered and fire again once a
  // registration starts it).
  virtual BOOL CloseFieldEventByName(const char* szName);
  virtual BOOL GetFieldEvent(const char* szName, HANDLE* phEvent);
  // The thread's body: waits for each field interrupt (at most a second) and sets every
  // registered event; ends when the stop event is set.
  virtual BOOL FieldInterruptThread();

  // Waits for the next field (at most a second) and delivers its number.
  virtual BOOL GetFieldNumber(UINT* puiField);

  // Registrations in force and whether the thread runs (for the product and tests).
  UINT FieldEventCount();
  bool FieldThreadRunning() const { return m_bFieldThreadRunning.load(); }

  // What the card's open tells the main function before Initial, on the opening thread:
  // nothing else reads these yet.
  void SetCardName(const std::string& strName) { m_strCardName = strName; }
  void SetOpenCardType(UINT uiCardType, UINT uiMode) {
    m_uiCardType = uiCardType;
    m_uiMode = uiMode;
  }
  void SetPciIdentity(UINT uiPciDeviceId, UINT uiHostBridgeType) {
    m_uiPciDeviceId = uiPciDeviceId;
    m_uiHostBridgeType = uiHostBridgeType;
  }

 protected:
  std::string m_strCardName;
  UINT m_uiMode = 0;
  UINT m_uiCardType = 0;
  BOOL m_bOffline = FALSE;
  UINT m_uiPciDeviceId = 0;
  UINT m_uiHostBridgeType = 0;
  CBoardSupport* m_pBoardSupport;
  nxplat::IoWindow* m_pFrameMemory = nullptr;
  UINT m_uiLastFieldNumber = 0;

  // Lines of the standard the card runs (the one in force).
  UINT StandardLines() const;
  // Words of the frame memory moved as rows; FALSE when any falls outside the window.
  BOOL ReadWords(uint64_t ullWord, ULONG* pulBuffer, uint64_t ullCount);
  BOOL WriteWords(uint64_t ullWord, const ULONG* pulBuffer, uint64_t ullCount);
  BOOL ReadColumn(UINT x, UINT y, UINT uiCount, ULONG* pulBuffer);
  BOOL WriteColumn(UINT x, UINT y, UINT uiCount, const ULONG* pulBuffer);
  BOOL ReadRows(UINT x, UINT y, UINT uiWidth, UINT uiHeight, ULONG* pulBuffer);
  BOOL WriteRows(UINT x, UINT y, UINT uiWidth, UINT uiHeight, const ULONG* pulBuffer);
  // Lines inside the window.
  uint64_t WindowLines() const;

 private:
  static void FieldInterruptThreadProc(CCardMainFunc* pMainFunc);
  // Field control lock held: start or stop the thread.
  BOOL StartFieldThread();
  void StopFieldThread();
  // Field control lock held: closes every registered event. TRUE when there was one.
  BOOL CloseAllFieldEvents();
  // Field control lock held: unregisters one handle (table and map); FALSE when the
  // table does not hold it. The caller closes the handle.
  bool UnregisterFieldEvent(HANDLE hEvent);

  // m_csFieldControl serialises registrations, closes and the thread's start and stop;
  // m_csFieldTable guards the table and the map, and the thread holds it while it sets
  // the events, so a close that took an entry out never meets a set of its handle.
  std::mutex m_csFieldControl;
  std::mutex m_csFieldTable;
  std::vector<HANDLE> m_phFieldEvent;                  // 256 entries while the table exists
  std::multimap<std::string, HANDLE> m_mapFieldEvent;  // every registration, by name
  HANDLE m_hFieldStopEvent = nullptr;
  std::atomic<bool> m_bFieldThreadRunning{false};
  std::thread m_hFieldThread;
};

class CIoCardMainFunc : public CCardMainFunc {
 public:
  static constexpr UINT kChannelSlots = 8;
  static constexpr UINT kMaxChannels = 2;  // only configurations 0 and 1 exist

  CIoCardMainFunc(CIoCardBoardSupport* pBoardSupport, CDmaManager* pDmaManager);
  ~CIoCardMainFunc() override;

  BOOL Initial(BOOL bFirstOpen, BOOL bFirstInProcess) override;
  BOOL Uninitial(BOOL bLastClose, BOOL bLastInProcess) override;
  // Black (0x80108010) into the eight video playback and then the eight capture buffers
  // of channel 0, by DMA on engine 1 under its mutex.
  BOOL ClearFrameMemory() override;
  // The field counter as it stands, without waiting.
  BOOL GetFieldNumber(UINT* puiField) override;

  // ---- Streaming: the channel index first; an index without a channel gives FALSE ------
  virtual BOOL AudioCaptureStart(UINT uiChannel);
  virtual BOOL AudioCaptureStop(UINT uiChannel);
  virtual BOOL VideoCaptureStop(UINT uiChannel);
  virtual BOOL VideoCaptureStart(UINT uiChannel);
  virtual BOOL FlushAudioPlaybackBuffer(UINT uiChannel);
  virtual BOOL FlushVideoPlaybackBuffer(UINT uiChannel);
  virtual BOOL SetVideoCaptureFrameType(UINT uiChannel, UINT uiType);
  virtual BOOL SetVideoPlaybackFrameType(UINT uiChannel, UINT uiType);
  virtual BOOL GetAudioCaptureBufferStatus(UINT uiChannel, UINT* puiStatus);
  virtual BOOL GetAudioPlaybackBufferStatus(UINT uiChannel, UINT* puiStatus);
  virtual BOOL GetVideoCaptureBufferStatus(UINT uiChannel, UINT* puiStatus);
  virtual BOOL GetVideoPlaybackBufferStatus(UINT uiChannel, UINT* puiStatus);
  virtual BOOL ReadOneVideoFrame(UINT uiChannel, LONGLONG* pllTimeStamp, void* pBuffer);
  virtual BOOL ReadOneVideoFrame32(UINT uiChannel, ULONG* pulTime32, void* pBuffer);
  virtual BOOL ReadOneVideoFrameAndSyncFrameTimeDiffer(UINT uiChannel, LONGLONG* pllTimeStamp, LONG* plDiffer,
                                                       void* pBuffer);
  virtual BOOL WriteOneVideoFrame(UINT uiChannel, LONGLONG llTimeStamp, const void* pBuffer);
  virtual BOOL WriteOneVideoFrame32(UINT uiChannel, ULONG ulTime32, const void* pBuffer);
  virtual BOOL WriteSecondChannelVideoFrame(UINT uiChannel, LONGLONG llTimeStamp, const void* pBuffer);
  virtual BOOL ReadOneAudioFrame(UINT uiChannel, LONGLONG* pllTimeStamp, void* pBuffer);
  virtual BOOL ReadOneAudioFrame32(UINT uiChannel, ULONG* pulTime32, void* pBuffer);
  virtual BOOL WriteOneAudioFrame(UINT uiChannel, LONGLONG llTimeStamp, const void* pBuffer);
  virtual BOOL WriteOneAudioFrame32(UINT uiChannel, ULONG ulTime32, const void* pBuffer);
  // The card's time: the video sync time of the playback channel's ring plus one field
  // of the standard the card runs now.
  virtual BOOL GetCardTimeStamp(UINT uiChannel, LONGLONG* pllTimeStamp);
  virtual BOOL Reserved52();
  virtual BOOL Reserved53();
  virtual BOOL Reserved54();
  virtual BOOL Reserved55();
  virtual BOOL Reserved56();
  virtual BOOL Reserved57();

  // Stale frames a playback channel dropped; FALSE for an index without a channel.
  BOOL GetVideoPlaybackStaleFrames(UINT uiChannel, uint64_t* pullCount);
  BOOL GetAudioPlaybackStaleFrames(UINT uiChannel, uint64_t* pullCount);
  // Runs fn on a channel under the channel tables' lock (the product level sets the
  // engines this way); FALSE for an index without a channel.
  template <class F>
  BOOL WithVideoPlayback(UINT uiChannel, F fn) {
    return Dispatch(m_pVideoPlayback, uiChannel, fn);
  }
  template <class F>
  BOOL WithVideoCapture(UINT uiChannel, F fn) {
    return Dispatch(m_pVideoCapture, uiChannel, fn);
  }
  template <class F>
  BOOL WithAudioPlayback(UINT uiChannel, F fn) {
    return Dispatch(m_pAudioPlayback, uiChannel, fn);
  }
  template <class F>
  BOOL WithAudioCapture(UINT uiChannel, F fn) {
    return Dispatch(m_pAudioCapture, uiChannel, fn);
  }

  // Set before the streams run (the card's open, a test's rig): the frame calls read it
  // without a lock.
  void SetAudioResample(BOOL bResample) { m_bAudioResample = bResample; }
  // Set before Initial: the channels' configurations are made from it there.
  void SetAudioMode(UINT uiAudioMode) { m_uiAudioMode = uiAudioMode; }

 protected:
  BOOL m_bAudioResample = TRUE;
  UINT m_uiAudioMode = 0;
  UINT m_uiAudioCaptureChannels = 1;
  UINT m_uiVideoCaptureChannels = 1;
  UINT m_uiAudioPlaybackChannels = 1;
  UINT m_uiVideoPlaybackChannels = 1;
  stChannelConfig m_pAudioCaptureConfig[kChannelSlots] = {};
  stChannelConfig m_pVideoCaptureConfig[kChannelSlots] = {};
  stChannelConfig m_pAudioPlaybackConfig[kChannelSlots] = {};
  stChannelConfig m_pVideoPlaybackConfig[kChannelSlots] = {};
  CIoCardBoardSupport* m_pBoardSupport;
  CDmaManager* m_pDmaManager;

  // The channel of an index, under a shared lock of the tables: a close that destroys
  // the channels waits for the calls inside them.
  template <class T, class F>
  BOOL Dispatch(std::unique_ptr<T> (&table)[kChannelSlots], UINT uiChannel, F&& fn) {
    std::shared_lock lock(m_csChannels);
    if (uiChannel >= kChannelSlots || !table[uiChannel]) return FALSE;
    return fn(*table[uiChannel]);
  }
  // The engine rule of this level: channel 0 on engine 0, every other on engine 1.
  static UINT DefaultEngine(UINT uiChannel) { return uiChannel == 0 ? 0 : 1; }
  void FillConfigurations();
  BOOL CreateChannels(BOOL bStartCapture);
  BOOL DestroyChannels(BOOL bStopCapture);

  std::shared_mutex m_csChannels;
  std::unique_ptr<CAudioCapture> m_pAudioCapture[kChannelSlots];
  std::unique_ptr<CVideoCapture> m_pVideoCapture[kChannelSlots];
  std::unique_ptr<CAudioPlayback> m_pAudioPlayback[kChannelSlots];
  std::unique_ptr<CVideoPlayback> m_pVideoPlayback[kChannelSlots];
};

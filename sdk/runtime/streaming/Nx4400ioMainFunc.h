// The product's main function: the I/O card's streaming with the product's DMA engines,
// the key output of the character generator, and the diagnostic command channel.
//
// Key output. A client plays 32-bit pictures with alpha (frame type 1 or 2) on video
// playback channel 0, the fill. While video playback channel 1 has type 3 (key) and the
// card's dual-channel output is on, every fill write also queues a copy of the picture;
// the key thread turns each queued picture's alpha into a luma key (16 + 0.859 x alpha,
// chroma 128), lines in the order the fill went out, moves it along its lines by the key
// delay less 128 samples (right above 128, left below; black key moves in), and writes
// it to channel 1 with the fill's time stamp, so the key goes on air with its fill.
//
// Frame ownership. There are eight frame buffers; each is at every moment in exactly one
// place: the free queue, the filled queue, a fill write copying into it, or the key
// thread's hand. A fill write takes its buffer out of the free queue before copying; the
// key thread takes its frame out of the filled queue before reading it and keeps it
// until channel 1 took the key, so no buffer is ever written while it is read. When
// pictures come faster than keys leave (no free buffer after 20 tries of 1 ms), the
// waiting key pictures are dropped back to the free queue ("Cg Channel no
// VideoFreeBuffer!!"); the one in the key thread's hand is not among them.
//
// Opening and closing: the flags keep the I/O level's meaning (CardMainFunc.h). The key
// output, the frame buffers and the command channel are made at this process's first
// open and go at its last close; only the last close in the system stops the capture
// rings.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

#include "CardMainFunc.h"
#include "KpQueue.h"
#include "MonitorChannel.h"

class CNx4400ioBoardSupport;
class CDmaManager;

// A picture waiting for its key: carried by value through both queues. The buffer is the
// main function's; the record only refers to it.
struct MediaFrame {
  void* pBuffer = nullptr;   // 720 x 576 32-bit pixels, B G R alpha, 2,880-byte lines
  UINT uiBufferSize = 0;     // 1,658,880
  LONGLONG rtTimeStamp = 0;  // the fill's time stamp, 100 ns units
  UINT uiFrameType = 0;      // channel 0's type when the fill went out (1 or 2)
};

class CNx4400ioMainFunc : public CIoCardMainFunc {
 public:
  static constexpr UINT kKeyFrames = 8;
  static constexpr UINT kQueueTimeoutMs = 10000;
  static constexpr UINT kFreeBufferTries = 20;  // 1 ms apart
  static constexpr UINT kNoKeyShift = 128;      // key delay that leaves the key in place
  static constexpr UINT kMaxKeyDelay = 255;

  // Two video playback channels from the start: the key goes out on the second.
  CNx4400ioMainFunc(UINT uiCardNumber, CNx4400ioBoardSupport* pBoardSupport, CDmaManager* pDmaManager);
  ~CNx4400ioMainFunc() override;

  // The I/O level's set-up (flags as given), then, at this process's first open, the
  // product's engines (audio and video capture 0 on engine 0, audio and video playback 0
  // on engine 1, video playback 1 on engine 0), the key frames, the key delay in force
  // (the stored one, unless the card is up in another process, which set it already),
  // and the command channel on card types 0x7320 and 0x7340. FALSE when the I/O level
  // fails.
  BOOL Initial(BOOL bFirstOpen, BOOL bFirstInProcess) override;
  // At this process's last close: the key thread and the command thread are stopped and
  // waited for and the key frames released; then the I/O level.
  BOOL Uninitial(BOOL bLastClose, BOOL bLastInProcess) override;

  // Channel 1 takes a type only while dual-channel output is on; type 3 (key) also needs
  // channel 0 at type 1 or 2, and starts the key thread (once). Channel 0 and others go
  // straight to the channel.
  BOOL SetVideoPlaybackFrameType(UINT uiChannel, UINT uiType) override;
  // Channel 0 only. In key mode (channel 1 at type 3, channel 0 at type 1 or 2, dual
  // output on) the picture is queued for its key first; then the fill goes to channel 0
  // and its result is returned. A key is queued even when channel 0 drops or refuses
  // the fill.
  BOOL WriteOneVideoFrame(UINT uiChannel, LONGLONG llTimeStamp, const void* pBuffer) override;
  // Channel 1's own frame, through its frame type; FALSE for any other channel.
  BOOL WriteSecondChannelVideoFrame(UINT uiChannel, LONGLONG llTimeStamp, const void* pBuffer) override;

  // The key thread's body; TRUE when it ends (at Uninitial).
  virtual BOOL CgChannelThread();
  // The key delay, 0-255 (128: no shift); above 255 FALSE and nothing changes. It is
  // one per card: the key threads of every process that has the card open shift by it
  // from their next key frame on. The board's key delay register is set by the caller
  // (the API object).
  virtual BOOL SetKeyDelay(UINT uiDelay);
  // The key delay in force on the card; 128 when it cannot be had.
  UINT GetKeyDelay() const;
  bool KeyThreadRunning() const { return m_bKeyThreadStarted.load(); }
  BOOL MonitorRunning() const { return m_monitor.IsRunning(); }
  // Key pictures waiting, frames free for the next picture, and keys written since the
  // first open (for tests).
  UINT PendingKeyFrames() const;
  UINT FreeKeyFrames() const;
  uint64_t KeyFramesWritten() const { return m_ullKeysWritten.load(); }

  // Turns one 32-bit picture (720 x 576, B G R alpha) into its 4:2:2 key: luma
  // 16 + 0.859 x alpha, chroma 128; lines bottom-up when bBottomUp (the first line of
  // the key is the picture's last); each line moved by iShift samples (right when
  // positive), luma 16 and chroma 128 moving in. pKey holds 829,440 bytes.
  static void MakeKeyFromAlpha(const uint8_t* pPicture, bool bBottomUp, int iShift, uint8_t* pKey);
  // The key sample of one alpha value, computed as the card's key has always been.
  static uint8_t KeyLuma(uint8_t alpha);

  UINT m_uiCardNumber;
  CNx4400ioBoardSupport* m_pProductBoardSupport;
  const UINT m_uiFrameCount = kKeyFrames;

 private:
  struct FreeDeleter {
    void operator()(void* p) const;
  };
  using Buffer = std::unique_ptr<uint8_t, FreeDeleter>;

  // Key mode as a fill write sees it; *puiFillType gets channel 0's type.
  bool KeyModeHolds(UINT* puiFillType);
  UINT PlaybackFrameType(UINT uiChannel);
  // Takes a free frame for a fill's picture, dropping the waiting key pictures when
  // none comes free in time.
  bool TakeFreeFrame(MediaFrame* pFrame);
  // The filled queue into the free queue.
  void DropPendingKeys();
  BOOL StartKeyThread();
  void StopKeyThread();
  BOOL CreateKeyFrames();
  void ReleaseKeyFrames();
  // One turn of the key thread: false when there was nothing to do (it then pauses).
  bool KeyTurn(MediaFrame* pHeld, bool* pbHeld);

  Buffer m_pKeyBuffer;  // the key as it goes to channel 1, 829,440 bytes
  Buffer m_pFrameBuffers[kKeyFrames];
  CKpQueue<MediaFrame> m_queueFilled{kQueueTimeoutMs};
  CKpQueue<MediaFrame> m_queueFree{kQueueTimeoutMs};
  std::atomic<bool> m_bKeyStop{false};
  std::atomic<bool> m_bKeyThreadStarted{false};
  std::atomic<uint64_t> m_ullKeysWritten{0};
  UINT m_uiKeyWriteFailures = 0;  // the key thread's own
  std::mutex m_csKeyThread;       // the thread's start and stop
  std::thread m_hKeyThread;
  bool m_bProductReady = false;  // this process's first open has set the product up
  CMonitorChannel m_monitor;
};

// The audio capture and playback channels: one audio frame at a time between the client
// and the card's eight-buffer audio rings, with its time stamp. A client frame is 1,920
// stereo samples of 16 bits, one sample per 32-bit word (first channel in bits 15-0),
// 7,680 bytes, 40 ms at 48 kHz.
//
// The card keeps a frame in one of two layouts (audio mode 0: as the client's; mode 1:
// one channel's sample per word, in bits 31-16, with 0 or 2 below it) and may run at
// 52,734.375 Hz, which the channels bridge with the resampler and its eight-frame cadence
// (AudioResampler.h) when the resample switch is on in mode 0.
//
// As on the video roads, a read or write holds its engine's DMA mutex from its first
// ring access to its last and tests the ring again once it holds it; a read or write that
// fails delivers or writes nothing and changes no state: no time stamp, no resampler
// phase, no released or committed buffer. A channel lock keeps two client threads of one
// channel off its work buffers and resampler state; a capture hands its frame over
// after the engine is free again, still under that lock.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>

#include "StreamChannel.h"

class CAudioChannel : public CStreamChannel {
 public:
  static constexpr UINT kWorkBufferWords = 8192;  // 32 KiB: one ring buffer of mode 1
  static constexpr UINT kClientFrameWords = 1920;

  CAudioChannel(CBoardSupport* pBoardSupport, RingKind eKind);

  // Channel, mode, base, stride and frame size from the channel's configuration. FALSE
  // (nothing changed) for a ring buffer larger than the work buffers or a frame larger
  // than its buffer.
  BOOL SetConfig(const stChannelConfig& config);

  UINT m_uiAudioMode = 0;
  UINT m_uiFrameSize = 0;
  // Resampler state: the phase of the next output sample and the last input sample of
  // the previous frame.
  float m_fPhase = 0.0f;
  LONG m_lLastFirst = 0;
  LONG m_lLastSecond = 0;

 protected:
  struct AlignedFree {
    void operator()(ULONG* p) const;
  };
  using WorkBuffer = std::unique_ptr<ULONG[], AlignedFree>;
  static WorkBuffer AllocateWorkBuffer();

  std::mutex m_csChannel;
};

class CAudioCapture : public CAudioChannel {
 public:
  explicit CAudioCapture(CBoardSupport* pBoardSupport);

  BOOL Start();
  BOOL Stop();
  // One frame and its 64-bit time stamp (100 ns units) into the client's 7,680 bytes.
  BOOL ReadOneFrameFromBuffer(LONGLONG* pllTimeStamp, void* pBuffer, BOOL bResample);
  // The same with the buffer's raw 32-bit time word.
  BOOL ReadOneFrameFromBuffer32(ULONG* pulTime32, void* pBuffer, BOOL bResample);

 private:
  BOOL Read(bool bRaw32, void* pBuffer, BOOL bResample, LONGLONG* pllTimeStamp, ULONG* pulTime32);
  // Under the DMA mutex: the handshake and the transfer into work buffer 0; the buffer
  // number of the frame.
  BOOL Capture(bool bRaw32, UINT* puiNumber, LONGLONG* pllTimeStamp, ULONG* pulTime32);
  // The captured frame (work buffer 0) into the client's frame.
  void Deliver(UINT uiNumber, ULONG* pClient, BOOL bResample);

  WorkBuffer m_pWorkBuffer[2];
};

class CAudioPlayback : public CAudioChannel {
 public:
  explicit CAudioPlayback(CBoardSupport* pBoardSupport);

  // The FPGA's flush handshake (bounded); the last time stamps are forgotten.
  BOOL Flush();
  // One frame to be played one field after llTimeStamp (100 ns units). TRUE when it
  // reached the card or was dropped as stale (not more than one field after the last).
  BOOL WriteOneAudioFrame(LONGLONG llTimeStamp, const void* pBuffer, BOOL bResample);
  // The same with a raw 32-bit time word, played as given.
  BOOL WriteOneAudioFrame32(ULONG ulTime32, const void* pBuffer, BOOL bResample);

  // Stale frames dropped since the channel was made.
  uint64_t GetStaleFrameCount();

  ULONG m_ulLastTime32 = 0;
  LONGLONG m_rtLastFrameTimeStamp = 0;

 private:
  struct Prepared {
    bool bFrameIndex = false;  // the cadence position goes to the card with the frame
    UINT uiFrameIndex = 0;
    float fPhase = 0.0f;
    LONG lLastFirst = 0;
    LONG lLastSecond = 0;
  };
  // The client's frame into the work buffer in the card's layout; the resampler's new
  // state goes to *pPrepared, not yet to the channel.
  BOOL Prepare(const ULONG* pClient, BOOL bResample, bool bRaw32, LONGLONG llPlayTime, ULONG ulTime32,
               Prepared* pPrepared);
  // Under the DMA mutex: the ring steps of a write.
  BOOL WriteLocked(bool bRaw32, LONGLONG llPlayTime, ULONG ulTime32, const Prepared& prepared);
  BOOL Write(bool bRaw32, LONGLONG llPlayTime, ULONG ulTime32, const void* pBuffer, BOOL bResample);

  WorkBuffer m_pWorkBuffer;
  CStaleFrameCount m_Stale;
};

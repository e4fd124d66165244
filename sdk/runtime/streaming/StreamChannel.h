// What the four kinds of stream channel share: the card objects a channel works
// through, the ring it runs (its descriptor), its DMA engine, and the small rules every
// read or write applies.
//
// A channel reaches its ring through the FPGA's generic ring operations (board support's
// FPGA object) and moves frames with the PCI bridge's DMA. Every read or write holds the
// DMA mutex of its engine from before its first ring access to after its last, so the
// handshake steps of one ring never interleave across threads or processes, and it tests
// the ring's empty or full state again once it holds the mutex: another reader or writer
// may have taken the last buffer while it waited.
#pragma once

#include <cstdint>

#include "NxTypes.h"
#include "StreamRing.h"

class CBoardSupport;
class CIoCardBoardSupport;
class CPciBridge;
class CFpga;

// One stream channel's ring in card memory, in 32-bit words (see CardMainFunc.h).
struct stChannelConfig {
  UINT uiChannel;       // channel index, 0 or 1
  UINT uiAudioMode;     // audio only: 0 one stereo pair per word, 1 one sample per word
  UINT uiBaseAddress;   // first word of the ring of 8 buffers
  UINT uiBufferStride;  // words from one ring buffer to the next (and per transfer)
  UINT uiFrameSize;     // words per frame (audio only; video frames fill their stride)
};
static_assert(sizeof(stChannelConfig) == 20, "five 32-bit words");

// Holds a DMA engine's named mutex for one scope. Never waits for a mutex it cannot take
// (the bridge not open), nor longer than uiWaitMs when one is given (a line is logged
// then): Held() is false then and nothing may touch the ring.
class CDmaEngineLock {
 public:
  static constexpr uint32_t kNoLimit = 0xFFFFFFFFu;

  CDmaEngineLock(CPciBridge* pPciBridge, UINT uiEngine, uint32_t uiWaitMs = kNoLimit);
  ~CDmaEngineLock();
  CDmaEngineLock(const CDmaEngineLock&) = delete;
  CDmaEngineLock& operator=(const CDmaEngineLock&) = delete;
  bool Held() const { return m_bHeld; }
  // Releases early; the bridge's result (TRUE when nothing was held).
  BOOL Unlock();

 private:
  CPciBridge* m_pPciBridge;
  UINT m_uiEngine;
  bool m_bHeld;
};

// Stale playback frames: each is dropped; the first of a run of them is logged in full
// and the rest only counted, so a client that fell behind does not flood the log; the
// run's length is logged once it ends.
class CStaleFrameCount {
 public:
  // A stale frame: true when it starts a run (log it).
  bool Dropped() {
    ++m_ullTotal;
    return m_uiRun++ == 0;
  }
  // A frame was accepted or the ring flushed: the length of the run it ended (0 when
  // none, or when the run was the one frame already logged).
  UINT EndRun() {
    const UINT uiRun = m_uiRun;
    m_uiRun = 0;
    return uiRun > 1 ? uiRun : 0;
  }
  uint64_t Total() const { return m_ullTotal; }

 private:
  uint64_t m_ullTotal = 0;
  UINT m_uiRun = 0;
};

class CStreamChannel {
 public:
  // Ring buffer number before the first read or write: the first one is never out of
  // sequence.
  static constexpr UINT kNoBuffer = 0xFFFFFFFFu;
  // How long a frame call waits for its DMA engine: another process stopped while it
  // holds the engine (a debugger, SIGSTOP) fails the call instead of freezing it.
  static constexpr uint32_t kDmaWaitMs = 1000;

  CStreamChannel(CBoardSupport* pBoardSupport, RingKind eKind);
  CStreamChannel(const CStreamChannel&) = delete;
  CStreamChannel& operator=(const CStreamChannel&) = delete;

  // The ring follows the channel index (0 or 1; other values name channel 0's ring, as
  // the FPGA has always read them).
  void SetChannel(UINT uiChannel);
  const StreamRing& Ring() const { return *m_pRing; }
  // 1 when the ring is empty, else 2 when it is full, else 0 (empty is tested first).
  BOOL GetBufferStatus(UINT* puiStatus);

  // Card byte address of ring buffer n.
  UINT BufferAddress(UINT uiNumber) const { return (m_uiBufferStride * uiNumber + m_uiBaseAddress) * 4; }
  UINT TransferBytes() const { return m_uiBufferStride * 4; }

  // The buffer-number rule of the rings: out of sequence when the number repeats the
  // last one (unless the card runs offline, where every number is 0), jumps ahead by
  // more than one, or goes back other than by wrapping from 7 to 0.
  static bool OutOfSequence(UINT uiNumber, UINT uiLast, BOOL bOffline);

  // One field of the standard the card runs now, in 100 ns units: 200,000 (PAL) or
  // 166,833 (NTSC). Taken from the standard in force, so that it holds in every process
  // whoever set it.
  static LONGLONG FieldLength(CBoardSupport* pBoardSupport);

  // The DMA engine the frame calls take, and where the ring's buffers lie in the card's
  // memory (in words). Set under the channel tables' lock before the channel streams;
  // the frame calls read them without a lock.
  void SetDmaChannel(UINT uiEngine) { m_uiDmaChannel = uiEngine; }
  UINT GetDmaChannel() const { return m_uiDmaChannel; }
  void SetBufferArea(UINT uiBaseAddress, UINT uiBufferStride) {
    m_uiBaseAddress = uiBaseAddress;
    m_uiBufferStride = uiBufferStride;
  }

 protected:
  CBoardSupport* m_pBoardSupport;
  CPciBridge* m_pPciBridge;
  CFpga* m_pFpga;
  UINT m_uiDmaChannel = 0;
  UINT m_uiChannel = 0;
  UINT m_uiBaseAddress = 0;
  UINT m_uiBufferStride = 0;

  BOOL Offline() const;
  LONGLONG FieldLength() const { return FieldLength(m_pBoardSupport); }

  const RingKind m_eKind;
  const StreamRing* m_pRing;
};

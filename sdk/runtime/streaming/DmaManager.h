// The DMA manager: runs transfers between host buffers and card memory for logical DMA
// channels. A caller opens a channel with a direction, queues transfers on it and waits
// until they are done; one worker thread carries them out one at a time, in queue
// order, on the PCI bridge's engines (card to host on engine 0, host to card on engine
// 1), each under the engine's DMA mutex so that it takes turns with every other user of
// the engine in any process.
//
// What a caller can rely on:
// - A channel is busy while any transfer queued on it is not finished;
//   WaitDmaTransferDone returns once all of them are.
// - Every finished transfer is counted as a success or a failure (the DMA failed, its
//   done interrupt did not come, or the engine could not be locked); GetDmaTransferResult
//   tells how many of the channel's transfers failed since it was last asked.
// - CloseDmaChannel may be called at any time. Transfers of the channel still queued are
//   dropped, waiters are woken (FALSE: their transfers did not all finish), and when a
//   transfer of the channel is on the bus the close returns only after it has left the
//   caller's buffer, so the buffer may be freed once the close returns.
// - Uninitial lets the transfer on the bus finish, drops the rest, closes the channels
//   still open (as CloseDmaChannel does) and stops the worker.
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "KpQueue.h"
#include "NxTypes.h"

class CPciBridge;

// One transfer request, carried by value in the manager's queues.
struct stDmaTransfer {
  UINT uiChannel = 0;       // index of the logical channel in the manager's table
  PVOID pBuffer = nullptr;  // host buffer
  UINT uiCardAddress = 0;   // byte address in card memory
  UINT uiSize = 0;          // bytes
  UINT uiSerial = 0;        // the channel opened at that index when the request was queued
};

// One open logical channel.
struct stDmaChannel {
  BOOL bRead = FALSE;   // card to host (engine 0); else host to card (engine 1)
  UINT uiBusy = 0;      // transfers queued and not finished yet
  UINT uiFailed = 0;    // failed transfers since GetDmaTransferResult last asked
  UINT uiSerial = 0;    // tells this channel from a later one at the same index
  BOOL bOpen = TRUE;    // FALSE once closed: its queued transfers are dropped
  BOOL bOnBus = FALSE;  // the worker is moving one of its transfers now
};

class CDmaManager {
 public:
  static constexpr uint32_t kQueueTimeoutMs = 10000;

  explicit CDmaManager(CPciBridge* pPciBridge);
  virtual ~CDmaManager();
  CDmaManager(const CDmaManager&) = delete;
  CDmaManager& operator=(const CDmaManager&) = delete;

  // Builds the tables for uiChannelCount channels and starts the worker. FALSE when
  // already running, without a bridge, or when memory or the thread cannot be had.
  virtual BOOL Initial(UINT uiChannelCount);
  // Stops the worker after the transfer in progress; drops queued transfers and closes
  // open channels. TRUE.
  virtual BOOL Uninitial();
  // The first free index gets a new channel. FALSE when every slot is taken.
  virtual BOOL OpenDmaChannel(UINT* puiChannel, BOOL bRead);
  virtual BOOL CloseDmaChannel(UINT uiChannel);
  virtual BOOL GetDmaChannelDirection(UINT uiChannel, BOOL* pbRead);
  // Waits without time-out until every transfer queued on the channel has finished
  // (TRUE at once for an idle channel). FALSE for a channel that is not open, or that
  // was closed before its transfers finished.
  virtual BOOL WaitDmaTransferDone(UINT uiChannel);
  // Queues one transfer. FALSE (nothing queued) for a channel that is not open, a null
  // buffer, or when as many transfers as there are channel slots are in flight.
  virtual BOOL StartDmaTransfer(UINT uiChannel, PVOID pBuffer, UINT uiCardAddress, UINT uiSize);
  // How many of the channel's finished transfers failed since the last call (which
  // this call clears). FALSE for a channel that is not open.
  virtual BOOL GetDmaTransferResult(UINT uiChannel, UINT* puiFailed);

  static void DmaTransferThreadProc(CDmaManager* pManager);

 protected:
  BOOL DmaTransferThread();

 private:
  using ChannelPtr = std::shared_ptr<stDmaChannel>;
  // Under m_cs: the open channel at an index, or null.
  ChannelPtr OpenChannel(UINT uiChannel) const;
  // Under m_cs: takes the channel out of its slot, wakes its waiters, and waits while
  // one of its transfers is on the bus.
  void CloseLocked(std::unique_lock<std::mutex>& lock, UINT uiChannel);

  CPciBridge* m_pPciBridge;
  std::mutex m_csLife;  // one Initial or Uninitial at a time
  std::thread m_hThread;
  bool m_bStop = false;  // tells the worker to end after the transfer in progress
  // Guards the channel table, the counts, each channel's fields and the stop flag. A
  // plain mutex: the condition variables wait on it, and nothing here re-enters it.
  mutable std::mutex m_cs;
  std::condition_variable m_cvWork;  // a request was queued, or the worker is to stop
  std::condition_variable m_cvDone;  // a transfer finished, or a channel was closed
  UINT m_uiChannelCount = 0;
  UINT m_uiOpenChannels = 0;
  UINT m_uiNextSerial = 0;
  std::vector<ChannelPtr> m_pChannels;  // shared with the worker and waiters, so that a
                                        // close never frees a record still in use
  CKpQueue<stDmaTransfer> m_queueRequests;
  CKpQueue<stDmaTransfer> m_queueFreeTokens;
};

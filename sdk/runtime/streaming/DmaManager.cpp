// The DMA manager: logical channels, the request queue and the worker that runs the
// queued transfers on the PCI bridge.
#include "DmaManager.h"

#include <new>
#include <system_error>

#include "PciBridge.h"

CDmaManager::CDmaManager(CPciBridge* pPciBridge)
    : m_pPciBridge(pPciBridge), m_queueRequests(kQueueTimeoutMs), m_queueFreeTokens(kQueueTimeoutMs) {}

CDmaManager::~CDmaManager() { Uninitial(); }

CDmaManager::ChannelPtr CDmaManager::OpenChannel(UINT uiChannel) const {
  return uiChannel < m_pChannels.size() ? m_pChannels[uiChannel] : nullptr;
}

BOOL CDmaManager::Initial(UINT uiChannelCount) {
  std::lock_guard life(m_csLife);
  std::lock_guard lock(m_cs);
  if (m_pPciBridge == nullptr || m_hThread.joinable()) return FALSE;
  try {
    m_pChannels.assign(uiChannelCount, nullptr);
  } catch (const std::bad_alloc&) {
    return FALSE;
  }
  // One free token per channel slot bounds the transfers in flight; the request queue
  // has room for all of them, so a push with a token in hand never fails.
  if (!m_queueRequests.Resize(uiChannelCount) || !m_queueFreeTokens.Resize(uiChannelCount)) {
    m_pChannels.clear();
    return FALSE;
  }
  for (UINT i = 0; i < uiChannelCount; ++i) m_queueFreeTokens.Push(stDmaTransfer{});
  m_uiChannelCount = uiChannelCount;
  m_uiOpenChannels = 0;
  m_bStop = false;
  try {
    m_hThread = std::thread(DmaTransferThreadProc, this);
  } catch (const std::system_error&) {
    while (m_queueFreeTokens.RemoveHead()) {
    }
    m_pChannels.clear();
    m_uiChannelCount = 0;
    return FALSE;
  }
  return TRUE;
}

BOOL CDmaManager::Uninitial() {
  std::lock_guard life(m_csLife);
  std::thread worker;
  {
    std::lock_guard lock(m_cs);
    m_bStop = true;
    worker = std::move(m_hThread);
  }
  m_cvWork.notify_all();
  // Not under m_cs: the worker finishes the transfer in progress, which needs it.
  if (worker.joinable()) worker.join();

  std::unique_lock lock(m_cs);
  for (UINT i = 0; i < m_pChannels.size(); ++i) {
    if (m_pChannels[i]) CloseLocked(lock, i);
  }
  while (m_queueRequests.RemoveHead()) {
  }
  while (m_queueFreeTokens.RemoveHead()) {
  }
  m_pChannels.clear();
  m_uiChannelCount = 0;
  m_uiOpenChannels = 0;
  m_bStop = false;
  return TRUE;
}

BOOL CDmaManager::OpenDmaChannel(UINT* puiChannel, BOOL bRead) {
  if (puiChannel == nullptr) return FALSE;
  std::lock_guard lock(m_cs);
  if (m_uiOpenChannels >= m_uiChannelCount) return FALSE;
  for (UINT i = 0; i < m_pChannels.size(); ++i) {
    if (m_pChannels[i]) continue;
    try {
      m_pChannels[i] = std::make_shared<stDmaChannel>();
    } catch (const std::bad_alloc&) {
      return FALSE;
    }
    m_pChannels[i]->bRead = bRead;
    m_pChannels[i]->uiSerial = ++m_uiNextSerial;
    ++m_uiOpenChannels;
    *puiChannel = i;
    return TRUE;
  }
  return FALSE;
}

void CDmaManager::CloseLocked(std::unique_lock<std::mutex>& lock, UINT uiChannel) {
  const ChannelPtr channel = std::move(m_pChannels[uiChannel]);
  --m_uiOpenChannels;
  channel->bOpen = FALSE;
  m_cvDone.notify_all();
  // The caller may free its buffer once the close returns: let a transfer that is
  // moving it end first (bounded by the bridge's completion and done-interrupt limits).
  m_cvDone.wait(lock, [&] { return !channel->bOnBus; });
}

BOOL CDmaManager::CloseDmaChannel(UINT uiChannel) {
  std::unique_lock lock(m_cs);
  if (!OpenChannel(uiChannel)) return FALSE;
  CloseLocked(lock, uiChannel);
  return TRUE;
}

BOOL CDmaManager::GetDmaChannelDirection(UINT uiChannel, BOOL* pbRead) {
  if (pbRead == nullptr) return FALSE;
  std::lock_guard lock(m_cs);
  const ChannelPtr channel = OpenChannel(uiChannel);
  if (!channel) return FALSE;
  *pbRead = channel->bRead;
  return TRUE;
}

BOOL CDmaManager::WaitDmaTransferDone(UINT uiChannel) {
  std::unique_lock lock(m_cs);
  const ChannelPtr channel = OpenChannel(uiChannel);
  if (!channel) return FALSE;
  m_cvDone.wait(lock, [&] { return channel->uiBusy == 0 || !channel->bOpen; });
  return channel->uiBusy == 0 ? TRUE : FALSE;
}

BOOL CDmaManager::StartDmaTransfer(UINT uiChannel, PVOID pBuffer, UINT uiCardAddress, UINT uiSize) {
  {
    std::lock_guard lock(m_cs);
    const ChannelPtr channel = OpenChannel(uiChannel);
    stDmaTransfer token;
    if (!channel || pBuffer == nullptr || !m_queueFreeTokens.Peek(&token, FALSE)) return FALSE;
    const stDmaTransfer request{uiChannel, pBuffer, uiCardAddress, uiSize, channel->uiSerial};
    if (!m_queueRequests.Push(request)) return FALSE;
    m_queueFreeTokens.RemoveHead();
    ++channel->uiBusy;
  }
  m_cvWork.notify_one();
  return TRUE;
}

BOOL CDmaManager::GetDmaTransferResult(UINT uiChannel, UINT* puiFailed) {
  if (puiFailed == nullptr) return FALSE;
  std::lock_guard lock(m_cs);
  const ChannelPtr channel = OpenChannel(uiChannel);
  if (!channel) return FALSE;
  *puiFailed = channel->uiFailed;
  channel->uiFailed = 0;
  return TRUE;
}

void CDmaManager::DmaTransferThreadProc(CDmaManager* pManager) { pManager->DmaTransferThread(); }

BOOL CDmaManager::DmaTransferThread() {
  for (;;) {
    stDmaTransfer request;
    ChannelPtr channel;
    {
      std::unique_lock lock(m_cs);
      m_cvWork.wait(lock, [this] { return m_bStop || !m_queueRequests.IsEmpty(); });
      if (m_bStop) return TRUE;
      m_queueRequests.Peek(&request, FALSE);
      // A request whose channel was closed (or closed and opened again) is dropped.
      channel = OpenChannel(request.uiChannel);
      if (channel && channel->uiSerial != request.uiSerial) channel.reset();
    }

    BOOL bDone = FALSE;
    if (channel) {
      const UINT uiEngine = channel->bRead ? 0 : 1;  // fixed while the channel lives
      if (m_pPciBridge->LockDma(uiEngine)) {
        // The lock may have taken long: a channel closed meanwhile is not touched.
        bool bMove = false;
        {
          std::lock_guard lock(m_cs);
          bMove = channel->bOpen;
          channel->bOnBus = bMove ? TRUE : FALSE;
        }
        if (bMove) {
          bDone = m_pPciBridge->DmaTransfer(uiEngine, request.pBuffer, request.uiCardAddress, request.uiSize,
                                            channel->bRead) &&
                  m_pPciBridge->WaitDmaInterrupt(uiEngine);
        }
        m_pPciBridge->UnlockDma(uiEngine);
      }
    }

    {
      std::lock_guard lock(m_cs);
      if (channel) {
        channel->bOnBus = FALSE;
        if (channel->uiBusy > 0) --channel->uiBusy;
        if (!bDone) ++channel->uiFailed;
      }
      m_queueRequests.RemoveHead();
      m_queueFreeTokens.Push(request);
    }
    m_cvDone.notify_all();
  }
}

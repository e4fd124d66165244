// The main function's life (Initial, Uninitial), its ring layout and channels, and the
// dispatch of the streaming calls. Field events: CardMainFuncFieldEvents.cpp; frame-
// memory accessors: CardMainFuncFrameMemory.cpp.
#include "CardMainFunc.h"

#include <cstdlib>
#include <memory>

#include "BoardSupport.h"
#include "Fpga.h"
#include "LogFile.h"
#include "PciBridge.h"
#include "Utilities.h"
#include "nxplatform/clock.h"

namespace {

constexpr ULONG kBlack422 = 0x80108010;  // Y 16, Cb and Cr 128 in Y0 Cb Y1 Cr order
// Engine 1 is used for the whole clear, held through a CDmaEngineLock from before the first
// transfer until ClearFrameMemory returns.
constexpr UINT kClearEngine = 1;
// How long the offline status calls sleep before they report an empty buffer, so a caller that
// polls them in a loop is paced rather than spinning.
constexpr uint32_t kOfflineAudioStatusMs = 5;
constexpr uint32_t kOfflineVideoStatusMs = 30;

// Memory from std::aligned_alloc must be released with std::free. This deleter lets the unique_ptr
// in ClearFrameMemory do that on every return path.
struct FreeDeleter {
  void operator()(void* p) const { std::free(p); }
};

}  // namespace

// ---- the card's memory map ------------------------------------------------------------------

stChannelConfig CardMemoryMap::Video(RingKind eKind, UINT uiChannel) {
  // Only channel 1 adds the offset; 0 and any other value get channel 0's ring. For example, video
  // capture on channel 1 starts at kVideoCaptureBase + kChannel1Offset bytes, and the stored base
  // is that sum divided by 4.
  const UINT uiBase = (eKind == RingKind::VideoCapture ? kVideoCaptureBase : kVideoPlaybackBase) +
                      (uiChannel == 1 ? kChannel1Offset : 0);
  // Stride and frame size are both kVideoStride in words, so a video frame fills its whole buffer
  // slot.
  return {uiChannel, 0, uiBase / 4, kVideoStride / 4, kVideoStride / 4};
}

stChannelConfig CardMemoryMap::Audio(RingKind eKind, UINT uiChannel, UINT uiAudioMode) {
  // Any mode other than 1 takes mode 0's layout, which keeps the index into the two-entry tables
  // in range.
  const UINT uiMode = uiAudioMode == 1 ? 1 : 0;
  const UINT uiBase = (eKind == RingKind::AudioCapture ? kAudioCaptureBase : kAudioPlaybackBase[uiMode]) +
                      (uiChannel == 1 ? kChannel1Offset : 0);
  // Mode 1 doubles both stride and frame. If mode 0's stride is S bytes, mode 1 stores 2S/4 words,
  // and its playback ring starts 8 x 2S bytes above the capture base.
  return {uiChannel, uiMode, uiBase / 4, kAudioStride[uiMode] / 4, kAudioFrame[uiMode] / 4};
}

// The ring table checks that its rings lie back to back; mode 0's audio playback ring
// is the table's own.
static_assert(CardMemoryMap::kAudioPlaybackBase[0] == CardMemory::kAudioPlaybackBase);

// ---- CCardMainFunc ----------------------------------------------------------------------------

CCardMainFunc::CCardMainFunc(CBoardSupport* pBoardSupport)
    : m_strCardName(pBoardSupport ? pBoardSupport->GetCardName() : std::string()), m_pBoardSupport(pBoardSupport) {}

// Holding the control lock keeps a registration from running between the close and the stop. The
// events are cleared from the table under the table lock before the thread is stopped, so the
// thread never sets a closed handle.
CCardMainFunc::~CCardMainFunc() {
  std::lock_guard control(m_csFieldControl);
  CloseAllFieldEvents();
  StopFieldThread();
}

BOOL CCardMainFunc::Initial(BOOL bFirstOpen, BOOL bFirstInProcess) {
  // A later open in the same process has nothing to do: the window, the table and the counter were
  // set at this process's first open.
  if (!bFirstInProcess) return TRUE;
  // The window is fetched before the clear, because this level's ClearFrameMemory writes through
  // it.
  m_pBoardSupport->GetMemoryBaseAddress(&m_pFrameMemory);
  // Only the first open in the system clears: a later process's open must not black out
  // the rings the others are streaming through.
  if (bFirstOpen && !ClearFrameMemory()) return FALSE;
  // Control before table is the order the field-event code takes these locks in; keeping it avoids
  // a deadlock.
  std::lock_guard control(m_csFieldControl);
  std::lock_guard table(m_csFieldTable);
  // InitialFieldEvent refuses while the table is empty, so registrations are only possible between
  // Initial and Uninitial.
  m_phFieldEvent.assign(kFieldEventSlots, nullptr);
  m_mapFieldEvent.clear();
  // With the stored number at 0 (even), the first GetFieldNumber returns as soon as the counter's
  // low bit reads 1.
  m_uiLastFieldNumber = 0;
  return TRUE;
}

BOOL CCardMainFunc::Uninitial(BOOL /*bLastClose*/, BOOL bLastInProcess) {
  if (!bLastInProcess) return TRUE;
  std::lock_guard control(m_csFieldControl);
  // The events close and the thread stops before the table is emptied. An empty table then makes
  // any later InitialFieldEvent fail.
  CloseAllFieldEvents();
  StopFieldThread();
  {
    std::lock_guard table(m_csFieldTable);
    m_phFieldEvent.clear();
    m_mapFieldEvent.clear();
  }
  m_uiLastFieldNumber = 0;
  m_pFrameMemory = nullptr;
  return TRUE;
}

BOOL CCardMainFunc::SetOfflineMode() {
  m_bOffline = TRUE;
  return TRUE;
}

BOOL CCardMainFunc::PulseControl0Bit2() { return m_pBoardSupport->PulseControl0Bit2(); }
BOOL CCardMainFunc::GetStatusBit0() { return m_pBoardSupport->GetStatusBit0(0); }

// A field is told by the lowest bit of the counter changing. A card that runs no fields
// is given a second, not for ever.
BOOL CCardMainFunc::GetFieldNumber(UINT* puiField) {
  // The wait compares low bits only. With a stored 6, reads of 6, 6, 7 return 7 on the third read
  // and store it.
  if (!puiField) return FALSE;
  constexpr uint64_t kGiveUpMs = 1000;
  const uint64_t start = nxplat::NowMs();
  UINT uiField = 0;
  for (;;) {
    // A failed read ends the wait at once and leaves the stored number unchanged; a timeout does
    // the same.
    if (!m_pBoardSupport->GetFieldNumber(&uiField)) return FALSE;
    if ((uiField & 1) != (m_uiLastFieldNumber & 1)) break;
    if (nxplat::NowMs() - start >= kGiveUpMs) return FALSE;
    // The counter is polled about once a millisecond until its parity changes or a second has
    // passed.
    nxplat::SleepMs(1);
  }
  m_uiLastFieldNumber = uiField;
  *puiField = uiField;
  return TRUE;
}

// ---- CIoCardMainFunc ----------------------------------------------------------------------------

CIoCardMainFunc::CIoCardMainFunc(CIoCardBoardSupport* pBoardSupport, CDmaManager* pDmaManager)
    : CCardMainFunc(pBoardSupport), m_pBoardSupport(pBoardSupport), m_pDmaManager(pDmaManager) {}

// The exclusive lock waits for any Dispatch still running inside a channel. The channels are
// destroyed without Stop being called.
CIoCardMainFunc::~CIoCardMainFunc() {
  std::unique_lock lock(m_csChannels);
  for (auto& p : m_pAudioCapture) p.reset();
  for (auto& p : m_pAudioPlayback) p.reset();
  for (auto& p : m_pVideoCapture) p.reset();
  for (auto& p : m_pVideoPlayback) p.reset();
}

// Only slots 0 and 1 are filled; the other six keep their zeroed configurations. The audio entries
// depend on m_uiAudioMode, so SetAudioMode must come first.
void CIoCardMainFunc::FillConfigurations() {
  for (UINT c = 0; c < kMaxChannels; ++c) {
    m_pAudioCaptureConfig[c] = CardMemoryMap::Audio(RingKind::AudioCapture, c, m_uiAudioMode);
    m_pAudioPlaybackConfig[c] = CardMemoryMap::Audio(RingKind::AudioPlayback, c, m_uiAudioMode);
    m_pVideoCaptureConfig[c] = CardMemoryMap::Video(RingKind::VideoCapture, c);
    m_pVideoPlaybackConfig[c] = CardMemoryMap::Video(RingKind::VideoPlayback, c);
  }
}

namespace {
template <class T>
void ConfigureVideo(T& channel, const stChannelConfig& config, UINT uiEngine) {
  channel.SetChannel(config.uiChannel);
  channel.SetBufferArea(config.uiBaseAddress, config.uiBufferStride);
  channel.SetDmaChannel(uiEngine);
}
// Caps a channel count at kMaxChannels. A count of 5 makes 2 channels, so no channel reads a
// configuration that FillConfigurations did not fill.
UINT Clamp(UINT uiCount, UINT uiMax) { return uiCount < uiMax ? uiCount : uiMax; }
}  // namespace

// Tables lock held. Only the card's bring-up starts the capture: a process that joins
// leaves the run bits as the others set them. A capture channel that does not start
// fails the open; the channels made before it stay and go with the next close.
BOOL CIoCardMainFunc::CreateChannels(BOOL bStartCapture) {
  FillConfigurations();
  for (UINT i = 0; i < Clamp(m_uiAudioCaptureChannels, kMaxChannels); ++i) {
    auto channel = std::make_unique<CAudioCapture>(m_pBoardSupport);
    channel->SetConfig(m_pAudioCaptureConfig[i]);
    // Channel 0 runs on engine 0 and channel 1 on engine 1.
    channel->SetDmaChannel(DefaultEngine(i));
    // The channel is started before it is stored. If the start fails, the local unique_ptr
    // destroys it, while the channels already stored stay in the tables.
    if (bStartCapture && !channel->Start()) return FALSE;
    m_pAudioCapture[i] = std::move(channel);
  }
  for (UINT i = 0; i < Clamp(m_uiAudioPlaybackChannels, kMaxChannels); ++i) {
    auto channel = std::make_unique<CAudioPlayback>(m_pBoardSupport);
    channel->SetConfig(m_pAudioPlaybackConfig[i]);
    channel->SetDmaChannel(DefaultEngine(i));
    m_pAudioPlayback[i] = std::move(channel);
  }
  for (UINT i = 0; i < Clamp(m_uiVideoCaptureChannels, kMaxChannels); ++i) {
    auto channel = std::make_unique<CVideoCapture>(m_pBoardSupport);
    ConfigureVideo(*channel, m_pVideoCaptureConfig[i], DefaultEngine(i));
    if (bStartCapture && !channel->Start()) return FALSE;
    m_pVideoCapture[i] = std::move(channel);
  }
  for (UINT i = 0; i < Clamp(m_uiVideoPlaybackChannels, kMaxChannels); ++i) {
    auto channel = std::make_unique<CVideoPlayback>(m_pBoardSupport);
    ConfigureVideo(*channel, m_pVideoPlaybackConfig[i], DefaultEngine(i));
    m_pVideoPlayback[i] = std::move(channel);
  }
  return TRUE;
}

// Tables lock held. A capture stop that fails ends the close with the remaining channels
// left in place.
BOOL CIoCardMainFunc::DestroyChannels(BOOL bStopCapture) {
  // With bStopCapture FALSE, which is a close that is not the system's last, capture channels are
  // destroyed without Stop and the hardware keeps running. Playback channels are always reset
  // without any stop.
  for (auto& channel : m_pAudioCapture) {
    if (channel && bStopCapture && !channel->Stop()) return FALSE;
    channel.reset();
  }
  for (auto& channel : m_pAudioPlayback) channel.reset();
  for (auto& channel : m_pVideoCapture) {
    if (channel && bStopCapture && !channel->Stop()) return FALSE;
    channel.reset();
  }
  for (auto& channel : m_pVideoPlayback) channel.reset();
  return TRUE;
}

BOOL CIoCardMainFunc::Initial(BOOL bFirstOpen, BOOL bFirstInProcess) {
  // The base runs first, so the window is mapped and the memory is black before CreateChannels
  // starts capture.
  if (!CCardMainFunc::Initial(bFirstOpen, bFirstInProcess)) return FALSE;
  if (!bFirstInProcess) return TRUE;
  // The sync mode in force is settled here (read from the EEPROM at most once, should
  // nothing have applied it yet), never inside a frame's DMA mutex.
  UINT uiSyncMode = 0;
  m_pBoardSupport->GetAppliedSyncMode(&uiSyncMode);
  std::unique_lock lock(m_csChannels);
  // bFirstOpen doubles as the start flag, so only the system's first open sets the capture run
  // bits.
  return CreateChannels(bFirstOpen);
}

BOOL CIoCardMainFunc::Uninitial(BOOL bLastClose, BOOL bLastInProcess) {
  if (bLastInProcess) {
    // The exclusive lock waits until the streaming calls in flight have left their channels.
    std::unique_lock lock(m_csChannels);
    // Capture keeps running for the other processes until the last close in the system.
    if (!DestroyChannels(bLastClose)) return FALSE;
  }
  // A FALSE from DestroyChannels returns before this line, so in that case the field events and
  // their thread stay.
  return CCardMainFunc::Uninitial(bLastClose, bLastInProcess);
}

BOOL CIoCardMainFunc::ClearFrameMemory() {
  CPciBridge* pBridge = m_pBoardSupport->GetPciBridge();
  CDmaEngineLock dma(pBridge, kClearEngine);
  if (!dma.Held()) {
    g_LogFile.Write("CIoCardMainFunc::ClearFrameMemory lock Dma failed!");
    return FALSE;
  }
  // std::aligned_alloc requires the size to be a multiple of the alignment, so kVideoStride must
  // stay a multiple of 64.
  std::unique_ptr<void, FreeDeleter> block(std::aligned_alloc(64, CardMemoryMap::kVideoStride));
  if (!block) return FALSE;
  // The block is filled once and sent for every buffer.
  FillBlocks16(block.get(), kBlack422, CardMemoryMap::kVideoStride / 4);
  BOOL bResult = TRUE;
  // Playback first, then capture. Buffer n goes to base + n x kVideoStride; n = 3 writes three
  // strides above the base.
  for (UINT uiBase : {CardMemoryMap::kVideoPlaybackBase, CardMemoryMap::kVideoCaptureBase}) {
    // bResult in the condition stops the transfers after the first failure. The outer loop still
    // runs, but sends nothing more.
    for (UINT n = 0; n < CardMemoryMap::kRingBuffers && bResult; ++n) {
      // Each transfer is waited on before the next one starts, and only success of both the
      // transfer and the wait keeps the clear going.
      bResult = pBridge->DmaTransfer(kClearEngine, block.get(), uiBase + n * CardMemoryMap::kVideoStride,
                                     CardMemoryMap::kVideoStride, FALSE) &&
                pBridge->WaitDmaInterrupt(kClearEngine);
    }
  }
  return bResult;
}

// Unlike the base, this neither waits nor updates m_uiLastFieldNumber.
BOOL CIoCardMainFunc::GetFieldNumber(UINT* puiField) {
  if (!puiField) return FALSE;
  return m_pBoardSupport->GetFieldNumber(puiField);
}

// ---- dispatch ---------------------------------------------------------------------------------

BOOL CIoCardMainFunc::AudioCaptureStart(UINT c) {
  // Dispatch holds a shared lock, so calls on different channels can run at the same time. An
  // index of 8 or more, or an empty slot, gives FALSE without calling the channel.
  return Dispatch(m_pAudioCapture, c, [](CAudioCapture& ch) { return ch.Start(); });
}
BOOL CIoCardMainFunc::AudioCaptureStop(UINT c) {
  return Dispatch(m_pAudioCapture, c, [](CAudioCapture& ch) { return ch.Stop(); });
}
BOOL CIoCardMainFunc::VideoCaptureStop(UINT c) {
  return Dispatch(m_pVideoCapture, c, [](CVideoCapture& ch) { return ch.Stop(); });
}
BOOL CIoCardMainFunc::VideoCaptureStart(UINT c) {
  return Dispatch(m_pVideoCapture, c, [](CVideoCapture& ch) { return ch.Start(); });
}
BOOL CIoCardMainFunc::FlushAudioPlaybackBuffer(UINT c) {
  return Dispatch(m_pAudioPlayback, c, [](CAudioPlayback& ch) { return ch.Flush(); });
}
BOOL CIoCardMainFunc::FlushVideoPlaybackBuffer(UINT c) {
  return Dispatch(m_pVideoPlayback, c, [](CVideoPlayback& ch) { return ch.Flush(); });
}
BOOL CIoCardMainFunc::SetVideoCaptureFrameType(UINT c, UINT uiType) {
  return Dispatch(m_pVideoCapture, c, [&](CVideoCapture& ch) { return ch.SetFrameType(uiType); });
}
BOOL CIoCardMainFunc::SetVideoPlaybackFrameType(UINT c, UINT uiType) {
  return Dispatch(m_pVideoPlayback, c, [&](CVideoPlayback& ch) { return ch.SetFrameType(uiType); });
}
BOOL CIoCardMainFunc::GetAudioCaptureBufferStatus(UINT c, UINT* p) {
  return Dispatch(m_pAudioCapture, c, [&](CAudioCapture& ch) { return ch.GetBufferStatus(p); });
}
BOOL CIoCardMainFunc::GetAudioPlaybackBufferStatus(UINT c, UINT* p) {
  // Offline, no channel is consulted and the index is not checked: any index sleeps, then reports
  // 0 and TRUE.
  if (m_pBoardSupport->IsOffline()) {
    if (!p) return FALSE;
    nxplat::SleepMs(kOfflineAudioStatusMs);
    *p = 0;
    return TRUE;
  }
  return Dispatch(m_pAudioPlayback, c, [&](CAudioPlayback& ch) { return ch.GetBufferStatus(p); });
}
BOOL CIoCardMainFunc::GetVideoCaptureBufferStatus(UINT c, UINT* p) {
  return Dispatch(m_pVideoCapture, c, [&](CVideoCapture& ch) { return ch.GetBufferStatus(p); });
}
BOOL CIoCardMainFunc::GetVideoPlaybackBufferStatus(UINT c, UINT* p) {
  if (m_pBoardSupport->IsOffline()) {
    if (!p) return FALSE;
    nxplat::SleepMs(kOfflineVideoStatusMs);
    *p = 0;
    return TRUE;
  }
  return Dispatch(m_pVideoPlayback, c, [&](CVideoPlayback& ch) { return ch.GetBufferStatus(p); });
}
BOOL CIoCardMainFunc::ReadOneVideoFrame(UINT c, LONGLONG* pllTimeStamp, void* pBuffer) {
  return Dispatch(m_pVideoCapture, c,
                  [&](CVideoCapture& ch) { return ch.ReadOneFrameFromBuffer(pllTimeStamp, pBuffer); });
}
BOOL CIoCardMainFunc::ReadOneVideoFrame32(UINT c, ULONG* pulTime32, void* pBuffer) {
  return Dispatch(m_pVideoCapture, c,
                  [&](CVideoCapture& ch) { return ch.ReadOneFrameFromBuffer32(pulTime32, pBuffer); });
}
BOOL CIoCardMainFunc::ReadOneVideoFrameAndSyncFrameTimeDiffer(UINT c, LONGLONG* pllTimeStamp, LONG* plDiffer,
                                                              void* pBuffer) {
  return Dispatch(m_pVideoCapture, c, [&](CVideoCapture& ch) {
    return ch.ReadOneFrameFromBufferAndSyncFrameTimeDiffer(pllTimeStamp, plDiffer, pBuffer);
  });
}
BOOL CIoCardMainFunc::WriteOneVideoFrame(UINT c, LONGLONG llTimeStamp, const void* pBuffer) {
  return Dispatch(m_pVideoPlayback, c, [&](CVideoPlayback& ch) { return ch.WriteOneVideoFrame(llTimeStamp, pBuffer); });
}
BOOL CIoCardMainFunc::WriteOneVideoFrame32(UINT c, ULONG ulTime32, const void* pBuffer) {
  return Dispatch(m_pVideoPlayback, c, [&](CVideoPlayback& ch) { return ch.WriteOneVideoFrame32(ulTime32, pBuffer); });
}
// Always FALSE at this level; it is virtual, so a derived level can supply it.
BOOL CIoCardMainFunc::WriteSecondChannelVideoFrame(UINT, LONGLONG, const void*) { return FALSE; }
BOOL CIoCardMainFunc::ReadOneAudioFrame(UINT c, LONGLONG* pllTimeStamp, void* pBuffer) {
  return Dispatch(m_pAudioCapture, c, [&](CAudioCapture& ch) {
    // m_bAudioResample is read without a lock, so it must be set before the streams run.
    return ch.ReadOneFrameFromBuffer(pllTimeStamp, pBuffer, m_bAudioResample);
  });
}
BOOL CIoCardMainFunc::ReadOneAudioFrame32(UINT c, ULONG* pulTime32, void* pBuffer) {
  return Dispatch(m_pAudioCapture, c,
                  [&](CAudioCapture& ch) { return ch.ReadOneFrameFromBuffer32(pulTime32, pBuffer, m_bAudioResample); });
}
BOOL CIoCardMainFunc::WriteOneAudioFrame(UINT c, LONGLONG llTimeStamp, const void* pBuffer) {
  return Dispatch(m_pAudioPlayback, c,
                  [&](CAudioPlayback& ch) { return ch.WriteOneAudioFrame(llTimeStamp, pBuffer, m_bAudioResample); });
}
BOOL CIoCardMainFunc::WriteOneAudioFrame32(UINT c, ULONG ulTime32, const void* pBuffer) {
  return Dispatch(m_pAudioPlayback, c,
                  [&](CAudioPlayback& ch) { return ch.WriteOneAudioFrame32(ulTime32, pBuffer, m_bAudioResample); });
}

BOOL CIoCardMainFunc::GetCardTimeStamp(UINT c, LONGLONG* pllTimeStamp) {
  if (!pllTimeStamp) return FALSE;
  LONGLONG llTime = 0;
  // The output is written only when the playback channel exists and delivers its time. The field
  // length is then added from the standard the card runs at the moment of the call.
  if (!Dispatch(m_pVideoPlayback, c, [&](CVideoPlayback& ch) { return ch.GetTimeStamp(&llTime); })) return FALSE;
  *pllTimeStamp = llTime + CStreamChannel::FieldLength(m_pBoardSupport);
  return TRUE;
}

// These six do nothing and always report TRUE.
BOOL CIoCardMainFunc::Reserved52() { return TRUE; }
BOOL CIoCardMainFunc::Reserved53() { return TRUE; }
BOOL CIoCardMainFunc::Reserved54() { return TRUE; }
BOOL CIoCardMainFunc::Reserved55() { return TRUE; }
BOOL CIoCardMainFunc::Reserved56() { return TRUE; }
BOOL CIoCardMainFunc::Reserved57() { return TRUE; }

BOOL CIoCardMainFunc::GetVideoPlaybackStaleFrames(UINT c, uint64_t* pullCount) {
  if (!pullCount) return FALSE;
  // The count is read under the shared lock, so the channel cannot be destroyed while it is read.
  return Dispatch(m_pVideoPlayback, c, [&](CVideoPlayback& ch) {
    *pullCount = ch.GetStaleFrameCount();
    return TRUE;
  });
}

BOOL CIoCardMainFunc::GetAudioPlaybackStaleFrames(UINT c, uint64_t* pullCount) {
  if (!pullCount) return FALSE;
  return Dispatch(m_pAudioPlayback, c, [&](CAudioPlayback& ch) {
    *pullCount = ch.GetStaleFrameCount();
    return TRUE;
  });
}

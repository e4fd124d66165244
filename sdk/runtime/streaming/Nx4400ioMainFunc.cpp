#include "Nx4400ioMainFunc.h"

#include <array>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include "BoardSupport.h"
#include "FrameFormat.h"
#include "LogFile.h"
#include "Utilities.h"
#include "nxplatform/clock.h"

namespace {

constexpr UINT kFillEngine = 1;  // video and audio playback of channel 0
constexpr UINT kKeyEngine = 0;   // video playback of channel 1, beside capture
constexpr UINT kCaptureEngine = 0;
constexpr size_t kPageBytes = 4096;
constexpr uint32_t kIdlePauseMs = 1;
constexpr uint8_t kKeyChroma = 0x80;
constexpr uint8_t kKeyBlack = 16;
constexpr uint8_t kKeyWhite = 235;

static_assert(kRgb32FrameBytes % kPageBytes == 0, "aligned_alloc needs a multiple of the alignment");

// The key of every alpha value, in single precision and truncated, as the key output has
// always computed it: 0 gives 16, 128 gives 125, 255 gives 235. Made by the compiler: no
// first use for a fork to catch half done.
constexpr std::array<uint8_t, 256> kKeyTable = [] {
  std::array<uint8_t, 256> t{};
  for (int a = 0; a < 256; ++a) {
    const int v = static_cast<int>(16.0f + 0.859f * static_cast<float>(a));
    const int low = v & 0xFF;
    t[size_t(a)] = static_cast<uint8_t>(low > kKeyWhite ? kKeyWhite : low);
  }
  return t;
}();
static_assert(kKeyTable[0] == 16 && kKeyTable[128] == 125 && kKeyTable[255] == 235);

const std::array<uint8_t, 256>& KeyTable() { return kKeyTable; }

}  // namespace

void CNx4400ioMainFunc::FreeDeleter::operator()(void* p) const { std::free(p); }

CNx4400ioMainFunc::CNx4400ioMainFunc(UINT uiCardNumber, CNx4400ioBoardSupport* pBoardSupport, CDmaManager* pDmaManager)
    : CIoCardMainFunc(pBoardSupport, pDmaManager),
      m_uiCardNumber(uiCardNumber),
      m_pProductBoardSupport(pBoardSupport),
      m_pKeyBuffer(static_cast<uint8_t*>(std::aligned_alloc(64, kYuv422FrameBytes))) {
  // The key goes out on the second playback channel.
  m_uiVideoPlaybackChannels = 2;
  if (m_pKeyBuffer) FillBlocks16(m_pKeyBuffer.get(), 0x80108010, kYuv422FrameBytes / 4);
}

CNx4400ioMainFunc::~CNx4400ioMainFunc() {
  StopKeyThread();
  m_monitor.Stop();
  ReleaseKeyFrames();
}

uint8_t CNx4400ioMainFunc::KeyLuma(uint8_t alpha) { return KeyTable()[alpha]; }

// ---- opening and closing --------------------------------------------------------------------

BOOL CNx4400ioMainFunc::Initial(BOOL bFirstOpen, BOOL bFirstInProcess) {
  if (!CIoCardMainFunc::Initial(bFirstOpen, bFirstInProcess)) return FALSE;
  if (!bFirstInProcess || m_bProductReady) return TRUE;

  // The product's engines: capture and the key share engine 0, the fill and audio
  // playback use engine 1.
  WithAudioCapture(0, [](CAudioCapture& c) {
    c.SetDmaChannel(kCaptureEngine);
    return TRUE;
  });
  WithAudioPlayback(0, [](CAudioPlayback& c) {
    c.SetDmaChannel(kFillEngine);
    return TRUE;
  });
  WithVideoCapture(0, [](CVideoCapture& c) {
    c.SetDmaChannel(kCaptureEngine);
    return TRUE;
  });
  WithVideoPlayback(0, [](CVideoPlayback& c) {
    c.SetDmaChannel(kFillEngine);
    return TRUE;
  });
  WithVideoPlayback(1, [](CVideoPlayback& c) {
    c.SetDmaChannel(kKeyEngine);
    return TRUE;
  });

  CreateKeyFrames();
  m_bKeyStop = false;

  // Read here, once: from the EEPROM at the card's bring-up, else as the processes that
  // have the card open keep it.
  GetKeyDelay();

  UINT uiCardType = 0;
  if (m_pProductBoardSupport->GetCardTypeNumber(&uiCardType) && CMonitorChannel::IsServedCardType(uiCardType))
    m_monitor.Start(m_uiCardNumber, m_pProductBoardSupport);
  m_bProductReady = true;
  return TRUE;
}

BOOL CNx4400ioMainFunc::Uninitial(BOOL bLastClose, BOOL bLastInProcess) {
  if (bLastInProcess) {
    StopKeyThread();
    m_monitor.Stop();
    ReleaseKeyFrames();
    m_bProductReady = false;
  }
  return CIoCardMainFunc::Uninitial(bLastClose, bLastInProcess);
}

// Frames whose buffer cannot be had are not queued: the key output then works with
// fewer of them.
BOOL CNx4400ioMainFunc::CreateKeyFrames() {
  m_queueFree.Resize(kKeyFrames);
  m_queueFilled.Resize(kKeyFrames);
  BOOL bAll = TRUE;
  for (Buffer& buffer : m_pFrameBuffers) {
    if (!buffer) buffer.reset(static_cast<uint8_t*>(std::aligned_alloc(kPageBytes, kRgb32FrameBytes)));
    if (!buffer) {
      bAll = FALSE;
      continue;
    }
    m_queueFree.Push(MediaFrame{buffer.get(), UINT(kRgb32FrameBytes), 0, 0});
  }
  if (!bAll) g_LogFile.Write("CNx4400ioMainFunc card %u: key frames missing", m_uiCardNumber);
  return bAll;
}

// The key thread has ended: every frame is in one of the queues.
void CNx4400ioMainFunc::ReleaseKeyFrames() {
  MediaFrame frame;
  while (m_queueFree.Pop(&frame, FALSE)) {
  }
  while (m_queueFilled.Pop(&frame, FALSE)) {
  }
  for (Buffer& buffer : m_pFrameBuffers) buffer.reset();
}

UINT CNx4400ioMainFunc::PendingKeyFrames() const { return m_queueFilled.Count(); }
UINT CNx4400ioMainFunc::FreeKeyFrames() const { return m_queueFree.Count(); }

// ---- frame types and writes -------------------------------------------------------------------

UINT CNx4400ioMainFunc::PlaybackFrameType(UINT uiChannel) {
  UINT uiType = kFrameType422;
  WithVideoPlayback(uiChannel, [&](CVideoPlayback& c) { return c.GetFrameType(&uiType); });
  return uiType;
}

BOOL CNx4400ioMainFunc::SetVideoPlaybackFrameType(UINT uiChannel, UINT uiType) {
  if (uiChannel == 1) {
    if (!m_pProductBoardSupport->IsVideoDualChannelOutput()) return FALSE;
    if (uiType == kFrameTypeKey422) {
      if (!FrameTypeIs32Bit(PlaybackFrameType(0))) return FALSE;
      if (!StartKeyThread()) return FALSE;
    }
  }
  return CIoCardMainFunc::SetVideoPlaybackFrameType(uiChannel, uiType);
}

bool CNx4400ioMainFunc::KeyModeHolds(UINT* puiFillType) {
  *puiFillType = PlaybackFrameType(0);
  return PlaybackFrameType(1) == kFrameTypeKey422 && FrameTypeIs32Bit(*puiFillType) &&
         m_pProductBoardSupport->IsVideoDualChannelOutput();
}

void CNx4400ioMainFunc::DropPendingKeys() {
  MediaFrame frame;
  while (m_queueFilled.Pop(&frame, FALSE)) m_queueFree.Push(frame);
}

bool CNx4400ioMainFunc::TakeFreeFrame(MediaFrame* pFrame) {
  for (UINT uiTry = 0; uiTry < kFreeBufferTries; ++uiTry) {
    if (m_queueFree.Pop(pFrame, FALSE)) return true;
    nxplat::SleepMs(1);
  }
  if (m_queueFree.Pop(pFrame, FALSE)) return true;
  g_LogFile.Write("%s", "Cg Channel no VideoFreeBuffer!!");
  DropPendingKeys();
  return m_queueFree.Pop(pFrame, FALSE) == TRUE;
}

BOOL CNx4400ioMainFunc::WriteOneVideoFrame(UINT uiChannel, LONGLONG llTimeStamp, const void* pBuffer) {
  if (uiChannel != 0) return FALSE;
  UINT uiFillType = 0;
  if (pBuffer && KeyModeHolds(&uiFillType)) {
    MediaFrame frame;
    if (TakeFreeFrame(&frame)) {
      CopyBlocks16(frame.pBuffer, pBuffer, kRgb32FrameBytes / 4);
      frame.rtTimeStamp = llTimeStamp;
      frame.uiFrameType = uiFillType;
      if (!m_queueFilled.Push(frame)) m_queueFree.Push(frame);
    }
  }
  return CIoCardMainFunc::WriteOneVideoFrame(0, llTimeStamp, pBuffer);
}

BOOL CNx4400ioMainFunc::WriteSecondChannelVideoFrame(UINT uiChannel, LONGLONG llTimeStamp, const void* pBuffer) {
  if (uiChannel != 1) return FALSE;
  return CIoCardMainFunc::WriteOneVideoFrame(1, llTimeStamp, pBuffer);
}

BOOL CNx4400ioMainFunc::SetKeyDelay(UINT uiDelay) {
  if (uiDelay > kMaxKeyDelay) return FALSE;
  m_pProductBoardSupport->SetKeyDelayInForce(uiDelay);
  return TRUE;
}

UINT CNx4400ioMainFunc::GetKeyDelay() const {
  UINT uiDelay = kNoKeyShift;
  if (!m_pProductBoardSupport->GetKeyDelayInForce(&uiDelay) || uiDelay > kMaxKeyDelay) return kNoKeyShift;
  return uiDelay;
}

// ---- the key thread ---------------------------------------------------------------------------

BOOL CNx4400ioMainFunc::StartKeyThread() {
  std::lock_guard lock(m_csKeyThread);
  if (m_hKeyThread.joinable()) return TRUE;
  if (!m_pKeyBuffer) return FALSE;
  m_bKeyStop = false;
  try {
    m_hKeyThread = std::thread([this] { CgChannelThread(); });
  } catch (const std::system_error&) {
    g_LogFile.Write("CNx4400ioMainFunc card %u: key thread not started", m_uiCardNumber);
    return FALSE;
  }
  m_bKeyThreadStarted = true;
  return TRUE;
}

void CNx4400ioMainFunc::StopKeyThread() {
  std::lock_guard lock(m_csKeyThread);
  m_bKeyStop = true;
  if (m_hKeyThread.joinable()) m_hKeyThread.join();
  m_bKeyThreadStarted = false;
}

BOOL CNx4400ioMainFunc::CgChannelThread() {
  MediaFrame held;
  bool bHeld = false;
  while (!m_bKeyStop.load()) {
    if (!KeyTurn(&held, &bHeld)) nxplat::SleepMs(kIdlePauseMs);
  }
  // The frame in hand goes back, so that every frame is in a queue once the thread ends.
  if (bHeld) m_queueFree.Push(held);
  return TRUE;
}

bool CNx4400ioMainFunc::KeyTurn(MediaFrame* pHeld, bool* pbHeld) {
  if (!m_pProductBoardSupport->IsVideoDualChannelOutput()) return false;
  // Channel 1 no longer keyed: the pictures wait, as they do while dual output is off.
  if (PlaybackFrameType(1) != kFrameTypeKey422) return false;
  if (!*pbHeld) {
    if (!m_queueFilled.Pop(pHeld, FALSE)) return false;
    *pbHeld = true;
  }
  UINT uiStatus = 0;
  if (!GetVideoPlaybackBufferStatus(1, &uiStatus) || uiStatus == 2) return false;

  const int iShift = static_cast<int>(GetKeyDelay()) - static_cast<int>(kNoKeyShift);
  MakeKeyFromAlpha(static_cast<const uint8_t*>(pHeld->pBuffer), pHeld->uiFrameType == kFrameType32BitBottomUp, iShift,
                   m_pKeyBuffer.get());
  const BOOL bWritten =
      WithVideoPlayback(1, [&](CVideoPlayback& c) { return c.WriteKeyFrame(pHeld->rtTimeStamp, m_pKeyBuffer.get()); });
  if (!bWritten) {
    // Logged once per run of failures: the frame is tried again every turn.
    if (m_uiKeyWriteFailures++ == 0) g_LogFile.Write("%s", "Cg Channel WriteVideo failed!!");
    return false;  // the frame stays in hand
  }
  if (m_uiKeyWriteFailures > 1)
    g_LogFile.Write("Cg Channel WriteVideo failed %u times before the key went out", m_uiKeyWriteFailures);
  m_uiKeyWriteFailures = 0;
  m_queueFree.Push(*pHeld);
  *pbHeld = false;
  ++m_ullKeysWritten;
  return true;
}

void CNx4400ioMainFunc::MakeKeyFromAlpha(const uint8_t* pPicture, bool bBottomUp, int iShift, uint8_t* pKey) {
  const std::array<uint8_t, 256>& table = KeyTable();
  // Samples of the output line that take a picture sample: x - iShift inside the line.
  const int iFirst = iShift > 0 ? (iShift < kFrameWidth ? iShift : kFrameWidth) : 0;
  const int iEnd = iShift < 0 ? (kFrameWidth + iShift > 0 ? kFrameWidth + iShift : 0) : kFrameWidth;
  for (int y = 0; y < kFrameHeight; ++y) {
    const int iSourceLine = bBottomUp ? kFrameHeight - 1 - y : y;
    const uint8_t* pAlpha = pPicture + size_t(iSourceLine) * kRgb32LineStep + 3;
    uint8_t* pOut = pKey + size_t(y) * kYuv422LineStep;
    for (int x = 0; x < iFirst; ++x) {
      pOut[2 * x] = kKeyBlack;
      pOut[2 * x + 1] = kKeyChroma;
    }
    for (int x = iFirst; x < iEnd; ++x) {
      pOut[2 * x] = table[pAlpha[size_t(x - iShift) * 4]];
      pOut[2 * x + 1] = kKeyChroma;
    }
    for (int x = iEnd; x < kFrameWidth; ++x) {
      pOut[2 * x] = kKeyBlack;
      pOut[2 * x + 1] = kKeyChroma;
    }
  }
}

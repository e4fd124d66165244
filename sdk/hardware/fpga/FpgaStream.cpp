// The eight buffer rings (video and audio, capture and playback, channels 0 and 1):
// run bits, lock requests, release and commit pulses, flushes, status words, indexes,
// counts and time stamps. Time registers count 10 microsecond units; time stamps are
// 100 ns units, so readings are multiplied by 100 and written times divided by 100.
#include <thread>

#include "Fpga.h"
#include "LogFile.h"
#include "nxplatform/clock.h"

namespace {

// Control bits of the rings.
constexpr UINT kVideoCaptureRun0 = 2;      // B0
constexpr UINT kVideoCaptureRun1 = 4;      // B2
constexpr UINT kVideoCaptureLock0 = 5;     // B1
constexpr UINT kVideoCaptureLock1 = 1;     // B2
constexpr UINT kVideoCaptureRelease0 = 2;  // B1
constexpr UINT kVideoCaptureRelease1 = 0;  // B2
constexpr UINT kAudioCaptureRun = 11;      // B1 / B3
constexpr UINT kAudioCaptureLock = 9;      // B1 / B3
constexpr UINT kAudioCaptureRelease = 7;   // B1 / B3
constexpr UINT kVideoPlaybackCommit0 = 3;  // B1
constexpr UINT kVideoPlaybackCommit1 = 2;  // B2
constexpr UINT kVideoPlaybackFlush0 = 6;   // B1
constexpr UINT kVideoPlaybackFlush1 = 3;   // B2
constexpr UINT kAudioPlaybackCommit = 8;   // B1 / B3
constexpr UINT kAudioPlaybackFlush = 10;   // B1 / B3
constexpr UINT kControl0Bit11 = 11;        // B0

constexpr UINT kSyncModeInternal = 128;
constexpr uint64_t kTimeUnit = 100;  // 100 ns units per register unit

}  // namespace

// ---- helpers ------------------------------------------------------------------------

BOOL CFpga::StatusBit(UINT uiStatusOffset, UINT uiBit) {
  UINT bit = 0;
  if (!GetRegisterBit(uiStatusOffset, uiBit, &bit)) return FALSE;
  return bit ? TRUE : FALSE;
}

// An index of 8 or more names no buffer of the ring: it is delivered as read and
// reported as a failure, never taken for buffer 7.
BOOL CFpga::RingIndex(UINT uiStatusOffset, UINT uiShift, UINT* puiIndex) {
  ULONG word = 0;
  if (!ReadRegister(uiStatusOffset, &word)) return FALSE;
  const UINT index = (word >> uiShift) & FpgaReg::kRingWriteIndexMask;
  *puiIndex = index;
  return index < FpgaReg::kRingBuffers ? TRUE : FALSE;
}

BOOL CFpga::CaptureFrameCount(UINT uiStatusOffset, UINT* puiCount) {
  ULONG word = 0;
  if (!ReadRegister(uiStatusOffset, &word)) return FALSE;
  if (word & (ULONG(1) << FpgaReg::kRingFullBit)) {
    *puiCount = FpgaReg::kRingBuffers;
    return TRUE;
  }
  if (word & (ULONG(1) << FpgaReg::kRingEmptyBit)) {
    *puiCount = 0;
    return TRUE;
  }
  const UINT write = word & FpgaReg::kRingWriteIndexMask;
  const UINT read = (word >> FpgaReg::kRingReadIndexShift) & FpgaReg::kRingWriteIndexMask;
  if (write >= FpgaReg::kRingBuffers || read >= FpgaReg::kRingBuffers) {
    *puiCount = 0;
    return FALSE;
  }
  *puiCount = (write - read) & (FpgaReg::kRingBuffers - 1);
  return TRUE;
}

BOOL CFpga::PlaybackFreeCount(UINT uiStatusOffset, UINT* puiCount) {
  ULONG word = 0;
  if (!ReadRegister(uiStatusOffset, &word)) return FALSE;
  if (word & (ULONG(1) << FpgaReg::kRingFullBit)) {
    *puiCount = 0;
    return TRUE;
  }
  if (word & (ULONG(1) << FpgaReg::kRingEmptyBit)) {
    *puiCount = FpgaReg::kRingBuffers;
    return TRUE;
  }
  const UINT write = word & FpgaReg::kRingWriteIndexMask;
  const UINT read = (word >> FpgaReg::kRingReadIndexShift) & FpgaReg::kRingWriteIndexMask;
  if (write >= FpgaReg::kRingBuffers || read >= FpgaReg::kRingBuffers) {
    *puiCount = 0;
    return FALSE;
  }
  *puiCount = (read - write) & (FpgaReg::kRingBuffers - 1);
  return TRUE;
}

// The product wraps modulo 2^64 like the card's own arithmetic; it is never undefined.
BOOL CFpga::ScaledTime(UINT uiLowOffset, UINT uiHighOffset, LONGLONG* pllTime) {
  uint64_t value = 0;
  if (!ReadRegister64Stable(uiLowOffset, uiHighOffset, &value)) return FALSE;
  *pllTime = static_cast<LONGLONG>(value * kTimeUnit);
  return TRUE;
}

BOOL CFpga::CaptureTimeStamp(UINT uiLowBase, UINT uiHighBase, UINT uiIndex, LONGLONG* pllTime) {
  if (uiIndex >= FpgaReg::kRingBuffers) {
    *pllTime = 0;
    return FALSE;
  }
  return ScaledTime(uiLowBase + 4 * uiIndex, uiHighBase + 4 * uiIndex, pllTime);
}

BOOL CFpga::CaptureTimeStamp32(UINT uiLowBase, UINT uiIndex, ULONG* pulTime) {
  if (uiIndex >= FpgaReg::kRingBuffers) {
    *pulTime = 0;
    return FALSE;
  }
  return ReadRegister(uiLowBase + 4 * uiIndex, pulTime);
}

// Signed division truncates toward zero: -150 becomes -1, both words all ones.
BOOL CFpga::WritePlaybackTime(UINT uiLowOffset, UINT uiHighOffset, LONGLONG llTime) {
  const uint64_t units = static_cast<uint64_t>(llTime / static_cast<LONGLONG>(kTimeUnit));
  ULONG low = ULONG(units & 0xFFFFFFFFu);
  ULONG high = ULONG(units >> 32);
  if (!WriteRegister(uiLowOffset, &low)) return FALSE;
  return WriteRegister(uiHighOffset, &high);
}

// Raise the flush bit and wait for the ring to acknowledge it. Without a card there
// is nothing to flush; a card that never answers is given about a second, and the bit
// is dropped again either way so the next flush starts from a clean edge.
BOOL CFpga::Flush(UINT uiControlOffset, UINT uiBit, UINT uiStatusOffset) {
  if (m_bOffline) return TRUE;
  if (!SetRegisterBit(uiControlOffset, uiBit, 0)) return FALSE;
  if (!SetRegisterBit(uiControlOffset, uiBit, 1)) return FALSE;
  const uint64_t start = nxplat::NowMs();
  for (;;) {
    UINT ack = 0;
    if (!GetRegisterBit(uiStatusOffset, FpgaReg::kRingAcknowledgeBit, &ack)) break;
    if (ack) return SetRegisterBit(uiControlOffset, uiBit, 0);
    if (nxplat::NowMs() - start >= kFlushTimeoutMs) {
      g_LogFile.Write("CFpga flush not acknowledged:0x%x bit %u", uiControlOffset, uiBit);
      break;
    }
    nxplat::SleepMs(1);
  }
  SetRegisterBit(uiControlOffset, uiBit, 0);
  return FALSE;
}

BOOL CFpga::WaitVideoCaptureLocked(UINT uiChannel) {
  const uint64_t start = nxplat::NowMs();
  while (!IsVideoCaptureLocked(uiChannel)) {
    if (nxplat::NowMs() - start >= kRingLockTimeoutMs) {
      g_LogFile.Write("CFpga video capture lock not acknowledged:%u", uiChannel);
      return FALSE;
    }
    std::this_thread::yield();
  }
  return TRUE;
}

BOOL CFpga::WaitAudioCaptureLocked(UINT uiChannel) {
  const uint64_t start = nxplat::NowMs();
  while (!IsAudioCaptureLocked(uiChannel)) {
    if (nxplat::NowMs() - start >= kRingLockTimeoutMs) {
      g_LogFile.Write("CFpga audio capture lock not acknowledged:%u", uiChannel);
      return FALSE;
    }
    std::this_thread::yield();
  }
  return TRUE;
}

// ---- dispatchers: channel 1 to the channel-1 variant, every other value to channel 0

#define NX_DISPATCH(Name)                                          \
  BOOL CFpga::Name(UINT uiChannel) { return uiChannel == 1 ? Name##1() : Name##0(); }
#define NX_DISPATCH_OUT(Name, Type)                                \
  BOOL CFpga::Name(Type* pValue, UINT uiChannel) {                 \
    return uiChannel == 1 ? Name##1(pValue) : Name##0(pValue);     \
  }
#define NX_DISPATCH_IN(Name, Type)                                 \
  BOOL CFpga::Name(Type value, UINT uiChannel) {                   \
    return uiChannel == 1 ? Name##1(value) : Name##0(value);       \
  }
#define NX_DISPATCH_IN_SUFFIXED(Name, Type)                        \
  BOOL CFpga::Name(Type value, UINT uiChannel) {                   \
    return uiChannel == 1 ? Name##_1(value) : Name##_0(value);     \
  }
#define NX_DISPATCH_TIME(Name, Type)                               \
  BOOL CFpga::Name(UINT uiIndex, Type* pValue, UINT uiChannel) {   \
    return uiChannel == 1 ? Name##1(uiIndex, pValue) : Name##0(uiIndex, pValue); \
  }
#define NX_DISPATCH_TIME_SUFFIXED(Name, Type)                      \
  BOOL CFpga::Name(UINT uiIndex, Type* pValue, UINT uiChannel) {   \
    return uiChannel == 1 ? Name##_1(uiIndex, pValue) : Name##_0(uiIndex, pValue); \
  }

NX_DISPATCH(VideoCaptureStop)
NX_DISPATCH(VideoCaptureStart)
NX_DISPATCH(AudioCaptureStop)
NX_DISPATCH(AudioCaptureStart)
NX_DISPATCH(FlushAudioPlayback)
NX_DISPATCH(FlushVideoPlayback)
NX_DISPATCH(IsAudioCaptureFull)
NX_DISPATCH(IsAudioCaptureEmpty)
NX_DISPATCH(IsAudioPlaybackFull)
NX_DISPATCH(IsAudioPlaybackEmpty)
NX_DISPATCH(IsVideoCaptureFull)
NX_DISPATCH(IsVideoCaptureEmpty)
NX_DISPATCH(IsVideoPlaybackFull)
NX_DISPATCH(IsVideoPlaybackEmpty)
NX_DISPATCH(LockVideoCaptureBuffer)
NX_DISPATCH(UnlockVideoCaptureBuffer)
NX_DISPATCH(IsVideoCaptureLocked)
NX_DISPATCH_OUT(GetVideoCaptureReadIndex, UINT)
NX_DISPATCH_OUT(GetVideoCaptureWriteIndex, UINT)
NX_DISPATCH_OUT(GetVideoCaptureFrameCount, UINT)
NX_DISPATCH_TIME(GetVideoCaptureTimeStamp, LONGLONG)
NX_DISPATCH_TIME_SUFFIXED(GetVideoCaptureTimeStamp32, ULONG)
NX_DISPATCH(ReleaseVideoCaptureBuffer)
NX_DISPATCH_OUT(GetVideoSyncTimeStamp, LONGLONG)
NX_DISPATCH_OUT(GetVideoPlaybackReadIndex, UINT)
NX_DISPATCH_OUT(GetVideoPlaybackWriteIndex, UINT)
NX_DISPATCH_OUT(GetVideoPlaybackFreeCount, UINT)
NX_DISPATCH_IN(SetVideoPlaybackTime, LONGLONG)
NX_DISPATCH_IN_SUFFIXED(SetVideoPlaybackTime32, ULONG)
NX_DISPATCH(CommitVideoPlaybackBuffer)
NX_DISPATCH(LockAudioCaptureBuffer)
NX_DISPATCH(UnlockAudioCaptureBuffer)
NX_DISPATCH(IsAudioCaptureLocked)
NX_DISPATCH_OUT(GetAudioCaptureReadIndex, UINT)
NX_DISPATCH_OUT(GetAudioCaptureWriteIndex, UINT)
NX_DISPATCH_OUT(GetAudioCaptureFrameCount, UINT)
NX_DISPATCH_TIME(GetAudioCaptureTimeStamp, LONGLONG)
NX_DISPATCH_TIME_SUFFIXED(GetAudioCaptureTimeStamp32, ULONG)
NX_DISPATCH(ReleaseAudioCaptureBuffer)
NX_DISPATCH_OUT(GetAudioSyncTimeStamp, LONGLONG)
NX_DISPATCH_OUT(GetAudioPlaybackReadIndex, UINT)
NX_DISPATCH_OUT(GetAudioPlaybackWriteIndex, UINT)
NX_DISPATCH_OUT(GetAudioPlaybackFreeCount, UINT)
NX_DISPATCH_IN(SetAudioPlaybackTime, LONGLONG)
NX_DISPATCH_IN_SUFFIXED(SetAudioPlaybackTime32, ULONG)
NX_DISPATCH_IN(SetAudioPlaybackFrameIndex, UINT)
NX_DISPATCH(CommitAudioPlaybackBuffer)

#undef NX_DISPATCH
#undef NX_DISPATCH_OUT
#undef NX_DISPATCH_IN
#undef NX_DISPATCH_IN_SUFFIXED
#undef NX_DISPATCH_TIME
#undef NX_DISPATCH_TIME_SUFFIXED

// ---- run bits -----------------------------------------------------------------------

BOOL CFpga::VideoCaptureStop0() { return SetRegisterBit(B0(), kVideoCaptureRun0, 0); }
BOOL CFpga::VideoCaptureStop1() { return SetRegisterBit(B2(), kVideoCaptureRun1, 0); }
BOOL CFpga::VideoCaptureStart0() { return SetRegisterBit(B0(), kVideoCaptureRun0, 1); }
BOOL CFpga::VideoCaptureStart1() { return SetRegisterBit(B2(), kVideoCaptureRun1, 1); }
BOOL CFpga::AudioCaptureStop0() { return SetRegisterBit(B1(), kAudioCaptureRun, 0); }
BOOL CFpga::AudioCaptureStop1() { return SetRegisterBit(B3(), kAudioCaptureRun, 0); }
BOOL CFpga::AudioCaptureStart0() { return SetRegisterBit(B1(), kAudioCaptureRun, 1); }
BOOL CFpga::AudioCaptureStart1() { return SetRegisterBit(B3(), kAudioCaptureRun, 1); }
BOOL CFpga::ClearControl0Bit11(UINT) { return SetRegisterBit(B0(), kControl0Bit11, 0); }
BOOL CFpga::SetControl0Bit11(UINT) { return SetRegisterBit(B0(), kControl0Bit11, 1); }

// ---- flushes ------------------------------------------------------------------------

BOOL CFpga::FlushAudioPlayback0() { return Flush(B1(), kAudioPlaybackFlush, FpgaReg::kAudioPlaybackStatus0); }
BOOL CFpga::FlushAudioPlayback1() { return Flush(B3(), kAudioPlaybackFlush, FpgaReg::kAudioPlaybackStatus1); }
BOOL CFpga::FlushVideoPlayback0() { return Flush(B1(), kVideoPlaybackFlush0, FpgaReg::kVideoPlaybackStatus0); }
BOOL CFpga::FlushVideoPlayback1() { return Flush(B2(), kVideoPlaybackFlush1, FpgaReg::kVideoPlaybackStatus1); }

// ---- status bits --------------------------------------------------------------------

BOOL CFpga::IsAudioCaptureFull0() { return StatusBit(FpgaReg::kAudioCaptureStatus0, FpgaReg::kRingFullBit); }
BOOL CFpga::IsAudioCaptureFull1() { return StatusBit(FpgaReg::kAudioCaptureStatus1, FpgaReg::kRingFullBit); }
BOOL CFpga::IsAudioCaptureEmpty0() { return StatusBit(FpgaReg::kAudioCaptureStatus0, FpgaReg::kRingEmptyBit); }
BOOL CFpga::IsAudioCaptureEmpty1() { return StatusBit(FpgaReg::kAudioCaptureStatus1, FpgaReg::kRingEmptyBit); }
BOOL CFpga::IsAudioPlaybackFull0() { return StatusBit(FpgaReg::kAudioPlaybackStatus0, FpgaReg::kRingFullBit); }
BOOL CFpga::IsAudioPlaybackFull1() { return StatusBit(FpgaReg::kAudioPlaybackStatus1, FpgaReg::kRingFullBit); }
BOOL CFpga::IsAudioPlaybackEmpty0() { return StatusBit(FpgaReg::kAudioPlaybackStatus0, FpgaReg::kRingEmptyBit); }
BOOL CFpga::IsAudioPlaybackEmpty1() { return StatusBit(FpgaReg::kAudioPlaybackStatus1, FpgaReg::kRingEmptyBit); }
BOOL CFpga::IsVideoCaptureFull0() { return StatusBit(FpgaReg::kVideoCaptureStatus0, FpgaReg::kRingFullBit); }
BOOL CFpga::IsVideoCaptureFull1() { return StatusBit(FpgaReg::kVideoCaptureStatus1, FpgaReg::kRingFullBit); }
BOOL CFpga::IsVideoCaptureEmpty0() { return StatusBit(FpgaReg::kVideoCaptureStatus0, FpgaReg::kRingEmptyBit); }
BOOL CFpga::IsVideoCaptureEmpty1() { return StatusBit(FpgaReg::kVideoCaptureStatus1, FpgaReg::kRingEmptyBit); }
BOOL CFpga::IsVideoPlaybackFull0() { return StatusBit(FpgaReg::kVideoPlaybackStatus0, FpgaReg::kRingFullBit); }
BOOL CFpga::IsVideoPlaybackFull1() { return StatusBit(FpgaReg::kVideoPlaybackStatus1, FpgaReg::kRingFullBit); }
BOOL CFpga::IsVideoPlaybackEmpty0() { return StatusBit(FpgaReg::kVideoPlaybackStatus0, FpgaReg::kRingEmptyBit); }
BOOL CFpga::IsVideoPlaybackEmpty1() { return StatusBit(FpgaReg::kVideoPlaybackStatus1, FpgaReg::kRingEmptyBit); }

// ---- video capture ------------------------------------------------------------------

BOOL CFpga::LockVideoCaptureBuffer0() { return SetRegisterBit(B1(), kVideoCaptureLock0, 1); }
BOOL CFpga::LockVideoCaptureBuffer1() { return SetRegisterBit(B2(), kVideoCaptureLock1, 1); }
BOOL CFpga::UnlockVideoCaptureBuffer0() { return SetRegisterBit(B1(), kVideoCaptureLock0, 0); }
BOOL CFpga::UnlockVideoCaptureBuffer1() { return SetRegisterBit(B2(), kVideoCaptureLock1, 0); }

// Offline there is no card to acknowledge, so the handshake does not wait.
BOOL CFpga::IsVideoCaptureLocked0() {
  return m_bOffline ? TRUE : StatusBit(FpgaReg::kVideoCaptureStatus0, FpgaReg::kRingAcknowledgeBit);
}
BOOL CFpga::IsVideoCaptureLocked1() {
  return m_bOffline ? TRUE : StatusBit(FpgaReg::kVideoCaptureStatus1, FpgaReg::kRingAcknowledgeBit);
}

BOOL CFpga::GetVideoCaptureReadIndex0(UINT* p) {
  return RingIndex(FpgaReg::kVideoCaptureStatus0, FpgaReg::kRingReadIndexShift, p);
}
BOOL CFpga::GetVideoCaptureReadIndex1(UINT* p) {
  return RingIndex(FpgaReg::kVideoCaptureStatus1, FpgaReg::kRingReadIndexShift, p);
}
BOOL CFpga::GetVideoCaptureWriteIndex0(UINT* p) { return RingIndex(FpgaReg::kVideoCaptureStatus0, 0, p); }
BOOL CFpga::GetVideoCaptureWriteIndex1(UINT* p) { return RingIndex(FpgaReg::kVideoCaptureStatus1, 0, p); }
BOOL CFpga::GetVideoCaptureFrameCount0(UINT* p) { return CaptureFrameCount(FpgaReg::kVideoCaptureStatus0, p); }
BOOL CFpga::GetVideoCaptureFrameCount1(UINT* p) { return CaptureFrameCount(FpgaReg::kVideoCaptureStatus1, p); }

BOOL CFpga::GetVideoCaptureTimeStamp0(UINT uiIndex, LONGLONG* p) {
  return CaptureTimeStamp(FpgaReg::kVideoCaptureTimeLow0, FpgaReg::kVideoCaptureTimeHigh0, uiIndex, p);
}
BOOL CFpga::GetVideoCaptureTimeStamp1(UINT uiIndex, LONGLONG* p) {
  return CaptureTimeStamp(FpgaReg::kVideoCaptureTimeLow1, FpgaReg::kVideoCaptureTimeHigh1, uiIndex, p);
}
BOOL CFpga::GetVideoCaptureTimeStamp32_0(UINT uiIndex, ULONG* p) {
  return CaptureTimeStamp32(FpgaReg::kVideoCaptureTimeLow0, uiIndex, p);
}
BOOL CFpga::GetVideoCaptureTimeStamp32_1(UINT uiIndex, ULONG* p) {
  return CaptureTimeStamp32(FpgaReg::kVideoCaptureTimeLow1, uiIndex, p);
}

// On the internal reference the video sync time is the reference; otherwise the
// reference registers, or buffer 0's capture time when uiSelect asks for it.
BOOL CFpga::GetReferenceTimeStamp(UINT uiSelect, LONGLONG* pllTime, UINT uiSyncMode) {
  if (uiSyncMode == kSyncModeInternal) return GetVideoSyncTimeStamp(pllTime, 0);
  if (uiSelect) return ScaledTime(FpgaReg::kVideoCaptureTimeLow0, FpgaReg::kVideoCaptureTimeHigh0, pllTime);
  return ScaledTime(FpgaReg::kReferenceTimeLow, FpgaReg::kReferenceTimeHigh, pllTime);
}

BOOL CFpga::ReleaseVideoCaptureBuffer0() { return PulseBit(B1(), kVideoCaptureRelease0); }
BOOL CFpga::ReleaseVideoCaptureBuffer1() { return PulseBit(B2(), kVideoCaptureRelease1); }

BOOL CFpga::GetVideoSyncTimeStamp0(LONGLONG* p) {
  return ScaledTime(FpgaReg::kVideoSyncTimeLow, FpgaReg::kVideoSyncTimeHigh, p);
}
BOOL CFpga::GetVideoSyncTimeStamp1(LONGLONG* p) {
  return ScaledTime(FpgaReg::kVideoSyncTimeLow, FpgaReg::kVideoSyncTimeHigh, p);
}

// ---- video playback -----------------------------------------------------------------

BOOL CFpga::GetVideoPlaybackReadIndex0(UINT* p) {
  return RingIndex(FpgaReg::kVideoPlaybackStatus0, FpgaReg::kRingReadIndexShift, p);
}
BOOL CFpga::GetVideoPlaybackReadIndex1(UINT* p) {
  return RingIndex(FpgaReg::kVideoPlaybackStatus1, FpgaReg::kRingReadIndexShift, p);
}
BOOL CFpga::GetVideoPlaybackWriteIndex0(UINT* p) { return RingIndex(FpgaReg::kVideoPlaybackStatus0, 0, p); }
BOOL CFpga::GetVideoPlaybackWriteIndex1(UINT* p) { return RingIndex(FpgaReg::kVideoPlaybackStatus1, 0, p); }
BOOL CFpga::GetVideoPlaybackFreeCount0(UINT* p) { return PlaybackFreeCount(FpgaReg::kVideoPlaybackStatus0, p); }
BOOL CFpga::GetVideoPlaybackFreeCount1(UINT* p) { return PlaybackFreeCount(FpgaReg::kVideoPlaybackStatus1, p); }

BOOL CFpga::SetVideoPlaybackTime0(LONGLONG llTime) {
  WritePlaybackTime(FpgaReg::kVideoPlaybackTimeLow0, FpgaReg::kVideoPlaybackTimeHigh0, llTime);
  return TRUE;
}
BOOL CFpga::SetVideoPlaybackTime1(LONGLONG llTime) {
  WritePlaybackTime(FpgaReg::kVideoPlaybackTimeLow1, FpgaReg::kVideoPlaybackTimeHigh1, llTime);
  return TRUE;
}
BOOL CFpga::SetVideoPlaybackTime32_0(ULONG ulTime) { return WriteRegister(FpgaReg::kVideoPlaybackTimeLow0, &ulTime); }
BOOL CFpga::SetVideoPlaybackTime32_1(ULONG ulTime) { return WriteRegister(FpgaReg::kVideoPlaybackTimeLow1, &ulTime); }

BOOL CFpga::CommitVideoPlaybackBuffer0() { return PulseBit(B1(), kVideoPlaybackCommit0); }
BOOL CFpga::CommitVideoPlaybackBuffer1() { return PulseBit(B2(), kVideoPlaybackCommit1); }

// ---- audio capture ------------------------------------------------------------------

BOOL CFpga::LockAudioCaptureBuffer0() { return SetRegisterBit(B1(), kAudioCaptureLock, 1); }
BOOL CFpga::LockAudioCaptureBuffer1() { return SetRegisterBit(B3(), kAudioCaptureLock, 1); }
BOOL CFpga::UnlockAudioCaptureBuffer0() { return SetRegisterBit(B1(), kAudioCaptureLock, 0); }
BOOL CFpga::UnlockAudioCaptureBuffer1() { return SetRegisterBit(B3(), kAudioCaptureLock, 0); }

BOOL CFpga::IsAudioCaptureLocked0() {
  return m_bOffline ? TRUE : StatusBit(FpgaReg::kAudioCaptureStatus0, FpgaReg::kRingAcknowledgeBit);
}
BOOL CFpga::IsAudioCaptureLocked1() {
  return m_bOffline ? TRUE : StatusBit(FpgaReg::kAudioCaptureStatus1, FpgaReg::kRingAcknowledgeBit);
}

BOOL CFpga::GetAudioCaptureReadIndex0(UINT* p) {
  return RingIndex(FpgaReg::kAudioCaptureStatus0, FpgaReg::kRingReadIndexShift, p);
}
BOOL CFpga::GetAudioCaptureReadIndex1(UINT* p) {
  return RingIndex(FpgaReg::kAudioCaptureStatus1, FpgaReg::kRingReadIndexShift, p);
}
BOOL CFpga::GetAudioCaptureWriteIndex0(UINT* p) { return RingIndex(FpgaReg::kAudioCaptureStatus0, 0, p); }
BOOL CFpga::GetAudioCaptureWriteIndex1(UINT* p) { return RingIndex(FpgaReg::kAudioCaptureStatus1, 0, p); }
BOOL CFpga::GetAudioCaptureFrameCount0(UINT* p) { return CaptureFrameCount(FpgaReg::kAudioCaptureStatus0, p); }
BOOL CFpga::GetAudioCaptureFrameCount1(UINT* p) { return CaptureFrameCount(FpgaReg::kAudioCaptureStatus1, p); }

BOOL CFpga::GetAudioCaptureTimeStamp0(UINT uiIndex, LONGLONG* p) {
  return CaptureTimeStamp(FpgaReg::kAudioCaptureTimeLow0, FpgaReg::kAudioCaptureTimeHigh0, uiIndex, p);
}
BOOL CFpga::GetAudioCaptureTimeStamp1(UINT uiIndex, LONGLONG* p) {
  return CaptureTimeStamp(FpgaReg::kAudioCaptureTimeLow1, FpgaReg::kAudioCaptureTimeHigh1, uiIndex, p);
}
BOOL CFpga::GetAudioCaptureTimeStamp32_0(UINT uiIndex, ULONG* p) {
  return CaptureTimeStamp32(FpgaReg::kAudioCaptureTimeLow0, uiIndex, p);
}
BOOL CFpga::GetAudioCaptureTimeStamp32_1(UINT uiIndex, ULONG* p) {
  return CaptureTimeStamp32(FpgaReg::kAudioCaptureTimeLow1, uiIndex, p);
}

BOOL CFpga::ReleaseAudioCaptureBuffer0() { return PulseBit(B1(), kAudioCaptureRelease); }
BOOL CFpga::ReleaseAudioCaptureBuffer1() { return PulseBit(B3(), kAudioCaptureRelease); }

BOOL CFpga::GetAudioSyncTimeStamp0(LONGLONG* p) {
  return ScaledTime(FpgaReg::kAudioSyncTimeLow, FpgaReg::kAudioSyncTimeHigh, p);
}
BOOL CFpga::GetAudioSyncTimeStamp1(LONGLONG* p) {
  return ScaledTime(FpgaReg::kAudioSyncTimeLow, FpgaReg::kAudioSyncTimeHigh, p);
}

// ---- audio playback -----------------------------------------------------------------

BOOL CFpga::GetAudioPlaybackReadIndex0(UINT* p) {
  return RingIndex(FpgaReg::kAudioPlaybackStatus0, FpgaReg::kRingReadIndexShift, p);
}
BOOL CFpga::GetAudioPlaybackReadIndex1(UINT* p) {
  return RingIndex(FpgaReg::kAudioPlaybackStatus1, FpgaReg::kRingReadIndexShift, p);
}
BOOL CFpga::GetAudioPlaybackWriteIndex0(UINT* p) { return RingIndex(FpgaReg::kAudioPlaybackStatus0, 0, p); }
BOOL CFpga::GetAudioPlaybackWriteIndex1(UINT* p) { return RingIndex(FpgaReg::kAudioPlaybackStatus1, 0, p); }
BOOL CFpga::GetAudioPlaybackFreeCount0(UINT* p) { return PlaybackFreeCount(FpgaReg::kAudioPlaybackStatus0, p); }
BOOL CFpga::GetAudioPlaybackFreeCount1(UINT* p) { return PlaybackFreeCount(FpgaReg::kAudioPlaybackStatus1, p); }

BOOL CFpga::SetAudioPlaybackTime0(LONGLONG llTime) {
  WritePlaybackTime(FpgaReg::kAudioPlaybackTimeLow0, FpgaReg::kAudioPlaybackTimeHigh0, llTime);
  return TRUE;
}
BOOL CFpga::SetAudioPlaybackTime1(LONGLONG llTime) {
  WritePlaybackTime(FpgaReg::kAudioPlaybackTimeLow1, FpgaReg::kAudioPlaybackTimeHigh1, llTime);
  return TRUE;
}
BOOL CFpga::SetAudioPlaybackTime32_0(ULONG ulTime) { return WriteRegister(FpgaReg::kAudioPlaybackTimeLow0, &ulTime); }
BOOL CFpga::SetAudioPlaybackTime32_1(ULONG ulTime) { return WriteRegister(FpgaReg::kAudioPlaybackTimeLow1, &ulTime); }

// One register holds the cadence position for both channels.
BOOL CFpga::SetAudioPlaybackFrameIndex0(UINT uiIndex) {
  return WriteRegister(FpgaReg::kAudioPlaybackFrameIndex, &uiIndex);
}
BOOL CFpga::SetAudioPlaybackFrameIndex1(UINT uiIndex) {
  return WriteRegister(FpgaReg::kAudioPlaybackFrameIndex, &uiIndex);
}

BOOL CFpga::CommitAudioPlaybackBuffer0() { return PulseBit(B1(), kAudioPlaybackCommit); }
BOOL CFpga::CommitAudioPlaybackBuffer1() { return PulseBit(B3(), kAudioPlaybackCommit); }

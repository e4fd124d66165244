// The eight buffer rings (video and audio, capture and playback, channels 0 and 1):
// run bits, lock requests, release and commit pulses, flushes, status words, indexes,
// counts and time stamps. One implementation over the ring's descriptor serves every
// ring; the named per-ring operations are entries over it. Time registers count 10
// microsecond units; time stamps are 100 ns units, so readings are multiplied by 100
// and written times divided by 100.
#include <thread>

#include "Fpga.h"
#include "LogFile.h"
#include "nxplatform/clock.h"

namespace {

// Bounds every control word index: m_uiCtrlOffset is indexed by it, so word indexes 0 to 3 are the
// only ones accepted by the helpers below.
constexpr UINT kControlWords = 4;
constexpr UINT kControl0Bit11 = 11;  // B0
// Only this exact uiSyncMode value sends GetReferenceTimeStamp to channel 0's video sync time;
// every other value uses the reference or buffer registers.
constexpr UINT kSyncModeInternal = 128;
constexpr uint64_t kTimeUnit = 100;  // 100 ns units per register unit

// Descriptor lookup shared by every named entry; the reference it returns is used directly, and
// nothing in this file copies or changes the descriptor.
const StreamRing& Ring(RingKind eKind, UINT uiChannel) { return GetStreamRing(eKind, uiChannel); }

}  // namespace

// ---- helpers ------------------------------------------------------------------------

BOOL CFpga::RingControlBit(UINT uiWord, UINT uiBit, UINT uiValue) {
  // A word index or bit number outside the control words is refused before any register access, so
  // a descriptor with an out-of-range run or lock field writes nothing.
  if (uiWord >= kControlWords || uiBit > 31) return FALSE;
  return SetRegisterBit(m_uiCtrlOffset[uiWord], uiBit, uiValue);
}

// Same range check as RingControlBit, but PulseBit is used instead of a level write, for the
// release and commit handshakes.
BOOL CFpga::RingPulse(UINT uiWord, UINT uiBit) {
  if (uiWord >= kControlWords || uiBit > 31) return FALSE;
  return PulseBit(m_uiCtrlOffset[uiWord], uiBit);
}

// A failed read also yields FALSE, so callers cannot tell a clear bit from an unreadable status
// register.
BOOL CFpga::RingStatusBit(const StreamRing& ring, UINT uiBit) {
  UINT bit = 0;
  if (!GetRegisterBit(ring.uiStatusOffset, uiBit, &bit)) return FALSE;
  return bit ? TRUE : FALSE;
}

// An index of 8 or more names no buffer of the ring: it is delivered as read and
// reported as a failure, never taken for buffer 7.
BOOL CFpga::RingIndex(const StreamRing& ring, UINT uiShift, UINT* puiIndex) {
  ULONG word = 0;
  if (!ReadRegister(ring.uiStatusOffset, &word)) return FALSE;
  // Read and write indexes use the same mask; only the shift differs, with 0 for the write index
  // and kRingReadIndexShift for the read index.
  const UINT index = (word >> uiShift) & FpgaReg::kRingWriteIndexMask;
  *puiIndex = index;
  return index < FpgaReg::kRingBuffers ? TRUE : FALSE;
}

// Filled buffers of a capture ring or free buffers of a playback ring, from one
// reading: full and empty decide before the indexes do.
BOOL CFpga::RingCount(const StreamRing& ring, BOOL bFilled, UINT* puiCount) {
  *puiCount = 0;
  // Filled counts are answered only for capture rings and free counts only for playback rings; a
  // mismatch returns FALSE with the count already set to 0.
  if (ring.IsCapture() != static_cast<bool>(bFilled)) return FALSE;
  ULONG word = 0;
  if (!ReadRegister(ring.uiStatusOffset, &word)) return FALSE;
  const bool full = word & (ULONG(1) << FpgaReg::kRingFullBit);
  const bool empty = word & (ULONG(1) << FpgaReg::kRingEmptyBit);
  // When both flags are set, full wins. A full capture ring reports 8 filled; an empty one reports
  // 0. An empty playback ring reports 8 free; a full one reports 0.
  if (full || empty) {
    *puiCount = (full == static_cast<bool>(bFilled)) ? FpgaReg::kRingBuffers : 0;
    return TRUE;
  }
  const UINT write = word & FpgaReg::kRingWriteIndexMask;
  const UINT read = (word >> FpgaReg::kRingReadIndexShift) & FpgaReg::kRingWriteIndexMask;
  if (write >= FpgaReg::kRingBuffers || read >= FpgaReg::kRingBuffers) return FALSE;
  *puiCount = (bFilled ? write - read : read - write) & (FpgaReg::kRingBuffers - 1);
  return TRUE;
}

// The product wraps modulo 2^64 like the card's own arithmetic; it is never undefined.
BOOL CFpga::ScaledTime(UINT uiLowOffset, UINT uiHighOffset, LONGLONG* pllTime) {
  uint64_t value = 0;
  // On a failed read *pllTime is left as the caller had it. A reading of 12345 register units
  // becomes 1234500 time stamp units.
  if (!ReadRegister64Stable(uiLowOffset, uiHighOffset, &value)) return FALSE;
  *pllTime = static_cast<LONGLONG>(value * kTimeUnit);
  return TRUE;
}

// ---- the generic ring operations ----------------------------------------------------

BOOL CFpga::RingStart(const StreamRing& ring) { return RingControlBit(ring.uiRunWord, ring.uiRunBit, 1); }
BOOL CFpga::RingStop(const StreamRing& ring) { return RingControlBit(ring.uiRunWord, ring.uiRunBit, 0); }
BOOL CFpga::RingIsRunning(const StreamRing& ring, BOOL* pbRunning) {
  // The run state is read back from the control word that RingStart and RingStop write, not from
  // the status register; a null output pointer is refused.
  if (!pbRunning || ring.uiRunWord >= kControlWords || ring.uiRunBit > 31) return FALSE;
  UINT bit = 0;
  if (!GetRegisterBit(m_uiCtrlOffset[ring.uiRunWord], ring.uiRunBit, &bit)) return FALSE;
  *pbRunning = bit ? TRUE : FALSE;
  return TRUE;
}
BOOL CFpga::RingIsEmpty(const StreamRing& ring) { return RingStatusBit(ring, FpgaReg::kRingEmptyBit); }
BOOL CFpga::RingIsFull(const StreamRing& ring) { return RingStatusBit(ring, FpgaReg::kRingFullBit); }
BOOL CFpga::RingLock(const StreamRing& ring) { return RingControlBit(ring.uiHandshakeWord, ring.uiLockBit, 1); }
BOOL CFpga::RingUnlock(const StreamRing& ring) { return RingControlBit(ring.uiHandshakeWord, ring.uiLockBit, 0); }

// Offline there is no card to acknowledge, so the handshake does not wait.
BOOL CFpga::RingIsLocked(const StreamRing& ring) {
  // A ring without a lock bit always reports unlocked, even offline, so RingWaitLocked refuses it
  // instead of spinning.
  if (ring.uiLockBit == StreamRing::kNone) return FALSE;
  // The acknowledge bit is the same status bit that RingFlush polls, so a flush acknowledge can be
  // read here as a lock acknowledge.
  return m_bOffline ? TRUE : RingStatusBit(ring, FpgaReg::kRingAcknowledgeBit);
}

// Only waits: it never sets the lock bit, so RingLock must be called first or the wait runs to
// kRingLockTimeoutMs.
BOOL CFpga::RingWaitLocked(const StreamRing& ring) {
  if (ring.uiLockBit == StreamRing::kNone) return FALSE;
  const uint64_t start = nxplat::NowMs();
  // Each pass rereads the status register and yields the thread instead of sleeping, so the wait
  // reacts quickly but keeps a core busy until acknowledge or timeout.
  while (!RingIsLocked(ring)) {
    if (nxplat::NowMs() - start >= kRingLockTimeoutMs) {
      g_LogFile.Write("CFpga %s capture lock not acknowledged:%u", ring.IsVideo() ? "video" : "audio", ring.uiChannel);
      return FALSE;
    }
    std::this_thread::yield();
  }
  return TRUE;
}

// The reported index may be 8 or more, in which case FALSE comes back with the raw value still
// stored, as RingIndex describes.
BOOL CFpga::RingReadIndex(const StreamRing& ring, UINT* puiIndex) {
  return RingIndex(ring, FpgaReg::kRingReadIndexShift, puiIndex);
}
BOOL CFpga::RingWriteIndex(const StreamRing& ring, UINT* puiIndex) { return RingIndex(ring, 0, puiIndex); }
BOOL CFpga::RingFrameCount(const StreamRing& ring, UINT* puiCount) { return RingCount(ring, TRUE, puiCount); }
BOOL CFpga::RingFreeCount(const StreamRing& ring, UINT* puiCount) { return RingCount(ring, FALSE, puiCount); }

BOOL CFpga::RingTimeStamp(const StreamRing& ring, UINT uiIndex, LONGLONG* pllTime) {
  // Only capture rings carry per-buffer stamps. A playback ring or a buffer index past the ring
  // zeroes the output and returns FALSE without reading.
  if (!ring.IsCapture() || uiIndex >= FpgaReg::kRingBuffers) {
    *pllTime = 0;
    return FALSE;
  }
  // Per-buffer registers are 4 bytes apart in both banks. For example, buffer 3 reads
  // uiTimeLowOffset + 12 and uiTimeHighOffset + 12, scaled by 100.
  return ScaledTime(ring.uiTimeLowOffset + 4 * uiIndex, ring.uiTimeHighOffset + 4 * uiIndex, pllTime);
}

BOOL CFpga::RingTimeStamp32(const StreamRing& ring, UINT uiIndex, ULONG* pulTime) {
  if (!ring.IsCapture() || uiIndex >= FpgaReg::kRingBuffers) {
    *pulTime = 0;
    return FALSE;
  }
  // Returns the raw low word in register units; unlike RingTimeStamp, it is neither scaled by 100
  // nor combined with the high word.
  return ReadRegister(ring.uiTimeLowOffset + 4 * uiIndex, pulTime);
}

BOOL CFpga::RingRelease(const StreamRing& ring) {
  // Release and commit pulse the same pass bit; only the ring kind chooses which entry may do it,
  // and the wrong kind gets FALSE with no write.
  return ring.IsCapture() ? RingPulse(ring.uiHandshakeWord, ring.uiPassBit) : FALSE;
}

BOOL CFpga::RingCommit(const StreamRing& ring) {
  return ring.IsCapture() ? FALSE : RingPulse(ring.uiHandshakeWord, ring.uiPassBit);
}

// Signed division truncates toward zero: -150 becomes -1, both words all ones.
BOOL CFpga::RingSetTime(const StreamRing& ring, LONGLONG llTime) {
  if (ring.IsCapture()) return FALSE;
  // For example, 1234567 becomes 12345 units, and the remainder 67 is dropped before the value is
  // split into two words.
  const uint64_t units = static_cast<uint64_t>(llTime / static_cast<LONGLONG>(kTimeUnit));
  ULONG low = ULONG(units & 0xFFFFFFFFu);
  ULONG high = ULONG(units >> 32);
  // The low word is written first; if it fails, the high word is left as it was and FALSE is
  // returned.
  if (!WriteRegister(ring.uiTimeLowOffset, &low)) return FALSE;
  return WriteRegister(ring.uiTimeHighOffset, &high);
}

BOOL CFpga::RingSetTime32(const StreamRing& ring, ULONG ulTime) {
  // Writes the value as register units without dividing by 100, and leaves the high time word
  // untouched.
  if (ring.IsCapture()) return FALSE;
  return WriteRegister(ring.uiTimeLowOffset, &ulTime);
}

// Raise the flush bit and wait for the ring to acknowledge it. Without a card there
// is nothing to flush; a card that never answers is given about a second, and the bit
// is dropped again either way so the next flush starts from a clean edge.
BOOL CFpga::RingFlush(const StreamRing& ring) {
  if (ring.uiFlushBit == StreamRing::kNone || ring.uiHandshakeWord >= kControlWords) return FALSE;
  // Offline returns success before any register is touched, so the control word keeps whatever
  // flush bit it had.
  if (m_bOffline) return TRUE;
  const UINT control = m_uiCtrlOffset[ring.uiHandshakeWord];
  const UINT bit = ring.uiFlushBit;
  // Clearing first guarantees a 0-to-1 edge even if an earlier flush left the bit set.
  if (!SetRegisterBit(control, bit, 0)) return FALSE;
  if (!SetRegisterBit(control, bit, 1)) return FALSE;
  const uint64_t start = nxplat::NowMs();
  for (;;) {
    UINT ack = 0;
    // A failed status read ends the wait the same way a timeout does: the bit is dropped and FALSE
    // is returned.
    if (!GetRegisterBit(ring.uiStatusOffset, FpgaReg::kRingAcknowledgeBit, &ack)) break;
    // On acknowledge, the result is that of dropping the bit, so a flush the card confirmed can
    // still report FALSE if that write fails.
    if (ack) return SetRegisterBit(control, bit, 0);
    if (nxplat::NowMs() - start >= kFlushTimeoutMs) {
      g_LogFile.Write("CFpga flush not acknowledged:0x%x bit %u", control, bit);
      break;
    }
    // Polls once per millisecond, unlike the yielding lock wait, so about kFlushTimeoutMs status
    // reads happen before giving up.
    nxplat::SleepMs(1);
  }
  SetRegisterBit(control, bit, 0);
  return FALSE;
}

BOOL CFpga::RingSyncTimeStamp(const StreamRing& ring, LONGLONG* pllTime) {
  // No ring-kind check is made; the named entries call it only for capture rings, and a
  // descriptor's sync offsets are used as they stand.
  return ScaledTime(ring.uiSyncTimeLowOffset, ring.uiSyncTimeHighOffset, pllTime);
}

// Waits on the lock acknowledge for the given channel; pair it with LockVideoCaptureBuffer for the
// same channel.
BOOL CFpga::WaitVideoCaptureLocked(UINT c) { return RingWaitLocked(Ring(RingKind::VideoCapture, c)); }
BOOL CFpga::WaitAudioCaptureLocked(UINT c) { return RingWaitLocked(Ring(RingKind::AudioCapture, c)); }

// ---- the named operations: channel 1 for 1, channel 0 for every other value ---------

namespace {
constexpr RingKind kVC = RingKind::VideoCapture;
constexpr RingKind kVP = RingKind::VideoPlayback;
constexpr RingKind kAC = RingKind::AudioCapture;
constexpr RingKind kAP = RingKind::AudioPlayback;
}  // namespace
// ---- run bits -----------------------------------------------------------------------

BOOL CFpga::VideoCaptureStop(UINT c) { return RingStop(Ring(kVC, c)); }
BOOL CFpga::VideoCaptureStop0() { return RingStop(Ring(kVC, 0)); }
BOOL CFpga::VideoCaptureStop1() { return RingStop(Ring(kVC, 1)); }
BOOL CFpga::VideoCaptureStart(UINT c) { return RingStart(Ring(kVC, c)); }
BOOL CFpga::VideoCaptureStart0() { return RingStart(Ring(kVC, 0)); }
BOOL CFpga::VideoCaptureStart1() { return RingStart(Ring(kVC, 1)); }
BOOL CFpga::AudioCaptureStop(UINT c) { return RingStop(Ring(kAC, c)); }
BOOL CFpga::AudioCaptureStop0() { return RingStop(Ring(kAC, 0)); }
BOOL CFpga::AudioCaptureStop1() { return RingStop(Ring(kAC, 1)); }
BOOL CFpga::AudioCaptureStart(UINT c) { return RingStart(Ring(kAC, c)); }
BOOL CFpga::AudioCaptureStart0() { return RingStart(Ring(kAC, 0)); }
BOOL CFpga::AudioCaptureStart1() { return RingStart(Ring(kAC, 1)); }
// The channel argument is ignored; both entries change bit 11 of B0 for the whole card.
BOOL CFpga::ClearControl0Bit11(UINT) { return SetRegisterBit(B0(), kControl0Bit11, 0); }
BOOL CFpga::SetControl0Bit11(UINT) { return SetRegisterBit(B0(), kControl0Bit11, 1); }

// ---- flushes ------------------------------------------------------------------------

BOOL CFpga::FlushAudioPlayback(UINT c) { return RingFlush(Ring(kAP, c)); }
BOOL CFpga::FlushAudioPlayback0() { return RingFlush(Ring(kAP, 0)); }
BOOL CFpga::FlushAudioPlayback1() { return RingFlush(Ring(kAP, 1)); }
BOOL CFpga::FlushVideoPlayback(UINT c) { return RingFlush(Ring(kVP, c)); }
BOOL CFpga::FlushVideoPlayback0() { return RingFlush(Ring(kVP, 0)); }
BOOL CFpga::FlushVideoPlayback1() { return RingFlush(Ring(kVP, 1)); }

// ---- status bits --------------------------------------------------------------------

BOOL CFpga::IsAudioCaptureFull(UINT c) { return RingIsFull(Ring(kAC, c)); }
// Like every status-bit entry, this also returns FALSE when the status register cannot be read.
BOOL CFpga::IsAudioCaptureFull0() { return RingIsFull(Ring(kAC, 0)); }
BOOL CFpga::IsAudioCaptureFull1() { return RingIsFull(Ring(kAC, 1)); }
BOOL CFpga::IsAudioCaptureEmpty(UINT c) { return RingIsEmpty(Ring(kAC, c)); }
BOOL CFpga::IsAudioCaptureEmpty0() { return RingIsEmpty(Ring(kAC, 0)); }
BOOL CFpga::IsAudioCaptureEmpty1() { return RingIsEmpty(Ring(kAC, 1)); }
BOOL CFpga::IsAudioPlaybackFull(UINT c) { return RingIsFull(Ring(kAP, c)); }
BOOL CFpga::IsAudioPlaybackFull0() { return RingIsFull(Ring(kAP, 0)); }
BOOL CFpga::IsAudioPlaybackFull1() { return RingIsFull(Ring(kAP, 1)); }
BOOL CFpga::IsAudioPlaybackEmpty(UINT c) { return RingIsEmpty(Ring(kAP, c)); }
BOOL CFpga::IsAudioPlaybackEmpty0() { return RingIsEmpty(Ring(kAP, 0)); }
BOOL CFpga::IsAudioPlaybackEmpty1() { return RingIsEmpty(Ring(kAP, 1)); }
BOOL CFpga::IsVideoCaptureFull(UINT c) { return RingIsFull(Ring(kVC, c)); }
BOOL CFpga::IsVideoCaptureFull0() { return RingIsFull(Ring(kVC, 0)); }
BOOL CFpga::IsVideoCaptureFull1() { return RingIsFull(Ring(kVC, 1)); }
BOOL CFpga::IsVideoCaptureEmpty(UINT c) { return RingIsEmpty(Ring(kVC, c)); }
BOOL CFpga::IsVideoCaptureEmpty0() { return RingIsEmpty(Ring(kVC, 0)); }
BOOL CFpga::IsVideoCaptureEmpty1() { return RingIsEmpty(Ring(kVC, 1)); }
BOOL CFpga::IsVideoPlaybackFull(UINT c) { return RingIsFull(Ring(kVP, c)); }
BOOL CFpga::IsVideoPlaybackFull0() { return RingIsFull(Ring(kVP, 0)); }
BOOL CFpga::IsVideoPlaybackFull1() { return RingIsFull(Ring(kVP, 1)); }
BOOL CFpga::IsVideoPlaybackEmpty(UINT c) { return RingIsEmpty(Ring(kVP, c)); }
BOOL CFpga::IsVideoPlaybackEmpty0() { return RingIsEmpty(Ring(kVP, 0)); }
BOOL CFpga::IsVideoPlaybackEmpty1() { return RingIsEmpty(Ring(kVP, 1)); }

// ---- video capture ------------------------------------------------------------------

BOOL CFpga::LockVideoCaptureBuffer(UINT c) { return RingLock(Ring(kVC, c)); }
BOOL CFpga::LockVideoCaptureBuffer0() { return RingLock(Ring(kVC, 0)); }
BOOL CFpga::LockVideoCaptureBuffer1() { return RingLock(Ring(kVC, 1)); }
BOOL CFpga::UnlockVideoCaptureBuffer(UINT c) { return RingUnlock(Ring(kVC, c)); }
BOOL CFpga::UnlockVideoCaptureBuffer0() { return RingUnlock(Ring(kVC, 0)); }
BOOL CFpga::UnlockVideoCaptureBuffer1() { return RingUnlock(Ring(kVC, 1)); }
BOOL CFpga::IsVideoCaptureLocked(UINT c) { return RingIsLocked(Ring(kVC, c)); }
BOOL CFpga::IsVideoCaptureLocked0() { return RingIsLocked(Ring(kVC, 0)); }
BOOL CFpga::IsVideoCaptureLocked1() { return RingIsLocked(Ring(kVC, 1)); }
// Named entries take the output pointer first and the channel last, while the generic operations
// take the ring first.
BOOL CFpga::GetVideoCaptureReadIndex(UINT* p, UINT c) { return RingReadIndex(Ring(kVC, c), p); }
BOOL CFpga::GetVideoCaptureReadIndex0(UINT* p) { return RingReadIndex(Ring(kVC, 0), p); }
BOOL CFpga::GetVideoCaptureReadIndex1(UINT* p) { return RingReadIndex(Ring(kVC, 1), p); }
BOOL CFpga::GetVideoCaptureWriteIndex(UINT* p, UINT c) { return RingWriteIndex(Ring(kVC, c), p); }
BOOL CFpga::GetVideoCaptureWriteIndex0(UINT* p) { return RingWriteIndex(Ring(kVC, 0), p); }
BOOL CFpga::GetVideoCaptureWriteIndex1(UINT* p) { return RingWriteIndex(Ring(kVC, 1), p); }
BOOL CFpga::GetVideoCaptureFrameCount(UINT* p, UINT c) { return RingFrameCount(Ring(kVC, c), p); }
BOOL CFpga::GetVideoCaptureFrameCount0(UINT* p) { return RingFrameCount(Ring(kVC, 0), p); }
BOOL CFpga::GetVideoCaptureFrameCount1(UINT* p) { return RingFrameCount(Ring(kVC, 1), p); }
// The buffer index comes first; index 8 or more, or a failed read, yields FALSE, with 0 stored for
// a bad index.
BOOL CFpga::GetVideoCaptureTimeStamp(UINT i, LONGLONG* p, UINT c) { return RingTimeStamp(Ring(kVC, c), i, p); }
BOOL CFpga::GetVideoCaptureTimeStamp0(UINT i, LONGLONG* p) { return RingTimeStamp(Ring(kVC, 0), i, p); }
BOOL CFpga::GetVideoCaptureTimeStamp1(UINT i, LONGLONG* p) { return RingTimeStamp(Ring(kVC, 1), i, p); }
BOOL CFpga::GetVideoCaptureTimeStamp32(UINT i, ULONG* p, UINT c) { return RingTimeStamp32(Ring(kVC, c), i, p); }
BOOL CFpga::GetVideoCaptureTimeStamp32_0(UINT i, ULONG* p) { return RingTimeStamp32(Ring(kVC, 0), i, p); }
BOOL CFpga::GetVideoCaptureTimeStamp32_1(UINT i, ULONG* p) { return RingTimeStamp32(Ring(kVC, 1), i, p); }
BOOL CFpga::ReleaseVideoCaptureBuffer(UINT c) { return RingRelease(Ring(kVC, c)); }
BOOL CFpga::ReleaseVideoCaptureBuffer0() { return RingRelease(Ring(kVC, 0)); }
BOOL CFpga::ReleaseVideoCaptureBuffer1() { return RingRelease(Ring(kVC, 1)); }
// Read through the capture ring's sync offsets and scaled by 100 like the buffer stamps.
BOOL CFpga::GetVideoSyncTimeStamp(LONGLONG* p, UINT c) { return RingSyncTimeStamp(Ring(kVC, c), p); }
BOOL CFpga::GetVideoSyncTimeStamp0(LONGLONG* p) { return RingSyncTimeStamp(Ring(kVC, 0), p); }
BOOL CFpga::GetVideoSyncTimeStamp1(LONGLONG* p) { return RingSyncTimeStamp(Ring(kVC, 1), p); }

// On the internal reference the video sync time is the reference; otherwise the
// reference registers, or buffer 0's capture time when uiSelect asks for it.
BOOL CFpga::GetReferenceTimeStamp(UINT uiSelect, LONGLONG* pllTime, UINT uiSyncMode) {
  // uiSelect is ignored in this mode, and channel 0 is always used whatever channel the caller
  // drives.
  if (uiSyncMode == kSyncModeInternal) return GetVideoSyncTimeStamp(pllTime, 0);
  // Reads video capture buffer 0's registers directly, bypassing the ring and index checks of
  // RingTimeStamp.
  if (uiSelect) return ScaledTime(FpgaReg::kVideoCaptureTimeLow0, FpgaReg::kVideoCaptureTimeHigh0, pllTime);
  return ScaledTime(FpgaReg::kReferenceTimeLow, FpgaReg::kReferenceTimeHigh, pllTime);
}

// ---- video playback -----------------------------------------------------------------

BOOL CFpga::GetVideoPlaybackReadIndex(UINT* p, UINT c) { return RingReadIndex(Ring(kVP, c), p); }
BOOL CFpga::GetVideoPlaybackReadIndex0(UINT* p) { return RingReadIndex(Ring(kVP, 0), p); }
BOOL CFpga::GetVideoPlaybackReadIndex1(UINT* p) { return RingReadIndex(Ring(kVP, 1), p); }
BOOL CFpga::GetVideoPlaybackWriteIndex(UINT* p, UINT c) { return RingWriteIndex(Ring(kVP, c), p); }
BOOL CFpga::GetVideoPlaybackWriteIndex0(UINT* p) { return RingWriteIndex(Ring(kVP, 0), p); }
BOOL CFpga::GetVideoPlaybackWriteIndex1(UINT* p) { return RingWriteIndex(Ring(kVP, 1), p); }
// The count is of free buffers, so an empty playback ring gives 8 and a full one gives 0.
BOOL CFpga::GetVideoPlaybackFreeCount(UINT* p, UINT c) { return RingFreeCount(Ring(kVP, c), p); }
BOOL CFpga::GetVideoPlaybackFreeCount0(UINT* p) { return RingFreeCount(Ring(kVP, 0), p); }
BOOL CFpga::GetVideoPlaybackFreeCount1(UINT* p) { return RingFreeCount(Ring(kVP, 1), p); }
// The 64-bit time answers TRUE whatever the writes gave, as it always has.
BOOL CFpga::SetVideoPlaybackTime(LONGLONG t, UINT c) {
  RingSetTime(Ring(kVP, c), t);
  return TRUE;
}
BOOL CFpga::SetVideoPlaybackTime0(LONGLONG t) {
  RingSetTime(Ring(kVP, 0), t);
  return TRUE;
}
BOOL CFpga::SetVideoPlaybackTime1(LONGLONG t) {
  RingSetTime(Ring(kVP, 1), t);
  return TRUE;
}
// Unlike the 64-bit form, this passes the write result back to the caller.
BOOL CFpga::SetVideoPlaybackTime32(ULONG t, UINT c) { return RingSetTime32(Ring(kVP, c), t); }
BOOL CFpga::SetVideoPlaybackTime32_0(ULONG t) { return RingSetTime32(Ring(kVP, 0), t); }
BOOL CFpga::SetVideoPlaybackTime32_1(ULONG t) { return RingSetTime32(Ring(kVP, 1), t); }
// Pulses the shared pass bit on the playback descriptor; the card's read index is expected to
// advance from it, which GetVideoPlaybackReadIndex can observe.
BOOL CFpga::CommitVideoPlaybackBuffer(UINT c) { return RingCommit(Ring(kVP, c)); }
BOOL CFpga::CommitVideoPlaybackBuffer0() { return RingCommit(Ring(kVP, 0)); }
BOOL CFpga::CommitVideoPlaybackBuffer1() { return RingCommit(Ring(kVP, 1)); }

// ---- audio capture ------------------------------------------------------------------

BOOL CFpga::LockAudioCaptureBuffer(UINT c) { return RingLock(Ring(kAC, c)); }
BOOL CFpga::LockAudioCaptureBuffer0() { return RingLock(Ring(kAC, 0)); }
BOOL CFpga::LockAudioCaptureBuffer1() { return RingLock(Ring(kAC, 1)); }
BOOL CFpga::UnlockAudioCaptureBuffer(UINT c) { return RingUnlock(Ring(kAC, c)); }
BOOL CFpga::UnlockAudioCaptureBuffer0() { return RingUnlock(Ring(kAC, 0)); }
BOOL CFpga::UnlockAudioCaptureBuffer1() { return RingUnlock(Ring(kAC, 1)); }
BOOL CFpga::IsAudioCaptureLocked(UINT c) { return RingIsLocked(Ring(kAC, c)); }
BOOL CFpga::IsAudioCaptureLocked0() { return RingIsLocked(Ring(kAC, 0)); }
BOOL CFpga::IsAudioCaptureLocked1() { return RingIsLocked(Ring(kAC, 1)); }
// Reads the same status word as the audio frame count, so an index and a count taken in two calls
// can disagree if the card moves between them.
BOOL CFpga::GetAudioCaptureReadIndex(UINT* p, UINT c) { return RingReadIndex(Ring(kAC, c), p); }
BOOL CFpga::GetAudioCaptureReadIndex0(UINT* p) { return RingReadIndex(Ring(kAC, 0), p); }
BOOL CFpga::GetAudioCaptureReadIndex1(UINT* p) { return RingReadIndex(Ring(kAC, 1), p); }
BOOL CFpga::GetAudioCaptureWriteIndex(UINT* p, UINT c) { return RingWriteIndex(Ring(kAC, c), p); }
BOOL CFpga::GetAudioCaptureWriteIndex0(UINT* p) { return RingWriteIndex(Ring(kAC, 0), p); }
BOOL CFpga::GetAudioCaptureWriteIndex1(UINT* p) { return RingWriteIndex(Ring(kAC, 1), p); }
BOOL CFpga::GetAudioCaptureFrameCount(UINT* p, UINT c) { return RingFrameCount(Ring(kAC, c), p); }
BOOL CFpga::GetAudioCaptureFrameCount0(UINT* p) { return RingFrameCount(Ring(kAC, 0), p); }
BOOL CFpga::GetAudioCaptureFrameCount1(UINT* p) { return RingFrameCount(Ring(kAC, 1), p); }
BOOL CFpga::GetAudioCaptureTimeStamp(UINT i, LONGLONG* p, UINT c) { return RingTimeStamp(Ring(kAC, c), i, p); }
BOOL CFpga::GetAudioCaptureTimeStamp0(UINT i, LONGLONG* p) { return RingTimeStamp(Ring(kAC, 0), i, p); }
BOOL CFpga::GetAudioCaptureTimeStamp1(UINT i, LONGLONG* p) { return RingTimeStamp(Ring(kAC, 1), i, p); }
BOOL CFpga::GetAudioCaptureTimeStamp32(UINT i, ULONG* p, UINT c) { return RingTimeStamp32(Ring(kAC, c), i, p); }
BOOL CFpga::GetAudioCaptureTimeStamp32_0(UINT i, ULONG* p) { return RingTimeStamp32(Ring(kAC, 0), i, p); }
BOOL CFpga::GetAudioCaptureTimeStamp32_1(UINT i, ULONG* p) { return RingTimeStamp32(Ring(kAC, 1), i, p); }
BOOL CFpga::ReleaseAudioCaptureBuffer(UINT c) { return RingRelease(Ring(kAC, c)); }
BOOL CFpga::ReleaseAudioCaptureBuffer0() { return RingRelease(Ring(kAC, 0)); }
BOOL CFpga::ReleaseAudioCaptureBuffer1() { return RingRelease(Ring(kAC, 1)); }
// Scaled by 100 from the audio capture ring's sync offsets, like GetVideoSyncTimeStamp.
BOOL CFpga::GetAudioSyncTimeStamp(LONGLONG* p, UINT c) { return RingSyncTimeStamp(Ring(kAC, c), p); }
BOOL CFpga::GetAudioSyncTimeStamp0(LONGLONG* p) { return RingSyncTimeStamp(Ring(kAC, 0), p); }
BOOL CFpga::GetAudioSyncTimeStamp1(LONGLONG* p) { return RingSyncTimeStamp(Ring(kAC, 1), p); }

// ---- audio playback -----------------------------------------------------------------

BOOL CFpga::GetAudioPlaybackReadIndex(UINT* p, UINT c) { return RingReadIndex(Ring(kAP, c), p); }
BOOL CFpga::GetAudioPlaybackReadIndex0(UINT* p) { return RingReadIndex(Ring(kAP, 0), p); }
BOOL CFpga::GetAudioPlaybackReadIndex1(UINT* p) { return RingReadIndex(Ring(kAP, 1), p); }
BOOL CFpga::GetAudioPlaybackWriteIndex(UINT* p, UINT c) { return RingWriteIndex(Ring(kAP, c), p); }
BOOL CFpga::GetAudioPlaybackWriteIndex0(UINT* p) { return RingWriteIndex(Ring(kAP, 0), p); }
BOOL CFpga::GetAudioPlaybackWriteIndex1(UINT* p) { return RingWriteIndex(Ring(kAP, 1), p); }
// A capture descriptor would be refused here; only playback rings give free counts.
BOOL CFpga::GetAudioPlaybackFreeCount(UINT* p, UINT c) { return RingFreeCount(Ring(kAP, c), p); }
BOOL CFpga::GetAudioPlaybackFreeCount0(UINT* p) { return RingFreeCount(Ring(kAP, 0), p); }
BOOL CFpga::GetAudioPlaybackFreeCount1(UINT* p) { return RingFreeCount(Ring(kAP, 1), p); }
// The 64-bit time answers TRUE whatever the writes gave, as it always has.
BOOL CFpga::SetAudioPlaybackTime(LONGLONG t, UINT c) {
  RingSetTime(Ring(kAP, c), t);
  return TRUE;
}
BOOL CFpga::SetAudioPlaybackTime0(LONGLONG t) {
  RingSetTime(Ring(kAP, 0), t);
  return TRUE;
}
BOOL CFpga::SetAudioPlaybackTime1(LONGLONG t) {
  RingSetTime(Ring(kAP, 1), t);
  return TRUE;
}
BOOL CFpga::SetAudioPlaybackTime32(ULONG t, UINT c) { return RingSetTime32(Ring(kAP, c), t); }
BOOL CFpga::SetAudioPlaybackTime32_0(ULONG t) { return RingSetTime32(Ring(kAP, 0), t); }
BOOL CFpga::SetAudioPlaybackTime32_1(ULONG t) { return RingSetTime32(Ring(kAP, 1), t); }
// One register holds the cadence position for both channels.
BOOL CFpga::SetAudioPlaybackFrameIndex(UINT i, UINT) { return SetAudioPlaybackFrameIndex0(i); }
// A write through channel 1 replaces what channel 0 sees, because both entries write
// kAudioPlaybackFrameIndex.
BOOL CFpga::SetAudioPlaybackFrameIndex0(UINT i) { return WriteRegister(FpgaReg::kAudioPlaybackFrameIndex, &i); }
BOOL CFpga::SetAudioPlaybackFrameIndex1(UINT i) { return WriteRegister(FpgaReg::kAudioPlaybackFrameIndex, &i); }
// RingCommit refuses capture rings, so this is FALSE only for a bad descriptor or a failed pulse.
BOOL CFpga::CommitAudioPlaybackBuffer(UINT c) { return RingCommit(Ring(kAP, c)); }
BOOL CFpga::CommitAudioPlaybackBuffer0() { return RingCommit(Ring(kAP, 0)); }
BOOL CFpga::CommitAudioPlaybackBuffer1() { return RingCommit(Ring(kAP, 1)); }

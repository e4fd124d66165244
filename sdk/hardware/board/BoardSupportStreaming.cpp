// Board support's streaming interface: the card clock behind the API's timer reads and
// one forwarder per ring operation for the stream channels. The forwarders add no
// check, lock or log line of their own; the FPGA object does what is needed.
#include "BoardSupport.h"
#include "NonvolatileRam.h"

#include "nxplatform/clock.h"

// Both this and the I/O card's override hand the out-pointer straight to the FPGA object, so the
// result and what lands in puiNumber are its own.
BOOL CBoardSupport::GetFieldNumber(UINT* puiNumber) { return m_pFpga->GetFieldNumber(puiNumber); }

BOOL CIoCardBoardSupport::GetFieldNumber(UINT* puiNumber) { return m_pFpga->GetFieldNumber(puiNumber); }

// Without a card the clock is the SDK's own, in the card clock's units (milliseconds
// times 100), kept in 64 bits so that it only ever moves forward.
BOOL CIoCardBoardSupport::GetDirectShowTimer(LONGLONG* pllTime) {
  // Offline, no card is read: the SDK's millisecond clock is scaled, so a NowMs of 1500 reads as
  // 150000, and this branch never fails.
  if (m_bOffline) {
    *pllTime = static_cast<LONGLONG>(nxplat::NowMs() * 100);
    return TRUE;
  }
  uint64_t value = 0;
  // The card time is latched into a local first, so a failed latch returns FALSE and leaves
  // *pllTime as it was.
  if (!m_pFpga->LatchCardTime64(&value)) return FALSE;
  *pllTime = static_cast<LONGLONG>(value);
  return TRUE;
}

// The same clock cut to a ULONG: the cast keeps only the low bits that fit, so where the 64-bit
// read keeps growing this one wraps back to small values.
BOOL CIoCardBoardSupport::GetDirectShowTimer32(ULONG* pulTime) {
  if (m_bOffline) {
    *pulTime = static_cast<ULONG>(nxplat::NowMs() * 100);
    return TRUE;
  }
  // Online, the FPGA object writes pulTime itself, so what a failed latch leaves there is up to
  // it.
  return m_pFpga->LatchCardTime32(pulTime);
}

BOOL CIoCardBoardSupport::GetRegisterF4(ULONG* pulValue) { return m_pFpga->GetRegisterF4(pulValue); }

// The capture queries name a ring through GetStreamRing, which maps the kind and channel c to it;
// the FPGA's RingIsRunning then fills pbRunning.
BOOL CBoardSupport::IsVideoCaptureRunning(UINT c, BOOL* pbRunning) {
  return m_pFpga->RingIsRunning(GetStreamRing(RingKind::VideoCapture, c), pbRunning);
}
BOOL CBoardSupport::IsAudioCaptureRunning(UINT c, BOOL* pbRunning) {
  return m_pFpga->RingIsRunning(GetStreamRing(RingKind::AudioCapture, c), pbRunning);
}

// Every FPGA forwarder dereferences m_pFpga without a check, so it must be set before any of them
// is called; arguments pass on in the order they came.
BOOL CIoCardBoardSupport::FlushAudioPlayback(UINT c) { return m_pFpga->FlushAudioPlayback(c); }
BOOL CIoCardBoardSupport::FlushVideoPlayback(UINT c) { return m_pFpga->FlushVideoPlayback(c); }
// The full and empty answers are the return values themselves: as far as these forwarders go, a
// query that fails cannot be told apart from a plain no.
BOOL CIoCardBoardSupport::IsAudioCaptureFull(UINT c) { return m_pFpga->IsAudioCaptureFull(c); }
BOOL CIoCardBoardSupport::IsAudioCaptureEmpty(UINT c) { return m_pFpga->IsAudioCaptureEmpty(c); }
BOOL CIoCardBoardSupport::IsAudioPlaybackFull(UINT c) { return m_pFpga->IsAudioPlaybackFull(c); }
BOOL CIoCardBoardSupport::IsAudioPlaybackEmpty(UINT c) { return m_pFpga->IsAudioPlaybackEmpty(c); }
BOOL CIoCardBoardSupport::IsVideoCaptureFull(UINT c) { return m_pFpga->IsVideoCaptureFull(c); }
BOOL CIoCardBoardSupport::IsVideoCaptureEmpty(UINT c) { return m_pFpga->IsVideoCaptureEmpty(c); }
BOOL CIoCardBoardSupport::IsVideoPlaybackFull(UINT c) { return m_pFpga->IsVideoPlaybackFull(c); }
BOOL CIoCardBoardSupport::IsVideoPlaybackEmpty(UINT c) { return m_pFpga->IsVideoPlaybackEmpty(c); }

// Lock, unlock and the locked test map one to one onto the FPGA's calls; no count or state is kept
// here, so any pairing of lock and unlock is left to the caller and the FPGA object.
BOOL CIoCardBoardSupport::LockVideoCaptureBuffer(UINT c) { return m_pFpga->LockVideoCaptureBuffer(c); }
BOOL CIoCardBoardSupport::UnlockVideoCaptureBuffer(UINT c) { return m_pFpga->UnlockVideoCaptureBuffer(c); }
BOOL CIoCardBoardSupport::IsVideoCaptureLocked(UINT c) { return m_pFpga->IsVideoCaptureLocked(c); }
// Getters take the out-pointer first and the channel last, matching the FPGA calls they forward
// to.
BOOL CIoCardBoardSupport::GetVideoCaptureReadIndex(UINT* p, UINT c) { return m_pFpga->GetVideoCaptureReadIndex(p, c); }
BOOL CIoCardBoardSupport::GetVideoCaptureWriteIndex(UINT* p, UINT c) {
  return m_pFpga->GetVideoCaptureWriteIndex(p, c);
}
BOOL CIoCardBoardSupport::GetVideoCaptureFrameCount(UINT* p, UINT c) {
  return m_pFpga->GetVideoCaptureFrameCount(p, c);
}
// Each time stamp comes in a LONGLONG and a ULONG form, mirroring GetDirectShowTimer and its
// 32-bit twin; i goes ahead of the out-pointer.
BOOL CIoCardBoardSupport::GetVideoCaptureTimeStamp(UINT i, LONGLONG* p, UINT c) {
  return m_pFpga->GetVideoCaptureTimeStamp(i, p, c);
}
BOOL CIoCardBoardSupport::GetVideoCaptureTimeStamp32(UINT i, ULONG* p, UINT c) {
  return m_pFpga->GetVideoCaptureTimeStamp32(i, p, c);
}
BOOL CIoCardBoardSupport::GetReferenceTimeStamp(UINT s, LONGLONG* p, UINT m) {
  return m_pFpga->GetReferenceTimeStamp(s, p, m);
}
BOOL CIoCardBoardSupport::ReleaseVideoCaptureBuffer(UINT c) { return m_pFpga->ReleaseVideoCaptureBuffer(c); }
BOOL CIoCardBoardSupport::GetVideoSyncTimeStamp(LONGLONG* p, UINT c) { return m_pFpga->GetVideoSyncTimeStamp(p, c); }
BOOL CIoCardBoardSupport::GetVideoPlaybackReadIndex(UINT* p, UINT c) {
  return m_pFpga->GetVideoPlaybackReadIndex(p, c);
}
BOOL CIoCardBoardSupport::GetVideoPlaybackWriteIndex(UINT* p, UINT c) {
  return m_pFpga->GetVideoPlaybackWriteIndex(p, c);
}
BOOL CIoCardBoardSupport::GetVideoPlaybackFreeCount(UINT* p, UINT c) {
  return m_pFpga->GetVideoPlaybackFreeCount(p, c);
}
// Playback time is set in the same two widths as the time stamps are read.
BOOL CIoCardBoardSupport::SetVideoPlaybackTime(LONGLONG t, UINT c) { return m_pFpga->SetVideoPlaybackTime(t, c); }
BOOL CIoCardBoardSupport::SetVideoPlaybackTime32(ULONG t, UINT c) { return m_pFpga->SetVideoPlaybackTime32(t, c); }
BOOL CIoCardBoardSupport::CommitVideoPlaybackBuffer(UINT c) { return m_pFpga->CommitVideoPlaybackBuffer(c); }

BOOL CIoCardBoardSupport::LockAudioCaptureBuffer(UINT c) { return m_pFpga->LockAudioCaptureBuffer(c); }
BOOL CIoCardBoardSupport::UnlockAudioCaptureBuffer(UINT c) { return m_pFpga->UnlockAudioCaptureBuffer(c); }
BOOL CIoCardBoardSupport::IsAudioCaptureLocked(UINT c) { return m_pFpga->IsAudioCaptureLocked(c); }
BOOL CIoCardBoardSupport::GetAudioCaptureReadIndex(UINT* p, UINT c) { return m_pFpga->GetAudioCaptureReadIndex(p, c); }
BOOL CIoCardBoardSupport::GetAudioCaptureWriteIndex(UINT* p, UINT c) {
  return m_pFpga->GetAudioCaptureWriteIndex(p, c);
}
BOOL CIoCardBoardSupport::GetAudioCaptureFrameCount(UINT* p, UINT c) {
  return m_pFpga->GetAudioCaptureFrameCount(p, c);
}
BOOL CIoCardBoardSupport::GetAudioCaptureTimeStamp(UINT i, LONGLONG* p, UINT c) {
  return m_pFpga->GetAudioCaptureTimeStamp(i, p, c);
}
BOOL CIoCardBoardSupport::GetAudioCaptureTimeStamp32(UINT i, ULONG* p, UINT c) {
  return m_pFpga->GetAudioCaptureTimeStamp32(i, p, c);
}
BOOL CIoCardBoardSupport::ReleaseAudioCaptureBuffer(UINT c) { return m_pFpga->ReleaseAudioCaptureBuffer(c); }
BOOL CIoCardBoardSupport::GetAudioSyncTimeStamp(LONGLONG* p, UINT c) { return m_pFpga->GetAudioSyncTimeStamp(p, c); }
BOOL CIoCardBoardSupport::GetAudioPlaybackReadIndex(UINT* p, UINT c) {
  return m_pFpga->GetAudioPlaybackReadIndex(p, c);
}
BOOL CIoCardBoardSupport::GetAudioPlaybackWriteIndex(UINT* p, UINT c) {
  return m_pFpga->GetAudioPlaybackWriteIndex(p, c);
}
BOOL CIoCardBoardSupport::GetAudioPlaybackFreeCount(UINT* p, UINT c) {
  return m_pFpga->GetAudioPlaybackFreeCount(p, c);
}
BOOL CIoCardBoardSupport::SetAudioPlaybackTime(LONGLONG t, UINT c) { return m_pFpga->SetAudioPlaybackTime(t, c); }
BOOL CIoCardBoardSupport::SetAudioPlaybackTime32(ULONG t, UINT c) { return m_pFpga->SetAudioPlaybackTime32(t, c); }
// Audio playback alone gets a frame index setter; video playback has no counterpart among these
// forwarders.
BOOL CIoCardBoardSupport::SetAudioPlaybackFrameIndex(UINT i, UINT c) {
  return m_pFpga->SetAudioPlaybackFrameIndex(i, c);
}
BOOL CIoCardBoardSupport::CommitAudioPlaybackBuffer(UINT c) { return m_pFpga->CommitAudioPlaybackBuffer(c); }

// The EEPROM byte accessors are the only ones in this file that check their object: with no
// m_pNvRam they return FALSE and neither write nor touch p.
BOOL CIoCardBoardSupport::SetNvByte94(UINT v) { return m_pNvRam ? m_pNvRam->WriteByte94(v) : FALSE; }
BOOL CIoCardBoardSupport::GetNvByte94(UINT* p) { return m_pNvRam ? m_pNvRam->ReadByte94(p) : FALSE; }
BOOL CIoCardBoardSupport::SetNvByte95(UINT v) { return m_pNvRam ? m_pNvRam->WriteByte95(v) : FALSE; }
BOOL CIoCardBoardSupport::GetNvByte95(UINT* p) { return m_pNvRam ? m_pNvRam->ReadByte95(p) : FALSE; }

// The wait calls also forward unchanged; whether and how long they block is decided by the FPGA
// object.
BOOL CIoCardBoardSupport::WaitVideoCaptureLocked(UINT c) { return m_pFpga->WaitVideoCaptureLocked(c); }
BOOL CIoCardBoardSupport::WaitAudioCaptureLocked(UINT c) { return m_pFpga->WaitAudioCaptureLocked(c); }

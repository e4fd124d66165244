// The card's eight buffer rings as data: one descriptor per ring says which control
// bits drive it, where its status word and time registers lie, where its buffers lie
// in card memory and which DMA engine moves them. The FPGA object runs every ring
// through one generic implementation over these descriptors; a stream channel holds
// the descriptor of its ring.
#pragma once

#include "NxTypes.h"

// Where the rings lie in card memory (bytes), audio mode 0: channel 1's rings lie 16 MiB
// above channel 0's, and the rings lie back to back. The ring table and the main
// function's memory map both read them from here.
namespace CardMemory {
inline constexpr UINT kChannel1Offset = 0x1000000;
inline constexpr UINT kVideoCaptureBase = 0x195000;
inline constexpr UINT kVideoPlaybackBase = 0x7E9000;
inline constexpr UINT kVideoFrameBytes = 829440;  // 720 x 576 packed 4:2:2, also the stride
inline constexpr UINT kAudioCaptureBase = 0xE3D000;
inline constexpr UINT kAudioPlaybackBase = 0xE5D000;
inline constexpr UINT kAudioStride = 16384;
inline constexpr UINT kAudioFrameBytes = 7680;
}  // namespace CardMemory

enum class RingKind : UINT { VideoCapture = 0, VideoPlayback = 1, AudioCapture = 2, AudioPlayback = 3 };

struct StreamRing {
  static constexpr UINT kNone = 0xFFFFFFFFu;  // a field the ring does not have

  RingKind eKind;
  UINT uiChannel;  // 0 or 1
  // Control bits. Words are indexes 0-3 into the FPGA's control-word offsets (B0-B3),
  // which depend on the device id.
  UINT uiRunWord;  // capture run bit (kNone for playback)
  UINT uiRunBit;
  UINT uiHandshakeWord;  // word of the lock, release or commit, and flush bits
  UINT uiLockBit;        // capture: request the read buffer (kNone for playback)
  UINT uiPassBit;        // capture: release pulse; playback: commit pulse
  UINT uiFlushBit;       // playback flush (kNone for capture)
  // Registers (byte offsets in BAR 3).
  UINT uiStatusOffset;       // write index, read index, acknowledge, empty, full
  UINT uiTimeLowOffset;      // capture: buffer 0's time pair (+4 per buffer); playback:
  UINT uiTimeHighOffset;     //   the playback time pair
  UINT uiSyncTimeLowOffset;  // the stream's sync time pair (shared by both channels)
  UINT uiSyncTimeHighOffset;
  // Card memory (bytes) in audio mode 0; audio mode 1 rings are laid out by the main
  // function's memory map.
  UINT uiBaseAddress;
  UINT uiBufferStride;
  UINT uiBufferCount;  // 8
  UINT uiFrameBytes;   // bytes of one frame in a buffer
  UINT uiDmaEngine;    // the engine the product's channels use

  UINT BufferAddress(UINT uiIndex) const { return uiBaseAddress + uiIndex * uiBufferStride; }
  bool IsCapture() const { return eKind == RingKind::VideoCapture || eKind == RingKind::AudioCapture; }
  bool IsVideo() const { return eKind == RingKind::VideoCapture || eKind == RingKind::VideoPlayback; }
};

// The descriptor of a ring; a channel other than 1 means channel 0, as the per-ring
// dispatchers have always read it.
const StreamRing& GetStreamRing(RingKind eKind, UINT uiChannel);

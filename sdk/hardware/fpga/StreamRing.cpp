// The table of the card's eight rings. Registers come from the FPGA's register map
// (Fpga.h), card memory from CardMemory (StreamRing.h); control bits are the rings'
// own, stated here once.
#include "StreamRing.h"

#include "Fpga.h"

namespace {

using namespace FpgaReg;
using K = RingKind;
constexpr UINT N = StreamRing::kNone;

using namespace CardMemory;
constexpr UINT kChannel1 = kChannel1Offset;

// Control words are indexes into B0-B3. The DMA engines are the product's assignment:
// the key (video playback 1) shares engine 0 with the captures of channel 0.
constexpr StreamRing kRings[8] = {
    // kind, channel, run word and bit, handshake word, lock, release or commit, flush,
    // status, time low and high, sync time low and high, base, stride, count, frame, DMA
    {K::VideoCapture, 0, 0, 2, 1, 5, 2, N, kVideoCaptureStatus0, kVideoCaptureTimeLow0, kVideoCaptureTimeHigh0,
     kVideoSyncTimeLow, kVideoSyncTimeHigh, kVideoCaptureBase, kVideoFrameBytes, kRingBuffers, kVideoFrameBytes, 0},
    {K::VideoCapture, 1, 2, 4, 2, 1, 0, N, kVideoCaptureStatus1, kVideoCaptureTimeLow1, kVideoCaptureTimeHigh1,
     kVideoSyncTimeLow, kVideoSyncTimeHigh, kVideoCaptureBase + kChannel1, kVideoFrameBytes, kRingBuffers,
     kVideoFrameBytes, 1},
    {K::VideoPlayback, 0, N, N, 1, N, 3, 6, kVideoPlaybackStatus0, kVideoPlaybackTimeLow0, kVideoPlaybackTimeHigh0,
     kVideoSyncTimeLow, kVideoSyncTimeHigh, kVideoPlaybackBase, kVideoFrameBytes, kRingBuffers, kVideoFrameBytes, 1},
    {K::VideoPlayback, 1, N, N, 2, N, 2, 3, kVideoPlaybackStatus1, kVideoPlaybackTimeLow1, kVideoPlaybackTimeHigh1,
     kVideoSyncTimeLow, kVideoSyncTimeHigh, kVideoPlaybackBase + kChannel1, kVideoFrameBytes, kRingBuffers,
     kVideoFrameBytes, 0},
    {K::AudioCapture, 0, 1, 11, 1, 9, 7, N, kAudioCaptureStatus0, kAudioCaptureTimeLow0, kAudioCaptureTimeHigh0,
     kAudioSyncTimeLow, kAudioSyncTimeHigh, kAudioCaptureBase, kAudioStride, kRingBuffers, kAudioFrameBytes, 0},
    {K::AudioCapture, 1, 3, 11, 3, 9, 7, N, kAudioCaptureStatus1, kAudioCaptureTimeLow1, kAudioCaptureTimeHigh1,
     kAudioSyncTimeLow, kAudioSyncTimeHigh, kAudioCaptureBase + kChannel1, kAudioStride, kRingBuffers, kAudioFrameBytes,
     1},
    {K::AudioPlayback, 0, N, N, 1, N, 8, 10, kAudioPlaybackStatus0, kAudioPlaybackTimeLow0, kAudioPlaybackTimeHigh0,
     kAudioSyncTimeLow, kAudioSyncTimeHigh, kAudioPlaybackBase, kAudioStride, kRingBuffers, kAudioFrameBytes, 1},
    {K::AudioPlayback, 1, N, N, 3, N, 8, 10, kAudioPlaybackStatus1, kAudioPlaybackTimeLow1, kAudioPlaybackTimeHigh1,
     kAudioSyncTimeLow, kAudioSyncTimeHigh, kAudioPlaybackBase + kChannel1, kAudioStride, kRingBuffers,
     kAudioFrameBytes, 1},
};

// The lookup below relies on the order; a ring's buffers must end where the next
// region begins.
constexpr bool TableIsOrdered() {
  for (UINT i = 0; i < 8; ++i) {
    const StreamRing& r = kRings[i];
    if (static_cast<UINT>(r.eKind) != i / 2 || r.uiChannel != i % 2) return false;
    if (r.uiBufferCount != kRingBuffers || r.uiFrameBytes > r.uiBufferStride) return false;
  }
  return kVideoCaptureBase + kRingBuffers * kVideoFrameBytes == kVideoPlaybackBase &&
         kVideoPlaybackBase + kRingBuffers * kVideoFrameBytes == kAudioCaptureBase &&
         kAudioCaptureBase + kRingBuffers * kAudioStride == kAudioPlaybackBase;
}
static_assert(TableIsOrdered());

}  // namespace

const StreamRing& GetStreamRing(RingKind eKind, UINT uiChannel) {
  return kRings[(static_cast<UINT>(eKind) % 4) * 2 + (uiChannel == 1 ? 1 : 0)];
}

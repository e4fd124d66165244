// Video frame types and the conversion buffers of a video channel.
//
// The card holds every frame as packed 4:2:2, 720 x 576 for PAL and NTSC alike. A client
// may hand over or ask for 32-bit B, G, R, alpha pixels instead, top-down or bottom-up.
// CVideoFrameFormat is the part that the capture and playback channels share: the
// channel's frame type, its two conversion buffers, and the conversions each road runs
// between the client's buffer and the DMA transfer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <shared_mutex>

// Frame type codes. Any other code is stored unchanged and handled like 4:2:2.
enum VideoFrameType : uint32_t {
  kFrameType422 = 0,            // packed 4:2:2 (Y0 Cb Y1 Cr), lines top to bottom
  kFrameType32Bit = 1,          // 32-bit B, G, R, alpha, lines top to bottom
  kFrameType32BitBottomUp = 2,  // the same pixels, first line in memory = the frame's last
  kFrameTypeKey422 = 3,         // key output on playback channel 1: packed 4:2:2
};

inline constexpr int kFrameWidth = 720;
inline constexpr int kFrameHeight = 576;
inline constexpr int kYuv422LineStep = kFrameWidth * 2;                                        // 1,440
inline constexpr int kRgb32LineStep = kFrameWidth * 4;                                         // 2,880
inline constexpr std::size_t kYuv422FrameBytes = std::size_t{kYuv422LineStep} * kFrameHeight;  // 829,440
inline constexpr std::size_t kRgb32FrameBytes = std::size_t{kRgb32LineStep} * kFrameHeight;    // 1,658,880
inline constexpr uint8_t kCaptureAlpha = 255;

// Whether a frame type is one of the 32-bit layouts (1 or 2).
constexpr bool FrameTypeIs32Bit(uint32_t uiType) {
  return uiType == kFrameType32Bit || uiType == kFrameType32BitBottomUp;
}
// Size of the client's frame for a type: 1,658,880 bytes for types 1 and 2, else 829,440.
constexpr std::size_t ClientFrameBytes(uint32_t uiType) {
  return FrameTypeIs32Bit(uiType) ? kRgb32FrameBytes : kYuv422FrameBytes;
}

class CVideoFrameFormat {
 public:
  // Conversion buffers hold one 4:2:2 frame (829,440 bytes) aligned to 16 bytes at least.
  // The allocator answers null when it cannot; tests pass their own.
  using BufferAlloc = void* (*)(std::size_t bytes);
  using BufferFree = void (*)(void* p);

  CVideoFrameFormat();
  CVideoFrameFormat(BufferAlloc alloc, BufferFree free);
  ~CVideoFrameFormat();
  CVideoFrameFormat(const CVideoFrameFormat&) = delete;
  CVideoFrameFormat& operator=(const CVideoFrameFormat&) = delete;

  // Stores the type and makes the buffers fit it: type 1 needs buffer 0, type 2 buffers
  // 0 and 1 (type 1 after 2 keeps buffer 1); any other type frees both. When a buffer
  // the type needs cannot be allocated, the type is refused: false, and the previous
  // type and buffers stay as they were. Waits for a transfer in progress (LockTransfer).
  bool SetFrameType(uint32_t uiType);
  uint32_t GetFrameType() const;
  // The type as it stands, for a caller that holds LockTransfer (no second lock).
  uint32_t FrameTypeHeld() const { return m_uiFrameType; }
  // Conversion buffer 0 or 1, null when absent (for inspection).
  const uint8_t* ConvertBuffer(int index) const;

  // A channel holds this from choosing the transfer's target or source until the
  // conversion is done, so that a frame-type change by another thread cannot free or
  // swap the buffers under a read or write; it waits for the transfer instead.
  std::shared_lock<std::shared_mutex> LockTransfer() const { return std::shared_lock(m_mutex); }

  // Capture road (call under LockTransfer). The card's frame goes to CaptureTarget:
  // conversion buffer 0 for types 1 and 2, the client's buffer otherwise. After the
  // transfer, ConvertCaptured puts it into the client's buffer: type 1 converts it
  // top-down with alpha 255; type 2 converts it with its lines in reverse order (one
  // pass: the flip rides on the conversion's line step); other types have nothing to
  // do. False when the client's buffer is null.
  uint8_t* CaptureTarget(uint8_t* pClient) const;
  bool ConvertCaptured(uint8_t* pClient) const;

  // Playback road (call under LockTransfer): converts the client's frame as its type
  // asks and answers the frame to transfer to the card: conversion buffer 0 for types 1
  // and 2 (type 1 converts into it; type 2 converts into it with the lines in reverse
  // order), the client's own buffer otherwise. Null when the client's buffer
  // is null: nothing must be sent then.
  const uint8_t* PreparePlayback(const uint8_t* pClient) const;

 private:
  void FreeBuffers();

  uint32_t m_uiFrameType = kFrameType422;
  uint8_t* m_pConvertBuffer[2] = {nullptr, nullptr};
  BufferAlloc m_alloc;
  BufferFree m_free;
  mutable std::shared_mutex m_mutex;
};

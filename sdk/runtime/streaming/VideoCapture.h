// One video capture channel: hands the client one 720 x 576 frame at a time out of the
// card's eight-buffer capture ring, with its time stamp, in the frame type the client
// chose (FrameFormat.h).
//
// A read is the capture handshake under the engine's DMA mutex: request the ring's read
// buffer, wait (bounded) for the FPGA to acknowledge, read the buffer number and its
// time stamp, move the frame by DMA, convert it, hand the buffer back. A read that fails
// anywhere delivers nothing: the caller's time stamp stays as it was, the ring buffer is
// not released, and the next read gets the same buffer.
//
// Reads of one channel may come from several threads and processes at once; the DMA
// mutex serialises them. A frame-type change waits for a read in progress (the format's
// transfer lock) instead of freeing its conversion buffers under it.
#pragma once

#include "FrameFormat.h"
#include "StreamChannel.h"

class CVideoCapture : public CStreamChannel {
 public:
  explicit CVideoCapture(CBoardSupport* pBoardSupport);
  ~CVideoCapture() = default;

  // The ring's run bit, through board support.
  BOOL Start();
  BOOL Stop();
  // Stores the type and fits the conversion buffers to it; FALSE (type unchanged) when a
  // buffer the type needs cannot be had.
  BOOL SetFrameType(UINT uiType);
  UINT GetFrameType() const { return m_Format.GetFrameType(); }

  // One frame and its 64-bit time stamp (100 ns units). The buffer holds 829,440 bytes
  // for types 0 and 3, 1,658,880 for 1 and 2. TRUE when a frame was delivered.
  BOOL ReadOneFrameFromBuffer(LONGLONG* pllTimeStamp, void* pBuffer);
  // The same, with the offset of the frame within the reference's frame period:
  // (reference mod D) - (frame time mod D), D one frame of the card's standard.
  BOOL ReadOneFrameFromBufferAndSyncFrameTimeDiffer(LONGLONG* pllTimeStamp, LONG* plDiffer, void* pBuffer);
  // The same with the buffer's raw 32-bit time word, without sequence check or log lines.
  BOOL ReadOneFrameFromBuffer32(ULONG* pulTime32, void* pBuffer);

  // Ring buffer number of the last frame delivered.
  UINT m_uiLastBufferNo = kNoBuffer;

 private:
  enum class ReadKind { Plain, SyncDiffer, Raw32 };
  struct ReadResult {
    LONGLONG llTimeStamp = 0;
    ULONG ulTime32 = 0;
    LONG lDiffer = 0;
  };
  BOOL Read(ReadKind eKind, void* pBuffer, ReadResult* pResult);
  // (reference mod D) - (frame time mod D) for the sync-difference read.
  LONG SyncDifference(LONGLONG llTimeStamp);

  CVideoFrameFormat m_Format;
};

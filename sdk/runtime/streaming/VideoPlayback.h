// One video playback channel: takes one 720 x 576 frame at a time from the client,
// converts it to the card's 4:2:2 when its frame type asks for it, puts it into the next
// free buffer of the card's eight-buffer playback ring with the time it is to go on air,
// and hands the buffer to the FPGA.
//
// A frame whose time stamp is not later than the last one played is stale: it is
// dropped (TRUE, nothing written), counted, and logged once per run of stale frames. A
// flush empties the ring and forgets the last time stamp, so a client may start its time
// base again. A write that cannot take the DMA engine, finds the ring full once it holds
// it, or whose transfer fails writes nothing to the ring and changes no state: the last
// time stamp stays, and the next write gets the same buffer.
//
// Writes of one channel are serialised by a channel lock (the client's writes and a key
// thread's may meet), and across processes by the engine's DMA mutex.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

#include "FrameFormat.h"
#include "StreamChannel.h"

class CVideoPlayback : public CStreamChannel {
 public:
  explicit CVideoPlayback(CBoardSupport* pBoardSupport);
  ~CVideoPlayback() = default;

  // The FPGA's flush handshake (bounded); the last time stamp is forgotten.
  BOOL Flush();
  BOOL GetFrameType(UINT* puiType);
  // FALSE (type unchanged) when a conversion buffer the type needs cannot be had.
  BOOL SetFrameType(UINT uiType);
  // The card's video sync time, 100 ns units.
  BOOL GetTimeStamp(LONGLONG* pllTime);

  // One frame to go on air at llTimeStamp (100 ns units). The buffer holds 829,440 bytes
  // for types 0 and 3, 1,658,880 for 1 and 2. TRUE when the frame reached the card or was
  // dropped as stale; FALSE when the ring was full or the frame could not be moved.
  BOOL WriteOneVideoFrame(LONGLONG llTimeStamp, const void* pBuffer);
  // One frame with a raw 32-bit time word: no stale check, no sequence check, no log
  // lines; a full ring is refused all the same.
  BOOL WriteOneVideoFrame32(ULONG ulTime32, const void* pBuffer);

  // A 4:2:2 key frame (829,440 bytes) as WriteOneVideoFrame writes it, for a channel of
  // the key type (3) only: when the channel's type is another by the time the frame is
  // moved, it is refused (FALSE, nothing written), so a type change can never make the
  // channel read a key frame as a larger 32-bit picture.
  BOOL WriteKeyFrame(LONGLONG llTimeStamp, const void* pKey);

  // Stale frames dropped since the channel was made.
  uint64_t GetStaleFrameCount();

  LONGLONG m_rtLastFrameTimeStamp = 0;
  UINT m_uiLastBufferNo = kNoBuffer;

 private:
  // Under the channel lock: moves one prepared frame into the next ring buffer and
  // commits it. bChecked adds the sequence check and the log lines of the 64-bit write.
  // uiRequiredType: the frame type the channel must have, or kAnyFrameType.
  static constexpr UINT kAnyFrameType = 0xFFFFFFFFu;
  BOOL WriteChecked(LONGLONG llTimeStamp, const void* pBuffer, UINT uiRequiredType);
  BOOL Write(bool bChecked, LONGLONG llTimeStamp, ULONG ulTime32, const void* pBuffer,
             UINT uiRequiredType = kAnyFrameType);
  // The ring steps of a write, under the engine's DMA mutex.
  BOOL WriteLocked(bool bChecked, LONGLONG llTimeStamp, ULONG ulTime32, const uint8_t* pSource);

  CVideoFrameFormat m_Format;
  CStaleFrameCount m_Stale;
  std::string m_strLog;
  std::mutex m_csWrite;
};

// The card's FPGA registers: 32-bit words in the BAR 3 window. CFpga wraps every access
// (single words, read-modify-write under the card's FPGA mutex, 64-bit counters, the
// I2C port, the mailbox), the signal and timing controls and the eight buffer rings;
// CIoCardFpga and CNx4400ioFpga fit it to the I/O cards and to this product. Only
// CNx4400ioFpga is ever built. The order of the virtual operations is part of the
// family's contract and is kept through every class.
#pragma once

#include <cstdint>
#include <string>

#include "NxTypes.h"
#include "StreamRing.h"
#include "nxplatform/kernel_objects.h"

namespace nxplat {
class IoWindow;
}
class CPciBridge;
class CGlobalVars;

// Register map of the BAR 3 window (byte offsets).
namespace FpgaReg {
inline constexpr UINT kMailboxCommand = 0x00;
inline constexpr UINT kMailboxAddress = 0x04;
inline constexpr UINT kMailboxData = 0x08;
inline constexpr UINT kMailboxDone = 0x0C;
inline constexpr UINT kStatus = 0x14;
inline constexpr UINT kFieldCounter = 0x18;
inline constexpr UINT kCardType = 0x1C;
inline constexpr UINT kLinePhase = 0x24;
inline constexpr UINT kTiming = 0x28;
inline constexpr UINT kFieldPhase = 0x2C;
inline constexpr UINT kKeyDelay = 0x30;
inline constexpr UINT kWindowHStart = 0x3C;
inline constexpr UINT kWindowHLength = 0x40;
inline constexpr UINT kWindowVStart = 0x44;
inline constexpr UINT kWindowVLength = 0x48;
inline constexpr UINT kScratch = 0x50;
inline constexpr UINT kRegister54 = 0x54;
inline constexpr UINT kIicPort = 0x60;
inline constexpr UINT kCardClockLow = 0x68;
inline constexpr UINT kL3Port = 0x6C;
inline constexpr UINT kFpgaVersion = 0xF0;
inline constexpr UINT kRegisterF4 = 0xF4;
inline constexpr UINT kCardClockHigh = 0x100;
inline constexpr UINT kInputStatus = 0x16C;
inline constexpr UINT kInfoWord0 = 0x380;
inline constexpr UINT kPhaseMeasurement = 0x388;

// Stream rings: status words, time pairs (low / high) and the shared time registers.
inline constexpr UINT kVideoCaptureStatus0 = 0x94;
inline constexpr UINT kVideoCaptureStatus1 = 0x204;
inline constexpr UINT kVideoPlaybackStatus0 = 0x98;
inline constexpr UINT kVideoPlaybackStatus1 = 0x250;
inline constexpr UINT kAudioCaptureStatus0 = 0xC0;
inline constexpr UINT kAudioCaptureStatus1 = 0x304;
inline constexpr UINT kAudioPlaybackStatus0 = 0xC4;
inline constexpr UINT kAudioPlaybackStatus1 = 0x358;
inline constexpr UINT kVideoCaptureTimeLow0 = 0x9C;  // + 4 x buffer
inline constexpr UINT kVideoCaptureTimeHigh0 = 0x118;
inline constexpr UINT kVideoCaptureTimeLow1 = 0x210;
inline constexpr UINT kVideoCaptureTimeHigh1 = 0x230;
inline constexpr UINT kAudioCaptureTimeLow0 = 0xC8;
inline constexpr UINT kAudioCaptureTimeHigh0 = 0x138;
inline constexpr UINT kAudioCaptureTimeLow1 = 0x310;
inline constexpr UINT kAudioCaptureTimeHigh1 = 0x330;
inline constexpr UINT kVideoPlaybackTimeLow0 = 0xBC;
inline constexpr UINT kVideoPlaybackTimeHigh0 = 0x110;
inline constexpr UINT kVideoPlaybackTimeLow1 = 0x254;
inline constexpr UINT kVideoPlaybackTimeHigh1 = 0x258;
inline constexpr UINT kAudioPlaybackTimeLow0 = 0xE8;
inline constexpr UINT kAudioPlaybackTimeHigh0 = 0x114;
inline constexpr UINT kAudioPlaybackTimeLow1 = 0x350;
inline constexpr UINT kAudioPlaybackTimeHigh1 = 0x354;
inline constexpr UINT kAudioPlaybackFrameIndex = 0xEC;
inline constexpr UINT kVideoSyncTimeLow = 0x158;
inline constexpr UINT kVideoSyncTimeHigh = 0x15C;
inline constexpr UINT kAudioSyncTimeLow = 0x160;
inline constexpr UINT kAudioSyncTimeHigh = 0x164;
inline constexpr UINT kReferenceTimeLow = 0x35C;
inline constexpr UINT kReferenceTimeHigh = 0x360;

// Fields of a ring status word.
inline constexpr ULONG kRingWriteIndexMask = 0x000000FF;
inline constexpr UINT kRingReadIndexShift = 8;
inline constexpr UINT kRingAcknowledgeBit = 29;
inline constexpr UINT kRingEmptyBit = 30;
inline constexpr UINT kRingFullBit = 31;
inline constexpr UINT kRingBuffers = 8;

// Size of the register block in BAR 3; offsets from outside must fall inside it.
inline constexpr UINT kWindowBytes = 0x1000;
}  // namespace FpgaReg

class CFpga {
 public:
  CFpga(CPciBridge* pPciBridge, CGlobalVars* pGlobalVars);
  CFpga(const CFpga&) = delete;
  CFpga& operator=(const CFpga&) = delete;

  // Control-word offsets.
  virtual BOOL GetControlRegisterOffsets(UINT uiVendorId, UINT uiDeviceId, UINT* puiOffset0, UINT* puiOffset1,
                                         UINT* puiOffset2, UINT* puiOffset3);
  virtual BOOL SetControlRegisterOffsets(UINT uiOffset0, UINT uiOffset1, UINT uiOffset2, UINT uiOffset3);
  virtual BOOL Reserved2();
  virtual BOOL Reserved3();

  // Signal and timing.
  virtual BOOL GetFieldNumber(ULONG* pulCount);
  virtual BOOL SelectSyncInternal();
  virtual BOOL SelectSyncPath0();
  virtual BOOL SelectSyncPath1();
  virtual BOOL SelectSyncPath2();
  virtual BOOL SelectSyncPath3();
  virtual BOOL SetVideoStandardPal();
  virtual BOOL SetVideoStandardNtsc();
  virtual BOOL SetLinePhase(ULONG ulValue);
  virtual BOOL SetFieldPhase(ULONG ulValue);
  virtual BOOL SetKeyDelay(ULONG ulValue);
  virtual BOOL SetControl0Bit3();
  virtual BOOL ClearControl0Bit3();
  virtual BOOL PulseControl0Bit2();
  virtual BOOL GetStatusBit0();
  virtual BOOL GetFpgaVersion(UINT* puiVersion);
  virtual BOOL EnableFieldInterrupt();
  virtual BOOL DisableFieldInterrupt();
  virtual BOOL ClearFieldInterrupt();
  virtual BOOL SetControl0Bit13();
  virtual BOOL ResetLogic();
  virtual BOOL SetDefaultVideoWindow();
  virtual BOOL VideoRelayOn(UINT uiChannel);
  virtual BOOL VideoRelayOff(UINT uiChannel);
  virtual BOOL AudioRelayOn(UINT uiChannel);
  virtual BOOL AudioRelayOff(UINT uiChannel);

  // Bit-banged I2C pins of register 0x60.
  virtual BOOL IicLatch();
  virtual BOOL IicSetSdaInput(BOOL bRelease);
  virtual BOOL IicSetSda(BOOL bLevel);
  virtual BOOL IicGetSda(UINT* puiLevel);
  virtual BOOL IicSetScl(BOOL bLevel);

  virtual BOOL SetControl0Bit19();
  virtual BOOL ClearControl0Bit19();
  virtual BOOL SetTimingRegister28(ULONG ulValue);
  virtual BOOL SetControl0Bit10();
  virtual BOOL ClearControl0Bit10();
  virtual BOOL SetControl0Bit29();
  virtual BOOL ClearControl0Bit29();
  virtual BOOL GetCardType(UINT* puiType);
  virtual BOOL EnableChannelSwitch(UINT uiChannel);
  virtual BOOL DisableChannelSwitch(UINT uiChannel);
  virtual BOOL MailboxReadByte(UINT uiAddress, UINT* puiValue);
  virtual BOOL MailboxWriteByte(UINT uiAddress, UINT* puiValue);
  virtual BOOL EnableVideoLoopback();
  virtual BOOL DisableVideoLoopback();
  virtual BOOL SetVideoInputPath(UINT uiChannel, UINT uiPath);
  virtual BOOL SetAudioInputPath(UINT uiChannel, UINT uiPath);
  virtual BOOL SetVideoOutputPath(UINT uiChannel, UINT uiPath);
  virtual BOOL SetAudioOutputPath(UINT uiChannel, UINT uiPath);
  virtual BOOL SelectAudioInput(UINT uiInput);

  // Stream rings: run, flush and status bits. Each is an entry over the generic ring
  // operations below; a dispatcher acts on channel 1 for channel 1 and on channel 0
  // for every other value.
  virtual BOOL VideoCaptureStop(UINT uiChannel);
  virtual BOOL VideoCaptureStop0();
  virtual BOOL VideoCaptureStop1();
  virtual BOOL VideoCaptureStart(UINT uiChannel);
  virtual BOOL VideoCaptureStart0();
  virtual BOOL VideoCaptureStart1();
  virtual BOOL ClearControl0Bit11(UINT uiUnused);
  virtual BOOL SetControl0Bit11(UINT uiUnused);
  virtual BOOL AudioCaptureStop(UINT uiChannel);
  virtual BOOL AudioCaptureStop0();
  virtual BOOL AudioCaptureStop1();
  virtual BOOL AudioCaptureStart(UINT uiChannel);
  virtual BOOL AudioCaptureStart0();
  virtual BOOL AudioCaptureStart1();
  virtual BOOL FlushAudioPlayback(UINT uiChannel);
  virtual BOOL FlushAudioPlayback0();
  virtual BOOL FlushAudioPlayback1();
  virtual BOOL FlushVideoPlayback(UINT uiChannel);
  virtual BOOL FlushVideoPlayback0();
  virtual BOOL FlushVideoPlayback1();
  virtual BOOL IsAudioCaptureFull(UINT uiChannel);
  virtual BOOL IsAudioCaptureFull0();
  virtual BOOL IsAudioCaptureFull1();
  virtual BOOL IsAudioCaptureEmpty(UINT uiChannel);
  virtual BOOL IsAudioCaptureEmpty0();
  virtual BOOL IsAudioCaptureEmpty1();
  virtual BOOL IsAudioPlaybackFull(UINT uiChannel);
  virtual BOOL IsAudioPlaybackFull0();
  virtual BOOL IsAudioPlaybackFull1();
  virtual BOOL IsAudioPlaybackEmpty(UINT uiChannel);
  virtual BOOL IsAudioPlaybackEmpty0();
  virtual BOOL IsAudioPlaybackEmpty1();
  virtual BOOL IsVideoCaptureFull(UINT uiChannel);
  virtual BOOL IsVideoCaptureFull0();
  virtual BOOL IsVideoCaptureFull1();
  virtual BOOL IsVideoCaptureEmpty(UINT uiChannel);
  virtual BOOL IsVideoCaptureEmpty0();
  virtual BOOL IsVideoCaptureEmpty1();
  virtual BOOL IsVideoPlaybackFull(UINT uiChannel);
  virtual BOOL IsVideoPlaybackFull0();
  virtual BOOL IsVideoPlaybackFull1();
  virtual BOOL IsVideoPlaybackEmpty(UINT uiChannel);
  virtual BOOL IsVideoPlaybackEmpty0();
  virtual BOOL IsVideoPlaybackEmpty1();
  virtual BOOL SetGenlockEnable(UINT uiValue);

  // Stream rings: lock, indexes, counts, time stamps, release and commit.
  virtual BOOL LockVideoCaptureBuffer(UINT uiChannel);
  virtual BOOL LockVideoCaptureBuffer0();
  virtual BOOL LockVideoCaptureBuffer1();
  virtual BOOL UnlockVideoCaptureBuffer(UINT uiChannel);
  virtual BOOL UnlockVideoCaptureBuffer0();
  virtual BOOL UnlockVideoCaptureBuffer1();
  virtual BOOL IsVideoCaptureLocked(UINT uiChannel);
  virtual BOOL IsVideoCaptureLocked0();
  virtual BOOL IsVideoCaptureLocked1();
  virtual BOOL GetVideoCaptureReadIndex(UINT* puiIndex, UINT uiChannel);
  virtual BOOL GetVideoCaptureReadIndex0(UINT* puiIndex);
  virtual BOOL GetVideoCaptureReadIndex1(UINT* puiIndex);
  virtual BOOL GetVideoCaptureWriteIndex(UINT* puiIndex, UINT uiChannel);
  virtual BOOL GetVideoCaptureWriteIndex0(UINT* puiIndex);
  virtual BOOL GetVideoCaptureWriteIndex1(UINT* puiIndex);
  virtual BOOL GetVideoCaptureFrameCount(UINT* puiCount, UINT uiChannel);
  virtual BOOL GetVideoCaptureFrameCount0(UINT* puiCount);
  virtual BOOL GetVideoCaptureFrameCount1(UINT* puiCount);
  virtual BOOL GetVideoCaptureTimeStamp(UINT uiIndex, LONGLONG* pllTime, UINT uiChannel);
  virtual BOOL GetVideoCaptureTimeStamp32(UINT uiIndex, ULONG* pulTime, UINT uiChannel);
  virtual BOOL GetVideoCaptureTimeStamp0(UINT uiIndex, LONGLONG* pllTime);
  virtual BOOL GetVideoCaptureTimeStamp32_0(UINT uiIndex, ULONG* pulTime);
  virtual BOOL GetVideoCaptureTimeStamp1(UINT uiIndex, LONGLONG* pllTime);
  virtual BOOL GetVideoCaptureTimeStamp32_1(UINT uiIndex, ULONG* pulTime);
  virtual BOOL GetReferenceTimeStamp(UINT uiSelect, LONGLONG* pllTime, UINT uiSyncMode);
  virtual BOOL ReleaseVideoCaptureBuffer(UINT uiChannel);
  virtual BOOL ReleaseVideoCaptureBuffer0();
  virtual BOOL ReleaseVideoCaptureBuffer1();
  virtual BOOL GetVideoSyncTimeStamp(LONGLONG* pllTime, UINT uiChannel);
  virtual BOOL GetVideoSyncTimeStamp0(LONGLONG* pllTime);
  virtual BOOL GetVideoSyncTimeStamp1(LONGLONG* pllTime);
  virtual BOOL GetVideoPlaybackReadIndex(UINT* puiIndex, UINT uiChannel);
  virtual BOOL GetVideoPlaybackReadIndex0(UINT* puiIndex);
  virtual BOOL GetVideoPlaybackReadIndex1(UINT* puiIndex);
  virtual BOOL GetVideoPlaybackWriteIndex(UINT* puiIndex, UINT uiChannel);
  virtual BOOL GetVideoPlaybackWriteIndex0(UINT* puiIndex);
  virtual BOOL GetVideoPlaybackWriteIndex1(UINT* puiIndex);
  virtual BOOL GetVideoPlaybackFreeCount(UINT* puiCount, UINT uiChannel);
  virtual BOOL GetVideoPlaybackFreeCount0(UINT* puiCount);
  virtual BOOL GetVideoPlaybackFreeCount1(UINT* puiCount);
  virtual BOOL SetVideoPlaybackTime(LONGLONG llTime, UINT uiChannel);
  virtual BOOL SetVideoPlaybackTime32(ULONG ulTime, UINT uiChannel);
  virtual BOOL SetVideoPlaybackTime0(LONGLONG llTime);
  virtual BOOL SetVideoPlaybackTime32_0(ULONG ulTime);
  virtual BOOL SetVideoPlaybackTime1(LONGLONG llTime);
  virtual BOOL SetVideoPlaybackTime32_1(ULONG ulTime);
  virtual BOOL CommitVideoPlaybackBuffer(UINT uiChannel);
  virtual BOOL CommitVideoPlaybackBuffer0();
  virtual BOOL CommitVideoPlaybackBuffer1();
  virtual BOOL LockAudioCaptureBuffer(UINT uiChannel);
  virtual BOOL LockAudioCaptureBuffer0();
  virtual BOOL LockAudioCaptureBuffer1();
  virtual BOOL UnlockAudioCaptureBuffer(UINT uiChannel);
  virtual BOOL UnlockAudioCaptureBuffer0();
  virtual BOOL UnlockAudioCaptureBuffer1();
  virtual BOOL IsAudioCaptureLocked(UINT uiChannel);
  virtual BOOL IsAudioCaptureLocked0();
  virtual BOOL IsAudioCaptureLocked1();
  virtual BOOL GetAudioCaptureReadIndex(UINT* puiIndex, UINT uiChannel);
  virtual BOOL GetAudioCaptureReadIndex0(UINT* puiIndex);
  virtual BOOL GetAudioCaptureReadIndex1(UINT* puiIndex);
  virtual BOOL GetAudioCaptureWriteIndex(UINT* puiIndex, UINT uiChannel);
  virtual BOOL GetAudioCaptureWriteIndex0(UINT* puiIndex);
  virtual BOOL GetAudioCaptureWriteIndex1(UINT* puiIndex);
  virtual BOOL GetAudioCaptureFrameCount(UINT* puiCount, UINT uiChannel);
  virtual BOOL GetAudioCaptureFrameCount0(UINT* puiCount);
  virtual BOOL GetAudioCaptureFrameCount1(UINT* puiCount);
  virtual BOOL GetAudioCaptureTimeStamp(UINT uiIndex, LONGLONG* pllTime, UINT uiChannel);
  virtual BOOL GetAudioCaptureTimeStamp32(UINT uiIndex, ULONG* pulTime, UINT uiChannel);
  virtual BOOL GetAudioCaptureTimeStamp0(UINT uiIndex, LONGLONG* pllTime);
  virtual BOOL GetAudioCaptureTimeStamp32_0(UINT uiIndex, ULONG* pulTime);
  virtual BOOL GetAudioCaptureTimeStamp1(UINT uiIndex, LONGLONG* pllTime);
  virtual BOOL GetAudioCaptureTimeStamp32_1(UINT uiIndex, ULONG* pulTime);
  virtual BOOL ReleaseAudioCaptureBuffer(UINT uiChannel);
  virtual BOOL ReleaseAudioCaptureBuffer0();
  virtual BOOL ReleaseAudioCaptureBuffer1();
  virtual BOOL GetAudioSyncTimeStamp(LONGLONG* pllTime, UINT uiChannel);
  virtual BOOL GetAudioSyncTimeStamp0(LONGLONG* pllTime);
  virtual BOOL GetAudioSyncTimeStamp1(LONGLONG* pllTime);
  virtual BOOL GetAudioPlaybackReadIndex(UINT* puiIndex, UINT uiChannel);
  virtual BOOL GetAudioPlaybackReadIndex0(UINT* puiIndex);
  virtual BOOL GetAudioPlaybackReadIndex1(UINT* puiIndex);
  virtual BOOL GetAudioPlaybackWriteIndex(UINT* puiIndex, UINT uiChannel);
  virtual BOOL GetAudioPlaybackWriteIndex0(UINT* puiIndex);
  virtual BOOL GetAudioPlaybackWriteIndex1(UINT* puiIndex);
  virtual BOOL GetAudioPlaybackFreeCount(UINT* puiCount, UINT uiChannel);
  virtual BOOL GetAudioPlaybackFreeCount0(UINT* puiCount);
  virtual BOOL GetAudioPlaybackFreeCount1(UINT* puiCount);
  virtual BOOL SetAudioPlaybackTime(LONGLONG llTime, UINT uiChannel);
  virtual BOOL SetAudioPlaybackTime32(ULONG ulTime, UINT uiChannel);
  virtual BOOL SetAudioPlaybackTime0(LONGLONG llTime);
  virtual BOOL SetAudioPlaybackTime32_0(ULONG ulTime);
  virtual BOOL SetAudioPlaybackTime1(LONGLONG llTime);
  virtual BOOL SetAudioPlaybackTime32_1(ULONG ulTime);
  virtual BOOL SetAudioPlaybackFrameIndex(UINT uiIndex, UINT uiChannel);
  virtual BOOL SetAudioPlaybackFrameIndex0(UINT uiIndex);
  virtual BOOL SetAudioPlaybackFrameIndex1(UINT uiIndex);
  virtual BOOL CommitAudioPlaybackBuffer(UINT uiChannel);
  virtual BOOL CommitAudioPlaybackBuffer0();
  virtual BOOL CommitAudioPlaybackBuffer1();

  // Byte engine of the I2C port. The address argument of the byte operations plays no
  // part: the engine takes the device address from the START command alone.
  virtual BOOL Reserved203();
  virtual BOOL IicEngineStart(uint8_t ucAddress, UINT uiRead);
  virtual BOOL IicEngineWriteByte(uint8_t ucAddress, uint8_t ucData);
  virtual BOOL IicEngineWriteLastByte(uint8_t ucAddress, uint8_t* pucData);
  virtual BOOL IicEngineGetData(uint8_t* pucData);
  virtual BOOL IicEngineReadLastByte(uint8_t ucAddress);

  virtual BOOL SetControl1Bit19();
  virtual BOOL ClearControl1Bit19();
  virtual BOOL TestRegisterAccess();
  virtual BOOL GetLinePhase(ULONG* pulValue);
  virtual BOOL GetStatusRegister(ULONG* pulValue);

  // Register primitives. Offsets are byte offsets; ReadRegister and WriteRegister
  // refuse (FALSE, a log line, no access) an offset that is not a word inside the
  // window, since diagnostic commands hand them offsets from outside.
  virtual BOOL ReadRegister(UINT uiOffset, ULONG* pulValue);
  virtual BOOL WriteRegister(UINT uiOffset, ULONG* pulValue);
  virtual BOOL ReadRegister64(UINT uiLowOffset, UINT uiHighOffset, uint64_t* pullValue);
  virtual BOOL ReadRegister64Stable(UINT uiLowOffset, UINT uiHighOffset, uint64_t* pullValue);
  virtual BOOL WriteRegisterPair(UINT uiOffset1, UINT uiOffset2, ULONG ulValue1, ULONG ulValue2);
  virtual BOOL WriteRegisterField(UINT uiOffset, ULONG ulValue, UINT uiShift, UINT uiWidth);
  virtual BOOL SetRegisterBit(UINT uiOffset, UINT uiBit, UINT uiValue);
  virtual BOOL GetRegisterBit(UINT uiOffset, UINT uiBit, UINT* puiValue);
  virtual BOOL OrRegister(UINT uiOffset, ULONG ulMask);
  virtual BOOL Reserved223(UINT uiArg1, UINT uiArg2, UINT uiArg3);
  virtual BOOL WaitRegisterBit(UINT uiOffset, UINT uiBit, UINT uiValue, UINT uiTries);

  virtual ~CFpga();

  // Bounded waits for a capture ring's lock acknowledge, for the stream channels:
  // TRUE once the FPGA holds the read buffer (at once offline), FALSE after
  // kRingLockTimeoutMs of the SDK clock.
  BOOL WaitVideoCaptureLocked(UINT uiChannel);
  BOOL WaitAudioCaptureLocked(UINT uiChannel);

  // The standard the card runs now (B0's standard bit as last written, by whichever
  // process): TRUE in *pbPal for PAL. FALSE when the register cannot be read.
  BOOL GetVideoStandard(BOOL* pbPal);

  // ---- Every ring operation, once, over the ring's descriptor (GetStreamRing) --------
  // An operation the ring does not have (a run bit or a release on a playback ring, a
  // commit, flush or playback time on a capture ring) fails without an access.
  BOOL RingStart(const StreamRing& ring);  // capture run bit
  BOOL RingStop(const StreamRing& ring);
  // Whether a capture ring's run bit is set; FALSE for a ring without one.
  BOOL RingIsRunning(const StreamRing& ring, BOOL* pbRunning);
  BOOL RingIsEmpty(const StreamRing& ring);
  BOOL RingIsFull(const StreamRing& ring);
  BOOL RingLock(const StreamRing& ring);  // capture: request the read buffer
  BOOL RingUnlock(const StreamRing& ring);
  BOOL RingIsLocked(const StreamRing& ring);    // TRUE at once offline
  BOOL RingWaitLocked(const StreamRing& ring);  // bounded by kRingLockTimeoutMs
  // An index of 8 or more names no buffer: delivered as read and reported FALSE.
  BOOL RingReadIndex(const StreamRing& ring, UINT* puiIndex);
  BOOL RingWriteIndex(const StreamRing& ring, UINT* puiIndex);
  BOOL RingFrameCount(const StreamRing& ring, UINT* puiCount);  // capture: filled buffers
  BOOL RingFreeCount(const StreamRing& ring, UINT* puiCount);   // playback: free buffers
  // Capture buffer times: 64-bit times 100, or the low word as read; FALSE and 0 for
  // an index of 8 or more.
  BOOL RingTimeStamp(const StreamRing& ring, UINT uiIndex, LONGLONG* pllTime);
  BOOL RingTimeStamp32(const StreamRing& ring, UINT uiIndex, ULONG* pulTime);
  BOOL RingRelease(const StreamRing& ring);  // capture: pulse, the read buffer goes back
  BOOL RingCommit(const StreamRing& ring);   // playback: pulse, a filled buffer goes out
  // Playback time of the next frame: divided by 100, low word first; or the low word
  // unscaled. The result is that of the writes.
  BOOL RingSetTime(const StreamRing& ring, LONGLONG llTime);
  BOOL RingSetTime32(const StreamRing& ring, ULONG ulTime);
  // Raises the flush bit and waits (at most kFlushTimeoutMs) for the acknowledge.
  BOOL RingFlush(const StreamRing& ring);
  BOOL RingSyncTimeStamp(const StreamRing& ring, LONGLONG* pllTime);

  // True for a word offset inside the register window.
  BOOL IsRegisterOffsetValid(UINT uiOffset) const;

  // Bounds of the polls, in milliseconds of the SDK clock.
  static constexpr uint32_t kStrobeTimeoutMs = 100;     // I2C pin strobe done
  static constexpr uint32_t kMailboxTimeoutMs = 100;    // mailbox command done
  static constexpr uint32_t kRingLockTimeoutMs = 1000;  // capture ring lock acknowledge
  static constexpr uint32_t kFlushTimeoutMs = 1000;     // playback flush acknowledge
  static constexpr uint32_t kStableReadTries = 1000;    // readings of a 64-bit pair

  // ---- Named calls for board support ---------------------------------------------------
  // The card's name and no-hardware mode: set once while the card is being opened,
  // before any other thread uses the FPGA; read from any thread after that.
  void SetName(const std::string& strName) { m_strName = strName; }
  void SetOfflineMode() { m_bOffline = TRUE; }
  BOOL IsOffline() const { return m_bOffline; }
  // The BAR 3 window: set when board support maps or unmaps the card's memory (open and
  // close, under the card mutex, no stream running); null sends every access through
  // the bridge.
  void SetRegisterWindow(nxplat::IoWindow* pWindow) { m_pulMappedRegisters = pWindow; }
  nxplat::IoWindow* GetRegisterWindow() const { return m_pulMappedRegisters; }
  // Holds the FPGA mutex (recursive) for one scope. A mutex that cannot be taken leaves
  // the guard not held, and the operation fails without touching a register. Board
  // support holds it over a change that must reach the card and the settings in force
  // together.
  class CFpgaLock {
   public:
    explicit CFpgaLock(CFpga* pFpga);
    ~CFpgaLock();
    CFpgaLock(const CFpgaLock&) = delete;
    CFpgaLock& operator=(const CFpgaLock&) = delete;
    bool Held() const { return m_bHeld; }

   private:
    nxplat::Handle m_hMutex;
    bool m_bHeld;
  };

  // Tests reach the data below through HardwareTestAccess (tests/common/hardware_test_access.h).
  friend struct HardwareTestAccess;

 private:
  // The process's mapping of BAR 3 (the window object; never a raw pointer), or null:
  // then every access is a BAR-space request through the bridge.
  nxplat::IoWindow* m_pulMappedRegisters = nullptr;
  std::string m_strName;
  BOOL m_bOffline = FALSE;
  UINT m_uiCtrlOffset[4] = {0x10, 0x90, 0x200, 0x300};
  CGlobalVars* m_pGlobalVars = nullptr;
  nxplat::Handle m_pFpgaLock = nullptr;
  CPciBridge* m_pPciBridge = nullptr;

 protected:
  UINT B0() const { return m_uiCtrlOffset[0]; }
  UINT B1() const { return m_uiCtrlOffset[1]; }
  UINT B2() const { return m_uiCtrlOffset[2]; }
  UINT B3() const { return m_uiCtrlOffset[3]; }

  // Three locked bit writes 0, 1, 0; FALSE at the first that fails.
  BOOL PulseBit(UINT uiOffset, UINT uiBit);

  // Ring helpers: one bit of a ring's control word (FALSE for a bit the ring does not
  // have), one bit of its status word, an index field, a buffer count, a time pair.
  BOOL RingControlBit(UINT uiWord, UINT uiBit, UINT uiValue);
  BOOL RingPulse(UINT uiWord, UINT uiBit);
  BOOL RingStatusBit(const StreamRing& ring, UINT uiBit);
  BOOL RingIndex(const StreamRing& ring, UINT uiShift, UINT* puiIndex);
  BOOL RingCount(const StreamRing& ring, BOOL bFilled, UINT* puiCount);
  BOOL ScaledTime(UINT uiLowOffset, UINT uiHighOffset, LONGLONG* pllTime);

  // Waits for bit 5 (strobe done) of the I2C port after a pin change.
  BOOL WaitStrobeDone();
  BOOL WaitMailboxDone();
};

class CIoCardFpga : public CFpga {
 public:
  CIoCardFpga(CPciBridge* pPciBridge, CGlobalVars* pGlobalVars);

  BOOL GetControlRegisterOffsets(UINT uiVendorId, UINT uiDeviceId, UINT* puiOffset0, UINT* puiOffset1, UINT* puiOffset2,
                                 UINT* puiOffset3) override;
  BOOL SelectSyncInternal() override;
  BOOL SelectSyncPath0() override;
  BOOL SelectSyncPath1() override;

  // The card clock: a latch pulse of B0 bit 22, then the latched words. The pulse and
  // the reads are one step under the FPGA mutex, so two latchers cannot mix halves.
  BOOL LatchCardTime32(ULONG* pulTime);
  BOOL LatchCardTime64(uint64_t* pullTime);
  BOOL GetRegisterF4(ULONG* pulValue);
  BOOL GetStatus(ULONG* pulValue);
  BOOL GetTsStatus(ULONG* pulValue);

  // L3 pins of the audio codec (bits 0-3 of register 0x6C), written from the shadow.
  BOOL L3ModeHigh();
  BOOL L3ModeLow();
  BOOL L3ClockHigh();
  BOOL L3ClockLow();
  BOOL L3DataHigh();
  BOOL L3DataLow();
  BOOL L3Pin3High();
  BOOL L3Pin3Low();
  BOOL L3Settle();

  void GetPhaseMeasurement(UINT* puiRef2Lock, UINT* puiLock2Ref);
  BOOL SelectPhaseSource(UINT uiSource);

  friend struct HardwareTestAccess;

 private:
  ULONG m_ulL3Shadow = 0;

 protected:
  BOOL SetL3Pin(UINT uiBit, BOOL bLevel);
  BOOL LatchCardClock();
};

class CNx4400ioFpga : public CIoCardFpga {
 public:
  CNx4400ioFpga(CPciBridge* pPciBridge, CGlobalVars* pGlobalVars);

  BOOL SelectSyncInternal() override;
  BOOL SelectSyncPath0() override;
  BOOL SelectSyncPath1() override;
  BOOL SelectSyncPath2() override;
  BOOL VideoRelayOn(UINT uiChannel) override;
  BOOL VideoRelayOff(UINT uiChannel) override;
  BOOL AudioRelayOn(UINT uiChannel) override;
  BOOL AudioRelayOff(UINT uiChannel) override;
  BOOL SetVideoInputPath(UINT uiChannel, UINT uiPath) override;
  BOOL SetAudioInputPath(UINT uiChannel, UINT uiPath) override;
  BOOL SelectAudioInput(UINT uiInput) override;

  virtual BOOL SetAudioInputSelectHigh();
  virtual BOOL SetAudioInputSelectLow();
  virtual BOOL SetAudioInputPath1();
  virtual BOOL SetAudioInputPath0();
  virtual BOOL SetDualOutputMode(UINT uiMode);
  virtual BOOL EnableVideoDualChannelOutput();
  virtual BOOL DisableVideoDualChannelOutput();
  virtual BOOL IsVideoDualChannelOutput();
  virtual BOOL GetInfoWord0(ULONG* pulValue);
  virtual BOOL GetInfoWord1(ULONG* pulValue);
  virtual BOOL GetInfoWord2(ULONG* pulValue);
  virtual BOOL GetInfoWord3(ULONG* pulValue);
  virtual BOOL GetInfoWord4(ULONG* pulValue);
  virtual BOOL GetInfoWord5(ULONG* pulValue);
  virtual BOOL GetInfoWord6(ULONG* pulValue);
  virtual BOOL GetInfoWord7(ULONG* pulValue);
  virtual BOOL GetInfoWord8(ULONG* pulValue);
  virtual BOOL GetRegister54(ULONG* pulValue);
  virtual BOOL GetRegister50(ULONG* pulValue);
  virtual BOOL ReadStatusRegister(ULONG* pulValue);
  virtual BOOL GetSdiInputLocked(UINT* puiLocked);

  BOOL InitialControlBits();

  friend struct HardwareTestAccess;

 private:
  // Card type word last read from register 0x1C by the input-path operations; the
  // first type until then (its wiring is that of every type but 0x7320 and 0x7330).
  UINT m_uiCardType = 0x7300;

 public:
  // FPGA version from which the SDI lock is bit 6 of 0x16C instead of bit 4 of 0x14.
  static constexpr UINT kSdiLockMovedVersion = 0x050104;

 private:
  static bool HasOwnInputWiring(UINT uiCardType) { return uiCardType == 0x7320 || uiCardType == 0x7330; }
};

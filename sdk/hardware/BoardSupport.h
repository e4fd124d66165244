// Board support: the card's hardware orchestrator. Everything above the hardware layer
// reaches the card through it; the stream channels and the API object reach the rings,
// time stamps and card clock through the I/O-card level's streaming block, which
// forwards to the FPGA object unchanged. Only CNx4400ioBoardSupport is ever built.
#pragma once

#include <string>

#include "Fpga.h"
#include "Nx4400io.h"

// Forward declarations only: this header stores pointers to these types and never needs their
// layout.
class CPciBridge;
class CGlobalVars;
class CNonvolatileRam;
class CAlteraFpgaAsConfig;
class CAlteraJtagConfig;
class CVideoDecoder;
class CVideoEncoder;
class CAudioDecoder;
class CAudioEncoder;
class CIicMaster;
class CDmaManager;

// Holds pointers to a card's parts, with one decoder and one encoder of each kind per channel 0 to
// 3. Copying is deleted, so no second object can share the pointers.
class CBoardSupport {
 public:
  // Only stores what it is given; nothing is checked for null and no hardware is touched.
  CBoardSupport(UINT uiCardNumber, CPciBridge* pPciBridge, CFpga* pFpga, CGlobalVars* pGlobalVars,
                CNonvolatileRam* pNvRam, CVideoDecoder* pVideoDecoder0, CVideoDecoder* pVideoDecoder1,
                CVideoDecoder* pVideoDecoder2, CVideoDecoder* pVideoDecoder3, CVideoEncoder* pVideoEncoder0,
                CVideoEncoder* pVideoEncoder1, CVideoEncoder* pVideoEncoder2, CVideoEncoder* pVideoEncoder3,
                CAudioDecoder* pAudioDecoder0, CAudioDecoder* pAudioDecoder1, CAudioDecoder* pAudioDecoder2,
                CAudioDecoder* pAudioDecoder3, CAudioEncoder* pAudioEncoder0, CAudioEncoder* pAudioEncoder1,
                CAudioEncoder* pAudioEncoder2, CAudioEncoder* pAudioEncoder3, CAlteraFpgaAsConfig* pFpgaConfig,
                CAlteraJtagConfig* pCpldConfig)
      : m_pPciBridge(pPciBridge),
        m_pFpga(pFpga),
        m_pGlobalVars(pGlobalVars),
        m_pNvRam(pNvRam),
        m_pFpgaConfig(pFpgaConfig),
        m_pCpldConfig(pCpldConfig),
        m_pVideoDecoder{pVideoDecoder0, pVideoDecoder1, pVideoDecoder2, pVideoDecoder3},
        m_pVideoEncoder{pVideoEncoder0, pVideoEncoder1, pVideoEncoder2, pVideoEncoder3},
        m_pAudioDecoder{pAudioDecoder0, pAudioDecoder1, pAudioDecoder2, pAudioDecoder3},
        m_pAudioEncoder{pAudioEncoder0, pAudioEncoder1, pAudioEncoder2, pAudioEncoder3},
        m_uiCardNumber(uiCardNumber) {}
  CBoardSupport(const CBoardSupport&) = delete;
  CBoardSupport& operator=(const CBoardSupport&) = delete;

  // Virtual so that a derived level can read the field number its own way; CIoCardBoardSupport
  // overrides it.
  virtual BOOL GetFieldNumber(UINT* puiNumber);

  // Starts FALSE.
  BOOL m_bFieldInterruptReady = FALSE;
  CPciBridge* m_pPciBridge = nullptr;
  CFpga* m_pFpga = nullptr;
  CGlobalVars* m_pGlobalVars = nullptr;
  CNonvolatileRam* m_pNvRam = nullptr;
  CAlteraFpgaAsConfig* m_pFpgaConfig = nullptr;
  CAlteraJtagConfig* m_pCpldConfig = nullptr;
  // Indexed by channel 0 to 3; the entries stay null when the constructor receives nullptr, as
  // happens for all sixteen when CNx4400ioBoardSupport builds its base.
  CVideoDecoder* m_pVideoDecoder[4] = {};
  CVideoEncoder* m_pVideoEncoder[4] = {};
  CAudioDecoder* m_pAudioDecoder[4] = {};
  CAudioEncoder* m_pAudioEncoder[4] = {};
  std::string m_strCardName;
  UINT m_uiCardNumber = 0;
  // Starts FALSE.
  BOOL m_bOffline = FALSE;
};

// Adds the card clock, the streaming block and the NV bytes. It passes its pointers up to
// CBoardSupport and keeps its own members of the same names, which hide the base's members inside
// this class.
class CIoCardBoardSupport : public CBoardSupport {
 public:
  // The argument order differs from the base: the two configuration pointers come right after
  // pNvRam here, but last in the base call.
  CIoCardBoardSupport(UINT uiCardNumber, CPciBridge* pPciBridge, CIoCardFpga* pFpga, CGlobalVars* pGlobalVars,
                      CNonvolatileRam* pNvRam, CAlteraFpgaAsConfig* pFpgaConfig, CAlteraJtagConfig* pCpldConfig,
                      CVideoDecoder* pVideoDecoder0, CVideoDecoder* pVideoDecoder1, CVideoDecoder* pVideoDecoder2,
                      CVideoDecoder* pVideoDecoder3, CVideoEncoder* pVideoEncoder0, CVideoEncoder* pVideoEncoder1,
                      CVideoEncoder* pVideoEncoder2, CVideoEncoder* pVideoEncoder3, CAudioDecoder* pAudioDecoder0,
                      CAudioDecoder* pAudioDecoder1, CAudioDecoder* pAudioDecoder2, CAudioDecoder* pAudioDecoder3,
                      CAudioEncoder* pAudioEncoder0, CAudioEncoder* pAudioEncoder1, CAudioEncoder* pAudioEncoder2,
                      CAudioEncoder* pAudioEncoder3, CDmaManager* pDmaManager)
      : CBoardSupport(uiCardNumber, pPciBridge, pFpga, pGlobalVars, pNvRam, pVideoDecoder0, pVideoDecoder1,
                      pVideoDecoder2, pVideoDecoder3, pVideoEncoder0, pVideoEncoder1, pVideoEncoder2,
                      pVideoEncoder3, pAudioDecoder0, pAudioDecoder1, pAudioDecoder2, pAudioDecoder3,
                      pAudioEncoder0, pAudioEncoder1, pAudioEncoder2, pAudioEncoder3, pFpgaConfig, pCpldConfig),
        m_pPciBridge(pPciBridge),
        m_pFpga(pFpga),
        m_pNvRam(pNvRam),
        m_pDmaManager(pDmaManager) {}

  BOOL GetFieldNumber(UINT* puiNumber) override;

  // The card clock: 64-bit and 32-bit reads, unscaled. Without a card, the SDK clock
  // in milliseconds times 100, whose low word is the 32-bit read.
  virtual BOOL GetDirectShowTimer(LONGLONG* pllTime);
  // The 32-bit form of the clock read above.
  virtual BOOL GetDirectShowTimer32(ULONG* pulTime);
  virtual BOOL GetRegisterF4(ULONG* pulValue);

  // Streaming block: each operation forwards to the FPGA operation of the same name.
  virtual BOOL FlushAudioPlayback(UINT uiChannel);
  virtual BOOL FlushVideoPlayback(UINT uiChannel);
  virtual BOOL IsAudioCaptureFull(UINT uiChannel);
  virtual BOOL IsAudioCaptureEmpty(UINT uiChannel);
  virtual BOOL IsAudioPlaybackFull(UINT uiChannel);
  virtual BOOL IsAudioPlaybackEmpty(UINT uiChannel);
  virtual BOOL IsVideoCaptureFull(UINT uiChannel);
  virtual BOOL IsVideoCaptureEmpty(UINT uiChannel);
  virtual BOOL IsVideoPlaybackFull(UINT uiChannel);
  virtual BOOL IsVideoPlaybackEmpty(UINT uiChannel);
  virtual BOOL LockVideoCaptureBuffer(UINT uiChannel);
  virtual BOOL UnlockVideoCaptureBuffer(UINT uiChannel);
  virtual BOOL IsVideoCaptureLocked(UINT uiChannel);
  virtual BOOL GetVideoCaptureReadIndex(UINT* puiIndex, UINT uiChannel);
  virtual BOOL GetVideoCaptureWriteIndex(UINT* puiIndex, UINT uiChannel);
  virtual BOOL GetVideoCaptureFrameCount(UINT* puiCount, UINT uiChannel);
  virtual BOOL GetVideoCaptureTimeStamp(UINT uiIndex, LONGLONG* pllTime, UINT uiChannel);
  virtual BOOL GetVideoCaptureTimeStamp32(UINT uiIndex, ULONG* pulTime, UINT uiChannel);
  // Takes a sync mode where its neighbours take a channel.
  virtual BOOL GetReferenceTimeStamp(UINT uiSelect, LONGLONG* pllTime, UINT uiSyncMode);
  virtual BOOL ReleaseVideoCaptureBuffer(UINT uiChannel);
  virtual BOOL GetVideoSyncTimeStamp(LONGLONG* pllTime, UINT uiChannel);
  virtual BOOL GetVideoPlaybackReadIndex(UINT* puiIndex, UINT uiChannel);
  virtual BOOL GetVideoPlaybackWriteIndex(UINT* puiIndex, UINT uiChannel);
  virtual BOOL GetVideoPlaybackFreeCount(UINT* puiCount, UINT uiChannel);
  // Playback time comes in a 64-bit and a 32-bit form, as the clock reads do.
  virtual BOOL SetVideoPlaybackTime(LONGLONG llTime, UINT uiChannel);
  virtual BOOL SetVideoPlaybackTime32(ULONG ulTime, UINT uiChannel);
  virtual BOOL CommitVideoPlaybackBuffer(UINT uiChannel);
  virtual BOOL LockAudioCaptureBuffer(UINT uiChannel);
  virtual BOOL UnlockAudioCaptureBuffer(UINT uiChannel);
  virtual BOOL IsAudioCaptureLocked(UINT uiChannel);
  virtual BOOL GetAudioCaptureReadIndex(UINT* puiIndex, UINT uiChannel);
  virtual BOOL GetAudioCaptureWriteIndex(UINT* puiIndex, UINT uiChannel);
  virtual BOOL GetAudioCaptureFrameCount(UINT* puiCount, UINT uiChannel);
  virtual BOOL GetAudioCaptureTimeStamp(UINT uiIndex, LONGLONG* pllTime, UINT uiChannel);
  virtual BOOL GetAudioCaptureTimeStamp32(UINT uiIndex, ULONG* pulTime, UINT uiChannel);
  virtual BOOL ReleaseAudioCaptureBuffer(UINT uiChannel);
  virtual BOOL GetAudioSyncTimeStamp(LONGLONG* pllTime, UINT uiChannel);
  virtual BOOL GetAudioPlaybackReadIndex(UINT* puiIndex, UINT uiChannel);
  virtual BOOL GetAudioPlaybackWriteIndex(UINT* puiIndex, UINT uiChannel);
  virtual BOOL GetAudioPlaybackFreeCount(UINT* puiCount, UINT uiChannel);
  virtual BOOL SetAudioPlaybackTime(LONGLONG llTime, UINT uiChannel);
  virtual BOOL SetAudioPlaybackTime32(ULONG ulTime, UINT uiChannel);
  // Only audio playback takes a frame index to set.
  virtual BOOL SetAudioPlaybackFrameIndex(UINT uiIndex, UINT uiChannel);
  virtual BOOL CommitAudioPlaybackBuffer(UINT uiChannel);
  // Two stored EEPROM bytes that neither the library nor the demo gives a meaning.
  virtual BOOL SetNvByte94(UINT uiValue);
  // The Get returns the stored byte through puiValue.
  virtual BOOL GetNvByte94(UINT* puiValue);
  virtual BOOL SetNvByte95(UINT uiValue);
  virtual BOOL GetNvByte95(UINT* puiValue);

  // Bounded waits for a capture ring's lock acknowledge (the FPGA's), for the capture
  // handshake in place of an open-ended poll of IsVideoCaptureLocked.
  BOOL WaitVideoCaptureLocked(UINT uiChannel);
  // The audio counterpart of the wait above.
  BOOL WaitAudioCaptureLocked(UINT uiChannel);

  // The I/O level's own views of the card's objects.
  CPciBridge* m_pPciBridge = nullptr;
  // The same FPGA object the base holds as CFpga, seen here as CIoCardFpga; inside this class it
  // hides CBoardSupport::m_pFpga.
  CIoCardFpga* m_pFpga = nullptr;
  CNonvolatileRam* m_pNvRam = nullptr;
  // Only this level holds the DMA manager; the base has no slot for it.
  CDmaManager* m_pDmaManager = nullptr;
};

// Builds its base with no chip objects, passing nullptr for all sixteen decoder and encoder
// pointers. It keeps its own view of the FPGA and the I2C master.
class CNx4400ioBoardSupport : public CIoCardBoardSupport {
 public:
  // The FPGA pointer is stored three times: by this class and by both base levels, each under its
  // own type.
  CNx4400ioBoardSupport(UINT uiCardNumber, CPciBridge* pPciBridge, CNx4400ioFpga* pFpga, CIicMaster* pIicMaster,
                        CGlobalVars* pGlobalVars, CNonvolatileRam* pNvRam, CAlteraFpgaAsConfig* pFpgaConfig,
                        CAlteraJtagConfig* pCpldConfig, CDmaManager* pDmaManager)
      : CIoCardBoardSupport(uiCardNumber, pPciBridge, pFpga, pGlobalVars, pNvRam, pFpgaConfig, pCpldConfig, nullptr,
                            nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                            nullptr, nullptr, nullptr, nullptr, nullptr, pDmaManager),
        m_pFpga(pFpga),
        m_pIicMaster(pIicMaster) {}

  // Hides both base FPGA members inside this class.
  CNx4400ioFpga* m_pFpga = nullptr;
  // The I2C master is held only at this level.
  CIicMaster* m_pIicMaster = nullptr;
  // Starts at 0x7300.
  UINT m_uiCardType = 0x7300;
};

// The card API object: the one entry through which the exports reach an open card.
//
// Each operation forwards to the card's main function (streaming, field events, frame
// memory) or to its board support (settings, versions, diagnostics, flash), under the
// card's lock rule:
//  - m_csApi serialises the streaming control (capture start and stop, flush, buffer
//    status, frame types), every frame and audio write, the card time stamp, loopback,
//    dual-channel output, phase adjustment, restoring defaults, the key delay, the
//    channel count, the information block, the two frame-memory words and
//    GetReservedValue2;
//  - m_csTimer serialises only the three timer reads (sync time stamp, the two card
//    clock reads), which never wait for m_csApi;
//  - everything else takes neither: signal routing, picture controls, phases, field
//    events, versions, settings, flash, diagnostics, the five frame reads and the
//    memory tests. A frame read therefore proceeds while a frame write holds m_csApi.
// Both locks are re-entrant for the thread that holds them and waited for without a
// time-out; no call made under m_csApi takes it again on another thread. The object
// keeps no state of its own besides the two locks (and the card object's hook for the
// memory tests); it logs nothing and throws nothing.
//
// CSdkApi -> CIoCardSdkApi -> CNx4400ioSdkApi; the card object builds the product class
// last in its graph and deletes it first.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

#include "NxTypes.h"

namespace nxplat {
class IoWindow;
}
class CBoardSupport;
class CIoCardBoardSupport;
class CNx4400ioBoardSupport;
class CCardMainFunc;
class CIoCardMainFunc;
class CNx4400ioMainFunc;

class CSdkApi {
 public:
  // Runs a memory test while no other process can use the card; see SetExclusiveUse.
  using ExclusiveTest = std::function<BOOL()>;
  using ExclusiveUse = std::function<BOOL(const ExclusiveTest& test)>;

  CSdkApi(CCardMainFunc* pCardMainFunc, CBoardSupport* pBoardSupport);
  virtual ~CSdkApi();
  CSdkApi(const CSdkApi&) = delete;
  CSdkApi& operator=(const CSdkApi&) = delete;

  // The memory tests overwrite the card's rings, so they may run only while this process
  // is the card's one user. The card object fills this hook: it runs the test while it
  // keeps other processes from opening the card (under its card mutex) and returns FALSE
  // without running it while another process has the card open. Until the hook is
  // filled the memory tests are refused.
  void SetExclusiveUse(ExclusiveUse exclusiveUse);

  // ---- Base operations (no lock, except RestoreDefault and SetKeyDelay at the product) ----
  virtual BOOL RestoreDefault();
  virtual BOOL InitialFieldEvent(const char* szName, HANDLE* phEvent);
  virtual BOOL CloseFieldEvent(HANDLE hEvent);
  virtual BOOL CloseFieldEventByName(const char* szName);
  // TRUE when a named event of that name exists (it is opened and closed again).
  virtual BOOL IsEventExist(const char* szName);
  virtual BOOL CloseEventHandle(HANDLE hEvent);
  // The handle registered under the name, or null.
  virtual HANDLE GetFieldEvent(const char* szName);
  // Registers a new field event; its handle, or null.
  virtual HANDLE CreateFieldEvent(const char* szName);
  virtual BOOL ReleaseFieldEvent(HANDLE hEvent);
  virtual void DoNothing();
  // The card type the FPGA reports, with the board's result.
  virtual BOOL GetCardTypeNumber(UINT* puiType);
  virtual BOOL GetReservedValue(UINT* puiValue);
  // The PCI device identifier board support found; TRUE.
  virtual BOOL GetPciDeviceId(UINT* puiId);
  virtual BOOL GetMemoryBaseAddress(nxplat::IoWindow** ppWindow);
  virtual BOOL GetFrameBufferAddress(nxplat::IoWindow** ppWindow);
  // nDwords counts 32-bit words (see Utilities.h: pairs or 16-byte blocks are moved).
  virtual void CopyDwords(void* pDestination, const void* pSource, size_t nDwords);
  virtual void FillDwords(void* pDestination, ULONG ulValue, size_t nDwords);
  virtual void CopyDwordsFast(void* pDestination, const void* pSource, size_t nDwords);
  virtual BOOL GetFieldNumber(UINT* puiField);

  virtual BOOL GetVideoMode(UINT* puiMode);
  virtual BOOL SetVideoMode(BOOL bPal);
  virtual BOOL GetSyncSource(UINT* puiMode);
  virtual BOOL SetSyncSource(UINT uiMode);
  virtual BOOL GetVideoInputStatus(UINT uiCode, BOOL* pbLocked);
  virtual BOOL GetVideoSource(UINT uiChannel, UINT* puiCode);
  virtual BOOL SetVideoSource(UINT uiChannel, UINT uiCode);
  virtual BOOL GetVideoOutput(UINT uiChannel, UINT uiGroup, UINT* puiCode);
  virtual BOOL SetVideoOutput(UINT uiChannel, UINT uiCode);
  // The black level is not adjustable: TRUE, nothing set; the value is left as it was.
  virtual BOOL SetVideoBlackLevel(UINT uiChannel, UINT uiValue);
  virtual BOOL GetVideoBlackLevel(UINT uiChannel, UINT* puiValue);
  virtual BOOL GetVideoInputOption(UINT uiUnused, BOOL* pbOn);
  virtual BOOL SetVideoInputOption(UINT uiUnused, BOOL bOn);
  virtual BOOL GetAudioSource(UINT uiChannel, UINT* puiCode);
  virtual BOOL SetAudioSource(UINT uiChannel, UINT uiCode);
  virtual BOOL GetAudioOutput(UINT uiChannel, UINT uiGroup, UINT* puiCode);
  virtual BOOL SetAudioOutput(UINT uiChannel, UINT uiCode);
  virtual BOOL GetSubcarrierPhase(UINT* puiValue);
  virtual BOOL SetSubcarrierPhase(UINT uiValue);
  virtual BOOL GetLinePhase(UINT* puiValue);
  virtual BOOL SetLinePhase(UINT uiValue);
  virtual BOOL SetTimingRegister28(UINT uiValue);
  virtual BOOL GetFieldPhase(UINT* puiValue);
  virtual BOOL SetFieldPhase(UINT uiValue);
  virtual BOOL GetKeyDelay(UINT* puiValue);
  virtual BOOL SetKeyDelay(UINT uiValue);
  virtual BOOL GetKeyMode(BOOL* pbOn);
  virtual BOOL SetKeyMode(BOOL bOn);
  virtual BOOL GetVideoInputContrast(UINT uiChannel, UINT* puiValue);
  virtual BOOL SetVideoInputContrast(UINT uiChannel, UINT uiValue);
  virtual BOOL GetVideoInputBrightness(UINT uiChannel, UINT* puiValue);
  virtual BOOL SetVideoInputBrightness(UINT uiChannel, UINT uiValue);
  virtual BOOL GetVideoInputHue(UINT uiChannel, UINT* puiValue);
  virtual BOOL SetVideoInputHue(UINT uiChannel, UINT uiValue);
  virtual BOOL GetVideoInputSubSaturation(UINT uiChannel, UINT uiSelector, UINT* puiValue);
  virtual BOOL GetVideoInputSaturation(UINT uiChannel, UINT* puiValue);
  virtual BOOL SetVideoInputSubSaturation(UINT uiChannel, UINT uiSelector, UINT uiValue);
  virtual BOOL SetVideoInputSaturation(UINT uiChannel, UINT uiValue);

  // Frame memory as 32-bit pixels (the main function's older accessors).
  virtual BOOL GetPixel(UINT x, UINT y, ULONG* pulValue);
  virtual BOOL SetPixel(UINT x, UINT y, ULONG ulValue);
  virtual BOOL GetLine(UINT y, ULONG* pulBuffer);
  virtual BOOL SetLine(UINT y, const ULONG* pulBuffer);
  virtual BOOL GetLineSegment(UINT x, UINT y, UINT uiCount, ULONG* pulBuffer);
  virtual BOOL SetLineSegment(UINT x, UINT y, UINT uiCount, const ULONG* pulBuffer);
  virtual BOOL GetColumn(UINT x, ULONG* pulBuffer);
  virtual BOOL SetColumn(UINT x, const ULONG* pulBuffer);
  virtual BOOL GetColumnSegment(UINT x, UINT y, UINT uiCount, ULONG* pulBuffer);
  virtual BOOL SetColumnSegment(UINT x, UINT y, UINT uiCount, const ULONG* pulBuffer);
  virtual BOOL GetFrame(ULONG* pulBuffer, UINT uiFrame);
  virtual BOOL SetFrame(const ULONG* pulBuffer, UINT uiFrame);
  virtual BOOL ClearFrameMemory();
  virtual BOOL GetRect(UINT x, UINT y, UINT uiWidth, UINT uiHeight, ULONG* pulBuffer);
  virtual BOOL SetRect(UINT x, UINT y, UINT uiWidth, UINT uiHeight, const ULONG* pulBuffer);
  virtual BOOL SetRect2(UINT x, UINT y, UINT uiWidth, UINT uiHeight, const ULONG* pulBuffer);
  virtual BOOL PulseControl0Bit2();
  virtual BOOL GetStatusBit0();
  virtual BOOL GetCaptureFrame(ULONG* pulBuffer);

  // One pixel to ITU-R BT.601 studio range: Y 16-235, Cb and Cr 16-240, each rounded to
  // the nearest integer. A null output is skipped.
  virtual void RgbToYuv(uint8_t R, uint8_t G, uint8_t B, uint8_t* pY, uint8_t* pCb, uint8_t* pCr);
  // 32-bit pixels (R in bits 23-16, G 15-8, B 7-0) to packed 4:2:2 words, rows of
  // (uiWidth + 1) / 2 words: Cb0 << 24 | Y0 << 16 | Cr1 << 8 | Y1 for each pixel pair
  // (Cb from the first pixel, Cr from the second). The last pair of an odd row has one
  // pixel, which gives both samples: the source row is never read past its end.
  virtual void Rgb32ToYuv422(const ULONG* pSource, ULONG* pDestination, UINT uiWidth, UINT uiHeight);

  virtual BOOL SetChannelSwitch(UINT uiChannel, BOOL bOn);
  virtual BOOL TestRegisterAccess();
  virtual BOOL CheckChipRegisters();
  virtual BOOL TestNvRam();
  virtual BOOL ReservedOperation(UINT uiFirst, UINT uiSecond);
  // The card-memory DMA test: refused while another process uses the card; capture is
  // stopped around it and started again where it ran before (see RunMemoryTest).
  virtual BOOL TestSdram();
  virtual BOOL OpenFpgaFlash();
  virtual BOOL CloseFpgaFlash();
  virtual BOOL ReadFpgaFlashToBuffer(PVOID pData, ULONG ulSize);
  virtual BOOL ReadFpgaFlashToFile(std::string strFileName);
  virtual BOOL ProgramFpgaFlashFromBuffer(PVOID pData, ULONG ulSize);
  virtual BOOL ProgramFpgaFlashFromFile(std::string strFileName);
  virtual BOOL VerifyFpgaFlashFromBuffer(PVOID pData, ULONG ulSize);
  virtual BOOL VerifyFpgaFlashFromFile(std::string strFileName);
  virtual BOOL ProgramAndVerifyFpgaFlashFromBuffer(PVOID pData, ULONG ulSize);
  virtual BOOL ProgramAndVerifyFpgaFlashFromFile(std::string strFileName);
  virtual BOOL GetFpgaFlashProgress(UINT* puiOperation, UINT* puiPercent);
  virtual BOOL ReconfigureFpga();
  virtual BOOL WaitForFieldInterrupt();
  virtual BOOL SetChannelSwitchDefault(BOOL bFlag, BOOL bSave);
  virtual BOOL GetVideoRelayMode(UINT uiRelay, UINT* puiMode);
  virtual BOOL SetVideoRelayMode(UINT uiRelay, UINT uiMode);
  virtual BOOL GetAudioRelayMode(UINT uiRelay, UINT* puiMode);
  virtual BOOL SetAudioRelayMode(UINT uiRelay, UINT uiMode);
  virtual BOOL GetSerialNumber(ULONG* pulSerial);
  // The diagnostic command (an stTestCommand); the length is not used here.
  virtual BOOL Test(PVOID pCommand, UINT uiLength);
  virtual BOOL ReconfigureFpgaAndReset();
  virtual BOOL GetBoardVersion(UINT* puiVersion);
  virtual BOOL SetBoardVersion(UINT uiVersion);
  virtual BOOL GetFPGAVersion(UINT* puiVersion);
  virtual BOOL GetDriverVersion(UINT* puiVersion);
  virtual BOOL SetBoardInfo(UINT uiWord1, UINT uiMarker, UINT uiWord2, UINT uiWord3, UINT uiWord4);
  virtual BOOL GetBoardInfo(UINT* puiWord1, UINT* puiMarker, UINT* puiWord2, UINT* puiWord3, UINT* puiWord4);
  virtual BOOL GetStatusRegister(ULONG* pulValue);
  virtual BOOL SetWriteFlag(BOOL bWrite);
  virtual BOOL SetWriteLogFileName(std::string strFileName);

  CCardMainFunc* m_pCardMainFunc;
  CBoardSupport* m_pBoardSupport;

 protected:
  // The memory-test sequence: refused (FALSE, a log line) unless the card object's hook
  // says this process is the card's only user; otherwise the capture rings that run
  // (audio and video, channels 0 and 1) are stopped, the test runs, and exactly those
  // rings are started again, whatever the test returned. The test's result.
  BOOL RunMemoryTest(const char* pszName, const ExclusiveTest& test);

  mutable std::recursive_mutex m_csApi;

 private:
  ExclusiveUse m_exclusiveUse;
  std::mutex m_csExclusiveUse;
};

class CIoCardSdkApi : public CSdkApi {
 public:
  CIoCardSdkApi(CIoCardMainFunc* pCardMainFunc, CIoCardBoardSupport* pBoardSupport);
  ~CIoCardSdkApi() override;

  // ---- Streaming; the channel first wherever the main function takes one ----------------
  virtual BOOL AudioCaptureStart(UINT uiChannel);                              // m_csApi
  virtual BOOL AudioCaptureStop(UINT uiChannel);                               // m_csApi
  virtual BOOL VideoCaptureStart(UINT uiChannel);                              // m_csApi
  virtual BOOL VideoCaptureStop(UINT uiChannel);                               // m_csApi
  virtual BOOL EnableVideoLoopback();                                          // m_csApi
  virtual BOOL DisableVideoLoopback();                                         // m_csApi
  virtual BOOL FlushAudioPlaybackBuffer(UINT uiChannel);                       // m_csApi
  virtual BOOL FlushVideoPlaybackBuffer(UINT uiChannel);                       // m_csApi
  virtual BOOL GetAudioCaptureBufferStatus(UINT uiChannel, UINT* puiStatus);   // m_csApi
  virtual BOOL GetAudioPlaybackBufferStatus(UINT uiChannel, UINT* puiStatus);  // m_csApi
  virtual BOOL SetVideoCaptureFrameType(UINT uiChannel, UINT uiType);          // m_csApi
  virtual BOOL SetVideoPlaybackFrameType(UINT uiChannel, UINT uiType);         // m_csApi
  virtual BOOL GetVideoCaptureBufferStatus(UINT uiChannel, UINT* puiStatus);   // m_csApi
  virtual BOOL GetVideoPlaybackBufferStatus(UINT uiChannel, UINT* puiStatus);  // m_csApi
  virtual BOOL ReadOneVideoFrame(UINT uiChannel, LONGLONG* pllTimeStamp, void* pBuffer);
  virtual BOOL ReadOneVideoFrame32(UINT uiChannel, ULONG* pulTime32, void* pBuffer);
  virtual BOOL ReadOneVideoFrameAndSyncFrameTimeDiffer(UINT uiChannel, LONGLONG* pllTimeStamp, LONG* plDiffer,
                                                       void* pBuffer);
  virtual BOOL WriteOneVideoFrame(UINT uiChannel, LONGLONG llTimeStamp, const void* pBuffer);  // m_csApi
  virtual BOOL WriteOneVideoFrame32(UINT uiChannel, ULONG ulTime32, const void* pBuffer);      // m_csApi
  virtual BOOL ReadOneAudioFrame(UINT uiChannel, LONGLONG* pllTimeStamp, void* pBuffer);
  virtual BOOL ReadOneAudioFrame32(UINT uiChannel, ULONG* pulTime32, void* pBuffer);
  virtual BOOL WriteOneAudioFrame(UINT uiChannel, LONGLONG llTimeStamp, const void* pBuffer);  // m_csApi
  virtual BOOL WriteOneAudioFrame32(UINT uiChannel, ULONG ulTime32, const void* pBuffer);      // m_csApi
  virtual BOOL GetCardTimeStamp(UINT uiChannel, LONGLONG* pllTimeStamp);                       // m_csApi
  // The reference time of the sync source in force.
  virtual BOOL GetVideoSyncTimeStamp(UINT uiChannel, LONGLONG* pllTimeStamp);  // m_csTimer
  virtual BOOL GetDirectShowTimer(LONGLONG* pllTime);                          // m_csTimer
  virtual BOOL GetDirectShowTimer32(ULONG* pulTime);                           // m_csTimer
  virtual BOOL GetReservedValue2(UINT* puiValue);                              // m_csApi
  // The range memory test over channel 0's playback ring; as TestSdram.
  virtual BOOL TestSdramRange(UINT uiDmaChannel, UINT uiMode);
  // Field-phase adjustment against the genlock reference. The adjustment runs under
  // m_csApi; the half-second the card takes to settle before the result is measured
  // and logged does not hold it.
  virtual BOOL PhaseAdjust();

  CIoCardMainFunc* m_pCardMainFunc;
  CIoCardBoardSupport* m_pBoardSupport;

 protected:
  mutable std::recursive_mutex m_csTimer;
};

class CNx4400ioSdkApi : public CIoCardSdkApi {
 public:
  CNx4400ioSdkApi(CNx4400ioMainFunc* pCardMainFunc, CNx4400ioBoardSupport* pBoardSupport);
  ~CNx4400ioSdkApi() override;

  // m_csApi: the main function's key delay goes back to 128 (no shift) whatever the
  // board's restore gives; the board's result.
  BOOL RestoreDefault() override;
  // m_csApi: above 255 refused (FALSE) with neither key delay changed; else the main
  // function's key delay and then the board's; the board's result.
  BOOL SetKeyDelay(UINT uiValue) override;

  // ---- Product operations, all under m_csApi -------------------------------------------
  virtual BOOL EnableVideoDualChannelOutput();
  virtual BOOL DisableVideoDualChannelOutput();
  virtual BOOL IfSupportVideoDualChannelOutput();
  // The board's channel count, with its result.
  virtual BOOL GetMaxChannelNumber(UINT* puiNumber);
  // Nine words of FPGA registers 0x380-0x3A0 in a new block the caller releases with
  // delete[].
  virtual BOOL GetFpgaInfoBlock(ULONG** ppBlock);

  // The 32-bit word at byte 0x195000 + 4 x uiIndex of the frame memory (m_csApi).
  BOOL ReadFrameMemoryWord(UINT uiIndex, ULONG* pulValue);
  BOOL WriteFrameMemoryWord(UINT uiIndex, ULONG ulValue);

  CNx4400ioMainFunc* m_pCardMainFunc;
  CNx4400ioBoardSupport* m_pBoardSupport;
};

// Board support: the card's hardware orchestrator. Everything above the hardware layer
// reaches the card through it: the card object brings the card up and shuts it down,
// the API object applies every setting, and the stream channels take the card clock
// from it and their ring's descriptor (StreamRing.h) to the FPGA object it keeps; the
// I/O-card level's streaming block forwards each named ring operation to the FPGA
// unchanged. Only CNx4400ioBoardSupport is ever built, by CCardHardware (CardHardware.h)
// together with the card's other objects.
//
// Code groups by concern: BoardSupportBringUp.cpp (object, bus, bring-up, shutdown),
// BoardSupportFlash.cpp (configuration flash), BoardSupportSettings.cpp (stored settings, defaults, versions),
// BoardSupportRouting.cpp, BoardSupportPicture.cpp (picture controls, phases, phase
// adjustment), BoardSupportDiagnostics.cpp (tests, field interrupt, dual output, FPGA
// forwarders), BoardSupportStreaming.cpp. The rules on plain numbers are in
// BoardSupportRules.h.
//
// The order of the virtual operations follows the family's slot table and is kept
// through every class. Results are BOOLs; values come back through pointers. No
// operation throws.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "Fpga.h"
#include "NxTypes.h"
#include "SettingsInForce.h"

namespace nxplat {
class IoWindow;
}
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
class CVideoDecoderTvp5147;
class CVideoDecoderAdv7180;
class CVideoDecoderFpgaSdi;
class CVideoEncoderSaa7128;
class CVideoEncoderFpgaSdi;
class CVideoEncoderAdv7343;
class CNx4400ioAudioDecoder;
class CNx4400ioAudioEncoder;
class CIoCardAudioCodecUda1345ts;
class CAudioDecoderFpgaSdi;
class CAudioEncoderFpgaSdi;

// Makes one 16-bit PCI configuration register of a PCI Express bridge function hold a
// value: only the bridge above the card at bus uiCardBus (the function with these ids
// whose secondary to subordinate bus range holds it, the nearest if several do). 1 when
// the configuration space was reachable, 0 when not (nothing changed). uiMask plays no
// part.
BOOL FixPciExpressBridge(UINT uiVendorId, UINT uiDeviceId, UINT uiRegister, UINT uiValue, UINT uiMask, UINT uiCardBus);

// The card's objects that board support drives, typed as the product builds them. Board
// support owns none of them (CCardHardware builds and owns a card's); a part that a card
// or a test does not have stays null.
struct BoardObjects {
  CPciBridge* pPciBridge = nullptr;
  CNx4400ioFpga* pFpga = nullptr;
  CIicMaster* pIicMaster = nullptr;
  CGlobalVars* pGlobalVars = nullptr;
  CNonvolatileRam* pNvRam = nullptr;
  CAlteraFpgaAsConfig* pFpgaConfig = nullptr;
  CAlteraJtagConfig* pCpldConfig = nullptr;
  CDmaManager* pDmaManager = nullptr;
};

class CBoardSupport {
 public:
  // The chips are not given: the bring-up builds them for the card type it finds.
  CBoardSupport(UINT uiCardNumber, const BoardObjects& objects)
      : m_pPciBridge(objects.pPciBridge),
        m_pFpga(objects.pFpga),
        m_pIicMaster(objects.pIicMaster),
        m_pGlobalVars(objects.pGlobalVars),
        m_pNvRam(objects.pNvRam),
        m_pFpgaConfig(objects.pFpgaConfig),
        m_pCpldConfig(objects.pCpldConfig),
        m_uiCardNumber(uiCardNumber) {}
  CBoardSupport(const CBoardSupport&) = delete;
  CBoardSupport& operator=(const CBoardSupport&) = delete;

  // ---- Object ---------------------------------------------------------------------------
  virtual BOOL SetCardName(const std::string& strName);
  virtual BOOL SetOfflineMode();

  // ---- FPGA forwarders --------------------------------------------------------------------
  virtual BOOL EnableFieldInterrupt();
  virtual BOOL DisableFieldInterrupt();
  virtual BOOL SetControl0Bit13();
  virtual BOOL AudioCaptureStart(UINT uiChannel);
  virtual BOOL AudioCaptureStop(UINT uiChannel);
  virtual BOOL VideoCaptureStop(UINT uiChannel);
  virtual BOOL VideoCaptureStart(UINT uiChannel);
  virtual BOOL ClearControl0Bit11(UINT uiUnused);
  virtual BOOL SetControl0Bit11(UINT uiUnused);
  virtual BOOL SetControl0Bit19();
  virtual BOOL ClearControl0Bit19();
  virtual BOOL GetFieldNumber(UINT* puiNumber);
  virtual BOOL SetTimingRegister28(UINT uiValue);
  virtual BOOL SetControl0Bit10();
  virtual BOOL ClearControl0Bit10();
  virtual BOOL SetControl0Bit29();
  virtual BOOL ClearControl0Bit29();

  // ---- Bring-up and shutdown ------------------------------------------------------------------
  virtual BOOL CardDeviceInitial();
  virtual BOOL CardDeviceUninitial();

  // ---- Stored settings and versions -------------------------------------------------------------
  virtual BOOL RestoreSettings();
  virtual BOOL GetCardVersion(UINT* puiVersion);

  // ---- Bus and memory windows -------------------------------------------------------------------
  virtual BOOL InitialPciBridge(BOOL bReset);
  virtual BOOL ClosePciBridge(BOOL bReset);
  virtual BOOL MapCardMemory();
  virtual BOOL UnmapCardMemory();
  virtual BOOL RestoreDefault();
  virtual BOOL ResetPciBridge();

  // ---- Field interrupt and events -----------------------------------------------------------------
  virtual BOOL AttachFieldInterrupt();
  virtual HANDLE OpenNamedEvent(const char* pszName);
  virtual BOOL CloseEventHandle(HANDLE hEvent);

  virtual BOOL GetMemoryBaseAddress(nxplat::IoWindow** ppWindow);
  virtual BOOL GetCardTypeNumber(UINT* puiType);
  virtual BOOL GetReservedValue(UINT* puiValue);

  // ---- Identity -----------------------------------------------------------------------------------
  virtual BOOL GetDriverVersion(UINT* puiVersion);
  virtual BOOL GetBoardVersion(UINT* puiVersion);
  virtual BOOL SetBoardVersion(UINT uiVersion);
  virtual BOOL SetBoardInfo(UINT uiWord1, UINT uiMarker, UINT uiWord2, UINT uiWord3, UINT uiWord4);
  virtual BOOL GetBoardInfo(UINT* puiWord1, UINT* puiMarker, UINT* puiWord2, UINT* puiWord3, UINT* puiWord4);
  virtual BOOL GetSerialNumber(ULONG* pulSerial);
  virtual BOOL GetHostBridgeType(UINT* puiType);

  // ---- Picture controls -----------------------------------------------------------------------------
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

  virtual BOOL GetChannelSwitchDefault(BOOL* pbFlag);
  virtual BOOL SetChannelSwitchDefault(BOOL bFlag, BOOL bSave);
  virtual BOOL SetChannelSwitch(UINT uiChannel, BOOL bOn);

  // ---- Routing ----------------------------------------------------------------------------------------
  virtual BOOL GetVideoMode(UINT* puiMode);
  virtual BOOL SetVideoMode(BOOL bPal);
  virtual BOOL GetSyncMode(UINT* puiMode);
  virtual BOOL SetSyncMode(UINT uiMode);
  virtual BOOL GetVideoInputStatus(UINT uiCode, BOOL* pbLocked);
  virtual BOOL GetVideoSource(UINT uiChannel, UINT* puiCode);
  virtual BOOL SetVideoSource(UINT uiChannel, UINT uiCode);
  virtual BOOL GetVideoOutput(UINT uiChannel, UINT uiGroup, UINT* puiCode);
  virtual BOOL SetVideoOutput(UINT uiChannel, UINT uiCode);
  virtual BOOL GetVideoInputOption(UINT uiUnused, BOOL* pbOn);
  virtual BOOL SetVideoInputOption(UINT uiUnused, BOOL bOn);
  virtual BOOL GetAudioSource(UINT uiChannel, UINT* puiCode);
  virtual BOOL SetAudioSource(UINT uiChannel, UINT uiCode);
  virtual BOOL GetAudioOutput(UINT uiChannel, UINT uiGroup, UINT* puiCode);
  virtual BOOL SetAudioOutput(UINT uiChannel, UINT uiCode);

  // ---- Phases and key ---------------------------------------------------------------------------------
  virtual BOOL GetSubcarrierPhase(UINT* puiValue);
  virtual BOOL SetSubcarrierPhase(UINT uiValue);
  virtual BOOL GetLinePhase(UINT* puiValue);
  virtual BOOL SetLinePhase(UINT uiValue);
  virtual BOOL GetFieldPhase(UINT* puiValue);
  virtual BOOL SetFieldPhase(UINT uiValue);
  virtual BOOL GetKeyDelay(UINT* puiValue);
  virtual BOOL SetKeyDelay(UINT uiValue);
  virtual BOOL GetKeyMode(BOOL* pbOn);
  virtual BOOL SetKeyMode(BOOL bOn);

  virtual BOOL PulseControl0Bit2();
  virtual BOOL GetStatusBit0(UINT uiUnused);

  // ---- Configuration flash (forwarders to the programmer) -------------------------------------------------
  virtual BOOL OpenFpgaFlash();
  virtual BOOL CloseFpgaFlash();
  virtual BOOL ReadFpgaFlashToBuffer(PVOID pData, ULONG ulSize);
  virtual BOOL ReadFpgaFlashToFile(const char* pszPath);
  virtual BOOL ProgramFpgaFlashFromBuffer(PVOID pData, ULONG ulSize);
  virtual BOOL ProgramFpgaFlashFromFile(const char* pszPath);
  virtual BOOL VerifyFpgaFlashFromBuffer(PVOID pData, ULONG ulSize);
  virtual BOOL VerifyFpgaFlashFromFile(const char* pszPath);
  virtual BOOL ProgramAndVerifyFpgaFlashFromBuffer(PVOID pData, ULONG ulSize);
  virtual BOOL ProgramAndVerifyFpgaFlashFromFile(const char* pszPath);
  virtual BOOL ReconfigureFpga();
  virtual BOOL GetFpgaFlashProgress(UINT* puiOperation, UINT* puiPercent);
  virtual BOOL ReconfigureFpgaAndReset();

  // ---- Field-interrupt waits ------------------------------------------------------------------------------
  virtual BOOL WaitFieldInterruptInternal();
  virtual BOOL WaitForFieldInterrupt();

  // ---- Relays ---------------------------------------------------------------------------------------------
  // The Gets report the mode the card's relay is in (the settings in force), whichever
  // process set it.
  virtual BOOL GetVideoRelayMode(UINT uiRelay, UINT* puiMode);
  virtual BOOL SetVideoRelayMode(UINT uiRelay, UINT uiMode);
  virtual BOOL GetAudioRelayMode(UINT uiRelay, UINT* puiMode);
  virtual BOOL SetAudioRelayMode(UINT uiRelay, UINT uiMode);

  // ---- Self-tests -----------------------------------------------------------------------------------------
  virtual BOOL TestSdram();
  virtual BOOL TestRegisterAccess();
  virtual BOOL CheckChipRegisters();
  virtual BOOL TestNvRam();

  virtual BOOL GetFPGAVersion(UINT* puiVersion);

  virtual BOOL EnableVideoLoopback(UINT uiUnused);
  virtual BOOL DisableVideoLoopback(UINT uiUnused);
  virtual BOOL GetReservedValue2(UINT* puiValue);
  // The diagnostic command (stTestCommand); the length argument is not used.
  virtual BOOL Test(PVOID pCommand, UINT uiUnused);
  virtual BOOL SetGenlockEnable(BOOL bOn);

  virtual BOOL GetStatusRegister(ULONG* pulValue);
  virtual BOOL SetWriteFlag(BOOL bWrite);
  virtual BOOL SetWriteLogFileName(const char* pszName);

  virtual ~CBoardSupport();

  // ---- Messages ------------------------------------------------------------------------------------------
  // A message for the user is never shown while a card or DMA mutex is held: code
  // running under one queues it, and the caller delivers the queue (message sink with
  // its log line) once the mutex is released. The destructor delivers what is left.
  void QueueMessage(const std::string& strText);
  void FlushMessages();

  // The bus number of the card's function as the bridge found it; FALSE offline or
  // before the bridge was found.
  BOOL GetCardBusNumber(UINT* puiBus);

  // Whether a capture ring runs (its run bit); channels other than 1 are channel 0's ring.
  BOOL IsVideoCaptureRunning(UINT uiChannel, BOOL* pbRunning);
  BOOL IsAudioCaptureRunning(UINT uiChannel, BOOL* pbRunning);

  // The card's settings in force (SettingsInForce.h): the card object attaches the copy
  // in the card's shared block, which every process that has the card open sees; null
  // goes back to this object's own copy (a card assembled without a card object). A
  // board without an EEPROM store has no stored value to fall back on: FALSE.
  void AttachSettingsInForce(stCardSettingsInForce* pShared);
  // The sync mode in force for the stream channels: the one last applied to the card,
  // else the stored one, read from the EEPROM once. A frame read asks for it inside its
  // DMA mutex, where an EEPROM transfer per frame has no place.
  BOOL GetAppliedSyncMode(UINT* puiMode);
  // The key output's delay in force: the one last set, else the stored one, read from
  // the EEPROM once. The key thread asks for it at every key frame.
  BOOL GetKeyDelayInForce(UINT* puiDelay);
  void SetKeyDelayInForce(UINT uiDelay);
  // The video standard the card runs, as the last SetVideoMode of any process applied
  // it, else the stored one, read from the EEPROM once: TRUE for PAL, also when nothing
  // tells (no EEPROM store). The stamps, the stream channels and the frame-memory lines
  // of every process go by it.
  BOOL IsPalInForce();

  // ---- Named calls for the runtime ----------------------------------------------------------
  // The card object sets these while it opens the card (card mutex held, before the
  // card's threads start); any thread reads them after that.
  const std::string& GetCardName() const { return m_strCardName; }
  BOOL IsOffline() const { return m_bOffline; }
  UINT GetPciDeviceId() const { return m_uiPciDeviceId; }
  // The card type word and mode (the open flags' mode bits) the card was opened with.
  void SetOpenCardType(UINT uiCardType, UINT uiMode) {
    m_uiOpenCardType = uiCardType;
    m_uiMode = uiMode;
  }
  // The open's relay policy: 0 sets the relays normal when the card comes up, 1 leaves
  // them as they are.
  void SetRelayPolicy(UINT uiPolicy) { m_uiRelayPolicy = uiPolicy; }
  UINT GetRelayPolicy() const { return m_uiRelayPolicy; }
  // A process that joins a card already up takes the board version the bring-up read
  // instead of reading the EEPROM.
  void AdoptBoardVersion(UINT uiVersion) { m_uiBoardVersion = uiVersion; }
  // The card's device held open from the start of the card's open in this process to
  // the end of its close (the bridge's HoldCardDevice), so that the card's state lives as
  // long as some process has it open. Called by the card object's open and close.
  BOOL HoldCardDevice();
  void ReleaseCardDevice();
  // The card's bridge and FPGA, fixed for this object's life, for any thread: the
  // bridge for DMA (a transfer only under its engine's DMA mutex), the FPGA for the ring
  // operations (each one step under the FPGA mutex).
  CPciBridge* GetPciBridge() const { return m_pPciBridge; }
  CFpga* GetFpga() const { return m_pFpga; }
  // Brackets the EEPROM settings pass of a first open (card mutex held): each stored
  // byte read once. Nothing without an EEPROM store.
  void BeginSettingsPass();
  void EndSettingsPass();
  // Whether a Set writes the setting back to the EEPROM; the card object turns it off
  // while it re-applies stored settings (card mutex held).
  void SetSaveSettings(BOOL bSave) { m_bSaveSettings = bSave; }
  BOOL GetSaveSettings() const { return m_bSaveSettings; }

  // Tests reach the data below through HardwareTestAccess (tests/common/hardware_test_access.h).
  friend struct HardwareTestAccess;

 protected:
  BOOL m_bFieldInterruptReady = FALSE;
  CPciBridge* m_pPciBridge = nullptr;
  CFpga* m_pFpga = nullptr;
  // The card's I2C master: the EEPROM and every chip hang on its one bus.
  CIicMaster* m_pIicMaster = nullptr;
  CGlobalVars* m_pGlobalVars = nullptr;
  CNonvolatileRam* m_pNvRam = nullptr;
  CAlteraFpgaAsConfig* m_pFpgaConfig = nullptr;
  CAlteraJtagConfig* m_pCpldConfig = nullptr;
  CVideoDecoder* m_pVideoDecoder[4] = {};
  CVideoEncoder* m_pVideoEncoder[4] = {};
  CAudioDecoder* m_pAudioDecoder[4] = {};
  CAudioEncoder* m_pAudioEncoder[4] = {};
  std::string m_strCardName;
  UINT m_uiCardNumber = 0;
  UINT m_uiOpenCardType = 0x1600;
  UINT m_uiPciDeviceId = 0;
  UINT m_uiHostBridgeType = 0;
  UINT m_uiBoardVersion = 0x00010000;
  UINT m_uiFpgaVersion = 0;
  UINT m_uiDriverVersion = 0;
  BOOL m_bOffline = FALSE;
  UINT m_uiMode = 0;
  nxplat::IoWindow* m_pFrameMemory = nullptr;
  BOOL m_bSaveSettings = TRUE;
  UINT m_uiVideoSource[4] = {};
  UINT m_uiAudioSource[4] = {};
  UINT m_uiRelayPolicy = 0;
  UINT m_uiLastVideoSource = 0;
  // The field-event thread's notification is registered (once per open bridge).
  BOOL m_bFieldNotifyAttached = FALSE;

 protected:
  // Whether the EEPROM's settings area was ever written: the sync code and channel 0's
  // sources all blank (a code is never stored as a blank byte) is Blank, any of them
  // read as stored is Written, which this object remembers (once written it stays so).
  // Unknown when a read failed and none showed the area written.
  enum class SettingsArea { Blank, Written, Unknown };
  SettingsArea ReadSettingsArea();
  // The area as the Gets take it: one whose part does not answer reads as never written.
  BOOL SettingsAreaBlank() { return ReadSettingsArea() != SettingsArea::Written ? TRUE : FALSE; }
  // A stored value as its Get reports it: on a blank settings area a blank byte stands
  // for the factory value uiDefault. The read and the check keep the bus, so a first
  // store's fill (SettingsStore) in another thread or process is seen whole or not at
  // all. The read's result; nothing delivered when it fails.
  BOOL ReadStoredValue(const std::function<BOOL(UINT*)>& read, UINT uiDefault, UINT* puiValue);
  // The store, for a Set about to write its setting: on a blank settings area the
  // factory value of every blank setting is written first, so the Set changes no other
  // Get and a value of 255 counts as stored; on one marked written but without the sync
  // code (the fill's last byte), the factory code of each blank mark. A read that fails
  // leaves the area unknown: nothing is filled then, and the next store looks again.
  CNonvolatileRam* SettingsStore();
  // The point of a settings Set between its EEPROM store and its programming of the card
  // (the test seam below). Each Set holds the card's I2C bus (CIicBusHold on
  // m_pIicMaster) from before its store until its programming is done, whether saving
  // is on or not: Sets of several threads and processes are applied one at a time, so
  // the stored value is the one the card runs. Where both are held, the bus comes first
  // and the FPGA mutex inside it; no path takes the bus while it holds the FPGA mutex.
  void SettingPause() {
    if (m_fnSettingPause) m_fnSettingPause();
  }
  // SetSyncMode's wait for the reference to lock: FALSE when it did not.
  BOOL WaitForSyncLock(UINT uiMode, UINT uiFirstSleepMs);
  // The hardware part of SetSyncMode once the mode is decided.
  void ApplySyncMode(UINT uiMode, BOOL bEncoder1Internal);
  // The picture-control rule shared by contrast, brightness and hue.
  enum class PictureControl { Contrast, Brightness, Hue };
  BOOL SetPictureControl(PictureControl eControl, UINT uiChannel, UINT uiValue);

 private:
  std::mutex m_csMessages;
  std::vector<std::string> m_vPendingMessages;
  stCardSettingsInForce& SettingsInForce() { return *m_pSettingsInForce.load(std::memory_order_acquire); }
  // A word of the settings in force, or the stored value (read once through pGetStored)
  // while nothing has applied it.
  BOOL GetInForce(uint32_t stCardSettingsInForce::*pWord, BOOL (CBoardSupport::*pGetStored)(UINT*), UINT* puiValue);
  stCardSettingsInForce m_ownSettingsInForce{
      stCardSettingsInForce::kUnknown, stCardSettingsInForce::kUnknown, stCardSettingsInForce::kUnknown, {}, {}};
  // SettingsStore's fill of a blank area, and of the blank marks of one already marked
  // (bKnownBlank: the caller found all three blank); TRUE when every byte was read and
  // every byte written was taken.
  BOOL StoreFactoryOverBlankSettings();
  BOOL StoreFactoryMarks(BOOL bKnownBlank);
  // One step of those: write() where blank() finds the byte blank in reads the part
  // answered. FALSE, with nothing written, when a read failed (a byte that did not
  // answer is not taken for blank), and when the write was refused.
  static BOOL StoreFactoryIfBlank(const std::function<BOOL()>& blank, const std::function<BOOL()>& write);
  // The settings area was found written (it never goes blank again).
  std::atomic<bool> m_bSettingsStored{false};
  // This object's fill ran, or found nothing to fill, and the part took every byte: not
  // run again.
  std::atomic<bool> m_bFactoryFilled{false};
  std::atomic<stCardSettingsInForce*> m_pSettingsInForce{&m_ownSettingsInForce};
  // Test seam (HardwareTestAccess): every settings Set of this object calls it once, with
  // the I2C bus held (not the FPGA mutex), between its EEPROM store and its programming
  // of the card: after the store where the Set stores first, before it for the picture
  // controls and the key mode, which program first; also with saving off. Set before
  // the setters run.
  std::function<void()> m_fnSettingPause;
};

class CIoCardBoardSupport : public CBoardSupport {
 public:
  CIoCardBoardSupport(UINT uiCardNumber, const BoardObjects& objects)
      : CBoardSupport(uiCardNumber, objects),
        m_pPciBridge(objects.pPciBridge),
        m_pFpga(objects.pFpga),
        m_pNvRam(objects.pNvRam),
        m_pDmaManager(objects.pDmaManager) {}

  BOOL GetFieldNumber(UINT* puiNumber) override;
  BOOL CardDeviceInitial() override;
  BOOL CardDeviceUninitial() override;
  BOOL RestoreSettings() override;
  BOOL InitialPciBridge(BOOL bReset) override;
  BOOL ClosePciBridge(BOOL bReset) override;
  BOOL MapCardMemory() override;
  BOOL UnmapCardMemory() override;
  BOOL RestoreDefault() override;
  BOOL TestSdram() override;
  BOOL Test(PVOID pCommand, UINT uiUnused) override;

  // The card clock: 64-bit and 32-bit reads, unscaled. Without a card, the SDK clock
  // in milliseconds times 100, whose low word is the 32-bit read.
  virtual BOOL GetDirectShowTimer(LONGLONG* pllTime);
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
  virtual BOOL GetReferenceTimeStamp(UINT uiSelect, LONGLONG* pllTime, UINT uiSyncMode);
  virtual BOOL ReleaseVideoCaptureBuffer(UINT uiChannel);
  virtual BOOL GetVideoSyncTimeStamp(LONGLONG* pllTime, UINT uiChannel);
  virtual BOOL GetVideoPlaybackReadIndex(UINT* puiIndex, UINT uiChannel);
  virtual BOOL GetVideoPlaybackWriteIndex(UINT* puiIndex, UINT uiChannel);
  virtual BOOL GetVideoPlaybackFreeCount(UINT* puiCount, UINT uiChannel);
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
  virtual BOOL SetAudioPlaybackFrameIndex(UINT uiIndex, UINT uiChannel);
  virtual BOOL CommitAudioPlaybackBuffer(UINT uiChannel);
  // Two stored EEPROM bytes that neither the library nor the demo gives a meaning.
  virtual BOOL SetNvByte94(UINT uiValue);
  virtual BOOL GetNvByte94(UINT* puiValue);
  virtual BOOL SetNvByte95(UINT uiValue);
  virtual BOOL GetNvByte95(UINT* puiValue);

  // Reserved slots: nothing calls them; each does nothing and returns TRUE.
  virtual BOOL Reserved0(UINT);
  virtual BOOL Reserved1(UINT);
  virtual BOOL Reserved2(UINT, UINT);
  virtual BOOL Reserved3(UINT, UINT);
  virtual BOOL Reserved4(UINT, UINT, UINT);
  virtual BOOL Reserved5(UINT, UINT);
  virtual BOOL Reserved6(UINT);
  virtual BOOL Reserved7(UINT, UINT);
  virtual BOOL Reserved8(UINT);
  virtual BOOL Reserved9(UINT);
  virtual BOOL Reserved10(UINT, UINT);
  virtual BOOL Reserved11(UINT, UINT);
  virtual BOOL Reserved12(UINT, UINT);
  virtual BOOL Reserved13(UINT, UINT);
  virtual BOOL Reserved14(UINT);
  virtual BOOL Reserved15(UINT);
  virtual BOOL Reserved16(UINT);
  virtual BOOL Reserved17(UINT, UINT);
  virtual BOOL Reserved18(UINT, UINT);
  virtual BOOL Reserved19(UINT, UINT);
  virtual BOOL Reserved20(UINT, UINT);
  virtual BOOL Reserved21(UINT);

  // Bounded waits for a capture ring's lock acknowledge (the FPGA's), for the capture
  // handshake in place of an open-ended poll of IsVideoCaptureLocked.
  BOOL WaitVideoCaptureLocked(UINT uiChannel);
  BOOL WaitAudioCaptureLocked(UINT uiChannel);

  // Automatic field-phase adjustment against the genlock reference (1 done, 0 refused
  // or out of range), and its first step, the choice of the measured decoder group.
  // PhaseAdjust is PhaseAdjustApply, the settling time, then PhaseAdjustReport; a caller
  // that holds a lock around the adjustment runs the three itself and lets the lock go
  // before the wait.
  BOOL PhaseAdjust();
  BOOL SelectPhaseReference(UINT uiVideoSource);
  // The adjustment without its wait: the checks, the measurement and the new field
  // phase, with their log lines. TRUE when the adjustment was made or none was needed.
  BOOL PhaseAdjustApply();
  // After the settling time: measures again and logs the result.
  void PhaseAdjustReport();
  static constexpr uint32_t kPhaseSettleMs = 500;

  // DMA test of channel 0's eight playback buffers: uiMode 1 writes only, 2 reads only,
  // 0 both and compares, any other value both without comparing.
  BOOL TestSdramRange(UINT uiDmaChannel, UINT uiMode);

  // One 32-bit word of the mapped frame memory at byte 0x195000 + 4 x uiIndex; FALSE
  // (nothing moved) when the word lies outside the window or nothing is mapped.
  BOOL ReadFrameMemoryWord(UINT uiIndex, ULONG* pulValue);
  BOOL WriteFrameMemoryWord(UINT uiIndex, ULONG ulValue);

  friend struct HardwareTestAccess;

 protected:
  // The I/O level's own views of the card's objects.
  CPciBridge* m_pPciBridge = nullptr;
  CIoCardFpga* m_pFpga = nullptr;
  CNonvolatileRam* m_pNvRam = nullptr;
  CDmaManager* m_pDmaManager = nullptr;

 public:
  // Card-memory test geometry.
  static constexpr UINT kSdramTestBlocks = 16;
  static constexpr UINT kSdramTestBlockBytes = 1u << 20;
  static constexpr UINT kRangeTestBase = 0x7E9000;
  static constexpr UINT kRangeTestEnd = 0xE3D000;
  static constexpr UINT kRangeTestBlockBytes = 829440;
  static constexpr UINT kFrameMemoryWordBase = 0x195000;
  // Read-back buffer preset of the memory test.
  static constexpr ULONG kSdramReadPreset = 0x55AA55AA;
};

class CNx4400ioBoardSupport : public CIoCardBoardSupport {
 public:
  CNx4400ioBoardSupport(UINT uiCardNumber, const BoardObjects& objects)
      : CIoCardBoardSupport(uiCardNumber, objects), m_pFpga(objects.pFpga) {}
  ~CNx4400ioBoardSupport() override;

  BOOL CardDeviceInitial() override;
  BOOL CardDeviceUninitial() override;
  BOOL RestoreSettings() override;
  BOOL RestoreDefault() override;
  BOOL GetCardTypeNumber(UINT* puiType) override;
  BOOL SetVideoMode(BOOL bPal) override;
  BOOL SetSyncMode(UINT uiMode) override;
  BOOL GetVideoInputStatus(UINT uiCode, BOOL* pbLocked) override;
  BOOL SetVideoSource(UINT uiChannel, UINT uiCode) override;
  BOOL SetAudioSource(UINT uiChannel, UINT uiCode) override;

  // ---- The product's own slots ------------------------------------------------------------------------
  virtual BOOL SetDualOutputMode(UINT uiMode);
  virtual BOOL EnableVideoDualChannelOutput();
  virtual BOOL DisableVideoDualChannelOutput();
  virtual BOOL IsVideoDualChannelOutput();
  virtual BOOL IfSupportVideoDualChannelOutput();
  virtual BOOL GetRegister54(ULONG* pulValue);
  virtual BOOL GetMaxChannelNumber(UINT* puiNumber);
  virtual BOOL GetStatusRegisterNx(ULONG* pulValue);

  // For a process that joins a card another process brought up: builds the chip
  // objects of the card type the FPGA reports, without a single bus transfer, so that
  // settings and status work here too. Refuses an unknown type (unless offline) and an
  // FPGA version the library cannot drive, like the bring-up.
  BOOL AttachCardDevices();

  // Diagnostic-channel reads. The information block is nine words, owned by the caller
  // (release with delete[]).
  BOOL GetFpgaInfoBlock(ULONG** ppBlock);
  BOOL GetTsStatus(ULONG* pulValue);
  BOOL GetStatus(ULONG* pulValue);

  friend struct HardwareTestAccess;

 private:
  CNx4400ioFpga* m_pFpga = nullptr;
  CVideoDecoderTvp5147* m_pVideoDecoderTvp5147 = nullptr;
  CVideoDecoderAdv7180* m_pVideoDecoderAdv7180A = nullptr;
  CVideoDecoderAdv7180* m_pVideoDecoderAdv7180B = nullptr;
  CVideoDecoderFpgaSdi* m_pVideoDecoderSdi = nullptr;
  CVideoEncoderSaa7128* m_pVideoEncoderSaa7128 = nullptr;
  CVideoEncoderFpgaSdi* m_pVideoEncoderSdi = nullptr;
  CVideoEncoderAdv7343* m_pVideoEncoderAdv7343 = nullptr;
  CNx4400ioAudioDecoder* m_pCardAudioDecoder = nullptr;
  CNx4400ioAudioEncoder* m_pCardAudioEncoder = nullptr;
  CIoCardAudioCodecUda1345ts* m_pAudioCodec = nullptr;
  CAudioDecoderFpgaSdi* m_pAudioDecoderSdi = nullptr;
  CAudioEncoderFpgaSdi* m_pAudioEncoderSdi = nullptr;
  UINT m_uiCardType = 0x7300;

  // The card type the FPGA reports, checked (unknown types are 0x7300 offline) and
  // passed through the version gate; FALSE when the card is refused.
  BOOL ReadAcceptedCardType(UINT* puiType);
  // Builds the chips of a type and fills the four arrays; bInitialise also starts the
  // codec. Chips left from before are deleted first.
  void CreateChips(UINT uiType, BOOL bInitialise);
  // Deletes every chip and clears the members and the four arrays.
  void DeleteChips();
};

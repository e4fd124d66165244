// The one way tests and benchmarks reach inside a card's hardware objects. Board support,
// the FPGA and the PCI bridge keep their data to themselves (private, or protected where
// their product classes need it) and offer the layers above a few named calls; each of
// these classes, and the chips whose state a test sets, names HardwareTestAccess its
// friend, and this header is the only place that friendship is used. An accessor gives a
// reference to one member, so a test reads or sets it:
//
//   HardwareTestAccess::CardNumber(*board) = 2;
//   EXPECT_EQ(HardwareTestAccess::VideoSource(*board)[0], 35u);
//
// What a test can do through a named call (SetOfflineMode, SetRegisterWindow,
// SetSaveSettings, SetRelayPolicy, GetPciBridge, ...) it does through that call; the
// seams that assemble a card differently are CCardHardware::Options (CardHardware.h).
#pragma once

#include <functional>
#include <string>

#include "AudioCodec.h"
#include "BoardSupport.h"
#include "Fpga.h"
#include "IicMaster.h"
#include "PciBridge.h"
#include "VideoDecoder.h"

struct HardwareTestAccess {
  // ---- PCI bridge ----------------------------------------------------------------------------
  static UINT (&TypeCardCount(CPciBridge& b))[CPciBridge::kMaxTypes] { return b.m_uiTypeCardCount; }
  static UINT (&TypeNo(CPciBridge& b))[CPciBridge::kMaxTypes] { return b.m_uiTypeNo; }
  static UINT& CardTypeNo(CPciBridge& b) { return b.m_uiCardTypeNo; }
  static UINT& VendorId(CPciBridge& b) { return b.m_uiVendorId; }
  static UINT& DeviceId(CPciBridge& b) { return b.m_uiDeviceId; }
  static UINT& OpenIndex(CPciBridge& b) { return b.m_uiOpenIndex; }
  static PlxDeviceObject*& Device(CPlxPciBridge& b) { return b.m_pDevice; }
  static PlxDeviceKey& DeviceKey(CPlxPciBridge& b) { return b.m_DeviceKey; }
  static BOOL& PlxRegistersMapped(CPlxPciBridge& b) { return b.m_bPlxRegistersMapped; }
  static nxplat::IoWindow*& PlxRegisters(CPlxPciBridge& b) { return b.m_pulPlxRegisters; }
  static PlxNotifyObject*& NotifyLocal1Ex(CPlxPciBridge& b) { return b.m_pNotifyLocal1Ex; }

  // ---- FPGA ----------------------------------------------------------------------------------
  static nxplat::Handle& FpgaLock(CFpga& f) { return f.m_pFpgaLock; }
  static CPciBridge*& PciBridge(CFpga& f) { return f.m_pPciBridge; }
  static ULONG& L3Shadow(CIoCardFpga& f) { return f.m_ulL3Shadow; }
  static UINT& CardType(CNx4400ioFpga& f) { return f.m_uiCardType; }

  // ---- Board support -------------------------------------------------------------------------
  static UINT& CardNumber(CBoardSupport& b) { return b.m_uiCardNumber; }
  static UINT& PciDeviceId(CBoardSupport& b) { return b.m_uiPciDeviceId; }
  static UINT& FpgaVersion(CBoardSupport& b) { return b.m_uiFpgaVersion; }
  static nxplat::IoWindow*& FrameMemory(CBoardSupport& b) { return b.m_pFrameMemory; }
  static UINT (&VideoSource(CBoardSupport& b))[4] { return b.m_uiVideoSource; }
  static UINT (&AudioSource(CBoardSupport& b))[4] { return b.m_uiAudioSource; }
  // Called by every settings Set between its EEPROM store and its programming of the
  // card, with the card's I2C bus held: a test stops a Set there.
  static std::function<void()>& SettingPause(CBoardSupport& b) { return b.m_fnSettingPause; }
  static CGlobalVars*& GlobalVars(CBoardSupport& b) { return b.m_pGlobalVars; }
  static CAlteraFpgaAsConfig*& FpgaConfig(CBoardSupport& b) { return b.m_pFpgaConfig; }
  static CAlteraJtagConfig*& CpldConfig(CBoardSupport& b) { return b.m_pCpldConfig; }
  static CVideoDecoder* (&VideoDecoder(CBoardSupport& b))[4] { return b.m_pVideoDecoder; }
  static CVideoEncoder* (&VideoEncoder(CBoardSupport& b))[4] { return b.m_pVideoEncoder; }
  static CAudioDecoder* (&AudioDecoder(CBoardSupport& b))[4] { return b.m_pAudioDecoder; }
  static CAudioEncoder* (&AudioEncoder(CBoardSupport& b))[4] { return b.m_pAudioEncoder; }
  // The I/O level's and the product's own views of the card's objects.
  static CPciBridge*& PciBridge(CIoCardBoardSupport& b) { return b.m_pPciBridge; }
  static CNonvolatileRam*& NvRam(CIoCardBoardSupport& b) { return b.m_pNvRam; }
  static CDmaManager*& DmaManager(CIoCardBoardSupport& b) { return b.m_pDmaManager; }
  static CNx4400ioFpga*& Fpga(CNx4400ioBoardSupport& b) { return b.m_pFpga; }
  static CIicMaster*& IicMaster(CNx4400ioBoardSupport& b) { return b.m_pIicMaster; }
  static UINT& CardType(CNx4400ioBoardSupport& b) { return b.m_uiCardType; }
  static CVideoDecoderTvp5147*& VideoDecoderTvp5147(CNx4400ioBoardSupport& b) { return b.m_pVideoDecoderTvp5147; }
  static CIoCardAudioCodecUda1345ts*& AudioCodec(CNx4400ioBoardSupport& b) { return b.m_pAudioCodec; }

  // ---- Chips ---------------------------------------------------------------------------------
  static BOOL& AltInputMap(CVideoDecoderAdv7180& d) { return d.m_bAltInputMap; }
  static uint8_t (&Data0Shadow(CAudioCodecUda1345ts& c))[4] { return c.m_aucData0Shadow; }
  static BOOL& UsePro(CIicMasterPro& m) { return m.m_bUsePro; }
};

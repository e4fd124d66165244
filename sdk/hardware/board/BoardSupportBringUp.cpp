// Board support: the object, the bus and its memory windows, chip bring-up per card
// type, shutdown, the PCI Express bridge fix-up and the small operations on name, log
// and card type.
#include "BoardSupport.h"

#include <nxplatform/clock.h>
#include <nxplatform/message_sink.h>
#include <nxplatform/pci_config.h>

#include "AudioCodec.h"
#include "BoardSupportRules.h"
#include "GlobalVars.h"
#include "LogFile.h"
#include "NonvolatileRam.h"
#include "PciBridge.h"
#include "PlxApi.h"
#include "VideoDecoder.h"
#include "VideoEncoder.h"

using namespace BoardRules;

// ---- PCI Express bridge fix-up ----------------------------------------------------------

BOOL FixPciExpressBridge(UINT uiVendorId, UINT uiDeviceId, UINT uiRegister, UINT uiValue, UINT /*uiMask*/,
                         UINT uiCardBus) {
  // Without configuration-space access this is the only FALSE result; a missing bridge, an
  // unreadable register or a value already in place all return TRUE.
  if (!nxplat::PciConfigReady()) return FALSE;
  // The card's own bridge is the function whose secondary..subordinate bus range holds
  // the card; of several (a switch above it), the nearest.
  nxplat::PciAddress target = nxplat::kNoPciDevice;
  // Starts above the widest possible bus range (255), so the first bridge that holds the card
  // always wins; a later one replaces it only with a strictly smaller span. For example, a switch
  // port over buses 2..5 (span 3) loses to a bridge over 4..4 (span 0) when the card is on bus 4.
  UINT uiBestSpan = 0x100;
  // At most eight instances of the vendor/device pair are looked at, and the search stops at the
  // first index that finds none.
  for (uint32_t index = 0; index < 8; ++index) {
    const nxplat::PciAddress a = nxplat::PciFindDevice(uint16_t(uiVendorId), uint16_t(uiDeviceId), index);
    if (a == nxplat::kNoPciDevice) break;
    uint16_t busWord = 0, subWord = 0;
    // In the standard bridge header, offset 0x18 holds the primary bus in its low byte and the
    // secondary bus in its high byte, and offset 0x1A holds the subordinate bus in its low byte. A
    // function whose registers cannot be read is skipped, not treated as fatal.
    if (!nxplat::PciConfigRead16(a, 0x18, &busWord) || !nxplat::PciConfigRead16(a, 0x1A, &subWord)) continue;
    const UINT uiSecondary = busWord >> 8;
    const UINT uiSubordinate = subWord & 0xFF;
    if (uiCardBus < uiSecondary || uiCardBus > uiSubordinate) continue;
    if (uiSubordinate - uiSecondary < uiBestSpan) {
      uiBestSpan = uiSubordinate - uiSecondary;
      target = a;
    }
  }
  // No bridge above the card is not an error: the card may sit behind some other bridge.
  if (target == nxplat::kNoPciDevice) return TRUE;
  uint16_t current = 0;
  if (!nxplat::PciConfigRead16(target, uiRegister, &current)) return TRUE;
  // Writes only when the value differs, so a repeated bring-up leaves the register alone and logs
  // nothing.
  if (current != uint16_t(uiValue)) {
    nxplat::PciConfigWrite16(target, uiRegister, uint16_t(uiValue));
    g_LogFile.Write("FixPciExpressBridge %02x:%02x.%x reg 0x%x: 0x%04x -> 0x%04x",
                    static_cast<unsigned>(nxplat::PciBus(target)), static_cast<unsigned>(nxplat::PciSlot(target)),
                    static_cast<unsigned>(nxplat::PciFunctionNumber(target)), uiRegister,
                    static_cast<unsigned>(current), uiValue & 0xFFFF);
  }
  return TRUE;
}

// ---- Object -----------------------------------------------------------------------------

CBoardSupport::~CBoardSupport() { FlushMessages(); }

// Any thread may queue a message; it is shown only when FlushMessages runs.
void CBoardSupport::QueueMessage(const std::string& strText) {
  std::lock_guard<std::mutex> lock(m_csMessages);
  m_vPendingMessages.push_back(strText);
}

void CBoardSupport::FlushMessages() {
  std::vector<std::string> messages;
  {
    std::lock_guard<std::mutex> lock(m_csMessages);
    // The pending list is swapped out under the lock and shown after the lock is released, so a
    // message box that blocks does not stop other threads from queuing.
    messages.swap(m_vPendingMessages);
  }
  for (const std::string& text : messages) nxplat::ShowMessage(text);
}

// The name goes to each component that exists; absent ones are skipped, and the result is always
// TRUE.
BOOL CBoardSupport::SetCardName(const std::string& strName) {
  m_strCardName = strName;
  if (m_pGlobalVars) m_pGlobalVars->SetCardName(strName);
  if (m_pPciBridge) m_pPciBridge->SetName(strName);
  if (m_pFpga) m_pFpga->SetName(strName);
  return TRUE;
}

BOOL CBoardSupport::SetOfflineMode() {
  // The flag is set before the components hear of it. Offline mode later skips the card-count
  // check in InitialPciBridge and makes GetCardBusNumber fail.
  m_bOffline = TRUE;
  if (m_pGlobalVars) m_pGlobalVars->SetOfflineMode();
  if (m_pPciBridge) m_pPciBridge->SetOfflineMode();
  if (m_pFpga) m_pFpga->SetOfflineMode();
  if (m_pNvRam) m_pNvRam->SetOfflineMode();
  return TRUE;
}

void CBoardSupport::BeginSettingsPass() {
  if (m_pNvRam) m_pNvRam->BeginSettingsPass();
}

void CBoardSupport::EndSettingsPass() {
  if (m_pNvRam) m_pNvRam->EndSettingsPass();
}

BOOL CBoardSupport::GetCardBusNumber(UINT* puiBus) {
  // Only a PLX bridge can report a bus number; for any other bridge type the cast gives null and
  // the call fails.
  auto* pPlx = dynamic_cast<CPlxPciBridge*>(m_pPciBridge);
  if (!puiBus || m_bOffline || !pPlx) return FALSE;
  return pPlx->GetDeviceBusNumber(puiBus);
}

// Requires a bridge object; unlike SetCardName, nothing here checks for null.
BOOL CBoardSupport::ResetPciBridge() { return m_pPciBridge->Reset(); }

BOOL CBoardSupport::GetMemoryBaseAddress(nxplat::IoWindow** ppWindow) {
  if (!ppWindow) return FALSE;
  *ppWindow = m_pFrameMemory;
  return TRUE;
}

BOOL CBoardSupport::GetCardTypeNumber(UINT* puiType) { return m_pFpga->GetCardType(puiType); }

BOOL CNx4400ioBoardSupport::GetCardTypeNumber(UINT* puiType) {
  if (!puiType) return FALSE;
  UINT uiType = 0;
  // Names the m_pFpga reached through CIoCardBoardSupport. The caller's value is written only when
  // the read succeeds.
  if (!CIoCardBoardSupport::m_pFpga->GetCardType(&uiType)) return FALSE;
  *puiType = uiType;
  return TRUE;
}

BOOL CBoardSupport::GetStatusRegister(ULONG* pulValue) { return m_pFpga->GetStatusRegister(pulValue); }

BOOL CBoardSupport::SetWriteFlag(BOOL bWrite) {
  // The log is global, so this affects every board object in the process.
  g_LogFile.SetWriteFlag(bWrite);
  return TRUE;
}

BOOL CBoardSupport::SetWriteLogFileName(const char* pszName) { return g_LogFile.SetLogFileName(pszName); }

// ---- Bus ---------------------------------------------------------------------------------

BOOL CBoardSupport::HoldCardDevice() { return m_pPciBridge->HoldCardDevice(m_uiCardNumber); }
void CBoardSupport::ReleaseCardDevice() { m_pPciBridge->ReleaseCardDevice(); }

BOOL CBoardSupport::InitialPciBridge(BOOL bReset) {
  UINT uiCount = 0;
  if (!m_pPciBridge->GetCardNumber(&uiCount)) {
    g_LogFile.Write("CBoardSupport::InitialPciBridge GetCardNumber err:%d", static_cast<int>(uiCount));
    return FALSE;
  }
  // m_uiCardNumber counts from zero. With one card present, card number 1 gives 2 > 1 and fails.
  // Offline, the count is not checked.
  if (!m_bOffline && m_uiCardNumber + 1 > uiCount) {
    g_LogFile.Write("CBoardSupport::InitialPciBridge err:CardNumber+1:%d,CardNumber:%d",
                    static_cast<int>(m_uiCardNumber + 1), static_cast<int>(uiCount));
    return FALSE;
  }
  if (!m_pPciBridge->Find(m_uiCardNumber)) {
    g_LogFile.Write("%s", "CBoardSupport::InitialPciBridge Find err");
    return FALSE;
  }
  // Open uses the index set here, so this call must come first.
  m_pPciBridge->SetOpenIndex(m_uiCardNumber);
  if (!m_pPciBridge->Open()) {
    g_LogFile.Write("%s", "CBoardSupport::InitialPciBridge Open err");
    return FALSE;
  }
  // Read only once Open has succeeded.
  m_uiPciDeviceId = m_pPciBridge->GetCardTypeNo();
  // The bridge settles after its reset; a process joining a card already up resets
  // nothing and waits for nothing.
  if (bReset) {
    m_pPciBridge->Reset();
    nxplat::SleepMs(200);
  }
  return TRUE;
}

BOOL CIoCardBoardSupport::InitialPciBridge(BOOL bReset) {
  if (!CBoardSupport::InitialPciBridge(bReset)) return FALSE;
  CPciBridge* pBridge = m_pPciBridge;
  if (bReset) {
    // The channels are closed before reopening, so each open starts from the closed state whatever
    // an earlier process left.
    pBridge->CloseDmaChannel(0);
    pBridge->CloseDmaChannel(1);
    if (!pBridge->OpenDmaChannel(0)) {
      g_LogFile.Write("%s", "dma open 0 err");
      return FALSE;
    }
    if (!pBridge->OpenDmaChannel(1)) {
      g_LogFile.Write("%s", "dma open 1 err");
      return FALSE;
    }
    if (!pBridge->EnableDmaInterrupt(0)) {
      g_LogFile.Write("%s", "dma Interrupt 0 enable err");
      return FALSE;
    }
    if (!pBridge->EnableDmaInterrupt(1)) {
      g_LogFile.Write("%s", "dma Interrupt 1 enable err");
      return FALSE;
    }
  }
  // Registration runs with or without a reset, because registrations belong to this process's
  // handle. If channel 0 fails to register, channel 1 is not tried, and one log line covers both.
  if (!pBridge->RegisterDmaInterrupt(0) || !pBridge->RegisterDmaInterrupt(1)) {
    g_LogFile.Write("%s", "dma Interrupt 0 reg err");
    return FALSE;
  }
  return TRUE;
}

// Every step runs whatever an earlier one gave, so a failing step leaves nothing open
// that a later one would have closed; the result tells whether all of them succeeded.
BOOL CBoardSupport::ClosePciBridge(BOOL bReset) {
  // The windows were mapped through the bridge handle, so they are released before Close drops
  // that handle.
  UnmapCardMemory();
  BOOL bOk = TRUE;
  // The field interrupt is the card's, not this process's: other processes still
  // waiting on it keep it until the last one closes.
  if (bReset && !m_pPciBridge->DisableLocalInterrupt(1)) bOk = FALSE;
  if (!m_pPciBridge->Close()) bOk = FALSE;
  // The driver dropped this process's registrations with its handle.
  m_bFieldInterruptReady = FALSE;
  m_bFieldNotifyAttached = FALSE;
  return bOk;
}

BOOL CIoCardBoardSupport::ClosePciBridge(BOOL bReset) {
  BOOL bOk = TRUE;
  if (bReset) {
    // The DMA interrupts are disabled before their channels close. A failure is recorded, but
    // every remaining step still runs.
    for (UINT c = 0; c < 2; ++c)
      if (!m_pPciBridge->DisableDmaInterrupt(c)) bOk = FALSE;
    for (UINT c = 0; c < 2; ++c)
      if (!m_pPciBridge->CloseDmaChannel(c)) bOk = FALSE;
  }
  // The base close runs last, after the DMA channels that depend on its handle are shut.
  if (!CBoardSupport::ClosePciBridge(bReset)) bOk = FALSE;
  return bOk;
}

// ---- Memory windows -----------------------------------------------------------------------

BOOL CBoardSupport::MapCardMemory() {
  // BAR 2 (frame memory) is required. If it fails, nothing else is mapped.
  if (!m_pPciBridge->MapBar(2, &m_pFrameMemory)) return FALSE;
  nxplat::IoWindow* pWindow = nullptr;
  // BAR 3 is optional here. When it fails, the FPGA gets a null window, and only the PLX register
  // mapping decides the result.
  m_pFpga->SetRegisterWindow(m_pPciBridge->MapBar(3, &pWindow) ? pWindow : nullptr);
  return m_pPciBridge->MapPlxRegisters();
}

BOOL CIoCardBoardSupport::MapCardMemory() {
  nxplat::IoWindow* pFrame = nullptr;
  nxplat::IoWindow* pRegisters = nullptr;
  // Both BARs are required for this card family.
  if (!m_pPciBridge->MapBar(2, &pFrame)) return FALSE;
  if (!m_pPciBridge->MapBar(3, &pRegisters)) return FALSE;
  // The fields change only after both maps succeed, so a failure leaves the previous values in
  // place.
  m_pFrameMemory = pFrame;
  m_pFpga->SetRegisterWindow(pRegisters);
  return TRUE;
}

namespace {
// A window is forgotten by its users before it goes, so no access meets a window that
// is being unmapped; the FPGA then takes the bridge's request path.
BOOL UnmapWindow(CPciBridge* pBridge, nxplat::IoWindow*& rpWindow) {
  nxplat::IoWindow* pWindow = rpWindow;
  // The caller's pointer is cleared even when the unmap then fails.
  rpWindow = nullptr;
  // An unmapped or already released window counts as success, so repeated calls are harmless.
  if (!pWindow) return TRUE;
  return pBridge->UnmapBar(&pWindow);
}
BOOL UnmapFpgaWindow(CPciBridge* pBridge, CFpga* pFpga) {
  nxplat::IoWindow* pWindow = pFpga->GetRegisterWindow();
  pFpga->SetRegisterWindow(nullptr);
  return UnmapWindow(pBridge, pWindow);
}
}  // namespace

BOOL CBoardSupport::UnmapCardMemory() {
  BOOL bOk = UnmapWindow(m_pPciBridge, m_pFrameMemory);
  // Below kUnmapFpgaWindowBoardVersion, the FPGA's register window is left as it is.
  if (m_uiBoardVersion >= kUnmapFpgaWindowBoardVersion && !UnmapFpgaWindow(m_pPciBridge, m_pFpga)) bOk = FALSE;
  if (!m_pPciBridge->UnmapPlxRegisters()) bOk = FALSE;
  return bOk;
}

BOOL CIoCardBoardSupport::UnmapCardMemory() {
  // Unlike the base version, this always releases the FPGA window, whatever the board version.
  BOOL bOk = UnmapWindow(m_pPciBridge, m_pFrameMemory);
  if (!UnmapFpgaWindow(m_pPciBridge, m_pFpga)) bOk = FALSE;
  if (!m_pPciBridge->UnmapPlxRegisters()) bOk = FALSE;
  return bOk;
}

// ---- Bring-up --------------------------------------------------------------------------------

BOOL CBoardSupport::CardDeviceInitial() {
  UINT o0 = 0, o1 = 0, o2 = 0, o3 = 0;
  // The offsets depend on the bridge's vendor and device IDs. They are installed before any
  // control-bit write that follows.
  m_pFpga->GetControlRegisterOffsets(m_pPciBridge->GetVendorId(), m_pPciBridge->GetDeviceId(), &o0, &o1, &o2, &o3);
  m_pFpga->SetControlRegisterOffsets(o0, o1, o2, o3);
  SetControl0Bit13();
  SetControl0Bit19();
  SetControl0Bit29();
  m_pFpga->ResetLogic();
  // Chips are initialised only after the FPGA logic reset. Empty slots in the arrays are skipped.
  for (CVideoDecoder* pDecoder : m_pVideoDecoder)
    if (pDecoder) pDecoder->Initial();
  for (CVideoEncoder* pEncoder : m_pVideoEncoder)
    if (pEncoder) pEncoder->Initial();
  SetTimingRegister28(120);
  // Every step's result is ignored, so this version always reports success.
  return TRUE;
}

BOOL CIoCardBoardSupport::CardDeviceInitial() {
  if (!CBoardSupport::CardDeviceInitial()) {
    g_LogFile.Write("%s", " \n CardDeviceInitial fail !!");
    return FALSE;
  }
  return TRUE;
}

BOOL CNx4400ioBoardSupport::ReadAcceptedCardType(UINT* puiType) {
  UINT uiType = 0;
  // A failed read leaves uiType at 0, which is then judged like any other type.
  CIoCardBoardSupport::m_pFpga->GetCardType(&uiType);
  g_LogFile.Write("Nx4400 CardDeviceInitial:CardType %x", uiType);
  if (!IsKnownCardType(uiType)) {
    // Offline, an unknown type is treated as kType7300, so chips and a chip plan still exist
    // without hardware.
    if (!m_bOffline) return FALSE;
    uiType = kType7300;
  }
  if (!FpgaVersionAccepted(uiType, m_uiFpgaVersion)) {
    // Bring-up runs under the card's mutex: the message waits for the caller.
    QueueMessage(kFpgaTooNewMessage);
    return FALSE;
  }
  *puiType = uiType;
  return TRUE;
}

void CNx4400ioBoardSupport::DeleteChips() {
  // Deleting a null pointer does nothing. Each pointer is nulled after its delete, so DeleteChips
  // can run from both shutdown and the destructor without a double delete.
  delete m_pCardAudioDecoder;
  m_pCardAudioDecoder = nullptr;
  delete m_pCardAudioEncoder;
  m_pCardAudioEncoder = nullptr;
  delete m_pAudioCodec;
  m_pAudioCodec = nullptr;
  delete m_pAudioDecoderSdi;
  m_pAudioDecoderSdi = nullptr;
  delete m_pAudioEncoderSdi;
  m_pAudioEncoderSdi = nullptr;
  delete m_pVideoDecoderTvp5147;
  m_pVideoDecoderTvp5147 = nullptr;
  delete m_pVideoDecoderAdv7180A;
  m_pVideoDecoderAdv7180A = nullptr;
  delete m_pVideoDecoderAdv7180B;
  m_pVideoDecoderAdv7180B = nullptr;
  delete m_pVideoDecoderSdi;
  m_pVideoDecoderSdi = nullptr;
  delete m_pVideoEncoderSaa7128;
  m_pVideoEncoderSaa7128 = nullptr;
  delete m_pVideoEncoderSdi;
  m_pVideoEncoderSdi = nullptr;
  delete m_pVideoEncoderAdv7343;
  m_pVideoEncoderAdv7343 = nullptr;
  // The arrays named the chips just deleted.
  for (int g = 0; g < 4; ++g) {
    m_pVideoDecoder[g] = nullptr;
    m_pVideoEncoder[g] = nullptr;
    m_pAudioDecoder[g] = nullptr;
    m_pAudioEncoder[g] = nullptr;
  }
}

void CNx4400ioBoardSupport::CreateChips(UINT uiType, BOOL bInitialise) {
  // Chips for any earlier type are freed first, so re-creating them for a new type leaks nothing.
  DeleteChips();
  if (HasAdvChips(uiType)) {
    m_pCardAudioDecoder = new CNx4400ioAudioDecoder(m_pFpga);
    m_pCardAudioEncoder = new CNx4400ioAudioEncoder(m_pFpga);
    m_pAudioDecoderSdi = new CAudioDecoderFpgaSdi();
    m_pAudioEncoderSdi = new CAudioEncoderFpgaSdi();
    m_pVideoDecoderAdv7180A = new CVideoDecoderAdv7180(m_pIicMaster);
    m_pVideoDecoderAdv7180B = new CVideoDecoderAdv7180(m_pIicMaster);
    // The two ADV7180 objects share one IIC master and are told apart only by the address each one
    // is given.
    m_pVideoDecoderAdv7180A->SetIicAddress40();
    m_pVideoDecoderAdv7180B->SetIicAddress42();
    m_pVideoDecoderSdi = new CVideoDecoderFpgaSdi();
    m_pVideoEncoderSdi = new CVideoEncoderFpgaSdi();
    // A process attaching to a card already up takes the board version its open read,
    // so that attaching moves nothing on the bus.
    UINT uiBoardVersion = m_uiBoardVersion;
    if (bInitialise) GetBoardVersion(&uiBoardVersion);
    m_pVideoEncoderAdv7343 =
        uiBoardVersion >= kAdv7343MovedBoardVersion
            ? new CVideoEncoderAdv7343(m_pIicMaster, kAdv7343MovedWriteAddress, kAdv7343MovedReadAddress)
            : new CVideoEncoderAdv7343(m_pIicMaster);
  } else {
    m_pAudioCodec = new CIoCardAudioCodecUda1345ts(m_pFpga);
    // The codec is initialised only on a full bring-up; attaching leaves it as the owning process
    // set it.
    if (bInitialise) m_pAudioCodec->Initial();
    m_pAudioDecoderSdi = new CAudioDecoderFpgaSdi();
    m_pAudioEncoderSdi = new CAudioEncoderFpgaSdi();
    m_pVideoDecoderTvp5147 = new CVideoDecoderTvp5147(m_pIicMaster);
    m_pVideoDecoderSdi = new CVideoDecoderFpgaSdi();
    m_pVideoEncoderSaa7128 = new CVideoEncoderSaa7128(m_pIicMaster);
    m_pVideoEncoderSdi = new CVideoEncoderFpgaSdi();
    m_pVideoEncoderSaa7128->SetIicAddress8C();
  }

  const ChipPlan plan = ChipPlanOf(uiType);
  // A chip that the plan names but this family did not create yields null, because DeleteChips
  // nulled it. For example, a plan slot of Tvp5147 on an ADV card becomes an empty slot.
  auto decoder = [&](Chip c) -> CVideoDecoder* {
    switch (c) {
      case Chip::Tvp5147: return m_pVideoDecoderTvp5147;
      case Chip::Adv7180At40: return m_pVideoDecoderAdv7180A;
      case Chip::Adv7180At42: return m_pVideoDecoderAdv7180B;
      case Chip::SdiDecoder: return m_pVideoDecoderSdi;
      default: return nullptr;
    }
  };
  auto encoder = [&](Chip c) -> CVideoEncoder* {
    switch (c) {
      case Chip::Saa7128: return m_pVideoEncoderSaa7128;
      case Chip::Adv7343: return m_pVideoEncoderAdv7343;
      case Chip::SdiEncoder: return m_pVideoEncoderSdi;
      default: return nullptr;
    }
  };
  auto audioDecoder = [&](Chip c) -> CAudioDecoder* {
    switch (c) {
      // The codec object serves both directions, so it can sit in the decoder and encoder arrays
      // at once.
      case Chip::Codec: return m_pAudioCodec;
      case Chip::CardAudioDecoder: return m_pCardAudioDecoder;
      case Chip::SdiAudioDecoder: return m_pAudioDecoderSdi;
      default: return nullptr;
    }
  };
  auto audioEncoder = [&](Chip c) -> CAudioEncoder* {
    switch (c) {
      case Chip::Codec: return m_pAudioCodec;
      case Chip::CardAudioEncoder: return m_pCardAudioEncoder;
      case Chip::SdiAudioEncoder: return m_pAudioEncoderSdi;
      default: return nullptr;
    }
  };
  for (int g = 0; g < 4; ++g) {
    m_pVideoDecoder[g] = decoder(plan.videoDecoder[g]);
    m_pVideoEncoder[g] = encoder(plan.videoEncoder[g]);
    m_pAudioDecoder[g] = audioDecoder(plan.audioDecoder[g]);
    m_pAudioEncoder[g] = audioEncoder(plan.audioEncoder[g]);
  }
  // If one object fills both slots, it ends with channel index 1.
  if (m_pAudioDecoder[0]) m_pAudioDecoder[0]->SetChannelIndex(0);
  if (m_pAudioDecoder[1]) m_pAudioDecoder[1]->SetChannelIndex(1);
}

BOOL CNx4400ioBoardSupport::CardDeviceInitial() {
  UINT uiType = 0;
  if (!ReadAcceptedCardType(&uiType)) return FALSE;
  // The type is stored before the chips are built, because shutdown later picks the mute path from
  // it.
  m_uiCardType = uiType;
  CreateChips(uiType, TRUE);
  // The base bring-up initialises the chips placed in the arrays by CreateChips, so chip creation
  // must come first.
  if (!CIoCardBoardSupport::CardDeviceInitial()) return FALSE;

  if (HasAdvChips(uiType)) {
    m_pVideoDecoderAdv7180B->SelectInputCvbs();
  } else {
    m_pVideoEncoderSaa7128->SetReg3ABit3();
    m_pVideoEncoderSaa7128->EnableOutputs();
  }
  if (uiType == kType7340) {
    // The card's only inputs are SDI; bring-up selects them without storing anything,
    // so a fresh card's EEPROM stays as it was.
    const BOOL bSave = m_bSaveSettings;
    // With saving off, the two source setters change the hardware only.
    m_bSaveSettings = FALSE;
    SetVideoSource(0, kSourceSdi);
    SetAudioSource(0, kAudioSourceSdi);
    m_bSaveSettings = bSave;
  }
  m_pFpga->InitialControlBits();
  UINT uiBus = 0;
  // The bridge fix-up needs a bus number, so it runs only for a PLX bridge while online. Its
  // result does not affect bring-up.
  if (GetCardBusNumber(&uiBus))
    FixPciExpressBridge(kPex8111VendorId, kPex8111DeviceId, kPex8111DeviceControl, kPex8111DeviceControlValue, 0xFFFF,
                        uiBus);
  return TRUE;
}

BOOL CNx4400ioBoardSupport::AttachCardDevices() {
  UINT uiType = 0;
  // Applies the same type and FPGA-version checks as bring-up, but builds the chip objects without
  // initialising any hardware.
  if (!ReadAcceptedCardType(&uiType)) return FALSE;
  m_uiCardType = uiType;
  CreateChips(uiType, FALSE);
  return TRUE;
}

// ---- Shutdown ----------------------------------------------------------------------------------

BOOL CBoardSupport::CardDeviceUninitial() {
  // The field interrupt is disabled first, before any chip changes state.
  DisableFieldInterrupt();
  for (CVideoEncoder* pEncoder : m_pVideoEncoder)
    if (pEncoder) pEncoder->PowerDown();
  // Relays are returned to mode 0 only under policies 0 and 1; other policies leave them as they
  // are.
  if (m_uiRelayPolicy == 0 || m_uiRelayPolicy == 1) {
    for (UINT r = 0; r < 4; ++r) SetVideoRelayMode(r, 0);
    for (UINT r = 0; r < 4; ++r) SetAudioRelayMode(r, 0);
  }
  return TRUE;
}

// Passes the base result through unchanged.
BOOL CIoCardBoardSupport::CardDeviceUninitial() { return CBoardSupport::CardDeviceUninitial() ? TRUE : FALSE; }

BOOL CNx4400ioBoardSupport::CardDeviceUninitial() {
  // The codec is muted before the base shutdown and while the chips still exist. Cards with ADV
  // chips have no codec to mute.
  if (!HasAdvChips(m_uiCardType) && m_pAudioCodec) m_pAudioCodec->MuteOutput();
  const BOOL bOk = CBoardSupport::CardDeviceUninitial();
  // Chips are deleted only after the base shutdown, which powers down the encoders through the
  // arrays.
  DeleteChips();
  return bOk;
}

// Runs before the base destructor flushes the pending messages.
CNx4400ioBoardSupport::~CNx4400ioBoardSupport() { DeleteChips(); }

// ---- Reserved slots ------------------------------------------------------------------------------

BOOL CIoCardBoardSupport::Reserved0(UINT) { return TRUE; }
// Each reserved slot ignores its arguments and reports success.
BOOL CIoCardBoardSupport::Reserved1(UINT) { return TRUE; }
BOOL CIoCardBoardSupport::Reserved2(UINT, UINT) { return TRUE; }
BOOL CIoCardBoardSupport::Reserved3(UINT, UINT) { return TRUE; }
BOOL CIoCardBoardSupport::Reserved4(UINT, UINT, UINT) { return TRUE; }
BOOL CIoCardBoardSupport::Reserved5(UINT, UINT) { return TRUE; }
BOOL CIoCardBoardSupport::Reserved6(UINT) { return TRUE; }
BOOL CIoCardBoardSupport::Reserved7(UINT, UINT) { return TRUE; }
BOOL CIoCardBoardSupport::Reserved8(UINT) { return TRUE; }
BOOL CIoCardBoardSupport::Reserved9(UINT) { return TRUE; }
BOOL CIoCardBoardSupport::Reserved10(UINT, UINT) { return TRUE; }
BOOL CIoCardBoardSupport::Reserved11(UINT, UINT) { return TRUE; }
BOOL CIoCardBoardSupport::Reserved12(UINT, UINT) { return TRUE; }
BOOL CIoCardBoardSupport::Reserved13(UINT, UINT) { return TRUE; }
BOOL CIoCardBoardSupport::Reserved14(UINT) { return TRUE; }
BOOL CIoCardBoardSupport::Reserved15(UINT) { return TRUE; }
BOOL CIoCardBoardSupport::Reserved16(UINT) { return TRUE; }
BOOL CIoCardBoardSupport::Reserved17(UINT, UINT) { return TRUE; }
BOOL CIoCardBoardSupport::Reserved18(UINT, UINT) { return TRUE; }
BOOL CIoCardBoardSupport::Reserved19(UINT, UINT) { return TRUE; }
BOOL CIoCardBoardSupport::Reserved20(UINT, UINT) { return TRUE; }
BOOL CIoCardBoardSupport::Reserved21(UINT) { return TRUE; }

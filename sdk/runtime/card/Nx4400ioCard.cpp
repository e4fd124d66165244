// The product card object: its object graph, built at the open and released at the
// close. The protocol itself is CBaseCard's (CardProtocol.cpp).
#include "BoardSupport.h"
#include "Card.h"
#include "DmaManager.h"
#include "Fpga.h"
#include "LogFile.h"
#include "Nx4400ioMainFunc.h"
#include "PciBridge.h"
#include "SdkApi.h"

CNx4400ioCard::CNx4400ioCard(UINT uiCardNumber) : CIoCard(uiCardNumber) {}

CNx4400ioCard::~CNx4400ioCard() {
  if (m_bOpened) CloseCard(TRUE);
  ReleaseObjects();
}

CNx4400ioBoardSupport* CNx4400ioCard::GetBoardSupport() const {
  return m_pHardware ? m_pHardware->GetBoardSupport() : nullptr;
}

void CNx4400ioCard::AdjustHardwareOptions(CCardHardware::Options& /*options*/) {}

BOOL CNx4400ioCard::BuildObjects() {
  CCardHardware::Options options;
  AdjustHardwareOptions(options);
  options.makeDmaManager = [this](CPciBridge* pPciBridge) {
    m_pDmaManager = std::make_unique<CDmaManager>(pPciBridge);
    return m_pDmaManager.get();
  };
  m_pHardware = std::make_unique<CCardHardware>(m_uiCardNumber, std::move(options));
  CNx4400ioBoardSupport* pBoard = m_pHardware->GetBoardSupport();
  if (!pBoard) return FALSE;
  m_pMainFunc = std::make_unique<CNx4400ioMainFunc>(m_uiCardNumber, pBoard, m_pDmaManager.get());
  m_pMainFunc->SetCardName(m_strCardName);
  m_pMainFunc->SetAudioResample(FALSE);
  m_pSdkApi = std::make_unique<CNx4400ioSdkApi>(m_pMainFunc.get(), pBoard);
  m_pSdkApi->SetExclusiveUse([this](const CSdkApi::ExclusiveTest& test) { return RunAsOnlyUser(test); });
  return TRUE;
}

// The objects that run on the hardware go first; the DMA manager is stopped before the
// bridge it drives goes with the hardware, which tears itself down in its build order.
void CNx4400ioCard::ReleaseObjects() {
  m_pSdkApi.reset();
  m_pMainFunc.reset();
  if (m_pDmaManager) m_pDmaManager->Uninitial();
  m_pHardware.reset();
  m_pDmaManager.reset();
}

BOOL CNx4400ioCard::OpenCard(BOOL bInitial) {
  if (m_bOpened) return TRUE;
  m_strCardName = kCardName;
  if (!m_pHardware && !BuildObjects()) {
    ReleaseObjects();
    return FALSE;
  }
  if (!bInitial) return TRUE;
  if (CardInitial(kOpenCardType, 0, m_pMainFunc.get(), GetBoardSupport(), m_pDmaManager.get())) {
    m_bOpened = TRUE;
    return TRUE;
  }
  ReleaseObjects();
  return FALSE;
}

BOOL CNx4400ioCard::CloseCard(BOOL bRelease) {
  BOOL bResult = TRUE;
  if (bRelease && m_bOpened) bResult = CardUninitial();
  ReleaseObjects();
  m_bOpened = FALSE;
  return bResult;
}

BOOL CNx4400ioCard::CardIsOpened(BOOL* pbIsOpened) {
  if (!pbIsOpened) return FALSE;
  *pbIsOpened = m_bOpened;
  return TRUE;
}

// A joining process's own chip objects for the card type, without a transfer on the
// card's buses; the standard and the relays it finds in force in the shared block.
BOOL CNx4400ioCard::OnAttachOpenedCard() { return GetBoardSupport()->AttachCardDevices(); }

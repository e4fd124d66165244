// A card's hardware objects, built and torn down in one order. See CardHardware.h.
#include "CardHardware.h"

#include "AlteraFpgaAsConfig.h"
#include "AlteraJtagConfig.h"
#include "BoardSupport.h"
#include "Fpga.h"
#include "GlobalVars.h"
#include "IicMaster.h"
#include "LogFile.h"
#include "NonvolatileRam.h"
#include "PciBridge.h"

CCardHardware::CCardHardware(UINT uiCardNumber) : CCardHardware(uiCardNumber, Options{}) {}

CCardHardware::CCardHardware(UINT uiCardNumber, Options options)
    : m_uiCardNumber(uiCardNumber), m_pDmaManager(nullptr) {
  m_pGlobalVars = std::make_unique<CGlobalVars>(uiCardNumber);
  m_pGlobalVars->SetCardName(kCardName);
  // Without its mutexes no FPGA or I2C access of the card could be serialised with
  // the other processes': the build stops here and leaves nothing behind.
  if (!m_pGlobalVars->CreateMutexes()) {
    g_LogFile.Write("CCardHardware card %u: hardware mutexes not created", uiCardNumber);
    TearDown();
    return;
  }
  m_pPciBridge = options.pPciBridge ? std::move(options.pPciBridge) : std::make_unique<CNx4400ioPciBridge>();
  m_pFpga = std::make_unique<CNx4400ioFpga>(m_pPciBridge.get(), m_pGlobalVars.get());
  m_pFpga->SetRegisterWindow(options.pFpgaWindow);
  m_pIicMaster = std::make_unique<CNx4400ioIicMaster>(m_pFpga.get(), m_pGlobalVars.get());
  m_pNvRam = std::make_unique<CNx2200ioNvRam>(m_pIicMaster.get());
  m_pFpgaConfig = std::make_unique<CNx2200ioFpgaConfig>(uiCardNumber, m_pPciBridge.get());
  m_pCpldConfig = std::make_unique<CNx2200ioCpldConfig>(uiCardNumber, m_pPciBridge.get());
  if (options.makeDmaManager) m_pDmaManager = options.makeDmaManager(m_pPciBridge.get());
  m_pBoardSupport = std::make_unique<CNx4400ioBoardSupport>(
      uiCardNumber, BoardObjects{m_pPciBridge.get(), m_pFpga.get(), m_pIicMaster.get(), m_pGlobalVars.get(),
                                 m_pNvRam.get(), m_pFpgaConfig.get(), m_pCpldConfig.get(), m_pDmaManager});
  m_pBoardSupport->SetCardName(kCardName);
  if (options.bOffline) m_pBoardSupport->SetOfflineMode();
}

CCardHardware::~CCardHardware() { TearDown(); }

// In the order of building, as the card's close has always deleted them: no destructor
// reaches another object of the card (a bridge still open closes its own device).
void CCardHardware::TearDown() {
  if (m_pGlobalVars) m_pGlobalVars->ReleaseMutexes();
  m_pGlobalVars.reset();
  m_pPciBridge.reset();
  m_pFpga.reset();
  m_pIicMaster.reset();
  m_pNvRam.reset();
  m_pFpgaConfig.reset();
  m_pCpldConfig.reset();
  m_pBoardSupport.reset();
}

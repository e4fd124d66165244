// One card's hardware objects, assembled in one place: the per-card globals with their
// four named mutexes, the PCI bridge, the FPGA registers, the I2C master, the EEPROM
// store, the two configuration programmers and board support. CCardHardware builds them
// for a card number, owns them and tears them down in the order they were built. It
// only builds the graph: opening the bridge, bringing the card up and shutting it down
// are driven through board support by the runtime's card object (InitialPciBridge,
// CardDeviceInitial, CardDeviceUninitial, ClosePciBridge, ...).
#pragma once

#include <functional>
#include <memory>

#include "NxTypes.h"

namespace nxplat {
class IoWindow;
}
class CGlobalVars;
class CNx4400ioPciBridge;
class CNx4400ioFpga;
class CNx4400ioIicMaster;
class CNx2200ioNvRam;
class CNx2200ioFpgaConfig;
class CNx2200ioCpldConfig;
class CPciBridge;
class CDmaManager;
class CNx4400ioBoardSupport;

class CCardHardware {
 public:
  // The prefix of the card's named objects.
  static constexpr const char* kCardName = "CorvaneNx4400io";

  // Seams for tests that assemble a card differently. What a test reads or sets inside
  // board support, the FPGA or the bridge goes through HardwareTestAccess
  // (tests/common/hardware_test_access.h) instead.
  struct Options {
    // No-hardware mode from the start (board support's SetOfflineMode).
    BOOL bOffline = FALSE;
    // Makes the runtime's DMA manager for the card's bridge, at its place in the order
    // (after the programmers, before board support, which is handed it). The caller owns
    // what it makes and stops it before this object goes (the bridge goes with it).
    // Without a maker board support gets no manager.
    std::function<CDmaManager*(CPciBridge* pPciBridge)> makeDmaManager;
    // Test seam: a bridge of the caller's in place of the product's; owned from then on.
    std::unique_ptr<CNx4400ioPciBridge> pPciBridge;
    // Test seam: the FPGA's register window from the start (until board support maps or
    // unmaps BAR 3); not owned.
    nxplat::IoWindow* pFpgaWindow = nullptr;
  };

  explicit CCardHardware(UINT uiCardNumber);
  CCardHardware(UINT uiCardNumber, Options options);
  ~CCardHardware();
  CCardHardware(const CCardHardware&) = delete;
  CCardHardware& operator=(const CCardHardware&) = delete;

  // FALSE when the build stopped half way (the card's named mutexes could not be
  // made): what was built is gone again and every accessor below gives null.
  BOOL IsBuilt() const { return m_pBoardSupport != nullptr ? TRUE : FALSE; }
  UINT GetCardNumber() const { return m_uiCardNumber; }

  CGlobalVars* GetGlobalVars() const { return m_pGlobalVars.get(); }
  CNx4400ioPciBridge* GetPciBridge() const { return m_pPciBridge.get(); }
  CNx4400ioFpga* GetFpga() const { return m_pFpga.get(); }
  CNx4400ioIicMaster* GetIicMaster() const { return m_pIicMaster.get(); }
  CNx2200ioNvRam* GetNvRam() const { return m_pNvRam.get(); }
  CNx2200ioFpgaConfig* GetFpgaConfig() const { return m_pFpgaConfig.get(); }
  CNx2200ioCpldConfig* GetCpldConfig() const { return m_pCpldConfig.get(); }
  CNx4400ioBoardSupport* GetBoardSupport() const { return m_pBoardSupport.get(); }
  CDmaManager* GetDmaManager() const { return m_pDmaManager; }

 private:
  void TearDown();

  UINT m_uiCardNumber;
  CDmaManager* m_pDmaManager;
  std::unique_ptr<CGlobalVars> m_pGlobalVars;
  std::unique_ptr<CNx4400ioPciBridge> m_pPciBridge;
  std::unique_ptr<CNx4400ioFpga> m_pFpga;
  std::unique_ptr<CNx4400ioIicMaster> m_pIicMaster;
  std::unique_ptr<CNx2200ioNvRam> m_pNvRam;
  std::unique_ptr<CNx2200ioFpgaConfig> m_pFpgaConfig;
  std::unique_ptr<CNx2200ioCpldConfig> m_pCpldConfig;
  std::unique_ptr<CNx4400ioBoardSupport> m_pBoardSupport;
};

// Card 0's bridge, FPGA window, I2C master and EEPROM store, made in this process as
// the card builds them; for tests and hand-run tools that talk to the simulated card
// from several processes.
#pragma once

#include <memory>

#include "Fpga.h"
#include "GlobalVars.h"
#include "IicMaster.h"
#include "NonvolatileRam.h"
#include "PciBridge.h"

// The DMA channels as board support sets them up: the first process in the system
// closes and opens both and enables their done interrupts; every process registers for
// those interrupts.
inline bool SetUpDmaChannels(CPlxPciBridge& bridge, bool first) {
  for (UINT channel = 0; channel < 2; ++channel) {
    if (first) {
      bridge.CloseDmaChannel(channel);
      if (!bridge.OpenDmaChannel(channel) || !bridge.EnableDmaInterrupt(channel)) return false;
    }
    if (!bridge.RegisterDmaInterrupt(channel)) return false;
  }
  return true;
}

class CardObjects {
 public:
  bool Open() {
    globals.SetCardName("CorvaneNx4400io");
    UINT total = 0;
    if (!globals.CreateMutexes() || !bridge.GetCardNumber(&total) || total == 0 || !bridge.Find(0) || !bridge.Open())
      return false;
    fpga = std::make_unique<CNx4400ioFpga>(&bridge, &globals);
    nxplat::IoWindow* window = nullptr;
    if (!bridge.MapBar(3, &window)) return false;
    fpga->SetRegisterWindow(window);
    master = std::make_unique<CNx4400ioIicMaster>(fpga.get(), &globals);
    nvram = std::make_unique<CNx2200ioNvRam>(master.get());
    return true;
  }
  ~CardObjects() {
    nvram.reset();
    master.reset();
    if (fpga && fpga->GetRegisterWindow()) {
      nxplat::IoWindow* window = fpga->GetRegisterWindow();
      fpga->SetRegisterWindow(nullptr);
      bridge.UnmapBar(&window);
    }
    fpga.reset();
    bridge.Close();
    globals.ReleaseMutexes();
  }

  CGlobalVars globals{0};
  CNx4400ioPciBridge bridge;
  std::unique_ptr<CNx4400ioFpga> fpga;
  std::unique_ptr<CNx4400ioIicMaster> master;
  std::unique_ptr<CNx2200ioNvRam> nvram;
};

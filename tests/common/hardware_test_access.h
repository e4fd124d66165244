// The one way tests and benchmarks reach inside a card's hardware objects. The FPGA and
// the PCI bridge keep their data to themselves (private, or protected for their product
// classes) and offer the layers above a few named calls; each names HardwareTestAccess
// its friend, and this header is the only place that friendship is used. An accessor gives a reference to one
// member, so a test reads or sets it:
//
//   HardwareTestAccess::OpenIndex(bridge) = 1;
//   EXPECT_EQ(HardwareTestAccess::TypeCardCount(bridge)[0], 2u);
//
// What a test can do through a named call (SetOfflineMode, SetRegisterWindow, ...) it does
// through that call; the seams that assemble a card differently are
// CCardHardware::Options (CardHardware.h).
#pragma once

#include <string>

#include "Fpga.h"
#include "PciBridge.h"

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
};

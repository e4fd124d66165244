// The PCI bridge of a card: counts the cards of the known types, maps a card number to
// one PLX device, opens and closes it, reaches the bridge's local registers, maps the
// card's BARs as register windows, moves words through BAR space, drives USERO/USERI,
// reads the bridge EEPROM, classifies the host chipset, and runs the card's interrupts,
// DMA channels and DMA transfers.
//
// Family: CPciBridge (interface) -> CPlxPciBridge (PLX implementation) -> CPlxPex8311
// (USERO/USERI of the PEX 8311) -> CNx4400ioPciBridge (the product's card types).
//
// No-hardware mode (SetOfflineMode): every operation answers TRUE at once and leaves its
// outputs untouched, except that GetCardNumber reports 1 card, FindDevice and
// FindDeviceByPciType succeed only for type 0 device 0, GetUserInput reports 0, and
// GetHostBridgeType reads the host bridge anyway.
#pragma once

#include <cstdint>
#include <string>

#include <nxplatform/device_io.h>
#include <nxplatform/kernel_objects.h>

#include "NxTypes.h"
#include "PlxApi.h"
#include "PlxTypes.h"

class CPciBridge {
 public:
  static constexpr UINT kMaxTypes = 16;
  static constexpr UINT kMaxCards = 16;

  CPciBridge() = default;
  virtual ~CPciBridge() = default;
  CPciBridge(const CPciBridge&) = delete;
  CPciBridge& operator=(const CPciBridge&) = delete;

  virtual BOOL GetDriverVersion(UINT* /*puiVersion*/) { return TRUE; }
  virtual BOOL GetCardNumber(UINT* /*puiTotal*/) { return FALSE; }
  virtual BOOL FindDevice(UINT /*uiTypeIndex*/, UINT /*uiDeviceNumber*/) { return TRUE; }
  virtual BOOL Find(UINT /*uiCardNumber*/) { return TRUE; }
  virtual BOOL Open() { return TRUE; }
  virtual BOOL Close() { return TRUE; }
  virtual BOOL Reset() { return TRUE; }
  virtual BOOL EnableLocalInterrupt(UINT /*uiLocal*/) { return TRUE; }
  virtual BOOL DisableLocalInterrupt(UINT /*uiLocal*/) { return TRUE; }
  virtual BOOL EnableDmaInterrupt(UINT /*uiChannel*/) { return TRUE; }
  virtual BOOL DisableDmaInterrupt(UINT /*uiChannel*/) { return TRUE; }
  virtual BOOL OpenDmaChannel(UINT /*uiChannel*/) { return TRUE; }
  virtual BOOL CloseDmaChannel(UINT /*uiChannel*/) { return TRUE; }
  virtual BOOL LockDma(UINT /*uiEngine*/) { return TRUE; }
  // LockDma that gives up: FALSE when the engine is not free within uiWaitMs of the SDK
  // clock (a holder stopped in a debugger must not freeze every other user).
  virtual BOOL LockDmaWithin(UINT /*uiEngine*/, uint32_t /*uiWaitMs*/) { return TRUE; }
  virtual BOOL UnlockDma(UINT /*uiEngine*/) { return TRUE; }
  virtual BOOL DmaTransfer(UINT /*uiChannel*/, PVOID /*pBuffer*/, UINT /*uiLocalAddress*/, UINT /*uiByteCount*/,
                           BOOL /*bToHost*/) {
    return TRUE;
  }
  virtual BOOL RegisterLocalInterrupt(UINT /*uiLocal*/) { return TRUE; }
  virtual BOOL RegisterLocalInterruptEx() { return TRUE; }
  virtual BOOL RegisterDmaInterrupt(UINT /*uiChannel*/) { return TRUE; }
  virtual BOOL WaitLocalInterrupt(UINT /*uiLocal*/) { return TRUE; }
  virtual BOOL WaitLocalInterruptEx() { return TRUE; }
  virtual BOOL WaitDmaInterrupt(UINT /*uiChannel*/) { return TRUE; }
  virtual BOOL CancelDmaInterrupt(UINT /*uiChannel*/) { return TRUE; }
  virtual BOOL IsEepromPresent() { return TRUE; }
  virtual BOOL ReadEeprom(UINT /*uiOffset*/, UINT* /*puiValue*/) { return TRUE; }
  virtual BOOL WriteEeprom(UINT /*uiOffset*/, UINT /*uiValue*/) { return TRUE; }
  // A mapped BAR is a register window owned by the driver until the last unmap or the
  // bridge's close; never a raw pointer.
  virtual BOOL MapBar(UINT /*uiBar*/, nxplat::IoWindow** /*ppWindow*/) { return TRUE; }
  virtual BOOL UnmapBar(nxplat::IoWindow** /*ppWindow*/) { return TRUE; }
  virtual BOOL MapPlxRegisters() { return TRUE; }
  virtual BOOL UnmapPlxRegisters() { return TRUE; }
  virtual BOOL ReadBarSpace(UINT /*uiBar*/, UINT /*uiOffset*/, UINT* /*puiValue*/) { return TRUE; }
  virtual BOOL WriteBarSpace(UINT /*uiBar*/, UINT /*uiOffset*/, UINT* /*puiValue*/) { return TRUE; }
  virtual BOOL GetHostBridgeType(UINT* /*puiType*/) { return TRUE; }
  // A handle of its own on the card's device, held from the start of the card's open in
  // this process to the end of its close: a driver keeps a card's state while a handle
  // on it is open (as one that powers a device down when nobody has it open does), so
  // the state lives through the steps that open and close the bridge themselves (the
  // FPGA reload) and through the end of any other process meanwhile. The bridge itself
  // stays closed. FALSE when the card cannot be found or opened.
  virtual BOOL HoldCardDevice(UINT /*uiCardNumber*/) { return TRUE; }
  virtual void ReleaseCardDevice() {}

  // ---- Named calls for the layers above --------------------------------------------------
  // The card's name (prefix of its named objects) and no-hardware mode are set once, by
  // board support while the card is being opened, before any other thread uses the
  // bridge; read from any thread after that.
  void SetName(const std::string& strName) { m_strName = strName; }
  void SetOfflineMode() { m_bOffline = TRUE; }
  BOOL IsOffline() const { return m_bOffline; }
  // The card number the open and the DMA mutex names go by: set before Find by whoever
  // opens the bridge (board support, a configuration programmer), under the card mutex.
  void SetOpenIndex(UINT uiIndex) { m_uiOpenIndex = uiIndex; }
  // The card Find found: written by Find under the card mutex, read-only after the open.
  UINT GetCardTypeNo() const { return m_uiCardTypeNo; }
  UINT GetVendorId() const { return m_uiVendorId; }
  UINT GetDeviceId() const { return m_uiDeviceId; }

  // Tests reach the data below through HardwareTestAccess (tests/common/hardware_test_access.h).
  friend struct HardwareTestAccess;

 protected:
  // Card-type table and the card found by Find (filled by the product classes).
  UINT m_uiTypeCount = 1;
  UINT m_uiTypeNo[kMaxTypes] = {};
  UINT m_uiTypeVendorId[kMaxTypes] = {};
  UINT m_uiTypeDeviceId[kMaxTypes] = {};
  UINT m_uiTypeCardCount[kMaxTypes] = {};
  UINT m_uiDevNo8311[kMaxCards] = {};  // device number under the chip driver, per card
  UINT m_uiDevNo9054[kMaxCards] = {};
  UINT m_uiCardTypeNo = 0;
  UINT m_uiVendorId = 0;
  UINT m_uiDeviceId = 0;
  UINT m_uiIndexInType = 0;
  BOOL m_bOffline = FALSE;
  UINT m_uiOpenIndex = 0;  // device number by chip type and DMA mutex names; set by Find
  std::string m_strName;
};

class CPlxPciBridge : public CPciBridge {
 public:
  CPlxPciBridge();
  ~CPlxPciBridge() override;

  BOOL GetDriverVersion(UINT* puiVersion) override;
  BOOL GetCardNumber(UINT* puiTotal) override;
  BOOL FindDevice(UINT uiTypeIndex, UINT uiDeviceNumber) override;
  BOOL Find(UINT uiCardNumber) override;
  BOOL Open() override;
  BOOL Close() override;
  BOOL Reset() override;
  BOOL EnableLocalInterrupt(UINT uiLocal) override;
  BOOL DisableLocalInterrupt(UINT uiLocal) override;
  BOOL EnableDmaInterrupt(UINT uiChannel) override;
  BOOL DisableDmaInterrupt(UINT uiChannel) override;
  BOOL OpenDmaChannel(UINT uiChannel) override;
  BOOL CloseDmaChannel(UINT uiChannel) override;
  BOOL LockDma(UINT uiEngine) override;
  BOOL LockDmaWithin(UINT uiEngine, uint32_t uiWaitMs) override;
  BOOL UnlockDma(UINT uiEngine) override;
  BOOL DmaTransfer(UINT uiChannel, PVOID pBuffer, UINT uiLocalAddress, UINT uiByteCount, BOOL bToHost) override;
  BOOL RegisterLocalInterrupt(UINT uiLocal) override;
  BOOL RegisterLocalInterruptEx() override;
  BOOL RegisterDmaInterrupt(UINT uiChannel) override;
  BOOL WaitLocalInterrupt(UINT uiLocal) override;
  BOOL WaitLocalInterruptEx() override;
  BOOL WaitDmaInterrupt(UINT uiChannel) override;
  BOOL CancelDmaInterrupt(UINT uiChannel) override;
  BOOL IsEepromPresent() override;
  BOOL ReadEeprom(UINT uiOffset, UINT* puiValue) override;
  BOOL WriteEeprom(UINT uiOffset, UINT uiValue) override;
  BOOL MapBar(UINT uiBar, nxplat::IoWindow** ppWindow) override;
  BOOL UnmapBar(nxplat::IoWindow** ppWindow) override;
  BOOL MapPlxRegisters() override;
  BOOL UnmapPlxRegisters() override;
  BOOL ReadBarSpace(UINT uiBar, UINT uiOffset, UINT* puiValue) override;
  BOOL WriteBarSpace(UINT uiBar, UINT uiOffset, UINT* puiValue) override;
  BOOL GetHostBridgeType(UINT* puiType) override;
  BOOL HoldCardDevice(UINT uiCardNumber) override;
  void ReleaseCardDevice() override;

  virtual BOOL SetUserOutput(UINT /*uiPin*/, UINT /*uiLevel*/) { return TRUE; }
  virtual BOOL GetUserInput(UINT /*uiPin*/, UINT* /*puiLevel*/) { return TRUE; }

  // One local register at a byte offset (0x18, 0x6C, ...): through the BAR 0 window once
  // MapPlxRegisters has run, else through the driver. Offsets come from diagnostic
  // commands too: an unaligned offset or one outside the register file gives FALSE.
  BOOL ReadPlxRegister(UINT uiOffset, UINT* puiValue);
  BOOL WritePlxRegister(UINT uiOffset, UINT uiValue);
  BOOL SetPlxRegisterBit(UINT uiOffset, UINT uiBit, UINT uiSet);

  // Whether the card search goes by chip type, as it does for a 32-bit program on a
  // 64-bit host (never on Linux unless a test forces it).
  BOOL IsWow64();
  BOOL FindDeviceByPciType(UINT uiTypeIndex, UINT uiDeviceNumber, UINT uiChipType, UINT* puiPciDeviceId);

  // The name of DMA engine 0's or 1's mutex for the found card.
  std::string DmaMutexName(UINT uiEngine) const;

  // The bus number of the found card's function; FALSE before Find or after Close. Same
  // thread rule as the open.
  BOOL GetDeviceBusNumber(UINT* puiBus) const;

  friend struct HardwareTestAccess;

 private:
  nxplat::Handle m_pDmaMutex[2] = {nullptr, nullptr};
  BOOL m_bPlxRegistersMapped = FALSE;
  PlxDeviceObject* m_pDevice = nullptr;
  PlxDeviceObject* m_pHeldDevice = nullptr;  // HoldCardDevice's handle
  PlxDeviceKey m_DeviceKey{};
  PlxNotifyObject* m_pNotifyLocal1 = nullptr;
  PlxNotifyObject* m_pNotifyLocal2 = nullptr;
  PlxNotifyObject* m_pNotifyDma0 = nullptr;
  PlxNotifyObject* m_pNotifyDma1 = nullptr;
  PlxNotifyObject* m_pNotifyLocal1Ex = nullptr;
  nxplat::IoWindow* m_pulPlxRegisters = nullptr;  // BAR 0 window: the local registers

 protected:
  BOOL IsOpen() const;

 private:
  void FillDeviceKey(UINT uiTypeIndex);
  // Opens a device object on the card Find found, as Open opens the bridge's.
  PlxStatusCode OpenFoundDevice(PlxDeviceObject* pDevice);
  BOOL CreateDmaMutexes();
  void DeleteDmaMutexes();
  BOOL WaitForDmaMutex(UINT uiEngine, uint32_t uiWaitMs);
  void ForgetNotifications();
  BOOL ChipSearch(UINT uiDeviceId, const UINT** ppList, UINT* puiChipType) const;
  PlxNotifyObject* NotifyForLocal(UINT uiLocal) const;
  PlxNotifyObject* NotifyForDma(UINT uiChannel) const;
  BOOL InterruptRequest(BOOL bEnable, uint8_t select);
};

class CPlxPex8311 : public CPlxPciBridge {
 public:
  CPlxPex8311();
  BOOL GetCardNumber(UINT* puiTotal) override;
  BOOL SetUserOutput(UINT uiPin, UINT uiLevel) override;
  BOOL GetUserInput(UINT uiPin, UINT* puiLevel) override;
};

class CNx4400ioPciBridge : public CPlxPex8311 {
 public:
  static constexpr UINT kTypeNo = 0x7300;
  static constexpr UINT kVendorId = 0x6A3C;
  static constexpr UINT kDeviceId = 0x7300;

  CNx4400ioPciBridge();
};

// PCI bridge: device search, card count, open and close, registers, BAR mapping.
// Interrupts and DMA are in PciBridgeDma.cpp.
#include "PciBridge.h"

#include <cstdio>

#include <nxplatform/system.h>

#include "LogFile.h"

namespace {

constexpr UINT kChip8311 = 0x8311;
constexpr UINT kChip9054 = 0x9054;
constexpr UINT kChip9030 = 0x9030;
constexpr UINT kPlxVendorId = 0x10B5;

bool UsesChip9054(UINT uiDeviceId) { return uiDeviceId == 0x2600 || uiDeviceId == 0x2A00 || uiDeviceId == 0x1A00; }

uint8_t ToU8(UINT value) { return value <= 0xFF ? static_cast<uint8_t>(value) : 0xFF; }

}  // namespace

// Each device and notification record is allocated here and owned by the bridge until the
// destructor frees it. Every member call dereferences m_pDevice and m_pHeldDevice without a null
// check, so these must never be null while the object lives.
CPlxPciBridge::CPlxPciBridge() {
  m_uiTypeVendorId[0] = kPlxVendorId;
  m_uiVendorId = kPlxVendorId;
  m_uiDeviceId = 0;
  m_uiCardTypeNo = 0;
  m_pDevice = new PlxDeviceObject{};
  m_pHeldDevice = new PlxDeviceObject{};
  m_pNotifyLocal1 = new PlxNotifyObject{};
  m_pNotifyLocal2 = new PlxNotifyObject{};
  m_pNotifyDma0 = new PlxNotifyObject{};
  m_pNotifyDma1 = new PlxNotifyObject{};
  m_pNotifyLocal1Ex = new PlxNotifyObject{};
  g_LogFile.InitLogFileName();
}

// The order matters. The device objects are used by the close calls and ReleaseCardDevice, so they
// are deleted last. Event handles held in the notification records are closed before the records
// are freed.
CPlxPciBridge::~CPlxPciBridge() {
  // A device still open is closed first: the driver then forgets the notification
  // records below before they are freed.
  if (IsOpen()) PlxPci_DeviceClose(m_pDevice);
  ReleaseCardDevice();
  for (PlxNotifyObject* notify : {m_pNotifyLocal1, m_pNotifyLocal2, m_pNotifyDma0, m_pNotifyDma1, m_pNotifyLocal1Ex}) {
    if (notify->eventHandle != 0) {
      nxplat::CloseObject(reinterpret_cast<nxplat::Handle>(static_cast<uintptr_t>(notify->eventHandle)));
    }
    delete notify;
  }
  DeleteDmaMutexes();
  delete m_pDevice;
  delete m_pHeldDevice;
}

BOOL CPlxPciBridge::IsOpen() const { return m_pDevice->tag == PlxTagValid; }

BOOL CPlxPciBridge::GetDeviceBusNumber(UINT* puiBus) const {
  if (!puiBus || !m_pDevice || m_pDevice->tag != PlxTagValid) return FALSE;
  *puiBus = m_pDevice->key.bus;
  return TRUE;
}

BOOL CPlxPciBridge::IsWow64() { return nxplat::RunsAs32BitOn64BitHost() ? TRUE : FALSE; }

// Only the vendor and device id of the type entry are fixed; bus, slot, function, subsystem ids
// and revision are wildcards, so the search matches such a card in any slot. The caller must pass
// uiTypeIndex below kMaxTypes.
void CPlxPciBridge::FillDeviceKey(UINT uiTypeIndex) {
  m_DeviceKey.bus = PlxAnyU8;
  m_DeviceKey.slot = PlxAnyU8;
  m_DeviceKey.function = PlxAnyU8;
  m_DeviceKey.vendorId = static_cast<uint16_t>(m_uiTypeVendorId[uiTypeIndex]);
  m_DeviceKey.deviceId = static_cast<uint16_t>(m_uiTypeDeviceId[uiTypeIndex]);
  m_DeviceKey.subVendorId = PlxAnyU16;
  m_DeviceKey.subDeviceId = PlxAnyU16;
  m_DeviceKey.revision = PlxAnyU8;
}

// Always TRUE. It returns the device-number list that GetCardNumber filled for the chip, together
// with the chip type to search under.
BOOL CPlxPciBridge::ChipSearch(UINT uiDeviceId, const UINT** ppList, UINT* puiChipType) const {
  const bool b9054 = UsesChip9054(uiDeviceId);
  *ppList = b9054 ? m_uiDevNo9054 : m_uiDevNo8311;
  *puiChipType = b9054 ? kChip9054 : kChip8311;
  return TRUE;
}

// The three version parts are packed one byte each, major highest. For example, 1.2.3 becomes
// 0x010203. Offline, the output is left unchanged.
BOOL CPlxPciBridge::GetDriverVersion(UINT* puiVersion) {
  if (puiVersion == nullptr) return FALSE;
  if (m_bOffline) return TRUE;
  uint8_t major = 0, minor = 0, revision = 0;
  if (PlxPci_DriverVersion(m_pDevice, &major, &minor, &revision) != ApiSuccess) return FALSE;
  *puiVersion = (static_cast<UINT>(major) << 16) | (static_cast<UINT>(minor) << 8) | revision;
  return TRUE;
}

// It counts the cards of every type, adds them into *puiTotal and stores each type's count in
// m_uiTypeCardCount, which is the table Find relies on. The total is zeroed first, so each call
// recounts from scratch.
BOOL CPlxPciBridge::GetCardNumber(UINT* puiTotal) {
  if (puiTotal == nullptr) return FALSE;
  *puiTotal = 0;
  if (m_bOffline) {
    *puiTotal = 1;
    return TRUE;
  }
  // The chip-type search is chosen from entry 0's device id alone. The same choice then holds for
  // every type in the table.
  const bool byChipType = IsWow64() && m_uiTypeDeviceId[0] <= 0x9000;
  const UINT uiTypes = m_uiTypeCount < kMaxTypes ? m_uiTypeCount : kMaxTypes;
  for (UINT t = 0; t < uiTypes; ++t) {
    UINT uiCount = 0;
    if (byChipType) {
      const bool b9054 = UsesChip9054(m_uiTypeDeviceId[0]);
      const UINT uiChip = b9054 ? kChip9054 : kChip8311;
      UINT* puiList = b9054 ? m_uiDevNo9054 : m_uiDevNo8311;
      g_LogFile.Write("%s",
                      b9054 ? "CPlxPciBridge::GetCardNumber Find 9054" : "CPlxPciBridge::GetCardNumber Find 8311");
      // Each device number n that carries the card's id is written to the list at the next card
      // slot. For example, if devices 0 and 2 match and device 1 belongs to another id, the list
      // becomes {0, 2} and the total becomes 2.
      for (UINT n = 0; n < kMaxCards; ++n) {
        UINT uiId = 0xFFFF;
        // Devices of the chip with another device id are someone else's.
        if (FindDeviceByPciType(t, n, uiChip, &uiId) && uiId == m_uiTypeDeviceId[t]) {
          // The list holds kMaxCards slots. Past that point, cards are still counted but their
          // device numbers are not stored.
          if (*puiTotal < kMaxCards) puiList[*puiTotal] = n;
          ++*puiTotal;
          ++uiCount;
        }
      }
    } else {
      for (UINT n = 0; n < kMaxCards; ++n) {
        if (FindDevice(t, n)) {
          ++*puiTotal;
          ++uiCount;
        }
      }
    }
    m_uiTypeCardCount[t] = uiCount;
  }
  return TRUE;
}

// A successful find still gives FALSE when the driver reports the device under the
// PlxApiIndexPlxDma API index.
BOOL CPlxPciBridge::FindDevice(UINT uiTypeIndex, UINT uiDeviceNumber) {
  if (m_bOffline) return uiTypeIndex == 0 && uiDeviceNumber == 0 ? TRUE : FALSE;
  if (uiTypeIndex >= kMaxTypes) return FALSE;
  FillDeviceKey(uiTypeIndex);
  const PlxStatusCode status = PlxPci_DeviceFind(&m_DeviceKey, ToU8(uiDeviceNumber));
  if (m_DeviceKey.ApiIndex == PlxApiIndexPlxDma) return FALSE;
  return status == ApiSuccess ? TRUE : FALSE;
}

BOOL CPlxPciBridge::FindDeviceByPciType(UINT uiTypeIndex, UINT uiDeviceNumber, UINT uiChipType, UINT* puiPciDeviceId) {
  if (m_bOffline) return uiTypeIndex == 0 && uiDeviceNumber == 0 ? TRUE : FALSE;
  if (uiTypeIndex >= kMaxTypes) return FALSE;
  FillDeviceKey(uiTypeIndex);
  PlxStatusCode status;
  // In the plain-find path, puiPciDeviceId is not written, so the caller's preset value stays.
  if (!IsWow64() || m_uiTypeDeviceId[0] > 0x9000) {
    status = PlxPci_DeviceFind(&m_DeviceKey, ToU8(uiDeviceNumber));
  } else {
    status = PlxPci_DeviceFind_Card_ByPciType(&m_DeviceKey, ToU8(uiDeviceNumber), uiChipType, puiPciDeviceId);
  }
  if (m_DeviceKey.ApiIndex == PlxApiIndexPlxDma) return FALSE;
  return status == ApiSuccess ? TRUE : FALSE;
}

// Find turns a card number that runs across all types into a type and an index within that type.
// For example, with counts {2, 0, 3}, card 3 skips type 0 (which covers cards 0–1) and the empty
// type 1, then lands in type 2 at index 1. GetCardNumber must have filled the counts first.
BOOL CPlxPciBridge::Find(UINT uiCardNumber) {
  if (m_bOffline) return TRUE;
  if (uiCardNumber >= kMaxCards) {
    g_LogFile.Write("CPlxPciBridge::Find CardNumber err:%d", static_cast<int>(uiCardNumber));
    return FALSE;
  }
  uint8_t uiSum = 0;
  UINT uiType = kMaxTypes;
  for (UINT t = 0; t < kMaxTypes; ++t) {
    if (m_uiTypeCardCount[t] == 0) continue;
    if (uiCardNumber < uiSum + m_uiTypeCardCount[t]) {
      uiType = t;
      break;
    }
    uiSum = static_cast<uint8_t>(uiSum + m_uiTypeCardCount[t]);
  }
  if (uiType == kMaxTypes) {
    g_LogFile.Write("%s", "CPlxPciBridge::Find CardNumber No Valid");
    return FALSE;
  }
  const UINT uiIndex = uiCardNumber - uiSum;
  // These fields describe the chosen card. They are set even if the search below fails.
  m_uiCardTypeNo = m_uiTypeNo[uiType];
  m_uiVendorId = m_uiTypeVendorId[uiType];
  m_uiDeviceId = m_uiTypeDeviceId[uiType];
  m_uiIndexInType = uiIndex;
  FillDeviceKey(uiType);

  PlxStatusCode status;
  // In the chip-type path, the search goes through the device number recorded in the chip's list,
  // not through the index itself. Chip 0x9030 always uses the plain search.
  if (IsWow64() && m_uiDeviceId != kChip9030) {
    const UINT* puiList = nullptr;
    UINT uiChip = 0;
    ChipSearch(m_uiDeviceId, &puiList, &uiChip);
    UINT uiId = 0xFFFF;
    status = PlxPci_DeviceFind_Card_ByPciType(&m_DeviceKey, ToU8(puiList[uiIndex]), uiChip, &uiId);
  } else {
    status = PlxPci_DeviceFind(&m_DeviceKey, ToU8(uiIndex));
  }
  if (m_DeviceKey.ApiIndex == PlxApiIndexPlxDma) {
    g_LogFile.Write("%s", "CPlxPciBridge::Find Failed,ApiIndex == 20");
    return FALSE;
  }
  if (status != ApiSuccess) {
    g_LogFile.Write("CPlxPciBridge::Find Failed,rc = %d", static_cast<int>(status));
    return FALSE;
  }
  // The open and the DMA mutex names use this index, so OpenFoundDevice and DmaMutexName must
  // follow a successful Find.
  m_uiOpenIndex = uiIndex;
  return TRUE;
}

// The name contains the vendor id, device id and open index in decimal. For example, vendor
// 0x6A3C, device 0x7300 and index 1 give a name ending in "_27196_29440_1", so every process that
// opens the same card gets the same mutex.
std::string CPlxPciBridge::DmaMutexName(UINT uiEngine) const {
  char name[96];
  std::snprintf(name, sizeof(name),
                uiEngine == 0 ? "CorvanePciBridgeDma0Mutex_%d_%d_%d" : "CorvanePciBridgeDma1Mutex_%d_%d_%d",
                static_cast<int>(m_uiVendorId), static_cast<int>(m_uiDeviceId), static_cast<int>(m_uiOpenIndex));
  return name;
}

// The two mutexes are created all or nothing: if either fails, both are deleted and the open
// cannot go ahead.
BOOL CPlxPciBridge::CreateDmaMutexes() {
  DeleteDmaMutexes();  // left by a close that failed
  for (UINT uiEngine = 0; uiEngine < 2; ++uiEngine) {
    const std::string name = DmaMutexName(uiEngine);
    m_pDmaMutex[uiEngine] = nxplat::CreateNamedMutex(name, false);
    if (m_pDmaMutex[uiEngine] == nullptr) {
      g_LogFile.Write("CPlxPciBridge::Open CreateMutex Failed:%s", name.c_str());
      DeleteDmaMutexes();
      return FALSE;
    }
  }
  return TRUE;
}

void CPlxPciBridge::DeleteDmaMutexes() {
  for (nxplat::Handle& mutex : m_pDmaMutex) {
    if (mutex == nullptr) continue;
    nxplat::ReleaseNamedMutex(mutex);  // does nothing unless this thread holds it
    nxplat::CloseObject(mutex);
    mutex = nullptr;
  }
}

// The path chosen here must match the one Find used, so the same device number is opened. An
// out-of-range open index is refused before it is used to index the list.
PlxStatusCode CPlxPciBridge::OpenFoundDevice(PlxDeviceObject* pDevice) {
  if (IsWow64() && m_uiDeviceId != kChip9030) {
    if (m_uiOpenIndex >= kMaxCards) return ApiInvalidDeviceInfo;
    const UINT* puiList = nullptr;
    UINT uiChip = 0;
    ChipSearch(m_uiDeviceId, &puiList, &uiChip);
    return PlxPci_DeviceOpen_Card_ByPciType(ToU8(puiList[m_uiOpenIndex]), &m_DeviceKey, pDevice, uiChip);
  }
  return PlxPci_DeviceOpen(&m_DeviceKey, pDevice);
}

// If the mutexes cannot be created, the device is closed again, so a failed Open leaves nothing
// open.
BOOL CPlxPciBridge::Open() {
  if (m_bOffline) return TRUE;
  if (OpenFoundDevice(m_pDevice) != ApiSuccess) return FALSE;
  // Without its mutexes no DMA engine could be shared safely: the open fails.
  if (!CreateDmaMutexes()) {
    PlxPci_DeviceClose(m_pDevice);
    return FALSE;
  }
  return TRUE;
}

// An existing hold makes this return TRUE at once. Otherwise it runs the full count and Find,
// which rewrites the found-card fields and the device key, and then sets the open index to
// uiCardNumber before opening the held handle.
BOOL CPlxPciBridge::HoldCardDevice(UINT uiCardNumber) {
  if (m_bOffline || m_pHeldDevice->tag == PlxTagValid) return TRUE;
  UINT uiTotal = 0;
  if (!GetCardNumber(&uiTotal) || uiCardNumber >= uiTotal || !Find(uiCardNumber)) return FALSE;
  SetOpenIndex(uiCardNumber);
  if (OpenFoundDevice(m_pHeldDevice) != ApiSuccess) return FALSE;
  // A request that reaches the card: the driver holds its state for this handle from now.
  PlxStatusCode status = ApiFailed;
  // The value read is thrown away. Only the status matters: on failure the handle is closed, so no
  // half-held state remains.
  PlxPci_PlxRegisterRead(m_pHeldDevice, 0, &status);
  if (status != ApiSuccess) {
    PlxPci_DeviceClose(m_pHeldDevice);
    return FALSE;
  }
  return TRUE;
}

void CPlxPciBridge::ReleaseCardDevice() {
  if (m_pHeldDevice->tag == PlxTagValid) PlxPci_DeviceClose(m_pHeldDevice);
}

void CPlxPciBridge::ForgetNotifications() {
  // The driver drops a handle's registrations with the handle; a record left marked
  // valid would later refuse to register again.
  for (PlxNotifyObject* notify : {m_pNotifyLocal1, m_pNotifyLocal2, m_pNotifyDma0, m_pNotifyDma1, m_pNotifyLocal1Ex}) {
    if (notify->eventHandle != 0) {
      nxplat::CloseObject(reinterpret_cast<nxplat::Handle>(static_cast<uintptr_t>(notify->eventHandle)));
    }
    *notify = PlxNotifyObject{};
  }
}

// If the driver close fails, nothing is reset. Any leftover DMA mutexes are cleaned up by the next
// CreateDmaMutexes.
BOOL CPlxPciBridge::Close() {
  if (m_bOffline) return TRUE;
  if (PlxPci_DeviceClose(m_pDevice) != ApiSuccess) return FALSE;
  // The windows went with the device.
  m_pulPlxRegisters = nullptr;
  m_bPlxRegistersMapped = FALSE;
  ForgetNotifications();
  DeleteDmaMutexes();
  return TRUE;
}

BOOL CPlxPciBridge::Reset() {
  if (m_bOffline) return TRUE;
  return PlxPci_DeviceReset(m_pDevice) == ApiSuccess ? TRUE : FALSE;
}

BOOL CPlxPciBridge::IsEepromPresent() {
  if (m_bOffline) return TRUE;
  PlxStatusCode status = ApiFailed;
  // The result counts as present only when the call succeeded and returned exactly 1.
  const uint32_t present = PlxPci_EepromPresent(m_pDevice, &status);
  return status == ApiSuccess && present == 1 ? TRUE : FALSE;
}

BOOL CPlxPciBridge::ReadEeprom(UINT uiOffset, UINT* puiValue) {
  if (puiValue == nullptr) return FALSE;
  if (m_bOffline) return TRUE;
  // The offset is cut to 16 bits. For example, 0x10004 addresses 0x0004.
  return PlxPci_EepromReadByOffset(m_pDevice, static_cast<uint16_t>(uiOffset), puiValue) == ApiSuccess ? TRUE : FALSE;
}

BOOL CPlxPciBridge::WriteEeprom(UINT uiOffset, UINT uiValue) {
  if (m_bOffline) return TRUE;
  return PlxPci_EepromWriteByOffset(m_pDevice, static_cast<uint16_t>(uiOffset), uiValue) == ApiSuccess ? TRUE : FALSE;
}

BOOL CPlxPciBridge::MapBar(UINT uiBar, nxplat::IoWindow** ppWindow) {
  if (ppWindow == nullptr) return FALSE;
  if (m_bOffline) return TRUE;
  // A BAR number above 255 is clamped to 255 by ToU8, not wrapped.
  return PlxPci_PciBarMap(m_pDevice, ToU8(uiBar), ppWindow) == ApiSuccess ? TRUE : FALSE;
}

BOOL CPlxPciBridge::UnmapBar(nxplat::IoWindow** ppWindow) {
  if (ppWindow == nullptr) return FALSE;
  if (m_bOffline) return TRUE;
  return PlxPci_PciBarUnmap(m_pDevice, ppWindow) == ApiSuccess ? TRUE : FALSE;
}

// The flag is set only when the map succeeded. The register accesses use the window only when both
// the flag and the pointer are set.
BOOL CPlxPciBridge::MapPlxRegisters() {
  if (m_bOffline) return TRUE;
  const BOOL bMapped = MapBar(0, &m_pulPlxRegisters);
  if (bMapped) m_bPlxRegistersMapped = TRUE;
  return bMapped;
}

// Unmapping works on a copy of the pointer. The member is cleared only on success, so after a
// failed unmap the register accesses still go through the window.
BOOL CPlxPciBridge::UnmapPlxRegisters() {
  if (m_bOffline) return TRUE;
  nxplat::IoWindow* pWindow = m_pulPlxRegisters;
  const BOOL bUnmapped = UnmapBar(&pWindow);
  if (bUnmapped) {
    m_bPlxRegistersMapped = FALSE;
    m_pulPlxRegisters = nullptr;
  }
  return bUnmapped;
}

BOOL CPlxPciBridge::ReadBarSpace(UINT uiBar, UINT uiOffset, UINT* puiValue) {
  if (puiValue == nullptr) return FALSE;
  if (m_bOffline) return TRUE;
  // It reads exactly one 32-bit word (4 bytes) at the byte offset.
  return PlxPci_PciBarSpaceRead(m_pDevice, ToU8(uiBar), uiOffset, puiValue, 4, PlxBarAccess32Bit, 0) == ApiSuccess
             ? TRUE
             : FALSE;
}

BOOL CPlxPciBridge::WriteBarSpace(UINT uiBar, UINT uiOffset, UINT* puiValue) {
  if (puiValue == nullptr) return FALSE;
  if (m_bOffline) return TRUE;
  return PlxPci_PciBarSpaceWrite(m_pDevice, ToU8(uiBar), uiOffset, puiValue, 4, PlxBarAccess32Bit, 0) == ApiSuccess
             ? TRUE
             : FALSE;
}

// It reads the first configuration dword of bus 0, device 0, function 0 and ignores offline mode.
// Each listed word maps to a class from 1000 to 5000. Other words with the same low 16 bits that
// lie below 0x25600000 give 100. Anything else, or a failed read, gives 0. The function always
// returns TRUE.
BOOL CPlxPciBridge::GetHostBridgeType(UINT* puiType) {
  if (puiType == nullptr) return FALSE;
  PlxStatusCode status = ApiFailed;
  const uint32_t uiWord = PlxPci_PciRegisterRead(0, 0, 0, 0, &status);
  UINT uiType = 0;
  if (status == ApiSuccess) {
    switch (uiWord) {
      case 0x25608086:
      case 0x1A308086: uiType = 1000; break;
      case 0x25708086: uiType = 2000; break;
      case 0x25808086: uiType = 3000; break;
      case 0x27708086: uiType = 4000; break;
      case 0x29808086:
      case 0x29908086:
      case 0x29A08086: uiType = 5000; break;
      default:
        if ((uiWord & 0xFFFF) == 0x8086 && uiWord < 0x25600000) uiType = 100;
        break;
    }
  }
  *puiType = uiType;
  return TRUE;
}

namespace {

// An offset must be 4-byte aligned and inside the register file. For example, 0x6C passes, while
// 0x6D fails alignment.
bool IsRegisterOffset(UINT uiOffset) { return uiOffset % 4 == 0 && uiOffset < PlxRegisterFileSize; }

// The offset check of the register accesses, with the log line of a refusal.
bool CheckRegisterOffset(const char* pszOperation, UINT uiOffset) {
  if (IsRegisterOffset(uiOffset)) return true;
  g_LogFile.Write("CPlxPciBridge::%s Offset err:0x%x", pszOperation, uiOffset);
  return false;
}

}  // namespace

BOOL CPlxPciBridge::ReadPlxRegister(UINT uiOffset, UINT* puiValue) {
  if (puiValue == nullptr) return FALSE;
  // The offset is checked before the offline test, so a bad offset fails even without hardware.
  if (!CheckRegisterOffset("ReadPlxRegister", uiOffset)) return FALSE;
  if (m_bOffline) return TRUE;
  if (m_bPlxRegistersMapped && m_pulPlxRegisters != nullptr) {
    return m_pulPlxRegisters->Read32(uiOffset, puiValue) ? TRUE : FALSE;
  }
  PlxStatusCode status = ApiFailed;
  *puiValue = PlxPci_PlxRegisterRead(m_pDevice, uiOffset, &status);
  return status == ApiSuccess ? TRUE : FALSE;
}

BOOL CPlxPciBridge::WritePlxRegister(UINT uiOffset, UINT uiValue) {
  if (!CheckRegisterOffset("WritePlxRegister", uiOffset)) return FALSE;
  if (m_bOffline) return TRUE;
  if (m_bPlxRegistersMapped && m_pulPlxRegisters != nullptr) {
    return m_pulPlxRegisters->Write32(uiOffset, uiValue) ? TRUE : FALSE;
  }
  return PlxPci_PlxRegisterWrite(m_pDevice, uiOffset, uiValue) == ApiSuccess ? TRUE : FALSE;
}

// This is a read-modify-write and not atomic against other writers of the register. For example,
// value 0x10 with bit 2 set becomes 0x14. Offline, only the offset is validated; uiSet is not
// checked.
BOOL CPlxPciBridge::SetPlxRegisterBit(UINT uiOffset, UINT uiBit, UINT uiSet) {
  if (uiBit >= 32) return FALSE;
  if (m_bOffline) return IsRegisterOffset(uiOffset) ? TRUE : FALSE;
  UINT uiValue = 0;
  if (!ReadPlxRegister(uiOffset, &uiValue)) return FALSE;
  if (uiSet == 0) {
    uiValue &= ~(1u << uiBit);
  } else if (uiSet == 1) {
    uiValue |= 1u << uiBit;
  } else {
    return FALSE;
  }
  return WritePlxRegister(uiOffset, uiValue);
}

CPlxPex8311::CPlxPex8311() { m_uiDeviceId = kChip8311; }

BOOL CPlxPex8311::GetCardNumber(UINT* puiTotal) { return CPlxPciBridge::GetCardNumber(puiTotal); }

// The pin number is ignored; one control-register bit serves every pin. A level above 1 is
// refused, even offline.
BOOL CPlxPex8311::SetUserOutput(UINT /*uiPin*/, UINT uiLevel) {
  if (uiLevel > 1) return FALSE;
  if (m_bOffline) return TRUE;
  UINT uiValue = 0;
  if (!ReadPlxRegister(PlxRegControl, &uiValue)) return FALSE;
  if (uiLevel == 1) {
    uiValue |= 1u << PlxUserOutputBit;
  } else {
    uiValue &= ~(1u << PlxUserOutputBit);
  }
  return WritePlxRegister(PlxRegControl, uiValue);
}

BOOL CPlxPex8311::GetUserInput(UINT /*uiPin*/, UINT* puiLevel) {
  if (puiLevel == nullptr) return FALSE;
  if (m_bOffline) {
    *puiLevel = 0;
    return TRUE;
  }
  UINT uiValue = 0;
  if (!ReadPlxRegister(PlxRegControl, &uiValue)) return FALSE;
  *puiLevel = (uiValue >> PlxUserInputBit) & 1u;
  return TRUE;
}

// This table lists one card type, so GetCardNumber scans a single type, and Find maps card numbers
// directly to indices within that type.
CNx4400ioPciBridge::CNx4400ioPciBridge() {
  m_uiTypeCount = 1;
  m_uiTypeNo[0] = kTypeNo;
  m_uiTypeVendorId[0] = kVendorId;
  m_uiTypeDeviceId[0] = kDeviceId;
}

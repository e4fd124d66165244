// Board support on a card in the test's own process, assembled by CCardHardware as the
// card object assembles it: the FPGA object's register window is the simulated FPGA
// (stepped at the SDK clock) with the simulated chips on its I2C bus and L3 pins, under
// the product I2C master and EEPROM store. The PCI bridge is a stand-in that records
// what board support asks of it, moves DMA blocks to and from a card memory of its own
// (with stuck bits on demand) and answers each step as the test says, so every bus
// path, failure and order can be shown.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "BoardSupport.h"
#include "CardHardware.h"
#include "ChipBus.h"
#include "ChipDevices.h"
#include "Fpga.h"
#include "FpgaModel.h"
#include "GlobalVars.h"
#include "IicMaster.h"
#include "L3Codec.h"
#include "LogFile.h"
#include "NonvolatileRam.h"
#include "PciBridge.h"
#include "PlxApi.h"
#include "file_text.h"
#include "hardware_test_access.h"
#include "memory_window.h"
#include "nxplatform/clock.h"
#include "nxplatform/device_io.h"
#include "nxplatform/message_sink.h"

namespace boardtest {

// The 20 ms EEPROM pauses, 500 ms sync and phase waits run on a faster clock; set
// before the process first reads the clock (one test per process under CTest).
inline void FastClock() { setenv("NX4K_CLOCK_SPEED", "50", 0); }

class FastClockTest : public ::testing::Test {
 protected:
  FastClockTest() { FastClock(); }
};

using MemoryWindow = hwtest::MemoryWindow;

// The PCI bridge as board support sees it. Every call is recorded by name (with its
// argument where it has one); Fail(name) makes that call answer FALSE.
class FakeBridge : public CNx4400ioPciBridge {
 public:
  static constexpr uint64_t kSdramBytes = 32ull << 20;

  FakeBridge() : sdram(kSdramBytes), plx(PlxRegisterFileSize) {
    HardwareTestAccess::TypeNo(*this)[0] = 0x7300;
    HardwareTestAccess::PlxRegisters(*this) = &plx;
    HardwareTestAccess::PlxRegistersMapped(*this) = TRUE;
  }
  ~FakeBridge() override {
    HardwareTestAccess::Device(*this)->tag = 0;  // nothing real was opened
    HardwareTestAccess::PlxRegisters(*this) = nullptr;
  }

  void Fail(const std::string& call) { failing[call] = true; }
  bool Called(const std::string& call) const { return std::count(calls.begin(), calls.end(), call) > 0; }
  int Count(const std::string& call) const { return int(std::count(calls.begin(), calls.end(), call)); }

  BOOL GetCardNumber(UINT* puiTotal) override {
    *puiTotal = cardCount;
    return Step("GetCardNumber");
  }
  BOOL Find(UINT uiCardNumber) override {
    if (!Step("Find")) return FALSE;
    if (uiCardNumber >= cardCount && !IsOffline()) return FALSE;
    HardwareTestAccess::CardTypeNo(*this) = 0x7300;
    HardwareTestAccess::VendorId(*this) = 0x6A3C;
    HardwareTestAccess::DeviceId(*this) = 0x7300;
    HardwareTestAccess::OpenIndex(*this) = uiCardNumber;
    return TRUE;
  }
  BOOL Open() override {
    if (!Step("Open")) return FALSE;
    HardwareTestAccess::Device(*this)->tag = PlxTagValid;
    HardwareTestAccess::Device(*this)->key.bus = uint8_t(cardBus);
    return TRUE;
  }
  BOOL Close() override {
    if (!Step("Close")) return FALSE;
    HardwareTestAccess::Device(*this)->tag = 0;
    return TRUE;
  }
  BOOL Reset() override { return Step("Reset"); }
  BOOL GetDriverVersion(UINT* v) override {
    *v = 0x060301;
    return Step("GetDriverVersion");
  }
  BOOL GetHostBridgeType(UINT* t) override {
    *t = 2;
    return Step("GetHostBridgeType");
  }
  BOOL EnableLocalInterrupt(UINT l) override { return Step("EnableLocalInterrupt" + std::to_string(l)); }
  BOOL DisableLocalInterrupt(UINT l) override { return Step("DisableLocalInterrupt" + std::to_string(l)); }
  BOOL EnableDmaInterrupt(UINT c) override { return Step("EnableDmaInterrupt" + std::to_string(c)); }
  BOOL DisableDmaInterrupt(UINT c) override { return Step("DisableDmaInterrupt" + std::to_string(c)); }
  BOOL OpenDmaChannel(UINT c) override { return Step("OpenDmaChannel" + std::to_string(c)); }
  BOOL CloseDmaChannel(UINT c) override { return Step("CloseDmaChannel" + std::to_string(c)); }
  BOOL RegisterLocalInterrupt(UINT l) override { return Step("RegisterLocalInterrupt" + std::to_string(l)); }
  BOOL RegisterLocalInterruptEx() override { return Step("RegisterLocalInterruptEx"); }
  BOOL RegisterDmaInterrupt(UINT c) override { return Step("RegisterDmaInterrupt" + std::to_string(c)); }
  BOOL WaitLocalInterrupt(UINT l) override { return Step("WaitLocalInterrupt" + std::to_string(l)); }
  BOOL WaitLocalInterruptEx() override { return Step("WaitLocalInterruptEx"); }
  BOOL WaitDmaInterrupt(UINT c) override { return Step("WaitDmaInterrupt" + std::to_string(c)); }
  BOOL LockDma(UINT e) override {
    if (!Step("LockDma" + std::to_string(e))) return FALSE;
    ++dmaHeld;
    return TRUE;
  }
  BOOL UnlockDma(UINT e) override {
    --dmaHeld;
    return Step("UnlockDma" + std::to_string(e));
  }
  BOOL DmaTransfer(UINT uiChannel, PVOID pBuffer, UINT uiLocal, UINT uiBytes, BOOL bToHost) override {
    if (!Step(std::string(bToHost ? "DmaRead" : "DmaWrite") + std::to_string(uiChannel))) return FALSE;
    if (uint64_t(uiLocal) + uiBytes > kSdramBytes) return FALSE;
    if (!bToHost) {
      std::memcpy(sdram.Data() + uiLocal, pBuffer, uiBytes);
      return TRUE;
    }
    if (readsLeaveBuffer) return TRUE;
    std::memcpy(pBuffer, sdram.Data() + uiLocal, uiBytes);
    // A data line stuck at one: every word in [stuckFrom, stuckTo) reads the bit set.
    auto* words = static_cast<uint32_t*>(pBuffer);
    for (uint64_t a = std::max<uint64_t>(uiLocal, stuckFrom); a < std::min<uint64_t>(uiLocal + uiBytes, stuckTo);
         a += 4)
      words[(a - uiLocal) / 4] |= stuckOne;
    return TRUE;
  }
  BOOL MapBar(UINT uiBar, nxplat::IoWindow** pp) override {
    if (!Step("MapBar" + std::to_string(uiBar))) return FALSE;
    *pp = uiBar == 2 ? static_cast<nxplat::IoWindow*>(&sdram) : bar3;
    return TRUE;
  }
  BOOL UnmapBar(nxplat::IoWindow** pp) override {
    unmapped.push_back(*pp);
    return Step("UnmapBar");
  }
  BOOL MapPlxRegisters() override { return Step("MapPlxRegisters"); }
  BOOL UnmapPlxRegisters() override { return Step("UnmapPlxRegisters"); }

  BOOL Step(const std::string& call) {
    calls.push_back(call);
    return failing.count(call) ? FALSE : TRUE;
  }

  UINT cardCount = 1;
  UINT cardBus = 2;
  std::vector<std::string> calls;
  std::map<std::string, bool> failing;
  std::vector<nxplat::IoWindow*> unmapped;
  MemoryWindow sdram;
  MemoryWindow plx;
  nxplat::IoWindow* bar3 = nullptr;
  int dmaHeld = 0;
  uint32_t stuckOne = 0;
  uint64_t stuckFrom = 0, stuckTo = 0;
  bool readsLeaveBuffer = false;
};

struct CardSetup {
  uint32_t cardType = 0x7300;
  uint32_t fpgaVersion = 0x050104;
  uint32_t boardVersion = 0x20100;
  uint32_t signalMask = 0xFF;  // by signal group: bit 0 decoder 0, bit 1 decoder 1, bit 2 SDI
  bool blankEeprom = true;     // else the factory board version and information
};

// The card: simulated FPGA and chips behind the FPGA object's window, card 0's hardware
// built by CCardHardware over the stand-in bridge and that window.
class BoardRig : public nxplat::IoWindow, public nxsim::FpgaHost {
 public:
  explicit BoardRig(const CardSetup& setup = {})
      : m_fpgaState(new nxsim::FpgaState()),
        m_chips(new nxsim::ChipsState()),
        m_model(*m_fpgaState, *this),
        hardware(Assemble(this)),
        bridge(static_cast<FakeBridge&>(*hardware->GetPciBridge())),
        globals(*hardware->GetGlobalVars()),
        fpga(*hardware->GetFpga()),
        master(*hardware->GetIicMaster()),
        nvram(*hardware->GetNvRam()),
        board(hardware->GetBoardSupport()) {
    nxsim::FpgaConfig config = nxsim::FpgaModel::DefaultConfig();
    config.cardType = setup.cardType;
    config.fpgaVersion = setup.fpgaVersion;
    nxsim::FpgaModel::Initialise(*m_fpgaState, config, nxplat::NowNs());
    nxsim::PowerOnChips(*m_chips, setup.cardType, setup.boardVersion, setup.signalMask);
    if (setup.blankEeprom) nxsim::SeedEepromBlank(m_chips->eeprom);
    else nxsim::SeedEepromFactory(m_chips->eeprom, setup.cardType, setup.boardVersion, 1001);
    m_chips->eeprom.writeCycleNs = 0;
    bridge.bar3 = this;
    // A log file of the test's own, in its namespace folder.
    if (const char* root = std::getenv("NX4K_NAMESPACE")) {
      g_LogFile.SetProgramPath(std::string(root) + "/prog/board_tests");
      g_LogFile.InitLogFileName();
    }
  }
  ~BoardRig() override { hardware.reset(); }

  // The first open in the system, as the card object runs it: bridge, windows,
  // versions, bring-up, stored settings re-applied without saving.
  bool OpenFirst() {
    if (!board->InitialPciBridge(TRUE) || !board->MapCardMemory()) return false;
    UINT v = 0;
    board->GetHostBridgeType(&v);
    if (!board->GetCardVersion(&v) || !board->GetBoardVersion(&v) || !board->GetFPGAVersion(&v) ||
        !board->GetDriverVersion(&v))
      return false;
    if (!board->CardDeviceInitial()) return false;
    board->SetSaveSettings(FALSE);
    board->RestoreSettings();
    board->SetSaveSettings(TRUE);
    return true;
  }

  // ---- register window ----
  uint64_t Size() const override { return FpgaReg::kWindowBytes; }
  bool Read32(uint64_t offset, uint32_t* value) override {
    std::lock_guard<std::mutex> lock(m_lock);
    Bind();
    *value = m_model.Read(uint32_t(offset), m_now);
    return true;
  }
  bool Write32(uint64_t offset, uint32_t value) override {
    std::lock_guard<std::mutex> lock(m_lock);
    Bind();
    m_model.Write(uint32_t(offset), value, m_now);
    if (offset == FpgaReg::kFieldPhase && onFieldPhase) onFieldPhase(value);
    return true;
  }
  bool ReadBlock(uint64_t, void*, uint64_t) override { return false; }
  bool WriteBlock(uint64_t, const void*, uint64_t) override { return false; }

  // ---- FPGA host ----
  uint8_t* Sdram() override { return bridge.sdram.Data(); }
  void SetLocalInterrupt(uint32_t, bool) override {}
  nxsim::I2cDevice* I2cDeviceAt(uint8_t address7) override { return m_devices.At(address7); }
  void L3PinsWritten(uint32_t value) override { nxsim::L3Codec(m_chips->codec).PinsWritten(value); }

  // ---- the card's state, under the rig's lock ----
  void WithChips(const std::function<void(nxsim::ChipsState&)>& fn) {
    std::lock_guard<std::mutex> lock(m_lock);
    fn(*m_chips);
  }
  void WithFpga(const std::function<void(nxsim::FpgaModel&)>& fn) {
    std::lock_guard<std::mutex> lock(m_lock);
    fn(m_model);
  }
  uint32_t Reg(uint32_t offset) {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_fpgaState->regs[offset / 4];
  }
  uint32_t Control(int word) {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_fpgaState->regs[m_fpgaState->config.controlOffsets[word] / 4];
  }
  std::vector<uint8_t> Eeprom() {
    std::lock_guard<std::mutex> lock(m_lock);
    return std::vector<uint8_t>(m_chips->eeprom.cells, m_chips->eeprom.cells + nxsim::kEepromBytes);
  }
  uint8_t EepromByte(uint8_t a) { return Eeprom()[a]; }
  void SetEepromByte(uint8_t a, uint8_t v) {
    WithChips([&](nxsim::ChipsState& s) { s.eeprom.cells[a] = v; });
  }
  uint64_t EepromCommits() {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_chips->eeprom.commits;
  }
  uint64_t Mark() {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_chips->busEventCount;
  }
  std::vector<nxsim::ChipBusEvent> Events(uint64_t from) {
    std::lock_guard<std::mutex> lock(m_lock);
    std::vector<nxsim::ChipBusEvent> out;
    for (uint64_t i = from; i < m_chips->busEventCount; ++i)
      out.push_back(m_chips->busEvents[i % nxsim::kChipBusLogSize]);
    return out;
  }
  // The 7-bit addresses that saw a START since a mark (the EEPROM's left out).
  std::vector<uint8_t> AddressesStarted(uint64_t from) {
    std::vector<uint8_t> out;
    for (const auto& e : Events(from))
      if (e.kind == nxsim::kBusStart && e.address != 0x50 && std::find(out.begin(), out.end(), e.address) == out.end())
        out.push_back(e.address);
    std::sort(out.begin(), out.end());
    return out;
  }
  // Register writes (register, value) to a chip since a mark.
  std::vector<std::pair<uint8_t, uint8_t>> Writes(uint8_t address7, uint64_t from) {
    std::vector<std::pair<uint8_t, uint8_t>> out;
    const auto events = Events(from);
    for (size_t i = 0; i + 3 < events.size(); ++i) {
      const auto& s = events[i];
      if (s.kind == nxsim::kBusStart && s.address == address7 && !s.data && s.ack &&
          events[i + 1].kind == nxsim::kBusWrite && events[i + 2].kind == nxsim::kBusWrite &&
          events[i + 3].kind == nxsim::kBusStop)
        out.emplace_back(events[i + 1].data, events[i + 2].data);
    }
    return out;
  }
  uint8_t ChipRegister(uint8_t address7, uint8_t reg) {
    std::lock_guard<std::mutex> lock(m_lock);
    nxsim::ChipBus bus(*m_chips, nxplat::NowNs());
    nxsim::RegisterChipState* c = bus.ChipAt(address7);
    return c ? c->regs[reg] : 0;
  }
  std::string L3Record(uint64_t from = 0) {
    std::lock_guard<std::mutex> lock(m_lock);
    return nxsim::L3Codec(m_chips->codec).FormatTransfers(from);
  }
  // Signal presence: bit n, the inputs of signal group n (decoder 0, decoder 1, SDI).
  void SetSignalMask(uint32_t mask) {
    WithChips([&](nxsim::ChipsState& s) { s.signalMask = mask; });
  }
  // Within a group: bit n, the inputs of public video source code n (nxsim::videoinput).
  void SetInputMask(uint32_t mask) {
    WithChips([&](nxsim::ChipsState& s) { s.inputMask = mask; });
  }
  // The inputs' signals change to `mask` delayMs of SDK time from now.
  void SetSignalMaskAfter(uint32_t mask, uint32_t delayMs) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_pendingMask = mask;
    m_pendingAtNs = nxplat::NowNs() + int64_t(delayMs) * 1'000'000;
  }
  // The input a decoder's input select routes to it (nxsim::videoinput).
  int SelectedInput(uint8_t address7) {
    std::lock_guard<std::mutex> lock(m_lock);
    nxsim::RegisterChipState* c = nxsim::ChipBus(*m_chips, 0).ChipAt(address7);
    return c ? nxsim::ChipBus::SelectedInput(*c) : -2;
  }
  // The log file's text so far.
  static std::string LogText() { return nxtest::FileText(g_LogFile.GetLogFilePath()); }
  void SetSdiLocked(bool locked) {
    WithFpga([&](nxsim::FpgaModel& m) { m.SetSdiLocked(locked); });
  }
  void SetPhaseMeasurement(uint16_t ref2Lock, uint16_t lock2Ref) {
    WithFpga([&](nxsim::FpgaModel& m) { m.SetPhaseMeasurement(ref2Lock, lock2Ref); });
  }

  // For onFieldPhase, which runs with the rig's lock held.
  void SetPhaseMeasurementUnlocked(uint16_t ref2Lock, uint16_t lock2Ref) {
    m_model.SetPhaseMeasurement(ref2Lock, lock2Ref);
  }

  // Called with the value of every write of the field-phase register.
  std::function<void(uint32_t)> onFieldPhase;

 private:
  // Card 0 with the stand-in bridge and the rig's register window; a card that cannot
  // be built ends the test program here rather than in a null access later.
  static std::unique_ptr<CCardHardware> Assemble(nxplat::IoWindow* window) {
    CCardHardware::Options options;
    options.pPciBridge = std::make_unique<FakeBridge>();
    options.pFpgaWindow = window;
    auto hardware = std::make_unique<CCardHardware>(0, std::move(options));
    if (!hardware->IsBuilt()) {
      std::fprintf(stderr, "BoardRig: card 0's hardware could not be built\n");
      std::abort();
    }
    return hardware;
  }

  void Bind() {
    m_now = nxplat::NowNs();
    if (m_pendingAtNs && m_now >= m_pendingAtNs) {
      m_chips->signalMask = m_pendingMask;
      m_pendingAtNs = 0;
    }
    m_devices.Bind(m_chips.get(), m_now);
  }

  std::mutex m_lock;
  int64_t m_now = 0;
  int64_t m_pendingAtNs = 0;
  uint32_t m_pendingMask = 0;
  std::unique_ptr<nxsim::FpgaState> m_fpgaState;
  std::unique_ptr<nxsim::ChipsState> m_chips;
  nxsim::FpgaModel m_model;
  nxsim::ChipDevices m_devices;

 public:
  std::unique_ptr<CCardHardware> hardware;
  // Card 0's objects, owned by the hardware.
  FakeBridge& bridge;
  CGlobalVars& globals;
  CNx4400ioFpga& fpga;
  CNx4400ioIicMaster& master;
  CNx2200ioNvRam& nvram;
  CNx4400ioBoardSupport* board;
};

// Records the messages the library shows while it lives, and whether a DMA engine was
// held when each one came.
class MessageCapture {
 public:
  explicit MessageCapture(FakeBridge* bridge = nullptr) : m_bridge(bridge) {
    nxplat::SetMessageHandler(&MessageCapture::Handle, this);
  }
  ~MessageCapture() { nxplat::SetMessageHandler(nullptr, nullptr); }
  std::vector<std::string> Messages() {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_messages;
  }
  int shownWhileDmaHeld = 0;

 private:
  static void Handle(const char* text, const char*, void* context) {
    auto* self = static_cast<MessageCapture*>(context);
    std::lock_guard<std::mutex> lock(self->m_lock);
    self->m_messages.emplace_back(text ? text : "");
    if (self->m_bridge && self->m_bridge->dmaHeld > 0) ++self->shownWhileDmaHeld;
  }
  FakeBridge* m_bridge;
  std::mutex m_lock;
  std::vector<std::string> m_messages;
};

}  // namespace boardtest

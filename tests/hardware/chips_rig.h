// The card's I2C and L3 chips behind the FPGA model, in the test's own process: the
// FPGA object's register window is the simulated FPGA (stepped at the SDK clock) with
// the simulated chips on its I2C bus and L3 pins. The product I2C master sits on top,
// with the card's named mutexes. A few knobs of the port itself (an engine that stays
// busy, a strobe that never completes, a chip that goes away after some STARTs or does
// not answer a read START) let the tests break the bus where the chips cannot.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "ChipBus.h"
#include "ChipDevices.h"
#include "Fpga.h"
#include "FpgaModel.h"
#include "GlobalVars.h"
#include "IicMaster.h"
#include "L3Codec.h"
#include "nxplatform/clock.h"
#include "nxplatform/device_io.h"
#include "nxplatform/message_sink.h"

namespace chipstest {

// Long pauses (20 ms per EEPROM byte) run on a faster clock; set before the process
// first reads the clock (one test per process under CTest).
inline void FastClock() { setenv("NX4K_CLOCK_SPEED", "20", 0); }

// A fixture base that sets the fast clock before any member reads the clock.
class FastClockTest : public ::testing::Test {
 protected:
  FastClockTest() { FastClock(); }
};

class ChipsRig : public nxplat::IoWindow, public nxsim::FpgaHost {
 public:
  // The port and the L3 pins, written out here rather than taken from the library.
  static constexpr uint64_t kIicPort = 0x60;
  static constexpr uint64_t kL3Port = 0x6C;

  explicit ChipsRig(uint32_t cardType = 0x7300, uint32_t boardVersion = 0x20100, uint32_t cardNumber = 0)
      : m_fpgaState(new nxsim::FpgaState()),
        m_chips(new nxsim::ChipsState()),
        m_model(*m_fpgaState, *this),
        globals(cardNumber),
        fpga(nullptr, (globals.SetCardName("CorvaneNx4400io"), globals.CreateMutexes(), &globals)),
        master(&fpga, &globals) {
    nxsim::FpgaConfig config = nxsim::FpgaModel::DefaultConfig();
    config.cardType = cardType;
    nxsim::FpgaModel::Initialise(*m_fpgaState, config, nxplat::NowNs());
    nxsim::PowerOnChips(*m_chips, cardType, boardVersion, 0xFF);
    nxsim::SeedEepromBlank(m_chips->eeprom);
    fpga.SetRegisterWindow(this);
  }
  ~ChipsRig() override { fpga.SetRegisterWindow(nullptr); }

  // ---- register window (one access at a time, like the card's lock) ----
  uint64_t Size() const override { return 0x1000; }
  bool Read32(uint64_t offset, uint32_t* value) override {
    std::lock_guard<std::mutex> lock(m_lock);
    Bind();
    uint32_t v = m_model.Read(uint32_t(offset), m_now);
    if (offset == kIicPort) {
      if (busyStuck) v |= 1u << 9;
      if (strobeStuck) v &= ~(1u << 5);
      ++portReads;
    }
    *value = v;
    return true;
  }
  bool Write32(uint64_t offset, uint32_t value) override {
    std::lock_guard<std::mutex> lock(m_lock);
    Bind();
    if (offset == kIicPort) {
      const uint32_t command = value & 0xFF;
      const bool isCommand = command == 0x91 || command == 0x11 || command == 0x51 || command == 0x69;
      if (isCommand) ++engineCommands;
      if (!isCommand && (value & 0x8)) ++strobes;
      if (command == 0x91) {
        ++starts;
        if (goneAfterStarts && starts > goneAfterStarts) SetPresent(goneChip, false);
        if (nackReadStart && (value & 0x100)) {
          // The chip takes its write START but not the read one.
          SetPresent(uint8_t(value >> 9), false);
          m_model.Write(uint32_t(offset), value, m_now);
          SetPresent(uint8_t(value >> 9), true);
          return true;
        }
      }
    }
    if (offset == kL3Port) ++l3Writes;
    m_model.Write(uint32_t(offset), value, m_now);
    return true;
  }
  bool ReadBlock(uint64_t, void*, uint64_t) override { return false; }
  bool WriteBlock(uint64_t, const void*, uint64_t) override { return false; }

  // ---- FPGA host ----
  uint8_t* Sdram() override {
    if (!m_sdram) m_sdram.reset(new uint8_t[nxsim::kSdramBytes]());
    return m_sdram.get();
  }
  void SetLocalInterrupt(uint32_t, bool) override {}
  nxsim::I2cDevice* I2cDeviceAt(uint8_t address7) override { return m_devices.At(address7); }
  void L3PinsWritten(uint32_t value) override { nxsim::L3Codec(m_chips->codec).PinsWritten(value); }

  // ---- test access to the chips' state, under the rig's lock ----
  void With(const std::function<void(nxsim::ChipsState&)>& fn) {
    std::lock_guard<std::mutex> lock(m_lock);
    fn(*m_chips);
  }
  nxsim::RegisterChipState& Chip(uint8_t address7) {
    nxsim::RegisterChipState* c = nxsim::ChipBus(*m_chips, 0).ChipAt(address7);
    EXPECT_NE(c, nullptr) << "no chip at " << int(address7);
    return *c;
  }
  // Fits one more chip (one no card carries, say).
  void AddChip(uint32_t kind, uint8_t address7) {
    With([&](nxsim::ChipsState& s) {
      ASSERT_LT(s.chipCount, nxsim::kMaxRegisterChips);
      nxsim::RegisterChipState& c = s.chips[s.chipCount++];
      c = nxsim::RegisterChipState{};
      c.kind = kind;
      c.address = address7;
      c.present = 1;
    });
  }
  // A register as the chip would send it.
  uint8_t Register(uint8_t address7, uint8_t reg) {
    std::lock_guard<std::mutex> lock(m_lock);
    nxsim::ChipBus bus(*m_chips, nxplat::NowNs());
    return bus.RegisterValue(*bus.ChipAt(address7), reg);
  }
  void SetRegister(uint8_t address7, uint8_t reg, uint8_t value) {
    With([&](nxsim::ChipsState&) { Chip(address7).regs[reg] = value; });
  }
  std::vector<uint8_t> Eeprom() {
    std::lock_guard<std::mutex> lock(m_lock);
    return std::vector<uint8_t>(m_chips->eeprom.cells, m_chips->eeprom.cells + nxsim::kEepromBytes);
  }
  uint64_t Mark() {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_chips->busEventCount;
  }
  std::string Record(uint64_t from) {
    std::lock_guard<std::mutex> lock(m_lock);
    return nxsim::FormatBusRecord(*m_chips, from);
  }
  std::vector<nxsim::ChipBusEvent> Events(uint64_t from) {
    std::lock_guard<std::mutex> lock(m_lock);
    std::vector<nxsim::ChipBusEvent> out;
    for (uint64_t i = from; i < m_chips->busEventCount; ++i)
      out.push_back(m_chips->busEvents[i % nxsim::kChipBusLogSize]);
    return out;
  }
  // Register writes (register, value) to one chip since a mark, in bus order: each
  // single-byte write transaction is START W, register, value, STOP.
  std::vector<std::pair<uint8_t, uint8_t>> Writes(uint8_t address7, uint64_t from) {
    std::vector<std::pair<uint8_t, uint8_t>> out;
    const auto events = Events(from);
    for (size_t i = 0; i + 3 < events.size(); ++i) {
      const auto& s = events[i];
      if (s.kind == nxsim::kBusStart && s.address == address7 && !s.data && s.ack &&
          events[i + 1].kind == nxsim::kBusWrite && events[i + 2].kind == nxsim::kBusWrite &&
          events[i + 3].kind == nxsim::kBusStop) {
        out.emplace_back(events[i + 1].data, events[i + 2].data);
      }
    }
    return out;
  }
  std::string L3Record(uint64_t from) {
    std::lock_guard<std::mutex> lock(m_lock);
    return nxsim::L3Codec(m_chips->codec).FormatTransfers(from);
  }
  uint64_t L3Mark() {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_chips->codec.transferCount;
  }

  // ---- knobs of the port ----
  bool busyStuck = false;
  bool strobeStuck = false;
  bool nackReadStart = false;
  uint32_t goneAfterStarts = 0;  // the chip at goneChip stops answering after this many STARTs
  uint8_t goneChip = 0;
  // counters
  uint64_t starts = 0, engineCommands = 0, strobes = 0, portReads = 0, l3Writes = 0;

 private:
  void Bind() {
    m_now = nxplat::NowNs();
    m_devices.Bind(m_chips.get(), m_now);
  }
  void SetPresent(uint8_t address7, bool present) {
    if (address7 == m_chips->eeprom.address) {
      m_chips->eeprom.present = present;
    } else if (auto* c = nxsim::ChipBus(*m_chips, 0).ChipAt(address7)) {
      c->present = present;
    }
  }

  std::mutex m_lock;
  int64_t m_now = 0;
  std::unique_ptr<nxsim::FpgaState> m_fpgaState;
  std::unique_ptr<nxsim::ChipsState> m_chips;
  nxsim::FpgaModel m_model;
  nxsim::ChipDevices m_devices;
  std::unique_ptr<uint8_t[]> m_sdram;

 public:
  CGlobalVars globals;
  CNx4400ioFpga fpga;
  CNx4400ioIicMaster master;
};

// Records the messages the library shows while it lives.
class MessageCapture {
 public:
  MessageCapture() { nxplat::SetMessageHandler(&MessageCapture::Handle, this); }
  ~MessageCapture() { nxplat::SetMessageHandler(nullptr, nullptr); }
  std::vector<std::string> Messages() {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_messages;
  }

 private:
  static void Handle(const char* text, const char*, void* context) {
    auto* self = static_cast<MessageCapture*>(context);
    std::lock_guard<std::mutex> lock(self->m_lock);
    self->m_messages.emplace_back(text ? text : "");
  }
  std::mutex m_lock;
  std::vector<std::string> m_messages;
};

}  // namespace chipstest

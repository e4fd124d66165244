// The I2C port of the simulated FPGA (register 0x60): the byte engine and the
// bit-banged pins, both driving one bus of I2cDevice chips supplied by the host.
//
// One word serves both. A write whose low byte is an engine command (0x91, 0x11, 0x51,
// 0x69) runs the command; any other write sets the pins, applied on the rising edge of
// the strobe bit. The pin writes are read-modify-writes of what the port reads, and
// that always shows the strobe-done bit (bit 5) with bits 7-6 clear, so they can never
// be taken for a command.
#include "FpgaModel.h"

namespace nxsim {
namespace {

enum BitMode : uint32_t {
  kIdle,
  kReceive,    // the master sends a byte (address or data)
  kSlaveAck,   // the device answers the byte
  kSend,       // the device sends a byte
  kMasterAck,  // the master answers it
  kIgnore,     // not acknowledged: wait for START or STOP
};

}  // namespace

void FpgaModel::LogI2c(uint8_t kind, uint8_t address, uint8_t data, bool ack) {
  m_state.i2cEvents[m_state.i2cEventCount % kI2cLogSize] = {kind, address, data, uint8_t(ack)};
  ++m_state.i2cEventCount;
}

bool FpgaModel::BusStart(uint8_t address7, bool read) {
  FpgaI2cState& bus = m_state.i2c;
  if (bus.busActive && bus.busAddress != address7) {
    // A repeated START to another chip ends the first one's transaction.
    if (I2cDevice* previous = m_host.I2cDeviceAt(uint8_t(bus.busAddress))) previous->Stop();
  }
  I2cDevice* device = m_host.I2cDeviceAt(address7);
  const bool ack = device != nullptr && device->Start(read);
  LogI2c(kI2cStart, address7, read ? 1 : 0, ack);
  bus.busActive = ack ? 1 : 0;
  bus.busAddress = address7;
  bus.busRead = read ? 1 : 0;
  return ack;
}

bool FpgaModel::BusWrite(uint8_t value) {
  const FpgaI2cState& bus = m_state.i2c;
  I2cDevice* device = bus.busActive && !bus.busRead ? m_host.I2cDeviceAt(uint8_t(bus.busAddress)) : nullptr;
  const bool ack = device != nullptr && device->WriteByte(value);
  LogI2c(kI2cWrite, uint8_t(bus.busAddress), value, ack);
  return ack;
}

uint8_t FpgaModel::BusRead() {
  const FpgaI2cState& bus = m_state.i2c;
  I2cDevice* device = bus.busActive && bus.busRead ? m_host.I2cDeviceAt(uint8_t(bus.busAddress)) : nullptr;
  const uint8_t value = device != nullptr ? device->ReadByte() : 0xFF;  // nobody drives SDA
  LogI2c(kI2cRead, uint8_t(bus.busAddress), value, device != nullptr);
  return value;
}

void FpgaModel::BusStop() {
  FpgaI2cState& bus = m_state.i2c;
  if (bus.busActive) {
    if (I2cDevice* device = m_host.I2cDeviceAt(uint8_t(bus.busAddress))) device->Stop();
  }
  LogI2c(kI2cStop, uint8_t(bus.busAddress), 0, bus.busActive != 0);
  bus.busActive = 0;
}

uint32_t FpgaModel::ReadI2cPort() const {
  const FpgaI2cState& bus = m_state.i2c;
  uint32_t value = bus.pinLatch & 0xF;
  if (SdaLine()) value |= i2cport::kSdaIn;
  if (!(bus.pinLatch & i2cport::kStrobe)) value |= i2cport::kStrobeDone;
  if (bus.nack) value |= i2cport::kNack;
  // The engine finishes each command before the next access: never busy.
  return value | (bus.received << i2cport::kReceivedShift);
}

void FpgaModel::WriteI2cPort(uint32_t value) {
  FpgaI2cState& bus = m_state.i2c;
  const uint32_t command = value & 0xFF;
  const uint8_t data = uint8_t(value >> 8);
  if (command == i2cport::kCmdStart || command == i2cport::kCmdWrite || command == i2cport::kCmdWriteStop ||
      command == i2cport::kCmdReadStop) {
    bus.mode = kIdle;
    bus.sdaSlave = 1;
    if (command == i2cport::kCmdStart) {
      bus.nack = BusStart(data >> 1, data & 1) ? 0 : 1;
    } else if (command == i2cport::kCmdReadStop) {
      const bool addressed = bus.busActive && bus.busRead;
      bus.received = BusRead();
      BusStop();
      bus.nack = addressed ? 0 : 1;
    } else {
      bus.nack = BusWrite(data) ? 0 : 1;
      if (command == i2cport::kCmdWriteStop) BusStop();
    }
    return;
  }
  const uint32_t old = bus.pinLatch;
  bus.pinLatch = value & 0xF;
  if (!(bus.pinLatch & i2cport::kStrobe) || (old & i2cport::kStrobe)) return;
  const uint32_t scl = (bus.pinLatch & i2cport::kScl) ? 1 : 0;
  const uint32_t sda = (bus.pinLatch & i2cport::kSdaRelease) ? 1 : ((bus.pinLatch & i2cport::kSdaOut) ? 1 : 0);
  // SDA moves while SCL is low, so a change of both lines is no START or STOP.
  if (scl) {
    SetSda(sda);
    SetScl(scl);
  } else {
    SetScl(scl);
    SetSda(sda);
  }
}

void FpgaModel::SetSda(uint32_t level) {
  FpgaI2cState& bus = m_state.i2c;
  const uint32_t before = SdaLine();
  bus.sdaMaster = level;
  const uint32_t after = SdaLine();
  if (!bus.scl || before == after) return;
  if (after == 0) {  // START (or repeated START)
    bus.mode = kReceive;
    bus.bits = 0;
    bus.shift = 0;
    bus.isAddress = 1;
    bus.sdaSlave = 1;
  } else {  // STOP
    if (bus.mode != kIdle) BusStop();
    bus.mode = kIdle;
    bus.sdaSlave = 1;
  }
}

void FpgaModel::SetScl(uint32_t level) {
  FpgaI2cState& bus = m_state.i2c;
  if (bus.scl == level) return;
  bus.scl = level;
  if (level) {
    SclRose();
  } else {
    SclFell();
  }
}

void FpgaModel::SclRose() {
  FpgaI2cState& bus = m_state.i2c;
  if (bus.mode == kReceive && bus.bits < 8) {
    bus.shift = ((bus.shift << 1) | SdaLine()) & 0xFF;
    ++bus.bits;
  } else if (bus.mode == kMasterAck) {
    bus.masterAck = SdaLine() == 0 ? 1 : 0;
  }
}

void FpgaModel::SclFell() {
  FpgaI2cState& bus = m_state.i2c;
  switch (bus.mode) {
    case kReceive:
      if (bus.bits < 8) return;
      if (bus.isAddress) {
        bus.lastAck = BusStart(uint8_t(bus.shift >> 1), bus.shift & 1) ? 1 : 0;
      } else {
        bus.lastAck = BusWrite(uint8_t(bus.shift)) ? 1 : 0;
      }
      bus.sdaSlave = bus.lastAck ? 0 : 1;
      bus.mode = kSlaveAck;
      return;
    case kSlaveAck:
      bus.sdaSlave = 1;
      if (!bus.lastAck) {
        bus.mode = kIgnore;
      } else if (bus.busRead) {
        bus.txByte = BusRead();
        bus.bits = 0;
        bus.sdaSlave = (bus.txByte >> 7) & 1;
        bus.mode = kSend;
      } else {
        bus.bits = 0;
        bus.shift = 0;
        bus.isAddress = 0;
        bus.mode = kReceive;
      }
      return;
    case kSend:
      if (++bus.bits < 8) {
        bus.sdaSlave = (bus.txByte >> (7 - bus.bits)) & 1;
      } else {
        bus.sdaSlave = 1;
        bus.mode = kMasterAck;
      }
      return;
    case kMasterAck:
      if (bus.masterAck) {
        bus.txByte = BusRead();
        bus.bits = 0;
        bus.sdaSlave = (bus.txByte >> 7) & 1;
        bus.mode = kSend;
      } else {
        bus.mode = kIgnore;
      }
      return;
    default: return;
  }
}

}  // namespace nxsim

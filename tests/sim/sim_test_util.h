// Helpers of the simulator's tests: driver requests on a device path, and a child
// process that talks back one line at a time.
#pragma once

#include <signal.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include <nxplatform/device_io.h>
#include <nxplatform/kernel_objects.h>

#include "PinRouter.h"
#include "PlxTypes.h"
#include "SimControl.h"
#include "child_process.h"

namespace simtest {

inline std::string DevicePath(const std::string& driver, int number) {
  return "\\\\.\\" + driver + "_v631-" + std::to_string(number);
}
inline std::string CardPath(int number) { return DevicePath("NX4KIO", number); }
inline const std::string kServicePath = "\\\\.\\PlxSvc_v631";

// A PLX register as the bridge reads it (models take part); 0 when unreachable.
inline uint32_t PlxRegister(uint32_t card, uint32_t offset) {
  uint32_t value = 0;
  nxsim::ReadPlxRegister(card, offset, &value);
  return value;
}
// Hands the configuration pins to the host (READY# input enable of local space 0
// clear, USERO low) or gives them back to the board.
inline bool TakeConfigPins(uint32_t card, bool take) {
  const uint32_t r18 = PlxRegister(card, nxsim::kPlxLocalSpace0Register);
  const uint32_t r6c = PlxRegister(card, nxsim::kPlxControlRegister);
  return nxsim::WritePlxRegister(card, nxsim::kPlxLocalSpace0Register,
                                 take ? r18 & ~nxsim::kPlxReadyEnableBit : r18 | nxsim::kPlxReadyEnableBit) &&
         nxsim::WritePlxRegister(card, nxsim::kPlxControlRegister,
                                 take ? r6c & ~nxsim::kPlxUserOutputBit : r6c | nxsim::kPlxUserOutputBit);
}

// One open driver device; closed when it goes.
class Device {
 public:
  explicit Device(const std::string& path) : m_h(nxplat::OpenDevice(path)) {}
  ~Device() { Close(); }
  Device(const Device&) = delete;
  Device& operator=(const Device&) = delete;

  bool ok() const { return m_h != nxplat::kNoDevice; }
  nxplat::DeviceHandle handle() const { return m_h; }
  void Close() {
    if (m_h != nxplat::kNoDevice) nxplat::CloseDevice(m_h);
    m_h = nxplat::kNoDevice;
  }

  // Sends the record as it is; false when the call itself failed.
  bool Send(uint32_t code, PlxIoctlParams& p) { return nxplat::DeviceControl(m_h, code, &p, sizeof p, nullptr); }
  // A record with the value words set; status 0xFFFFFFFF if the call failed.
  PlxIoctlParams Request(uint32_t code, uint64_t v0 = 0, uint64_t v1 = 0, uint64_t v2 = 0) {
    PlxIoctlParams p{};
    p.value[0] = v0;
    p.value[1] = v1;
    p.value[2] = v2;
    if (!Send(code, p)) p.status = 0xFFFFFFFFu;
    return p;
  }
  uint32_t Status(uint32_t code, uint64_t v0 = 0, uint64_t v1 = 0) { return Request(code, v0, v1).status; }

  uint32_t Interrupts(uint32_t code, uint8_t select) {
    PlxIoctlParams p{};
    p.u.interruptMask.select = select;
    return Send(code, p) ? p.status : 0xFFFFFFFFu;
  }
  uint32_t Register(PlxNotifyObject* notify, uint8_t select) {
    PlxIoctlParams p{};
    p.value[0] = reinterpret_cast<uint64_t>(notify);
    p.u.interruptMask.select = select;
    return Send(PlxReqNotifyRegister, p) ? p.status : 0xFFFFFFFFu;
  }
  uint32_t Cancel(PlxNotifyObject* notify) { return Status(PlxReqNotifyCancel, reinterpret_cast<uint64_t>(notify)); }
  uint32_t Dma(uint32_t channel, void* host, uint32_t local, uint32_t bytes, bool toHost) {
    PlxIoctlParams p{};
    p.value[0] = channel;
    p.u.dmaParams.hostAddress = reinterpret_cast<uint64_t>(host);
    p.u.dmaParams.localAddress = local;
    p.u.dmaParams.byteCount = bytes;
    p.u.dmaParams.direction = toHost ? PlxDmaCardToHost : PlxDmaHostToCard;
    return Send(PlxReqDmaTransferBlock, p) ? p.status : 0xFFFFFFFFu;
  }
  nxplat::IoWindow* Map(uint32_t bar, uint32_t* status = nullptr) {
    PlxIoctlParams p = Request(PlxReqBarMap, bar);
    if (status) *status = p.status;
    return p.status == ApiSuccess ? reinterpret_cast<nxplat::IoWindow*>(p.value[1]) : nullptr;
  }

 private:
  nxplat::DeviceHandle m_h;
};

// The child program (tests/sim/child), started with a pipe on its standard output.
class Child : public nxtest::ChildProcess {
 public:
  // env: "NAME=value" settings that replace the test's own; withStderr: standard error
  // comes through the same pipe.
  explicit Child(const std::vector<std::string>& args, const std::vector<std::string>& env = {},
                 bool withStderr = false)
      : ChildProcess(WithProgram(args), env, withStderr ? kOutput | kErrors : kOutput) {}

 private:
  static std::vector<std::string> WithProgram(const std::vector<std::string>& args) {
    std::vector<std::string> all{NX_SIM_CHILD};
    all.insert(all.end(), args.begin(), args.end());
    return all;
  }
};

// A manual-reset event and the notification record that names it.
struct Notification {
  nxplat::UniqueHandle event{nxplat::CreateNamedEvent("", true, false)};
  PlxNotifyObject record{};
  Notification() { record.eventHandle = reinterpret_cast<uint64_t>(event.get()); }
  bool Signalled(uint32_t ms) { return nxplat::WaitOn(event.get(), ms) == nxplat::WaitResult::Signalled; }
  void Clear() { nxplat::ClearEvent(event.get()); }
};

}  // namespace simtest

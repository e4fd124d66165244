// Helper process of the simulator's tests. Talks back on standard output, one line per
// step, so the test can hand-shake with it:
//   notify <card> <select> <ms> [rounds]
//                                 registers a notification; each round prints "ready",
//                                 then "signalled" (and clears the event) or "timeout"
//   dma <card> <channel>          one block transfer to the card, prints its status (hex)
//   take <card> <channel>         asks to open a DMA channel, prints the answer's status (hex)
//   earlier-bus <kind>            makes the bus's state as another build left it, prints
//                                 "laid out" and holds it until a line on standard input:
//                                 "smaller" (an earlier build's smaller state, ready),
//                                 "setting-up" (an earlier build setting it up), "owner"
//                                 (a build whose first word was a 64-bit owner, ready),
//                                 "stamp" (this layout's words, another layout version)
//   hang <card> <channel>         takes the card's lock, leaves a DMA start half done,
//                                 prints "locked" and waits to be killed
//   open <path>                   prints "opened" or "nodevice" (the platform loads the
//                                 driver backend as a client would)
//   leave <card>                  registers a notification, prints "ready" and exits with
//                                 the device still open (the waiter thread still running)
//   churn <card> <channel> <ms>   prints "ready", then for that long closes the channel,
//                                 opens it and, when it got it, moves a block and closes
//                                 it again (as a first bring-up does); prints
//                                 "done <rounds it got the channel> <busy answers> <faults>"
//   hold <card>                   opens the card, asks for a DMA channel's status (the
//                                 card's state is attached), prints "ready", waits for a line on
//                                 standard input, closes it and prints "closed", then waits for
//                                 another line (or the input's end) before it ends, so the test
//                                 sees the process alive without the card
//   log-stop <card>               opens the card, then makes one request whose log entry
//                                 stands still where it is begun ("stopped log") and where
//                                 its words are written ("stopped stamp"), each until a line
//                                 on standard input; prints "done" once it is whole
//   rule-stop <code>              adds a rule that fails every request with that code and
//                                 stands still for good once it is counted, before it is
//                                 armed ("stopped rule"), to be killed there
//   cycle <card> <channel> <rounds>
//                                 two threads, each round: open the card, a block to the
//                                 card and back on a channel of its own (the one given
//                                 and the next), close it (so
//                                 each close may be the process's last); prints
//                                 "done <rounds that moved the block> <faults>"
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <nxplatform/device_io.h>
#include <nxplatform/kernel_objects.h>

#include "PlxTypes.h"
#include "SimControl.h"
#include "SimState.h"
#include "without_proc.h"

namespace {

void Say(const char* line) {
  std::printf("%s\n", line);
  std::fflush(stdout);
}

std::string CardPath(unsigned card) { return "\\\\.\\NX4KIO_v631-" + std::to_string(card); }

unsigned Num(const char* s) { return unsigned(std::strtoul(s, nullptr, 0)); }

int Notify(unsigned card, unsigned select, unsigned ms, unsigned rounds) {
  nxplat::DeviceHandle h = nxplat::OpenDevice(CardPath(card));
  if (h == nxplat::kNoDevice) return Say("nodevice"), 2;
  nxplat::Handle event = nxplat::CreateNamedEvent("", true, false);
  PlxNotifyObject record{};
  record.eventHandle = reinterpret_cast<uint64_t>(event);
  PlxIoctlParams p{};
  p.value[0] = reinterpret_cast<uint64_t>(&record);
  p.u.interruptMask.select = uint8_t(select);
  if (!nxplat::DeviceControl(h, PlxReqNotifyRegister, &p, sizeof p, nullptr) || p.status != ApiSuccess)
    return Say("register failed"), 3;
  bool signalled = true;
  for (unsigned round = 0; round < rounds && signalled; ++round) {
    Say("ready");
    signalled = nxplat::WaitOn(event, ms) == nxplat::WaitResult::Signalled;
    nxplat::ClearEvent(event);
    Say(signalled ? "signalled" : "timeout");
  }
  nxplat::CloseDevice(h);
  nxplat::CloseObject(event);
  return signalled ? 0 : 1;
}

// Makes the request, says the answer's status (hex; ffffffff when the call failed) and
// closes the device.
int SayAnswer(nxplat::DeviceHandle h, uint32_t code, PlxIoctlParams& p) {
  const bool ok = nxplat::DeviceControl(h, code, &p, sizeof p, nullptr);
  char line[32];
  std::snprintf(line, sizeof line, "%x", ok ? p.status : 0xFFFFFFFFu);
  Say(line);
  nxplat::CloseDevice(h);
  return 0;
}

int Dma(unsigned card, unsigned channel) {
  nxplat::DeviceHandle h = nxplat::OpenDevice(CardPath(card));
  if (h == nxplat::kNoDevice) return Say("nodevice"), 2;
  std::vector<uint32_t> data(256, 0xC0FFEE00u + card);
  PlxIoctlParams p{};
  p.value[0] = channel;
  p.u.dmaParams.hostAddress = reinterpret_cast<uint64_t>(data.data());
  p.u.dmaParams.localAddress = 0x1000;
  p.u.dmaParams.byteCount = uint32_t(data.size() * 4);
  p.u.dmaParams.direction = PlxDmaHostToCard;
  return SayAnswer(h, PlxReqDmaTransferBlock, p);
}

int Take(unsigned card, unsigned channel) {
  nxplat::DeviceHandle h = nxplat::OpenDevice(CardPath(card));
  if (h == nxplat::kNoDevice) return Say("nodevice"), 2;
  PlxIoctlParams p{};
  p.value[0] = channel;
  return SayAnswer(h, PlxReqDmaChannelOpen, p);
}

// The words an earlier build wrote at the start of its state: a 32-bit phase (1 being
// set up, 2 ready) and the setter's id, or one 64-bit owner word (its phase in the top
// two bits); its layout word at offset 16.
int EarlierBus(const std::string& kind) {
  size_t size = sizeof(nxsim::BusState);
  if (kind == "smaller") size -= 4096;
  nxplat::Handle h = nxplat::CreateSharedMapping("Nx4kSim.Bus", size);
  auto* words = h ? static_cast<unsigned char*>(nxplat::MappingView(h)) : nullptr;
  if (!words) return Say("no mapping"), 2;
  const uint32_t pid = uint32_t(getpid());
  const auto put32 = [&](size_t at, uint32_t v) { std::memcpy(words + at, &v, 4); };
  if (kind == "smaller" || kind == "setting-up") {
    put32(0, kind == "smaller" ? 2 : 1);
    put32(4, pid);
    put32(16, uint32_t(size));
  } else if (kind == "owner") {
    const uint64_t owner = uint64_t(2) << 62 | uint64_t(pid) << 32 | 0x5EED1234u;
    std::memcpy(words, &owner, 8);
    put32(16, uint32_t(size) | 2u << 28);
  } else if (kind == "stamp") {
    put32(0, nxsim::kInitReady);
    put32(4, pid);
    put32(16, uint32_t(size) | (nxsim::kLayoutVersion + 1) << 28);
  } else {
    return Say("unknown kind"), 64;
  }
  Say("laid out");
  char line[64];
  if (!std::fgets(line, sizeof line, stdin)) return 3;
  nxplat::CloseObject(h);
  return 0;
}

}  // namespace

namespace churn {

struct Counts {
  unsigned got = 0, busy = 0, faults = 0;
};

// One round: an opener that got the channel must be able to use and close it whatever
// another handle does meanwhile; the only other answer to its open is "busy".
void Round(nxplat::DeviceHandle h, unsigned channel, Counts& c) {
  auto request = [&](uint32_t code, PlxIoctlParams& p) {
    p.value[0] = channel;
    return nxplat::DeviceControl(h, code, &p, sizeof p, nullptr) ? p.status : 0xFFFFFFFFu;
  };
  PlxIoctlParams close{};
  request(PlxReqDmaChannelClose, close);  // as bring-up does; refused when another handle has it
  PlxIoctlParams open{};
  const uint32_t opened = request(PlxReqDmaChannelOpen, open);
  if (opened == 0x216) {
    ++c.busy;
    return;
  }
  if (opened != ApiSuccess) {
    ++c.faults;
    return;
  }
  ++c.got;
  uint32_t word = 0x5A5A0000u + c.got;
  PlxIoctlParams dma{};
  dma.u.dmaParams.hostAddress = reinterpret_cast<uint64_t>(&word);
  dma.u.dmaParams.localAddress = 0x2000 + channel * 0x100;
  dma.u.dmaParams.byteCount = 4;
  dma.u.dmaParams.direction = PlxDmaHostToCard;
  if (request(PlxReqDmaTransferBlock, dma) != ApiSuccess) ++c.faults;
  PlxIoctlParams again{};
  if (request(PlxReqDmaChannelClose, again) != ApiSuccess) ++c.faults;
}

}  // namespace churn

namespace cycle {

// One thread's rounds; every open attaches the states afresh when the process let go
// of them at its last close, which the other thread's rounds race.
void Rounds(unsigned card, unsigned channel, unsigned rounds, std::atomic<unsigned>& moved,
            std::atomic<unsigned>& faults) {
  for (unsigned round = 0; round < rounds; ++round) {
    nxplat::DeviceHandle h = nxplat::OpenDevice(CardPath(card));
    if (h == nxplat::kNoDevice) {
      ++faults;
      continue;
    }
    auto request = [&](uint32_t code, PlxIoctlParams& p) {
      p.value[0] = channel;
      return nxplat::DeviceControl(h, code, &p, sizeof p, nullptr) ? p.status : 0xFFFFFFFFu;
    };
    PlxIoctlParams open{};
    if (request(PlxReqDmaChannelOpen, open) == ApiSuccess) {
      uint32_t out[64], in[64] = {};
      for (unsigned i = 0; i < 64; ++i) out[i] = 0xA5000000u + channel * 0x10000u + round * 64 + i;
      auto move = [&](void* host, uint8_t direction) {
        PlxIoctlParams dma{};
        dma.u.dmaParams.hostAddress = reinterpret_cast<uint64_t>(host);
        dma.u.dmaParams.localAddress = 0x10000 + channel * 0x1000;
        dma.u.dmaParams.byteCount = sizeof out;
        dma.u.dmaParams.direction = direction;
        return request(PlxReqDmaTransferBlock, dma) == ApiSuccess;
      };
      if (move(out, PlxDmaHostToCard) && move(in, PlxDmaCardToHost) && std::memcmp(in, out, sizeof out) == 0) {
        ++moved;
      } else {
        ++faults;
      }
      PlxIoctlParams close{};
      if (request(PlxReqDmaChannelClose, close) != ApiSuccess) ++faults;
    } else {
      ++faults;
    }
    nxplat::CloseDevice(h);
  }
}

}  // namespace cycle

int main(int argc, char** argv) {
  if (argc < 2) return 64;
  const std::string cmd = argv[1];
  if (cmd == "notify" && (argc == 5 || argc == 6))
    return Notify(Num(argv[2]), Num(argv[3]), Num(argv[4]), argc == 6 ? Num(argv[5]) : 1);
  if (cmd == "dma" && argc == 4) return Dma(Num(argv[2]), Num(argv[3]));
  if (cmd == "take" && argc == 4) return Take(Num(argv[2]), Num(argv[3]));
  if (cmd == "earlier-bus" && argc == 3) return EarlierBus(argv[2]);
  if (cmd == "hang" && argc == 4) nxsim::HangHoldingCardLock(Num(argv[2]), Num(argv[3]), [] { Say("locked"); });
  if (cmd == "leave" && argc == 3) {
    nxplat::DeviceHandle h = nxplat::OpenDevice(CardPath(Num(argv[2])));
    static PlxNotifyObject record{};
    record.eventHandle = reinterpret_cast<uint64_t>(nxplat::CreateNamedEvent("", true, false));
    PlxIoctlParams p{};
    p.value[0] = reinterpret_cast<uint64_t>(&record);
    p.u.interruptMask.select = PlxIntLocal1;
    const bool ok = nxplat::DeviceControl(h, PlxReqNotifyRegister, &p, sizeof p, nullptr) && p.status == ApiSuccess;
    Say(ok && nxsim::WaiterRunning() ? "ready" : "not running");
    return 0;
  }
  if (cmd == "churn" && argc == 5) {
    nxplat::DeviceHandle h = nxplat::OpenDevice(CardPath(Num(argv[2])));
    if (h == nxplat::kNoDevice) return Say("nodevice"), 2;
    Say("ready");
    churn::Counts c;
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(Num(argv[4]));
    while (std::chrono::steady_clock::now() < until) churn::Round(h, Num(argv[3]), c);
    char line[64];
    std::snprintf(line, sizeof line, "done %u %u %u", c.got, c.busy, c.faults);
    Say(line);
    nxplat::CloseDevice(h);
    return 0;
  }
  if (cmd == "hold" && argc == 3) {
    nxplat::DeviceHandle h = nxplat::OpenDevice(CardPath(Num(argv[2])));
    if (h == nxplat::kNoDevice) return Say("nodevice"), 2;
    PlxIoctlParams p{};
    if (!nxplat::DeviceControl(h, PlxReqDmaStatus, &p, sizeof p, nullptr)) return Say("no answer"), 3;
    Say("ready");
    char line[64];
    if (!std::fgets(line, sizeof line, stdin)) return 3;
    nxplat::CloseDevice(h);
    Say("closed");
    [[maybe_unused]] const char* ended = std::fgets(line, sizeof line, stdin);
    return 0;
  }
  if (cmd == "cycle" && argc == 5) {
    std::atomic<unsigned> moved{0}, faults{0};
    const unsigned channel = Num(argv[3]);
    std::thread other(cycle::Rounds, Num(argv[2]), channel + 1, Num(argv[4]), std::ref(moved), std::ref(faults));
    cycle::Rounds(Num(argv[2]), channel, Num(argv[4]), moved, faults);
    other.join();
    char line[64];
    std::snprintf(line, sizeof line, "done %u %u", moved.load(), faults.load());
    Say(line);
    return 0;
  }
  if (cmd == "log-stop" && argc == 3) {
    nxplat::DeviceHandle h = nxplat::OpenDevice(CardPath(Num(argv[2])));
    if (h == nxplat::kNoDevice) return Say("nodevice"), 2;
    static std::atomic<bool> armed{false};
    nxsim::SetRequestPause([](const char* where) {
      const std::string at = where;
      if (!armed.load() || (at != "log" && at != "stamp")) return;
      Say(("stopped " + at).c_str());
      char line[64];
      [[maybe_unused]] const char* went = std::fgets(line, sizeof line, stdin);
      if (at == "stamp") armed.store(false);
    });
    armed.store(true);
    PlxIoctlParams p{};
    const bool ok = nxplat::DeviceControl(h, PlxReqDriverVersion, &p, sizeof p, nullptr);
    Say(ok ? "done" : "failed");
    nxplat::CloseDevice(h);
    return 0;
  }
  if (cmd == "rule-stop" && argc == 3) {
    nxsim::SetRequestPause([](const char* where) {
      if (std::string(where) != "rule") return;
      Say("stopped rule");
      for (;;) pause();
    });
    nxsim::FailRequest(Num(argv[2]), ApiFailed);
    return 3;  // never comes here
  }
  if (cmd == "open" && argc == 3) {
    nxplat::DeviceHandle h = nxplat::OpenDevice(argv[2]);
    Say(h == nxplat::kNoDevice ? "nodevice" : "opened");
    if (h != nxplat::kNoDevice) nxplat::CloseDevice(h);
    return 0;
  }
  return 64;
}

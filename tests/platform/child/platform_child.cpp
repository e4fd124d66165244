// Helper process for the cross-process tests. It reports on standard output, one line
// per step, and takes its orders on standard input; at end of input (the test closed
// the pipe or died) it exits, so it never outlives a broken test.
//
//   hold-mutex NAME           take the named mutex, say "held"; "release" gives it back
//   hold-mapping NAME SIZE    create the mapping, fill it with 0xAB, say "held"
//   hold-event NAME           create a named auto-reset event, say "held"
//   wait-event NAME MS        open the event, say "ready", wait, say the result code
//   contend MUTEX MAP N       say "ready", on "go" take the mutex N times, bumping the
//                             mapping's counter inside; say "done <faults>"
#include <sched.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "nxplatform/kernel_objects.h"

namespace {

constexpr uint32_t kBoundMs = 20000;

void Say(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

// False at end of input.
bool NextOrder(std::string* order) {
  char line[256];
  if (!std::fgets(line, sizeof line, stdin)) return false;
  order->assign(line);
  while (!order->empty() && (order->back() == '\n' || order->back() == '\r')) order->pop_back();
  return true;
}

void IdleUntilEndOfInput() {
  for (std::string order; NextOrder(&order);) {
  }
}

int HoldMutex(const char* name) {
  nxplat::UniqueHandle mutex(nxplat::CreateNamedMutex(name));
  if (!mutex || nxplat::WaitOn(mutex.get(), kBoundMs) != nxplat::WaitResult::Signalled) return Say("fail"), 1;
  Say("held");
  for (std::string order; NextOrder(&order);) {
    if (order == "release") Say(nxplat::ReleaseNamedMutex(mutex.get()) ? "released" : "fail");
  }
  return 0;
}

int HoldMapping(const char* name, size_t size) {
  nxplat::UniqueHandle mapping(nxplat::CreateSharedMapping(name, size));
  if (!mapping) return Say("fail"), 1;
  std::memset(nxplat::MappingView(mapping.get()), 0xAB, size);
  Say("held");
  IdleUntilEndOfInput();
  return 0;
}

int HoldEvent(const char* name) {
  nxplat::UniqueHandle event(nxplat::CreateNamedEvent(name, false, false));
  if (!event) return Say("fail"), 1;
  Say("held");
  IdleUntilEndOfInput();
  return 0;
}

int WaitEvent(const char* name, uint32_t ms) {
  nxplat::UniqueHandle event(nxplat::OpenNamedEvent(name));
  if (!event) return Say("fail"), 1;
  Say("ready");
  Say(std::to_string(uint32_t(nxplat::WaitOn(event.get(), ms))));
  return 0;
}

struct Counter {
  volatile uint32_t inside;
  volatile uint64_t count;
};

int Contend(const char* mutexName, const char* mapName, int rounds) {
  nxplat::UniqueHandle mutex(nxplat::OpenNamedMutex(mutexName));
  nxplat::UniqueHandle mapping(nxplat::OpenSharedMapping(mapName));
  if (!mutex || !mapping) return Say("fail"), 1;
  auto* counter = static_cast<Counter*>(nxplat::MappingView(mapping.get()));
  Say("ready");
  std::string order;
  if (!NextOrder(&order) || order != "go") return 1;
  int faults = 0;
  for (int i = 0; i < rounds; ++i) {
    // Unbounded on purpose: a hang here fails the parent's bounded read, which kills us.
    if (nxplat::WaitOn(mutex.get(), nxplat::kInfinite) != nxplat::WaitResult::Signalled) {
      ++faults;
      continue;
    }
    if (counter->inside) ++faults;
    counter->inside = 1;
    const uint64_t before = counter->count;
    sched_yield();
    counter->count = before + 1;
    counter->inside = 0;
    if (!nxplat::ReleaseNamedMutex(mutex.get())) ++faults;
  }
  Say("done " + std::to_string(faults));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string command = argc > 1 ? argv[1] : "";
  if (command == "hold-mutex" && argc == 3) return HoldMutex(argv[2]);
  if (command == "hold-mapping" && argc == 4) return HoldMapping(argv[2], std::strtoul(argv[3], nullptr, 10));
  if (command == "hold-event" && argc == 3) return HoldEvent(argv[2]);
  if (command == "wait-event" && argc == 4) return WaitEvent(argv[2], uint32_t(std::strtoul(argv[3], nullptr, 10)));
  if (command == "contend" && argc == 5) return Contend(argv[2], argv[3], std::atoi(argv[4]));
  std::fprintf(stderr, "platform child: unknown order\n");
  return 2;
}

// What the SDK, the platform and a driver backend do around a fork, registered with the
// platform instead of pthread_atfork. pthread_atfork waits while a fork is in progress
// in another thread, and a fork waits for what its handlers wait for: a registration
// made lazily (at a first use, or by a backend the platform loads while another thread
// forks) could hang the fork and leave the child a half-done initialisation. A
// registration here never waits.
//
// A fork runs the registered handlers inside the platform's own: it first waits until
// no thread of the process is loading the driver backend (a child forked in the middle
// of that load would inherit a half-loaded program), then runs the registered prepare
// handlers, the last registered first, and takes the platform's own process-wide locks
// last; afterwards the platform lets go of its own first and then runs the parent or
// child handlers in the order they were registered. A prepare handler may take only
// locks of this process that are held briefly (never one whose holder waits for another
// process), so that a fork never waits for another process.
//
// A library that can be unloaded while the platform stays (dlclose) lets go of its
// registrations as it unloads: ForkHandlers does so in its destructor.
#pragma once

#include <cstdint>

namespace nxplat {

using ForkHandler = void (*)();

// Registers handlers (any of them null) for every fork from now on: a token for
// UnregisterForkHandlers, or 0 when the table of handlers (64) is full.
uint32_t RegisterForkHandlers(ForkHandler prepare, ForkHandler parent, ForkHandler child);
// No fork runs the handlers any more once this returns (it waits for a fork in progress).
void UnregisterForkHandlers(uint32_t token);

// Handlers registered for the life of the object: a library's static one is let go of
// when the library unloads.
class ForkHandlers {
 public:
  ForkHandlers(ForkHandler prepare, ForkHandler parent, ForkHandler child)
      : m_token(RegisterForkHandlers(prepare, parent, child)) {}
  ~ForkHandlers() { UnregisterForkHandlers(m_token); }
  ForkHandlers(const ForkHandlers&) = delete;
  ForkHandlers& operator=(const ForkHandlers&) = delete;
  bool registered() const { return m_token != 0; }

 private:
  uint32_t m_token;
};

}  // namespace nxplat

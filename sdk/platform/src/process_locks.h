// The platform's process-wide locks besides the namespace lock and the handle table's.
// A fork holds every one of them, in this order, after the namespace lock
// (kernel_objects.cpp), so that a child made by fork never finds one held by a thread
// it does not have, nor what it guards half changed. Each is held briefly: no holder
// waits for another process. Internal.
#pragma once

#include <mutex>
#include <string>

namespace nxplat::detail {

std::mutex& RootMutex();          // the fixed namespace root and its test seams (namespace_root.cpp)
std::mutex& RefusedRootsMutex();  // the roots whose refusal was said (namespace_root.cpp)
std::mutex& WallClockMutex();     // the wall-clock source (clock.cpp)
std::mutex& MessageSinkMutex();   // the message handler and logger (message_sink.cpp)

// A line for standard error (system.cpp): written at once, or, while this thread is
// inside a DeferredLines scope, when the outermost one ends. Every line the platform says
// while it holds one of its process-wide locks goes through here.
void SayOnStandardError(const std::string& line);
class DeferredLines {
 public:
  DeferredLines();
  ~DeferredLines();  // the outermost one writes the lines (or, discarding, drops them)
  DeferredLines(const DeferredLines&) = delete;
  DeferredLines& operator=(const DeferredLines&) = delete;
  void Discard() { m_discard = true; }

 private:
  bool m_discard = false;
};

// Held while the driver backend is loaded (device_io.cpp): a fork waits for a load in
// progress, before every other handler (fork_handlers.cpp).
std::mutex& DriverLoadMutex();

// The named objects' part of a fork (kernel_objects.cpp), run by the platform's fork
// handlers after the registered prepare handlers and before the parent's or child's.
void PrepareObjectsForFork();
void ObjectsAfterForkInParent();
void ObjectsAfterForkInChild();

}  // namespace nxplat::detail

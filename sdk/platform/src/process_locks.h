// The platform's process-wide locks besides the namespace lock and the handle table's.
// A fork holds every one of them, in this order, after the namespace guards
// (kernel_objects.cpp), so that a child made by fork never finds one held by a thread
// it does not have, nor what it guards half changed. Internal.
#pragma once

#include <mutex>

namespace nxplat::detail {

std::mutex& RootMutex();          // the fixed namespace root and its test seams (namespace_root.cpp)
std::mutex& RefusedRootsMutex();  // the roots whose refusal was said (namespace_root.cpp)
std::mutex& WallClockMutex();     // the wall-clock source (clock.cpp)
std::mutex& MessageSinkMutex();   // the message handler and logger (message_sink.cpp)

}  // namespace nxplat::detail

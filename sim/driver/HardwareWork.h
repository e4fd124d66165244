// Work that a real card's hardware does and the simulator does in software: DMA between
// host and card memory, and the FPGA drawing, shifting and summing whole frames. A race
// detector watches every byte of it and makes one frame cost more than a frame lasts at a
// fast test clock, so that a reader never empties its ring; on a real card no detector
// sees these bytes move either. Only such byte moves are bracketed: the card's shared
// state and every lock stay watched.
#pragma once

#if defined(__SANITIZE_THREAD__)
#define NXSIM_THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define NXSIM_THREAD_SANITIZER 1
#endif
#endif

#ifdef NXSIM_THREAD_SANITIZER
extern "C" void __tsan_ignore_thread_begin();
extern "C" void __tsan_ignore_thread_end();
#endif

namespace nxsim {

class HardwareWork {
 public:
#ifdef NXSIM_THREAD_SANITIZER
  HardwareWork() { __tsan_ignore_thread_begin(); }
  ~HardwareWork() { __tsan_ignore_thread_end(); }
#else
  HardwareWork() {}  // user-provided: a bracket, not an unused variable
  ~HardwareWork() {}
#endif
  HardwareWork(const HardwareWork&) = delete;
  HardwareWork& operator=(const HardwareWork&) = delete;
};

}  // namespace nxsim

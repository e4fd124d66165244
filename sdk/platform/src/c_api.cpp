// The C interface for SDK clients: thin forwarders to the C++ kernel-object API.
// NxPlat_SetMessageHandler lives with the message sink.
#include "nxplatform/nxplatform.h"

#include <string_view>

#include "nxplatform/kernel_objects.h"

// Gives the C functions default visibility, so they stay exported when the library is built with
// hidden symbols.
#define NXPLAT_EXPORT __attribute__((visibility("default")))

// NxPlat_WaitForObject returns the WaitResult value cast as it is, so these checks keep both sets
// of codes equal; a mismatch stops the build.
static_assert(NXPLAT_WAIT_SIGNALLED == uint32_t(nxplat::WaitResult::Signalled));
static_assert(NXPLAT_WAIT_ABANDONED == uint32_t(nxplat::WaitResult::Abandoned));
static_assert(NXPLAT_WAIT_TIMEOUT == uint32_t(nxplat::WaitResult::TimedOut));
static_assert(NXPLAT_WAIT_FAILED == uint32_t(nxplat::WaitResult::Failed));
static_assert(NXPLAT_INFINITE == nxplat::kInfinite);

extern "C" {

// For example, TimedOut leaves as 0x102, which is NXPLAT_WAIT_TIMEOUT.
NXPLAT_EXPORT uint32_t NxPlat_WaitForObject(void* handle, uint32_t milliseconds) {
  return static_cast<uint32_t>(nxplat::WaitOn(handle, milliseconds));
}

NXPLAT_EXPORT int NxPlat_CloseHandle(void* handle) { return nxplat::CloseObject(handle) ? 1 : 0; }

// A null name becomes an empty view, which makes an unnamed event private to this process.
NXPLAT_EXPORT void* NxPlat_CreateEvent(const char* name, int manualReset, int initialState) {
  return nxplat::CreateNamedEvent(name ? std::string_view(name) : std::string_view(), manualReset != 0,
                                  initialState != 0);
}

NXPLAT_EXPORT void* NxPlat_OpenEvent(const char* name) {
  // An empty name stands for an unnamed object, which has no name to open, so null and empty are
  // refused here.
  if (!name || !*name) return nullptr;
  return nxplat::OpenNamedEvent(name);
}

NXPLAT_EXPORT int NxPlat_SetEvent(void* event) { return nxplat::SignalEvent(event) ? 1 : 0; }

NXPLAT_EXPORT int NxPlat_ResetEvent(void* event) { return nxplat::ClearEvent(event) ? 1 : 0; }

}  // extern "C"

// Named kernel objects shared across threads and processes: mutexes, events and
// shared mappings, reached through process-local checked handles.
//
// Guarantees (what the SDK relies on):
// - mutex: one object per name across processes; owned by a thread and re-entrant for
//   it; a release by a thread that does not own it does nothing and fails; when the
//   owning thread or process dies, the next waiter gets it and is told Abandoned.
// - event: auto-reset (a set with no waiter latches once; each set releases at most
//   one waiter) or manual-reset (stays set until cleared, releases every waiter).
//   Opening a name fails when no live object has it.
// - mapping: the create reports whether it already existed; it lives while any live
//   process holds a handle, and a create after the last holder closed it or died
//   starts zero-filled.
// - handle: process-local; a closed, foreign or never-issued handle fails harmlessly.
//
// Names are arbitrary 8-bit text ("Global\x", "a/b", "..", spaces); an empty name
// makes an unnamed object, private to the process. Objects live as files under one root
// folder: NX4K_NAMESPACE when set (tests isolate themselves this way), else
// /dev/shm/nx4400io-<uid> (the effective user id), which follows from the user id alone
// and does not come and go with login sessions, so that all of a user's programs meet
// whatever their environment (XDG_RUNTIME_DIR plays no part). A process's root is fixed
// at its first use; objects keep the root they were made in. At every open of the root
// its path is walked entry by entry as it stands, each entry opened without following
// it and judged as opened, links judged and then followed: the root is refused when it
// is not a folder of ours that nobody else may write, or lies below a folder or link
// that someone but us or root could change (said once on standard error, naming the
// entry at fault); its missing folders are made 0700 only then, each judged as made, so
// nothing is made in a folder another user put there meanwhile. The first open of a
// root in a process removes the object files there that no live process holds (what
// killed processes left). Every file is 0600. Each name becomes one file name (bytes
// outside [A-Za-z0-9_-] escaped as %XX, overlong names hashed), so no name leaves the
// root or meets another. Names are exact bytes ("Global\x" and "x" are two objects),
// and each kind has names of its own: a mutex, an event and a mapping may share a name
// without meeting. Waits take milliseconds of the SDK clock (nxplat/clock.h), kInfinite
// for no limit; a timed wait lasts RealDuration(ms) of real time.
//
// Details the callers may rely on:
// - CreateNamedMutex's initialOwner takes the mutex only when this call created it (an
//   existing mutex is opened, not taken). A mutex held by a thread of this process
//   stays alive while held, even after its last handle is closed.
// - CreateNamedEvent of an existing name opens that event: its type and state stay.
// - An auto-reset set while the event is still set counts once, whoever waits.
// - A manual-reset set releases every thread waiting at that moment, even if the
//   event is cleared again before they run.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace nxplat {

using Handle = void*;
inline constexpr uint32_t kInfinite = 0xFFFFFFFFu;

enum class WaitResult : uint32_t {
  Signalled = 0x0,
  Abandoned = 0x80,
  TimedOut = 0x102,
  Failed = 0xFFFFFFFFu,
};

// Root folder of the namespace (made at the first create or open of an object in it),
// fixed at the first call.
std::string NamespaceRoot();

// Opens the root folder for files kept beside the named objects (the simulated card's
// stored memories), its path judged and its missing folders made as for every named
// object: a descriptor (O_DIRECTORY, close-on-exec) the caller closes, or -1 with errno
// set (a refused root is said on standard error).
int OpenNamespaceRootFolder();

// Tests only: the folder that stands for "/" in the default root (/dev/shm is looked for
// below it), so that a test of the default never meets the folder of the user running
// the suite; "" puts the system's back. The root it gives is checked as any other. Like
// ForgetNamespaceRootForTest, lets the next use fix the root again.
void SetDefaultRootBaseForTest(const std::string& base);

// Tests only: forgets the root the first use fixed, so that the next use takes it from
// NX4K_NAMESPACE (or the default) as they then stand. Objects already made keep theirs.
void ForgetNamespaceRootForTest();

// Tests only: called between the walk of a root's path and the making of its missing
// folders (with the process's namespace lock held: it must not create, open or close a
// named object); an empty function for none.
void SetRootMakingPauseForTest(std::function<void()> pause);

// Tests only: called at the process's normal end once it has let go of the named objects
// it still held (their files removed where nobody else holds them, its hold given up on
// the others) and the namespace lock is released, before the process is gone; null for
// none. Set before the end (a child made by fork has its parent's).
void SetEndPauseForTest(void (*pause)());

// Tests only: runs whileHeld holding one of the platform's process-wide locks, as a
// thread inside an operation that takes it does (a fork waits for it: a child made by
// fork never finds one held). Root..MessageSink in the order a fork takes them.
enum class ProcessLock { Namespace, Handles, Root, RefusedRoots, WallClock, MessageSink };
void HoldProcessLockForTest(ProcessLock lock, const std::function<void()>& whileHeld);

// Mutexes. Null handle on failure.
Handle CreateNamedMutex(std::string_view name, bool initialOwner = false, bool* alreadyExisted = nullptr);
Handle OpenNamedMutex(std::string_view name);
bool ReleaseNamedMutex(Handle mutex);

// Events. Null handle on failure.
Handle CreateNamedEvent(std::string_view name, bool manualReset, bool initialState, bool* alreadyExisted = nullptr);
Handle OpenNamedEvent(std::string_view name);
bool SignalEvent(Handle event);
bool ClearEvent(Handle event);

// How a child made by fork holds a named mapping this process holds. ChildHolds: in its
// own right, like every mutex and event (the parent closing its handle never ends what
// the child still holds). ParentOnly: for a mapping that stands for this process being
// alive, the child holds nothing of it (its handle's view becomes a private copy of the
// bytes, which its close unmaps), so the object ends with this process whatever the
// child does.
// Where one process attaches to an object twice, the first attach decides.
enum class OnFork { ChildHolds, ParentOnly };

// Shared mappings. A create of an existing name maps the existing object (its size
// must be at least the size asked for, else the create fails).
Handle CreateSharedMapping(std::string_view name, size_t size, bool* alreadyExisted = nullptr,
                           OnFork onFork = OnFork::ChildHolds);
Handle OpenSharedMapping(std::string_view name, OnFork onFork = OnFork::ChildHolds);
void* MappingView(Handle mapping);   // valid until the handle is closed; null on failure
size_t MappingSize(Handle mapping);  // 0 on failure
// Removes the files of the shared mappings whose names begin with `namePrefix` and that
// no live process holds: what processes that were killed left in the root (such an
// object no longer exists; its file only takes room). How many went.
size_t RemoveUnheldMappings(std::string_view namePrefix);

// Waits on a mutex (acquire) or an event.
WaitResult WaitOn(Handle object, uint32_t milliseconds);

// Waits until any of up to kMaxWaitObjects events is set: Signalled with *signalled the
// index of the one taken (the lowest when several are set; an auto-reset event is
// consumed only when it is the one taken), TimedOut, or Failed when a handle is not an
// open event. Named and unnamed events mix freely, so a thread can wait on a shared
// named event together with a private one that only its own process sets.
inline constexpr size_t kMaxWaitObjects = 64;
WaitResult WaitOnAny(const Handle* events, size_t count, uint32_t milliseconds, size_t* signalled = nullptr);

// Closes a handle of any kind. False for a handle that is not open in this process.
bool CloseObject(Handle object);

// Owns one handle and closes it when it goes.
class UniqueHandle {
 public:
  UniqueHandle() = default;
  explicit UniqueHandle(Handle h) : m_h(h) {}
  ~UniqueHandle() { reset(); }
  UniqueHandle(UniqueHandle&& o) noexcept : m_h(o.release()) {}
  UniqueHandle& operator=(UniqueHandle&& o) noexcept {
    if (this != &o) reset(o.release());
    return *this;
  }
  UniqueHandle(const UniqueHandle&) = delete;
  UniqueHandle& operator=(const UniqueHandle&) = delete;

  Handle get() const { return m_h; }
  explicit operator bool() const { return m_h != nullptr; }
  Handle release() {
    Handle h = m_h;
    m_h = nullptr;
    return h;
  }
  void reset(Handle h = nullptr) {
    if (m_h) CloseObject(m_h);
    m_h = h;
  }

 private:
  Handle m_h = nullptr;
};

}  // namespace nxplat

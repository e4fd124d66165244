// What the sanitizers are told to leave out of a program that runs Qt (the demo and its
// Qt tests; include this in one file of each). Qt's libraries are not built for
// ThreadSanitizer: what they do among their own pool threads (image and font work),
// GLib's main context that Qt's event loop runs on between its X thread and the main
// one, and the X platform plugin's queue of events, which its X thread fills and the
// main thread empties through atomics of its own, look unsynchronised to it; nor does
// the C library's freeing of an ended thread's dynamic TLS block when a later thread
// ends (the SDK's driver is loaded at run time and has thread-local state). On an X
// display Qt's D-Bus library keeps a buffer it never frees, which LeakSanitizer reports
// at the exit.
#pragma once

#if defined(__SANITIZE_THREAD__)
extern "C" const char* __tsan_default_suppressions() {
  return "called_from_lib:libQt6Core.so.6\ncalled_from_lib:libQt6Gui.so.6\ncalled_from_lib:libQt6Widgets.so.6\n"
         "called_from_lib:libglib-2.0.so.0\nrace:libQt6XcbQpa.so.6\nrace:_dl_deallocate_tls\n";
}
#endif

#if defined(__SANITIZE_ADDRESS__)
extern "C" const char* __lsan_default_suppressions() { return "leak:libdbus-1.so\n"; }
#endif

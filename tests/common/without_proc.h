// Included once by each test program that may run without /proc (tests put an empty
// tmpfs over it, see namespaces.h). AddressSanitizer reads its options from
// /proc/self/environ, and LeakSanitizer lists the program's threads in /proc at its end,
// which then fails: without /proc the leak check is left out.
#pragma once

#if defined(__SANITIZE_ADDRESS__)
#include <unistd.h>

extern "C" const char* __asan_default_options() { return access("/proc/self", F_OK) == 0 ? "" : "detect_leaks=0"; }
#endif

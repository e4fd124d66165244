// Qt's libraries are not built for ThreadSanitizer: what they do among their own pool
// threads (image and font work) looks unsynchronised to it. Include this in one file of
// a program that runs Qt under ThreadSanitizer (the demo and its Qt tests).
#pragma once

#if defined(__SANITIZE_THREAD__)
extern "C" const char* __tsan_default_suppressions() {
  return "called_from_lib:libQt6Core.so.6\ncalled_from_lib:libQt6Gui.so.6\ncalled_from_lib:libQt6Widgets.so.6\n";
}
#endif

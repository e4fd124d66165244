// The shared library's own translation unit; the exports live in the runtime sources.
//
// Library life: loading runs no code of ours that could fail; the log object g_LogFile
// is constant-initialised and deliberately never destroyed, so card threads still
// running while the process exits, and the closing of cards at unload, can always
// write to it. Cards left open are closed by the card table's exit hook
// (SetUnloadCardCloser), armed when the first card is opened: it runs on dlclose and at
// exit, before the static objects built up to that moment are destroyed.

// The stand-in for message boxes: a message never blocks the caller. It becomes a log
// line (through the logger the SDK installs), a line on standard error and a call to
// the client's optional handler, which must return promptly (a GUI posts it on). The
// handler runs inside the SDK call that raised the message, which holds its card's slot,
// so a handler must not open or close a card.
#pragma once

#include <string>

namespace nxplat {

using MessageHandler = void (*)(const char* text, const char* caption, void* context);
using MessageLogger = void (*)(const char* line);

void SetMessageHandler(MessageHandler handler, void* context);
void SetMessageLogger(MessageLogger logger);

// Delivers one message to the logger, standard error and the handler, in that order.
void ShowMessage(const std::string& text, const std::string& caption = "Nx4400io");

}  // namespace nxplat

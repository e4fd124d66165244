/*
 * Routes user-facing messages through one process-wide sink: an optional logger, stderr, then an
 * optional handler with its context, all set under one mutex. ShowMessage copies the three under
 * the lock and calls them after releasing it.
 */
#include "nxplatform/message_sink.h"

#include <cstdio>
#include <mutex>

#include "nxplatform/nxplatform.h"
#include "process_locks.h"

namespace nxplat {
namespace {
// A fork holds it (process_locks.h).
std::mutex g_mutex;
MessageHandler g_handler = nullptr;
void* g_context = nullptr;
MessageLogger g_logger = nullptr;
}  // namespace

std::mutex& detail::MessageSinkMutex() { return g_mutex; }

void SetMessageHandler(MessageHandler handler, void* context) {
  std::lock_guard<std::mutex> lock(g_mutex);
  // Set together under the lock so ShowMessage never pairs one handler with another call's
  // context.
  g_handler = handler;
  g_context = context;
}

void SetMessageLogger(MessageLogger logger) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_logger = logger;
}

void ShowMessage(const std::string& text, const std::string& caption) {
  MessageHandler handler;
  void* context;
  MessageLogger logger;
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    handler = g_handler;
    context = g_context;
    logger = g_logger;
  }
  // Callbacks run unlocked, so one may call SetMessageHandler without deadlocking.
  if (logger) logger(text.c_str());
  std::fprintf(stderr, "%s: %s\n", caption.c_str(), text.c_str());
  if (handler) handler(text.c_str(), caption.c_str(), context);
}

}  // namespace nxplat

extern "C" void NxPlat_SetMessageHandler(NxPlat_MessageHandler handler, void* context) {
  nxplat::SetMessageHandler(handler, context);
}

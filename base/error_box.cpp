/*
 * Passes error text to an atomically swapped hook, loaded once so test and call use the same
 * pointer, or to a message box.
 */
#include "error_box.h"

#include <windows.h>

#include <atomic>

namespace {
std::atomic<QelErrorBoxHook> g_hook{nullptr};
}

QelErrorBoxHook SetQelErrorBoxHook(QelErrorBoxHook hook) { return g_hook.exchange(hook); }

void QelErrorBox(const char* text) {
  if (QelErrorBoxHook hook = g_hook.load()) {
    hook(text);
    return;
  }
  MessageBoxA(nullptr, text, nullptr, MB_TOPMOST);
}

/*
 * Keeps the latest failure code in one atomic shared by all threads; success does not clear it, so
 * IpGetLastError may report an earlier call's failure.
 */
#include <atomic>

#include "rizur.h"

namespace rizur {

namespace {
std::atomic<int> g_lastError{0};
}

int Fail(int code) {
  g_lastError = code;
  return code;
}

bool ViewOf(const QELIMAGEINFO* info, kt_standin::View& view) {
  if (kt_standin::MakeView(info, view)) return true;
  Fail(RIZUR_BAD_IMAGE);
  return false;
}

}  // namespace rizur

RIZUR_API IpGetLastError(void) { return rizur::g_lastError.load(); }

KT_ENGINE_SECONDS_EXPORT

// The exports of the driver library's life cycle, names, locale, status texts and last error,
// with the one shape every export follows: nothing thrown leaves it; a thrown status code or
// device error becomes the calling thread's last error and the result.
#pragma once
#include <cstdint>
#include <new>

#include "vdx_error.h"
#include "vdx_last_error.h"
#include "vdx_api.h"

// The code an export hands to its caller. The status codes of the API pass unchanged; codes from
// below the exports that are no status (a layer's internal result, a system error number) become
// 1000 "Software trouble." when negative (the layers' internal failures) and 27 "Unknown error."
// otherwise.
inline int VdxExportCode(int code) {
  if ((code >= VDX_OK && code <= VDX_CONNECT_ERROR_USB) || (code >= VDX_DEV_SEQUENCE_ERROR && code <= VDX_DEV_SCAN_ABORTED) ||
      (code >= VDX_SOFTWARE && code <= VDX_DRIVERBUSY))
    return code;
  return code < 0 ? int(VDX_SOFTWARE) : int(VDX_UNKNOWN);
}

// Runs `body` (returning a status code); a thrown code or CVdxError* becomes the last error and
// the result. Either way the result is a status code of the API (VdxExportCode).
template <class Body>
int VdxGuard(Body body) {
  int code;
  try {
    const int result = body();
    const int mapped = VdxExportCode(result);
    if (mapped != result) VdxSetLastError(mapped);
    return mapped;
  } catch (CVdxError* error) {
    code = error->GetErrorCode();
    delete error;
  } catch (int thrown) {
    code = thrown;
  } catch (const std::bad_alloc&) {
    code = VDX_NOMEM;
  } catch (...) {
    code = VDX_SOFTWARE;
  }
  code = VdxExportCode(code);
  VdxSetLastError(code);
  return code;
}

// The confirmation of the ink-reset handler; tests answer it instead of a message box.
typedef int (*VdxMessageBoxHook)(void* owner, const char* text, const char* caption, unsigned type);
void SetMessageBoxHook(VdxMessageBoxHook hook);
int VdxMessageBox(void* owner, const char* text, const char* caption, unsigned type);

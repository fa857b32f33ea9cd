// The error code a call throws as a CVdxError, for the tests of the file writers and readers.
#pragma once
#include "vdx_error.h"

namespace base_test {

// The code of the CVdxError `call` throws (the object is deleted), or 0 when it throws none.
template <class F>
int ThrownCode(F call) {
  try {
    call();
  } catch (CVdxError* e) {
    int code = e->GetErrorCode();
    delete e;
    return code;
  }
  return 0;
}

}  // namespace base_test

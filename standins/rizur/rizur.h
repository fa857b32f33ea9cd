// The image-processing library: entry points are grouped by family in the files beside this one,
// each on the pixel helpers of the stand-in engines. A failed call leaves its code for
// IpGetLastError.
#pragma once
#include "filter_engines.h"
#include "imaging.h"
#include "engine_clock.h"

#define RIZUR_API extern "C" int KT_ENGINE_CALL

namespace rizur {

enum : int {
  RIZUR_OK = 0,
  RIZUR_BAD_IMAGE = -1,
  RIZUR_BAD_RECORD = -2,
  RIZUR_BAD_MODE = -3,
  RIZUR_NOT_FOUND = -4,
  RIZUR_NO_MEMORY = -5,
};

// Records `code` as the last error and returns it.
int Fail(int code);

// The views of a call, checked: false (and the last error set) when either is not usable.
bool ViewOf(const QELIMAGEINFO* info, kt_standin::View& view);

}  // namespace rizur

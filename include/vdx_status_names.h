// The names of the Vdx API's status codes (vdx_status_codes.h), one table for every program that logs a
// driver result by name.
#pragma once

#include "vdx_status_codes.h"

// "VDX_OK" for 0 and so on for every VDX_ status code; null for any other value.
inline const char* VdxStatusName(int status) {
  static const char* const kLow[] = {
      "VDX_OK",          "VDX_NOPAGE",      "VDX_NODEVICE",        "VDX_BADPARMNO",        "VDX_BADFILE",
      "VDX_BADPARM",     "VDX_NOPAPER",     "VDX_JAM",             "VDX_COVEROPEN",        "VDX_POWERON",
      "VDX_BADFILE0",    "VDX_BADFILE1",    "VDX_COUNTONLY",       "VDX_COUNTMISS",        "VDX_ABORTED",
      "VDX_RESFAIL",     "VDX_NOTREADY",    "VDX_HARDERROR",       "VDX_NOTSELECTED",      "VDX_NEWFILE",
      "VDX_DOUBLEFEED",  "VDX_SKEWFEED",    "VDX_FILMEND",         "VDX_NOCAMERA",         "VDX_BADLOGFILE",
      "VDX_FILMERROR",   "VDX_NOMEM",       "VDX_UNKNOWN",         "VDX_ENDOFPAGE",        "VDX_CANCEL",
      "VDX_NOCARTRIDGE", "VDX_COUNTMISSTOOMANY", "VDX_COUNTMISSTOOFEW", "VDX_STAPLEDETECTED", "VDX_DELIVERYFULL",
      "VDX_TIMEOUT",     "VDX_COMM",        "VDX_SCANNER_NOMEM",   "VDX_FEEDERRORDETECTED", "VDX_CONNECT_ERROR_WIFI",
      "VDX_CONNECT_ERROR_USB"};
  static_assert(sizeof kLow / sizeof kLow[0] == VDX_CONNECT_ERROR_USB + 1, "one name per code from 0");
  static const char* const kHigh[] = {"VDX_SOFTWARE", "VDX_NOTFINDMODULE", "VDX_DRIVERBUSY"};
  if (status >= VDX_OK && status <= VDX_CONNECT_ERROR_USB) return kLow[status];
  if (status >= VDX_SOFTWARE && status <= VDX_DRIVERBUSY) return kHigh[status - VDX_SOFTWARE];
  return nullptr;
}

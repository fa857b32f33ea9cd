/*
 * Exposes the driver's parameter calls as C entry points. A call looks up the one driver object
 * and reports VDX_NOTSELECTED without it, but some answer on their own. Setting a parameter is the
 * special case: before a driver exists the value goes to the process-wide cache, from which the
 * driver's constructor takes the forced simulation setting.
 */
#include "ParExports.h"

#include "DriverProcess.h"
#include "VdxDriver.h"
#include "VdxExports.h"
#include "VdxParameterCache.h"

namespace {

// A call that needs the driver object: 18 without one.
template <class Body>
int WithDriver(Body body) {
  // The lookup runs inside VdxGuard together with the body, so both are covered by the same guard.
  return VdxGuard([&] {
    VdxOsprin* driver = GetDriver();
    if (!driver) return int(VDX_NOTSELECTED);
    return body(*driver);
  });
}

}  // namespace

extern "C" int __stdcall VdxParSet(int id, intptr_t value) {
  VdxOsprin* driver = GetDriver();
  if (!driver) {
    int code = ParameterCacheSet(id, value);
    // An id the cache does not hold may still be known to a driver, so the answer is that none is
    // selected. Other codes, such as VDX_BADPARM for a bad log folder, pass through unchanged.
    return code == VDX_UNKNOWN ? int(VDX_NOTSELECTED) : code;
  }
  return VdxGuard([&] { return driver->ParSet(id, value); });
}

extern "C" int __stdcall VdxParGet(int id, void* buffer) {
  return WithDriver([&](VdxOsprin& driver) { return driver.ParGet(id, buffer); });
}

extern "C" int __stdcall VdxParGetType(int id, int* type) {
  // Answered before the driver lookup, since both ids can also be set without a driver.
  if (id == VDXP_PREVENT_FIRMUPDATE || id == VDXP_PREVENT_FIRMUPDATE_ALIAS) {
    if (!type) return VDX_BADPARM;
    *type = 4;
    return 0;
  }
  return WithDriver([&](VdxOsprin&) { return int(VDX_UNKNOWN); });
}

extern "C" int __stdcall VdxParGetChoice(int, int, void*) {
  return WithDriver([&](VdxOsprin&) { return int(VDX_UNKNOWN); });
}

extern "C" int __stdcall VdxParGetChoiceCount(int, int*) {
  return WithDriver([&](VdxOsprin&) { return int(VDX_UNKNOWN); });
}

extern "C" int __stdcall VdxParGetChoiceFlags(int, int*) {
  return WithDriver([&](VdxOsprin&) { return int(VDX_UNKNOWN); });
}

extern "C" int __stdcall VdxParGetChoiceLen(int, int, int*) {
  return WithDriver([&](VdxOsprin&) { return int(VDX_UNKNOWN); });
}

extern "C" int __stdcall VdxParGetDefault(int, void*) {
  return WithDriver([&](VdxOsprin&) { return int(VDX_UNKNOWN); });
}

// Succeeds with or without a driver, unlike the two file calls below, which need one.
extern "C" int __stdcall VdxParSetDefault(int) { return 0; }

extern "C" int __stdcall VdxParSaveValue(int) { return 0; }

extern "C" int __stdcall VdxParRestoreValue(int) { return 0; }

extern "C" int __stdcall VdxParFlushValue(int) { return 0; }

extern "C" int __stdcall VdxParSaveFile(const char*) {
  return WithDriver([&](VdxOsprin&) { return 0; });
}

extern "C" int __stdcall VdxParRestoreFile(const char*) {
  return WithDriver([&](VdxOsprin&) { return 0; });
}

extern "C" int __stdcall VdxParSetAscii(const char*, const char*) {
  return WithDriver([&](VdxOsprin&) { return int(VDX_UNKNOWN); });
}

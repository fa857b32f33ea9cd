/*
 * Turns the flat parameter calls into calls on the driver object that GetDriver returns, each run
 * inside VdxGuard. Three wrappers decide what a missing driver or a failed call means: WithDriver
 * refuses the call, ContainerQuery builds on it and softens unknown ids, and IfDriver quietly does
 * nothing. Setting a value is the one operation that also works before a driver exists, because it
 * then goes to the parameter cache.
 */
#include "par_exports.h"

#include <string>

#include "driver_process.h"
#include "vdx_driver.h"
#include "vdx_exports.h"
#include "vdx_parameter_cache.h"
#include "ini_file.h"
#include "vdx_trace_lib.h"

namespace {

// A call that needs the driver object: 18 without one.
template <class Body>
int WithDriver(Body body) {
  return VdxGuard([&] {
    VdxOsprin* driver = GetDriver();
    if (!driver) return int(VDX_NOTSELECTED);
    return body(*driver);
  });
}

// A container query: 0 on success; for an id nobody knows 0 too, the output left as it was and
// 27 as the last error; any other failure is the result.
template <class Query>
int ContainerQuery(Query query) {
  return WithDriver([&](VdxOsprin& driver) {
    if (query(driver)) return 0;
    int code = VdxGetLastError();
    if (code == VDX_UNKNOWN) return 0;
    // Stored again after the read, so the last error is the same code that the call returns.
    VdxSetLastError(code);
    return code;
  });
}

// A value-stack or reset call: nothing without a driver object.
template <class Body>
int IfDriver(Body body) {
  return VdxGuard([&] {
    VdxOsprin* driver = GetDriver();
    if (driver) body(*driver);
    return 0;
  });
}

}  // namespace

namespace {

// Without a driver the cache takes the value. An id the cache does not know (27) is reported as
// 18, because a driver object might still know it.
int ParSet(int id, intptr_t value) {
  VdxOsprin* driver = GetDriver();
  if (!driver) {
    int code = ParameterCacheSet(id, value);
    return code == VDX_UNKNOWN ? int(VDX_NOTSELECTED) : code;
  }
  return VdxGuard([&] {
    int code = driver->ParSet(id, value);
    if (code != VDX_OK) VdxSetLastError(code);
    return code;
  });
}

// There is no way round through the cache here: a value set before the driver exists cannot be
// read back until there is one.
int ParGet(int id, void* buffer) {
  return WithDriver([&](VdxOsprin& driver) {
    int code = driver.ParGet(id, buffer);
    if (code != VDX_OK) VdxSetLastError(code);
    return code;
  });
}

}  // namespace

// The two parameter calls are traced: the call with its arguments, then its result.
extern "C" int __stdcall VdxParSet(int id, intptr_t value) {
  VdxTraceCall trace;
  trace->ParSet(id, value);
  return trace.Status(ParSet(id, value));
}

extern "C" int __stdcall VdxParGet(int id, void* buffer) {
  VdxTraceCall trace;
  trace->ParGet(id, buffer);
  return trace.Status(ParGet(id, buffer));
}

extern "C" int __stdcall VdxParGetType(int id, int* type) {
  // These two ids are answered before the driver lookup, so they have a type even when no driver
  // is selected.
  if (id == VDXP_PREVENT_FIRMUPDATE || id == VDXP_PREVENT_FIRMUPDATE_ALIAS) {
    if (!type) return VDX_BADPARM;
    *type = 4;
    return 0;
  }
  return ContainerQuery([&](VdxOsprin& d) { return d.GetType(id, reinterpret_cast<int32_t*>(type)); });
}

extern "C" int __stdcall VdxParGetChoice(int id, int index, void* buffer) {
  return ContainerQuery([&](VdxOsprin& d) { return d.GetChoice(id, index, buffer); });
}

extern "C" int __stdcall VdxParGetChoiceCount(int id, int* count) {
  return ContainerQuery([&](VdxOsprin& d) { return d.GetChoiceCount(id, reinterpret_cast<int32_t*>(count)); });
}

extern "C" int __stdcall VdxParGetChoiceFlags(int id, int* flags) {
  return ContainerQuery([&](VdxOsprin& d) { return d.GetChoiceFlags(id, reinterpret_cast<int32_t*>(flags)); });
}

extern "C" int __stdcall VdxParGetChoiceLen(int id, int index, int* length) {
  return ContainerQuery([&](VdxOsprin& d) { return d.GetChoiceLen(id, index, reinterpret_cast<int32_t*>(length)); });
}

// Unlike the container queries, an unknown id is a failure here and its code is the result.
extern "C" int __stdcall VdxParGetDefault(int id, void* buffer) {
  return WithDriver([&](VdxOsprin& d) {
    if (d.GetDefault(id, buffer)) return 0;
    int code = VdxGetLastError();
    VdxSetLastError(code);
    return code;
  });
}

extern "C" int __stdcall VdxParSetDefault(int id) {
  return IfDriver([&](VdxOsprin& d) { d.SetAllDefault(id); });
}

extern "C" int __stdcall VdxParSaveValue(int id) {
  return IfDriver([&](VdxOsprin& d) { d.SaveValue(id); });
}

// RestoreDone must follow RestoreValue for the same id; the result is 0 even without a driver.
extern "C" int __stdcall VdxParRestoreValue(int id) {
  return IfDriver([&](VdxOsprin& d) {
    d.RestoreValue(id);
    d.RestoreDone(id);
  });
}

extern "C" int __stdcall VdxParFlushValue(int id) {
  return IfDriver([&](VdxOsprin& d) { d.FlushValue(id); });
}

extern "C" int __stdcall VdxParSaveFile(const char* path) {
  return WithDriver([&](VdxOsprin& d) {
    if (!path) return int(VDX_BADPARM);
    // A file that cannot be written is reported, not taken as saved.
    CStr section;
    // Without a section name there is nowhere to save, so this is a failure; VdxParRestoreFile
    // treats the same case as nothing to restore and returns 0.
    if (!GetIniSectionName(&section)) return int(VDX_BADFILE);
    return d.SaveAllToIni(section, path) ? 0 : int(VDX_BADFILE);
  });
}

extern "C" int __stdcall VdxParRestoreFile(const char* path) {
  return WithDriver([&](VdxOsprin& d) {
    if (!path) return int(VDX_BADPARM);
    CStr section;
    if (!GetIniSectionName(&section)) return 0;
    d.LoadAllFromIni(section, path);
    // The second section lies in the same file, under the first section's name plus the suffix.
    d.LoadSdkApiSection(section + VDX_INI_SDKAPI_SUFFIX, path);
    return 0;
  });
}

extern "C" int __stdcall VdxParSetAscii(const char* idName, const char* value) {
  return WithDriver([&](VdxOsprin& d) {
    int code = d.ParSetAscii(idName, value);
    if (code != VDX_OK) VdxSetLastError(code);
    return code;
  });
}

// What a caller may set before a driver object exists, beside the catalogue's ids: the two ids the
// catalogue does not hold, and the callbacks that two of the parameters take.
#pragma once

typedef void(__stdcall* VDXLOADCALLBACK)(void* ownerWindow, int reason, int percentage,
                                         int reserved);
typedef void(__stdcall* VDXLOGGINGCALLBACK)(const char* tag, int level, const char* message);

enum : int {
  VDXP_PREVENT_FIRMUPDATE_ALIAS = 20002,
  VDXP_FORCE_SIMULATION = 20003,
};

// The calling interface of a virtual scanner layer: the driver-information records with the
// driver's three transport callbacks, the layer's entry points and its result codes. One
// declaration for the driver and the emulator's layers and layer host.
#pragma once
#include <windows.h>

#include <cstddef>
#include <cstdint>

#include "vs_results.h"

// The driver's transport callbacks.
typedef int(__stdcall* VSWRITECALLBACK)(const uint8_t* cdb, const void* data, unsigned length, void* context);
typedef int(__stdcall* VSREADCALLBACK)(const uint8_t* cdb, void* buffer, unsigned length, void* context);
typedef int(__stdcall* VSNONECALLBACK)(const uint8_t* cdb, unsigned ignored, void* context);
// The caller's error notification (SetNotifyErrorInfo).
typedef void(__stdcall* VSNOTIFYCALLBACK)(LONG code, LONG_PTR user);

// The record given to the layer's SetDriverInformation: five 32-bit fields in a 32-bit process.
struct VSDRIVERINFO {
  VSWRITECALLBACK write;
  VSREADCALLBACK read;
  VSNONECALLBACK none;
  void* context;
  uint32_t maxTransferSize;
};
static_assert(sizeof(void*) != 4 || sizeof(VSDRIVERINFO) == 20, "driver information record is 20 bytes");

// The extended record of SetDriverInformationEx.
struct VSDRIVERINFOEX {
  VSDRIVERINFO info;
  uint32_t value20;
  uint8_t block[64];
  uint32_t value88;
  uint8_t simulation;
  uint8_t padding[3];
  uint32_t value96;
  uint32_t value100;
};
static_assert(sizeof(void*) != 4 || (sizeof(VSDRIVERINFOEX) == 104 && offsetof(VSDRIVERINFOEX, simulation) == 92),
              "extended driver information is 104 bytes");


// The layer's entry points.
typedef int(__stdcall* VSEXECWRITEFN)(const uint8_t* cdb, const void* data, unsigned length);
typedef int(__stdcall* VSEXECREADFN)(const uint8_t* cdb, void* buffer, unsigned length);
typedef int(__stdcall* VSEXECNONEFN)(const uint8_t* cdb, unsigned cdbLength);
typedef int(__stdcall* VSSENSEFN)(uint8_t* sense, unsigned length);
typedef int(__stdcall* VSVOIDFN)();
typedef int(__stdcall* VSSETDRIVERINFOFN)(const VSDRIVERINFO* info);
typedef void(__stdcall* VSSETNOTIFYFN)(VSNOTIFYCALLBACK fn, LONG_PTR user);
typedef void(__stdcall* VSSETSIMULATIONFN)(LONG flag);

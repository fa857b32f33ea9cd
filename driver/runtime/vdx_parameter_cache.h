// The parameters a caller may set before a driver object exists. One process-wide record, zero
// when the library loads and never reset.
#pragma once
#include <cstdint>

#include "VdxParamIds.h"
#include "vdx_pre_probe.h"

struct VdxParameterCache {
  uint32_t debugLogging;
  char debugLogFolder[260];
  VDXLOADCALLBACK loadCallback;
  void* ownerWindow;
  uint32_t preventFirmwareUpdate;
  uint32_t forceSimulation;
  bool loggingCallbackOn;
  VDXLOGGINGCALLBACK loggingCallback;
  bool silentOnIdle;
  bool hideLoading;
};

// The process-wide record.
VdxParameterCache& GetParameterCache();

// Stores one pre-probe parameter: 0; 5 for 417 and for a folder text that is null or does not fit
// with its trailing backslash; 27 for an id the record does not hold. A folder text gets a
// trailing backslash and the folder is created.
int ParameterCacheSet(int id, intptr_t value);

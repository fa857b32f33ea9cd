// What exists from the moment the driver library is loaded until it is unloaded: the one driver
// object, the probe and terminate sequences, and the process-wide locks.
#pragma once
#include <windows.h>

#include <cstdint>
#include <mutex>
#include <string>

class VdxOsprin;
struct IQelSti;

// The driver object, or null.
VdxOsprin* GetDriver();
// Creates the driver object; null when it cannot be made.
VdxOsprin* CreateDriver();
// Destroys the driver object (under the log lock) without waiting for anything.
void DeleteDriver();

// The probe: 0, 2 (no device), 16 (the scanner failed to initialise) or 1000 (a third nested
// call). Errors of other steps are thrown to the caller.
int VdxProbeCoreImpl(IQelSti* device);
// Drains and ends the driver object; `unloading` while the library is being unloaded (the
// loader lock is held: no wait may depend on another thread ending).
int VdxTerminateImpl(bool unloading);

// The scan pipeline's part in the driver's life and its parameter calls; the pipeline sets them
// when the driver library is linked with it.
struct VdxScanHooks {
  // Before the driver object is drained and deleted: the scan of that object ends.
  void (*driverEnding)(VdxOsprin* driver) = nullptr;
  // Parameter calls made from inside the per-document callback: true when the pipeline answered
  // them (the answer in `result`).
  bool (*routeGet)(int id, void* buffer, int* result) = nullptr;
  bool (*routeSet)(int id, intptr_t value, int* result) = nullptr;
  // The count-only batch without a callback, the next page of the batch being read, and the page
  // count of an image file: 0 or the status code.
  int (*countOnly)(int32_t* count) = nullptr;
  int (*nextPage)() = nullptr;
  int(__stdcall* pageNumber)(const char* path, int32_t* count, int32_t fileType) = nullptr;
};
void SetScanHooks(const VdxScanHooks& hooks);
const VdxScanHooks& GetScanHooks();

// The lock of the scan-control exports.
std::recursive_mutex& GetApiLock();

// Current depth of nested probes (tests).
int GetProbeDepth();

// Library load and unload.
void DriverProcessAttach(HMODULE module);
void DriverProcessDetach(bool processEnding);

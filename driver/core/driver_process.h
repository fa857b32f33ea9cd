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
  // True on the thread that runs the application's per-document callback, while it runs it.
  bool (*onCallbackThread)() = nullptr;
  // True while the scan of `driver` still holds documents the device has fed and the caller has
  // not read (nor ended with a read error, an abort or a flush).
  bool (*holdsDocuments)(VdxOsprin* driver) = nullptr;
};
void SetScanHooks(const VdxScanHooks& hooks);
const VdxScanHooks& GetScanHooks();

// Why a probe or a terminate must not run now: 0, or 1002 (busy) from inside the per-document
// callback (the driver runs the callback) and, for a probe, while a batch still holds fed
// documents (a new driver object would drop them).
int VdxLifeCycleRefusal(bool probe);

// True once the library is being detached from an ending process: its other threads are gone,
// wherever they were, and every lock they held stays held.
bool VdxProcessEnding();

// The lock of the scan-control exports.
std::recursive_mutex& GetApiLock();

// Current depth of nested probes (tests).
int GetProbeDepth();

// Library load and unload.
void DriverProcessAttach(HMODULE module);
void DriverProcessDetach(bool processEnding);

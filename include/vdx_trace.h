// The tracer interface between the driver library and the trace library VdxTrace: one operation
// per traced API call, called on entry with the call's own arguments, dump operations for the data
// a call returned, and Status with the call's result. Both sides are built from this header; the
// order of the operations is the contract.
#pragma once
#include <windows.h>

#include <cstdint>

#include "qel_image_info.h"

// Lets the driver report its API calls to a tracer in another DLL through a table of virtual
// functions. A creation export returns the object, and the driver then calls the operation that
// matches an API call and passes the result to Status. Calls go by position in the table, so a new
// operation belongs after the existing ones, as in CVdxTraceEx; an insertion, a virtual destructor
// or an overload could shift the slots for a side built earlier. CVdxNullTraceT fills the same
// slots with empty bodies, so callers can use a tracer object without testing whether tracing is
// on.
class CVdxTrace {
 public:
  // Takes the result code alone, with nothing to say which call it ends; the link to that call
  // comes from the order of the calls.
  virtual void __stdcall Status(int code) = 0;                                             // 0
  virtual void __stdcall GetDriverName(char* name, char* version) = 0;                     // 1
  virtual void __stdcall GetScannerName(char* names) = 0;                                  // 2
  // Numbers and addresses both travel as intptr_t, which is as wide as a pointer in 32-bit and
  // 64-bit builds. Under 32-bit __stdcall the callee removes the arguments, so both sides must
  // agree on their count.
  virtual void __stdcall CreateImageEx(intptr_t a, intptr_t b, intptr_t c, intptr_t d) = 0;  // 3
  virtual void __stdcall CreateImage(QELIMAGEINFO* record) = 0;                            // 4
  virtual void __stdcall ReleaseImage(QELIMAGEINFO* record) = 0;                           // 5
  virtual void __stdcall SaveImage(intptr_t a, intptr_t b, intptr_t c, intptr_t d) = 0;      // 6
  virtual void __stdcall SaveImageEx(intptr_t a, intptr_t b, intptr_t c) = 0;                // 7
  // The Windows headers define LoadImage as a macro for LoadImageA or LoadImageW, so the method
  // may be compiled under one of those names. Slot 8 stays the same either way.
  virtual void __stdcall LoadImage(intptr_t a, intptr_t b, intptr_t c, intptr_t d) = 0;      // 8
  virtual void __stdcall LoadImageEx(intptr_t a, intptr_t b, intptr_t c) = 0;                // 9
  virtual void __stdcall GetPageNumber(intptr_t a, intptr_t b, intptr_t c) = 0;              // 10
  // Inside a class that implements this interface, the name hides the Win32 function; the system's
  // error code needs ::GetLastError(). SetLastError below is hidden in the same way.
  virtual void __stdcall GetLastError() = 0;                                               // 11
  virtual void __stdcall SetLastError(intptr_t code) = 0;                                  // 12
  virtual void __stdcall Probe() = 0;                                                      // 13
  virtual void __stdcall Terminate() = 0;                                                  // 14
  virtual void __stdcall CountOnly() = 0;                                                  // 15
  virtual void __stdcall CountOnlyStart(intptr_t callback) = 0;                            // 16
  // On entry the buffer at value has not yet been filled by this call, so the result can only be
  // shown by a dump operation afterwards.
  virtual void __stdcall ParGet(int id, void* value) = 0;                                  // 17
  // VdxParSet passes plain numbers and addresses through one type, so value must not be followed
  // as a pointer unless id says that it is one.
  virtual void __stdcall ParSet(int id, intptr_t value) = 0;                               // 18
  virtual void __stdcall ParGetType(intptr_t a, intptr_t b) = 0;                           // 19
  virtual void __stdcall ParGetChoiceFlags(intptr_t a, intptr_t b) = 0;                    // 20
  virtual void __stdcall ParGetChoiceCount(intptr_t a, intptr_t b) = 0;                    // 21
  virtual void __stdcall ParGetChoice(intptr_t a, intptr_t b, intptr_t c) = 0;             // 22
  virtual void __stdcall ParGetChoiceLen(intptr_t a, intptr_t b, intptr_t c) = 0;          // 23
  virtual void __stdcall ParSaveFile(intptr_t path) = 0;                                   // 24
  virtual void __stdcall ParRestoreFile(intptr_t path) = 0;                                // 25
  virtual void __stdcall FormatString(intptr_t a, intptr_t b, intptr_t c) = 0;             // 26
  virtual void __stdcall ScanOnePage(intptr_t name) = 0;                                   // 27
  // Slot numbers are not VdxHostBinding indexes: Scan is slot 28 here, while eVdxScan is 29 there.
  virtual void __stdcall Scan(intptr_t name) = 0;                                          // 28
  // Sits between Scan and StartScan, away from ReadPage; moving it beside ReadPage would renumber
  // slots 30 and 31.
  virtual void __stdcall ReadPageEx(QELIMAGEINFO* record, intptr_t callback) = 0;          // 29
  virtual void __stdcall StartScan(intptr_t name, intptr_t a, intptr_t b) = 0;             // 30
  virtual void __stdcall ReadPage(QELIMAGEINFO* record) = 0;                               // 31
  virtual void __stdcall ReadPageStart(QELIMAGEINFO* record, intptr_t callback) = 0;       // 32
  virtual void __stdcall ReadBuffer(intptr_t buffer, intptr_t length) = 0;                 // 33
  virtual void __stdcall GetFinalPageInformation(intptr_t id, intptr_t record) = 0;        // 34
  virtual void __stdcall FlashScannedImage() = 0;                                          // 35
  virtual void __stdcall GetStatus() = 0;                                                  // 36
  virtual void __stdcall DrvSetDialog(intptr_t a, intptr_t b) = 0;                         // 37
  virtual void __stdcall DrvDialog(intptr_t a, intptr_t b, intptr_t c) = 0;                // 38
  virtual void __stdcall StopScan() = 0;                                                   // 39
  virtual void __stdcall AbortScan() = 0;                                                  // 40
  virtual void __stdcall DumpHex(const void* bytes, int count) = 0;                        // 41
  // QELIMAGEINFO2 does not derive from QELIMAGEINFO, so an extended record needs a cast. The first
  // 13 fields match, and cbSize tells the two apart: 52 or 68 bytes in a 32-bit build.
  virtual void __stdcall DumpImageInfo(const QELIMAGEINFO* record) = 0;                    // 42
  virtual void __stdcall SetLogFile(const char* path) = 0;                                 // 43
  // The interface has no virtual destructor, so a tracer must not be destroyed with delete through
  // a CVdxTrace pointer.
  virtual void __stdcall Release() = 0;                                                    // 44
  virtual void __stdcall SetDriverModule(HMODULE module) = 0;                              // 45
};

class CVdxTraceEx : public CVdxTrace {
 public:
  // Slot 46 exists only in this extended interface. A pointer typed as plain CVdxTrace gives no
  // assurance that the slot is there.
  virtual void __stdcall WriteText(const char* text, uint32_t code) = 0;  // 46
};

// The code of the free texts that the driver's trace-write parameters hand to WriteText, and the
// most characters it passes.
enum : uint32_t { VDX_TRACE_TEXT_CODE = 256, VDX_TRACE_TEXT_LIMIT = 256 };

// The exports of VdxTrace.dll.
typedef CVdxTrace*(__stdcall* PFN_CreateTraceLog)(int flag, const char* path);
typedef CVdxTraceEx*(__stdcall* PFN_CreateTraceLogEx)(int flag, const char* path, int reserved);
// A CVdxTraceEx pointer converts to its base, so this one signature accepts either kind of tracer.
typedef void(__stdcall* PFN_ReleaseTraceLog)(CVdxTrace* tracer);

// A tracer whose every operation does nothing, Release included.
template <class Interface>
class CVdxNullTraceT : public Interface {
 public:
  // The base is a template parameter, so override is checked against the real interface only when
  // the template is instantiated; the two classes at the end of this header do that.
  void __stdcall Status(int) override {}
  void __stdcall GetDriverName(char*, char*) override {}
  void __stdcall GetScannerName(char*) override {}
  void __stdcall CreateImageEx(intptr_t, intptr_t, intptr_t, intptr_t) override {}
  void __stdcall CreateImage(QELIMAGEINFO*) override {}
  void __stdcall ReleaseImage(QELIMAGEINFO*) override {}
  void __stdcall SaveImage(intptr_t, intptr_t, intptr_t, intptr_t) override {}
  void __stdcall SaveImageEx(intptr_t, intptr_t, intptr_t) override {}
  void __stdcall LoadImage(intptr_t, intptr_t, intptr_t, intptr_t) override {}
  void __stdcall LoadImageEx(intptr_t, intptr_t, intptr_t) override {}
  void __stdcall GetPageNumber(intptr_t, intptr_t, intptr_t) override {}
  void __stdcall GetLastError() override {}
  void __stdcall SetLastError(intptr_t) override {}
  void __stdcall Probe() override {}
  void __stdcall Terminate() override {}
  void __stdcall CountOnly() override {}
  void __stdcall CountOnlyStart(intptr_t) override {}
  void __stdcall ParGet(int, void*) override {}
  void __stdcall ParSet(int, intptr_t) override {}
  void __stdcall ParGetType(intptr_t, intptr_t) override {}
  void __stdcall ParGetChoiceFlags(intptr_t, intptr_t) override {}
  void __stdcall ParGetChoiceCount(intptr_t, intptr_t) override {}
  void __stdcall ParGetChoice(intptr_t, intptr_t, intptr_t) override {}
  void __stdcall ParGetChoiceLen(intptr_t, intptr_t, intptr_t) override {}
  void __stdcall ParSaveFile(intptr_t) override {}
  void __stdcall ParRestoreFile(intptr_t) override {}
  void __stdcall FormatString(intptr_t, intptr_t, intptr_t) override {}
  void __stdcall ScanOnePage(intptr_t) override {}
  void __stdcall Scan(intptr_t) override {}
  void __stdcall ReadPageEx(QELIMAGEINFO*, intptr_t) override {}
  void __stdcall StartScan(intptr_t, intptr_t, intptr_t) override {}
  void __stdcall ReadPage(QELIMAGEINFO*) override {}
  void __stdcall ReadPageStart(QELIMAGEINFO*, intptr_t) override {}
  void __stdcall ReadBuffer(intptr_t, intptr_t) override {}
  void __stdcall GetFinalPageInformation(intptr_t, intptr_t) override {}
  void __stdcall FlashScannedImage() override {}
  void __stdcall GetStatus() override {}
  void __stdcall DrvSetDialog(intptr_t, intptr_t) override {}
  void __stdcall DrvDialog(intptr_t, intptr_t, intptr_t) override {}
  void __stdcall StopScan() override {}
  void __stdcall AbortScan() override {}
  void __stdcall DumpHex(const void*, int) override {}
  void __stdcall DumpImageInfo(const QELIMAGEINFO*) override {}
  void __stdcall SetLogFile(const char*) override {}
  // Frees nothing, so a static null tracer can be released repeatedly and still be used. One
  // created with new remains its creator's to delete.
  void __stdcall Release() override {}
  // Completes slots 0 to 45. An operation added to CVdxTrace needs an empty body here too, or the
  // null classes become abstract and cannot be created.
  void __stdcall SetDriverModule(HMODULE) override {}
};

// Fits where a CVdxTrace is expected, but it is not a CVdxTraceEx and has no WriteText.
class CVdxNullTrace : public CVdxNullTraceT<CVdxTrace> {};
class CVdxNullTraceEx : public CVdxNullTraceT<CVdxTraceEx> {
 public:
  // Kept out of the template because CVdxTrace has no WriteText, and override would fail to
  // compile for CVdxNullTrace.
  void __stdcall WriteText(const char*, uint32_t) override {}
};

// The two working tracers of VdxTrace: CVdxTraceLog appends each traced call as one line to a log
// file; CVdxTraceLogEx, the one the driver creates, hands tab-separated lines to the trace client.
#pragma once
#include <windows.h>

#include <memory>
#include <string>

#include "qel_trace_instance.h"
#include "vdx_api.h"
#include "vdx_trace.h"

// The name of a status code in the tracer's table, or null.
const char* VdxTraceStatusName(int code);
// The parameter name of an id (1 to 425), or null.
const char* VdxTraceParamName(int id);
// The module handle of VdxTrace itself (set by its entry routine).
void VdxTraceSetOwnModule(HMODULE module);
HMODULE VdxTraceGetOwnModule();

template <class Interface>
class CVdxTraceLogT : public Interface {
 public:
  CVdxTraceLogT();
  virtual ~CVdxTraceLogT();  // appended after the interface's slots

  void __stdcall Status(int code) override;
  void __stdcall GetDriverName(char*, char*) override { Name("VdxGetDriverName"); }
  void __stdcall GetScannerName(char*) override { Name("VdxGetScannerName"); }
  void __stdcall CreateImageEx(intptr_t, intptr_t, intptr_t, intptr_t) override { Name("VdxCreateImageEx"); }
  void __stdcall CreateImage(QELIMAGEINFO*) override { Name("VdxCreateImage"); }
  void __stdcall ReleaseImage(QELIMAGEINFO* record) override;
  void __stdcall SaveImage(intptr_t, intptr_t, intptr_t, intptr_t) override { Name("VdxSaveImage"); }
  void __stdcall SaveImageEx(intptr_t, intptr_t, intptr_t) override { Name("VdxSaveImageEx"); }
  void __stdcall LoadImage(intptr_t, intptr_t, intptr_t, intptr_t) override { Name("VdxLoadImage"); }
  void __stdcall LoadImageEx(intptr_t, intptr_t, intptr_t) override { Name("VdxLoadImageEx"); }
  void __stdcall GetPageNumber(intptr_t, intptr_t, intptr_t) override { Name("VdxGetPageNumber"); }
  void __stdcall GetLastError() override { Name("VdxGetLastError"); }
  void __stdcall SetLastError(intptr_t) override { Name("VdxSetLastError"); }
  void __stdcall Probe() override { Name("VdxProbe"); }
  void __stdcall Terminate() override { Name("VdxTerminate"); }
  void __stdcall CountOnly() override { Name("VdxCountOnly"); }
  void __stdcall CountOnlyStart(intptr_t) override { Name("VdxCountOnlyStart"); }
  void __stdcall ParGet(int id, void* value) override { Parameter("VdxParGet", id, reinterpret_cast<intptr_t>(value), true); }
  void __stdcall ParSet(int id, intptr_t value) override { Parameter("VdxParSet", id, value, false); }
  void __stdcall ParGetType(intptr_t, intptr_t) override { Name("VdxParGetType"); }
  void __stdcall ParGetChoiceFlags(intptr_t, intptr_t) override { Name("VdxParGetChoiceFlags"); }
  void __stdcall ParGetChoiceCount(intptr_t, intptr_t) override { Name("VdxParGetChoiceCount"); }
  void __stdcall ParGetChoice(intptr_t, intptr_t, intptr_t) override { Name("VdxParGetChoice"); }
  void __stdcall ParGetChoiceLen(intptr_t, intptr_t, intptr_t) override { Name("VdxParGetChoiceLen"); }
  void __stdcall ParSaveFile(intptr_t) override { Name("VdxParSaveFile"); }
  void __stdcall ParRestoreFile(intptr_t) override { Name("VdxParRestoreFile"); }
  void __stdcall FormatString(intptr_t, intptr_t, intptr_t) override { Name("VdxFormatString"); }
  void __stdcall ScanOnePage(intptr_t) override { Name("VdxScanOnePage"); }
  void __stdcall Scan(intptr_t) override { Name("VdxScan"); }
  void __stdcall ReadPageEx(QELIMAGEINFO*, intptr_t) override { Name("VdxReadPageEx"); }
  void __stdcall StartScan(intptr_t, intptr_t, intptr_t) override { Name("VdxStartScan"); }
  void __stdcall ReadPage(QELIMAGEINFO*) override { Name("VdxReadPage"); }
  void __stdcall ReadPageStart(QELIMAGEINFO*, intptr_t) override { Name("VdxReadPageStart"); }
  void __stdcall ReadBuffer(intptr_t, intptr_t) override { Name("VdxReadBuffer"); }
  void __stdcall GetFinalPageInformation(intptr_t, intptr_t) override { Name("VdxGetFinalPageInformation"); }
  void __stdcall FlashScannedImage() override { Name("VdxFlashScannedImage"); }
  void __stdcall GetStatus() override { Name("VdxGetStatus"); }
  void __stdcall DrvSetDialog(intptr_t, intptr_t) override { Name("VdxDrvSetDialog"); }
  void __stdcall DrvDialog(intptr_t, intptr_t, intptr_t) override { Name("VdxDrvDialog"); }
  void __stdcall StopScan() override { Name("VdxStopScan"); }
  void __stdcall AbortScan() override { Name("VdxAbortScan"); }
  void __stdcall DumpHex(const void* bytes, int count) override;
  void __stdcall DumpImageInfo(const QELIMAGEINFO* record) override;
  void __stdcall SetLogFile(const char* path) override;
  void __stdcall Release() override { delete this; }
  void __stdcall SetDriverModule(HMODULE module) override;

 protected:
  enum { kLineSize = 1025, kFormattedLimit = 512 };
  // One line to the target: the log file, or the trace client with the code.
  virtual void Emit(const char* text, uint32_t code) = 0;
  // Whether this is the client tracer (its parameter lines differ where a lookup fails).
  virtual bool IsExtended() const = 0;
  void Name(const char* name) { Emit(name, 0); }
  void Parameter(const char* call, int id, intptr_t value, bool get);
  // Formats at most 512 characters, puts a carriage return before each bare line feed and emits
  // the line; the caller holds the tracer lock.
  void Formatted(const char* format, ...);
  bool LookupType(int id, int32_t* type);

  CRITICAL_SECTION m_lock;
  char m_line[kLineSize];
  HMODULE m_driverModule = nullptr;
  PFN_VdxParGetType m_parGetType = nullptr;
  std::string m_path;
};

class CVdxTraceLog : public CVdxTraceLogT<CVdxTrace> {
 protected:
  void Emit(const char* text, uint32_t code) override;
  bool IsExtended() const override { return false; }
};

class CVdxTraceLogEx : public CVdxTraceLogT<CVdxTraceEx> {
 public:
  ~CVdxTraceLogEx() override;
  void __stdcall WriteText(const char* text, uint32_t code) override;
  void __stdcall SetLogFile(const char* path) override;

 protected:
  void Emit(const char* text, uint32_t code) override;
  bool IsExtended() const override { return true; }

 private:
  std::unique_ptr<CQelTraceInstance> m_client;
};

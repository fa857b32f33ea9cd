// The client object of the trace client library QelTraceDLL, as its callers use it: created by
// the export CreateQelTraceInstance, opened once, given options, fed lines, released.
#pragma once

// Option ids.
enum : unsigned long {
  QEL_TRACE_ID_FLAGS = 0x40000000,        // bit 0 file logging, bit 1 debug switch
  QEL_TRACE_ID_MAXFILESIZE = 0x40000001,  // bytes per file
  QEL_TRACE_ID_MAXFILEINDEX = 0x40000002, // number of files
  QEL_TRACE_ID_FILEPATHW = 0x10000000,    // file path, UTF-16
};

struct IQelTraceClient {
  virtual long __stdcall Open() = 0;                                        // 0 = ready
  virtual void __stdcall SetNumber(unsigned long id, unsigned long value) = 0;
  virtual void __stdcall SetText(unsigned long id, const char* text) = 0;
  virtual void __stdcall SetWideText(unsigned long id, const wchar_t* text) = 0;
  virtual void __stdcall Write(unsigned long flag, const char* text) = 0;
  virtual void __stdcall Flush() = 0;
  virtual void __stdcall Release() = 0;                                     // deletes the object
};

typedef IQelTraceClient* (__stdcall* PFN_CreateQelTraceInstance)(void);

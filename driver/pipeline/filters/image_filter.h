// The filter base of the driver's image filters, and the binding of the outside engines they
// call. Filters work on a CImage in place. Inside a filter, failures are raised as status codes
// (thrown int); IpFunc returns them.
#pragma once
#include <windows.h>

#include <cstdint>

#include "filter_engines.h"
#include "image.h"
#include "library.h"
#include "printf_format.h"
#include "vdx_status_codes.h"

class CImageFilterClass {
 public:
  // The three entries: each runs IpFunc on the image.
  virtual int Filter(CImage* image);
  virtual int Filter(CImage& image);
  virtual int operator()(CImage& image);
  virtual int IpFunc(CImage& image) = 0;
  virtual ~CImageFilterClass() = default;
};

// An outside engine: its library, loaded by bare name beside the driver module, else through the
// shared files, on first use, and kept until the holder is destroyed.
class CFilterEngine : public CQelLibrary {
 public:
  explicit CFilterEngine(const char* libraryName) : m_name(libraryName) {}
  // Loads the library when it is not loaded; raises 1001 when it cannot be.
  void Load();
  // Loads the library, then binds `slot` to the entry point `name` unless already bound; a
  // missing entry point raises 1001 when required and leaves the slot null otherwise.
  template <class Fn>
  void Bind(Fn& slot, const char* name, bool required = true) {
    if (slot) return;
    Load();
    slot = reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProc(name)));
    if (!slot && required) RaiseMissing(name);
  }
  const char* GetLibraryName() const { return m_name; }

 private:
  [[noreturn]] void RaiseMissing(const char* entry);
  const char* m_name;
};

[[noreturn]] void RaiseFilterError(int code);

// The record an engine reads and writes: the image's own.
inline QELIMAGEINFO* EngineRecord(CImage& image) {
  return reinterpret_cast<QELIMAGEINFO*>(static_cast<tagQELIMAGEINFO2*>(&image));
}

// Bytes per line of `width` pixels of `bits` bits (one plane in line order), padded to 32 bits.
int32_t PaddedLineBytes(int32_t width, int32_t bits);

// Runs `body`; a raised code is returned as the status.
template <class F>
int CatchFilterError(F body) {
  try {
    return body();
  } catch (int code) {
    return code;
  }
}

// Driver-log tracing of the filters (only when the log is on).
void FilterTrace(const char* format, ...) KT_PRINTF_FORMAT(1, 2);

// The layer's loader of the maker's outside libraries (image processing, MICR/OCR engine,
// cross-process lock): a module handle, loaded from the layer's own folder or through the
// maker's shared-files search.
#pragma once
#include <windows.h>

#include <string>

namespace vsl {
namespace osp {

class CQelLibrary {
 public:
  CQelLibrary() = default;
  virtual ~CQelLibrary() { FreeLibrary(); }
  CQelLibrary(const CQelLibrary&) = delete;
  CQelLibrary& operator=(const CQelLibrary&) = delete;

  // With a module handle and a name without a folder, first the folder of that module; then (and
  // for every other call) the base library's shared-files search. True when a module was loaded.
  bool LoadLibrary(HMODULE module, const char* fileName);
  void FreeLibrary();
  // Takes another handle, freeing the one held.
  void Attach(HMODULE module);
  FARPROC GetProcAddress(const char* name) const;
  DWORD GetModuleFileName(char* buffer, DWORD size) const;
  HMODULE Handle() const { return m_module; }

 private:
  HMODULE m_module = nullptr;
};

}  // namespace osp
}  // namespace vsl

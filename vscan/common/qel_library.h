// A module of the maker's outside libraries (image processing, MICR/OCR engine, cross-process
// lock), loaded from the layer's own folder or through the maker's shared-files search.
#pragma once
#include <windows.h>

namespace vsl {

// One loaded module; deleting it, or attaching another handle, frees the module held.
class CQelLibrary {
 public:
  CQelLibrary() = default;
  virtual ~CQelLibrary() { FreeLibrary(); }
  CQelLibrary(const CQelLibrary&) = delete;
  CQelLibrary& operator=(const CQelLibrary&) = delete;

  // From the folder of `module` when one is given and the name has no folder; otherwise, and
  // after a failure there, through the maker's shared-files search. True when loaded.
  bool LoadLibrary(HMODULE module, const char* fileName);
  void FreeLibrary();
  void Attach(HMODULE module);
  FARPROC GetProcAddress(const char* name) const;
  DWORD GetModuleFileName(char* buffer, DWORD size) const;
  HMODULE Handle() const { return m_module; }

 protected:
  template <class F>
  bool Bind(F& entry, const char* name) {
    entry = reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(name)));
    return entry != nullptr;
  }

 private:
  HMODULE m_module = nullptr;
};

}  // namespace vsl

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
  // for every other call) the shared-files search. True when a module was loaded.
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

// The shared-files search: a name with a folder is loaded from there alone; otherwise the path
// under HKLM "SOFTWARE\Brenvik Electronics Inc.\Shared Files" named like the file, the folder in
// its default value, the maker's shared-files and common folders under the program-files and
// common-files folders (from the shell when it is loaded, else from the registry), and last the
// bare name. The first module that loads, or null.
HMODULE SearchSharedFiles(const char* fileName, DWORD flags);

}  // namespace osp
}  // namespace vsl

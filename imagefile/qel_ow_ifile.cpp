// The writer library that the driver binds: it chooses the writer by file type. TIFF writers come
// from the TIFF writer library, JPEG writers from the JPEG writer library, BMP writers are made
// here. Each writer library is loaded on first need and stays loaded until this library unloads.
#include <windows.h>

#include <cstring>
#include <new>

#include "library.h"
#include "writer_objects.h"

namespace {

HMODULE g_module = nullptr;

// One writer library and its four entry points.
class CWriterModule {
 public:
  explicit CWriterModule(const char* name) : m_name(name) {}

  bool Acquire() {
    if (m_library.GetHandle()) return true;
    char path[MAX_PATH];
    DWORD n = GetModuleFileNameA(g_module, path, MAX_PATH);
    bool loaded = false;
    if (n > 0 && n < MAX_PATH) {
      char* slash = std::strrchr(path, '\\');
      const size_t folder = slash ? size_t(slash - path + 1) : 0;
      if (folder + std::strlen(m_name) < MAX_PATH) {  // a folder too long for the name: by bare name only
        std::memcpy(path + folder, m_name, std::strlen(m_name) + 1);
        loaded = m_library.Load(path) != nullptr;
      }
    }
    if (!loaded && !m_library.Load(m_name)) return false;
    create = reinterpret_cast<PFN_CreateImageFileClassObject>(m_library.GetProc("CreateImageFileClassObject"));
    remove = reinterpret_cast<PFN_DeleteImageFileClassObject>(m_library.GetProc("DeleteImageFileClassObject"));
    createComp =
        reinterpret_cast<PFN_CreateCompImageFileClassObject>(m_library.GetProc("CreateCompImageFileClassObject"));
    removeComp =
        reinterpret_cast<PFN_DeleteCompImageFileClassObject>(m_library.GetProc("DeleteCompImageFileClassObject"));
    if (!create || !remove) {
      m_library.Free();
      create = nullptr;
      remove = nullptr;
      createComp = nullptr;
      removeComp = nullptr;
      return false;
    }
    return true;
  }

  PFN_CreateImageFileClassObject create = nullptr;
  PFN_DeleteImageFileClassObject remove = nullptr;
  PFN_CreateCompImageFileClassObject createComp = nullptr;
  PFN_DeleteCompImageFileClassObject removeComp = nullptr;

 private:
  CLibrary m_library;
  const char* m_name;
};

CWriterModule g_tiff("QelOwTiff");
CWriterModule g_jpeg("QelOwJpeg");

}  // namespace

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) {
    g_module = instance;
    DisableThreadLibraryCalls(instance);
  }
  return TRUE;
}

extern "C" {

CImageFile* __stdcall CreateImageFileClassObject(int32_t fileType) {
  switch (fileType) {
    case 1: return g_tiff.Acquire() ? g_tiff.create(1) : nullptr;
    case 2: return g_jpeg.Acquire() ? g_jpeg.create(2) : nullptr;
    case 8: return new (std::nothrow) imagefile::CBmpWriter;
    default: return nullptr;
  }
}

void __stdcall DeleteImageFileClassObject(CImageFile* object) {
  if (!object) return;
  switch (object->nFileType) {
    case 1:
      if (g_tiff.Acquire()) g_tiff.remove(object);
      return;
    case 2:
      if (g_jpeg.Acquire()) g_jpeg.remove(object);
      return;
    default: delete object; return;
  }
}

CImageFile* __stdcall CreateCompImageFileClassObject(int32_t kind, int32_t type) {
  if (kind != 0) return CreateImageFileClassObject(kind);
  if (type == 3) return g_tiff.Acquire() && g_tiff.createComp ? g_tiff.createComp(0, 3) : nullptr;
  if (type == 4) return CreateImageFileClassObject(2);
  return nullptr;
}

void __stdcall DeleteCompImageFileClassObject(CImageFile* object) {
  DeleteImageFileClassObject(object);
}

}  // extern "C"

/*
 * Resolves paths in the temporary folder and writes numbered raw dumps there, giving up quietly
 * when a file cannot be created.
 */
#include "qel_temp_file.h"

#include <windows.h>

#include <atomic>
#include <cstdio>

#include "qel_image_raster.h"

namespace vsl {

std::string QelTempPath(const char* name) {
  char dir[MAX_PATH + 1] = {0};
  DWORD n = GetTempPathA(MAX_PATH, dir);
  return n == 0 || n > MAX_PATH ? std::string(name) : std::string(dir) + name;
}

void QelWriteRawDump(CQelImageRaster& raster) {
  // Atomic, so threads dumping at once take different numbers. It starts at 0 again in a new
  // process, where CREATE_ALWAYS replaces the earlier files.
  static std::atomic<int> dumps{0};
  char name[32];
  std::snprintf(name, sizeof name, "Raw%04d.dat", dumps.fetch_add(1));
  HANDLE f = CreateFileA(QelTempPath(name).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_ARCHIVE,
                         nullptr);
  if (f == INVALID_HANDLE_VALUE) return;
  const uint8_t* bytes = raster.GetPtr();
  DWORD written = 0;
  if (bytes) WriteFile(f, bytes, DWORD(raster.GetSize()), &written, nullptr);
  CloseHandle(f);
}

}  // namespace vsl

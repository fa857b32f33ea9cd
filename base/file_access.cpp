/*
 * Reduces differing Write results and exceptions to one success flag.
 */
#include "file_access.h"

#include "qel_large_mem_file.h"

bool WriteAll(CQelFile* file, const void* data, uint32_t n) {
  if (!file) return false;
  if (n == 0) return true;
  try {
    DWORD written = file->Write(data, n);
    if (written == n) return true;
    // With n = 500, a result of 1 passes only for this class.
    return written == 1 && dynamic_cast<CQelLargeMemFile*>(file) != nullptr;
  } catch (...) {
    return false;
  }
}

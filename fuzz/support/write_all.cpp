// Whole-block writes in the fuzzing tree, where every file is a CQelFile over memory.
#include "file_access.h"
#include "qel_file.h"

bool WriteAll(CQelFile* file, const void* data, uint32_t n) {
  if (!file) return false;
  return n == 0 || file->Write(data, n) == n;
}

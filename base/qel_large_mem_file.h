// CQelLargeMemFile: a file built in memory up to a limit and in a temporary file beyond it, for
// writers that must build a whole file before its size is known. Never opens a file handle.
#pragma once
#include "large_buffer.h"
#include "qel_file.h"

class CQelLargeMemFile : public CQelFile {
 public:
  CQelLargeMemFile() = default;
  ~CQelLargeMemFile() override = default;

  // At most the bytes up to the size; 0 on failure.
  DWORD Read(void* buffer, DWORD n) override;
  // 1, or 0 on failure.
  DWORD Write(const void* buffer, DWORD n) override;
  DWORD GetPosition() override;
  // The new position, or INVALID_SET_FILE_POINTER (position unchanged) when the temporary
  // file's pointer cannot follow.
  DWORD Seek(LONG distance, DWORD origin) override;
  // Moves the content to the temporary file once the position has passed the memory limit;
  // never truncates. 1, or 0 on failure.
  BOOL SetEndOfFile() override;
  DWORD GetLength() override;
  virtual void SetMemoryLimit(DWORD bytes);

 protected:
  CLargeBuffer m_buffer;
};

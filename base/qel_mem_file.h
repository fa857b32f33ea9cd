// CQelMemFile: a read-only file over a caller's memory block (images decoded from memory).
#pragma once
#include "buffer.h"
#include "qel_file.h"

class CQelMemFile : public CQelFile {
 public:
  CQelMemFile();
  // Reads the caller's block, which must outlive the file.
  CQelMemFile(const void* data, DWORD size);
  ~CQelMemFile() override;

  // Copies what is left of the block from the position on, at most n bytes.
  DWORD Read(void* buffer, DWORD n) override;
  // A memory file is never written: 0.
  DWORD Write(const void* buffer, DWORD n) override;
  DWORD GetPosition() override;
  // Origin 0 from the block start, 1 from the position, 2 from the block end; not bounded.
  DWORD Seek(LONG distance, DWORD origin) override;
  virtual void AttachMemory(const void* data, DWORD size);

 protected:
  int32_t m_bCallerMemory = 0;
  CBuffer m_buffer;
  int64_t m_position = 0;  // offset from the block start
  const uint8_t* m_pCallerData = nullptr;
  DWORD m_dwCallerSize = 0;

 private:
  const uint8_t* BlockStart() const;
  DWORD BlockSize() const;
};

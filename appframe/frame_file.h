// A plain binary file: open with mode flags, read, write, seek, length, close with its result.
#pragma once
#include <windows.h>

#include "frame_app.h"

class KTAPPFRAME_API BinaryFile : public FrameObject {
 public:
  enum Mode : UINT {
    ReadOnly = 0x0000,
    WriteOnly = 0x0001,
    ReadWrite = 0x0002,
    ShareDenyWrite = 0x0020,
    ShareDenyNone = 0x0040,
    Create = 0x1000,
    KeepContents = 0x2000,  // with Create: an existing file is not emptied
    Text = 0x4000,          // writes "\n" as "\r\n"
  };
  enum From { Begin = FILE_BEGIN, Current = FILE_CURRENT, End = FILE_END };

  BinaryFile();
  ~BinaryFile() override;  // closes
  BinaryFile(const BinaryFile&) = delete;
  BinaryFile& operator=(const BinaryFile&) = delete;

  bool Open(const char* path, UINT mode);
  bool IsOpen() const { return m_handle != INVALID_HANDLE_VALUE; }
  // Bytes read (0 at the end or on an error).
  UINT Read(void* buffer, UINT count);
  // False unless every byte was written.
  bool Write(const void* buffer, UINT count);
  // The new position, or -1.
  LONGLONG Seek(LONGLONG offset, From from);
  LONGLONG GetLength() const;
  bool Flush();
  // The close result: false when the file was not open or the system reported a failure.
  bool Close();
  HANDLE Handle() const { return m_handle; }

 private:
  HANDLE m_handle = INVALID_HANDLE_VALUE;
  bool m_text = false;
};

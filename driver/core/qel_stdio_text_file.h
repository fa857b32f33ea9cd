// A text file read or written through buffered stream input and output (the firmware file
// reader uses it).
#pragma once
#include <cstdio>

#include "qel_file.h"
#include "str.h"

class CQelStdioTextFile : public CQelFile {
 public:
  CQelStdioTextFile() = default;
  ~CQelStdioTextFile() override;

  // Opens the path for writing ("w") when the file's access includes writing, else for reading
  // ("r"); the stream, or INVALID_HANDLE_VALUE when it cannot be opened.
  HANDLE Open(const char* path) override;
  void Close() override;
  // Reads one line of at most 1024 characters without its trailing carriage returns and line
  // feeds into `line`; its length, 0 at the end of the file and for an empty line.
  int ReadLine(CStr& line);
  std::FILE* GetStream() const { return m_stream; }

 private:
  std::FILE* m_stream = nullptr;
};

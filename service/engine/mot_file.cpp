// Reading an S-record file from disk; the records themselves are parsed in memory_block.cpp.
#include <windows.h>

#include "memory_block.h"

size_t LoadMotFile(const char* path, CMemoryBlockList& list) {
  HANDLE file = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) throw int(GetLastError());
  std::string text;
  char chunk[65536];
  DWORD got = 0;
  while (ReadFile(file, chunk, sizeof chunk, &got, nullptr) && got > 0) text.append(chunk, got);
  CloseHandle(file);
  return LoadMotText(text, list);
}

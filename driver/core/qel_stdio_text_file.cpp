/*
 * Wraps one C stream for line-by-line text: Open first closes a stream still held, Close may be
 * repeated, and ReadLine gives an empty line and 0 when no stream is open.
 */
#include "qel_stdio_text_file.h"

#include <cstring>

CQelStdioTextFile::~CQelStdioTextFile() { CQelStdioTextFile::Close(); }

HANDLE CQelStdioTextFile::Open(const char* path) {
  Close();
  if (!path) return INVALID_HANDLE_VALUE;
  SetFilePath(path);
  m_stream = std::fopen(path, (m_dwAccess & GENERIC_WRITE) ? "w" : "r");
  return m_stream ? reinterpret_cast<HANDLE>(m_stream) : INVALID_HANDLE_VALUE;
}

void CQelStdioTextFile::Close() {
  if (m_stream) std::fclose(m_stream);
  m_stream = nullptr;
}

int CQelStdioTextFile::ReadLine(CStr& line) {
  line = "";
  if (!m_stream) return 0;
  // A longer line comes back in pieces, one per call.
  char buffer[1025];
  if (!std::fgets(buffer, sizeof buffer, m_stream)) return 0;
  size_t n = std::strlen(buffer);
  while (n > 0 && (buffer[n - 1] == '\n' || buffer[n - 1] == '\r')) buffer[--n] = '\0';
  line = buffer;
  return int(n);
}

/*
 * Forwards file operations to a CLargeBuffer and turns the unsigned long values it throws into the
 * failure results of CQelFile. Exceptions of other types pass through.
 */
#include "qel_large_mem_file.h"

DWORD CQelLargeMemFile::Read(void* buffer, DWORD n) {
  const DWORD position = m_buffer.GetPosition();
  const DWORD size = m_buffer.GetSize();
  // The end test comes first because size - position is unsigned and would wrap. With size 100,
  // position 90 and n 20, count is 10.
  const DWORD count = position >= size ? 0 : (size - position < n ? size - position : n);
  try {
    m_buffer.Read(buffer, count);
  } catch (unsigned long) {
    return 0;
  }
  return count;
}

DWORD CQelLargeMemFile::Write(const void* buffer, DWORD n) {
  try {
    m_buffer.Write(buffer, n);
  } catch (unsigned long) {
    return 0;
  }
  return 1;
}

DWORD CQelLargeMemFile::GetPosition() { return m_buffer.GetPosition(); }

DWORD CQelLargeMemFile::Seek(LONG distance, DWORD origin) {
  try {
    return m_buffer.Seek(distance, nullptr, origin);
  } catch (unsigned long) {
    return INVALID_SET_FILE_POINTER;
  }
}

BOOL CQelLargeMemFile::SetEndOfFile() {
  // A position exactly at the limit stays in memory.
  if (m_buffer.GetPosition() > m_buffer.GetMemoryLimit()) {
    try {
      m_buffer.MoveToFile();
    } catch (unsigned long) {
      return 0;
    }
  }
  return 1;
}

DWORD CQelLargeMemFile::GetLength() { return m_buffer.GetSize(); }

void CQelLargeMemFile::SetMemoryLimit(DWORD bytes) { m_buffer.SetMemoryLimit(bytes); }

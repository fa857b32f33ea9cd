/*
 * Serves reads and seeks from one memory block, either attached by the caller or held in m_buffer;
 * BlockStart and BlockSize make that choice for the other methods.
 */
#include "qel_mem_file.h"

#include <cstring>

CQelMemFile::CQelMemFile() = default;

CQelMemFile::CQelMemFile(const void* data, DWORD size) { AttachMemory(data, size); }

CQelMemFile::~CQelMemFile() { m_buffer.Free(); }

void CQelMemFile::AttachMemory(const void* data, DWORD size) {
  m_bCallerMemory = 1;
  m_pCallerData = static_cast<const uint8_t*>(data);
  // A null block counts as empty whatever size is given, so Read never reaches the null pointer.
  m_dwCallerSize = data ? size : 0;
  m_position = 0;
}

const uint8_t* CQelMemFile::BlockStart() const {
  return m_bCallerMemory ? m_pCallerData : m_buffer.GetData();
}

DWORD CQelMemFile::BlockSize() const {
  return m_bCallerMemory ? m_dwCallerSize : m_buffer.GetSize();
}

DWORD CQelMemFile::Read(void* buffer, DWORD n) {
  const DWORD size = BlockSize();
  // A position moved outside the block reads nothing.
  if (buffer == nullptr || m_position < 0 || m_position >= int64_t(size)) return 0;
  DWORD count = DWORD(size - m_position) < n ? DWORD(size - m_position) : n;
  memcpy(buffer, BlockStart() + m_position, count);
  m_position += count;
  return count;
}

DWORD CQelMemFile::Write(const void*, DWORD) { return 0; }

DWORD CQelMemFile::GetPosition() { return DWORD(m_position); }

DWORD CQelMemFile::Seek(LONG distance, DWORD origin) {
  switch (origin) {
    case FILE_BEGIN:
      m_position = distance;
      break;
    case FILE_CURRENT:
      m_position += distance;
      break;
    case FILE_END:
      // With a 100-byte block, a distance of -10 gives position 90, and a Read of 20 bytes then
      // returns 10. An unknown origin leaves the position as it was.
      m_position = int64_t(BlockSize()) + distance;
      break;
    default:
      break;
  }
  return DWORD(m_position);
}

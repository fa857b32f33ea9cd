/*
 * Wraps one Win32 file handle, with INVALID_HANDLE_VALUE standing for the closed state that IsOpen
 * tests before each operation. Open turns the mode bits into CreateFileA arguments and remembers
 * whether Write must expand line ends. Read and Seek pass bytes and positions through unchanged,
 * so offsets count the expanded bytes on disk.
 */
#include "frame_file.h"

#include <vector>

BinaryFile::BinaryFile() = default;
BinaryFile::~BinaryFile() { Close(); }

bool BinaryFile::Open(const char* path, UINT mode) {
  if (IsOpen() || !path) return false;
  DWORD access = GENERIC_READ;
  if ((mode & 3) == WriteOnly) access = GENERIC_WRITE;
  if ((mode & 3) == ReadWrite) access = GENERIC_READ | GENERIC_WRITE;
  DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE;
  if (mode & ShareDenyWrite) share = FILE_SHARE_READ;
  DWORD disposition = OPEN_EXISTING;
  // Create | KeepContents opens at position 0 with the old bytes in place, so appending needs a
  // Seek to End first.
  if (mode & Create) disposition = (mode & KeepContents) ? OPEN_ALWAYS : CREATE_ALWAYS;
  m_handle = CreateFileA(path, access, share, nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
  m_text = (mode & Text) != 0;
  return IsOpen();
}

UINT BinaryFile::Read(void* buffer, UINT count) {
  DWORD got = 0;
  if (!IsOpen() || !ReadFile(m_handle, buffer, count, &got, nullptr)) return 0;
  return got;
}

bool BinaryFile::Write(const void* buffer, UINT count) {
  if (!IsOpen()) return false;
  const char* bytes = static_cast<const char*>(buffer);
  std::vector<char> converted;
  if (m_text) {
    converted.reserve(count + count / 8 + 1);
    for (UINT i = 0; i < count; ++i) {
      if (bytes[i] == '\n') converted.push_back('\r');
      converted.push_back(bytes[i]);
    }
    bytes = converted.data();
    count = UINT(converted.size());
  }
  // The count compared is the one after expansion: "a\nb" is 3 bytes from the caller but must
  // write 4.
  DWORD written = 0;
  return WriteFile(m_handle, bytes, count, &written, nullptr) && written == count;
}

LONGLONG BinaryFile::Seek(LONGLONG offset, From from) {
  LARGE_INTEGER move, position;
  move.QuadPart = offset;
  if (!IsOpen() || !SetFilePointerEx(m_handle, move, &position, DWORD(from))) return -1;
  return position.QuadPart;
}

LONGLONG BinaryFile::GetLength() const {
  LARGE_INTEGER size;
  if (!IsOpen() || !GetFileSizeEx(m_handle, &size)) return -1;
  return size.QuadPart;
}

bool BinaryFile::Flush() { return IsOpen() && FlushFileBuffers(m_handle); }

bool BinaryFile::Close() {
  if (!IsOpen()) return false;
  const bool ok = CloseHandle(m_handle) != 0;
  // Reset even when CloseHandle fails, so the destructor does not close the same handle again.
  m_handle = INVALID_HANDLE_VALUE;
  return ok;
}

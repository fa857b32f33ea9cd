/*
 * Gives the layer byte storage and file access: a heap buffer that grows in 64-byte steps, a
 * wrapper that owns one Win32 handle, and a memory file with the same reading, writing and
 * seeking. The memory file reads a caller's block after Attach, or else its own buffer, which the
 * first write opens. Failures come back as false, 0, -1 or null.
 */
#include "layer_file.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace vsl {

CSimpleBuf::~CSimpleBuf() { std::free(m_data); }

// Shrinking to a size above 0 keeps the block and its capacity, so a later growth within the
// capacity needs no allocation and leaves pointers valid.
bool CSimpleBuf::SetSize(size_t n) {
  if (n == 0) {
    std::free(m_data);
    m_data = nullptr;
    m_size = m_capacity = 0;
    return true;
  }
  if (n > m_capacity) {
    // Keeps n + 63 in the next line from wrapping; there 65 bytes become (65 + 63) / 64 * 64 =
    // 128.
    if (n > SIZE_MAX - 63) return false;
    size_t capacity = (n + 63) / 64 * 64;
    uint8_t* block = static_cast<uint8_t*>(std::calloc(capacity, 1));
    if (!block) return false;
    if (m_size) std::memcpy(block, m_data, m_size);
    std::free(m_data);
    m_data = block;
    m_capacity = capacity;
  }
  m_size = n;
  return true;
}

// A null source only reserves the n bytes for the caller to write. The returned address holds
// until the buffer next grows beyond its capacity or is freed.
uint8_t* CSimpleBuf::Append(const void* bytes, size_t n) {
  size_t old = m_size;
  if (n > SIZE_MAX - old || !SetSize(old + n)) return nullptr;
  if (n && bytes) std::memcpy(m_data + old, bytes, n);
  return m_data + old;
}

CQelFile::~CQelFile() {
  if (m_handle != INVALID_HANDLE_VALUE) CloseHandle(m_handle);
}

bool CQelFile::Create(const char* path, DWORD access) {
  return Open(path, access, 0, CREATE_ALWAYS, FILE_ATTRIBUTE_ARCHIVE);
}

bool CQelFile::Open(const char* path, DWORD access, DWORD share, DWORD disposition, DWORD attributes) {
  // The old handle goes first, so a failed open leaves the object closed and not on the earlier
  // file.
  if (m_handle != INVALID_HANDLE_VALUE) Close();
  m_handle = CreateFileA(path, access, share, nullptr, disposition, attributes, nullptr);
  m_unflushed = 0;
  return m_handle != INVALID_HANDLE_VALUE;
}

bool CQelFile::Close() {
  if (m_handle == INVALID_HANDLE_VALUE) return true;
  BOOL ok = CloseHandle(m_handle);
  // Forgotten even when CloseHandle failed, so neither a second Close nor the destructor closes it
  // again.
  m_handle = INVALID_HANDLE_VALUE;
  return ok != FALSE;
}

DWORD CQelFile::Read(void* buffer, DWORD n) {
  if (IsClosed() || !buffer) return 0;
  DWORD got = 0;
  if (!ReadFile(m_handle, buffer, n, &got, nullptr)) return 0;
  return got;
}

DWORD CQelFile::WriteRaw(const void* buffer, DWORD n) {
  if (m_handle == INVALID_HANDLE_VALUE || !buffer) return 0;
  DWORD written = 0;
  if (!WriteFile(m_handle, buffer, n, &written, nullptr)) return 0;
  m_unflushed += written;
  return written;
}

int64_t CQelFile::Seek(int64_t offset, int origin) {
  if (m_handle == INVALID_HANDLE_VALUE || origin < 0 || origin > 2) return -1;
  static const DWORD kMethod[] = {FILE_BEGIN, FILE_CURRENT, FILE_END};
  LARGE_INTEGER distance, position;
  distance.QuadPart = offset;
  if (!SetFilePointerEx(m_handle, distance, &position, kMethod[origin])) return -1;
  return position.QuadPart;
}

int64_t CQelFile::GetLength() const {
  if (m_handle == INVALID_HANDLE_VALUE) return 0;
  LARGE_INTEGER size;
  return GetFileSizeEx(m_handle, &size) ? size.QuadPart : 0;
}

bool CQelFile::SetLength(int64_t n) {
  // SetEndOfFile cuts at the current position, hence the seek to n before it.
  if (m_handle == INVALID_HANDLE_VALUE || n < 0 || Seek(n, 0) != n) return false;
  return SetEndOfFile(m_handle) != FALSE;
}

bool CQelFile::Flush() {
  if (m_handle == INVALID_HANDLE_VALUE) return false;
  // Exactly 1024 pending bytes are not flushed yet and still return true; 1025 are flushed.
  if (m_unflushed > kFlushThreshold) {
    if (!FlushFileBuffers(m_handle)) return false;
    m_unflushed = 0;
  }
  return true;
}

DWORD CQelMemFile::Read(void* buffer, DWORD n) {
  if (!m_open || !buffer) return 0;
  int64_t size = static_cast<int64_t>(Size());
  if (m_pos < 0 || m_pos >= size) return 0;
  // With 100 bytes, position 90 and n = 20 this copies 10.
  size_t count = std::min<size_t>(n, static_cast<size_t>(size - m_pos));
  std::memcpy(buffer, Start() + m_pos, count);
  m_pos += static_cast<int64_t>(count);
  return static_cast<DWORD>(count);
}

DWORD CQelMemFile::Write(const void* buffer, DWORD n) {
  if (!buffer || m_pos < 0) return 0;
  size_t at = static_cast<size_t>(m_pos);
  if (m_external) {
    // An attached block is the caller's and may be read-only: never written, never grown.
    return 0;
  } else {
    if (at + n > m_own.GetSize() && !m_own.SetSize(at + n)) return 0;
    if (n) std::memcpy(m_own.GetData() + at, buffer, n);
    m_open = true;
  }
  m_pos = static_cast<int64_t>(at + n);
  return 1;
}

int64_t CQelMemFile::Seek(int64_t offset, int origin) {
  if (!m_open || origin < 0 || origin > 2) return -1;
  int64_t base = origin == 0 ? 0 : origin == 1 ? m_pos : static_cast<int64_t>(Size());
  m_pos = base + offset;
  return m_pos;
}

// The block is borrowed and must outlive its use here. A null block leaves the file closed, and
// Write then still returns 0 because the external mark stays set.
void CQelMemFile::Attach(const void* block, size_t size) {
  m_block = static_cast<const uint8_t*>(block);
  m_blockSize = size;
  m_pos = 0;
  m_external = true;
  m_open = block != nullptr;
}

}  // namespace vsl

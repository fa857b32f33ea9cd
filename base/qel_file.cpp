/*
 * Wraps a Win32 file handle together with the path and the parameters used to open it. Parameters
 * are set first, then Open or Create applies them, and Close puts them back to their defaults
 * while keeping the path. Read, GetLength and GetFileTime also work on a closed object:
 * OpenForQuery opens the stored path read-only in a second object for that one call. Write, Seek
 * and the locks need an open handle.
 */
#include "qel_file.h"

#include <cstring>
#include <vector>

#include "text_util.h"

CQelFile::CQelFile(const char* path) {
  ResetParameters();
  SetFilePath(path);
}

CQelFile::~CQelFile() {
  Close();
  delete[] m_pszPath;
}

void CQelFile::ResetParameters() {
  m_dwAccess = GENERIC_READ | GENERIC_WRITE;
  m_dwShareMode = FILE_SHARE_READ;
  m_pSecurity = nullptr;
  m_dwDisposition = OPEN_ALWAYS;
  m_dwFlags = FILE_ATTRIBUTE_NORMAL;
  m_hTemplate = nullptr;
  memset(&m_fileTime, 0, sizeof m_fileTime);
}

void CQelFile::ResetParameters(bool alsoPath) {
  ResetParameters();
  if (alsoPath) {
    delete[] m_pszPath;
    m_pszPath = nullptr;
  }
}

// Using a separate object leaves the caller's own access and mode settings untouched; its
// destructor closes the handle.
bool CQelFile::OpenForQuery(CQelFile& file) const {
  if (m_pszPath == nullptr) return false;
  file.SetFilePath(m_pszPath);
  file.SetAccessRead();
  file.SetModeOpenExisting();
  return file.Create() != nullptr;
}

BOOL CQelFile::Flush() { return FlushFileBuffers(m_hFile); }

DWORD CQelFile::Read(void* buffer, DWORD n) {
  // Each read on a closed object starts at the beginning of the file, as no position survives the
  // call.
  if (!IsOpen()) {
    CQelFile once;
    return OpenForQuery(once) ? once.Read(buffer, n) : 0;
  }
  DWORD done = 0;
  return ReadFile(m_hFile, buffer, n, &done, nullptr) ? done : 0;
}

DWORD CQelFile::Write(const void* buffer, DWORD n) {
  DWORD done = 0;
  return WriteFile(m_hFile, buffer, n, &done, nullptr) ? done : 0;
}

DWORD CQelFile::GetPosition() { return SetFilePointer(m_hFile, 0, nullptr, FILE_CURRENT); }

DWORD CQelFile::Seek(LONG distance, DWORD origin) {
  // With a high half given, the low half counts as unsigned, so an offset of 3000000000 from the
  // beginning is not taken as negative.
  LONG high = 0;
  return SetFilePointer(m_hFile, distance, &high, origin);
}

BOOL CQelFile::SetEndOfFile() { return ::SetEndOfFile(m_hFile); }

// Closes the gap by moving the tail down, and returns the position after it, the new end. Deleting
// 30 bytes at 10 from a file of 100 reads 60 bytes at 40, writes them at 10 and cuts the file at
// 70. The file needs both read and write access.
DWORD CQelFile::DeleteRange(DWORD position, DWORD count, DWORD origin) {
  if (!IsOpen()) return DWORD(-1);
  const DWORD length = GetLength();
  // Both ends as offsets from the beginning, so that origin 1 means the position at the call.
  DWORD base = origin == FILE_BEGIN ? 0 : origin == FILE_CURRENT ? GetPosition() : length;
  DWORD start = base + position;
  DWORD end = start + count;
  if (start > length) start = length;
  // A sum that wraps past 32 bits also means everything up to the end.
  if (end > length || end < start) end = length;
  const DWORD rest = length - end;
  std::vector<char> tail;
  try {
    tail.resize(rest);
  } catch (const std::bad_alloc&) {
    // Nothing has been changed in the file at this point.
    return DWORD(-1);
  }
  Seek(LONG(end), FILE_BEGIN);
  DWORD got = rest ? Read(tail.data(), rest) : 0;
  Seek(LONG(start), FILE_BEGIN);
  if (got) Write(tail.data(), got);
  SetEndOfFile();
  return GetPosition();
}

const char* CQelFile::GetFilePath() const { return m_pszPath; }

DWORD CQelFile::GetLength() {
  if (!IsOpen()) {
    CQelFile once;
    return OpenForQuery(once) ? once.GetLength() : 0;
  }
  DWORD high = 0;
  DWORD low = GetFileSize(m_hFile, &high);
  // 0xFFFFFFFF can also be the low half of a real size, so the last error decides. Sizes of 4 GiB
  // and more are reported as 0.
  if (low == INVALID_FILE_SIZE && GetLastError() != NO_ERROR) return 0;
  return high != 0 ? 0 : low;
}

SYSTEMTIME* CQelFile::GetFileTime() {
  if (!IsOpen()) {
    CQelFile once;
    if (!OpenForQuery(once)) return nullptr;
    SYSTEMTIME* time = once.GetFileTime();
    if (time == nullptr) return nullptr;
    // Copied because the result points into the temporary object, which ends with this block. The
    // pointer returned here refers to m_fileTime, which the next call or Close overwrites.
    m_fileTime = *time;
    return &m_fileTime;
  }
  FILETIME written;
  // Only the last write time is asked for, and the conversion leaves it in UTC.
  if (!::GetFileTime(m_hFile, nullptr, nullptr, &written)) return nullptr;
  if (!FileTimeToSystemTime(&written, &m_fileTime)) return nullptr;
  return &m_fileTime;
}

BOOL CQelFile::Lock(DWORD offset, DWORD length) { return LockFile(m_hFile, offset, 0, length, 0); }

BOOL CQelFile::Unlock(DWORD offset, DWORD length) {
  return UnlockFile(m_hFile, offset, 0, length, 0);
}

// A null path keeps the stored one, so Open with null opens the same file again.
const char* CQelFile::SetFilePath(const char* path) {
  if (path != nullptr) {
    size_t n = strlen(path);
    char* copy = new char[n + 1];
    memcpy(copy, path, n + 1);
    delete[] m_pszPath;  // after copying: the path may be the stored one
    m_pszPath = copy;
  }
  return m_pszPath;
}

HANDLE CQelFile::Open(const char* path) {
  SetFilePath(path);
  return Create();
}

HANDLE CQelFile::Create() {
  if (IsOpen()) {  // a second opening replaces the first handle
    CloseHandle(m_hFile);
    m_hFile = nullptr;
  }
  if (m_pszPath == nullptr) return nullptr;
  if (m_dwAccess & (GENERIC_WRITE | GENERIC_ALL)) {
    std::vector<char> folder(strlen(m_pszPath) + 1);
    GetFolder(folder.data());
    // Creates only the last folder level. The result is ignored, since the folder usually exists
    // and CreateFileA reports a missing one.
    if (folder[0] != 0) CreateDirectoryA(folder.data(), nullptr);
  }
  HANDLE handle = CreateFileA(m_pszPath, m_dwAccess, m_dwShareMode, m_pSecurity, m_dwDisposition,
                              m_dwFlags, m_hTemplate);
  m_hFile = handle == INVALID_HANDLE_VALUE ? nullptr : handle;
  return m_hFile;
}

void CQelFile::Close() {
  if (IsOpen()) CloseHandle(m_hFile);
  m_hFile = nullptr;
  ResetParameters();
}

// "C:\data\a.bin" gives "C:\data"; a path without a backslash, or with its only one in front,
// gives an empty text. The buffer needs room for the folder and its terminator, which the path's
// length plus one covers.
char* CQelFile::GetFolder(char* buffer) {
  if (buffer == nullptr) return nullptr;
  buffer[0] = 0;
  if (m_pszPath == nullptr) return buffer;
  const char* last = StrFindLastChar(m_pszPath, '\\');
  if (last == nullptr || last == m_pszPath) return buffer;
  size_t n = size_t(last - m_pszPath);
  memcpy(buffer, m_pszPath, n);
  buffer[n] = 0;
  return buffer;
}

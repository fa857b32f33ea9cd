/*
 * Holds a run of bytes behind one read and write position, first in memory and later in a
 * temporary file. m_bInFile selects the store: Write switches to the file through MoveToFile when
 * the data would pass m_dwLimit, and Clear, Truncate and AttachMemory switch back. In file mode
 * the system's file pointer has to match m_dwPosition, because Read and Write use it without
 * seeking. m_bReserved tells memory reserved here from a caller's attached memory, which is
 * neither written nor freed.
 */
#include "large_buffer.h"

#include <windows.h>

#include <algorithm>
#include <cstring>

#include "block_allocator.h"
#include "error_box.h"

CLargeBuffer::CLargeBuffer() : m_hTempFile(INVALID_HANDLE_VALUE) {
  m_szTempName[0] = 0;
  Reinitialise();
}

CLargeBuffer::~CLargeBuffer() {
  ReleaseMemory();
  CloseTempFile();
}

// Callers go on as if this cannot return, so an override has to throw as well. Handlers must catch
// unsigned long, the exact type thrown.
void CLargeBuffer::RaiseError(int kind) {
  switch (kind) {
    case kSeekFailed:
      throw static_cast<unsigned long>(ERROR_SEEK);
    case kFileWriteFailed:
      throw static_cast<unsigned long>(ERROR_CANTWRITE);
    case kNoMemory:
      throw static_cast<unsigned long>(ERROR_NOT_ENOUGH_MEMORY);
    case kFileReadFailed:
      throw static_cast<unsigned long>(ERROR_CANTREAD);
    default:
      throw static_cast<unsigned long>(0xFFFFFFFFul);
  }
}

// Also puts the limit back to its default, so a limit set earlier has to be set again. The
// temporary file is made here, in advance, and not when the limit is first passed.
void CLargeBuffer::Reinitialise() {
  ReleaseMemory();
  CloseTempFile();
  m_dwPosition = 0;
  m_dwSize = 0;
  m_dwLimit = kDefaultMemoryLimit;
  m_bInFile = 0;
  char folder[MAX_PATH + 1];
  DWORD n = GetTempPathA(sizeof folder, folder);
  // A result as large as the buffer or larger is the size needed, not a path that was stored.
  if (n > 0 && n < sizeof folder) SetTempPath(folder);
}

void CLargeBuffer::CloseTempFile() {
  if (m_hTempFile != INVALID_HANDLE_VALUE) CloseHandle(m_hTempFile);
  if (m_szTempName[0] != 0) DeleteFileA(m_szTempName);
  m_hTempFile = INVALID_HANDLE_VALUE;
  m_szTempName[0] = 0;
}

void CLargeBuffer::ReleaseMemory() {
  // Attached memory belongs to the caller and is only forgotten. MEM_RELEASE requires a size of 0
  // and the base address of the reservation.
  if (m_pBase != nullptr && m_bReserved) VirtualFree(m_pBase, 0, MEM_RELEASE);
  m_pBase = nullptr;
  m_bReserved = 0;
  m_dwReservedSize = 0;
  m_dwCommitted = 0;
}

void CLargeBuffer::SetTempPath(const char* folder) {
  CloseTempFile();
  char name[MAX_PATH];
  // With 0 as its number, GetTempFileNameA picks a unique name and creates the file, which the
  // call below then opens. On failure the buffer works on without a temporary file, in memory
  // only.
  if (folder == nullptr || GetTempFileNameA(folder, "CA", 0, name) == 0) return;
  HANDLE file = CreateFileA(name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                            OPEN_ALWAYS,
                            FILE_FLAG_SEQUENTIAL_SCAN | FILE_FLAG_DELETE_ON_CLOSE |
                                FILE_ATTRIBUTE_TEMPORARY,
                            nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    DeleteFileA(name);  // the name that GetTempFileNameA registered
    QelErrorBox("CreateFile Failed in CLargeBuffer::SetTempPath.");
    return;
  }
  m_hTempFile = file;
  strcpy(m_szTempName, name);
}

// Commits [committed, end) read-write; fresh pages read as zeros. The committed end is kept on a
// page bound (the system commits whole pages), so that the small writes of a coder do not each ask
// the system again for the page they are already on.
void CLargeBuffer::Commit(uint32_t end) {
  if (end <= m_dwCommitted) return;
  if (end > m_dwReservedSize) RaiseError(kNoMemory);
  const uint32_t kPage = 4096;
  // An end of 5000 is rounded up to 8192. The sum is taken in 64 bits so that it cannot wrap, and
  // the result stops at the end of the reservation.
  const uint32_t pageEnd = uint32_t(std::min<uint64_t>(m_dwReservedSize, (uint64_t(end) + kPage - 1) / kPage * kPage));
  if (!VirtualAlloc(m_pBase + m_dwCommitted, pageEnd - m_dwCommitted, MEM_COMMIT, PAGE_READWRITE))
    RaiseError(kNoMemory);
  m_dwCommitted = pageEnd;
}

bool CLargeBuffer::WriteToFile(const void* data, uint32_t n) {
  if (m_hTempFile == INVALID_HANDLE_VALUE) {
    SetLastError(ERROR_INVALID_HANDLE);
    return false;
  }
  const uint8_t* p = static_cast<const uint8_t*>(data);
  while (n > 0) {
    DWORD piece = std::min(n, kFilePiece);
    DWORD written = 0;
    if (!WriteFile(m_hTempFile, p, piece, &written, nullptr) || written != piece) return false;
    p += piece;
    n -= piece;
  }
  return true;
}

void CLargeBuffer::MoveFilePointer(uint32_t offset) {
  LARGE_INTEGER to;
  // The 64-bit distance keeps offsets of 2 GiB and more from being read as negative.
  to.QuadPart = offset;
  if (m_hTempFile == INVALID_HANDLE_VALUE || !SetFilePointerEx(m_hTempFile, to, nullptr, FILE_BEGIN))
    RaiseError(kSeekFailed);
}

void CLargeBuffer::MoveToFile() {
  if (m_bInFile) return;
  if (m_dwSize > 0) {
    if (m_pBase != nullptr) {
      // After Truncate the size can exceed the committed part, and copying from uncommitted pages
      // would fault.
      if (m_bReserved) Commit(m_dwSize);
      MoveFilePointer(0);
      if (!WriteToFile(m_pBase, m_dwSize)) RaiseError(kFileWriteFailed);
    } else {  // nothing left in memory (after Truncate): the file is extended with zeros
      MoveFilePointer(m_dwSize);
      if (!::SetEndOfFile(m_hTempFile)) RaiseError(kFileWriteFailed);
    }
    ReleaseMemory();
  }
  // Set only once the content is in the file, so a failed copy leaves the memory version in use.
  // The pointer then has to return from the end of the copy to the current position.
  m_bInFile = 1;
  MoveFilePointer(m_dwPosition);
}

void CLargeBuffer::Write(const void* data, uint32_t n) {
  if (n == 0) return;
  const uint64_t end = uint64_t(m_dwPosition) + n;
  if (end > UINT32_MAX) RaiseError(m_bInFile ? kFileWriteFailed : kNoMemory);
  // With the default limit, 1000 bytes at position 1048000 end at 1049000 and go to the file,
  // while an end of exactly 1048576 stays in memory. This comes before the check for attached
  // memory, whose content becomes writable by moving to the file.
  if (!m_bInFile && m_hTempFile != INVALID_HANDLE_VALUE && std::max<uint64_t>(m_dwSize, end) > m_dwLimit)
    MoveToFile();
  if (!m_bInFile) {
    if (m_pBase != nullptr && !m_bReserved) RaiseError(kNoMemory);  // attached memory is read-only
    if (m_pBase == nullptr) {
      if (m_dwLimit == 0) RaiseError(kNoMemory);
      const uint32_t tries = BlockAllocationTries();
      for (uint32_t i = 0; i < tries && m_pBase == nullptr; ++i) {
        // Reserves address space for the whole limit without using storage yet, so the base never
        // moves as data grows. m_dwReservedSize records this amount because SetMemoryLimit may
        // change the limit later.
        if (!AllocationTryFails(m_dwLimit))
          m_pBase = static_cast<uint8_t*>(VirtualAlloc(nullptr, m_dwLimit, MEM_RESERVE, PAGE_NOACCESS));
        if (m_pBase == nullptr) PauseAfterFailedAllocation();
      }
      if (m_pBase == nullptr) RaiseError(kNoMemory);
      m_bReserved = 1;
      m_dwReservedSize = m_dwLimit;
      m_dwCommitted = 0;
    }
    Commit(uint32_t(end));  // from the committed end on, so a gap below the position reads zeros
    memcpy(m_pBase + m_dwPosition, data, n);
  } else {
    if (m_hTempFile == INVALID_HANDLE_VALUE) RaiseError(kNoTempFile);
    if (!WriteToFile(data, n)) RaiseError(kFileWriteFailed);
  }
  // Overwriting inside the data keeps the size: 20 bytes at position 10 of 100 leave size 100 and
  // position 30.
  m_dwSize = std::max<uint32_t>(m_dwSize, uint32_t(end));
  m_dwPosition = uint32_t(end);
}

void CLargeBuffer::Read(void* buffer, uint32_t n) {
  if (n == 0) return;
  if (uint64_t(m_dwPosition) + n > m_dwSize) RaiseError(kReadPastSize);
  if (m_bInFile) {
    if (m_hTempFile == INVALID_HANDLE_VALUE) RaiseError(kNoTempFile);
    DWORD got = 0;
    if (!ReadFile(m_hTempFile, buffer, n, &got, nullptr) || got != n) RaiseError(kFileReadFailed);
  } else if (m_pBase == nullptr) {
    memset(buffer, 0, n);  // the content was dropped by Truncate
  } else {
    if (m_bReserved) Commit(m_dwPosition + n);  // after Truncate the range reads as zeros
    memcpy(buffer, m_pBase + m_dwPosition, n);
  }
  m_dwPosition += n;
}

// The position may be set beyond the size; the size itself grows only in Write. A negative
// distance works through unsigned wrap-around: 100 plus -30 gives 70.
uint32_t CLargeBuffer::Seek(int32_t distance, int32_t* high, uint32_t origin) {
  uint32_t position = m_dwPosition;
  switch (origin) {
    case FILE_BEGIN:
      position = uint32_t(distance);
      break;
    case FILE_CURRENT:
      position = m_dwPosition + uint32_t(distance);
      break;
    case FILE_END:
      position = m_dwSize + uint32_t(distance);
      break;
    default:
      RaiseError(kSeekFailed);
  }
  // The file pointer follows the position itself (also for moves backwards).
  if (m_bInFile) MoveFilePointer(position);
  m_dwPosition = position;
  if (high) *high = 0;
  return position;
}

// The reservation, its committed pages and the temporary file are kept for reuse by later writes.
void CLargeBuffer::Clear() {
  m_dwPosition = 0;
  m_dwSize = 0;
  m_bInFile = 0;
}

void CLargeBuffer::Truncate() {
  if (m_pBase != nullptr && m_bReserved && m_dwCommitted > 0) {
    // Decommitting discards the bytes but keeps the address range. With m_dwCommitted at 0, Commit
    // has to fetch the pages again, and they arrive zeroed.
    VirtualFree(m_pBase, m_dwReservedSize, MEM_DECOMMIT);
    m_dwCommitted = 0;
  }
  if (m_hTempFile != INVALID_HANDLE_VALUE) {
    LARGE_INTEGER zero;
    zero.QuadPart = 0;
    SetFilePointerEx(m_hTempFile, zero, nullptr, FILE_BEGIN);
    ::SetEndOfFile(m_hTempFile);
  }
  m_bInFile = 0;
}

// The caller must keep the memory alive while it is attached. A null pointer gives an empty buffer
// that Write can fill as usual.
void CLargeBuffer::AttachMemory(const void* data, uint32_t size) {
  ReleaseMemory();
  m_pBase = static_cast<uint8_t*>(const_cast<void*>(data));
  m_dwSize = data ? size : 0;
  m_dwPosition = 0;
  m_bInFile = 0;
}

/*
 * Keeps a raster's bytes in a temporary file behind the common storage interface, and picks the
 * storage object for a type number. SetSize has to come first: it creates the file and fixes the
 * size, while Read and Write return 0 on a closed file and stop at that size. m_size is the
 * declared length, which the file itself may not have reached, and m_pos is the shared position
 * that the file's own pointer has to follow. Append grows the size, then writes the other
 * storage's bytes at the old end.
 */
#include "qel_file_buffer.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <new>
#include <vector>

#include "qel_raster.h"

namespace vsl {
namespace rst {

namespace {
const size_t kCopyChunk = 1 << 20;  // storages that give no block are copied in pieces of this size
std::atomic<const char*> g_namePrefix{"RX"};
}  // namespace

// Keeps the pointer, not a copy, so the text must stay valid while files may still be named from
// it. Null brings back "RX".
void CQelFileBuffer::SetNamePrefix(const char* prefix) { g_namePrefix = prefix ? prefix : "RX"; }

// Here rather than beside the raster, so that the raster itself stays free of the system's
// headers: only this storage needs them.
CQelBufferBase* NewStorage(int type) {
  switch (type) {
    case kStorageNone:
    case kStorageVector: return new (std::nothrow) CQelVectorBuffer;
    case kStorageList: return new (std::nothrow) CQelListBuffer;
    case kStorageFile: return new (std::nothrow) CQelFileBuffer;
    default: return nullptr;
  }
}

CQelFileBuffer::~CQelFileBuffer() {
  // Closed first, because Windows refuses to delete a file held open without delete sharing.
  m_file.Close();
  if (!m_path.empty()) DeleteFileA(m_path.c_str());
}

bool CQelFileBuffer::CreateFile() {
  if (m_path.empty()) {
    char folder[MAX_PATH], name[MAX_PATH];
    DWORD n = GetTempPathA(MAX_PATH, folder);
    if (n == 0 || n >= MAX_PATH) return false;
    if (!GetTempFileNameA(folder, g_namePrefix.load(), 0, name)) return false;
    // With a unique number of 0 GetTempFileNameA has already created the file, so the path is kept
    // even if Create fails below; the destructor then still deletes it.
    m_path = name;
  }
  return m_file.Create(m_path.c_str(), GENERIC_READ | GENERIC_WRITE);
}

bool CQelFileBuffer::SetSize(size_t n) {
  if (m_file.IsClosed() && !CreateFile()) return false;
  // Bytes dropped by a smaller size must not come back as data when the size grows again.
  if (m_file.GetLength() > static_cast<int64_t>(n) && !m_file.SetLength(static_cast<int64_t>(n))) return false;
  m_size = static_cast<int64_t>(n);
  m_pos = 0;
  return m_file.Seek(0, 0) == 0;
}

size_t CQelFileBuffer::Read(void* dst, size_t n) {
  if (!dst || m_file.IsClosed() || m_pos < 0 || m_pos > m_size) return 0;
  // The request is cut to the declared size, then split at the file's real end. With size 100,
  // position 90, file length 95 and n 20, count is 10 and inFile is 5; the last 5 bytes are
  // zeroed.
  size_t count = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(n), m_size - m_pos));
  int64_t length = m_file.GetLength();
  size_t inFile = length > m_pos ? static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(count), length - m_pos)) : 0;
  uint8_t* out = static_cast<uint8_t*>(dst);
  size_t done = 0;
  while (done < inFile) {
    DWORD part = static_cast<DWORD>(std::min<size_t>(inFile - done, 1u << 30));
    if (m_file.Read(out + done, part) != part) return 0;
    done += part;
  }
  // The storage's size may run past what was ever written to the file: those bytes are zeros.
  if (count > inFile) std::memset(out + inFile, 0, count - inFile);
  m_pos += static_cast<int64_t>(count);
  // The file pointer stopped at the last real byte, so it is moved on to match m_pos for the next
  // call.
  if (count > inFile) m_file.Seek(m_pos, 0);
  return count;
}

size_t CQelFileBuffer::Write(const void* src, size_t n) {
  if (!src || m_file.IsClosed() || m_pos < 0 || m_pos > m_size) return 0;
  size_t count = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(n), m_size - m_pos));
  const uint8_t* in = static_cast<const uint8_t*>(src);
  size_t done = 0;
  while (done < count) {
    DWORD part = static_cast<DWORD>(std::min<size_t>(count - done, 1u << 30));
    if (m_file.Write(in + done, part) != part) return 0;
    done += part;
  }
  if (!m_file.Flush()) return 0;
  m_pos += static_cast<int64_t>(count);
  return count;
}

bool CQelFileBuffer::Seek(int64_t offset, int origin, size_t* moved) {
  if (m_size == 0 || origin < 0 || origin > 2) return false;
  int64_t base = origin == 0 ? 0 : origin == 1 ? m_pos : m_size;
  int64_t target = std::max<int64_t>(base + offset, 0);
  if (moved) {
    // The distance counts only inside the content: from 90 in a size of 100, a move of +30 sets
    // the position to 120 but reports 10.
    int64_t a = std::min(std::max<int64_t>(base, 0), m_size), b = std::min(target, m_size);
    *moved = static_cast<size_t>(a > b ? a - b : b - a);
  }
  int64_t old = m_pos;
  m_pos = target;
  if (m_file.Seek(target, 0) == target) return true;
  if (target <= old) return false;
  // The file could not be positioned there: extend it with zeros up to the target.
  if (m_file.Seek(0, 2) < 0) return false;
  int64_t gap = target - m_file.GetLength();
  std::vector<uint8_t> zeros(static_cast<size_t>(std::min<int64_t>(std::max<int64_t>(gap, 0), kCopyChunk)));
  while (gap > 0) {
    DWORD part = static_cast<DWORD>(std::min<int64_t>(gap, static_cast<int64_t>(zeros.size())));
    if (m_file.Write(zeros.data(), part) != part) return false;
    gap -= part;
  }
  return m_file.Seek(target, 0) == target;
}

bool CQelFileBuffer::Append(CQelBufferBase*& other) {
  if (!other) return false;
  size_t add = other->GetSize();
  if (add == 0) {
    delete other;
    other = nullptr;
    return m_file.IsClosed();
  }
  int64_t oldSize = m_size, oldPos = m_pos;
  // The size must grow before the copy, since Write cuts its data at m_size.
  if (!SetSize(static_cast<size_t>(oldSize) + add)) return false;
  if (!other->Seek(0, 0) || (oldSize > 0 && !Seek(oldSize, 0))) return false;
  size_t written = 0;
  if (uint8_t* block = other->GetType() == kStorageVector ? other->GetPtr() : nullptr) {
    written = Write(block, add);
  } else {
    std::vector<uint8_t> chunk(std::min(add, kCopyChunk));
    while (written < add) {
      size_t got = other->Read(chunk.data(), std::min(chunk.size(), add - written));
      if (got == 0 || Write(chunk.data(), got) != got) break;
      written += got;
    }
  }
  if (written != add) return false;
  // The other storage is deleted only once all its bytes are written; on the failures above it
  // still belongs to the caller.
  delete other;
  other = nullptr;
  // SetSize and the writes moved the position, so the earlier one is restored.
  Seek(oldPos, 0);
  return true;
}

}  // namespace rst
}  // namespace vsl

/*
 * Keeps a resizable run of bytes in one owned block, with the buffer's address in the header word
 * before the data. Append, Assign, Insert, Delete and LoadFile size the block through SetSize,
 * which alone allocates. TakeOver, Attach and Detach pass a block on without copying its bytes and
 * rewrite the owner word. Growing may move pData, so pointers into the buffer must be fetched
 * again afterwards.
 */
#include "buffer.h"

#include <cstring>
#include <vector>

#include "bit_lines.h"
#include "qel_file.h"

namespace {
// True when p points into the block of the record.
bool PointsInto(const tagCBUFFERDATA& record, const void* p) {
  const uint8_t* b = static_cast<const uint8_t*>(p);
  return record.pData != nullptr && b >= record.pData && b < record.pData + record.dwCapacity;
}
}  // namespace

CBuffer::CBuffer() { ClearRecord(); }

CBuffer::~CBuffer() { Free(); }

void CBuffer::ClearRecord() {
  pData = nullptr;
  dwSize = 0;
  dwCapacity = 0;
  nKind = kBlockNone;
  hMapping = nullptr;
}

void CBuffer::SetRecord(const tagCBUFFERDATA& record) {
  pData = record.pData;
  dwSize = record.dwSize;
  dwCapacity = record.dwCapacity;
  nKind = record.nKind;
  hMapping = record.hMapping;
}

void CBuffer::Free() {
  if (pData != nullptr) FreeBlock(pData, nKind, hMapping);
  ClearRecord();
}

// Drops the record without freeing the block, for which something else must then answer.
void CBuffer::Forget() { ClearRecord(); }

// Growing copies the old bytes to a new block; if that fails, the old block and size stay.
// Shrinking keeps the block: with 100 bytes, SetSize(40) then SetSize(90) reuses it, bytes 40 to
// 89 unchanged. Added bytes are not cleared, and n = 0 frees the block.
bool CBuffer::SetSize(uint32_t n) {
  if (n > dwCapacity) {
    int32_t kind = kBlockNone;
    uint8_t* data = AllocateBlock(this, n, &kind);
    if (data == nullptr) return false;
    if (pData != nullptr) {
      memcpy(data, pData, dwSize);
      FreeBlock(pData, nKind, hMapping);
    }
    pData = data;
    dwSize = n;
    dwCapacity = n;
    nKind = kind;
    hMapping = nullptr;
    return true;
  }
  if (n > 0) {
    dwSize = n;
    return true;
  }
  Free();
  return true;
}

// A null p just grows the buffer by n bytes, left unset for the caller to fill.
bool CBuffer::Append(const void* p, uint32_t n) {
  const uint32_t old = dwSize;
  if (uint64_t(old) + n > UINT32_MAX) return false;
  std::vector<uint8_t> own;
  if (p != nullptr && PointsInto(*this, p)) {  // the block may move: keep a copy
    own.assign(static_cast<const uint8_t*>(p), static_cast<const uint8_t*>(p) + n);
    p = own.data();
  }
  if (!SetSize(old + n)) return false;
  if (p != nullptr && n > 0) memcpy(pData + old, p, n);
  return true;
}

bool CBuffer::AppendBuffer(const CBuffer& other) { return Append(other.pData, other.dwSize); }

uint32_t CBuffer::AppendBuffer(const tagCBUFFERDATA& other) {
  return Append(other.pData, other.dwSize) ? dwSize : 0;
}

bool CBuffer::Assign(const void* p, uint32_t n) {
  std::vector<uint8_t> own;
  if (p != nullptr && PointsInto(*this, p)) {
    own.assign(static_cast<const uint8_t*>(p), static_cast<const uint8_t*>(p) + n);
    p = own.data();
  }
  if (!SetSize(n)) return false;
  if (p != nullptr && n > 0) memcpy(pData, p, n);
  return true;
}

bool CBuffer::Assign(const tagCBUFFERDATA& other) { return Assign(other.pData, other.dwSize); }

uint32_t CBuffer::Copy(const CBuffer& other) {
  if (&other == this) return dwSize;
  return Assign(other.pData, other.dwSize) ? dwSize : 0;
}

bool CBuffer::Insert(uint32_t position, const void* p, uint32_t n) {
  if (position > dwSize) return false;
  const uint32_t old = dwSize;
  if (uint64_t(old) + n > UINT32_MAX) return false;
  std::vector<uint8_t> own;
  // The copy is needed even if the block stays put, because the memmove below can shift the source
  // bytes.
  if (p != nullptr && PointsInto(*this, p)) {
    own.assign(static_cast<const uint8_t*>(p), static_cast<const uint8_t*>(p) + n);
    p = own.data();
  }
  if (!SetSize(old + n)) return false;
  if (n == 0) return true;
  // With 10 bytes, position 4 and n = 3, bytes 4 to 9 move to 7 to 12; such ranges overlap, hence
  // memmove.
  memmove(pData + position + n, pData + position, old - position);
  if (p != nullptr) memcpy(pData + position, p, n);
  return true;
}

bool CBuffer::Insert(uint32_t position, const tagCBUFFERDATA& other) {
  return Insert(position, other.pData, other.dwSize);
}

bool CBuffer::Delete(uint32_t position, uint32_t count) {
  if (position > dwSize) return false;
  // Comparing with the rest avoids position + count, which could wrap. With 10 bytes, position 7
  // and count 100, 3 are removed.
  if (count > dwSize - position) count = dwSize - position;
  if (count == 0) return true;
  memmove(pData + position, pData + position + count, dwSize - position - count);
  return SetSize(dwSize - count);
}

bool CBuffer::Delete(uint32_t position, uint32_t, uint32_t count) {
  return Delete(position, count);
}

int CBuffer::TakeOver(CBuffer& other) {
  if (&other == this) return 1;
  tagCBUFFERDATA moved = other;
  // The source lets go first, so that two records do not claim the block.
  other.ClearRecord();
  if (moved.pData != nullptr) SetBlockOwner(moved.pData, nullptr);
  Free();  // this buffer's own block goes also when nothing was moved in
  if (moved.pData != nullptr) SetBlockOwner(moved.pData, this);
  SetRecord(moved);
  return 1;
}

// Frees the held block first, so data must not be that block. The word before data is overwritten
// with the owner, and kind decides how FreeBlock later releases it.
int CBuffer::Attach(uint8_t* data, uint32_t used, uint32_t capacity, int32_t kind, void* mapping) {
  Free();
  if (data == nullptr) return 1;
  pData = data;
  dwSize = used;
  dwCapacity = capacity;
  nKind = kind;
  hMapping = mapping;
  SetBlockOwner(data, this);
  return 1;
}

// Unlike the overload above, this does not free what is held, so call it on an empty or detached
// buffer.
tagCBUFFERDATA CBuffer::Attach(const tagCBUFFERDATA& record) {
  SetRecord(record);
  if (pData != nullptr) SetBlockOwner(pData, this);
  return *this;
}

// The receiver's holder then has to free the block or attach it again; a null receiver leaves the
// buffer unchanged.
void CBuffer::Detach(tagCBUFFERDATA* receiver) {
  if (receiver == nullptr) return;
  *receiver = *this;
  if (pData != nullptr) SetBlockOwner(pData, nullptr);
  ClearRecord();
}

CBuffer* CBuffer::GetOwner(const void* data) {
  return static_cast<CBuffer*>(GetBlockOwner(static_cast<const uint8_t*>(data)));
}

void CBuffer::Fill(uint8_t value) {
  if (pData != nullptr) memset(pData, value, dwSize);
}

void CBuffer::ZeroFill() { Fill(0); }

void CBuffer::Invert() { InvertBytes(pData, dwSize); }

bool CBuffer::LoadFile(const char* path) {
  CQelFile file;
  file.SetAccessRead();
  file.SetModeOpenExisting();
  if (file.Open(path) == nullptr) return false;
  const DWORD length = file.GetLength();
  // The resize comes before the read, so a failed read does not bring back the earlier contents.
  if (!SetSize(length)) return false;
  if (length == 0) return true;
  return file.Read(pData, length) == length;
}

bool CBuffer::SaveFile(const char* path) const {
  // An empty buffer returns false before a file is opened.
  if (dwSize == 0) return false;
  CQelFile file;
  file.SetAccessWrite();
  file.SetModeCreateNew();
  if (file.Open(path) == nullptr) return false;
  return file.Write(pData, dwSize) == dwSize;
}

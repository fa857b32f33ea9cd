/*
 * Keeps raster bytes in exchangeable storages and passes them between owners. CQelListBuffer
 * presents several blocks as one byte sequence with a current block; m_consumed counts the bytes
 * of the first block that a releasing read has used up, and m_total leaves them out. Methods that
 * need whole blocks call Settle first to cut those bytes off. CQelRaster owns one storage, creates
 * or converts it on demand, and hands it over by pointer.
 */
#include "qel_raster.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "qel_trace.h"

namespace vsl {
namespace rst {

// ---- List of blocks ----

CQelBufferBase* CQelListBuffer::Block(size_t i) const {
  if (i >= m_blocks.size()) return nullptr;
  auto it = m_blocks.begin();
  std::advance(it, i);
  return *it;
}

size_t CQelListBuffer::CurrentIndex() const {
  size_t i = 0;
  for (auto it = m_blocks.begin(); it != m_blocks.end(); ++it, ++i)
    if (it == Iter(m_current)) return i;
  return i;
}

void CQelListBuffer::Clear() {
  for (CQelBufferBase* b : m_blocks) delete b;
  m_blocks.clear();
  m_total = 0;
  m_consumed = 0;
  m_current = m_blocks.end();
}

size_t CQelListBuffer::Read(void* dst, size_t n) {
  if (!dst || m_blocks.empty()) return 0;
  uint8_t* out = static_cast<uint8_t*>(dst);
  size_t done = 0;
  // A read may span blocks: with blocks of 10 and 5 bytes and the position at 8, four bytes come
  // as 2 from the first and 2 from the second. The current block does not move past the last one,
  // so m_current can still be dereferenced afterwards.
  for (;;) {
    done += (*m_current)->Read(out + done, n - done);
    if (done == n || std::next(m_current) == m_blocks.end()) break;
    ++m_current;
  }
  return done;
}

size_t CQelListBuffer::Write(const void* src, size_t n) {
  if (!src || m_blocks.empty()) return 0;
  const uint8_t* in = static_cast<const uint8_t*>(src);
  size_t done = 0;
  for (;;) {
    done += (*m_current)->Write(in + done, n - done);
    if (done == n || std::next(m_current) == m_blocks.end()) break;
    ++m_current;
  }
  return done;
}

// Works only from the first block and frees each block once it is read out. From blocks of 100 and
// 50 bytes, reading 120 frees the first and leaves m_total at 30 and m_consumed at 20; those 20
// used bytes stay in memory until Settle.
size_t CQelListBuffer::ReadAndRelease(void* dst, size_t n) {
  if (!dst || m_blocks.empty() || m_current != m_blocks.begin()) return 0;
  uint8_t* out = static_cast<uint8_t*>(dst);
  size_t done = 0;
  while (done < n && !m_blocks.empty()) {
    CQelBufferBase* block = m_blocks.front();
    done += block->Read(out + done, n - done);
    if (block->GetRemaining() != 0) break;
    delete block;
    m_blocks.pop_front();
  }
  m_total -= std::min(m_total, done);
  m_current = m_blocks.begin();
  m_consumed = m_blocks.empty() ? 0 : m_blocks.front()->GetSize() - m_blocks.front()->GetRemaining();
  return done;
}

// Cuts the used bytes off the first block, so that m_total is the sum of the block sizes again and
// position 0 is the first unread byte. With a block of 50 and 20 used, 30 are kept.
bool CQelListBuffer::Settle() {
  if (m_consumed == 0 || m_blocks.empty()) return true;
  CQelBufferBase* first = m_blocks.front();
  size_t keep = first->GetSize() - std::min(first->GetSize(), m_consumed);
  if (first->GetType() == kStorageVector) {
    auto* v = static_cast<CQelVectorBuffer*>(first);
    if (keep == 0 ? !v->SetSize(0) : !v->SetData(v->GetPtr() + m_consumed, keep)) return false;
  } else {
    CQelBufferBase* copy = NewStorage(first->GetType());
    // Storages other than a vector are copied through a chunk of at most 1 MB, so a large block is
    // not loaded whole. The old block is replaced only when the copy is complete.
    std::vector<uint8_t> chunk(std::min<size_t>(keep, 1 << 20));
    bool ok = copy && copy->SetSize(keep) && first->Seek(static_cast<int64_t>(m_consumed), 0);
    for (size_t done = 0; ok && done < keep;) {
      size_t got = first->Read(chunk.data(), std::min(chunk.size(), keep - done));
      ok = got > 0 && copy->Write(chunk.data(), got) == got;
      done += got;
    }
    if (!ok) {
      delete copy;
      return false;
    }
    copy->Seek(0, 0);
    delete first;
    m_blocks.front() = copy;
  }
  m_consumed = 0;
  m_current = m_blocks.begin();
  return true;
}

bool CQelListBuffer::SetSize(size_t n) {
  if (n == 0) {
    Clear();
    return true;
  }
  if (!Settle()) return false;
  // Shrinking cuts the block in which the new end falls and deletes those behind it: for three
  // blocks of 100 and n = 150, sum stops at 100, the second block becomes 50 and the third goes.
  if (n < m_total) {
    size_t sum = 0;
    auto it = m_blocks.begin();
    while (it != m_blocks.end() && sum + (*it)->GetSize() < n) sum += (*it++)->GetSize();
    if (it != m_blocks.end()) {
      if (!(*it)->SetSize(n - sum)) return false;
      for (auto drop = std::next(it); drop != m_blocks.end();) {
        delete *drop;
        drop = m_blocks.erase(drop);
      }
    }
  } else if (n > m_total) {
    CQelVectorBuffer* block = new (std::nothrow) CQelVectorBuffer;
    if (!block || !block->SetSize(n - m_total)) {
      delete block;
      return false;
    }
    try {
      m_blocks.push_back(block);
    } catch (const std::exception&) {
      delete block;
      return false;
    }
  }
  m_total = n;
  for (CQelBufferBase* b : m_blocks) b->Seek(0, 0);
  m_current = m_blocks.begin();
  return true;
}

// One contiguous pointer needs a single vector block, so other contents are merged into one first.
// Old and merged bytes are both in memory until Clear, and pointers into the old blocks are
// invalid afterwards.
uint8_t* CQelListBuffer::GetPtr() {
  if (m_blocks.empty() || !Settle()) return nullptr;
  if (m_blocks.size() == 1 && m_blocks.front()->GetType() == kStorageVector) return m_blocks.front()->GetPtr();
  CQelVectorBuffer* merged = new (std::nothrow) CQelVectorBuffer;
  if (!merged || !merged->SetSize(m_total)) {
    delete merged;
    return nullptr;
  }
  uint8_t* out = merged->GetPtr();
  size_t done = 0;
  for (CQelBufferBase* b : m_blocks) {
    if (done == m_total) break;
    if (!b->Seek(0, 0)) {
      delete merged;
      return nullptr;
    }
    size_t want = std::min(b->GetSize(), m_total - done);
    if (b->Read(out + done, want) != want) {
      delete merged;
      return nullptr;
    }
    done += want;
  }
  // The list node is allocated before the old blocks are deleted, so a failure here still leaves
  // the data in place; the swap allocates nothing.
  std::list<CQelBufferBase*> one;
  try {
    one.push_back(merged);
  } catch (const std::exception&) {
    delete merged;
    return nullptr;
  }
  Clear();
  m_blocks.swap(one);
  m_total = merged->GetSize();
  m_current = m_blocks.begin();
  return out;
}

// On success the list has taken the block over and other is null; on false the caller keeps it. An
// empty block is deleted rather than stored, and still counts as success.
bool CQelListBuffer::Append(CQelBufferBase*& other) {
  if (!other) return false;
  if (other->GetSize() == 0) {
    delete other;
    other = nullptr;
    return true;
  }
  if (!other->Seek(0, 0)) return false;
  bool wasEmpty = m_blocks.empty();
  try {
    m_blocks.push_back(other);
  } catch (const std::exception&) {
    return false;
  }
  // In an empty list m_current was the end; otherwise it keeps its place, since push_back leaves
  // list iterators valid.
  if (wasEmpty) m_current = m_blocks.begin();
  m_total += other->GetSize();
  other = nullptr;
  return true;
}

CQelBufferBase* CQelListBuffer::DetachFirstBlock() {
  if (m_blocks.empty() || !Settle()) return nullptr;
  CQelBufferBase* first = m_blocks.front();
  m_blocks.pop_front();
  m_total -= std::min(m_total, first->GetSize());
  m_current = m_blocks.begin();
  return first;
}

// Blocks behind the current one count in full: with blocks of 100, 50 and 30 and the second one at
// position 10, the result is 40 + 30 = 70.
size_t CQelListBuffer::GetRemaining() const {
  if (m_blocks.empty()) return 0;
  auto it = m_current == m_blocks.end() ? std::prev(m_blocks.end()) : std::list<CQelBufferBase*>::const_iterator(m_current);
  size_t remaining = (*it)->GetRemaining();
  for (++it; it != m_blocks.end(); ++it) remaining += (*it)->GetSize();
  return remaining;
}

// Origins are those of fseek (0 start, 1 current, 2 end), and moved receives the distance covered,
// which is shorter when the list ends first. For two blocks of 100, Seek(150, 0) uses up 100 in
// the first and goes to 50 in the second.
bool CQelListBuffer::Seek(int64_t offset, int origin, size_t* moved) {
  if (m_blocks.empty() || origin < 0 || origin > 2 || !Settle()) return false;
  if (origin == 0) {
    for (CQelBufferBase* b : m_blocks) b->Seek(0, 0);
    m_current = m_blocks.begin();
  } else if (origin == 2) {
    m_current = std::prev(m_blocks.end());
    (*m_current)->Seek(0, 2);
  }
  // Negated as unsigned, because the smallest int64_t has no positive counterpart.
  uint64_t distance = offset < 0 ? uint64_t(0) - uint64_t(offset) : uint64_t(offset);
  uint64_t remaining = distance;
  size_t step = 0;
  if (!(*m_current)->Seek(offset, 1, &step)) return false;
  if (step == 0) {
    if (moved) *moved = 0;
    return true;
  }
  remaining -= std::min<uint64_t>(remaining, step);
  while (remaining > 0) {
    if (offset > 0) {
      if (std::next(m_current) == m_blocks.end()) break;
      ++m_current;
      if (!(*m_current)->Seek(static_cast<int64_t>(remaining), 0, &step)) return false;
    } else {
      if (m_current == m_blocks.begin()) break;
      --m_current;
      if (!(*m_current)->Seek(-static_cast<int64_t>(remaining), 2, &step)) return false;
    }
    remaining -= std::min<uint64_t>(remaining, step);
  }
  if (moved) *moved = static_cast<size_t>(distance - remaining);
  return true;
}

// ---- Raster ----

bool CQelRaster::CreateStorage(int type) {
  CQelBufferBase* storage = NewStorage(type);
  if (!storage) return false;
  if (m_storage) {
    // Append clears the pointer it is given when it succeeds, so it gets a copy; if it refuses,
    // m_storage still holds the old data.
    CQelBufferBase* old = m_storage;
    if (!storage->Append(old)) {
      delete storage;
      return false;
    }
    m_storage = nullptr;  // deleted by Append
  }
  m_storage = storage;
  return true;
}

bool CQelRaster::SetType(int type) {
  if (type == kStorageNone) return false;
  if (m_storage && m_storage->GetType() == type) return true;
  if (m_typeFixed && m_storage) return false;
  return CreateStorage(type);
}

bool CQelRaster::Attach(CQelBufferBase* storage) {
  if (m_typeFixed && m_storage && storage && storage->GetType() != m_storage->GetType()) return false;
  // Must come before the delete, or the raster would free the storage it is about to keep.
  if (storage == m_storage) return true;
  delete m_storage;
  m_storage = storage;
  return true;
}

bool CQelRaster::AttachFrom(CQelRaster& raster) {
  if (&raster == this) return true;
  CQelBufferBase* s = raster.Detach();
  if (Attach(s)) return true;
  raster.m_storage = s;
  return false;
}

CQelBufferBase* CQelRaster::Detach() {
  CQelBufferBase* s = m_storage;
  m_storage = nullptr;
  return s;
}

bool CQelRaster::SetSize(size_t n) {
  if (!m_storage && !CreateStorage(GetType())) return false;
  if (!m_storage->SetSize(n)) {
    QelTrace("SetSize error size=%d", static_cast<int>(n));
    return false;
  }
  return true;
}

bool CQelRaster::SetSizeUnfilled(size_t n) {
  if (!m_storage && !CreateStorage(GetType())) return false;
  if (m_storage->GetType() != kStorageVector) return SetSize(n);
  if (!static_cast<CQelVectorBuffer*>(m_storage)->SetSizeUnfilled(n)) {
    QelTrace("SetSize error size=%d", static_cast<int>(n));
    return false;
  }
  return true;
}

bool CQelRaster::Append(CQelBufferBase*& storage) {
  if (!storage) return false;
  // A raster without storage becomes a list, which takes the new storage in as a block without
  // copying its bytes.
  if (!m_storage && !SetType(kStorageList)) return false;
  return m_storage->Append(storage);
}

// On success the source raster itself is deleted and the caller's pointer set to null; on false
// both stay the caller's. The storage has left the source by then, so the deletion does not touch
// the moved bytes.
bool CQelRaster::AppendRaster(CQelRaster*& raster) {
  if (!raster || !raster->m_storage || raster == this) return false;
  if (m_storage) {
    if (!m_storage->Append(raster->m_storage)) return false;
  } else {
    m_storage = raster->Detach();
  }
  delete raster;
  raster = nullptr;
  return true;
}

bool CQelRaster::AppendFrom(CQelRaster& raster) {
  if (&raster == this) return false;
  CQelBufferBase* s = raster.Detach();
  if (!s) return false;
  if (Append(s)) return true;
  raster.m_storage = s;  // a refused storage goes back to its raster
  return false;
}

bool CQelRaster::MoveFirstBlock(CQelRaster& raster) {
  if (!m_storage || raster.GetSize() != 0) return false;
  CQelBufferBase* block = m_storage->DetachFirstBlock();
  if (!block) return false;
  if (raster.Append(block)) return true;
  delete block;
  return false;
}

uint8_t* CQelRaster::GetPtr() {
  if (!m_storage) return nullptr;
  // A file has no memory address to give, so the storage is converted to a vector and stays one. A
  // raster with a fixed type refuses the conversion and answers null.
  if (m_storage->GetType() == kStorageFile && !SetType(kStorageVector)) return nullptr;
  return m_storage->GetPtr();
}

bool CQelRaster::CopyContent(CQelRaster& source) {
  if (&source == this) return true;
  size_t size = source.GetSize();
  if (!SetSize(size)) return false;
  if (size) {
    // Straight from the source's storage into this block: a list or a file is read through
    // once, without being merged or converted first.
    uint8_t* target = m_storage->GetType() == kStorageVector ? m_storage->GetPtr() : nullptr;
    bool ok;
    if (target) {
      ok = source.Seek(0, 0) && source.Read(target, size) == size;
    } else {
      // A target that is not a vector is filled through Write, and here GetPtr may merge or
      // convert the source's storage.
      uint8_t* bytes = source.GetPtr();
      ok = bytes && Write(bytes, size) == size;
    }
    if (!ok) return false;
  }
  // Both rasters are left at position 0, wherever the source stood before.
  Seek(0, 0);
  source.Seek(0, 0);
  return true;
}

}  // namespace rst
}  // namespace vsl

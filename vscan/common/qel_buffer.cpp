/*
 * Keeps bytes in one contiguous vector with a current position that reading, writing and seeking
 * share. Read and Write move that position and stop at the end; they never grow the store. Sizing
 * and a successful SetData put the position back to 0, while Append leaves it where it was.
 * Allocation failures in these calls are caught and come back as false.
 */
#include "qel_buffer.h"

#include <cstring>
#include <new>
#include <stdexcept>

namespace vsl {
namespace rst {

size_t CQelVectorBuffer::Read(void* dst, size_t n) {
  if (!dst || m_data.empty() || m_pos > m_data.size()) return 0;
  size_t count = std::min(n, m_data.size() - m_pos);
  if (count) std::memcpy(dst, m_data.data() + m_pos, count);
  m_pos += count;
  return count;
}

size_t CQelVectorBuffer::Write(const void* src, size_t n) {
  if (!src || m_data.empty() || m_pos > m_data.size()) return 0;
  size_t count = std::min(n, m_data.size() - m_pos);
  if (count) std::memcpy(m_data.data() + m_pos, src, count);
  m_pos += count;
  return count;
}

bool CQelVectorBuffer::SetSize(size_t n) { return Resize(n, true); }

bool CQelVectorBuffer::SetSizeUnfilled(size_t n) { return Resize(n, false); }

bool CQelVectorBuffer::Resize(size_t n, bool zero) {
  if (n == 0) {
    m_data.clear();
    m_pos = 0;
    return true;
  }
  size_t old = m_data.size();
  try {
    m_data.resize(n);
  } catch (const std::exception&) {
    // A failed resize leaves the vector as it was.
  }
  // The position is rewound even when the resize failed.
  m_pos = 0;
  if (m_data.size() != n) return false;
  // The vector's allocator leaves new elements unset, so the zeroing promised by SetSize happens
  // here.
  if (zero && n > old) std::memset(m_data.data() + old, 0, n - old);
  return true;
}

void CQelVectorBuffer::Clear() {
  m_data.clear();
  m_pos = 0;
}

bool CQelVectorBuffer::Append(CQelBufferBase*& other) {
  if (!other) return false;
  size_t add = other->GetSize();
  if (add == 0) {
    delete other;
    other = nullptr;
    return m_data.empty();
  }
  size_t old = m_data.size();
  size_t pos = m_pos;
  try {
    m_data.resize(old + add);
  } catch (const std::exception&) {
    return false;
  }
  // The whole content is taken, whatever the position of other was.
  other->Seek(0, 0);
  size_t got = other->Read(m_data.data() + old, add);
  m_pos = pos;
  // A short read undoes the growth and leaves other with the caller, not deleted.
  if (got != add) {
    m_data.resize(old);
    return false;
  }
  delete other;
  other = nullptr;
  return true;
}

bool CQelVectorBuffer::Seek(int64_t offset, int origin, size_t* moved) {
  if (m_data.empty() || origin < 0 || origin > 2) return false;
  int64_t size = static_cast<int64_t>(m_data.size());
  int64_t base = origin == 0 ? 0 : origin == 1 ? static_cast<int64_t>(m_pos) : size;
  int64_t target = base + offset;
  if (target < 0) target = 0;
  // With size 100 and position 90, an offset of 20 from the current position ends at 100 and moved
  // gets 10.
  if (target > size) target = size;
  m_pos = static_cast<size_t>(target);
  if (moved) *moved = static_cast<size_t>(target > base ? target - base : base - target);
  return true;
}

bool CQelVectorBuffer::Fill(size_t n, uint8_t value) {
  if (!SetSize(n)) return false;
  if (n) std::memset(m_data.data(), value, n);
  return true;
}

uint8_t* CQelVectorBuffer::At(size_t i) {
  if (i >= m_data.size()) throw std::out_of_range("invalid vector<T> subscript");
  return &m_data[i];
}

bool CQelVectorBuffer::SetData(const void* src, size_t n) {
  if (!src || n == 0) return false;
  try {
    // A source inside this buffer would be overwritten or freed while assign reads it, so it is
    // copied to a new vector first.
    if (src >= static_cast<const void*>(m_data.data()) &&
        src < static_cast<const void*>(m_data.data() + m_data.size())) {
      decltype(m_data) copy(static_cast<const uint8_t*>(src), static_cast<const uint8_t*>(src) + n);
      m_data.swap(copy);
    } else {
      m_data.assign(static_cast<const uint8_t*>(src), static_cast<const uint8_t*>(src) + n);
    }
  } catch (const std::exception&) {
    return false;
  }
  m_pos = 0;
  return true;
}

bool CQelVectorBuffer::CopyFrom(const CQelVectorBuffer& other) {
  if (&other == this) return true;
  return SetData(other.Data(), other.GetSize());
}

}  // namespace rst
}  // namespace vsl

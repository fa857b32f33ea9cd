/*
 * Sets, sums, adds and copies arrays of 32-bit counters that lie in the byte buffer of the base
 * class. SetCount sizes that buffer; the methods that take a count clip it to the counters held,
 * so a longer source or target is cut short rather than refused. Additions wrap modulo 2^32, and a
 * null array pointer makes a call do nothing.
 */
#include "uint_buffer.h"

#include <cstring>

bool CUIntBuffer::SetCount(uint32_t n) {
  // From 0x40000000 counters on, n * 4 would wrap to a small size and SetSize would be asked for
  // too little.
  if (n > UINT32_MAX / 4) return false;
  return SetSize(n * 4);
}

void CUIntBuffer::SetAll(uint32_t value) {
  uint32_t* c = GetData();
  for (uint32_t i = 0, n = GetCount(); i < n; ++i) c[i] = value;
}

uint32_t CUIntBuffer::Sum() const {
  const uint32_t* c = GetData();
  uint32_t sum = 0;
  for (uint32_t i = 0, n = GetCount(); i < n; ++i) sum += c[i];
  return sum;
}

void CUIntBuffer::AddBytes(const uint8_t* bytes, uint32_t n) {
  if (bytes == nullptr) return;
  uint32_t* c = GetData();
  for (uint32_t i = 0, m = Clip(n); i < m; ++i) c[i] += bytes[i];
}

void CUIntBuffer::AddValues(const uint32_t* values, uint32_t n) {
  if (values == nullptr) return;
  uint32_t* c = GetData();
  for (uint32_t i = 0, m = Clip(n); i < m; ++i) c[i] += values[i];
}

void CUIntBuffer::AddCounters(const CUIntBuffer& other) { AddValues(other.GetData(), other.GetCount()); }

void CUIntBuffer::SetFromBytes(const uint8_t* bytes, uint32_t n) {
  if (bytes == nullptr) return;
  uint32_t* c = GetData();
  for (uint32_t i = 0, m = Clip(n); i < m; ++i) c[i] = bytes[i];
}

void CUIntBuffer::SetFromValues(const uint32_t* values, uint32_t n) {
  if (values == nullptr) return;
  // memmove allows the source to overlap the counters, as when a buffer is copied from itself.
  memmove(GetData(), values, size_t(Clip(n)) * 4);
}

void CUIntBuffer::CopyFrom(const CUIntBuffer& other) { SetFromValues(other.GetData(), other.GetCount()); }

uint32_t CUIntBuffer::GetLowBytes(uint8_t* target, uint32_t n) const {
  if (target == nullptr) return 0;
  const uint32_t* c = GetData();
  const uint32_t m = Clip(n);
  // Keeps the low 8 bits: 300 is stored as 44.
  for (uint32_t i = 0; i < m; ++i) target[i] = uint8_t(c[i]);
  return m;
}

uint32_t CUIntBuffer::GetValues(uint32_t* target, uint32_t n) const {
  if (target == nullptr) return 0;
  const uint32_t m = Clip(n);
  memmove(target, GetData(), size_t(m) * 4);
  return m;
}

uint32_t CUIntBuffer::CopyTo(CUIntBuffer& other) const {
  const uint32_t m = Clip(other.GetCount());
  memmove(other.GetData(), GetData(), size_t(m) * 4);
  return m;
}

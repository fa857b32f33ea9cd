// The bi-level decoder over bytes in memory, with the seek rules of the product's file.
#pragma once
#include <vector>

#include "bi_decode.h"

class CMemoryDecode : public CBiDecode {
 public:
  CMemoryDecode(const uint8_t* data, size_t size) : m_data(data), m_size(long(size)) {}
  long Read(void* buffer, long count) override {
    if (count <= 0 || m_pos >= m_size) return 0;
    long n = count < m_size - m_pos ? count : m_size - m_pos;
    std::memcpy(buffer, m_data + m_pos, size_t(n));
    m_pos += n;
    return n;
  }
  long Seek(long offset, int origin) override {
    long base = origin == 0 ? 0 : origin == 1 ? m_pos : m_size;
    if (base + offset < 0) return -1;
    m_pos = base + offset;
    return m_pos;
  }

 private:
  const uint8_t* m_data;
  long m_size;
  long m_pos = 0;
};

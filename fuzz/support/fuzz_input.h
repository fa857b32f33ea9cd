// Reading a harness's parameters from the front of its input, the rest being the data.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

class FuzzInput {
 public:
  FuzzInput(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}
  // Little-endian, 0 once the input is used up.
  uint32_t Take(unsigned bytes) {
    uint32_t v = 0;
    for (unsigned i = 0; i < bytes; ++i) v |= uint32_t(m_pos < m_size ? m_data[m_pos++] : 0) << (8 * i);
    return v;
  }
  uint8_t Byte() { return uint8_t(Take(1)); }
  uint16_t Word() { return uint16_t(Take(2)); }
  uint32_t Long() { return Take(4); }
  const uint8_t* Rest() const { return m_data + m_pos; }
  size_t RestSize() const { return m_size - m_pos; }
  std::vector<uint8_t> RestCopy() const { return std::vector<uint8_t>(Rest(), Rest() + RestSize()); }

 private:
  const uint8_t* m_data;
  size_t m_size;
  size_t m_pos = 0;
};

// Aborts with a message: a harness's invariant broken (libFuzzer keeps the input).
#define FUZZ_CHECK(cond)                                                              \
  do {                                                                                \
    if (!(cond)) {                                                                    \
      std::fprintf(stderr, "invariant failed: %s (%s:%d)\n", #cond, __FILE__, __LINE__);  \
      __builtin_trap();                                                               \
    }                                                                                 \
  } while (0)

// Command blocks and data pages: the bytes that travel in one device command. A command block
// is 6 or 10 bytes; a data page holds its bytes inline and knows how to write its fields to the
// driver log. Multi-byte fields are big-endian. No <windows.h>.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

class CCmdData {
 public:
  virtual ~CCmdData() = default;
  virtual uint8_t* GetData() = 0;
  virtual unsigned GetSize() const = 0;
  // Writes the object's fields to the driver log; the base writes nothing.
  virtual void Dump() const {}
  const uint8_t* Bytes() const { return const_cast<CCmdData*>(this)->GetData(); }
};

// A command block.
class CCDB : public CCmdData {};

template <unsigned N>
class CCdbBytes : public CCDB {
 public:
  CCdbBytes() { std::memset(m_bytes, 0, N); }
  explicit CCdbBytes(const uint8_t (&bytes)[N]) { std::memcpy(m_bytes, bytes, N); }
  CCdbBytes(const std::array<uint8_t, N>& bytes) { std::memcpy(m_bytes, bytes.data(), N); }
  uint8_t* GetData() override { return m_bytes; }
  unsigned GetSize() const override { return N; }
  uint8_t& operator[](unsigned i) { return m_bytes[i]; }
  uint8_t operator[](unsigned i) const { return m_bytes[i]; }

 private:
  uint8_t m_bytes[N];
};

class CCDB6 : public CCdbBytes<6> {
 public:
  using CCdbBytes<6>::CCdbBytes;
};

class CCDB10 : public CCdbBytes<10> {
 public:
  using CCdbBytes<10>::CCdbBytes;
};

// A data page of a fixed size with its bytes inline, all 0 when made.
template <unsigned N>
class CDataPage : public CCmdData {
 public:
  enum : unsigned { kSize = N };
  CDataPage() { std::memset(m_bytes, 0, N); }
  uint8_t* GetData() override { return m_bytes; }
  unsigned GetSize() const override { return N; }
  uint8_t& operator[](unsigned i) { return m_bytes[i]; }
  uint8_t operator[](unsigned i) const { return m_bytes[i]; }

 protected:
  uint8_t m_bytes[N];
};

namespace be {
inline uint32_t Get(const uint8_t* p, unsigned width) {
  uint32_t v = 0;
  for (unsigned i = 0; i < width; ++i) v = (v << 8) | p[i];
  return v;
}
inline void Put(uint8_t* p, unsigned width, uint32_t value) {
  for (unsigned i = width; i-- > 0; value >>= 8) p[i] = uint8_t(value);
}
}  // namespace be

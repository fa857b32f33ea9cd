// The host library's growable byte buffer: record images, segment snapshots, cipher input and
// output. Capacity is kept when the size shrinks, so a buffer reused on a hot path does not
// touch fresh memory again.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

namespace Zor {
namespace Util {

class ByteBuffer {
 public:
  ByteBuffer() = default;
  ByteBuffer(const void* data, size_t size) { Assign(data, size); }

  void Assign(const void* data, size_t size) {
    const uint8_t* p = static_cast<const uint8_t*>(data);
    m_Bytes.assign(p, p + size);
  }
  void Append(const void* data, size_t size) {
    const uint8_t* p = static_cast<const uint8_t*>(data);
    m_Bytes.insert(m_Bytes.end(), p, p + size);
  }
  void Resize(size_t size) { m_Bytes.resize(size); }
  void Clear() { m_Bytes.clear(); }
  uint8_t* Data() { return m_Bytes.data(); }
  const uint8_t* Data() const { return m_Bytes.data(); }
  size_t Size() const { return m_Bytes.size(); }
  bool Empty() const { return m_Bytes.empty(); }

 private:
  std::vector<uint8_t> m_Bytes;
};

}  // namespace Util
}  // namespace Zor

// The trace server's pipe messages as a client's stream brings them: decoded one after the other
// until the stream ends, is closed or a payload is refused. Each message takes exactly its id and
// payload; texts stop at their first zero and stay within the longest taken; a message written
// again as a client writes it decodes to the same. (The longest text taken is 64 KiB here, not the
// server's 16 MiB, so that a long announced text costs little.)
#include <cstring>
#include <string>

#include "fuzz_input.h"
#include "trace_messages.h"

namespace {

class MemorySource : public ITraceByteSource {
 public:
  MemorySource(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}
  bool ReadExact(void* buffer, uint32_t size) override {
    if (size > m_size - m_pos) {
      m_pos = m_size;
      return false;
    }
    std::memcpy(buffer, m_data + m_pos, size);
    m_pos += size;
    return true;
  }
  size_t Position() const { return m_pos; }

 private:
  const uint8_t* m_data;
  size_t m_size;
  size_t m_pos = 0;
};

void Put32(std::string& out, uint32_t v) { out.append(reinterpret_cast<const char*>(&v), 4); }

// The message as a client sends it.
std::string Encode(const TraceMessage& m) {
  std::string out;
  Put32(out, m.id);
  if (m.kind == TraceMessage::kLong) {
    Put32(out, uint32_t(m.value));
  } else if (m.kind == TraceMessage::kText) {
    Put32(out, uint32_t(m.text.size() + 1));
    out.append(m.text.c_str(), m.text.size() + 1);
    if (m.id == QEL_TRACE_ID_MESSAGEA) Put32(out, m.flag);
  } else if (m.kind == TraceMessage::kWideText) {
    Put32(out, uint32_t(m.wide.size() + 1));
    out.append(reinterpret_cast<const char*>(m.wide.c_str()), (m.wide.size() + 1) * 2);
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const uint32_t kMax = 64 * 1024;
  MemorySource source(data, size);
  TraceMessage m;
  for (int messages = 0; messages < 10000; ++messages) {
    const size_t before = source.Position();
    ReadTraceMessage(source, kMax, &m);
    const size_t used = source.Position() - before;
    FUZZ_CHECK(source.Position() <= size);
    if (m.kind == TraceMessage::kEnd) {
      FUZZ_CHECK(size - before < 4);
      break;
    }
    if (m.kind == TraceMessage::kFault) {
      FUZZ_CHECK(m.fault != TraceMessage::kNoFault);
      break;
    }
    FUZZ_CHECK(m.fault == TraceMessage::kNoFault);
    if (m.kind == TraceMessage::kClose || m.kind == TraceMessage::kInvalid || m.kind == TraceMessage::kUnknownFamily)
      FUZZ_CHECK(used == 4);
    if (m.kind == TraceMessage::kLong) FUZZ_CHECK(used == 8);
    if (m.kind == TraceMessage::kText) FUZZ_CHECK(m.text.size() <= kMax && m.text.find('\0') == std::string::npos);
    if (m.kind == TraceMessage::kWideText)
      FUZZ_CHECK(m.wide.size() * 2 <= kMax && m.wide.find(u'\0') == std::u16string::npos);
    // Written again as a client writes it, it reads the same.
    const std::string again = Encode(m);
    MemorySource second(reinterpret_cast<const uint8_t*>(again.data()), again.size());
    TraceMessage n;
    ReadTraceMessage(second, kMax, &n);
    FUZZ_CHECK(n.kind == m.kind && n.id == m.id && n.value == m.value && n.text == m.text && n.flag == m.flag &&
               n.wide == m.wide && second.Position() == again.size());
    if (m.kind == TraceMessage::kClose || m.kind == TraceMessage::kInvalid) break;
  }
  return 0;
}

#include "g4_encoder.h"

#include <cstring>
#include <new>

#include "g4_tables.h"

namespace {

inline uint64_t LoadBigEndian64(const unsigned char* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  return __builtin_bswap64(v);
}

const unsigned long kWriteThreshold = 16384;  // bytes gathered before a write

// Positions where the colour changes along a line of `width` pixels, from white at position 0.
// Reads the caller's line in 64-bit words; its last 16 bytes come from `tail`, which holds them
// with the padding bits cleared and 8 zero bytes behind. Returns the count.
long FindChanges(const unsigned char* line, const unsigned char* tail, long width, int32_t* out) {
  const long lineBytes = (width + 7) / 8;
  const long tailStart = lineBytes > 16 ? lineBytes - 16 : 0;
  auto load = [&](long byte) {
    return byte < tailStart ? LoadBigEndian64(line + byte) : LoadBigEndian64(tail + (byte - tailStart));
  };
  long count = 0;
  long pos = 0;
  uint64_t flip = 0;  // all ones while inside a black run
  while (pos < width) {
    uint64_t v = (load(pos >> 3) ^ flip) << (pos & 7);
    if (v == 0) {
      long byte = (pos >> 3) + 8;
      while (byte < lineBytes && load(byte) == flip) byte += 8;
      pos = byte * 8;
      continue;
    }
    pos += __builtin_clzll(v);
    if (pos >= width) break;
    out[count++] = int32_t(pos);
    flip = ~flip;
  }
  return count;
}

}  // namespace

CG4Encoder::CG4Encoder() = default;
CG4Encoder::~CG4Encoder() = default;

bool CG4Encoder::StartPage(long width) {
  size_t lineArea = 32;  // the last 16 bytes of a line, then zeros
  size_t listArea = (size_t(width) + 8) * sizeof(int32_t);
  // A line costs at most about 36 bits a pixel (every pixel a change in horizontal mode).
  size_t outArea = kWriteThreshold + 5 * size_t(width) + 64;
  m_area.reset(new (std::nothrow) unsigned char[lineArea + 2 * listArea + outArea]);
  if (!m_area) return false;
  unsigned char* p = m_area.get();
  m_line = p;
  std::memset(m_line, 0, lineArea);
  p += lineArea;
  for (int i = 0; i < 2; ++i) {
    int32_t* list = reinterpret_cast<int32_t*>(p);
    list[0] = -1;  // lets the reference index step back before the first change
    m_changes[i] = list + 1;
    p += listArea;
  }
  m_out = p;
  m_outCount = 0;
  m_outFlushAt = kWriteThreshold;
  m_width = width;
  // The first line is coded against an all-white line: only the width.
  int32_t* ref = m_changes[0];
  for (int i = 0; i < 4; ++i) ref[i] = int32_t(width);
  m_parity = 0;
  m_acc = 0;
  m_bitCount = 0;
  return true;
}

void CG4Encoder::PutRun(int colour, long run) {
  const g4::Tables& t = g4::GetTables();
  while (run > 2560) {
    Put(t.makeUp[colour][40].bits, t.makeUp[colour][40].length);
    run -= 2560;
  }
  if (run > 63) {
    const g4::Code& m = t.makeUp[colour][run / 64];
    Put(m.bits, m.length);
    run %= 64;
  }
  Put(t.terminating[colour][run].bits, t.terminating[colour][run].length);
}

void CG4Encoder::CodeLine(const unsigned char* line) {
  const g4::Tables& t = g4::GetTables();
  const long width = m_width;
  const long lineBytes = (width + 7) / 8;
  const long tailStart = lineBytes > 16 ? lineBytes - 16 : 0;
  std::memcpy(m_line, line + tailStart, size_t(lineBytes - tailStart));
  if (width & 7) m_line[lineBytes - 1 - tailStart] &= uint8_t(0xFF << (8 - (width & 7)));

  const int32_t* ref = m_changes[m_parity];
  int32_t* cur = m_changes[m_parity ^ 1];
  long n = FindChanges(line, m_line, width, cur);
  for (int i = 0; i < 4; ++i) cur[n + i] = int32_t(width);

  long a0 = -1;  // before the line, white
  int colour = 0;
  long pa = 0;   // cur[pa]: the next change after a0 (a1)
  long pb = 0;   // ref[pb]: candidate for b1, its parity that of the colour at a0
  while (a0 < width) {
    while (ref[pb] <= a0 && ref[pb] < width) pb += 2;
    const long b1 = ref[pb];
    const long b2 = ref[pb + 1];
    const long a1 = cur[pa];
    if (b2 < a1) {
      Put(t.pass.bits, t.pass.length);
      a0 = b2;
      pb += 2;
      continue;
    }
    const long d = a1 - b1;
    if (d >= -3 && d <= 3) {
      Put(t.vertical[d + 3].bits, t.vertical[d + 3].length);
      a0 = a1;
      colour ^= 1;
      ++pa;
      --pb;  // the other colour's changes; the search above moves on from here
      continue;
    }
    const long a2 = cur[pa + 1];
    Put(t.horizontal.bits, t.horizontal.length);
    PutRun(colour, a1 - (a0 < 0 ? 0 : a0));
    PutRun(colour ^ 1, a2 - a1);
    a0 = a2;
    pa += 2;
  }
  m_parity ^= 1;
}

void CG4Encoder::FlushWholeBytes() {
  while (m_bitCount >= 8) {
    m_out[m_outCount++] = uint8_t(m_acc >> 56);
    m_acc <<= 8;
    m_bitCount -= 8;
  }
}

bool CG4Encoder::WriteOut(CG4Sink& sink, unsigned long* byteCount) {
  FlushWholeBytes();
  if (m_outCount & 1) {  // keep the unfinished 16-bit word back
    --m_outCount;
    m_acc = (m_acc >> 8) | (uint64_t(m_out[m_outCount]) << 56);
    m_bitCount += 8;
  }
  if (m_outCount == 0) return true;
  bool ok = sink.Write(m_out, m_outCount);
  if (ok && byteCount) *byteCount += m_outCount;
  m_outCount = 0;
  return ok;
}

int CG4Encoder::CodeLines(long width, const unsigned char* lines, long count, long lineStep,
                          CG4Sink& sink, unsigned long* byteCount) {
  if (width <= 0 || width > g4::kMaxWidth || count < 0 || (count > 0 && !lines)) return -1;
  if (m_area && width != m_width) return -1;
  if (!m_area && !StartPage(width)) return -1;
  if (lineStep == 0) lineStep = (width + 7) / 8;
  for (long i = 0; i < count; ++i) {
    CodeLine(lines + i * lineStep);
    if (m_outCount >= m_outFlushAt && !WriteOut(sink, byteCount)) return -1;
  }
  return WriteOut(sink, byteCount) ? 0 : -1;
}

int CG4Encoder::Finish(CG4Sink& sink, unsigned long* byteCount) {
  const g4::Tables& t = g4::GetTables();
  unsigned char tail[16];
  if (!m_area) {  // a page without lines: EOFB alone
    m_out = tail;
    m_outCount = 0;
    m_acc = 0;
    m_bitCount = 0;
  }
  Put(t.eol.bits, t.eol.length);
  Put(t.eol.bits, t.eol.length);
  FlushWholeBytes();
  if (m_bitCount > 0) m_out[m_outCount++] = uint8_t(m_acc >> 56);
  if (m_outCount & 1) m_out[m_outCount++] = 0;
  m_acc = 0;
  m_bitCount = 0;
  bool ok = WriteOut(sink, byteCount);
  m_area.reset();
  m_out = m_line = nullptr;
  m_changes[0] = m_changes[1] = nullptr;
  m_outCount = 0;
  m_width = 0;
  return ok ? 0 : -1;
}

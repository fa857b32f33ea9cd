#include "bi_decode.h"

#include <cstring>
#include <new>
#include <utility>

#include "g4_tables.h"

namespace {

const long kPadding = 32;  // zero bytes behind the window's data, for look-ahead
const long kListSize = CBiDecode::kMaxChanges + 8;
const long kListLimit = CBiDecode::kMaxChanges - 8;  // changes a line may reach

inline uint64_t LoadBigEndian64(const unsigned char* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  return __builtin_bswap64(v);
}

struct BitCursor {
  const unsigned char* base;
  uint64_t pos;  // bits
  uint64_t end;  // bits of valid data
  uint32_t Peek32() const { return uint32_t((LoadBigEndian64(base + (pos >> 3)) << (pos & 7)) >> 32); }
  bool Overrun() const { return pos > end; }
};

const long kUncompressedEntry = -2;

// One run of make-up codes ended by a terminating code: its length, -1 for a bad code, or
// kUncompressedEntry for the one-dimensional uncompressed-mode code at the start of a run.
inline long DecodeRun(BitCursor& c, const g4::RunEntry* table, int lookahead, long limit) {
  long run = 0;
  for (;;) {
    const g4::RunEntry& e = table[c.Peek32() >> (32 - lookahead)];
    c.pos += e.length;
    if (e.kind == g4::kTerminating) return run + e.value;
    if (e.kind != g4::kMakeUp) {
      return (e.kind == g4::kUncompressed && run == 0) ? kUncompressedEntry : -1;
    }
    run += e.value;
    if (run > limit || c.Overrun()) return -1;
  }
}

// Uncompressed mode from position x in the given colour, to its exit, which must end at the
// width. Returns the change count, or -1.
long Uncompressed(BitCursor& c, long x, int colour, long width, int32_t* cur, long n) {
  for (;;) {
    if (c.Overrun() || n > kListLimit) return -1;
    uint32_t v = c.Peek32();
    int zeros = v ? __builtin_clz(v) : 32;
    if (zeros > 10) return -1;
    long whites = zeros <= 5 ? zeros : zeros - 6;
    if (whites > 0) {
      if (colour) {
        cur[n++] = int32_t(x);
        colour = 0;
      }
      x += whites;
    }
    if (zeros <= 4) {  // then one black pixel
      if (!colour) {
        cur[n++] = int32_t(x);
        colour = 1;
      }
      x += 1;
    }
    if (x > width) return -1;
    if (zeros <= 5) {
      c.pos += zeros + 1;
      continue;
    }
    c.pos += zeros + 2;  // exit code and the colour bit of the next run
    return x == width ? n : -1;
  }
}

}  // namespace

CBiDecode::CBiDecode() = default;
CBiDecode::~CBiDecode() = default;

bool CBiDecode::Allocate() {
  if (!m_window) m_window.reset(new (std::nothrow) unsigned char[kWindowSize + kPadding]);
  if (!m_line) m_line.reset(new (std::nothrow) unsigned char[kLineBytes + 8]);
  if (!m_lists) m_lists.reset(new (std::nothrow) int32_t[2 * kListSize]);
  return m_window && m_line && m_lists;
}

bool CBiDecode::Fill() {
  long n = Read(m_window.get(), kWindowSize);
  if (n < 0 || n > kWindowSize) n = 0;
  m_valid = n;
  m_full = (n == kWindowSize);
  std::memset(m_window.get() + n, 0, kPadding);
  return true;
}

bool CBiDecode::Refill() {
  if (Seek(-kRefillPoint, 1) < 0) return false;
  Fill();
  m_bitPos -= uint64_t(kRefillPoint) * 8;
  return m_bitPos <= uint64_t(m_valid) * 8;
}

void CBiDecode::Reposition() {
  long used = long((m_bitPos + 7) / 8);
  if (used < m_valid) Seek(used - m_valid, 1);
}

bool CBiDecode::SkipEol() {
  BitCursor c{m_window.get(), m_bitPos, uint64_t(m_valid) * 8};
  long zeros = 0;
  for (;;) {
    if (c.Overrun()) return false;
    uint32_t v = c.Peek32();
    if (v == 0) {
      zeros += 32;
      c.pos += 32;
      continue;
    }
    int z = __builtin_clz(v);
    zeros += z;
    c.pos += z + 1;
    break;
  }
  m_bitPos = c.pos;
  return zeros >= 11 && !c.Overrun();
}

int CBiDecode::DecodeLine1D(long width, int32_t* cur) {
  const g4::Tables& t = g4::GetTables();
  BitCursor c{m_window.get(), m_bitPos, uint64_t(m_valid) * 8};
  long x = 0;
  int colour = 0;
  long n = 0;
  while (x < width) {
    if (n > kListLimit) return -1;
    long run = colour ? DecodeRun(c, t.black, g4::kBlackLookahead, width)
                      : DecodeRun(c, t.white, g4::kWhiteLookahead, width);
    if (run == kUncompressedEntry) {
      n = Uncompressed(c, x, colour, width, cur, n);
      x = width;
      break;
    }
    if (run < 0 || c.Overrun()) return -1;
    x += run;
    if (x > width) return -1;
    cur[n++] = int32_t(x);
    colour ^= 1;
  }
  if (n < 0 || c.Overrun()) return -1;
  m_bitPos = c.pos;
  return int(n);
}

int CBiDecode::DecodeLine2D(long width, const int32_t* ref, int32_t* cur) {
  const g4::Tables& t = g4::GetTables();
  BitCursor c{m_window.get(), m_bitPos, uint64_t(m_valid) * 8};
  long a0 = -1;  // before the line, white
  int colour = 0;
  long pb = 0;  // ref[pb]: candidate for b1, its parity that of the colour at a0
  long n = 0;
  while (a0 < width) {
    if (c.Overrun() || n > kListLimit) return -1;
    while (ref[pb] <= a0 && ref[pb] < width) pb += 2;
    const long b1 = ref[pb];
    const uint32_t bits = c.Peek32();
    if (bits & 0x80000000u) {  // V0, the most frequent code: a1 = b1
      c.pos += 1;
      if (b1 < (a0 < 0 ? 0 : a0)) return -1;
      cur[n++] = int32_t(b1);
      a0 = b1;
      colour ^= 1;
      --pb;
      continue;
    }
    const g4::ModeEntry& m = t.mode[bits >> (32 - g4::kModeLookahead)];
    c.pos += m.length;
    switch (m.kind) {
      case g4::kModePass:
        a0 = ref[pb + 1];
        pb += 2;
        break;
      case g4::kModeVertical: {
        long a1 = b1 + m.delta;
        if (a1 < (a0 < 0 ? 0 : a0) || a1 > width) return -1;
        cur[n++] = int32_t(a1);
        a0 = a1;
        colour ^= 1;
        --pb;  // the other colour's changes; the search above moves on from here
        break;
      }
      case g4::kModeHorizontal: {
        const g4::RunEntry* first = colour ? t.black : t.white;
        const g4::RunEntry* second = colour ? t.white : t.black;
        int firstBits = colour ? g4::kBlackLookahead : g4::kWhiteLookahead;
        int secondBits = colour ? g4::kWhiteLookahead : g4::kBlackLookahead;
        long r1 = DecodeRun(c, first, firstBits, width);
        if (r1 < 0) return -1;
        long r2 = DecodeRun(c, second, secondBits, width);
        if (r2 < 0) return -1;
        long a1 = (a0 < 0 ? 0 : a0) + r1;
        long a2 = a1 + r2;
        if (a2 > width) return -1;
        cur[n++] = int32_t(a1);
        cur[n++] = int32_t(a2);
        a0 = a2;
        break;
      }
      case g4::kModeExtension: {
        if ((c.Peek32() >> 29) != 7) return -1;  // only uncompressed mode
        c.pos += 3;
        n = Uncompressed(c, a0 < 0 ? 0 : a0, colour, width, cur, n);
        if (n < 0) return -1;
        a0 = width;
        break;
      }
      default:
        return -1;
    }
  }
  if (c.Overrun()) return -1;
  m_bitPos = c.pos;
  return int(n);
}

// Writes the line run by run, most significant bit first, gathering 64 bits at a time: every
// byte of the line is written once, nothing past its (width + 7) / 8 bytes.
void CBiDecode::Render(const int32_t* changes, long width, unsigned char* line) {
  if (changes[0] >= width) {  // a white line
    std::memset(line, 0, size_t((width + 7) / 8));
    return;
  }
  unsigned char* out = line;
  uint64_t acc = 0;
  int bits = 0;  // gathered in acc, from its top
  const uint64_t ones = ~uint64_t(0);
  auto put = [&](long length, bool black) {
    if (length <= 0) return;
    const int room = 64 - bits;
    if (length < room) {
      if (black) acc |= (ones >> bits) & ~(ones >> (bits + length));
      bits += int(length);
      return;
    }
    if (black) acc |= ones >> bits;
    uint64_t word = __builtin_bswap64(acc);
    std::memcpy(out, &word, 8);
    out += 8;
    length -= room;
    if (length >= 64) {
      const size_t words = size_t(length / 64);
      if (words <= 8) {  // short spans inline, long ones through memset
        const uint64_t fill = black ? ones : 0;
        for (size_t i = 0; i < words; ++i, out += 8) std::memcpy(out, &fill, 8);
      } else {
        std::memset(out, black ? 0xFF : 0x00, words * 8);
        out += words * 8;
      }
      length &= 63;
    }
    acc = (length > 0 && black) ? ~(ones >> length) : 0;
    bits = int(length);
  };
  long x = 0;
  for (long k = 0; changes[k] < width; k += 2) {
    const long black = changes[k];
    const long end = changes[k + 1] < width ? changes[k + 1] : width;
    put(black - x, false);
    put(end - black, true);
    x = end;
  }
  put(width - x, false);
  for (int i = 0; i < bits; i += 8) *out++ = static_cast<unsigned char>(acc >> (56 - i));
}

int CBiDecode::Decode(Kind kind, long width, long count, unsigned char* dest, long bytesPerLine) {
  if (width <= 0 || width > g4::kMaxWidth || count < 0 || bytesPerLine < 0 || (count > 0 && !dest)) {
    return -1;
  }
  if (!Allocate()) return -1;
  m_bitPos = 0;
  Fill();
  int32_t* ref = m_lists.get() + 1;
  int32_t* cur = ref + kListSize;
  ref[-1] = cur[-1] = -1;  // lets the reference index step back before the first change
  for (int i = 0; i < 4; ++i) ref[i] = int32_t(width);  // the imaginary white line

  const long lineBytes = (width + 7) / 8;
  const long copy = bytesPerLine < lineBytes ? bytesPerLine : lineBytes;
  int result = 0;
  for (long line = 0; line < count; ++line) {
    if (kind == kMH) m_bitPos = (m_bitPos + 7) & ~uint64_t(7);
    if (kind == kT4 && !SkipEol()) {
      result = -1;
      break;
    }
    int n = (kind == kT6) ? DecodeLine2D(width, ref, cur) : DecodeLine1D(width, cur);
    if (n < 0) {
      result = -1;
      break;
    }
    for (int i = 0; i < 4; ++i) cur[n + i] = int32_t(width);
    unsigned char* out = dest + line * bytesPerLine;
    if (copy == lineBytes) {  // the whole line fits: render in place
      Render(cur, width, out);
    } else {
      Render(cur, width, m_line.get());
      std::memcpy(out, m_line.get(), size_t(copy));
    }
    if (bytesPerLine > copy) std::memset(out + copy, 0, size_t(bytesPerLine - copy));
    std::swap(ref, cur);
    if (m_full && (m_bitPos >> 3) >= uint64_t(kRefillPoint) && !Refill()) {
      result = -1;
      break;
    }
  }
  Reposition();
  return result;
}

int CBiDecode::DecodeMH(long width, long count, unsigned char* dest, long bytesPerLine) {
  return Decode(kMH, width, count, dest, bytesPerLine);
}

int CBiDecode::DecodeT4(long width, long count, unsigned char* dest, long bytesPerLine) {
  return Decode(kT4, width, count, dest, bytesPerLine);
}

int CBiDecode::DecodeT6(long width, long count, unsigned char* dest, long bytesPerLine) {
  return Decode(kT6, width, count, dest, bytesPerLine);
}

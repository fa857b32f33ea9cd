// The Group 4 coder and the CCITT decoder, in memory: hand-made code streams from the T.4/T.6
// code words, round trips over page-like and hostile content, and malformed data.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "bi_decode.h"
#include "g4_encoder.h"

namespace {

using Bytes = std::vector<unsigned char>;

// Packs a text of '0'/'1' (blanks ignored) most significant bit first, zero-padded to whole
// bytes, or to 16-bit words when `even`.
Bytes FromBits(const std::string& text, bool even = true) {
  Bytes out;
  int n = 0;
  for (char ch : text) {
    if (ch != '0' && ch != '1') continue;
    if (n % 8 == 0) out.push_back(0);
    if (ch == '1') out.back() |= uint8_t(0x80 >> (n % 8));
    ++n;
  }
  if (even && out.size() % 2) out.push_back(0);
  return out;
}

const std::string kEofb = "000000000001 000000000001";

struct Page;
Page Checkerboard(long width, long lines);

class VectorSink : public CG4Sink {
 public:
  bool Write(const void* data, unsigned long count) override {
    ++writes;
    if (fail) return false;
    const unsigned char* p = static_cast<const unsigned char*>(data);
    bytes.insert(bytes.end(), p, p + count);
    return true;
  }
  Bytes bytes;
  int writes = 0;
  bool fail = false;
};

// A decoder reading a byte vector, with its reads and seeks counted.
class MemoryDecode : public CBiDecode {
 public:
  explicit MemoryDecode(Bytes data) : m_data(std::move(data)) {}
  long Read(void* buffer, long count) override {
    ++reads;
    long n = std::min<long>(count, long(m_data.size()) - m_pos);
    if (n <= 0) return 0;
    std::memcpy(buffer, m_data.data() + m_pos, size_t(n));
    m_pos += n;
    return n;
  }
  long Seek(long offset, int origin) override {
    ++seeks;
    long base = origin == 0 ? 0 : origin == 1 ? m_pos : long(m_data.size());
    if (base + offset < 0) return -1;
    m_pos = base + offset;
    return m_pos;
  }
  long Position() const { return m_pos; }
  int reads = 0, seeks = 0;

 private:
  Bytes m_data;
  long m_pos = 0;
};

// A page of 1-bit lines packed (width + 7) / 8 bytes a line.
struct Page {
  long width = 0, lines = 0;
  Bytes bits;
  long LineBytes() const { return (width + 7) / 8; }
  unsigned char* Line(long y) { return bits.data() + y * LineBytes(); }
  void Set(long x, long y) { Line(y)[x >> 3] |= uint8_t(0x80 >> (x & 7)); }
  void Span(long x0, long x1, long y) {
    for (long x = x0; x < x1; ++x) Set(x, y);
  }
  static Page Blank(long width, long lines) {
    Page p;
    p.width = width;
    p.lines = lines;
    p.bits.assign(size_t(p.LineBytes() * lines), 0);
    return p;
  }
  // Line y as '0'/'1' text (for messages).
  std::string Text(long y) const {
    std::string s;
    for (long x = 0; x < width; ++x) s += (bits[y * LineBytes() + (x >> 3)] & (0x80 >> (x & 7))) ? '1' : '0';
    return s;
  }
};

Page FromText(const std::vector<std::string>& rows) {
  Page p = Page::Blank(long(rows[0].size()), long(rows.size()));
  for (size_t y = 0; y < rows.size(); ++y)
    for (size_t x = 0; x < rows[y].size(); ++x)
      if (rows[y][x] == '1') p.Set(long(x), long(y));
  return p;
}

Bytes Encode(const Page& page) {
  CG4Encoder coder;
  VectorSink sink;
  unsigned long count = 0;
  EXPECT_EQ(0, coder.CodeLines(page.width, page.bits.data(), page.lines, 0, sink, &count));
  EXPECT_EQ(0, coder.Finish(sink, &count));
  EXPECT_EQ(sink.bytes.size(), count);
  return sink.bytes;
}

// Decodes into a page of the same geometry whose bytes start as 0xA5 (to see lines left alone).
int DecodeT6(const Bytes& data, Page& out) {
  MemoryDecode decoder(data);
  std::fill(out.bits.begin(), out.bits.end(), 0xA5);
  return decoder.DecodeT6(out.width, out.lines, out.bits.data(), out.LineBytes());
}

// Clears the bits past the width in every line, as the decoder leaves them.
Page Masked(Page p) {
  if (p.width & 7)
    for (long y = 0; y < p.lines; ++y) p.Line(y)[p.LineBytes() - 1] &= uint8_t(0xFF << (8 - (p.width & 7)));
  return p;
}

void ExpectSamePage(const Page& expected, const Page& actual) {
  ASSERT_EQ(expected.bits.size(), actual.bits.size());
  for (long y = 0; y < expected.lines; ++y) {
    if (std::memcmp(&expected.bits[y * expected.LineBytes()], &actual.bits[y * expected.LineBytes()],
                    size_t(expected.LineBytes())) != 0) {
      FAIL() << "line " << y << " differs\n expected " << expected.Text(y) << "\n actual   " << actual.Text(y);
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Code streams worked out by hand from the T.6 rules and the code words.

struct GoldenCase {
  const char* name;
  std::vector<std::string> rows;  // pixels, '1' black
  std::string code;               // without EOFB
};

const GoldenCase kGolden[] = {
  {"white line is one V0", {std::string(1728, '0')}, "1"},
  {"black first pixel: H with white 0, then V0", {"10000000"}, "001 00110101 010 1"},
  {"same line again: three V0, stepping back on the reference", {"10000000", "10000000"},
   "001 00110101 010 1  111"},
  {"pass mode over a black run above", {"00111100", "00000000"}, "001 0111 011 1  0001 1"},
  {"VR1 and VL1", {"00111100", "00011000"}, "001 0111 011 1  011 010 1"},
  {"VR3", {"00111100", "00000100"}, "001 0111 011 1  0000011 1 1"},
  {"VL3, then horizontal from a black a0", {"0000001111000000", "0001110000000000"},
   "001 1110 011 1  0000010 001 10 00111"},
  {"run of 2560: extended make-up then terminating 0", {std::string(2560, '0') + std::string(40, '1')},
   "001 000000011111 00110101 000001101100"},
  {"run of 2561: extended make-up then terminating 1", {std::string(2561, '0') + std::string(40, '1')},
   "001 000000011111 000111 000001101100"},
  {"black run of 1728 + 63: make-up 1728 then terminating 63",
   {std::string(10, '0') + std::string(1791, '1') + std::string(9, '0')},
   "001 00111 0000001100101 000001100111 1"},
  {"white run of 5200: two extended make-ups, 64, terminating 16",
   {std::string(5200, '0') + "1" + std::string(7, '0')},
   "001 000000011111 000000011111 11011 101010 010 1"},
};

class GoldenTest : public ::testing::TestWithParam<GoldenCase> {};

TEST_P(GoldenTest, CoderWritesTheCodeAndDecoderReadsItBack) {
  const GoldenCase& c = GetParam();
  Page page = FromText(c.rows);
  Bytes expected = FromBits(c.code + kEofb);
  EXPECT_EQ(expected, Encode(page));

  Page back = Page::Blank(page.width, page.lines);
  ASSERT_EQ(0, DecodeT6(expected, back));
  ExpectSamePage(page, back);
}

INSTANTIATE_TEST_SUITE_P(Codes, GoldenTest, ::testing::ValuesIn(kGolden),
                         [](const ::testing::TestParamInfo<GoldenCase>& info) {
                           std::string n;
                           for (const char* p = info.param.name; *p; ++p) n += isalnum((unsigned char)*p) ? *p : '_';
                           return n;
                         });

TEST(G4Coder, OneWhiteLinePageIsFourBytes) {
  Page page = Page::Blank(1728, 1);
  EXPECT_EQ((Bytes{0x80, 0x08, 0x00, 0x80}), Encode(page));
}

TEST(G4Coder, PageWithoutLinesIsEofbPadded) {
  CG4Encoder coder;
  VectorSink sink;
  unsigned long count = 0;
  EXPECT_EQ(0, coder.Finish(sink, &count));
  EXPECT_EQ((Bytes{0x00, 0x10, 0x01, 0x00}), sink.bytes);
  EXPECT_EQ(4u, count);
}

TEST(G4Coder, WritesWholeWordsLineByLineAndStartsANewPageAfterFinish) {
  Page page = FromText({"00111100", "00011000", "11111111"});
  CG4Encoder coder;
  VectorSink sink;
  unsigned long count = 0;
  for (long y = 0; y < page.lines; ++y) {
    ASSERT_EQ(0, coder.CodeLines(8, page.Line(y), 1, 0, sink, &count));
    EXPECT_EQ(0u, sink.bytes.size() % 2);
    EXPECT_EQ(sink.bytes.size(), count);
  }
  ASSERT_EQ(0, coder.Finish(sink, &count));
  EXPECT_EQ(Encode(page), sink.bytes);
  EXPECT_FALSE(coder.InPage());

  // The next page is coded against a white line again, and may have another width.
  VectorSink second;
  unsigned long count2 = 0;
  Page white = Page::Blank(16, 1);
  ASSERT_EQ(0, coder.CodeLines(16, white.bits.data(), 1, 0, second, &count2));
  ASSERT_EQ(0, coder.Finish(second, &count2));
  EXPECT_EQ(FromBits("1" + kEofb), second.bytes);
}

TEST(G4Coder, LineStepSkipsPaddingOfTheCallersLines) {
  Page page = FromText({"1010101011", "0000011111", "1111100000"});
  // The same lines 4 bytes apart, padding bytes filled with noise.
  Bytes padded(12, 0xEE);
  for (long y = 0; y < 3; ++y) std::memcpy(&padded[y * 4], page.Line(y), 2);
  CG4Encoder coder;
  VectorSink sink;
  unsigned long count = 0;
  ASSERT_EQ(0, coder.CodeLines(10, padded.data(), 3, 4, sink, &count));
  ASSERT_EQ(0, coder.Finish(sink, &count));
  EXPECT_EQ(Encode(page), sink.bytes);
}

TEST(G4Coder, RefusesBadWidthsAndFailingWrites) {
  CG4Encoder coder;
  VectorSink sink;
  unsigned long count = 0;
  Bytes line(2501, 0);
  EXPECT_EQ(-1, coder.CodeLines(0, line.data(), 1, 0, sink, &count));
  EXPECT_EQ(-1, coder.CodeLines(20001, line.data(), 1, 0, sink, &count));
  EXPECT_EQ(0, coder.CodeLines(20000, line.data(), 1, 0, sink, &count));
  EXPECT_EQ(-1, coder.CodeLines(100, line.data(), 1, 0, sink, &count));  // width changed within the page
  EXPECT_EQ(0, coder.Finish(sink, &count));

  VectorSink failing;
  failing.fail = true;
  unsigned long none = 0;
  Page page = Checkerboard(100, 10);
  EXPECT_EQ(-1, coder.CodeLines(100, page.bits.data(), 10, 0, failing, &none));
  EXPECT_EQ(-1, coder.Finish(failing, &none));
  EXPECT_EQ(0u, none);
}

// ---------------------------------------------------------------------------------------------
// Round trips.

Page NoisePage(long width, long lines, unsigned seed, int blackPercent) {
  std::mt19937 rng(seed);
  Page p = Page::Blank(width, lines);
  for (long y = 0; y < lines; ++y)
    for (long x = 0; x < width; ++x)
      if (int(rng() % 100) < blackPercent) p.Set(x, y);
  return p;
}

// Text-like content: short strokes and blocks, a frame and long rules.
Page DocumentPage(long width, long lines, unsigned seed) {
  std::mt19937 rng(seed);
  Page p = Page::Blank(width, lines);
  p.Span(0, width, 0);
  p.Span(0, width, lines - 1);
  for (long y = 0; y < lines; ++y) {
    p.Set(0, y);
    p.Set(width - 1, y);
  }
  for (int i = 0; i < int(width * lines / 400); ++i) {
    long x = long(rng() % width), y = long(rng() % lines);
    long w = 1 + long(rng() % 12), h = 1 + long(rng() % 14);
    for (long yy = y; yy < std::min(lines, y + h); ++yy) p.Span(x, std::min(width, x + w), yy);
  }
  return p;
}

Page Checkerboard(long width, long lines) {
  Page p = Page::Blank(width, lines);
  for (long y = 0; y < lines; ++y)
    for (long x = (y & 1); x < width; x += 2) p.Set(x, y);
  return p;
}

struct RoundTripCase {
  const char* name;
  Page page;
};

TEST(G4RoundTrip, PagesDecodeToTheLinesCoded) {
  std::vector<RoundTripCase> cases = {
    {"one pixel wide", NoisePage(1, 50, 1, 50)},
    {"7 wide", NoisePage(7, 40, 2, 50)},
    {"9 wide", NoisePage(9, 40, 3, 50)},
    {"fax width text", DocumentPage(1728, 300, 4)},
    {"cheque at 300 dpi", DocumentPage(1800, 830, 5)},
    {"widest page, text", DocumentPage(2716, 200, 6)},
    {"sparse noise", NoisePage(1001, 100, 7, 2)},
    {"dense noise, several window refills", NoisePage(2716, 300, 8, 50)},
    {"every pixel a change", Checkerboard(2000, 50)},
    {"all black", []{ Page p = Page::Blank(3000, 5); std::fill(p.bits.begin(), p.bits.end(), 0xFF); return p; }()},
    {"widest line the decoder takes", DocumentPage(20000, 20, 9)},
    {"20000 checkerboard", Checkerboard(20000, 6)},
  };
  for (RoundTripCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Bits past the width are noise: the coder ignores them.
    if (c.page.width & 7) for (long y = 0; y < c.page.lines; ++y) c.page.Line(y)[c.page.LineBytes() - 1] |= uint8_t(0xFF >> (c.page.width & 7));
    Bytes code = Encode(c.page);
    EXPECT_EQ(0u, code.size() % 2);
    Page back = Page::Blank(c.page.width, c.page.lines);
    ASSERT_EQ(0, DecodeT6(code, back));
    ExpectSamePage(Masked(c.page), back);
  }
}

TEST(G4RoundTrip, WindowIsRefilledAndFileLeftBehindTheLastLine) {
  Page page = NoisePage(2716, 300, 11, 50);
  Bytes code = Encode(page);
  ASSERT_GT(code.size(), 3u * CBiDecode::kWindowSize);
  Bytes data = code;
  data.insert(data.end(), 5000, 0x77);  // more data after the strip
  MemoryDecode decoder(data);
  Page back = Page::Blank(page.width, page.lines);
  ASSERT_EQ(0, decoder.DecodeT6(back.width, back.lines, back.bits.data(), back.LineBytes()));
  ExpectSamePage(page, back);
  EXPECT_GT(decoder.reads, 3);
  // The next byte is the EOFB that follows the last line.
  EXPECT_GE(decoder.Position(), long(code.size()) - 4);
  EXPECT_LE(decoder.Position(), long(code.size()) - 3);
}

TEST(G4RoundTrip, WiderDestinationLinesAreClearedNarrowerAreCut) {
  Page page = FromText({"1111111111111111", "0000000011111111"});
  Bytes code = Encode(page);
  Bytes wide(8, 0xA5);
  MemoryDecode d1(code);
  ASSERT_EQ(0, d1.DecodeT6(16, 2, wide.data(), 4));
  EXPECT_EQ((Bytes{0xFF, 0xFF, 0, 0, 0x00, 0xFF, 0, 0}), wide);
  Bytes narrow(2, 0xA5);
  MemoryDecode d2(code);
  ASSERT_EQ(0, d2.DecodeT6(16, 2, narrow.data(), 1));
  EXPECT_EQ((Bytes{0xFF, 0x00}), narrow);
}

// ---------------------------------------------------------------------------------------------
// One-dimensional data and uncompressed mode, hand-made.

TEST(CBiDecode, ModifiedHuffmanLinesStartOnByteBoundaries) {
  // Line 1: white 3, black 3, white 2 (10 bits); line 2 at the next byte: white 8.
  Bytes data = FromBits("1000 10 0111 000000  10011 000", false);
  Page page = Page::Blank(8, 2);
  MemoryDecode decoder(data);
  ASSERT_EQ(0, decoder.DecodeMH(8, 2, page.bits.data(), 1));
  EXPECT_EQ((Bytes{0x1C, 0x00}), page.bits);

  // One line per call: the file is left at the next line's byte.
  MemoryDecode lineByLine(data);
  unsigned char one = 0;
  ASSERT_EQ(0, lineByLine.DecodeMH(8, 1, &one, 1));
  EXPECT_EQ(0x1C, one);
  EXPECT_EQ(2, lineByLine.Position());
  ASSERT_EQ(0, lineByLine.DecodeMH(8, 1, &one, 1));
  EXPECT_EQ(0x00, one);
}

TEST(CBiDecode, T4LinesFollowFillBitsAndAnEol) {
  Bytes data = FromBits("000000000001 0111 011 0111  0000 000000000001 10011  000000000001", false);
  Page page = Page::Blank(8, 2);
  MemoryDecode decoder(data);
  ASSERT_EQ(0, decoder.DecodeT4(8, 2, page.bits.data(), 1));
  EXPECT_EQ((Bytes{0x3C, 0x00}), page.bits);
}

TEST(CBiDecode, UncompressedModeToTheEndOfTheLine) {
  // Pixels 0110 0010: "01" (white, black), "1" (black), "0001" (3 white, black), exit with one
  // white and colour bit 0.
  const std::string pixels = "01 1 0001 00000001 0";
  Page page = Page::Blank(8, 1);
  {
    MemoryDecode t6(FromBits("0000001111 " + pixels + kEofb));
    ASSERT_EQ(0, t6.DecodeT6(8, 1, page.bits.data(), 1));
    EXPECT_EQ(0x62, page.bits[0]);
  }
  {
    page.bits[0] = 0;
    MemoryDecode mh(FromBits("000000001111 " + pixels, false));
    ASSERT_EQ(0, mh.DecodeMH(8, 1, page.bits.data(), 1));
    EXPECT_EQ(0x62, page.bits[0]);
  }
  {
    // After a horizontal run: white 2, black 1, then uncompressed "000001" (5 white) and exit.
    page.bits[0] = 0;
    MemoryDecode t6(FromBits("001 0111 010 0000001111 000001 0000001 0" + kEofb));
    ASSERT_EQ(0, t6.DecodeT6(8, 1, page.bits.data(), 1));
    EXPECT_EQ(0x20, page.bits[0]);
  }
}

TEST(CBiDecode, UncompressedCodesOfZeroToFourWhitesEndInABlackPixel) {
  // "1", "01", ... "00001": n white pixels and a black one. The rest of the eight-pixel line is
  // white: five whites ("000001") where needed, then the exit with w whites (6 + w zeros and a
  // one) and colour bit 0.
  for (int n = 0; n <= 4; ++n) {
    SCOPED_TRACE(n);
    int rest = 8 - (n + 1);
    std::string pixels = std::string(size_t(n), '0') + "1 ";
    if (rest > 4) {
      pixels += "000001 ";
      rest -= 5;
    }
    pixels += std::string(size_t(6 + rest), '0') + "1 0";
    Page page = Page::Blank(8, 1);
    MemoryDecode t6(FromBits("0000001111 " + pixels + kEofb));
    ASSERT_EQ(0, t6.DecodeT6(8, 1, page.bits.data(), 1));
    EXPECT_EQ(0x80 >> n, page.bits[0]);
  }
}

// ---------------------------------------------------------------------------------------------
// Malformed data: refused, never a crash, a hang, or a write outside the lines asked for.

struct BadCase {
  const char* name;
  char kind;  // 'M' modified Huffman, '4' T.4, '6' T.6
  long width, lines;
  Bytes data;
};

TEST(CBiDecode, MalformedDataIsRefused) {
  Bytes good = Encode(DocumentPage(800, 40, 21));
  Bytes truncated(good.begin(), good.begin() + good.size() / 2);
  const BadCase cases[] = {
    {"no data", '6', 100, 1, {}},
    {"zeros are no code", '6', 100, 1, Bytes(64, 0)},
    {"EOFB where a line should be", '6', 100, 1, FromBits(kEofb)},
    {"horizontal run past the width", '6', 50, 1, FromBits("001 01001011 0000110111" + kEofb)},
    {"vertical right past the width", '6', 8, 1, FromBits("011" + kEofb)},
    {"vertical left before the start", '6', 8, 2, FromBits("001 0111 011 1  0000010" + kEofb)},
    {"make-up codes beyond the width", '6', 100, 1, FromBits("001 000000011111 000000011111" + kEofb)},
    {"extension other than uncompressed", '6', 8, 1, FromBits("0000001000 1" + kEofb)},
    {"uncompressed exit before the width", '6', 8, 1, FromBits("0000001111 1 0000001 0" + kEofb)},
    {"uncompressed pixels past the width", '6', 2, 1, FromBits("0000001111 0001 0000001 0" + kEofb)},
    {"uncompressed with eleven zeros", '6', 8, 1, FromBits("0000001111 000000000001" + kEofb)},
    {"truncated page", '6', 800, 40, truncated},
    {"T.4 line without EOL", '4', 8, 1, FromBits("10011", false)},
    {"T.4 EOL with too few zeros", '4', 8, 1, FromBits("00000000001 10011", false)},
    {"T.4 ends after the EOL", '4', 8, 1, FromBits("000000000001", false)},
    {"MH run past the width", 'M', 8, 1, FromBits("10100", false)},  // white 9
    {"MH black run past the width", 'M', 8, 1, FromBits("0111 000101", false)},  // white 2, black 8
    {"MH EOL inside a line", 'M', 8, 1, FromBits("000000000001", false)},
    {"width 0", '6', 0, 1, FromBits("1" + kEofb)},
    {"width over 20000", '6', 20001, 1, FromBits("1" + kEofb)},
    {"negative count", '6', 8, -1, FromBits("1" + kEofb)},
  };
  for (const BadCase& c : cases) {
    SCOPED_TRACE(c.name);
    long lines = c.lines > 0 ? c.lines : 1;
    long lineBytes = c.width > 0 ? (c.width + 7) / 8 : 1;
    Bytes dest(size_t(lineBytes * lines + 16), 0xA5);
    MemoryDecode d(c.data);
    int r = c.kind == 'M' ? d.DecodeMH(c.width, c.lines, dest.data(), lineBytes)
          : c.kind == '4' ? d.DecodeT4(c.width, c.lines, dest.data(), lineBytes)
                          : d.DecodeT6(c.width, c.lines, dest.data(), lineBytes);
    EXPECT_EQ(-1, r);
    for (size_t i = size_t(lineBytes * lines); i < dest.size(); ++i) ASSERT_EQ(0xA5, dest[i]) << "written past the lines";
  }
}

TEST(CBiDecode, LinesBeforeABadLineStayDecodedTheRestUntouched) {
  Page page = DocumentPage(300, 60, 31);
  Bytes code = Encode(page);
  Bytes cut(code.begin(), code.begin() + code.size() / 2);
  Page back = Page::Blank(page.width, page.lines);
  ASSERT_EQ(-1, DecodeT6(cut, back));
  long y = 0;
  while (y < page.lines && std::memcmp(page.Line(y), back.Line(y), size_t(page.LineBytes())) == 0) ++y;
  EXPECT_GT(y, 5);
  for (long rest = y; rest < page.lines; ++rest)
    for (long i = 0; i < page.LineBytes(); ++i)
      ASSERT_EQ(0xA5, back.Line(rest)[i]) << "line " << rest;
}

TEST(CBiDecode, RandomDataNeverCrashesOrHangs) {
  std::mt19937 rng(12345);
  for (int i = 0; i < 3000; ++i) {
    Bytes data(rng() % 300);
    for (auto& b : data) {
      // Mostly bytes that are valid codes often, so decoding gets far.
      b = uint8_t(rng() % 4 == 0 ? rng() : (rng() % 2 ? 0x80 | rng() : rng() & 0x3F));
    }
    long width = 1 + long(rng() % 200);
    long lines = 1 + long(rng() % 20);
    long lineBytes = (width + 7) / 8;
    Bytes dest(size_t(lineBytes * lines + 8), 0xA5);
    MemoryDecode d(data);
    switch (i % 3) {
      case 0: d.DecodeT6(width, lines, dest.data(), lineBytes); break;
      case 1: d.DecodeT4(width, lines, dest.data(), lineBytes); break;
      default: d.DecodeMH(width, lines, dest.data(), lineBytes); break;
    }
    for (size_t k = size_t(lineBytes * lines); k < dest.size(); ++k) ASSERT_EQ(0xA5, dest[k]);
  }
}

}  // namespace

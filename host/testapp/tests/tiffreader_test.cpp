// The format sniffer and the TIFF reader on small hand-made buffers, malformed ones, and TIFFs made
// by tiffcp whose values tiffdump prints.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "qv_image_format.h"
#include "host_tools.h"

namespace {

using Bytes = std::vector<uint8_t>;

// A little-endian (or big-endian) TIFF put together by hand: header, then blocks at given offsets.
struct TiffBuilder {
  bool big = false;
  Bytes b;
  explicit TiffBuilder(size_t size, bool bigEndian = false) : big(bigEndian), b(size, 0) {
    b[0] = b[1] = big ? 'M' : 'I';
    Put16(2, 42);
  }
  void Put16(size_t at, uint32_t v) {
    if (big) { b[at] = uint8_t(v >> 8); b[at + 1] = uint8_t(v); }
    else { b[at] = uint8_t(v); b[at + 1] = uint8_t(v >> 8); }
  }
  void Put32(size_t at, uint32_t v) {
    if (big) { Put16(at, v >> 16); Put16(at + 2, v & 0xFFFF); }
    else { Put16(at, v & 0xFFFF); Put16(at + 2, v >> 16); }
  }
  struct Entry { uint16_t tag, type; uint32_t count, value; };
  // An IFD at `at` with its entries and the next IFD's offset.
  void Ifd(size_t at, const std::vector<Entry>& entries, uint32_t next = 0) {
    Put16(at, uint32_t(entries.size()));
    size_t p = at + 2;
    for (const Entry& e : entries) {
      Put16(p, e.tag);
      Put16(p + 2, e.type);
      Put32(p + 4, e.count);
      if ((e.type == 3 || e.type == 8) && e.count <= 2) { Put16(p + 8, e.value & 0xFFFF); Put16(p + 10, e.value >> 16); }
      else Put32(p + 8, e.value);
      p += 12;
    }
    Put32(p, next);
  }
  void First(uint32_t offset) { Put32(4, offset); }
  void Fill(size_t at, size_t n, uint8_t seed) { for (size_t i = 0; i < n; ++i) b[at + i] = uint8_t(seed + i * 7); }
};

}  // namespace

TEST(FormatSniffer, FirstBytesDecide) {
  struct Case {
    const char* what;
    Bytes bytes;
    int format;
  } cases[] = {
      {"II 42", {'I', 'I', 42, 0, 8, 0, 0, 0}, 0},
      {"seven bytes of TIFF", {'I', 'I', 42, 0, 8, 0, 0}, -1},
      {"big-endian TIFF", {'M', 'M', 0, 42, 0, 0, 0, 8}, -1},
      {"II 43", {'I', 'I', 43, 0, 8, 0, 0, 0}, -1},
      {"JPEG", {0xFF, 0xD8, 0xFF, 0xE0}, 1},
      {"two JPEG bytes", {0xFF, 0xD8}, 1},
      {"one byte", {0xFF}, -1},
      {"GIF89a", {'G', 'I', 'F', '8', '9', 'a'}, 2},
      {"gif87a", {'g', 'i', 'f', '8', '7', 'a'}, 2},
      {"GIF88a", {'G', 'I', 'F', '8', '8', 'a'}, -1},
      {"empty", {}, -1},
  };
  CQvImageFileFormatReader reader;
  for (const Case& c : cases)
    EXPECT_EQ(c.format, reader.GetFormat(c.bytes.empty() ? nullptr : c.bytes.data(), c.bytes.size())) << c.what;
  // BMP: more than 54 bytes with a header size of 40 or 12.
  for (size_t size : {54u, 55u}) {
    for (uint8_t header : {40, 12, 108}) {
      Bytes bmp(size, 0);
      bmp[0] = 'B';
      bmp[1] = 'M';
      bmp[14] = header;
      EXPECT_EQ(size == 55 && header != 108 ? 3 : -1, reader.GetFormat(bmp.data(), bmp.size())) << size << " " << int(header);
    }
  }
}

TEST(TiffReader, JpegAssemblyCases) {
  QvTiffImage reader;
  // One strip at 8 of 1000 bytes that is its own interchange block.
  {
    TiffBuilder t(2000);
    t.First(1100);
    t.Fill(8, 1000, 3);
    t.Ifd(1100, {{259, 3, 1, 6}, {273, 4, 1, 8}, {279, 4, 1, 1000}, {513, 4, 1, 8}, {514, 4, 1, 1000}});
    size_t n = t.b.size();
    const uint8_t* data = reader.GetJpegData(t.b.data(), &n, 0);
    ASSERT_NE(nullptr, data);
    ASSERT_EQ(1000u, n);
    EXPECT_EQ(0, std::memcmp(data, t.b.data() + 8, 1000));
  }
  // Interchange block of 600 at 200, strips of 1000 (SHORT counts in the value field) and 500.
  for (bool big : {false, true}) {
    TiffBuilder t(4000, big);
    t.First(3000);
    t.Fill(200, 600, 1);
    t.Fill(900, 1000, 2);
    t.Fill(2000, 500, 5);
    t.Put32(2600, 900);
    t.Put32(2604, 2000);
    t.Ifd(3000, {{259, 3, 1, 6}, {273, 4, 2, 2600}, {279, 3, 2, 1000 | 500u << 16}, {513, 4, 1, 200}, {514, 4, 1, 600}});
    size_t n = t.b.size();
    const uint8_t* data = reader.GetJpegData(t.b.data(), &n, 0);
    ASSERT_NE(nullptr, data) << big;
    ASSERT_EQ(2100u, n);
    EXPECT_EQ(0, std::memcmp(data, t.b.data() + 200, 600));
    EXPECT_EQ(0, std::memcmp(data + 600, t.b.data() + 900, 1000));
    EXPECT_EQ(0, std::memcmp(data + 1600, t.b.data() + 2000, 500));
    EXPECT_EQ(1500u, reader.GetStripByteCount(0, 0, true));
    EXPECT_EQ(500u, reader.GetStripByteCount(0, 1, false));
    EXPECT_EQ(0u, reader.GetStripByteCount(0, 2, false));
    EXPECT_EQ(0u, reader.GetStripByteCount(1, 0, true));
  }
  // Compression 7: nothing, the length untouched; the caller falls back to the sniffer.
  {
    TiffBuilder t(200);
    t.First(8);
    t.Ifd(8, {{259, 3, 1, 7}, {273, 4, 1, 100}, {279, 4, 1, 10}});
    size_t n = t.b.size();
    EXPECT_EQ(nullptr, reader.GetJpegData(t.b.data(), &n, 0));
    EXPECT_EQ(200u, n);
    // A page that does not exist: null, length 0.
    n = t.b.size();
    EXPECT_EQ(nullptr, reader.GetJpegData(t.b.data(), &n, 1));
    EXPECT_EQ(0u, n);
  }
}

TEST(TiffReader, MalformedBuffersEndWithoutHarm) {
  QvTiffImage reader;
  auto jpeg = [&](const Bytes& b, size_t* n) {
    *n = b.size();
    return reader.GetJpegData(b.data(), n, 0);
  };
  size_t n = 0;
  // Short header.
  EXPECT_FALSE(reader.LoadFromMemory(Bytes{'I', 'I', 42, 0}.data(), 4));
  // First IFD beyond the buffer; an IFD whose entries run past the end.
  {
    TiffBuilder t(64);
    t.First(1000);
    EXPECT_FALSE(reader.LoadFromMemory(t.b.data(), t.b.size()));
    t.First(40);
    t.Put16(40, 5);  // five entries need 66 bytes
    EXPECT_FALSE(reader.LoadFromMemory(t.b.data(), t.b.size()));
  }
  // A value block outside: the entry stays, its values zero.
  {
    TiffBuilder t(100);
    t.First(8);
    t.Ifd(8, {{273, 4, 4, 5000}, {259, 3, 1, 6}});
    ASSERT_TRUE(reader.LoadFromMemory(t.b.data(), t.b.size()));
    const CQvTiffImageFileDirectoryEntry* e = reader.Page(0).Find(273);
    ASSERT_NE(nullptr, e);
    double v = -1;
    ASSERT_TRUE(reader.ReadValue(*e, 3, &v));
    EXPECT_EQ(0.0, v);
    EXPECT_FALSE(reader.ReadValue(*e, 4, &v));
  }
  // Circular chain: two pages, then the chain ends.
  {
    TiffBuilder t(200);
    t.First(8);
    t.Ifd(8, {{259, 3, 1, 1}}, 50);
    t.Ifd(50, {{259, 3, 1, 7}}, 8);
    ASSERT_TRUE(reader.LoadFromMemory(t.b.data(), t.b.size()));
    EXPECT_EQ(2u, reader.PageCount());
  }
  // A strip outside the buffer: null and 0.
  {
    TiffBuilder t(300);
    t.First(8);
    t.Ifd(8, {{259, 3, 1, 6}, {273, 4, 1, 250}, {279, 4, 1, 100}});
    EXPECT_EQ(nullptr, jpeg(t.b, &n));
    EXPECT_EQ(0u, n);
  }
  // A later strip outside the buffer: null and 0, nothing copied from beyond it.
  {
    TiffBuilder t(300);
    t.First(8);
    t.Put32(100, 200);
    t.Put32(104, 290);
    t.Put32(120, 50);
    t.Put32(124, 64);
    t.Ifd(8, {{259, 3, 1, 6}, {273, 4, 2, 100}, {279, 4, 2, 120}});
    EXPECT_EQ(nullptr, jpeg(t.b, &n));
    EXPECT_EQ(0u, n);
  }
  // Counts whose sum wraps 32 bits (0xFFFFFF00 + 0x200): never a small block and a long copy.
  {
    TiffBuilder t(400);
    t.First(8);
    t.Put32(100, 200);
    t.Put32(104, 210);
    t.Put32(120, 0xFFFFFF00u);
    t.Put32(124, 0x200);
    t.Ifd(8, {{259, 3, 1, 6}, {273, 4, 2, 100}, {279, 4, 2, 120}});
    EXPECT_EQ(nullptr, jpeg(t.b, &n));
    EXPECT_EQ(0u, n);
    EXPECT_EQ(0x100000100ull, reader.GetStripByteCount(0, 0, true));
  }
  // An interchange block whose offset plus length wraps 32 bits.
  {
    TiffBuilder t(400);
    t.First(8);
    t.Ifd(8, {{259, 3, 1, 6}, {273, 4, 1, 200}, {279, 4, 1, 10}, {513, 4, 1, 0xFFFFFFF0u}, {514, 4, 1, 0x20}});
    EXPECT_EQ(nullptr, jpeg(t.b, &n));
    EXPECT_EQ(0u, n);
  }
  // A count far beyond any buffer.
  {
    TiffBuilder t(100);
    t.First(8);
    t.Ifd(8, {{259, 3, 1, 6}, {273, 4, 0x40000000u, 60}, {279, 4, 1, 10}});
    EXPECT_EQ(nullptr, jpeg(t.b, &n));
  }
}

TEST(TiffReader, RationalsAndSignedValues) {
  TiffBuilder t(200, true);
  t.First(8);
  t.Put32(100, 300);
  t.Put32(104, 2);
  t.Put32(108, uint32_t(-7));
  t.Put32(112, 0);
  t.Ifd(8, {{282, 5, 1, 100}, {283, 10, 1, 108}, {300, 8, 1, 0xFFFE}, {301, 2, 3, 0x41424300}, {302, 13, 1, 0}});
  QvTiffImage reader;
  ASSERT_TRUE(reader.LoadFromMemory(t.b.data(), t.b.size()));
  double v = 0;
  ASSERT_TRUE(reader.ReadValue(*reader.Page(0).Find(282), 0, &v));
  EXPECT_EQ(150.0, v);
  ASSERT_TRUE(reader.ReadValue(*reader.Page(0).Find(283), 0, &v));
  EXPECT_EQ(-7.0, v);  // a denominator of 0 counts as 1
  ASSERT_TRUE(reader.ReadValue(*reader.Page(0).Find(300), 0, &v));
  EXPECT_EQ(-2.0, v);
  EXPECT_FALSE(reader.ReadValue(*reader.Page(0).Find(301), 0, &v)) << "ASCII is no number";
  EXPECT_EQ(nullptr, reader.Page(0).Find(302)) << "an unknown type is not kept";
}

// TIFFs made by tiffcp in both byte orders with several strips and pages: the strip values read
// equal those tiffdump prints.
TEST(TiffReader, ValuesEqualTiffdump) {
  const std::wstring dir = kt_test::MakeTempDir(L"tiffread");
  const std::string host = kt_test::UnixPath(dir);
  ASSERT_FALSE(host.empty());
  std::string out;
  ASSERT_EQ(0, kt_test::RunHost("cd '" + host + "' && convert -size 64x50 gradient:black-white -depth 8 gray:a.raw && "
                                "convert -size 64x50 -depth 8 gray:a.raw plain.tif && "
                                "tiffcp -c none -r 7 plain.tif plain.tif lsb.tif && "
                                "tiffcp -B -c none -r 16 plain.tif plain.tif msb.tif", &out)) << out;
  for (const char* name : {"lsb.tif", "msb.tif"}) {
    SCOPED_TRACE(name);
    std::string dump;
    ASSERT_EQ(0, kt_test::RunHost("tiffdump '" + host + "/" + name + "'", &dump)) << dump;
    // Lines like "StripByteCounts (279) LONG (3) 3<448 448 64>" per directory.
    std::vector<std::vector<uint64_t>> offsets, counts;
    std::istringstream in(dump);
    std::string line;
    while (std::getline(in, line)) {
      for (auto [tag, list] : {std::make_pair("(273)", &offsets), std::make_pair("(279)", &counts)}) {
        if (line.find(tag) == std::string::npos) continue;
        std::vector<uint64_t> values;
        std::istringstream v(line.substr(line.find('<') + 1));
        uint64_t x;
        while (v >> x) values.push_back(x);
        list->push_back(values);
      }
    }
    Bytes file;
    FILE* f = _wfopen((dir + L"\\" + std::wstring(name, name + std::strlen(name))).c_str(), L"rb");
    ASSERT_NE(nullptr, f);
    uint8_t chunk[4096];
    size_t got;
    while ((got = fread(chunk, 1, sizeof chunk, f)) > 0) file.insert(file.end(), chunk, chunk + got);
    fclose(f);
    QvTiffImage reader;
    ASSERT_TRUE(reader.LoadFromMemory(file.data(), file.size()));
    ASSERT_EQ(counts.size(), reader.PageCount());
    ASSERT_GE(reader.PageCount(), 2u);
    for (size_t p = 0; p < reader.PageCount(); ++p) {
      const CQvTiffImageFileDirectoryEntry* o = reader.Page(p).Find(273);
      ASSERT_NE(nullptr, o);
      ASSERT_EQ(offsets[p].size(), o->count);
      ASSERT_GT(o->count, 1u);
      uint64_t sum = 0;
      for (uint32_t i = 0; i < o->count; ++i) {
        double v = 0;
        ASSERT_TRUE(reader.ReadValue(*o, i, &v));
        EXPECT_EQ(double(offsets[p][i]), v);
        EXPECT_EQ(counts[p][i], reader.GetStripByteCount(p, i, false));
        sum += counts[p][i];
      }
      EXPECT_EQ(sum, reader.GetStripByteCount(p, 0, true));
    }
  }
}

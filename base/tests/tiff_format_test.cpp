// TIFF layout in memory: the head of a page, the JPEG page head, reading directories of either
// byte order, malformed files, and appending pages.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "tiff_format.h"

namespace {

using Bytes = std::vector<uint8_t>;

class MemoryIo : public tiff::CTiffIo {
 public:
  MemoryIo() = default;
  explicit MemoryIo(Bytes d) : data(std::move(d)) {}
  uint32_t Length() override { return uint32_t(data.size()); }
  bool ReadAt(uint32_t offset, void* buffer, uint32_t count) override {
    if (uint64_t(offset) + count > data.size()) return false;
    std::memcpy(buffer, data.data() + offset, count);
    return true;
  }
  bool WriteAt(uint32_t offset, const void* src, uint32_t count) override {
    if (writesLeft == 0) return false;
    if (writesLeft > 0) --writesLeft;
    if (uint64_t(offset) + count > data.size()) data.resize(size_t(offset) + count);
    std::memcpy(data.data() + offset, src, count);
    return true;
  }
  bool Truncate(uint32_t length) override {
    data.resize(length);
    return true;
  }
  Bytes data;
  int writesLeft = -1;  // writes that succeed before every later one fails; -1 all
};

uint16_t Le16(const Bytes& b, size_t at) { return uint16_t(b[at] | b[at + 1] << 8); }
uint32_t Le32(const Bytes& b, size_t at) { return uint32_t(b[at] | b[at + 1] << 8 | b[at + 2] << 16 | uint32_t(b[at + 3]) << 24); }

void AddLong(tiff::CTiffTagList& list, uint16_t tag, uint32_t v) { list.Add(tag, tiff::kLong, 1, &v); }
void AddShort(tiff::CTiffTagList& list, uint16_t tag, uint16_t v) { list.Add(tag, tiff::kShort, 1, &v); }
void AddRational(tiff::CTiffTagList& list, uint16_t tag, uint32_t v) {
  uint32_t r[2] = {v, 1};
  list.Add(tag, tiff::kRational, 1, r);
}

// The tags a page has at its first line: 13 entries.
tiff::CTiffTagList PageTags(uint32_t width, uint32_t length, uint16_t bits, uint16_t samples, uint16_t compression) {
  tiff::CTiffTagList list;
  AddLong(list, 254, 0);
  AddLong(list, 256, width);
  AddLong(list, 257, length);
  if (samples == 3) {
    uint16_t b[3] = {bits, bits, bits};
    list.Add(258, tiff::kShort, 3, b);
  } else {
    AddShort(list, 258, bits);
  }
  AddShort(list, 259, compression);
  AddShort(list, 262, samples == 3 ? 6 : bits == 1 ? 0 : 1);
  AddShort(list, 274, 1);
  AddShort(list, 277, samples);
  AddLong(list, 278, length);
  AddRational(list, 282, 300);
  AddRational(list, 283, 300);
  AddShort(list, 296, 2);
  AddLong(list, 273, 0);
  list.Sort();
  return list;
}

// A finished single-page file: head, then `strip` at the data offset.
Bytes PageFile(uint32_t width, uint32_t length, uint16_t bits, uint16_t samples, const Bytes& strip) {
  tiff::CTiffTagList list = PageTags(width, length, bits, samples, 1);
  uint32_t data = list.DataOffset();
  AddShort(list, 296, 2);
  AddLong(list, 273, data);
  AddLong(list, 279, uint32_t(strip.size()));
  list.Sort();
  Bytes file = list.BuildHead();
  file.resize(data, 0);
  file.insert(file.end(), strip.begin(), strip.end());
  return file;
}

TEST(TiffTagList, GroupFourPageHeadMatchesTheFixedLayout) {
  tiff::CTiffTagList list = PageTags(1728, 100, 1, 1, 4);
  EXPECT_EQ(13u, list.Count());
  EXPECT_EQ(256u, list.DataOffset());
  AddShort(list, 296, 2);
  AddLong(list, 273, 256);
  AddLong(list, 279, 1234);
  list.Sort();
  ASSERT_EQ(14u, list.Count());
  Bytes head = list.BuildHead();
  EXPECT_EQ('I', head[0]);
  EXPECT_EQ(42, Le16(head, 2));
  EXPECT_EQ(8u, Le32(head, 4));
  EXPECT_EQ(14, Le16(head, 8));
  const uint16_t order[14] = {254, 256, 257, 258, 259, 262, 273, 274, 277, 278, 279, 282, 283, 296};
  for (int i = 0; i < 14; ++i) EXPECT_EQ(order[i], Le16(head, 10 + 12 * i));
  EXPECT_EQ(256u, Le32(head, 10 + 12 * 6 + 8));   // StripOffsets
  EXPECT_EQ(1234u, Le32(head, 10 + 12 * 10 + 8));  // StripByteCounts
  EXPECT_EQ(192u, Le32(head, 10 + 12 * 11 + 8));   // XResolution
  EXPECT_EQ(208u, Le32(head, 10 + 12 * 12 + 8));   // YResolution
  EXPECT_EQ(0u, Le32(head, 10 + 12 * 14));         // no next directory
  EXPECT_EQ(300u, Le32(head, 192));
  EXPECT_EQ(1u, Le32(head, 196));
  EXPECT_EQ(300u, Le32(head, 208));
  EXPECT_EQ(216u, head.size());
  EXPECT_EQ(4, Le16(head, 10 + 12 * 4 + 8));       // compression, left-justified
}

TEST(TiffTagList, ColourPageHasItsDataAt512AndBitsPerSampleAt192) {
  tiff::CTiffTagList list = PageTags(100, 10, 8, 3, 1);
  EXPECT_EQ(512u, list.DataOffset());
  AddLong(list, 279, 3000);
  list.Sort();
  Bytes head = list.BuildHead();
  EXPECT_EQ(192u, Le32(head, 10 + 12 * 3 + 8));
  EXPECT_EQ((Bytes{8, 0, 8, 0, 8, 0}), Bytes(head.begin() + 192, head.begin() + 198));
  EXPECT_EQ(208u, Le32(head, 10 + 12 * 11 + 8));
}

TEST(TiffTagList, MicrTextFollowsYResolutionOrSitsInItsEntry) {
  struct Case {
    std::string text;
    bool inEntry;
  };
  for (const Case& c : {Case{"1234", true}, Case{"12345", false}, Case{std::string(128, 'x'), false}}) {
    SCOPED_TRACE(c.text.size());
    tiff::CTiffTagList list = PageTags(1728, 100, 1, 1, 4);
    Bytes placeholder(128, 0);
    list.Add(14488, tiff::kAscii, 128, placeholder.data());
    list.Sort();
    const uint32_t data = list.DataOffset();
    list.Add(14488, tiff::kAscii, uint32_t(c.text.size()), c.text.data());
    AddLong(list, 279, 10);
    list.Sort();
    ASSERT_EQ(15u, list.Count());
    Bytes head = list.BuildHead();
    EXPECT_LE(head.size(), data);
    const size_t entry = 10 + 12 * 14;
    EXPECT_EQ(14488, Le16(head, entry));
    EXPECT_EQ(c.text.size(), Le32(head, entry + 4));
    if (c.inEntry) {
      EXPECT_EQ(0, std::memcmp(&head[entry + 8], c.text.data(), c.text.size()));
    } else {
      EXPECT_EQ(240u, Le32(head, entry + 8));
      EXPECT_EQ(224u, Le32(head, 10 + 12 * 12 + 8));  // YResolution just before
      EXPECT_EQ(0, std::memcmp(&head[240], c.text.data(), c.text.size()));
    }
  }
}

TEST(TiffTagList, LaterEntryReplacesEarlierAndEmptyListStartsDataAt512) {
  tiff::CTiffTagList list;
  EXPECT_EQ(512u, list.DataOffset());
  AddLong(list, 273, 0);
  AddShort(list, 259, 1);
  AddLong(list, 273, 4096);
  list.Sort();
  ASSERT_EQ(2u, list.Count());
  EXPECT_EQ(259, list.Tags()[0].tag);
  EXPECT_EQ(4096u, list.Find(273)->Value());
}

TEST(TiffJpegHead, TwentyEntriesWithTheTableOffsets) {
  for (uint32_t comps : {1u, 3u}) {
    SCOPED_TRACE(comps);
    Bytes head = tiff::BuildJpegHead(640, 480, comps, 200, 9999);
    ASSERT_EQ(512u, head.size());
    EXPECT_EQ(20, Le16(head, 8));
    auto value = [&](int i) { return Le32(head, 10 + 12 * i + 8); };
    EXPECT_EQ(273, Le16(head, 10 + 12 * 6));
    EXPECT_EQ(512u, value(6));
    EXPECT_EQ(9999u, value(10));
    EXPECT_EQ(400u, value(11));
    EXPECT_EQ(408u, value(12));
    EXPECT_EQ(9999u, value(16));
    EXPECT_EQ(200u, Le32(head, 400));
    EXPECT_EQ(1u, Le32(head, 404));
    EXPECT_EQ(0u, Le32(head, 250));
    if (comps == 1) {
      EXPECT_EQ(8u, Le16(head, 10 + 12 * 3 + 8));
      EXPECT_EQ(537u, value(17));
      EXPECT_EQ(619u, value(18));
      EXPECT_EQ(652u, value(19));
      EXPECT_EQ(1, Le16(head, 10 + 12 * 5 + 8));
    } else {
      EXPECT_EQ(384u, value(3));
      EXPECT_EQ(6, Le16(head, 10 + 12 * 5 + 8));
      EXPECT_EQ((std::vector<uint32_t>{537, 606, 606, 694, 910, 910, 727, 943, 943}),
                (std::vector<uint32_t>{Le32(head, 416), Le32(head, 420), Le32(head, 424), Le32(head, 432),
                                       Le32(head, 436), Le32(head, 440), Le32(head, 448), Le32(head, 452),
                                       Le32(head, 456)}));
    }
  }
}

// A big-endian copy of a single-page file with only SHORT, LONG and RATIONAL values.
Bytes ToBigEndian(const Bytes& le) {
  Bytes be = le;
  be[0] = be[1] = 'M';
  auto swap16 = [&](size_t at) { std::swap(be[at], be[at + 1]); };
  auto swap32 = [&](size_t at) { std::swap(be[at], be[at + 3]); std::swap(be[at + 1], be[at + 2]); };
  swap16(2);
  swap32(4);
  uint32_t dir = Le32(le, 4);
  uint16_t n = Le16(le, dir);
  swap16(dir);
  for (uint16_t i = 0; i < n; ++i) {
    size_t e = dir + 2 + 12 * i;
    uint16_t type = Le16(le, e + 2);
    uint32_t count = Le32(le, e + 4);
    swap16(e);
    swap16(e + 2);
    swap32(e + 4);
    if (tiff::TypeSize(type) * count <= 4) {
      if (type == tiff::kShort) for (uint32_t k = 0; k < count; ++k) swap16(e + 8 + 2 * k);
      else if (type == tiff::kLong) swap32(e + 8);
    } else {
      uint32_t at = Le32(le, e + 8);
      swap32(e + 8);
      uint32_t words = type == tiff::kShort ? count : type == tiff::kRational ? 2 * count : count;
      for (uint32_t k = 0; k < words; ++k) type == tiff::kShort ? swap16(at + 2 * k) : swap32(at + 4 * k);
    }
  }
  swap32(dir + 2 + 12 * n);
  return be;
}

TEST(TiffReader, ReadsBothByteOrdersAlike) {
  Bytes le = PageFile(300, 2, 8, 3, Bytes(1800, 7));
  for (const Bytes& file : {le, ToBigEndian(le)}) {
    MemoryIo io(file);
    tiff::CTiffReader reader(io);
    ASSERT_TRUE(reader.Open());
    EXPECT_EQ(file[0] == 'M', reader.BigEndian());
    ASSERT_EQ(1u, reader.PageCount());
    std::vector<tiff::Tag> tags;
    ASSERT_TRUE(reader.ReadDirectory(reader.DirectoryOffset(0), tags));
    ASSERT_EQ(14u, tags.size());
    bool be = reader.BigEndian();
    EXPECT_EQ(300u, tags[1].Value(be));
    EXPECT_EQ(8u, tags[3].Value(be, 2));
    EXPECT_EQ(512u, tags[6].Value(be));
    EXPECT_EQ(300u, tags[11].Word32(be, 0));
    EXPECT_EQ(1u, tags[11].Word32(be, 1));
  }
}

TEST(TiffReader, MalformedFilesAreRefused) {
  Bytes good = PageFile(16, 2, 1, 1, Bytes(4, 0));
  const uint32_t dir = 8;
  const uint32_t link = dir + 2 + 12 * 14;
  auto with = [&](size_t at, uint32_t v, int bytes = 4) {
    Bytes b = good;
    for (int i = 0; i < bytes; ++i) b[at + i] = uint8_t(v >> (8 * i));
    return b;
  };
  struct Case {
    const char* name;
    Bytes file;
    bool opens;  // the chain is readable, the directory is not
  };
  const Case cases[] = {
    {"empty", {}, false},
    {"short header", Bytes(good.begin(), good.begin() + 6), false},
    {"not TIFF", with(0, 0x5858, 2), false},
    {"wrong version", with(2, 43, 2), false},
    {"first directory offset 0", with(4, 0), false},
    {"first directory outside the file", with(4, 0x7FFFFFF0), false},
    {"directory runs past the end", with(8, 0xFFFF, 2), false},
    {"chain loops to itself", with(link, dir), false},
    {"next directory outside the file", with(link, uint32_t(good.size()) + 100), false},
    {"value offset outside the file", with(10 + 12 * 11 + 8, 0xFFFFFFF0), true},
    {"huge count", with(10 + 12 * 6 + 4, 0x40000000), true},
    {"truncated in the values", Bytes(good.begin(), good.begin() + 200), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MemoryIo io(c.file);
    tiff::CTiffReader reader(io);
    bool opened = reader.Open();
    EXPECT_EQ(c.opens, opened);
    if (opened) {
      std::vector<tiff::Tag> tags;
      EXPECT_FALSE(reader.ReadDirectory(reader.DirectoryOffset(0), tags));
    }
  }
}

TEST(TiffAppend, PagesAreLinkedAndTheirOffsetsMoved) {
  Bytes first = PageFile(300, 2, 8, 3, Bytes(1800, 1));
  MemoryIo target(first);
  for (int page = 2; page <= 3; ++page) {
    MemoryIo next(PageFile(16 * page, 2, 1, 1, Bytes(4 * page, uint8_t(page))));
    uint32_t former = target.Length();
    ASSERT_TRUE(tiff::AppendTiff(target, next));
    EXPECT_EQ(former + next.Length(), target.Length());

    tiff::CTiffReader reader(target);
    ASSERT_TRUE(reader.Open());
    ASSERT_EQ(uint32_t(page), reader.PageCount());
    std::vector<tiff::Tag> tags;
    ASSERT_TRUE(reader.ReadDirectory(reader.DirectoryOffset(page - 1), tags));
    EXPECT_EQ(uint32_t(16 * page), tags[1].Value());
    const tiff::Tag* strip = &tags[6];
    ASSERT_EQ(273, strip->tag);
    EXPECT_EQ(former + 256, strip->Value());
    EXPECT_EQ(uint8_t(page), target.data[strip->Value()]);
    EXPECT_EQ(300u, tags[11].Word32(false, 0));  // rational moved with its entry
  }
}

// A JPEG page carries offsets besides its strip: the interchange stream (513) and the
// quantisation, DC and AC tables (519, 520, 521), in its entry (one component) or in an array
// (three). Appended, every one of them moves with the page.
TEST(TiffAppend, JpegTableOffsetsMoveWithThePage) {
  for (uint32_t comps : {1u, 3u}) {
    SCOPED_TRACE(comps);
    Bytes jpeg = tiff::BuildJpegHead(64, 8, comps, 200, 1000);
    for (uint32_t i = 0; i < 1000; ++i) jpeg.push_back(uint8_t(i * 7 + 3));
    MemoryIo next(jpeg), alone(jpeg);
    MemoryIo target(PageFile(16, 2, 1, 1, Bytes(4, 1)));
    const uint32_t former = target.Length();
    ASSERT_EQ(0u, former % 2);
    ASSERT_TRUE(tiff::AppendTiff(target, next));

    tiff::CTiffReader before(alone), after(target);
    ASSERT_TRUE(before.Open());
    ASSERT_TRUE(after.Open());
    ASSERT_EQ(2u, after.PageCount());
    std::vector<tiff::Tag> was, is;
    ASSERT_TRUE(before.ReadDirectory(before.DirectoryOffset(0), was));
    ASSERT_TRUE(after.ReadDirectory(after.DirectoryOffset(1), is));
    ASSERT_EQ(was.size(), is.size());
    int moved = 0;
    for (size_t i = 0; i < was.size(); ++i) {
      const uint16_t tag = was[i].tag;
      if (tag != 273 && tag != 513 && (tag < 519 || tag > 521)) continue;
      SCOPED_TRACE(tag);
      ASSERT_EQ(was[i].count, is[i].count);
      for (uint32_t k = 0; k < was[i].count; ++k) {
        EXPECT_EQ(was[i].Value(false, k) + former, is[i].Value(false, k));
        EXPECT_EQ(jpeg[was[i].Value(false, k)], target.data[is[i].Value(false, k)]);
      }
      ++moved;
    }
    EXPECT_EQ(5, moved);
  }
}

TEST(TiffAppend, BadTargetsAreLeftUnchanged) {
  Bytes page = PageFile(16, 2, 1, 1, Bytes(4, 9));
  Bytes good = PageFile(16, 2, 1, 1, Bytes(4, 1));
  Bytes looped = good;
  looped[8 + 2 + 12 * 14] = 8;  // the directory links to itself
  Bytes bigEndian = ToBigEndian(good);
  for (const Bytes& t : {Bytes{'x', 'y'}, bigEndian, looped}) {
    MemoryIo target(t), next(page);
    EXPECT_FALSE(tiff::AppendTiff(target, next));
    EXPECT_EQ(t, target.data);
  }
  // Pages whose strip offsets, rewritten by the move, would lie over their own header or
  // directory: appended they would break the target's chain.
  const uint32_t stripOffsets = 8 + 2 + 12 * 6;  // the entry of tag 273
  for (uint32_t at : {1u, 8u + 2 + 12 * 14}) {
    Bytes overlapping = page;
    for (int i = 0; i < 4; ++i) overlapping[stripOffsets + 4 + i] = uint8_t(i == 0 ? 4 : 0);  // count 4
    for (int i = 0; i < 4; ++i) overlapping[stripOffsets + 8 + i] = uint8_t(at >> (8 * i));
    MemoryIo target(good), next(overlapping);
    EXPECT_FALSE(tiff::AppendTiff(target, next));
    EXPECT_EQ(good, target.data);
  }
  // Directories that overlap: a target whose second directory lies over the first one's link
  // (the link written by the append would change the first one's too), and a page whose two
  // offset arrays share their place (each value would be moved twice).
  const Bytes linksOverlap = {'I', 'I', 42, 0, 8, 0, 0, 0, 0, 0, 11, 0, 0, 0, 0, 0, 0};
  Bytes shared = page;
  const uint8_t array[] = {2, 0, 0, 0, 220, 0, 0, 0};  // count 2 at 220
  shared[10] = 519 & 0xFF, shared[11] = 519 >> 8;       // the first entry becomes an offset tag
  std::memcpy(&shared[10 + 4], array, 8);
  std::memcpy(&shared[stripOffsets + 4], array, 8);
  for (const auto& pair : {std::make_pair(linksOverlap, page), std::make_pair(good, shared)}) {
    MemoryIo target(pair.first), next(pair.second);
    EXPECT_FALSE(tiff::AppendTiff(target, next));
    EXPECT_EQ(pair.first, target.data);
  }
  {  // the same two, apart, are appended
    Bytes apart = page;
    std::memcpy(&apart[stripOffsets + 4], array, 8);
    const Bytes linksApart = {'I', 'I', 42, 0, 8, 0, 0, 0, 0, 0, 14, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    MemoryIo target(linksApart), next(apart);
    EXPECT_TRUE(tiff::AppendTiff(target, next));
    tiff::CTiffReader reader(target);
    ASSERT_TRUE(reader.Open());
    EXPECT_EQ(3u, reader.PageCount());
  }
  // A write that fails half-way leaves the target as it was.
  MemoryIo target(good), next(page);
  target.writesLeft = 3;
  EXPECT_FALSE(tiff::AppendTiff(target, next));
  EXPECT_EQ(good, target.data);
}

TEST(TiffAppend, OddTargetIsPaddedToAWordBoundary) {
  Bytes odd = PageFile(16, 2, 1, 1, Bytes(3, 1));
  ASSERT_EQ(1u, odd.size() % 2);
  MemoryIo target(odd), next(PageFile(16, 2, 1, 1, Bytes(4, 2)));
  ASSERT_TRUE(tiff::AppendTiff(target, next));
  tiff::CTiffReader reader(target);
  ASSERT_TRUE(reader.Open());
  ASSERT_EQ(2u, reader.PageCount());
  EXPECT_EQ(0u, reader.DirectoryOffset(1) % 2);
}

}  // namespace

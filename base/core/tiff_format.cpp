/*
 * Builds, reads and joins TIFF files. A writer collects tags in a CTiffTagList, sorts them and
 * gets a head that ends before DataOffset; old-style JPEG pages get a fixed head instead.
 * CTiffReader finds the directories with Open and loads the entries of one with ReadDirectory.
 * AppendTiff checks both chains first, then copies the page behind the target, moves the page's
 * offsets by its new start and links it in last. Heads and appended files are little-endian, while
 * the reader takes both byte orders.
 */
#include "tiff_format.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace tiff {
namespace {

const uint32_t kMaxDirectoryValues = 64u << 20;  // bytes of values one directory may load
const uint32_t kCopyPiece = 65536;

// Stores the low 16 bits byte by byte, so the result is little-endian on any host and p needs no
// alignment; higher bits are dropped.
void Put16(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
}

void Put32(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
  p[2] = uint8_t(v >> 16);
  p[3] = uint8_t(v >> 24);
}

uint32_t Le32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

// Tags whose LONG values are offsets into the file: moved when a page is appended.
bool IsOffsetTag(uint16_t tag) {
  // Byte counts and the JPEG stream length are sizes, not positions, so they must stay out of this
  // list.
  switch (tag) {
    case kTagStripOffsets:
    case kTagJpegInterchangeFormat:
    case kTagJpegQTables:
    case kTagJpegDcTables:
    case kTagJpegAcTables: return true;
    default: return false;
  }
}

}  // namespace

// Type 0 counts as single bytes. Types not listed, kRational among them, count as 8 bytes, so
// ReadDirectory treats even one value of an unknown type as stored elsewhere in the file.
uint32_t TypeSize(uint16_t type) {
  switch (type) {
    case 0: case kByte: case kAscii: case kSByte: case kUndefined: return 1;
    case kShort: case kSShort: return 2;
    case kLong: case kSLong: case kFloat: return 4;
    default: return 8;
  }
}

// Returns 0 for an index past the count or past the loaded bytes, so a missing value can't be told
// from a stored 0. For 8-byte types it gives the first word of the element: a rational 300/1
// yields 300.
uint32_t Tag::Value(bool bigEndian, uint32_t index) const {
  uint32_t size = TypeSize(type);
  if (index >= count || size_t(index + 1) * size > values.size()) return 0;
  const uint8_t* p = values.data() + size_t(index) * size;
  switch (size) {
    case 1: return p[0];
    case 2: return bigEndian ? uint32_t(p[0]) << 8 | p[1] : uint32_t(p[1]) << 8 | p[0];
    default:
      return bigEndian ? uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3] : Le32(p);
  }
}

// Views the value bytes as 32-bit words whatever the type, so index counts words, not elements:
// for one rational, 0 is the numerator and 1 the denominator.
uint32_t Tag::Word32(bool bigEndian, uint32_t index) const {
  if (size_t(index + 1) * 4 > size_t(ValueBytes())) return 0;
  const uint8_t* p = values.data() + size_t(index) * 4;
  return bigEndian ? uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3] : Le32(p);
}

// ---------------------------------------------------------------------------------------------
// Writing.

bool CTiffTagList::Add(uint16_t tag, uint16_t type, uint32_t count, const void* values) {
  // The product is taken in 64 bits, since a 32-bit count times 8 could wrap and pass the limit.
  uint64_t bytes = uint64_t(count) * TypeSize(type);
  if (bytes > kMaxDirectoryValues) return false;
  Tag t;
  t.tag = tag;
  t.type = type;
  t.count = count;
  // Four zero bytes follow the values. With a null pointer the values themselves stay 0 too.
  t.values.assign(size_t(bytes) + 4, 0);
  if (bytes && values) std::memcpy(t.values.data(), values, size_t(bytes));
  m_tags.push_back(std::move(t));
  return true;
}

// TIFF wants the entries of a directory in ascending tag order, and BuildHead writes them in list
// order, so this has to run before it. The sort must be stable: duplicates then keep their order
// of adding, which lets the last one added replace the others.
void CTiffTagList::Sort() {
  std::stable_sort(m_tags.begin(), m_tags.end(), [](const Tag& a, const Tag& b) { return a.tag < b.tag; });
  std::vector<Tag> out;
  for (Tag& t : m_tags) {
    if (!out.empty() && out.back().tag == t.tag) {
      out.back() = std::move(t);  // the later entry wins
    } else {
      out.push_back(std::move(t));
    }
  }
  m_tags.swap(out);
}

// Gives the first match, so before Sort a tag added twice yields its earlier entry. The pointer is
// into the list's storage and ends with the next Add or Sort.
const Tag* CTiffTagList::Find(uint16_t tag) const {
  for (const Tag& t : m_tags)
    if (t.tag == tag) return &t;
  return nullptr;
}

uint32_t CTiffTagList::DataOffset() const {
  if (m_tags.empty()) return 512;
  uint64_t s = 0;
  for (const Tag& t : m_tags)
    if (t.OutOfLine()) s += (uint64_t(t.ValueBytes()) + 15) / 16 * 16;
  // Equals s + 12 n + 60 rounded up to 256, which leaves room for everything BuildHead writes.
  // With 20 tags, two of them rationals, s is 32 and 32 + 240 + 315 = 587 gives 512, while the
  // head ends at 296.
  return uint32_t((s + 12 * uint64_t(m_tags.size()) + 315) / 256 * 256);
}

std::vector<uint8_t> CTiffTagList::BuildHead() const {
  const uint32_t n = uint32_t(m_tags.size());
  // Values start at the first multiple of 16 at or above 12 n + 24, clear of the directory, which
  // ends at 12 n + 14. For 20 tags that is 272 against 254.
  uint32_t valuePos = (12 * n + 39) / 16 * 16;
  uint32_t end = 10 + 12 * n + 4;
  for (const Tag& t : m_tags)
    if (t.OutOfLine()) {
      end = valuePos + t.ValueBytes();
      valuePos = (end + 15) / 16 * 16;
    }
  std::vector<uint8_t> head(end, 0);
  Put16(&head[0], kByteOrderLittle);
  Put16(&head[2], kVersion);
  Put32(&head[4], kHeaderSize);
  Put16(&head[8], n);
  // The second pass repeats the placement of the first, which set the size of the buffer; a change
  // to the rounding must be made in both, or values would be written outside it.
  valuePos = (12 * n + 39) / 16 * 16;
  for (uint32_t i = 0; i < n; ++i) {
    const Tag& t = m_tags[i];
    uint8_t* e = &head[10 + 12 * i];
    Put16(e, t.tag);
    Put16(e + 2, t.type);
    Put32(e + 4, t.count);
    if (t.OutOfLine()) {
      Put32(e + 8, valuePos);
      std::memcpy(&head[valuePos], t.values.data(), t.ValueBytes());
      valuePos = (valuePos + t.ValueBytes() + 15) / 16 * 16;
    } else {
      // Short values sit at the start of the four-byte field, and the rest of it keeps the 0 of
      // the buffer.
      std::memcpy(e + 8, t.values.data(), t.ValueBytes());
    }
  }
  return head;  // the next-directory offset after the last entry is already 0
}

std::vector<uint8_t> BuildJpegHead(uint32_t width, uint32_t height, uint32_t components, uint32_t density,
                                   uint32_t jfifLength) {
  const bool colour = components == 3;
  // Where the head keeps the out-of-line values, the JFIF stream's tables as the codec writes
  // them (offsets into the file), and the 20 entries.
  const uint32_t kBitsAt = 384, kXResolutionAt = 400, kYResolutionAt = 408;
  const uint32_t kQTablesAt = 416, kDcTablesAt = 432, kAcTablesAt = 448;
  const uint32_t kGreyQTable = 537, kGreyDcTable = 619, kGreyAcTable = 652;
  // These are absolute file positions, valid only when the stream follows the head directly at
  // kJpegHeadSize and has the codec's fixed table layout. In colour the second and third
  // components share their tables.
  const uint32_t kColourTables[3][3] = {{537, 606, 606}, {694, 910, 910}, {727, 943, 943}};  // Q, DC, AC
  const uint16_t kEntries = 20;
  std::vector<uint8_t> head(kJpegHeadSize, 0);
  Put16(&head[0], kByteOrderLittle);
  Put16(&head[2], kVersion);
  Put32(&head[4], kHeaderSize);
  Put16(&head[kHeaderSize], kEntries);
  struct Entry {
    uint16_t tag, type;
    uint32_t count, value;
  };
  // Nothing sorts these entries, so they have to stay listed in ascending tag order. The directory
  // ends at 10 + 12 * 20 + 4 = 254, below the first value at 384.
  const Entry entries[kEntries] = {
    {kTagNewSubfileType, kLong, 1, 0},
    {kTagImageWidth, kLong, 1, width},
    {kTagImageLength, kLong, 1, height},
    {kTagBitsPerSample, kShort, colour ? 3u : 1u, colour ? kBitsAt : 8u},
    {kTagCompression, kShort, 1, kCompressionOldJpeg},
    {kTagPhotometricInterpretation, kShort, 1, colour ? uint32_t(kPhotometricYCbCr) : uint32_t(kPhotometricMinIsBlack)},
    {kTagStripOffsets, kLong, 1, kJpegHeadSize},
    {kTagOrientation, kShort, 1, kOrientationTopLeft},
    {kTagSamplesPerPixel, kShort, 1, components},
    {kTagRowsPerStrip, kLong, 1, height},
    {kTagStripByteCounts, kLong, 1, jfifLength},
    {kTagXResolution, kRational, 1, kXResolutionAt},
    {kTagYResolution, kRational, 1, kYResolutionAt},
    {kTagResolutionUnit, kShort, 1, kResolutionUnitInch},
    {kTagJpegProc, kLong, 1, kJpegProcBaseline},
    {kTagJpegInterchangeFormat, kLong, 1, kJpegHeadSize},
    {kTagJpegInterchangeFormatLength, kLong, 1, jfifLength},
    {kTagJpegQTables, kLong, colour ? 3u : 1u, colour ? kQTablesAt : kGreyQTable},
    {kTagJpegDcTables, kLong, colour ? 3u : 1u, colour ? kDcTablesAt : kGreyDcTable},
    {kTagJpegAcTables, kLong, colour ? 3u : 1u, colour ? kAcTablesAt : kGreyAcTable},
  };
  for (uint32_t i = 0; i < kEntries; ++i) {
    uint8_t* e = &head[10 + 12 * i];
    Put16(e, entries[i].tag);
    Put16(e + 2, entries[i].type);
    Put32(e + 4, entries[i].count);
    // A single SHORT fits in the field itself. The three SHORT bit depths of a colour page take 6
    // bytes and do not, so that entry holds the offset 384.
    if (entries[i].type == kShort && entries[i].count == 1) {
      Put16(e + 8, entries[i].value);
    } else {
      Put32(e + 8, entries[i].value);
    }
  }
  if (colour) {
    Put16(&head[kBitsAt], 8);
    Put16(&head[kBitsAt + 2], 8);
    Put16(&head[kBitsAt + 4], 8);
    const uint32_t tablesAt[3] = {kQTablesAt, kDcTablesAt, kAcTablesAt};
    for (int t = 0; t < 3; ++t)
      for (int c = 0; c < 3; ++c) Put32(&head[tablesAt[t] + 4 * c], kColourTables[t][c]);
  }
  // Each resolution is a rational of two words, density over 1.
  Put32(&head[kXResolutionAt], density);
  Put32(&head[kXResolutionAt + 4], 1);
  Put32(&head[kYResolutionAt], density);
  Put32(&head[kYResolutionAt + 4], 1);
  return head;
}

// ---------------------------------------------------------------------------------------------
// Reading.

uint16_t CTiffReader::Get16(const uint8_t* p) const {
  return m_bigEndian ? uint16_t(p[0] << 8 | p[1]) : uint16_t(p[1] << 8 | p[0]);
}

uint32_t CTiffReader::Get32(const uint8_t* p) const {
  return m_bigEndian ? uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3] : Le32(p);
}

// Collects the offset of each directory by following the links from the header. The byte order is
// settled first because Get16 and Get32 depend on it. On failure m_pages can hold the directories
// found up to then.
bool CTiffReader::Open() {
  m_pages.clear();
  uint8_t header[8];
  const uint64_t length = m_io.Length();
  if (!m_io.ReadAt(0, header, 8)) return false;
  const uint16_t order = uint16_t(header[0] | header[1] << 8);  // the same in either byte order
  if (order == kByteOrderLittle) {
    m_bigEndian = false;
  } else if (order == kByteOrderBig) {
    m_bigEndian = true;
  } else {
    return false;
  }
  if (Get16(header + 2) != kVersion) return false;
  uint32_t offset = Get32(header + 4);
  std::vector<uint32_t> seen;
  while (offset != 0) {
    if (uint64_t(offset) + 2 > length) return false;
    uint8_t countBytes[2];
    if (!m_io.ReadAt(offset, countBytes, 2)) return false;
    // The link follows the 2-byte count and the 12-byte entries: a directory at 8 with 20 entries
    // has it at 8 + 2 + 240 = 250.
    uint64_t linkPos = uint64_t(offset) + 2 + 12 * uint64_t(Get16(countBytes));
    if (linkPos + 4 > length) return false;
    // The offsets seen are kept sorted for a binary search, apart from m_pages, which must keep
    // the order of the chain.
    auto at = std::lower_bound(seen.begin(), seen.end(), offset);
    if (at != seen.end() && *at == offset) return false;  // the chain loops
    seen.insert(at, offset);
    m_pages.push_back(offset);
    uint8_t link[4];
    if (!m_io.ReadAt(uint32_t(linkPos), link, 4)) return false;
    offset = Get32(link);
  }
  return !m_pages.empty();
}

bool CTiffReader::ReadDirectory(uint32_t offset, std::vector<Tag>& out) {
  out.clear();
  const uint64_t length = m_io.Length();
  uint8_t countBytes[2];
  if (uint64_t(offset) + 2 > length || !m_io.ReadAt(offset, countBytes, 2)) return false;
  const uint32_t count = Get16(countBytes);
  // Checked before the buffer is allocated, so a false entry count can't ask for more memory than
  // the file has bytes.
  if (uint64_t(offset) + 2 + 12 * uint64_t(count) > length) return false;
  std::vector<uint8_t> raw(12 * size_t(count));
  if (count && !m_io.ReadAt(offset + 2, raw.data(), uint32_t(raw.size()))) return false;
  uint64_t loaded = 0;
  out.reserve(count);
  for (uint32_t i = 0; i < count; ++i) {
    const uint8_t* e = &raw[12 * i];
    Tag t;
    t.tag = Get16(e);
    t.type = Get16(e + 2);
    t.count = Get32(e + 4);
    const uint64_t bytes = uint64_t(t.count) * TypeSize(t.type);
    if (bytes <= 4) {
      // Values of up to 4 bytes lie in the entry itself. The resize keeps the same length as for
      // the others: one SHORT leaves 2 + 4 = 6 bytes.
      t.values.assign(e + 8, e + 12);
      t.values.resize(size_t(bytes) + 4, 0);
    } else {
      const uint64_t at = Get32(e + 8);
      // The sum is limited as well as each range, because many entries may point at the same bytes
      // and load far more than the file's length.
      loaded += bytes;
      if (at + bytes > length || loaded > kMaxDirectoryValues) return false;
      t.values.assign(size_t(bytes) + 4, 0);
      if (!m_io.ReadAt(uint32_t(at), t.values.data(), uint32_t(bytes))) return false;
    }
    out.push_back(std::move(t));
  }
  return true;
}

// ---------------------------------------------------------------------------------------------
// Appending.

bool WalkChain(CTiffIo& io, std::vector<uint32_t>& directories, uint32_t& lastLink) {
  directories.clear();
  const uint64_t length = io.Length();
  uint8_t b[4];
  if (!io.ReadAt(4, b, 4)) return false;
  lastLink = 4;
  uint32_t offset = Le32(b);
  std::vector<uint32_t> seen;
  while (offset != 0) {
    uint8_t c[2];
    if (uint64_t(offset) + 2 > length || !io.ReadAt(offset, c, 2)) return false;
    uint64_t link = uint64_t(offset) + 2 + 12 * uint64_t(c[0] | c[1] << 8);
    if (link + 4 > length) return false;
    auto at = std::lower_bound(seen.begin(), seen.end(), offset);
    if (at != seen.end() && *at == offset) return false;
    seen.insert(at, offset);
    directories.push_back(offset);
    lastLink = uint32_t(link);
    if (!io.ReadAt(lastLink, b, 4)) return false;
    offset = Le32(b);
  }
  return true;
}

namespace {

// Compares the byte order mark and the version as one 32-bit word.
bool IsLittleEndianTiff(CTiffIo& io) {
  uint8_t h[4];
  return io.ReadAt(0, h, 4) && Le32(h) == (kByteOrderLittle | uint32_t(kVersion) << 16);
}

bool AddAt(CTiffIo& io, uint32_t pos, uint32_t delta) {
  uint8_t b[4];
  if (!io.ReadAt(pos, b, 4)) return false;
  Put32(b, Le32(b) + delta);
  return io.WriteAt(pos, b, 4);
}

using Span = std::pair<uint64_t, uint64_t>;  // [first, second)

// Spans that only touch do not overlap: the header [0, 8) and a directory starting at 8 are
// accepted.
bool Overlaps(const std::vector<Span>& spans, const Span& s) {
  for (const Span& span : spans)
    if (s.first < span.second && span.first < s.second) return true;
  return false;
}

// The header and the directories of a walked chain (each with its entries and its link) as
// spans, or false when two of them overlap: the append rewrites the links and the entries' value
// offsets, and a rewrite inside another directory would break that one.
bool DirectorySpans(CTiffIo& io, const std::vector<uint32_t>& directories, std::vector<Span>& spans) {
  spans.assign(1, Span(0, 8));
  for (uint32_t dir : directories) {
    uint8_t c[2];
    if (!io.ReadAt(dir, c, 2)) return false;
    // The closing 4 bytes are the link, which the append may rewrite too.
    const Span span(dir, uint64_t(dir) + 2 + 12 * uint64_t(c[0] | c[1] << 8) + 4);
    if (Overlaps(spans, span)) return false;
    spans.push_back(span);
  }
  return true;
}

// True when no array of offsets that the relocation rewrites lies over the page's header, one of
// its directories (their entries and next-directory links) or another such array: rewriting it
// would break the chain being appended, or move an offset twice.
bool OffsetArraysClear(CTiffIo& page, const std::vector<uint32_t>& directories, std::vector<Span> spans) {
  // The reader is used without Open, so this relies on it starting out little-endian, the only
  // order AppendTiff admits.
  CTiffReader reader(page);
  std::vector<std::vector<Tag>> all(directories.size());
  for (size_t k = 0; k < directories.size(); ++k) {
    if (!reader.ReadDirectory(directories[k], all[k])) return false;
  }
  for (size_t k = 0; k < directories.size(); ++k) {
    for (size_t i = 0; i < all[k].size(); ++i) {
      const Tag& tag = all[k][i];
      // Offsets held in the entry itself need no check, as they lie within a directory's span. The
      // condition has to match the one by which CopyAndRelocate rewrites arrays.
      if (!IsOffsetTag(tag.tag) || tag.type != kLong || !tag.OutOfLine()) continue;
      uint8_t at[4];
      // ReadDirectory hands back the values, not where they lie, so the position is read again
      // from the entry's last four bytes.
      if (!page.ReadAt(directories[k] + 2 + 12 * uint32_t(i) + 8, at, 4)) return false;
      const Span array(Le32(at), Le32(at) + 4 * uint64_t(tag.count));
      if (Overlaps(spans, array)) return false;
      spans.push_back(array);
    }
  }
  return true;
}

// Copies the page behind the target's former end `t` and moves every offset it holds by t.
bool CopyAndRelocate(CTiffIo& target, CTiffIo& page, uint32_t t, const std::vector<uint32_t>& directories) {
  const uint32_t size = page.Length();
  std::vector<uint8_t> piece(std::min(size, kCopyPiece));
  // The page is copied unchanged first; the offsets are then corrected in the target, while the
  // page stays the source for reading its directories.
  for (uint32_t done = 0; done < size;) {
    uint32_t n = std::min(size - done, kCopyPiece);
    if (!page.ReadAt(done, piece.data(), n) || !target.WriteAt(t + done, piece.data(), n)) return false;
    done += n;
  }
  CTiffReader reader(page);
  for (size_t k = 0; k < directories.size(); ++k) {
    const uint32_t dir = directories[k];
    std::vector<Tag> tags;
    if (!reader.ReadDirectory(dir, tags)) return false;
    for (size_t i = 0; i < tags.size(); ++i) {
      const Tag& tag = tags[i];
      // Place of the entry's value field in the target: with t 1000, a directory at 8 and entry 1
      // it is 1000 + 8 + 2 + 12 + 8 = 1030.
      const uint32_t field = t + dir + 2 + 12 * uint32_t(i) + 8;
      const bool offsets = IsOffsetTag(tag.tag) && tag.type == kLong;
      // Out of line, the field is a pointer to the values and moves for every tag. Inline, it
      // moves only when the value is itself an offset, such as that of a single strip.
      if (tag.OutOfLine() && !AddAt(target, field, t)) return false;
      if (offsets && !tag.OutOfLine() && !AddAt(target, field, t)) return false;
      if (offsets && tag.OutOfLine()) {
        uint8_t at[4];
        if (!page.ReadAt(dir + 2 + 12 * uint32_t(i) + 8, at, 4)) return false;
        // Read from the page, where the pointer is still the old one; the target's copy already
        // includes t.
        const uint32_t base = t + Le32(at);
        for (uint32_t v = 0; v < tag.count; ++v)
          if (!AddAt(target, base + 4 * v, t)) return false;
      }
    }
    // The link to the next directory of the page, when there is one.
    if (k + 1 < directories.size() && !AddAt(target, t + dir + 2 + 12 * uint32_t(tags.size()), t)) return false;
  }
  return true;
}

}  // namespace

bool AppendTiff(CTiffIo& target, CTiffIo& page) {
  if (!IsLittleEndianTiff(target) || !IsLittleEndianTiff(page)) return false;
  std::vector<uint32_t> targetDirs, pageDirs;
  uint32_t lastLink = 0, pageLink = 0;
  // An empty chain is accepted for the target, whose header link then receives the page, but not
  // for the page.
  if (!WalkChain(target, targetDirs, lastLink) || !WalkChain(page, pageDirs, pageLink)) return false;
  std::vector<Span> targetSpans, pageSpans;
  if (pageDirs.empty() || !DirectorySpans(target, targetDirs, targetSpans) ||
      !DirectorySpans(page, pageDirs, pageSpans) || !OffsetArraysClear(page, pageDirs, pageSpans)) {
    return false;
  }
  const uint32_t former = target.Length();
  uint32_t t = former;
  if (t & 1) {  // directories start on a word boundary
    const uint8_t zero = 0;
    if (!target.WriteAt(t, &zero, 1)) {
      target.Truncate(former);
      return false;
    }
    ++t;
  }
  // Offsets are 32 bits wide, so the joined file has to stay within that range.
  if (uint64_t(t) + page.Length() > 0xFFFFFFFFull) return false;
  uint8_t link[4];
  Put32(link, pageDirs[0] + t);
  // The link is written last: until then the target's old chain doesn't reach the new bytes, and
  // cutting the file back to its former length undoes the copy. With a former length of 1001 and a
  // first directory at 8, t is 1002 and the link 1010.
  if (!CopyAndRelocate(target, page, t, pageDirs) || !target.WriteAt(lastLink, link, 4)) {
    target.Truncate(former);
    return false;
  }
  return true;
}

}  // namespace tiff

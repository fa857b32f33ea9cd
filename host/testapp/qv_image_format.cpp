/*
 * Recognises four image formats by their leading bytes and reads TIFF directories so that the
 * pieces of an old-style JPEG page can be joined into one buffer. GetJpegData drives the TIFF
 * side: it parses the bytes through LoadFromMemory, looks up tags in the stored page, checks the
 * block ranges and then copies. Parsed values are kept in host byte order, so code that reads
 * entries no longer depends on the file's order. The object keeps a pointer to the caller's bytes
 * and owns the joined output, which a later call may reuse or free.
 */
#include "qv_image_format.h"

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <set>

namespace {

// The bytes are widened before the shift, because p[3] << 24 in plain int would overflow for
// values of 0x80 and above.
uint32_t Le32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

// True when [offset, offset + size) lies inside a buffer of `length` bytes (computed in 64 bits).
bool Inside(uint64_t offset, uint64_t size, size_t length) { return offset <= length && size <= length - offset; }

}  // namespace

bool CQvImageFileFormatReader::IsTiff(const uint8_t* b, size_t n) const {
  // Accepts just the little-endian mark; the 42 is therefore read low byte first.
  return b && n >= 8 && b[0] == 'I' && b[1] == 'I' && (b[2] | b[3] << 8) == 42;
}

bool CQvImageFileFormatReader::IsJpeg(const uint8_t* b, size_t n) const { return b && n >= 2 && b[0] == 0xFF && b[1] == 0xD8; }

bool CQvImageFileFormatReader::IsGif(const uint8_t* b, size_t n) const {
  if (!b || n < 6) return false;
  // The zeroed seventh byte terminates the string for strcmp. Upper-casing makes "gif89a" match
  // too.
  char head[7] = {};
  for (int i = 0; i < 6; ++i) head[i] = char(std::toupper(b[i]));
  return std::strcmp(head, "GIF87A") == 0 || std::strcmp(head, "GIF89A") == 0;
}

bool CQvImageFileFormatReader::IsBmp(const uint8_t* b, size_t n) const {
  // The length test also covers the four bytes read at offset 14, where the info header starts
  // with its own size; 40 and 12 are the sizes accepted.
  if (!b || n <= 54 || b[0] != 'B' || b[1] != 'M') return false;
  const uint32_t header = Le32(b + 14);
  return header == 40 || header == 12;
}

int CQvImageFileFormatReader::GetFormat(const uint8_t* b, size_t n) const {
  if (IsTiff(b, n)) return Tiff;
  if (IsJpeg(b, n)) return Jpeg;
  if (IsGif(b, n)) return Gif;
  if (IsBmp(b, n)) return Bmp;
  return Unknown;
}

const CQvTiffImageFileDirectoryEntry* CQvTiffImagePageInfo::Find(uint16_t tag) const {
  auto it = entries.find(tag);
  return it == entries.end() ? nullptr : &it->second;
}

QvTiffImage::~QvTiffImage() { std::free(m_output); }

// The 0 for an unknown type makes LoadFromMemory drop the entry, since its extent can't be
// computed.
uint32_t QvTiffImage::TypeSize(uint16_t type) {
  switch (type) {
    case 1: case 2: case 6: case 7: return 1;
    case 3: case 8: return 2;
    case 4: case 9: case 11: return 4;
    case 5: case 10: case 12: return 8;
    default: return 0;
  }
}

uint16_t QvTiffImage::Read16(const uint8_t* p) const {
  return m_bigEndian ? uint16_t(p[0] << 8 | p[1]) : uint16_t(p[0] | p[1] << 8);
}

uint32_t QvTiffImage::Read32(const uint8_t* p) const {
  return m_bigEndian ? uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3] : Le32(p);
}

bool QvTiffImage::LoadFromMemory(const uint8_t* bytes, size_t length) {
  m_pages.clear();
  m_parsed = false;
  m_bytes = bytes;
  m_length = length;
  if (!bytes || length < 8) return false;
  // The order must be known before the first Read16 or Read32. Whatever isn't "II" is read as
  // big-endian, and the 42 must then come out right in that order.
  m_bigEndian = !(bytes[0] == 'I' && bytes[1] == 'I');
  if (Read16(bytes + 2) != 42) return false;
  uint32_t offset = Read32(bytes + 4);
  std::set<uint32_t> visited;
  // Directories form a linked list of offsets. The set stops a chain that points back to an
  // earlier directory; the pages read so far are then kept and the load succeeds.
  while (offset != 0 && visited.insert(offset).second) {
    if (!Inside(offset, 2, length)) return false;
    const uint16_t n = Read16(bytes + offset);
    // Covers n entries of 12 bytes plus the 4-byte link to the next directory. With n = 2 that is
    // 28 bytes after the count.
    if (!Inside(uint64_t(offset) + 2, uint64_t(n) * 12 + 4, length)) return false;
    CQvTiffImagePageInfo page;
    for (uint16_t i = 0; i < n; ++i) {
      const uint8_t* e = bytes + offset + 2 + size_t(i) * 12;
      CQvTiffImageFileDirectoryEntry entry;
      entry.tag = Read16(e);
      entry.type = Read16(e + 2);
      entry.count = Read32(e + 4);
      const uint32_t size = TypeSize(entry.type);
      if (size == 0) continue;
      const uint64_t total = uint64_t(entry.count) * size;
      const uint8_t* source = nullptr;
      // Values of up to four bytes sit in the entry itself; larger ones are reached through the
      // offset stored there. Two SHORTs are inline, three are not.
      if (total <= 4) {
        source = e + 8;
      } else {
        const uint32_t at = Read32(e + 8);
        if (Inside(at, total, length)) source = bytes + at;
      }
      if (!source && total > length) {
        // A count no buffer could hold: the entry stays with no values rather than a huge block.
        entry.count = 0;
        page.entries[entry.tag] = entry;
        continue;
      }
      entry.values.assign(size_t(total), 0);  // a block outside the buffer reads as zeros
      if (source) {
        // Byte swapping works on words, not elements: a RATIONAL is two 4-byte words, so a count
        // of 3 gives six swaps, while a DOUBLE is swapped as one 8-byte word.
        const uint32_t elementWords = size == 8 && entry.type != 12 ? 2 : 1;
        const uint32_t wordSize = size / elementWords;
        for (uint64_t k = 0; k < uint64_t(entry.count) * elementWords; ++k) {
          const uint8_t* s = source + k * wordSize;
          uint8_t* d = &entry.values[size_t(k * wordSize)];
          if (wordSize == 1) {
            *d = *s;
          } else if (wordSize == 2) {
            const uint16_t v = Read16(s);
            std::memcpy(d, &v, 2);
          } else if (wordSize == 4) {
            const uint32_t v = Read32(s);
            std::memcpy(d, &v, 4);
          } else {  // DOUBLE
            uint8_t tmp[8];
            for (int j = 0; j < 8; ++j) tmp[j] = m_bigEndian ? s[7 - j] : s[j];
            std::memcpy(d, tmp, 8);
          }
        }
      }
      // A tag repeated within a directory replaces the earlier entry.
      page.entries[entry.tag] = entry;
    }
    m_pages.push_back(page);
    offset = Read32(bytes + offset + 2 + size_t(n) * 12);
  }
  m_parsed = true;
  return true;
}

bool QvTiffImage::ReadValue(const CQvTiffImageFileDirectoryEntry& entry, uint32_t index, double* value) const {
  // The fields of an entry are public, so the size of the block is checked as well as the index.
  if (index >= entry.count || entry.values.size() < size_t(entry.count) * TypeSize(entry.type)) return false;
  const uint8_t* p = entry.values.data();
  switch (entry.type) {
    case 3: { uint16_t v; std::memcpy(&v, p + size_t(index) * 2, 2); *value = v; return true; }
    case 8: { int16_t v; std::memcpy(&v, p + size_t(index) * 2, 2); *value = v; return true; }
    case 4: { uint32_t v; std::memcpy(&v, p + size_t(index) * 4, 4); *value = v; return true; }
    case 9: { int32_t v; std::memcpy(&v, p + size_t(index) * 4, 4); *value = v; return true; }
    case 5: {
      uint32_t num, den;
      std::memcpy(&num, p + size_t(index) * 8, 4);
      // A zero denominator is replaced by 1, so 5/0 reads as 5.
      std::memcpy(&den, p + size_t(index) * 8 + 4, 4);
      *value = double(num) / double(den ? den : 1);
      return true;
    }
    case 10: {
      int32_t num, den;
      std::memcpy(&num, p + size_t(index) * 8, 4);
      std::memcpy(&den, p + size_t(index) * 8 + 4, 4);
      *value = double(num) / double(den ? den : 1);
      return true;
    }
    default: return false;
  }
}

// Goes through double, which holds 32-bit integers exactly. Fractions are cut off, and negative
// values count as unreadable.
bool QvTiffImage::ReadNumber(const CQvTiffImagePageInfo& page, uint16_t tag, uint32_t index, uint64_t* value) const {
  const CQvTiffImageFileDirectoryEntry* e = page.Find(tag);
  double v;
  if (!e || !ReadValue(*e, index, &v) || v < 0) return false;
  *value = uint64_t(v);
  return true;
}

uint64_t QvTiffImage::GetStripByteCount(size_t page, uint32_t strip, bool sumAll) const {
  if (page >= m_pages.size()) return 0;
  const CQvTiffImageFileDirectoryEntry* e = m_pages[page].Find(279);
  if (!e) return 0;
  if (!sumAll) {
    uint64_t v = 0;
    return ReadNumber(m_pages[page], 279, strip, &v) ? v : 0;
  }
  uint64_t sum = 0;
  for (uint32_t i = 0; i < e->count; ++i) {
    uint64_t v = 0;
    if (ReadNumber(m_pages[page], 279, i, &v)) sum += v;
  }
  return sum;
}

// The returned block belongs to this object and stays valid until its next GetJpegData call or its
// destruction.
const uint8_t* QvTiffImage::GetJpegData(const uint8_t* bytes, size_t* length, size_t page) {
  if (!bytes || !length || !LoadFromMemory(bytes, *length) || page >= m_pages.size()) {
    if (length) *length = 0;
    return nullptr;
  }
  const CQvTiffImagePageInfo& p = m_pages[page];
  uint64_t compression = 0;
  if (!ReadNumber(p, 259, 0, &compression) || compression != 6) return nullptr;
  const CQvTiffImageFileDirectoryEntry* offsets = p.Find(273);
  const CQvTiffImageFileDirectoryEntry* counts = p.Find(279);
  if (!offsets || !counts || offsets->count < 1 || counts->count < 1) return nullptr;
  const uint64_t total = GetStripByteCount(page, 0, true);
  uint64_t wanted = total;
  uint64_t o = 0, s = 0;
  ReadNumber(p, 273, 0, &o);
  ReadNumber(p, 279, 0, &s);
  uint64_t h = 0, l = 0;
  ReadNumber(p, 513, 0, &h);
  // The interchange block is put in front only when it starts somewhere other than the first
  // strip; otherwise the same bytes would be copied twice.
  if (h != 0 && h != o && ReadNumber(p, 514, 0, &l)) wanted = total + l;
  else l = 0;
  *length = 0;
  // Every block to copy lies inside the buffer and inside the output: checked in 64 bits before
  // anything is taken or copied.
  uint64_t needed = l + s;
  if (!Inside(h, l, m_length) || !Inside(o, s, m_length)) return nullptr;
  for (uint32_t i = 1; i < offsets->count; ++i) {
    uint64_t oi = 0, si = 0;
    // The copy loop below skips strips by this same test. The two must stay alike, or the size
    // computed here no longer fits what is copied.
    if (!ReadNumber(p, 273, i, &oi) || !ReadNumber(p, 279, i, &si)) continue;
    if (!Inside(oi, si, m_length)) return nullptr;
    needed += si;
  }
  // The sum of byte counts can exceed the bytes copied, when a count has no matching offset. The
  // larger figure is used, and the surplus stays zero at the end of the block.
  if (needed > wanted) wanted = needed;
  if (wanted > SIZE_MAX) return nullptr;
  // A block that is large enough is reused, but cleared first so that no bytes of an earlier page
  // remain behind the new data.
  if (m_output && m_outputCapacity >= wanted) {
    std::memset(m_output, 0, m_outputCapacity);
  } else {
    std::free(m_output);
    // At least one byte is requested, because calloc(0) may return null and would look like a
    // failure.
    m_output = static_cast<uint8_t*>(std::calloc(size_t(wanted ? wanted : 1), 1));
    m_outputCapacity = m_output ? size_t(wanted) : 0;
    if (!m_output) return nullptr;
  }
  size_t at = 0;
  std::memcpy(m_output, m_bytes + h, size_t(l));
  at += size_t(l);
  std::memcpy(m_output + at, m_bytes + o, size_t(s));
  at += size_t(s);
  for (uint32_t i = 1; i < offsets->count; ++i) {
    uint64_t oi = 0, si = 0;
    if (!ReadNumber(p, 273, i, &oi) || !ReadNumber(p, 279, i, &si)) continue;
    std::memcpy(m_output + at, m_bytes + oi, size_t(si));
    at += size_t(si);
  }
  *length = size_t(wanted);
  return m_output;
}

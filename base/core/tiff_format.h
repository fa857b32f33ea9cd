// TIFF 6.0 layout as the TIFF classes write and read it: the tag list of a page and the head it
// becomes, the fixed head of JPEG pages, walking and reading directories of either byte order,
// and appending one file's pages behind another's. Everything read from a file is checked
// against the file's length; directory chains are followed at most once per directory.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

namespace tiff {

// The numbers this library writes and reads, by their TIFF 6.0 names.

// The header: byte order, version, the first directory's offset behind it.
const uint16_t kByteOrderLittle = 0x4949;  // "II"
const uint16_t kByteOrderBig = 0x4D4D;     // "MM"
const uint16_t kVersion = 42;
const uint32_t kHeaderSize = 8;

enum FieldType : uint16_t {
  kByte = 1, kAscii = 2, kShort = 3, kLong = 4, kRational = 5,
  kSByte = 6, kUndefined = 7, kSShort = 8, kSLong = 9, kSRational = 10, kFloat = 11, kDouble = 12,
};

enum TagNumber : uint16_t {
  kTagNewSubfileType = 254,
  kTagImageWidth = 256,
  kTagImageLength = 257,
  kTagBitsPerSample = 258,
  kTagCompression = 259,
  kTagPhotometricInterpretation = 262,
  kTagStripOffsets = 273,
  kTagOrientation = 274,
  kTagSamplesPerPixel = 277,
  kTagRowsPerStrip = 278,
  kTagStripByteCounts = 279,
  kTagXResolution = 282,
  kTagYResolution = 283,
  kTagResolutionUnit = 296,
  kTagJpegProc = 512,
  kTagJpegInterchangeFormat = 513,
  kTagJpegInterchangeFormatLength = 514,
  kTagJpegQTables = 519,
  kTagJpegDcTables = 520,
  kTagJpegAcTables = 521,
  kTagMicrText = 14488,  // the MICR line read from the cheque, ASCII
};

enum Compression : uint16_t {
  kCompressionNone = 1,
  kCompressionCcittRle = 2,  // modified Huffman
  kCompressionCcittG3 = 3,   // T.4
  kCompressionCcittG4 = 4,   // T.6
  kCompressionOldJpeg = 6,   // JPEGInterchangeFormat and its tables
  kCompressionJpeg = 7,
};

enum Photometric : uint16_t {
  kPhotometricMinIsWhite = 0,
  kPhotometricMinIsBlack = 1,
  kPhotometricYCbCr = 6,
};

const uint16_t kOrientationTopLeft = 1;
const uint16_t kResolutionUnitInch = 2;
const uint32_t kJpegProcBaseline = 1;

// Bytes of one value: 1 for BYTE, ASCII, SBYTE, UNDEFINED (and type 0); 2 for SHORT, SSHORT; 4
// for LONG, SLONG, FLOAT; 8 for the others.
uint32_t TypeSize(uint16_t type);

// Random access to a file's bytes. Reads and writes are all-or-nothing.
class CTiffIo {
 public:
  virtual ~CTiffIo() = default;
  virtual uint32_t Length() = 0;
  virtual bool ReadAt(uint32_t offset, void* buffer, uint32_t count) = 0;
  virtual bool WriteAt(uint32_t offset, const void* data, uint32_t count) = 0;
  // Cuts the file back to `length` bytes (undoing an append that failed half-way).
  virtual bool Truncate(uint32_t length) = 0;
};

struct Tag {
  uint16_t tag = 0;
  uint16_t type = 0;
  uint32_t count = 0;
  std::vector<uint8_t> values;  // count x type size bytes, then 4 zero bytes
  uint32_t ValueBytes() const { return count * TypeSize(type); }
  bool OutOfLine() const { return ValueBytes() > 4; }
  // The first value as an unsigned number (SHORT or LONG and the like), in the list's byte order.
  uint32_t Value(bool bigEndian = false, uint32_t index = 0) const;
  // The index-th 32-bit word of the values (a RATIONAL is two: numerator, denominator).
  uint32_t Word32(bool bigEndian, uint32_t index) const;
};

// The tags of a page being written, in the order added until sorted.
class CTiffTagList {
 public:
  // Copies count values of the type (little-endian). False when the size is out of reach.
  bool Add(uint16_t tag, uint16_t type, uint32_t count, const void* values);
  // By tag number; a later entry with the same tag replaces an earlier one's type, count and
  // values.
  void Sort();
  void Clear() { m_tags.clear(); }
  size_t Count() const { return m_tags.size(); }
  const Tag* Find(uint16_t tag) const;
  const std::vector<Tag>& Tags() const { return m_tags; }

  // Where the strip starts: floor((S + 12 N + 315) / 256) x 256, S being the out-of-line values
  // each rounded up to 16; 512 for an empty list.
  uint32_t DataOffset() const;
  // The sorted list as a file head: "II", 42, 8; the entry count at 8, the entries at 10, the
  // next-directory offset 0; the out-of-line values in tag order from (12 N + 39) rounded down
  // to 16, each 16-aligned. The result ends behind the last value.
  std::vector<uint8_t> BuildHead() const;

 private:
  std::vector<Tag> m_tags;
};

// The head of a JPEG page, the JFIF stream behind it.
const uint32_t kJpegHeadSize = 512;

// The 512-byte head of a JPEG page: 20 entries, the JFIF stream of `jfifLength` bytes at 512,
// its tables at the offsets a baseline stream of one or three components has.
std::vector<uint8_t> BuildJpegHead(uint32_t width, uint32_t height, uint32_t components, uint32_t density,
                                   uint32_t jfifLength);

// A file being read.
class CTiffReader {
 public:
  explicit CTiffReader(CTiffIo& io) : m_io(io) {}

  // Reads the header and walks the directory chain. False when the file is not a TIFF, a
  // directory lies outside the file, the chain comes back to a directory it passed, or there
  // are no pages.
  bool Open();
  bool BigEndian() const { return m_bigEndian; }
  uint32_t PageCount() const { return uint32_t(m_pages.size()); }
  uint32_t DirectoryOffset(uint32_t page) const { return m_pages[page]; }  // 0-based

  // The entries of a directory, values of more than 4 bytes loaded from their offsets. False
  // when any of it lies outside the file.
  bool ReadDirectory(uint32_t offset, std::vector<Tag>& out);

  uint16_t Get16(const uint8_t* p) const;
  uint32_t Get32(const uint8_t* p) const;

 private:
  CTiffIo& m_io;
  bool m_bigEndian = false;
  std::vector<uint32_t> m_pages;
};

// Walks a chain of little-endian directories from the header's first offset: the offsets of the
// directories and the position of the last next-offset field. False on a directory outside the
// file or a loop.
bool WalkChain(CTiffIo& io, std::vector<uint32_t>& directories, uint32_t& lastLink);

// Appends the pages of `page` (a little-endian TIFF file) behind the last page of `target`: the
// bytes go to the end of the target, are linked into its chain and their offsets moved by the
// target's former length. False, with the target unchanged, when the target is not a
// little-endian TIFF or either chain is broken; false too when a write fails.
bool AppendTiff(CTiffIo& target, CTiffIo& page);

}  // namespace tiff

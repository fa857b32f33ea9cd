// Telling image data in memory apart (TIFF, JPEG, GIF, BMP by their first bytes), and a TIFF reader
// that puts the JPEG data of a page compressed with the old JPEG scheme into one decodable block.
// Both read the caller's bytes and never write into them. No Windows headers.
#pragma once
#include <cstddef>
#include <cstdint>
#include <map>
#include <vector>

class CQvImageFileFormatReader {
 public:
  enum Format { Unknown = -1, Tiff = 0, Jpeg = 1, Gif = 2, Bmp = 3 };
  virtual ~CQvImageFileFormatReader() = default;
  virtual bool IsTiff(const uint8_t* bytes, size_t length) const;
  virtual bool IsJpeg(const uint8_t* bytes, size_t length) const;
  virtual bool IsGif(const uint8_t* bytes, size_t length) const;
  virtual bool IsBmp(const uint8_t* bytes, size_t length) const;
  // The first format whose test answers yes, in the order above; -1 for none.
  int GetFormat(const uint8_t* bytes, size_t length) const;
};

class CQvTiffImageFileDirectoryEntry {
 public:
  uint16_t tag = 0;
  uint16_t type = 0;
  uint32_t count = 0;
  // count values of the type's size in host order (a RATIONAL is two 32-bit words).
  std::vector<uint8_t> values;
};

class CQvTiffImagePageInfo {
 public:
  std::map<uint16_t, CQvTiffImageFileDirectoryEntry> entries;
  const CQvTiffImageFileDirectoryEntry* Find(uint16_t tag) const;
};

class QvTiffImage {
 public:
  QvTiffImage() = default;
  ~QvTiffImage();
  QvTiffImage(const QvTiffImage&) = delete;
  QvTiffImage& operator=(const QvTiffImage&) = delete;

  // Forgets the previous pages and parses the buffer (kept by reference, not copied).
  bool LoadFromMemory(const uint8_t* bytes, size_t length);
  // One element as a number: SHORT/SSHORT, LONG/SLONG, RATIONAL/SRATIONAL; false for other types
  // or an index not below the count.
  bool ReadValue(const CQvTiffImageFileDirectoryEntry& entry, uint32_t index, double* value) const;
  // One strip's byte count, or with `sumAll` the sum over all readable elements (0 when missing).
  uint64_t GetStripByteCount(size_t page, uint32_t strip, bool sumAll) const;
  // The page's JPEG data put together (interchange block, then the strips), or null.
  const uint8_t* GetJpegData(const uint8_t* bytes, size_t* length, size_t page);

  size_t PageCount() const { return m_pages.size(); }
  const CQvTiffImagePageInfo& Page(size_t i) const { return m_pages[i]; }
  bool BigEndian() const { return m_bigEndian; }

  // Element size of a field type (0 for an unknown type).
  static uint32_t TypeSize(uint16_t type);

 private:
  uint16_t Read16(const uint8_t* p) const;
  uint32_t Read32(const uint8_t* p) const;
  bool ReadNumber(const CQvTiffImagePageInfo& page, uint16_t tag, uint32_t index, uint64_t* value) const;

  const uint8_t* m_bytes = nullptr;
  size_t m_length = 0;
  bool m_bigEndian = false;
  bool m_parsed = false;
  std::vector<CQvTiffImagePageInfo> m_pages;
  uint8_t* m_output = nullptr;
  size_t m_outputCapacity = 0;
};

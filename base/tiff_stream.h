// CTiffStream: the small TIFF library under the TIFF image-file classes. Writing keeps the tag
// list of one page, reserves the head in front of the strip, writes the strip line by line
// (uncompressed or Group 4) and the directory at Close; JPEG pages are encoded at Close through
// the JPEG codec library and wrapped in a fixed head. Reading counts the pages, reads a page's
// directory and decodes its strips. Every operation returns 0 or -1 unless said otherwise.
#pragma once
#include <cstdint>
#include <memory>
#include <vector>

#include "bi_decode.h"
#include "g4_encoder.h"
#include "qel_file.h"
#include "tiff_format.h"

// CG4Sink over a file: bytes go to the file's current position.
class CQelFileSink : public CG4Sink {
 public:
  explicit CQelFileSink(CQelFile* file) : m_file(file) {}
  bool Write(const void* data, unsigned long count) override;

 private:
  CQelFile* m_file;
};

class CTiffStream {
 public:
  // Pseudo-field of the JPEG quality.
  static const uint32_t kFieldJpegQuality = 65537;

  CTiffStream();
  ~CTiffStream();
  CTiffStream(const CTiffStream&) = delete;
  CTiffStream& operator=(const CTiffStream&) = delete;

  // mode "r" or "w". By path, "w" creates a new file and fails when one exists. The stream
  // itself is the handle; null on failure.
  CTiffStream* Open(const char* path, const char* mode);
  CTiffStream* OpenOnFile(CQelFile* file, const char* mode);
  int Close(CTiffStream* handle);
  // Ends the stream without finishing the page: nothing more is written or encoded.
  void Discard(CTiffStream* handle);

  // Reading.
  int32_t GetPageCount(CTiffStream* handle);
  int SetDirectory(CTiffStream* handle, int32_t page);  // 1-based
  // Width, length, bits per sample, compression, photometric interpretation, samples per pixel,
  // the two resolutions and the JPEG quality.
  int GetField(CTiffStream* handle, uint32_t tag, int32_t* value);
  int ReadScanlines(CTiffStream* handle, void* buffer, int32_t bytesPerLine);

  // Writing.
  int SetField(CTiffStream* handle, uint32_t tag, uint32_t count, int32_t value);
  int AddTag(CTiffStream* handle, uint16_t tag, uint16_t type, uint32_t count, const void* values);
  int WriteScanline(CTiffStream* handle, const void* line, int32_t count);

  int GetMode() const { return m_mode; }
  uint32_t GetStripByteCount() const { return m_stripBytes; }
  uint32_t GetDataOffset() const { return m_dataOffset; }

 private:
  bool Valid(CTiffStream* handle, int mode) const { return handle == this && m_mode == mode; }
  void ResetFields();
  void Release();
  bool ReadCurrentDirectory(uint32_t offset);
  bool StartStrip();
  int CloseWriting();
  int CloseJpeg();
  bool WriteHead();
  bool ReadStripsUncompressed(uint8_t* buffer, int32_t bytesPerLine);
  bool ReadStripsCcitt(uint8_t* buffer, int32_t bytesPerLine);
  bool ReadJpeg(uint8_t* buffer, int32_t bytesPerLine);
  int32_t StripCount() const;

  char m_path[260];
  int m_mode = 0;  // 0 closed, 'r', 'w'
  uint16_t m_byteOrder = 0;
  int32_t m_pageCount = 0;
  CBiDecode m_decoder;
  CQelFile m_ownFile;
  CQelFile* m_file = nullptr;
  const uint8_t* m_image = nullptr;  // the page's first line, the JPEG encoder's source
  int32_t m_width = 0, m_length = 0, m_bitsPerSample = 0, m_samplesPerPixel = 0, m_compression = 0;
  int32_t m_photometric = 0, m_rowsPerStrip = 0;
  int32_t m_xResolution = 0, m_yResolution = 0;
  std::vector<uint32_t> m_stripOffsets, m_stripByteCounts;
  int32_t m_lineCount = 0;
  uint32_t m_jpegProc = 0, m_jpegOffset = 0, m_jpegLength = 0;
  int32_t m_jpegQuality = 75;
  CG4Encoder m_coder;
  uint32_t m_directoryOffset = 0;
  int32_t m_directoryIndex = 0;
  tiff::CTiffTagList m_tags;
  std::vector<tiff::Tag> m_readTags;
  uint32_t m_dataOffset = 0;
  uint32_t m_stripBytes = 0;
  std::unique_ptr<tiff::CTiffIo> m_io;
  std::vector<uint32_t> m_directories;
};

// Random access to a CQelFile for the TIFF layout code.
class CQelFileIo : public tiff::CTiffIo {
 public:
  explicit CQelFileIo(CQelFile* file) : m_file(file) {}
  uint32_t Length() override;
  bool ReadAt(uint32_t offset, void* buffer, uint32_t count) override;
  bool WriteAt(uint32_t offset, const void* data, uint32_t count) override;
  bool Truncate(uint32_t length) override;

 private:
  CQelFile* m_file;
};

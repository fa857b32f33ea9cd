/*
 * Reads and writes TIFF pages on a file object, with the stream itself serving as the handle that
 * its calls check together with the open mode. When writing, the first scanline reserves a zeroed
 * head, the strip data goes behind it, and Close puts the finished directory into the reserved
 * room; a JPEG page is instead encoded as a whole at Close, from the image pointer remembered at
 * the first scanline. When reading, opening collects the offsets of the page directories and loads
 * the first, SetDirectory moves to another, and ReadScanlines decodes the current page by its
 * compression. Close and Discard both end in Release, after which the stream can be opened again.
 */
#include "tiff_stream.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "file_access.h"
#include "jpeg_marker_reader.h"
#include "qel_jpeg_library.h"

namespace {

// Serves as the buffer size in CopyFile and as the target size of a piece in
// ReadStripsUncompressed.
const uint32_t kCopyPiece = 65536;
// ReadCurrentDirectory enforces both limits, so the 32-bit line sizes computed later cannot
// overflow: 3 bytes for each of 1 << 20 pixels is about 3 million.
const int32_t kMaxDimension = 1 << 20;          // pixels or lines of a page read
const uint64_t kMaxPageBytes = uint64_t(1) << 30;  // bytes of a page read

// A temporary file name in the system's temporary folder, deleted with this object.
class CTempFileName {
 public:
  explicit CTempFileName(const char* prefix) {
    m_name[0] = 0;
    char folder[MAX_PATH];
    DWORD n = GetTempPathA(MAX_PATH, folder);
    // GetTempPathA returns the size it needs when the folder does not fit, hence the test against
    // MAX_PATH. With 0 as its number GetTempFileNameA also creates the file, which reserves the
    // name. An empty m_name marks failure for Valid and the destructor.
    if (n == 0 || n >= MAX_PATH || !GetTempFileNameA(folder, prefix, 0, m_name)) m_name[0] = 0;
  }
  ~CTempFileName() {
    if (m_name[0]) DeleteFileA(m_name);
  }
  // A copy would delete the same file a second time, possibly while the other object still uses
  // it.
  CTempFileName(const CTempFileName&) = delete;
  CTempFileName& operator=(const CTempFileName&) = delete;
  bool Valid() const { return m_name[0] != 0; }
  const char* Name() const { return m_name; }

 private:
  char m_name[MAX_PATH];
};

// Exchanges the first and third byte of every pixel of `rows` rows.
void SwapRedBlue(uint8_t* image, int32_t width, int32_t rows, int32_t rowBytes) {
  // Padding at the end of a row is left alone. Running the exchange twice restores the image,
  // which CloseJpeg relies on.
  for (int32_t y = 0; y < rows; ++y) {
    uint8_t* p = image + size_t(y) * size_t(rowBytes);
    for (int32_t x = 0; x < width; ++x, p += 3) std::swap(p[0], p[2]);
  }
}

void Complement(uint8_t* p, size_t n) {
  for (size_t i = 0; i < n; ++i) p[i] = uint8_t(~p[i]);
}

// Both files are left positioned behind the copied bytes. On failure the target may already hold
// some of the pieces.
bool CopyFile(CQelFile& from, uint32_t fromOffset, uint32_t count, CQelFile& to, uint32_t toOffset) {
  std::unique_ptr<uint8_t[]> piece(new (std::nothrow) uint8_t[kCopyPiece]);
  if (!piece) return false;
  if (from.Seek(LONG(fromOffset), FILE_BEGIN) != fromOffset || to.Seek(LONG(toOffset), FILE_BEGIN) != toOffset) {
    return false;
  }
  while (count > 0) {
    // 150000 bytes go over as 65536, 65536 and 18928; a read that comes up short counts as
    // failure.
    DWORD n = std::min(count, kCopyPiece);
    if (from.Read(piece.get(), n) != n || !WriteAll(&to, piece.get(), n)) return false;
    count -= n;
  }
  return true;
}

}  // namespace

// The data lands at the file's current position, so CTiffStream seeks to the end of the strip
// before it hands this sink to the coder.
bool CQelFileSink::Write(const void* data, unsigned long count) {
  return WriteAll(m_file, data, uint32_t(count));
}

uint32_t CQelFileIo::Length() {
  // Asked of the end position: a memory file has no path and reports no length of its own.
  DWORD position = m_file->GetPosition();
  DWORD end = m_file->Seek(0, FILE_END);
  m_file->Seek(LONG(position), FILE_BEGIN);
  // A failed seek counts as length 0, so the truncation checks of the readers then reject the
  // page.
  return end == INVALID_SET_FILE_POINTER ? 0 : end;
}

bool CQelFileIo::ReadAt(uint32_t offset, void* buffer, uint32_t count) {
  if (m_file->Seek(LONG(offset), FILE_BEGIN) != offset) return false;
  // A short read is a failure, and the buffer may then be partly filled. A count of 0 needs only
  // the seek to succeed.
  return count == 0 || m_file->Read(buffer, count) == count;
}

bool CQelFileIo::WriteAt(uint32_t offset, const void* data, uint32_t count) {
  if (m_file->Seek(LONG(offset), FILE_BEGIN) != offset) return false;
  return WriteAll(m_file, data, count);
}

bool CQelFileIo::Truncate(uint32_t length) {
  // SetEndOfFile cuts at the current position, so the seek has to come first; the position stays
  // at the new end.
  return m_file->Seek(LONG(length), FILE_BEGIN) == length && m_file->SetEndOfFile();
}

// ---------------------------------------------------------------------------------------------

CTiffStream::CTiffStream() { m_path[0] = 0; }

CTiffStream::~CTiffStream() {
  // A non-empty m_path means that Open opened m_ownFile; a file passed to OpenOnFile is left to
  // its caller. No directory is written here, so a page being written has to be ended with Close.
  if (m_path[0]) m_ownFile.Close();
}

void CTiffStream::ResetFields() {
  // Tags and counters of the last page must not leak into the next one. m_jpegQuality is not among
  // the fields reset and carries over.
  m_image = nullptr;
  m_width = m_length = m_bitsPerSample = m_samplesPerPixel = m_compression = 0;
  m_photometric = m_rowsPerStrip = m_xResolution = m_yResolution = 0;
  m_stripOffsets.clear();
  m_stripByteCounts.clear();
  m_lineCount = 0;
  m_jpegProc = m_jpegOffset = m_jpegLength = 0;
  m_tags.Clear();
  m_readTags.clear();
  m_dataOffset = 0;
  m_stripBytes = 0;
}

CTiffStream* CTiffStream::Open(const char* path, const char* mode) {
  // The length test leaves room for the terminator that strcpy adds below.
  if (m_mode != 0 || !path || !mode || std::strlen(path) >= sizeof m_path) return nullptr;
  if (mode[0] == 'r') {
    m_ownFile.SetAccessRead();
    m_ownFile.SetModeOpenExisting();
  } else if (mode[0] == 'w') {
    m_ownFile.SetModeCreateNew();
  } else {
    return nullptr;
  }
  if (!m_ownFile.Open(path)) return nullptr;
  // The path is stored only once the file is open, because a non-empty m_path tells Release and
  // the destructor to close it; the failure branch below clears it again for the same reason.
  std::strcpy(m_path, path);
  if (!OpenOnFile(&m_ownFile, mode)) {
    m_ownFile.Close();
    m_path[0] = 0;
    return nullptr;
  }
  return this;
}

CTiffStream* CTiffStream::OpenOnFile(CQelFile* file, const char* mode) {
  // One stream handles one open file at a time. m_mode is set only when an open has succeeded, so
  // after a failure here the stream can be tried again.
  if (m_mode != 0 || !file || !mode || (mode[0] != 'r' && mode[0] != 'w')) return nullptr;
  ResetFields();
  // The file is only borrowed: it has to stay alive until Close or Discard, since the decoder and
  // m_io use it too.
  m_file = file;
  m_decoder.SetFile(file);
  m_io.reset(new (std::nothrow) CQelFileIo(file));
  if (!m_io) return nullptr;
  if (mode[0] == 'w') {
    m_mode = 'w';
    return this;
  }
  tiff::CTiffReader reader(*m_io);
  if (!reader.Open()) return nullptr;
  m_byteOrder = reader.BigEndian() ? tiff::kByteOrderBig : tiff::kByteOrderLittle;
  m_directories.clear();
  for (uint32_t i = 0; i < reader.PageCount(); ++i) m_directories.push_back(reader.DirectoryOffset(i));
  m_pageCount = int32_t(m_directories.size());
  if (!ReadCurrentDirectory(m_directories[0])) return nullptr;
  m_directoryIndex = 0;
  m_mode = 'r';
  return this;
}

// Release runs even when CloseWriting fails, so the handle is closed after either result; only a
// wrong handle or a stream that is not open leaves everything as it was.
int CTiffStream::Close(CTiffStream* handle) {
  if (handle != this || m_mode == 0) return -1;
  int result = m_mode == 'w' ? CloseWriting() : 0;
  Release();
  return result;
}

// Ends a page without writing its directory. Bytes already written stay in the file, so the caller
// has to throw the file away, as CTiffFile does with its memory file.
void CTiffStream::Discard(CTiffStream* handle) {
  if (handle != this || m_mode == 0) return;
  Release();
}

void CTiffStream::Release() {
  m_image = nullptr;
  if (m_path[0]) {
    m_ownFile.Close();
    m_path[0] = 0;
  }
  m_stripOffsets.clear();
  m_stripByteCounts.clear();
  m_readTags.clear();
  m_tags.Clear();
  m_io.reset();
  // The page fields keep their values until the next open resets them; mode 0 is what makes
  // GetField and the other mode-checked calls refuse the handle.
  m_mode = 0;
}

// ---------------------------------------------------------------------------------------------
// Reading.

int32_t CTiffStream::GetPageCount(CTiffStream* handle) { return handle == this ? m_pageCount : 0; }

int CTiffStream::SetDirectory(CTiffStream* handle, int32_t page) {
  // Pages count from 1 and the list from 0: page 3 loads m_directories[2] and sets
  // m_directoryIndex to 2.
  if (!Valid(handle, 'r') || page <= 0 || page > m_pageCount) return -1;
  if (!ReadCurrentDirectory(m_directories[size_t(page - 1)])) {
    // A page that cannot be loaded leaves the stream on the page it was on, which is why
    // CTiffFile::Open can ignore the result and stay on page 1.
    ReadCurrentDirectory(m_directories[size_t(m_directoryIndex)]);
    return -1;
  }
  m_directoryIndex = page - 1;
  return 0;
}

// Everything is parsed into locals and checked first; the members change only after the last
// check, so a bad directory cannot leave a half-loaded page.
bool CTiffStream::ReadCurrentDirectory(uint32_t offset) {
  tiff::CTiffReader reader(*m_io);
  std::vector<tiff::Tag> tags;
  // The byte order is the file's; the reader learns it from the header again.
  if (!reader.Open() || !reader.ReadDirectory(offset, tags)) return false;
  const bool be = reader.BigEndian();
  // These values stand in for tags the directory lacks. Width and length have no usable default:
  // left at 0, they make the page fail the check below.
  int32_t width = 0, length = 0, bits = 1, samples = 1, compression = tiff::kCompressionNone;
  int32_t photometric = tiff::kPhotometricMinIsWhite, rows = 0;
  int32_t xres = 0, yres = 0;
  uint32_t jpegProc = 0, jpegOffset = 0, jpegLength = 0;
  std::vector<uint32_t> offsets, counts;
  for (const tiff::Tag& t : tags) {
    switch (t.tag) {
      case tiff::kTagImageWidth: width = int32_t(t.Value(be)); break;
      case tiff::kTagImageLength: length = int32_t(t.Value(be)); break;
      case tiff::kTagBitsPerSample: bits = int32_t(t.Value(be)); break;  // the first of several values
      case tiff::kTagCompression: compression = int32_t(t.Value(be)); break;
      case tiff::kTagPhotometricInterpretation: photometric = int32_t(t.Value(be)); break;
      case tiff::kTagSamplesPerPixel: samples = int32_t(t.Value(be)); break;
      // TIFF allows 0xFFFFFFFF here for a single strip. The cap keeps it from turning negative,
      // and it is then reduced to the page length below.
      case tiff::kTagRowsPerStrip: rows = int32_t(std::min<uint32_t>(t.Value(be), 0x7FFFFFFF)); break;
      case tiff::kTagStripOffsets:
      case tiff::kTagStripByteCounts: {
        std::vector<uint32_t>& list = t.tag == tiff::kTagStripOffsets ? offsets : counts;
        list.resize(t.count);
        for (uint32_t i = 0; i < t.count; ++i) list[i] = t.Value(be, i);
        break;
      }
      case tiff::kTagXResolution:
      case tiff::kTagYResolution: {
        // A resolution is a fraction: 3000000 over 10000 gives 300, with any remainder dropped. A
        // zero denominator gives 0 instead of a division by zero.
        uint32_t num = t.Word32(be, 0), den = t.Word32(be, 1);
        int32_t dpi = den ? int32_t(std::min<uint32_t>(num / den, 0x7FFFFFFF)) : 0;
        (t.tag == tiff::kTagXResolution ? xres : yres) = dpi;
        break;
      }
      case tiff::kTagJpegProc: jpegProc = t.Value(be); break;
      case tiff::kTagJpegInterchangeFormat: jpegOffset = t.Value(be); break;
      case tiff::kTagJpegInterchangeFormatLength: jpegLength = t.Value(be); break;
      default: break;
    }
  }
  // Values above 0x7FFFFFFF have become negative in the conversion and are rejected here as well.
  if (width <= 0 || length <= 0 || width > kMaxDimension || length > kMaxDimension) return false;
  if (bits <= 0 || bits > 16 || samples <= 0 || samples > 4) return false;
  // Lines are rounded up to whole bytes: 1728 one-bit pixels take 216 bytes, so 2200 lines take
  // 475200. The 64-bit arithmetic keeps the product from wrapping before it is compared.
  if ((uint64_t(width) * uint64_t(bits * samples) + 7) / 8 * uint64_t(length) > kMaxPageBytes) return false;
  m_width = width;
  m_length = length;
  m_bitsPerSample = bits;
  m_samplesPerPixel = samples;
  m_compression = compression;
  m_photometric = photometric;
  m_rowsPerStrip = rows > 0 && rows < length ? rows : length;  // 0 means the length
  m_xResolution = xres;
  m_yResolution = yres;
  m_jpegProc = jpegProc;
  m_jpegOffset = jpegOffset;
  m_jpegLength = jpegLength;
  m_stripOffsets.swap(offsets);
  m_stripByteCounts.swap(counts);
  m_readTags.swap(tags);
  m_directoryOffset = offset;
  m_byteOrder = be ? tiff::kByteOrderBig : tiff::kByteOrderLittle;
  return true;
}

int CTiffStream::GetField(CTiffStream* handle, uint32_t tag, int32_t* value) {
  // Works in both modes, so a writer can read back what SetField stored. After kCompressionJpeg
  // was set, the compression comes back as kCompressionOldJpeg.
  if (handle != this || m_mode == 0 || !value) return -1;
  switch (tag) {
    case tiff::kTagImageWidth: *value = m_width; return 0;
    case tiff::kTagImageLength: *value = m_length; return 0;
    case tiff::kTagBitsPerSample: *value = m_bitsPerSample; return 0;
    case tiff::kTagCompression: *value = m_compression; return 0;
    case tiff::kTagPhotometricInterpretation: *value = m_photometric; return 0;
    case tiff::kTagSamplesPerPixel: *value = m_samplesPerPixel; return 0;
    case tiff::kTagXResolution: *value = m_xResolution; return 0;
    case tiff::kTagYResolution: *value = m_yResolution; return 0;
    case kFieldJpegQuality: *value = m_jpegQuality; return 0;
    default: return -1;
  }
}

// Rounds up so that a shorter last strip counts: 100 lines at 32 per strip make 4 strips, the last
// with 4 lines. m_rowsPerStrip is at least 1 once a directory has been loaded.
int32_t CTiffStream::StripCount() const { return (m_length + m_rowsPerStrip - 1) / m_rowsPerStrip; }

int CTiffStream::ReadScanlines(CTiffStream* handle, void* buffer, int32_t bytesPerLine) {
  // The whole page is read in one call, so the buffer has to hold m_length rows of bytesPerLine
  // bytes. When -1 is returned, some rows may already have been written.
  if (!Valid(handle, 'r') || !buffer || bytesPerLine <= 0) return -1;
  uint8_t* out = static_cast<uint8_t*>(buffer);
  bool ok;
  switch (m_compression) {
    case tiff::kCompressionNone: ok = ReadStripsUncompressed(out, bytesPerLine); break;
    case tiff::kCompressionCcittRle:
    case tiff::kCompressionCcittG3:
    case tiff::kCompressionCcittG4: ok = ReadStripsCcitt(out, bytesPerLine); break;
    case tiff::kCompressionOldJpeg: ok = ReadJpeg(out, bytesPerLine); break;
    default: ok = false; break;  // kCompressionJpeg and unknown ones: nothing can be read
  }
  return ok ? 0 : -1;
}

bool CTiffStream::ReadStripsUncompressed(uint8_t* buffer, int32_t bytesPerLine) {
  const int32_t bitsPerPixel = m_bitsPerSample * m_samplesPerPixel;
  uint32_t lineSize;
  // Lines in the file are padded to whole bytes only: 13 one-bit pixels take 2 bytes, 5 four-bit
  // pixels take 3.
  switch (bitsPerPixel) {
    case 1: lineSize = uint32_t(m_width + 7) / 8; break;
    case 4: lineSize = uint32_t(m_width + 1) / 2; break;
    case 8: lineSize = uint32_t(m_width); break;
    case 16: lineSize = 2 * uint32_t(m_width); break;
    case 24: lineSize = 3 * uint32_t(m_width); break;
    default: return false;
  }
  // Callers get one-bit pages with 0 as white and deeper pages with 0 as black, whatever the file
  // uses; CTiffFile::ReadImage marks the image accordingly.
  const bool invert = bitsPerPixel == 1 ? m_photometric != tiff::kPhotometricMinIsWhite
                                        : m_photometric == tiff::kPhotometricMinIsWhite;
  // Rows are cut to the caller's step if that is shorter; bytes of a longer row beyond the line
  // are not touched.
  const uint32_t copy = std::min(lineSize, uint32_t(bytesPerLine));
  const uint32_t fileLength = m_io->Length();
  const int32_t strips = StripCount();
  if (m_stripOffsets.size() < size_t(strips)) return false;
  // A strip is read in pieces of whole lines.
  const uint32_t linesPerPiece = std::max<uint32_t>(1, kCopyPiece / lineSize);
  // At 7440 bytes a line, a piece holds 8 lines (59520 bytes). A line longer than kCopyPiece still
  // gets a buffer of one full line.
  std::unique_ptr<uint8_t[]> piece(new (std::nothrow) uint8_t[size_t(linesPerPiece) * lineSize]);
  if (!piece) return false;
  int32_t line = 0;
  for (int32_t s = 0; s < strips; ++s) {
    // line runs on across the strips, so the last strip gets just what remains and the buffer is
    // never filled beyond m_length rows.
    const int32_t lines = std::min(m_rowsPerStrip, m_length - line);
    // The size comes from the line size, not from the strip byte counts, and is added in 64 bits
    // so that a large offset cannot wrap past the check.
    const uint64_t end = uint64_t(m_stripOffsets[size_t(s)]) + uint64_t(lines) * lineSize;
    if (end > fileLength) return false;  // a truncated strip
    for (int32_t done = 0; done < lines;) {
      uint32_t n = std::min<uint32_t>(linesPerPiece, uint32_t(lines - done));
      if (!m_io->ReadAt(m_stripOffsets[size_t(s)] + uint32_t(done) * lineSize, piece.get(), n * lineSize)) return false;
      for (uint32_t i = 0; i < n; ++i) {
        uint8_t* row = buffer + size_t(line) * size_t(bytesPerLine);
        std::memcpy(row, piece.get() + size_t(i) * lineSize, copy);
        if (invert) Complement(row, copy);
        ++line;
      }
      done += int32_t(n);
    }
  }
  return true;
}

bool CTiffStream::ReadStripsCcitt(uint8_t* buffer, int32_t bytesPerLine) {
  if (m_bitsPerSample != 1 || m_samplesPerPixel != 1) return false;
  const int32_t strips = StripCount();
  // Both lists come from the file and may be shorter than the strip count computed from the page
  // length; the loop indexes them without further tests.
  if (m_stripOffsets.size() < size_t(strips) || m_stripByteCounts.size() < size_t(strips)) return false;
  const uint32_t fileLength = m_io->Length();
  const uint32_t lineBytes = std::min(uint32_t(m_width + 7) / 8, uint32_t(bytesPerLine));
  int32_t line = 0;
  for (int32_t s = 0; s < strips; ++s) {
    const int32_t lines = std::min(m_rowsPerStrip, m_length - line);
    const uint32_t offset = m_stripOffsets[size_t(s)];
    if (uint64_t(offset) + m_stripByteCounts[size_t(s)] > fileLength) return false;  // a truncated strip
    // The decoder reads from the file's current position, so each strip needs its own seek. It is
    // told the number of lines, while the byte count serves only for the truncation check.
    if (m_file->Seek(LONG(offset), FILE_BEGIN) != offset) return false;
    uint8_t* dest = buffer + size_t(line) * size_t(bytesPerLine);
    int r = m_compression == tiff::kCompressionCcittRle  ? m_decoder.DecodeMH(m_width, lines, dest, bytesPerLine)
            : m_compression == tiff::kCompressionCcittG3 ? m_decoder.DecodeT4(m_width, lines, dest, bytesPerLine)
                                                         : m_decoder.DecodeT6(m_width, lines, dest, bytesPerLine);
    if (r != 0) return false;
    // The decoded rows are taken as min-is-white, so a page with any other photometric value is
    // complemented to keep the result the same as for uncompressed one-bit pages.
    if (m_photometric != tiff::kPhotometricMinIsWhite)
      for (int32_t i = 0; i < lines; ++i) Complement(dest + size_t(i) * size_t(bytesPerLine), lineBytes);
    line += lines;
  }
  return true;
}

bool CTiffStream::ReadJpeg(uint8_t* buffer, int32_t bytesPerLine) {
  if (m_jpegOffset == 0 || m_stripByteCounts.empty()) return false;
  CQelJpegLibrary library;
  QELJPEG_READ read = library.GetRead();
  CTempFileName temp("tc");
  if (!read || !temp.Valid()) return false;
  const uint32_t fileLength = m_io->Length();
  if (m_jpegOffset >= fileLength) return false;
  // The sum is an upper bound for the stream's length, and the next line cuts it to what the file
  // holds: offset 600 in a file of 10000 bytes with 9400 in both fields gives 18800, cut to 9400.
  uint64_t count = uint64_t(m_stripByteCounts[0]) + m_jpegLength;
  count = std::min<uint64_t>(count, fileLength - m_jpegOffset);
  {
    // The codec reads by file name, so the stream is copied out first. The inner block ends the
    // life of out before the codec opens the same file.
    CQelFile out;
    out.SetModeCreateAlways();
    if (!out.Open(temp.Name())) return false;
    if (!CopyFile(*m_file, m_jpegOffset, uint32_t(count), out, 0)) return false;
  }
  // The codec gets pointers to copies, so whatever it stores there leaves the page fields
  // unchanged.
  int width = m_width, height = m_length;
  if (read(temp.Name(), buffer, &width, &height, bytesPerLine) != 0) return false;
  if (m_samplesPerPixel == 3) {
    // Limits the exchange to whole pixels inside a row when the caller's step is shorter than the
    // page width.
    const int32_t pixels = std::min(m_width, bytesPerLine / 3);
    SwapRedBlue(buffer, pixels, m_length, bytesPerLine);
  }
  return true;
}

// ---------------------------------------------------------------------------------------------
// Writing.

int CTiffStream::SetField(CTiffStream* handle, uint32_t tag, uint32_t /*count*/, int32_t value) {
  // Values are stored unchecked here; WriteScanline rejects unusable sizes and layouts. Fields
  // have to be set before the first scanline, since StartStrip builds the directory from them.
  if (!Valid(handle, 'w')) return -1;
  switch (tag) {
    case tiff::kTagImageWidth: m_width = value; return 0;
    case tiff::kTagImageLength: m_length = value; return 0;
    case tiff::kTagBitsPerSample: m_bitsPerSample = value; return 0;
    case tiff::kTagCompression:
      // JPEG pages are written in the old form, with an interchange-format stream.
      m_compression = value == tiff::kCompressionJpeg ? tiff::kCompressionOldJpeg : value;
      return 0;
    case tiff::kTagPhotometricInterpretation: m_photometric = value; return 0;
    case tiff::kTagSamplesPerPixel: m_samplesPerPixel = value; return 0;
    case tiff::kTagRowsPerStrip: m_rowsPerStrip = value; return 0;
    case tiff::kTagXResolution: m_xResolution = value; return 0;
    case tiff::kTagYResolution: m_yResolution = value; return 0;
    case kFieldJpegQuality:
      // A quality that was never set reaches here as 0: the codec's usual 75 then.
      m_jpegQuality = value <= 0 ? 75 : std::min(value, 100);
      return 0;
    default: return -1;
  }
}

int CTiffStream::AddTag(CTiffStream* handle, uint16_t tag, uint16_t type, uint32_t count, const void* values) {
  // The room in front of the strip is measured at the first scanline, so a tag has to be added
  // before it to claim its space. CTiffFile adds a placeholder text early and the real text just
  // before Close.
  if (!Valid(handle, 'w')) return -1;
  return m_tags.Add(tag, type, count, values) ? 0 : -1;
}

bool CTiffStream::StartStrip() {
  m_stripBytes = 0;
  auto addLong = [&](uint16_t tag, uint32_t v) { m_tags.Add(tag, tiff::kLong, 1, &v); };
  auto addShort = [&](uint16_t tag, uint16_t v) { m_tags.Add(tag, tiff::kShort, 1, &v); };
  // Resolutions are stored as fractions over 1, so 200 becomes 200/1.
  const uint32_t resolutions[2][2] = {{uint32_t(m_xResolution), 1}, {uint32_t(m_yResolution), 1}};
  addLong(tiff::kTagNewSubfileType, 0);
  addLong(tiff::kTagImageWidth, uint32_t(m_width));
  addLong(tiff::kTagImageLength, uint32_t(m_length));
  // A colour page lists the bit depth once for each of its three samples.
  if (m_bitsPerSample != 1 && m_samplesPerPixel != 1) {
    const uint16_t bits[3] = {uint16_t(m_bitsPerSample), uint16_t(m_bitsPerSample), uint16_t(m_bitsPerSample)};
    m_tags.Add(tiff::kTagBitsPerSample, tiff::kShort, 3, bits);
  } else {
    addShort(tiff::kTagBitsPerSample, uint16_t(m_bitsPerSample));
  }
  addShort(tiff::kTagCompression, uint16_t(m_compression));
  addShort(tiff::kTagPhotometricInterpretation,
           m_samplesPerPixel == 1
               ? (m_bitsPerSample == 1 ? tiff::kPhotometricMinIsWhite : tiff::kPhotometricMinIsBlack)
               : tiff::kPhotometricYCbCr);
  addShort(tiff::kTagOrientation, tiff::kOrientationTopLeft);
  addShort(tiff::kTagSamplesPerPixel, uint16_t(m_samplesPerPixel));
  // The page is written as a single strip, so the rows per strip equal the page length.
  addLong(tiff::kTagRowsPerStrip, uint32_t(m_length));
  m_tags.Add(tiff::kTagXResolution, tiff::kRational, 1, resolutions[0]);
  m_tags.Add(tiff::kTagYResolution, tiff::kRational, 1, resolutions[1]);
  addShort(tiff::kTagResolutionUnit, tiff::kResolutionUnitInch);
  // The 0 holds the entry's place; CloseWriting puts in the real offset.
  addLong(tiff::kTagStripOffsets, 0);
  // For JPEG these entries only take part in sizing the reserved room: CloseJpeg writes a head
  // made by BuildJpegHead instead of one made from m_tags.
  if (m_compression == tiff::kCompressionOldJpeg) {
    const uint32_t zeros[3] = {0, 0, 0};
    addLong(tiff::kTagJpegProc, tiff::kJpegProcBaseline);
    addLong(tiff::kTagJpegInterchangeFormat, 0);
    addLong(tiff::kTagJpegInterchangeFormatLength, 0);
    m_tags.Add(tiff::kTagJpegQTables, tiff::kLong, 3, zeros);
    m_tags.Add(tiff::kTagJpegDcTables, tiff::kLong, 3, zeros);
    m_tags.Add(tiff::kTagJpegAcTables, tiff::kLong, 3, zeros);
  }
  // TIFF wants directory entries in ascending tag order, and they were added in another.
  m_tags.Sort();
  m_dataOffset = m_tags.DataOffset();
  std::vector<uint8_t> zeros(m_dataOffset, 0);
  return m_io->WriteAt(0, zeros.data(), m_dataOffset);
}

int CTiffStream::WriteScanline(CTiffStream* handle, const void* line, int32_t count) {
  // With several lines in one call the rows must follow each other without padding; a caller whose
  // rows are padded passes one line at a time, as CTiffFile::WriteLines does.
  if (!Valid(handle, 'w') || !line || count <= 0) return -1;
  if (m_samplesPerPixel != 1 && m_samplesPerPixel != 3) return -1;
  if (m_bitsPerSample != 1 && m_bitsPerSample != 4 && m_bitsPerSample != 8) return -1;
  if (m_bitsPerSample == 1 && m_samplesPerPixel == 3) return -1;
  if (m_width <= 0 || m_length <= 0) return -1;
  if (m_lineCount == 0) {
    // For JPEG this pointer has to stay valid until Close and lead to the whole page, in rows
    // padded to 4 bytes.
    m_image = static_cast<const uint8_t*>(line);
    // JPEG returns before any line is counted, so the count is set here to keep a second call from
    // starting the strip again.
    if (m_compression == tiff::kCompressionOldJpeg) m_lineCount = 1;
    if (!StartStrip()) return -1;
  }
  if (m_compression == tiff::kCompressionOldJpeg) return 0;  // the whole page is encoded from the image at Close
  const uint8_t* src = static_cast<const uint8_t*>(line);
  const int32_t bitsPerPixel = m_bitsPerSample * m_samplesPerPixel;
  if (m_lineCount + count > m_length) return -1;  // never more lines than the page has
  if (bitsPerPixel == 1 && m_compression == tiff::kCompressionCcittG4) {
    CQelFileSink sink(m_file);
    const uint32_t lineBytes = uint32_t(m_width + 7) / 8;
    // Coded data continues where the last call stopped: with the strip at 300 and 1200 bytes
    // written, the seek goes to 1500.
    if (m_file->Seek(LONG(m_dataOffset + m_stripBytes), FILE_BEGIN) != m_dataOffset + m_stripBytes) return -1;
    unsigned long bytes = 0;
    // m_coder is a member because Group 4 codes each line against the one before it, also across
    // calls; the end of the data is written by Finish in CloseWriting.
    int r = m_coder.CodeLines(m_width, src, count, long(lineBytes), sink, &bytes);
    m_stripBytes += uint32_t(bytes);
    m_lineCount += count;
    return r == 0 ? 0 : -1;
  }
  if (m_compression != tiff::kCompressionNone) return 0;
  uint32_t lineSize;
  switch (bitsPerPixel) {
    case 1: lineSize = uint32_t(m_width + 7) / 8; break;
    case 4: lineSize = uint32_t(m_width + 1) / 2; break;
    case 8: lineSize = uint32_t(m_width); break;
    case 24: lineSize = 3 * uint32_t(m_width); break;
    default: return -1;  // 4 bits in three samples: no layout for it
  }
  for (int32_t i = 0; i < count; ++i) {
    if (!m_io->WriteAt(m_dataOffset + uint32_t(m_lineCount) * lineSize, src + size_t(i) * lineSize, lineSize)) {
      return -1;
    }
    m_stripBytes += lineSize;
    ++m_lineCount;
  }
  return 0;
}

bool CTiffStream::WriteHead() {
  std::vector<uint8_t> head = m_tags.BuildHead();
  // The strip already lies at m_dataOffset, so a longer head would overwrite its first bytes.
  if (head.size() > m_dataOffset) {
    // Only a long text can outgrow the room in front of the strip: it is cut to fit.
    uint32_t over = uint32_t(head.size() - m_dataOffset);
    const tiff::Tag* text = nullptr;
    // Without a break, the last text stored outside its directory entry is the one chosen.
    for (const tiff::Tag& t : m_tags.Tags())
      if (t.type == tiff::kAscii && t.OutOfLine()) text = &t;
    if (!text || text->count < over) return false;
    // A copy is taken because Add changes the list that text points into.
    tiff::Tag cut = *text;
    // The text loses its end: a head of 420 bytes in a room of 400 cuts a text of 150 bytes to
    // 130. The head is then built and measured again.
    m_tags.Add(cut.tag, cut.type, cut.count - over, cut.values.data());
    m_tags.Sort();
    head = m_tags.BuildHead();
    if (head.size() > m_dataOffset) return false;
  }
  return m_io->WriteAt(0, head.data(), uint32_t(head.size()));
}

int CTiffStream::CloseWriting() {
  if (m_compression == tiff::kCompressionOldJpeg) return CloseJpeg();
  if (m_lineCount == 0 && !StartStrip()) return -1;  // a page without lines still gets its head
  bool ok = true;
  if (m_bitsPerSample == 1 && m_samplesPerPixel == 1 && m_compression == tiff::kCompressionCcittG4) {
    CQelFileSink sink(m_file);
    unsigned long bytes = 0;
    ok = m_file->Seek(LONG(m_dataOffset + m_stripBytes), FILE_BEGIN) == m_dataOffset + m_stripBytes &&
         m_coder.Finish(sink, &bytes) == 0;
    // The closing bytes of the coder belong to the strip, so they are counted before the byte
    // count goes into the directory.
    m_stripBytes += uint32_t(bytes);
  }
  const uint16_t unit = tiff::kResolutionUnitInch;
  m_tags.Add(tiff::kTagResolutionUnit, tiff::kShort, 1, &unit);
  m_tags.Add(tiff::kTagStripOffsets, tiff::kLong, 1, &m_dataOffset);
  m_tags.Add(tiff::kTagStripByteCounts, tiff::kLong, 1, &m_stripBytes);
  m_tags.Sort();
  // WriteHead stands first so that the directory is written even when finishing the strip failed;
  // the result is still -1 then.
  ok = WriteHead() && ok;
  return ok ? 0 : -1;
}

int CTiffStream::CloseJpeg() {
  // Without a scanline there is no image to encode, so a JPEG page with no lines fails here,
  // unlike the other compressions.
  if (!m_image || (m_samplesPerPixel != 1 && m_samplesPerPixel != 3)) return -1;
  CTempFileName temp("tc");
  if (!temp.Valid()) return -1;
  {
    CQelJpegLibrary library;
    QELJPEG_SAVE save = library.GetSave();
    if (!save) return -1;
    int r;
    if (m_samplesPerPixel == 1) {
      // The codec is told that rows are padded to 4 bytes: a width of 5 gives 8 bytes in grey and
      // 16 in colour. The image behind m_image has to be laid out the same way.
      r = save(temp.Name(), m_image, m_width, m_length, m_xResolution, 1, (m_width + 3) / 4 * 4, m_jpegQuality);
    } else {
      // The codec takes B,G,R pixels: the caller's rows are turned round for the call and back.
      const int32_t rowBytes = (3 * m_width + 3) / 4 * 4;
      uint8_t* image = const_cast<uint8_t*>(m_image);
      // The exchange works in the caller's own pixels, which therefore have to be writable. They
      // are restored before the result is looked at, so a failed encoding leaves them unchanged
      // too.
      SwapRedBlue(image, m_width, m_length, rowBytes);
      r = save(temp.Name(), image, m_width, m_length, m_xResolution, 2, rowBytes, m_jpegQuality);
      SwapRedBlue(image, m_width, m_length, rowBytes);
    }
    if (r != 0) return -1;
  }
  CQelFile jfif;
  jfif.SetAccessRead();
  jfif.SetModeOpenExisting();
  if (!jfif.Open(temp.Name())) return -1;
  const uint32_t length = jfif.GetLength();
  CJpegMarkerReader markers(&jfif);
  if (!markers.Walk() || (markers.GetComponents() != 1 && markers.GetComponents() != 3)) return -1;
  // Size, component count and density come from the markers of the encoded file, so the directory
  // describes the stream that is really stored.
  std::vector<uint8_t> head = tiff::BuildJpegHead(uint32_t(markers.GetWidth()), uint32_t(markers.GetHeight()),
                                                  uint32_t(markers.GetComponents()),
                                                  uint32_t(markers.GetXDensity()), length);
  if (!m_io->WriteAt(0, head.data(), uint32_t(head.size()))) return -1;
  // The whole encoded file goes in unchanged at the fixed offset kJpegHeadSize, behind the head
  // just written.
  if (!CopyFile(jfif, 0, length, *m_file, tiff::kJpegHeadSize)) return -1;
  m_dataOffset = tiff::kJpegHeadSize;
  m_stripBytes = length;
  return 0;
}

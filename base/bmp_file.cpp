/*
 * Writes and reads BMP files, converting between bottom-up, blue-first rows in the file and
 * top-down, red-first images. To write, Create lays down headers, a grey palette and an empty
 * pixel area; WriteImage calls then fill it from the page's top line on, with m_linesWritten
 * carrying the place between calls. To read, Open checks the headers and loads the palette,
 * PrepareImage shapes an image to match, and ReadImage fills it. Both directions rely on the
 * headers and m_rowBytes that Create or Open has set.
 */
#include "bmp_file.h"

#include <windows.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "file_access.h"
#include "qel_file.h"
#include "vdx_error.h"

using namespace kt_bmp;

namespace {

[[noreturn]] void Raise(int code) { throw new CVdxError(code); }

uint32_t Grey1(uint32_t i) { return i ? 0x00FFFFFFu : 0u; }
// Repeats the 4-bit level in all six hex digits: 5 becomes 0x555555 and 15 full white.
uint32_t Grey4(uint32_t i) { return i * 0x111111u; }
uint32_t Grey8(uint32_t i) { return i * 0x010101u; }

// A short read counts as failure; a request for 0 bytes succeeds without touching the file.
bool ReadExactly(CQelFile* file, void* buffer, uint32_t n) {
  return n == 0 || file->Read(buffer, n) == n;
}

}  // namespace

CBmpFile::CBmpFile() : m_fileHeader(), m_infoHeader(), m_linesWritten(0), m_rowBytes(0) {
  nFileType = 8;
  SetDefaultExtension("BMP");
}

CBmpFile::~CBmpFile() {}

const uint32_t* CBmpFile::GetPalette() const { return static_cast<const uint32_t*>(m_palette.GetData()); }

uint32_t CBmpFile::GetPaletteCount() const { return m_palette.GetCount(); }

void CBmpFile::SetPalette(uint32_t entries, uint32_t (*entry)(uint32_t)) {
  if (!m_palette.SetCount(entries)) Raise(VDX_NOMEM);
  uint32_t* p = static_cast<uint32_t*>(m_palette.GetData());
  for (uint32_t i = 0; i < entries; ++i) p[i] = entry(i);
}

int CBmpFile::Create(const char* pathPattern, int32_t width, int32_t length, int32_t bitsPerSample,
                     int32_t samplesPerPixel, int32_t xResolution, int32_t yResolution) {
  if (!CImageFile::Create(pathPattern, width, length, bitsPerSample, samplesPerPixel, xResolution, yResolution))
    return 0;
  const int32_t bits = bitsPerSample * samplesPerPixel;
  if (width <= 0 || length <= 0 || (bits != 1 && bits != 4 && bits != 8 && bits != 24)) Raise(VDX_BADPARM);
  // Empties a palette left by an earlier Create or Open: a 24-bit file needs 0 entries, because
  // the count goes into the pixel offset and the header.
  m_palette.SetSize(0);
  if (bits == 1) SetPalette(2, Grey1);
  else if (bits == 4) SetPalette(16, Grey4);
  else if (bits == 8) SetPalette(256, Grey8);
  const uint32_t entries = m_palette.GetCount();

  // Rows are padded to a multiple of 4 bytes: 5 pixels of 24 bits are 120 bits, (120 + 31) / 32 =
  // 4 words, so 16 bytes. 64-bit arithmetic keeps large sizes from wrapping before the limit test.
  const uint64_t rowBytes = (static_cast<uint64_t>(bits) * static_cast<uint64_t>(width) + 31) / 32 * 4;
  const uint64_t imageBytes = rowBytes * static_cast<uint64_t>(length);
  const uint64_t offBits = kHeadersSize + 4ull * entries;
  // The limit is the largest LONG, the type in which offsets are passed to Seek here and in
  // WriteImage.
  if (offBits + imageBytes > 0x7FFFFFFFull) Raise(VDX_BADPARM);
  m_rowBytes = static_cast<uint32_t>(rowBytes);

  m_infoHeader = InfoHeader();
  m_infoHeader.biSize = kInfoHeaderSize;
  m_infoHeader.biWidth = width;
  m_infoHeader.biHeight = length;
  m_infoHeader.biPlanes = 1;
  m_infoHeader.biBitCount = static_cast<uint16_t>(bits);
  m_infoHeader.biSizeImage = static_cast<uint32_t>(imageBytes);
  m_infoHeader.biXPelsPerMeter = DpiToPelsPerMeter(xResolution);
  m_infoHeader.biYPelsPerMeter = DpiToPelsPerMeter(yResolution);
  m_infoHeader.biClrUsed = m_infoHeader.biClrImportant = entries;
  m_fileHeader = FileHeader();
  m_fileHeader.bfType = kSignature;
  m_fileHeader.bfOffBits = static_cast<uint32_t>(offBits);
  m_fileHeader.bfSize = static_cast<uint32_t>(offBits + imageBytes);

  std::vector<uint8_t> head(static_cast<size_t>(offBits));
  EncodeFileHeader(m_fileHeader, head.data());
  EncodeInfoHeader(m_infoHeader, head.data() + kFileHeaderSize);
  const uint32_t* palette = GetPalette();
  // Low byte first turns 0x00RRGGBB into the blue, green, red, zero order of a BMP palette entry.
  for (uint32_t i = 0; i < entries; ++i)
    for (int k = 0; k < 4; ++k) head[kHeadersSize + 4 * i + k] = static_cast<uint8_t>(palette[i] >> (8 * k));
  if (!m_file || !WriteAll(m_file, head.data(), static_cast<uint32_t>(head.size()))) Raise(VDX_BADFILE);
  // Reserve the whole pixel area.
  const uint64_t end = static_cast<uint64_t>(m_file->GetPosition()) + imageBytes;
  // Moves on from the position just behind the palette and sets the file's end there, so that
  // WriteImage can begin with the top line, which lies last in the file.
  if (m_file->Seek(static_cast<LONG>(imageBytes), 1) != end || !m_file->SetEndOfFile()) Raise(VDX_BADFILE);
  m_linesWritten = 0;
  return 1;
}

int CBmpFile::WriteImage(CImageBase* image) {
  if (!image || !m_file || m_rowBytes == 0) return 0;
  const int32_t height = m_infoHeader.biHeight;
  // Lines beyond the page's height are dropped without an error: with 80 of 100 lines written, a
  // 50-line image gives 20, and later calls return 1 without writing.
  const int32_t lines = std::min(image->GetLength(), height - m_linesWritten);
  if (lines <= 0) return 1;
  const int32_t samples = image->GetSamplesPerPixel();
  const bool colour = samples == 3;
  // In colour order 1 a line holds its red, green and blue samples as three runs of bytesPerLine
  // bytes, and GetLineStep leads to the next line.
  const bool planes = colour && image->GetColorOrder() == 1;
  const int32_t bytesPerLine = image->GetBytesPerLine();
  const int32_t step = planes ? image->GetLineStep() : bytesPerLine;
  const uint8_t* src = static_cast<const uint8_t*>(image->GetBits());
  if (!src || bytesPerLine <= 0 || step <= 0 || image->GetBitsPerSample() * samples != m_infoHeader.biBitCount)
    Raise(VDX_BADPARM);
  // Whole lines only: the image's data must hold every line that is read from it.
  const uint64_t lineRead = planes ? static_cast<uint64_t>(step) : static_cast<uint64_t>(bytesPerLine);
  if (static_cast<uint64_t>(step) * static_cast<uint64_t>(lines - 1) + lineRead > image->GetImageSize())
    Raise(VDX_BADPARM);

  std::vector<uint8_t> row;
  try {
    row.assign(m_rowBytes, 0);
  } catch (...) {
    Raise(VDX_NOMEM);
  }
  const uint32_t width = static_cast<uint32_t>(m_infoHeader.biWidth);
  // An image line may be longer or shorter than the file's row, so the smaller length bounds the
  // copy.
  const uint32_t copy = std::min<uint32_t>(m_rowBytes, static_cast<uint32_t>(bytesPerLine));
  // Create's palette makes bit 0 black, so an image whose 0 is white has its bits flipped.
  const bool invert = m_infoHeader.biBitCount == 1 && image->GetMinIsWhite() == 1;
  for (int32_t k = 0; k < lines; ++k, src += step) {
    std::fill(row.begin(), row.end(), 0);
    if (planes) {
      const uint32_t n = std::min<uint32_t>(width, static_cast<uint32_t>(bytesPerLine));
      const uint8_t *r = src, *g = src + bytesPerLine, *b = src + 2 * static_cast<ptrdiff_t>(bytesPerLine);
      for (uint32_t i = 0; i < n; ++i) {
        row[3 * i] = b[i];
        row[3 * i + 1] = g[i];
        row[3 * i + 2] = r[i];
      }
    } else if (colour) {
      const uint32_t n = std::min<uint32_t>(width, copy / 3);
      for (uint32_t i = 0; i < n; ++i) {
        row[3 * i] = src[3 * i + 2];
        row[3 * i + 1] = src[3 * i + 1];
        row[3 * i + 2] = src[3 * i];
      }
    } else if (invert) {
      for (uint32_t i = 0; i < copy; ++i) row[i] = static_cast<uint8_t>(~src[i]);
    } else {
      std::memcpy(row.data(), src, copy);
    }
    const uint32_t line = static_cast<uint32_t>(m_linesWritten + k);
    const uint64_t at = m_fileHeader.bfOffBits + static_cast<uint64_t>(height - 1 - line) * m_rowBytes;
    // A failed seek or write returns 0 instead of raising. m_linesWritten has not moved yet, so a
    // further call starts again at the same line.
    if (m_file->Seek(static_cast<LONG>(at), 0) != at) return 0;
    const uint32_t n = planes ? m_rowBytes : copy;
    if (!WriteAll(m_file, row.data(), n)) return 0;
  }
  m_linesWritten += lines;
  return 1;
}

int CBmpFile::Open(const char* path) {
  if (!CImageFile::Open(path)) return 0;
  uint8_t head[kHeadersSize];
  // Seeking to the end yields the file's length, which CheckLayout takes along with the headers.
  const DWORD end = m_file->Seek(0, 2);
  if (end == INVALID_SET_FILE_POINTER || m_file->Seek(0, 0) != 0) Raise(VDX_BADFILE);
  if (!ReadExactly(m_file, head, kHeadersSize)) Raise(VDX_BADFILE);
  DecodeFileHeader(head, &m_fileHeader);
  DecodeInfoHeader(head + kFileHeaderSize, &m_infoHeader);
  Layout layout;
  if (!CheckLayout(m_fileHeader, m_infoHeader, end, false, &layout)) Raise(VDX_BADFILE);
  m_rowBytes = layout.rowBytes;
  if (!m_palette.SetCount(layout.paletteEntries)) Raise(VDX_NOMEM);
  if (layout.paletteEntries) {
    std::vector<uint8_t> raw(4 * static_cast<size_t>(layout.paletteEntries));
    if (m_file->Seek(layout.paletteOffset, 0) != layout.paletteOffset ||
        !ReadExactly(m_file, raw.data(), static_cast<uint32_t>(raw.size())))
      Raise(VDX_BADFILE);
    uint32_t* palette = static_cast<uint32_t*>(m_palette.GetData());
    // The entry's fourth byte is kept in the top bits, so the colour tests in PrepareImage and
    // ReadImage mask with 0xFFFFFF.
    for (uint32_t i = 0; i < layout.paletteEntries; ++i)
      palette[i] = raw[4 * i] | (raw[4 * i + 1] << 8) | (raw[4 * i + 2] << 16) | (static_cast<uint32_t>(raw[4 * i + 3]) << 24);
  }
  return 1;
}

int CBmpFile::PrepareImage(CImageBase* image) {
  if (!image) return 0;
  const int32_t bits = m_infoHeader.biBitCount;
  const bool colour = bits == 24;
  if (!image->Create(m_infoHeader.biWidth, static_cast<int32_t>(m_rowBytes), m_infoHeader.biHeight,
                     colour ? 8 : bits, colour ? 3 : 1, 0))
    Raise(VDX_NOMEM);
  if (bits == 1 && GetPaletteCount() >= 2) {
    const uint32_t* p = GetPalette();
    // This holds until ReadImage, which sets the flag to 1 for 1-bit files after flipping the bits
    // where needed.
    image->SetMinIsWhite((p[0] & 0xFFFFFF) == 0xFFFFFF && (p[1] & 0xFFFFFF) == 0 ? 1 : 0);
  }
  image->SetResolution(PelsPerMeterToDpi(m_infoHeader.biXPelsPerMeter), PelsPerMeterToDpi(m_infoHeader.biYPelsPerMeter));
  return 1;
}

int CBmpFile::ReadImage(CImageBase* image) {
  if (!image || !m_file || m_rowBytes == 0) return 0;
  // Going back to the first row lets ReadImage be called again on the same file.
  if (m_file->Seek(m_fileHeader.bfOffBits, 0) != m_fileHeader.bfOffBits) Raise(VDX_BADFILE);
  const int32_t bits = m_infoHeader.biBitCount;
  const bool colour = bits == 24;
  const int32_t samples = image->GetSamplesPerPixel();
  const bool planes = colour && image->GetColorOrder() == 1;
  const int32_t bytesPerLine = image->GetBytesPerLine();
  const int32_t step = colour ? image->GetLineStep() : bytesPerLine;
  const int32_t lines = std::min(image->GetLength(), m_infoHeader.biHeight);
  uint8_t* bitsOut = static_cast<uint8_t*>(image->GetBits());
  // The image that PrepareImage made must have the file's depth and room for every line.
  if (!bitsOut || lines <= 0 || bytesPerLine <= 0 || step <= 0 || image->GetBitsPerSample() * samples != bits ||
      static_cast<uint64_t>(step) * static_cast<uint64_t>(lines) > image->GetImageSize())
    Raise(VDX_BADPARM);

  std::vector<uint8_t> row;
  try {
    row.resize(m_rowBytes);
  } catch (...) {
    Raise(VDX_NOMEM);
  }
  const uint32_t width = static_cast<uint32_t>(m_infoHeader.biWidth);
  const uint32_t copy = std::min<uint32_t>(m_rowBytes, static_cast<uint32_t>(bytesPerLine));
  for (int32_t k = 0; k < m_infoHeader.biHeight; ++k) {
    // Rows are read even when the image has no line for them, which keeps the file position in
    // step: with 100 rows and a 60-line image the first 40, y = 99 to 60, are read and skipped.
    if (!ReadExactly(m_file, row.data(), m_rowBytes)) Raise(VDX_BADFILE);  // the file was cut short
    const int32_t y = m_infoHeader.biHeight - 1 - k;
    if (y >= lines) continue;
    uint8_t* dst = bitsOut + static_cast<ptrdiff_t>(y) * step;
    if (planes) {
      const uint32_t n = std::min<uint32_t>(width, static_cast<uint32_t>(bytesPerLine));
      for (uint32_t i = 0; i < n; ++i) {
        dst[i] = row[3 * i + 2];
        dst[bytesPerLine + i] = row[3 * i + 1];
        dst[2 * static_cast<ptrdiff_t>(bytesPerLine) + i] = row[3 * i];
      }
    } else if (colour) {
      const uint32_t n = std::min<uint32_t>(width, copy / 3);
      for (uint32_t i = 0; i < n; ++i) {
        dst[3 * i] = row[3 * i + 2];
        dst[3 * i + 1] = row[3 * i + 1];
        dst[3 * i + 2] = row[3 * i];
      }
    } else {
      std::memcpy(dst, row.data(), copy);
    }
  }
  if (bits == 1) {
    // Brings the data to 0 = white: when entry 0 is black the bytes are flipped, 0xF0 becoming
    // 0x0F; another colour there leaves them alone. The palette is not swapped and still describes
    // the file's bits.
    if (GetPaletteCount() >= 1 && (GetPalette()[0] & 0xFFFFFF) == 0) {
      uint8_t* p = bitsOut;
      for (uint32_t i = 0, n = image->GetImageSize(); i < n; ++i) p[i] = static_cast<uint8_t>(~p[i]);
    }
    image->SetMinIsWhite(1);
  } else {
    image->SetMinIsWhite(0);
  }
  return 1;
}

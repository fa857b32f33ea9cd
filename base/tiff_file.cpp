#include "tiff_file.h"

#include <windows.h>

#include <algorithm>
#include <cstring>
#include <new>

#include "file_access.h"
#include "file_name_pattern.h"
#include "qel_large_mem_file.h"
#include "tiff_format.h"
#include "vdx_error.h"

namespace {

const DWORD kMemoryLimit = 10240;       // bytes of a page kept in memory before its file
const uint32_t kStoreBuffer = 1u << 20;  // the copy buffer when a page is stored
const uint32_t kMicrRoom = 128;         // bytes reserved in front of the strip for the MICR text

[[noreturn]] void Fail(int code) { throw new CVdxError(code); }

}  // namespace

// ---------------------------------------------------------------------------------------------
// CVdxCoreImage

CTiffFile::CVdxCoreImage::~CVdxCoreImage() { m_buffer.Free(); }

void CTiffFile::CVdxCoreImage::Free() {
  m_buffer.Free();
  std::memset(&m_info, 0, sizeof m_info);
}

int CTiffFile::CVdxCoreImage::Create(int32_t width, int32_t bytesPerLine, int32_t length, int32_t bitsPerSample,
                                     int32_t samplesPerPixel, uint32_t colorOrder) {
  Free();
  if (width <= 0 || bytesPerLine <= 0 || length <= 0) return 0;
  uint64_t size = uint64_t(bytesPerLine) * uint64_t(length);
  if (size > 0x7FFFFFFF || !m_buffer.SetSize(uint32_t(size))) return 0;
  m_info.cbSize = 52;
  m_info.lWidth = width;
  m_info.lHeight = length;
  m_info.lSync = bytesPerLine;
  m_info.lBps = bitsPerSample;
  m_info.lSpp = samplesPerPixel;
  m_info.dwRGBOrder = colorOrder;
  m_info.lpImage = m_buffer.GetData();
  m_info.tImageSize = m_buffer.GetSize();
  m_minIsWhite = 1;
  return 1;
}

// ---------------------------------------------------------------------------------------------
// CTiffFile writing

CTiffFile::CTiffFile() {
  SetFileType(1);
  SetDefaultExtension("TIF");
}

CTiffFile::~CTiffFile() {
  if (m_handle) m_stream.Discard(m_handle);  // a page that was never closed is not stored
}

void CTiffFile::CheckLayout(int32_t bitsPerSample, int32_t samplesPerPixel) const {
  const bool known = (samplesPerPixel == 1 && (bitsPerSample == 1 || bitsPerSample == 4 || bitsPerSample == 8)) ||
                     (samplesPerPixel == 3 && bitsPerSample == 8);
  if (!known || (nCompType == VDX_COMP_G4 && bitsPerSample != 1)) Fail(VDX_BADPARM);
}

int CTiffFile::Create(const char* pathPattern, int32_t width, int32_t length, int32_t bitsPerSample,
                      int32_t samplesPerPixel, int32_t xResolution, int32_t yResolution) {
  DropPage();  // a page that was never closed is not stored
  CheckLayout(bitsPerSample, samplesPerPixel);
  const int32_t bits = (nCompType == VDX_COMP_JPEG && (bitsPerSample == 1 || bitsPerSample == 4)) ? 8 : bitsPerSample;
  if (!CImageFile::Create(nullptr, width, length, bits, samplesPerPixel, xResolution, yResolution)) return 0;
  if (pathPattern) {
    lstrcpynA(m_pattern, pathPattern, int(kNameSize));
    if (!FormatFileNamePattern(pathPattern, m_multiPage ? m_fixedPageNumber : m_pageIndex, m_fileName, kNameSize)) {
      return 0;
    }
  }
  CQelFile* target = m_file;
  if (!target) {
    m_memFile.reset(new (std::nothrow) CQelLargeMemFile);
    if (!m_memFile) Fail(VDX_NOMEM);
    m_memFile->SetMemoryLimit(kMemoryLimit);
    target = m_memFile.get();
  }
  CTiffStream* h = m_stream.OpenOnFile(target, "w");
  if (!h) {
    m_memFile.reset();
    return 0;
  }
  m_stream.SetField(h, tiff::kTagImageWidth, 1, width);
  m_stream.SetField(h, tiff::kTagImageLength, 1, length);
  m_stream.SetField(h, tiff::kTagBitsPerSample, 1, bits);
  m_stream.SetField(h, tiff::kTagSamplesPerPixel, 1, samplesPerPixel);
  m_stream.SetField(h, tiff::kTagXResolution, 1, xResolution);
  m_stream.SetField(h, tiff::kTagYResolution, 1, yResolution);
  m_stream.SetField(h, tiff::kTagCompression, 1,
                    nCompType == VDX_COMP_G4     ? tiff::kCompressionCcittG4
                    : nCompType == VDX_COMP_JPEG ? tiff::kCompressionJpeg
                                                 : tiff::kCompressionNone);
  m_stream.SetField(h, CTiffStream::kFieldJpegQuality, 1, nJpegQuality);
  if (m_saveMicrLine && nCompType != VDX_COMP_JPEG) {
    // Room for the text in front of the strip: 128 bytes, or the text's length when longer.
    uint32_t room = std::max<uint32_t>(kMicrRoom, uint32_t(m_micrText.GetLength()));
    std::vector<char> placeholder(room, 0);
    m_stream.AddTag(h, tiff::kTagMicrText, tiff::kAscii, room, placeholder.data());
  }
  m_handle = h;
  return 1;
}

int CTiffFile::WriteImage(CImageBase* image) {
  if (!image || !m_handle) return 0;
  const int32_t width = image->GetWidth(), length = image->GetLength();
  const int32_t bits = image->GetBitsPerSample(), samples = image->GetSamplesPerPixel();
  const uint32_t order = image->GetColorOrder();
  const int32_t step = image->GetLineStep();
  const uint8_t* src = static_cast<const uint8_t*>(image->GetBits());
  if (!src || width != lWidth || length > lHeight || step <= 0) Fail(VDX_BADPARM);
  const bool jpeg = nCompType == VDX_COMP_JPEG;
  const bool widen = jpeg && (bits == 1 || bits == 4) && samples == 1;
  const bool interleave = bits == 8 && samples == 3 && order == 1;
  const int32_t outSamples = widen ? 1 : samples;
  const int32_t rowBytes = (outSamples * width + 3) / 4 * 4;
  if (!jpeg && !interleave) return WriteLines(src, length, step);

  // A copy in m_coreImage: colour in line order interleaved into R,G,B pixels; for JPEG the
  // whole page in the rows the codec takes (padded to 4 bytes, widened to 8 bits), gathered
  // over every WriteImage of the page and encoded at Close. The caller's image is not used
  // after this call returns.
  if (jpeg) {
    if (m_coreRows == 0) {
      if (!m_coreImage.Create(width, rowBytes, lHeight, 8, outSamples, 0)) Fail(VDX_NOMEM);
      std::memset(m_coreImage.GetBits(), 0, m_coreImage.GetImageSize());
      m_coreImage.SetResolution(image->GetXResolution(), image->GetYResolution());
    }
    if (m_coreImage.GetSamplesPerPixel() != outSamples || length > lHeight - m_coreRows) Fail(VDX_BADPARM);
  } else if (!m_coreImage.Create(width, rowBytes, length, 8, 3, 0)) {
    Fail(VDX_NOMEM);
  }
  const int32_t firstRow = jpeg ? m_coreRows : 0;
  uint8_t* dst = static_cast<uint8_t*>(m_coreImage.GetBits()) + size_t(firstRow) * size_t(rowBytes);
  const int32_t plane = image->GetBytesPerLine();
  // A black pixel becomes 0, as the JPEG file class widens 1- and 4-bit pages.
  const uint8_t complement = image->GetMinIsWhite() == 1 ? 0xFF : 0x00;
  for (int32_t y = 0; y < length; ++y, src += step, dst += rowBytes) {
    if (widen) {
      for (int32_t x = 0; x < width; ++x) {
        uint8_t v = bits == 1 ? (((src[x >> 3] >> (7 - (x & 7))) & 1) ? 0xFF : 0x00)
                              : uint8_t(((src[x >> 1] >> ((x & 1) ? 0 : 4)) & 0x0F) * 0x11);
        dst[x] = uint8_t(v ^ complement);
      }
    } else if (interleave) {
      for (int32_t x = 0; x < width; ++x) {
        dst[3 * x] = src[x];
        dst[3 * x + 1] = src[plane + x];
        dst[3 * x + 2] = src[2 * plane + x];
      }
    } else {
      std::memcpy(dst, src, size_t(samples) * size_t(width));
    }
  }
  if (!jpeg) return WriteLines(static_cast<const uint8_t*>(m_coreImage.GetBits()), length, rowBytes);
  m_coreRows += length;
  // The first line tells the stream where the page is; the codec reads it at Close.
  return WriteLines(static_cast<const uint8_t*>(m_coreImage.GetBits()), 1, rowBytes);
}

int CTiffFile::WriteLines(const uint8_t* src, int32_t lines, int32_t step) {
  for (int32_t y = 0; y < lines; ++y, src += step) {
    if (m_stream.WriteScanline(m_handle, src, 1) != 0) {
      DropPage();
      CImageFile::Close();
      Fail(VDX_BADFILE);
    }
  }
  return 1;
}

void CTiffFile::DropPage() {
  if (m_handle) m_stream.Discard(m_handle);
  m_handle = nullptr;
  m_memFile.reset();
  m_coreImage.Free();
  m_coreRows = 0;
}

int CTiffFile::Close() {
  if (m_stream.GetMode() == 'r') {
    m_stream.Close(m_handle);
    m_handle = nullptr;
    return CImageFile::Close();
  }
  if (!m_handle) return CImageFile::Close();
  if (m_saveMicrLine && nCompType != VDX_COMP_JPEG) {
    m_stream.AddTag(m_handle, tiff::kTagMicrText, tiff::kAscii, uint32_t(m_micrText.GetLength()),
                    static_cast<const char*>(m_micrText));
  }
  const int closed = m_stream.Close(m_handle);
  m_handle = nullptr;
  m_coreImage.Free();
  m_coreRows = 0;
  if (closed != 0) {  // the page could not be made (a write failed, the JPEG codec failed)
    DropPage();
    CImageFile::Close();
    Fail(VDX_BADFILE);
  }
  try {
    StorePage();
  } catch (...) {
    DropPage();
    CImageFile::Close();
    throw;
  }
  m_memFile.reset();
  return CImageFile::Close();
}

// The page in the memory file goes to the file named at Create: appended behind the last page
// of an existing file in multi-page mode (or with a page number), else into a new file.
void CTiffFile::StorePage() {
  if (!m_memFile || m_fileName[0] == '\0') return;
  CQelFileIo page(m_memFile.get());
  const bool exists = GetFileAttributesA(m_fileName) != INVALID_FILE_ATTRIBUTES;
  if ((m_pageNumber != 0 || m_multiPage) && exists) {
    CQelFile target;
    target.SetModeOpenExisting();
    if (!target.Open(m_fileName)) Fail(VDX_BADFILE);
    CQelFileIo io(&target);
    if (!tiff::AppendTiff(io, page)) Fail(VDX_BADFILE);
    return;
  }
  const uint32_t length = page.Length();
  std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[std::max<uint32_t>(1, std::min(length, kStoreBuffer))]);
  if (!buffer) Fail(VDX_NOMEM);
  CQelFile out;
  out.SetModeCreateAlways();
  if (!out.Open(m_fileName)) Fail(VDX_BADFILE);
  bool ok = m_memFile->Seek(0, FILE_BEGIN) == 0;
  for (uint32_t done = 0; ok && done < length;) {
    uint32_t n = std::min(length - done, kStoreBuffer);
    ok = m_memFile->Read(buffer.get(), n) == n && WriteAll(&out, buffer.get(), n);
    done += n;
  }
  out.Close();
  if (!ok) {  // no half-written page is left under the name
    DeleteFileA(m_fileName);
    Fail(VDX_BADFILE);
  }
}

int CTiffFile::SetProperty(int32_t id, intptr_t value) {
  switch (id) {
    case IMAGEFILE_PROP_COMPRESSION: nCompType = int32_t(value); return 0;
    case IMAGEFILE_PROP_JPEGQUALITY: nJpegQuality = int32_t(value); return 0;
    case IMAGEFILE_PROP_PAGENUMBER: m_pageNumber = int32_t(value); return 0;
    case IMAGEFILE_PROP_MICRDATA: m_micrText = value ? reinterpret_cast<const char*>(value) : ""; return 0;
    case IMAGEFILE_PROP_MULTIPAGE: m_multiPage = value != 0 ? 1 : 0; return 0;
    case IMAGEFILE_PROP_SAVEMICRLINE: m_saveMicrLine = value != 0 ? 1 : 0; return 0;
    default: return VDX_UNKNOWN;
  }
}

int CTiffFile::GetProperty(int32_t id, intptr_t* value) {
  if (!value) return VDX_UNKNOWN;
  switch (id) {
    case IMAGEFILE_PROP_PAGENUMBER:
      // The page count of the file open for reading, which also becomes the page number.
      if (m_stream.GetMode() != 'r') {
        *value = 0;
        return 0;
      }
      m_pageNumber = m_stream.GetPageCount(m_handle);
      *value = m_pageNumber;
      return 0;
    case IMAGEFILE_PROP_MULTIPAGE: *value = m_multiPage; return 0;
    default: return VDX_UNKNOWN;
  }
}

// ---------------------------------------------------------------------------------------------
// CTiffFile reading

int CTiffFile::Open(const char* path) {
  if (m_handle) DropPage();
  if (!CImageFile::Open(path) || !m_file) return 0;
  CTiffStream* h = m_stream.OpenOnFile(m_file, "r");
  if (!h) {
    CImageFile::Close();
    return 0;
  }
  m_handle = h;
  if (m_pageNumber >= 1) m_stream.SetDirectory(h, m_pageNumber);  // beyond the last page: page 1
  m_stream.GetField(h, tiff::kTagImageWidth, &lWidth);
  m_stream.GetField(h, tiff::kTagImageLength, &lHeight);
  m_stream.GetField(h, tiff::kTagBitsPerSample, &lBps);
  m_stream.GetField(h, tiff::kTagSamplesPerPixel, &lSpp);
  m_stream.GetField(h, tiff::kTagXResolution, &lXResolution);
  m_stream.GetField(h, tiff::kTagYResolution, &lYResolution);
  lSync = 0;  // made anew for this page by PrepareImage
  return 1;
}

int CTiffFile::ReadImage(CImageBase* image) {
  if (!image || !m_handle || m_stream.GetMode() != 'r') return 0;
  const int32_t needed = int32_t((int64_t(lBps) * lSpp * lWidth + 7) / 8);
  if (!image->GetBits() || image->GetLength() < lHeight || image->GetLineStep() < needed) Fail(VDX_BADPARM);
  if (m_stream.ReadScanlines(m_handle, image->GetBits(), image->GetLineStep()) != 0) Fail(VDX_BADFILE);
  image->SetMinIsWhite(lBps == 1 ? 1 : 0);
  return 1;
}

// ---------------------------------------------------------------------------------------------
// CTiffComp

CTiffComp::CTiffComp(int32_t compression) { nCompType = compression; }

int CTiffComp::SetProperty(int32_t id, intptr_t value) {
  if (id == IMAGEFILE_PROP_COMPRESSION) {
    nCompType = int32_t(value);
    return 0;
  }
  if (id == IMAGEFILE_PROP_IMAGERECORD) {
    const QELIMAGEINFO* info = reinterpret_cast<const QELIMAGEINFO*>(value);
    if (!info) return 5;
    lWidth = info->lWidth;
    lHeight = info->lHeight;
    lBps = info->lBps;
    lSpp = info->lSpp;
    return 0;
  }
  return VDX_UNKNOWN;
}

// The bare stream is written straight into the caller's file: no memory file, no directory.
int CTiffComp::Create(const char* pathPattern, int32_t width, int32_t length, int32_t bitsPerSample,
                      int32_t samplesPerPixel, int32_t xResolution, int32_t yResolution) {
  CheckLayout(bitsPerSample, samplesPerPixel);
  if (!CImageFile::Create(nullptr, width, length, bitsPerSample, samplesPerPixel, xResolution, yResolution)) return 0;
  if (pathPattern) {
    lstrcpynA(m_pattern, pathPattern, int(kNameSize));
    if (!FormatFileNamePattern(pathPattern, m_multiPage ? m_fixedPageNumber : m_pageIndex, m_fileName, kNameSize)) {
      return 0;
    }
  }
  return 1;
}

int CTiffComp::WriteImage(CImageBase* image) {
  if (!image) return 0;
  if (nCompType != VDX_COMP_G4) return 1;  // nothing to write
  if (!m_file) return 0;         // nowhere to write it: only a caller's file object takes the stream
  const int32_t width = image->GetWidth(), length = image->GetLength();
  if (image->GetBitsPerSample() != 1 || image->GetSamplesPerPixel() != 1 || !image->GetBits()) Fail(VDX_BADPARM);
  CG4Encoder coder;
  CQelFileSink sink(m_file);
  unsigned long bytes = 0;
  const uint8_t* src = static_cast<const uint8_t*>(image->GetBits());
  if (coder.CodeLines(width, src, length, image->GetLineStep(), sink, &bytes) != 0 || coder.Finish(sink, &bytes) != 0) {
    Fail(VDX_UNKNOWN);
  }
  return 1;
}

// Closes a file of its own; a caller's file is forgotten, never written again.
int CTiffComp::Close() { return CImageFile::Close(); }

int CTiffComp::Open(const char*) {
  if (!m_file) return 0;  // the data is read from the file object given to ReadFromFile
  lSync = 0;
  return 1;
}

int CTiffComp::ReadImage(CImageBase* image) {
  if (!image || nCompType != VDX_COMP_G4) return 0;
  uint8_t* dst = static_cast<uint8_t*>(image->GetBits());
  const int32_t lines = std::min(lHeight, image->GetLength());
  if (!dst || !m_file || image->GetWidth() < lWidth) Fail(VDX_BADPARM);
  CBiDecode decoder;
  decoder.SetFile(m_file);
  if (decoder.DecodeT6(lWidth, lines, dst, image->GetLineStep()) != 0) Fail(VDX_BADFILE);
  // The bare stream's data comes back complemented: a 0 bit is black.
  for (uint32_t i = 0, n = image->GetImageSize(); i < n; ++i) dst[i] = uint8_t(~dst[i]);
  image->SetMinIsWhite(0);
  return 1;
}

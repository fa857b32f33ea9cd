/*
 * Holds a picture as a record of plain fields plus a block of bytes, and turns, converts,
 * combines, draws on and stores it. The pixels lie in m_buffer or in borrowed memory that lpImage
 * points to; OwnsData tells which. HasLines vets the record before pixels are addressed by line,
 * and GetLineStride and GetLinePointer then locate them. In pixel order the samples of a pixel are
 * neighbours; in line order each picture line is a run of planes, each lSync bytes long.
 * Operations that change the shape fill a temporary image and move it in with TakeResult.
 */
#include "image.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <set>

#include <windows.h>

#include <vector>

#include "bmp_format.h"
#include "image_kernels.h"
#include "qel_file.h"

using kt_image::LineBytes;

namespace {

// Every live image, so that a data pointer can be traced back to the image owning its block
// without reading memory in front of a pointer a caller handed in.
std::mutex g_liveLock;
std::set<const CImage*>& LiveImages() {
  // Never destroyed: images in static storage may outlive any other static object.
  static std::set<const CImage*>* live = new std::set<const CImage*>;
  return *live;
}

inline uint8_t* Bytes(void* p) { return static_cast<uint8_t*>(p); }

}  // namespace

CImage::CImage() : m_minIsWhite(0) {
  // The record is set up before the image enters the live set, so a search from another thread
  // never meets a half-built one.
  ResetRecord();
  std::lock_guard<std::mutex> lock(g_liveLock);
  LiveImages().insert(this);
}

CImage::CImage(const tagQELIMAGEINFO* record) : CImage() {
  if (!record) return;
  // cbSize tells which of the two record layouts the caller passed; with another size the image
  // stays empty. Only the fields are copied, so lpImage then refers to the caller's pixels while
  // m_buffer holds nothing, and methods that resize the block refuse to work.
  if (record->cbSize == QELIMAGEINFO2_SIZE)
    std::memcpy(static_cast<tagQELIMAGEINFO2*>(this), record, QELIMAGEINFO2_SIZE);
  else if (record->cbSize == QELIMAGEINFO_SIZE)
    std::memcpy(static_cast<tagQELIMAGEINFO2*>(this), record, QELIMAGEINFO_SIZE);
}

CImage::~CImage() {
  {
    // Leaving the set comes before the block is freed. FromImageData holds the same lock for its
    // whole search, so it cannot look into an image whose buffer is going away.
    std::lock_guard<std::mutex> lock(g_liveLock);
    LiveImages().erase(this);
  }
  m_buffer.Free();
  ResetRecord();
}

void CImage::ResetRecord() {
  // Clearing through the base reference limits the memset to the record. m_buffer and m_minIsWhite
  // keep their values, so a caller that drops the pixels has to free the buffer itself.
  tagQELIMAGEINFO2& r = *this;
  std::memset(&r, 0, sizeof r);
  cbSize = QELIMAGEINFO2_SIZE;
  dwRGBOrder = LINE_ORDER;
}

// ---------------------------------------------------------------------------------------------
// Creation and ownership

int CImage::CreateEx(int32_t width, int32_t bytesPerLine, int32_t height, int32_t bitsPerSample,
                     int32_t samplesPerPixel, uint32_t order) {
  // The old picture goes first, so a failed call leaves an empty image and not the previous one.
  // Callers that must keep their pixels create into a separate image.
  m_buffer.Free();
  ResetRecord();
  if (width < 0 || bytesPerLine < 0 || height < 0 || bitsPerSample < 0 || samplesPerPixel < 0) return 0;
  // In line order bytesPerLine is the length of one plane, so the block needs a line for each
  // sample: 3 samples, 100 bytes and 50 lines give 15000 bytes. In pixel order bytesPerLine
  // already spans all samples, and the factor is 1.
  uint64_t planes = (order == LINE_ORDER && samplesPerPixel > 1) ? static_cast<uint64_t>(samplesPerPixel) : 1;
  uint64_t size = planes * static_cast<uint64_t>(bytesPerLine) * static_cast<uint64_t>(height);
  // The limit keeps sizes and strides within the signed 32-bit fields of the record.
  if (size > 0x7FFFFFFFull) return 0;
  if (!m_buffer.SetSize(static_cast<uint32_t>(size))) return 0;
  lWidth = width;
  lSync = bytesPerLine;
  lHeight = height;
  lBps = bitsPerSample;
  lSpp = samplesPerPixel;
  dwRGBOrder = order;
  // The pointer and size are read back after SetSize because the block may have moved. The same
  // pair of lines follows each change of m_buffer; without it lpImage could point at freed memory
  // and OwnsData would fail.
  lpImage = m_buffer.GetData();
  tImageSize = m_buffer.GetSize();
  return 1;
}

int CImage::Create(int32_t width, int32_t height, int32_t bitsPerPixel) {
  // 24 bits become three 8-bit planes in line order. Other depths are taken as one sample of that
  // many bits.
  if (bitsPerPixel == 24) return CreateSamples(width, height, 8, 3);
  return CreateSamples(width, height, bitsPerPixel, 1);
}

int CImage::CreateSamples(int32_t width, int32_t height, int32_t bitsPerSample, int32_t samplesPerPixel) {
  // Negative values are caught here because the casts below would turn them into huge unsigned
  // ones. The image is emptied as CreateEx does on failure.
  if (width < 0 || bitsPerSample < 0) {
    m_buffer.Free();
    ResetRecord();
    return 0;
  }
  // Line order: lSync is the padded length of one plane line.
  return CreateEx(width, static_cast<int32_t>(LineBytes(static_cast<uint32_t>(width), static_cast<uint32_t>(bitsPerSample))),
                  height, bitsPerSample, samplesPerPixel, LINE_ORDER);
}

int CImage::CreateTargetImage(CImage& target, int32_t width, int32_t bytesPerLine, int32_t height,
                              int32_t bitsPerSample, int32_t samplesPerPixel, uint32_t order) const {
  // The target loses its old pixels even if creation fails. Attributes are copied afterwards,
  // since CreateEx resets the record that holds the resolution.
  if (!target.CreateEx(width, bytesPerLine, height, bitsPerSample, samplesPerPixel, order)) return 0;
  CopyAttributesTo(target);
  return 1;
}

int CImage::CreateLike(const CImage& other) {
  if (&other == this) return 0;
  // For an order that is neither pixel nor line the stride is -1. CreateEx refuses it as a
  // negative line length, so this image ends up empty.
  int32_t stride = other.GetLineStride();
  // The other's stride as bytes per line; in line order that is the plane length again.
  int32_t sync = other.dwRGBOrder == LINE_ORDER ? other.lSync : stride;
  if (!CreateEx(other.lWidth, sync, other.lHeight, other.lBps, other.lSpp, other.dwRGBOrder)) return 0;
  m_minIsWhite = other.m_minIsWhite;
  lXResolution = other.lXResolution;
  lYResolution = other.lYResolution;
  return 1;
}

int CImage::CopyFrom(const CImage& other) {
  if (&other == this) return 1;
  if (!CreateLike(other)) return 0;
  // The source may be borrowed, with a tImageSize that differs from the computed size. Taking the
  // smaller one keeps the copy inside both blocks.
  uint32_t n = std::min(tImageSize, other.tImageSize);
  if (n && other.lpImage) std::memcpy(lpImage, other.lpImage, n);
  return 1;
}

void CImage::Clear() {
  m_buffer.Free();
  ResetRecord();
}

int CImage::TakeOver(CImage& other) {
  if (&other == this) return 1;
  m_buffer.TakeOver(other.m_buffer);
  m_minIsWhite = other.m_minIsWhite;
  // The record is assigned as it stands, lpImage included, so this relies on the block keeping its
  // address when it changes hands. Borrowed pixels stay borrowed.
  static_cast<tagQELIMAGEINFO2&>(*this) = static_cast<const tagQELIMAGEINFO2&>(other);
  // The other image must forget the pointer, or two records would refer to one block.
  other.ResetRecord();
  return 1;
}

int CImage::AttachBuffer(CBuffer& buffer) {
  m_buffer.TakeOver(buffer);
  lpImage = m_buffer.GetData();
  // The size always follows the block, so that no operation reaches past it.
  tImageSize = m_buffer.GetSize();
  // A record with a file or compression type describes data that is not laid out in lines. With
  // lSync at 0 HasLines fails, which keeps the pixel methods away from such a block.
  if (nFileType != 0 || nCompType != 0) lSync = 0;
  return 1;
}

int CImage::DetachBuffer(CBuffer& buffer) {
  buffer.TakeOver(m_buffer);
  // A height of 0 makes HasLines fail now that the pixels are gone. Width, depth and order stay in
  // the record.
  lHeight = 0;
  lpImage = m_buffer.GetData();
  tImageSize = m_buffer.GetSize();
  return 1;
}

CImage* CImage::FromImageData(const void* data) {
  if (!data) return nullptr;
  std::lock_guard<std::mutex> lock(g_liveLock);
  // Only the start of a block matches; a pointer into the middle of one finds nothing. Images with
  // borrowed pixels are not found by those pixels, because the search compares the buffer and not
  // lpImage.
  for (const CImage* image : LiveImages())
    if (image->m_buffer.GetData() == data) return const_cast<CImage*>(image);
  return nullptr;
}

int CImage::SetLineCount(int32_t height) {
  int32_t stride = GetLineStride();
  // Borrowed memory cannot be resized, so it is refused, while an image without data may grow from
  // nothing. The record changes only after SetSize succeeded.
  if (height < 0 || stride < 0 || !OwnsDataOrEmpty()) return 0;
  uint64_t size = static_cast<uint64_t>(stride) * static_cast<uint64_t>(height);
  if (size > 0x7FFFFFFFull || !m_buffer.SetSize(static_cast<uint32_t>(size))) return 0;
  lHeight = height;
  lpImage = m_buffer.GetData();
  tImageSize = m_buffer.GetSize();
  return 1;
}

int CImage::SetBytesPerLine(int32_t bytes) {
  if (bytes < 0 || !OwnsDataOrEmpty()) return 0;
  int32_t old = lSync;
  // The new value is stored first because GetLineStride reads it; on failure it is put back. Lines
  // already in the block are not moved to the new spacing, which is the work of Realign.
  lSync = bytes;
  int32_t stride = GetLineStride();
  uint64_t size = stride < 0 ? 0 : static_cast<uint64_t>(stride) * static_cast<uint64_t>(std::max(lHeight, 0));
  if (stride < 0 || size > 0x7FFFFFFFull || !m_buffer.SetSize(static_cast<uint32_t>(size))) {
    lSync = old;
    return 0;
  }
  lpImage = m_buffer.GetData();
  tImageSize = m_buffer.GetSize();
  return 1;
}

int CImage::SetDataSize(uint32_t bytes) {
  // Only the byte count changes, not the height or line length. If the block becomes too small for
  // them, HasLines notices and the pixel methods refuse the image.
  if (!OwnsDataOrEmpty() || !m_buffer.SetSize(bytes)) return 0;
  lpImage = m_buffer.GetData();
  tImageSize = m_buffer.GetSize();
  return 1;
}

void CImage::SetResolution(int32_t x, int32_t y) {
  lXResolution = x;
  // A y of -1 stands for the same resolution as x.
  lYResolution = y == -1 ? x : y;
}

void CImage::CopyAttributesTo(CImage& other) const {
  other.m_minIsWhite = m_minIsWhite;
  other.lXResolution = lXResolution;
  other.lYResolution = lYResolution == -1 ? lXResolution : lYResolution;
}

int32_t CImage::GetLineStride() const {
  if (dwRGBOrder == PIXEL_ORDER) return lSync;
  // The distance between picture lines covers all planes: 3 samples with lSync 100 give 300.
  // Within a line, plane p starts at p * lSync.
  if (dwRGBOrder == LINE_ORDER) return lSpp * lSync;
  return -1;
}

uint8_t* CImage::GetLinePointer(int32_t y) const {
  // Neither the line number nor the order is checked here; callers ensure both through HasLines
  // and their own range tests. The widened product lets an offset pass 32 bits.
  return Bytes(lpImage) + static_cast<ptrdiff_t>(y) * GetLineStride();
}

uint8_t* CImage::GetPixelAddress(int32_t xBytes, int32_t y) const { return GetLinePointer(y) + xBytes; }

// ---------------------------------------------------------------------------------------------
// Helpers

bool CImage::OwnsData() const { return lpImage && m_buffer.GetData() == lpImage; }

bool CImage::OwnsDataOrEmpty() const { return !lpImage || OwnsData(); }

int32_t CImage::Planes() const { return (dwRGBOrder == LINE_ORDER && lSpp > 1) ? lSpp : 1; }

// The bits one pixel takes within a single plane line. Three 8-bit samples give 24 in pixel order
// but 8 in line order, where the loops over Planes reach the other samples.
int32_t CImage::BitsPerLinePixel() const { return dwRGBOrder == PIXEL_ORDER ? lBps * lSpp : lBps; }

bool CImage::HasLines() const {
  if (!lpImage || lWidth <= 0 || lHeight <= 0 || lBps <= 0 || lBps > 32 || lSpp <= 0 || lSpp > 4) return false;
  if (dwRGBOrder != PIXEL_ORDER && dwRGBOrder != LINE_ORDER) return false;
  // The line must hold the width without padding: 10 pixels at 1 bit need 2 bytes. A negative
  // lSync looks huge after the cast and would pass the first test, hence the second one.
  if (static_cast<uint32_t>(lSync) < LineBytes(static_cast<uint32_t>(lWidth), static_cast<uint32_t>(BitsPerLinePixel()), 1) ||
      lSync <= 0)
    return false;
  // Computed in 64 bits and compared with the real block size, so a record whose dimensions
  // promise more than the data holds is rejected before a line is touched.
  uint64_t need = static_cast<uint64_t>(Planes()) * static_cast<uint64_t>(lSync) * static_cast<uint64_t>(lHeight);
  return need <= tImageSize;
}

void CImage::TakeResult(CImage& result) {
  // The attributes have to be handed over first, because TakeOver replaces this image's record and
  // m_minIsWhite with those of the result.
  CopyAttributesTo(result);
  TakeOver(result);
}

int CImage::Realign(uint32_t newSync, int32_t dropPixels) {
  if (!HasLines() || dropPixels < 0 || newSync == 0 || newSync > 0x7FFFFFFF) return 0;
  const uint32_t oldSync = static_cast<uint32_t>(lSync);
  // The drop is counted in whole bytes at the start of each plane line and rounded down: 12 pixels
  // at 1 bit drop 1 byte, thus 8 pixels. The width is left as it is.
  uint64_t dropBytes = static_cast<uint64_t>(BitsPerLinePixel()) * static_cast<uint64_t>(dropPixels) / 8;
  if (newSync == oldSync && dropBytes == 0) return 1;
  if (dropBytes > oldSync) dropBytes = oldSync;
  // After a drop less than newSync may remain of the old line. With lengths 8 to 6 and 4 bytes
  // dropped, 4 are copied and the last 2 are cleared.
  const uint32_t copy = std::min<uint32_t>(newSync, oldSync - static_cast<uint32_t>(dropBytes));
  const uint64_t lines = static_cast<uint64_t>(Planes()) * static_cast<uint64_t>(lHeight);
  const uint64_t newSize = lines * newSync;
  if (newSize > 0x7FFFFFFFull) return 0;
  uint8_t* base = Bytes(lpImage);
  if (newSync <= oldSync && OwnsData()) {
    // Shrinking: every line moves towards the start, so it can be done in place.
    for (uint64_t i = 0; i < lines; ++i) {
      // The order from first to last line matters: a destination line ends at or before the start
      // of the next source line, so no line is overwritten before it is read. Source and
      // destination of one line may overlap, hence memmove.
      uint8_t* dst = base + i * newSync;
      std::memmove(dst, base + i * oldSync + dropBytes, copy);
      std::memset(dst + copy, 0, newSync - copy);
    }
    m_buffer.SetSize(static_cast<uint32_t>(newSize));
  } else {
    // Growing in place would overwrite lines still to be read, and borrowed memory must not be
    // repacked, so both cases fill a fresh block. The image owns its pixels afterwards.
    CBuffer grown;
    if (!grown.SetSize(static_cast<uint32_t>(newSize))) return 0;
    uint8_t* out = Bytes(grown.GetData());
    for (uint64_t i = 0; i < lines; ++i) {
      std::memcpy(out + i * newSync, base + i * oldSync + dropBytes, copy);
      std::memset(out + i * newSync + copy, 0, newSync - copy);
    }
    m_buffer.TakeOver(grown);
  }
  lSync = static_cast<int32_t>(newSync);
  lpImage = m_buffer.GetData();
  tImageSize = m_buffer.GetSize();
  return 1;
}

// Copies a w x h rectangle of pixels between two images of one depth and order.
int CImage::CopyRect(const CImage& src, int32_t sx, int32_t sy, int32_t dx, int32_t dy, int32_t w, int32_t h) {
  // The caller has clipped the rectangle and matched the formats; nothing is checked here. One
  // depth and plane count then serves both images, while each keeps its own lSync and stride.
  const int32_t bpp = BitsPerLinePixel();
  const int32_t planes = Planes();
  for (int32_t row = 0; row < h; ++row) {
    const uint8_t* s = src.GetLinePointer(sy + row);
    uint8_t* d = GetLinePointer(dy + row);
    for (int32_t p = 0; p < planes; ++p) {
      const uint8_t* sp = s + static_cast<ptrdiff_t>(p) * src.lSync;
      uint8_t* dp = d + static_cast<ptrdiff_t>(p) * lSync;
      // Whole-byte pixels are moved as bytes. For 1-bit and 4-bit pixels the rectangle may start
      // inside a byte, at a different bit in each image, so the copy works with bit offsets.
      if (bpp % 8 == 0) {
        size_t bytes = static_cast<size_t>(bpp / 8);
        std::memmove(dp + bytes * dx, sp + bytes * sx, bytes * w);
      } else {
        kt_image::CopyBits(dp, static_cast<size_t>(dx) * bpp, sp, static_cast<size_t>(sx) * bpp, static_cast<size_t>(w) * bpp);
      }
    }
  }
  return 1;
}

// ---------------------------------------------------------------------------------------------
// In-place operations

int CImage::Invert() {
  if (!lpImage || tImageSize == 0) return 0;
  // The whole block is inverted, padding included. m_minIsWhite stays, so light and dark really
  // change places.
  kt_image::InvertBytes(Bytes(lpImage), tImageSize);
  return 1;
}

int CImage::FillBlack() {
  if (!lpImage || tImageSize == 0) return 0;
  // With m_minIsWhite set the lowest value is white, so black is all ones; otherwise it is zero.
  // FillWhite uses the opposite bytes.
  std::memset(lpImage, m_minIsWhite ? 0xFF : 0x00, tImageSize);
  return 1;
}

int CImage::FillWhite() {
  if (!lpImage || tImageSize == 0) return 0;
  std::memset(lpImage, m_minIsWhite ? 0x00 : 0xFF, tImageSize);
  return 1;
}

int CImage::SetLineAlignment(int32_t alignment, int32_t dropPixels) {
  if (alignment <= 0 || !HasLines()) return 0;
  // Realign does the moving. An alignment of 1, as PackLines asks for, leaves no spare bytes
  // between lines.
  return Realign(LineBytes(static_cast<uint32_t>(lWidth), static_cast<uint32_t>(BitsPerLinePixel()),
                           static_cast<uint32_t>(alignment)),
                 dropPixels);
}

int CImage::PackLines(int32_t dropPixels) { return SetLineAlignment(1, dropPixels); }

int CImage::DeleteLines(int32_t first, int32_t count) {
  if (!HasLines() || first < 0 || first >= lHeight || count <= 0 || count >= lHeight) return 0;
  // The count is clipped to the lines that exist: with 10 lines, first 8 and count 5, two go and 8
  // remain. Asking for lHeight or more was refused above, so at least one line stays.
  count = std::min(count, lHeight - first);
  const size_t stride = static_cast<size_t>(GetLineStride());
  uint8_t* base = Bytes(lpImage);
  std::memmove(base + first * stride, base + (first + count) * stride, (lHeight - first - count) * stride);
  // The lines behind the gap have moved up, so only the tail is cut off. A borrowed block cannot
  // be shortened; there only the height drops.
  if (OwnsData()) return SetLineCount(lHeight - count);
  lHeight -= count;
  return 1;
}

int CImage::ShiftVertical(int32_t lines) {
  if (!HasLines() || lines >= lHeight || -lines >= lHeight) return 0;
  if (lines == 0) return 1;
  const size_t stride = static_cast<size_t>(GetLineStride());
  uint8_t* base = Bytes(lpImage);
  size_t n = static_cast<size_t>(std::abs(lines));
  if (lines > 0)
    std::memmove(base + n * stride, base, (lHeight - n) * stride);
  else
    std::memmove(base, base + n * stride, (lHeight - n) * stride);
  return 1;
}

int CImage::ShiftHorizontal(int32_t pixels) {
  if (!HasLines()) return 0;
  const int64_t bits = static_cast<int64_t>(pixels) * BitsPerLinePixel();
  const int32_t planes = Planes();
  // Moving towards the start, the pixels vacated at the end of the width are cleared too (the
  // padding behind them holds no pixels).
  const int64_t widthBits = static_cast<int64_t>(lWidth) * BitsPerLinePixel();
  // For 10 one-bit pixels shifted by -3, clearFrom is 7 and bits 7 to 9 are cleared. They would
  // otherwise show what moved in from the padding. The maximum with 0 covers shifts beyond the
  // width.
  const int64_t clearFrom = bits < 0 ? std::max<int64_t>(0, widthBits + bits) : widthBits;
  for (int32_t y = 0; y < lHeight; ++y)
    for (int32_t p = 0; p < planes; ++p) {
      uint8_t* line = GetLinePointer(y) + static_cast<ptrdiff_t>(p) * lSync;
      kt_image::ShiftBits(line, static_cast<size_t>(lSync), bits);
      if (clearFrom < widthBits)
        kt_image::SetBits(line, static_cast<size_t>(clearFrom), static_cast<size_t>(widthBits - clearFrom), false);
    }
  return 1;
}

int CImage::MirrorHorizontal() {
  if (!HasLines()) return 0;
  const bool oneBit = lSpp == 1 && lBps == 1;
  const bool grey = lSpp == 1 && lBps == 8;
  const bool colour = lSpp == 3 && lBps == 8;
  if (!oneBit && !grey && !colour) return 0;
  // The unused bits at the end of a 1-bit line: lSync 4 and width 10 give 22.
  const uint32_t pad = 8u * static_cast<uint32_t>(lSync) - static_cast<uint32_t>(lWidth);
  for (int32_t y = 0; y < lHeight; ++y) {
    uint8_t* line = GetLinePointer(y);
    if (oneBit) {
      // Mirroring the whole line brings the padding to the front, so the line is then shifted left
      // by pad bits to put the first pixel back at bit 0.
      kt_image::MirrorBitsInPlace(line, static_cast<size_t>(lSync));
      if (pad) kt_image::ShiftBitsLeft(line, static_cast<size_t>(lSync), pad);
    } else if (colour && dwRGBOrder == PIXEL_ORDER) {
      // Interleaved colour has to move in groups of three bytes, or the channels would be reversed
      // with the pixels. Grey and plane data below move as single bytes, one plane at a time.
      kt_image::ReversePixels(line, static_cast<size_t>(lWidth), 3);
    } else {
      for (int32_t p = 0; p < Planes(); ++p)
        kt_image::ReversePixels(line + static_cast<ptrdiff_t>(p) * lSync, static_cast<size_t>(lWidth), 1);
    }
  }
  return 1;
}

// ---------------------------------------------------------------------------------------------
// Operations that build a new image

int CImage::FlipVertical() {
  if (!HasLines()) return 0;
  CImage result;
  if (!CreateTargetImage(result, lWidth, lSync, lHeight, lBps, lSpp, dwRGBOrder)) return 0;
  const size_t stride = static_cast<size_t>(GetLineStride());
  for (int32_t y = 0; y < lHeight; ++y) std::memcpy(result.GetLinePointer(lHeight - 1 - y), GetLinePointer(y), stride);
  TakeResult(result);
  return 1;
}

// Transpose (no flip), clockwise turn (flipX), anticlockwise turn (flipY), anti-transpose (both).
int CImage::QuarterTurn(bool flipX, bool flipY) {
  if (!HasLines()) return 0;
  const bool oneBit = lSpp == 1 && lBps == 1;
  const bool grey = lSpp == 1 && lBps == 8;
  const bool colour = lSpp == 3 && lBps == 8;
  if (!oneBit && !grey && !colour) return 0;
  // w and h are the source's dimensions; the result is h wide and w high. Its line length is
  // therefore worked out from h, and the clearing loop at the end runs over w lines.
  const uint32_t w = static_cast<uint32_t>(lWidth), h = static_cast<uint32_t>(lHeight);
  const uint32_t sync = LineBytes(h, oneBit ? 1 : (colour && dwRGBOrder == PIXEL_ORDER ? 24 : 8));
  CImage result;
  if (!CreateTargetImage(result, lHeight, static_cast<int32_t>(sync), lWidth, lBps, lSpp, dwRGBOrder)) return 0;
  const ptrdiff_t srcStride = GetLineStride(), dstStride = result.GetLineStride();
  uint8_t* src = Bytes(lpImage);
  uint8_t* dst = Bytes(result.lpImage);
  uint32_t used;  // bytes of each destination (plane) line that the loops write
  if (oneBit) {
    // The column flip of a 1-bit turn comes from reading the source lines bottom up.
    if (flipX)
      kt_image::Transform1(src + (h - 1) * srcStride, -srcStride, w, h, dst, dstStride, flipY);
    else
      kt_image::Transform1(src, srcStride, w, h, dst, dstStride, flipY);
    // A source 50 lines high gives 50 one-bit pixels per result line, thus (50 + 7) / 8 = 7 bytes.
    used = (h + 7) / 8;
  } else if (colour && dwRGBOrder == PIXEL_ORDER) {
    kt_image::Transform24(src, srcStride, w, h, dst, dstStride, flipX, flipY);
    used = 3 * h;
  } else {
    // Each plane is turned alone. The source planes lie lSync apart and the result's lie sync
    // apart, while the strides step over all planes to the next picture line.
    for (int32_t p = 0; p < Planes(); ++p)
      kt_image::Transform8(src + p * lSync, srcStride, w, h, dst + p * static_cast<ptrdiff_t>(sync), dstStride, flipX, flipY);
    used = h;
  }
  // The bytes behind the written part of each plane line are cleared, so the padding has a fixed
  // value.
  for (uint32_t y = 0; y < w; ++y)
    for (int32_t p = 0; p < result.Planes(); ++p)
      std::memset(result.GetLinePointer(static_cast<int32_t>(y)) + p * static_cast<ptrdiff_t>(sync) + used, 0, sync - used);
  TakeResult(result);
  return 1;
}

int CImage::Transpose() {
  // Only single-sample images are accepted here, although QuarterTurn itself also handles colour
  // for the rotations.
  if (lSpp != 1) return 0;
  return QuarterTurn(false, false);
}

int CImage::TransposeAnti() {
  if (lSpp != 1) return 0;
  return QuarterTurn(true, true);
}

int CImage::Rotate90() { return QuarterTurn(true, false); }

int CImage::Rotate270() { return QuarterTurn(false, true); }

int CImage::Rotate180() {
  if (!HasLines()) return 0;
  const bool oneBit = lSpp == 1 && lBps == 1;
  const bool grey = lSpp == 1 && lBps == 8;
  const bool colour = lSpp == 3 && lBps == 8;
  if (!oneBit && !grey && !colour) return 0;
  CImage result;
  if (!CreateTargetImage(result, lWidth, lSync, lHeight, lBps, lSpp, dwRGBOrder)) return 0;
  const size_t stride = static_cast<size_t>(GetLineStride());
  // A half turn is a vertical flip followed by a mirror of each line. Both happen in the result,
  // so this image is unchanged if the mirror fails.
  for (int32_t y = 0; y < lHeight; ++y) std::memcpy(result.GetLinePointer(lHeight - 1 - y), GetLinePointer(y), stride);
  if (!result.MirrorHorizontal()) return 0;
  TakeResult(result);
  return 1;
}

int CImage::Rotate(int32_t angle) {
  // The remainder keeps the sign of the angle, hence the negative cases: 450 gives 90, and -450
  // gives -90, which is a turn by 270. Multiples of 360 and angles between quarter turns return 0
  // and change nothing.
  switch (angle % 360) {
    case 90:
    case -270:
      return Rotate90();
    case 180:
    case -180:
      return Rotate180();
    case 270:
    case -90:
      return Rotate270();
    default:
      return 0;
  }
}

int CImage::ColorToGray() {
  if (!HasLines() || lSpp != 3 || lBps != 8) return 0;
  CImage result;
  const int32_t sync = static_cast<int32_t>(LineBytes(static_cast<uint32_t>(lWidth), 8));
  // One sample per pixel makes both orders the same layout, so the result can be in line order
  // whatever the source was.
  if (!CreateTargetImage(result, lWidth, sync, lHeight, 8, 1, LINE_ORDER)) return 0;
  for (int32_t y = 0; y < lHeight; ++y) {
    const uint8_t* s = GetLinePointer(y);
    uint8_t* d = result.GetLinePointer(y);
    // In line order the three channels are separate runs, lSync bytes apart within the picture
    // line, so three pointers are passed.
    if (dwRGBOrder == PIXEL_ORDER)
      kt_image::ColorToGrayPixels(s, d, static_cast<size_t>(lWidth));
    else
      kt_image::ColorToGrayPlanes(s, s + lSync, s + 2 * static_cast<ptrdiff_t>(lSync), d, static_cast<size_t>(lWidth));
    std::memset(d + lWidth, 0, static_cast<size_t>(sync - lWidth));
  }
  TakeResult(result);
  return 1;
}

int CImage::ConvertTo8Bit() {
  if (!HasLines()) return 0;
  if (lSpp == 3) return ColorToGray();
  // A single-sample image that already has 8 bits is refused with 0, unlike ConvertTo1Bit, which
  // reports success when there is nothing to do.
  if (lSpp != 1 || (lBps != 1 && lBps != 4)) return 0;
  CImage result;
  const int32_t sync = static_cast<int32_t>(LineBytes(static_cast<uint32_t>(lWidth), 8));
  if (!CreateTargetImage(result, lWidth, sync, lHeight, 8, 1, dwRGBOrder)) return 0;
  for (int32_t y = 0; y < lHeight; ++y) {
    uint8_t* d = result.GetLinePointer(y);
    if (lBps == 1)
      kt_image::BitsToGrey(GetLinePointer(y), d, static_cast<size_t>(lWidth));
    else
      kt_image::NibblesToGrey(GetLinePointer(y), d, static_cast<size_t>(lWidth));
    std::memset(d + lWidth, 0, static_cast<size_t>(sync - lWidth));
  }
  TakeResult(result);
  return 1;
}

int CImage::ConvertTo1Bit() {
  if (!HasLines()) return 0;
  if (lSpp == 1 && lBps == 1) return 1;
  if (lSpp == 3) {
    // Colour is turned to grey in this image first. From here on it has one 8-bit sample, so the
    // rest needs to know only that case, and lines are read with the new stride.
    if (!ColorToGray()) return 0;
  } else if (lSpp != 1 || lBps != 8) {
    return 0;
  }
  CImage result;
  const int32_t sync = static_cast<int32_t>(LineBytes(static_cast<uint32_t>(lWidth), 1));
  if (!CreateTargetImage(result, lWidth, sync, lHeight, 1, 1, dwRGBOrder)) return 0;
  // For 10 pixels 2 bytes are used; the remaining bytes of the line are cleared below.
  const size_t used = (static_cast<size_t>(lWidth) + 7) / 8;
  for (int32_t y = 0; y < lHeight; ++y) {
    uint8_t* d = result.GetLinePointer(y);
    kt_image::GreyToBits(GetLinePointer(y), d, static_cast<size_t>(lWidth));
    std::memset(d + used, 0, sync - used);
  }
  TakeResult(result);
  return 1;
}

// ---------------------------------------------------------------------------------------------
// Combining images

int CImage::Paste(const CImage& source, int32_t x, int32_t y) {
  if (!HasLines() || !source.HasLines() || &source == this) return 0;
  const int32_t bpp = lBps * lSpp;
  if ((bpp != 1 && bpp != 8 && bpp != 24) || source.lBps * source.lSpp != bpp) return 0;
  if (bpp == 24 && (lSpp != 3 || source.lSpp != 3)) return 0;
  // A negative position skips that many source pixels and starts at the target's edge. With x =
  // -3, a source 10 wide and a target 5 wide, sx is 3, dx is 0 and w is min(7, 5) = 5.
  const int32_t sx = x < 0 ? -x : 0, sy = y < 0 ? -y : 0;
  const int32_t dx = x < 0 ? 0 : x, dy = y < 0 ? 0 : y;
  const int64_t w = std::min<int64_t>(int64_t(source.lWidth) - sx, int64_t(lWidth) - dx);
  const int64_t h = std::min<int64_t>(int64_t(source.lHeight) - sy, int64_t(lHeight) - dy);
  if (w <= 0 || h <= 0) return 1;  // nothing overlaps
  // With equal layouts the rectangle can be copied as it is. The order matters only for colour, as
  // a single sample looks the same in both.
  if (bpp != 24 || source.dwRGBOrder == dwRGBOrder)
    return CopyRect(source, sx, sy, dx, dy, static_cast<int32_t>(w), static_cast<int32_t>(h));
  // Colour between pixel order and line order.
  for (int64_t row = 0; row < h; ++row) {
    const uint8_t* s = source.GetLinePointer(static_cast<int32_t>(sy + row));
    uint8_t* d = GetLinePointer(static_cast<int32_t>(dy + row));
    for (int64_t i = 0; i < w; ++i)
      for (int k = 0; k < 3; ++k) {
        // Channel k of a pixel is at 3 * pixel + k in pixel order and at k * lSync + pixel in line
        // order. The channels keep their sequence; only the spacing changes.
        uint8_t v = source.dwRGBOrder == PIXEL_ORDER ? s[3 * (sx + i) + k] : s[k * int64_t(source.lSync) + sx + i];
        if (dwRGBOrder == PIXEL_ORDER)
          d[3 * (dx + i) + k] = v;
        else
          d[k * int64_t(lSync) + dx + i] = v;
      }
  }
  return 1;
}

int CImage::AndMask(const CImage& mask) {
  if (!HasLines() || !mask.HasLines() || mask.lSpp != 1 || mask.lBps != 1) return 0;
  // The mask may be larger but not smaller, since it is read at the same coordinates for the full
  // width and height.
  if (mask.lWidth < lWidth || mask.lHeight < lHeight) return 0;
  const bool oneBit = lSpp == 1 && lBps == 1;
  const bool grey = lSpp == 1 && lBps == 8;
  const bool colourPlanes = lSpp == 3 && lBps == 8 && dwRGBOrder == LINE_ORDER;
  if (!oneBit && !grey && !colourPlanes) return 0;
  const size_t bytes = (static_cast<size_t>(lWidth) + 7) / 8;
  for (int32_t y = 0; y < lHeight; ++y) {
    const uint8_t* m = mask.GetLinePointer(y);
    uint8_t* line = GetLinePointer(y);
    if (oneBit) {
      for (size_t i = 0; i < bytes; ++i) line[i] &= m[i];
    } else {
      // The mask has one bit per pixel, so the same mask line is applied to each plane.
      for (int32_t p = 0; p < Planes(); ++p)
        kt_image::ClearMaskedBytes(line + p * static_cast<ptrdiff_t>(lSync), m, static_cast<size_t>(lWidth));
    }
  }
  return 1;
}

int CImage::CombineLines(const CImage& other, int op) {
  if (!HasLines() || !other.HasLines()) return 0;
  // Several samples are combined plane by plane, with a byte count taken from one sample's depth,
  // so pixel-order colour is turned away.
  if (lSpp != 1 && dwRGBOrder != LINE_ORDER) return 0;
  if (other.lWidth != lWidth || other.lHeight != lHeight || other.lBps != lBps || other.lSpp != lSpp ||
      other.dwRGBOrder != dwRGBOrder)
    return 0;
  // Rounded up to whole bytes without padding, so images with different lSync can be combined.
  // Spare bits in the last byte take part as well.
  const size_t bytes = LineBytes(static_cast<uint32_t>(lWidth), static_cast<uint32_t>(lBps), 1);
  for (int32_t y = 0; y < lHeight; ++y)
    for (int32_t p = 0; p < Planes(); ++p) {
      uint8_t* d = GetLinePointer(y) + p * static_cast<ptrdiff_t>(lSync);
      const uint8_t* s = other.GetLinePointer(y) + p * static_cast<ptrdiff_t>(other.lSync);
      if (op == 0)
        for (size_t i = 0; i < bytes; ++i) d[i] |= s[i];
      else
        for (size_t i = 0; i < bytes; ++i) d[i] ^= s[i];
    }
  return 1;
}

int CImage::OrImage(const CImage& other) { return CombineLines(other, 0); }

int CImage::XorImage(const CImage& other) { return CombineLines(other, 1); }

int32_t CImage::CountBlack() const {
  // -1 sets a wrong format or empty image apart from a count of 0. Set bits are counted over
  // lWidth only, so padding does not add to the total.
  if (lSpp != 1 || lBps != 1 || !HasLines()) return -1;
  uint64_t total = 0;
  for (int32_t y = 0; y < lHeight; ++y) total += kt_image::CountBits(GetLinePointer(y), static_cast<size_t>(lWidth));
  return static_cast<int32_t>(std::min<uint64_t>(total, 0x7FFFFFFF));
}

int CImage::ExtractPlane(CImage& target, int32_t plane) const {
  if (!HasLines() || dwRGBOrder != LINE_ORDER || lBps != 8 || plane < 0 || plane >= lSpp || &target == this) return 0;
  const int32_t sync = static_cast<int32_t>(LineBytes(static_cast<uint32_t>(lWidth), 8));
  // The target's former pixels are dropped, and it inherits resolution and m_minIsWhite. Refusing
  // this image as target above matters, as creation would free the source.
  if (!CreateTargetImage(target, lWidth, sync, lHeight, 8, 1, LINE_ORDER)) return 0;
  for (int32_t y = 0; y < lHeight; ++y) {
    uint8_t* d = target.GetLinePointer(y);
    std::memcpy(d, GetLinePointer(y) + plane * static_cast<ptrdiff_t>(lSync), static_cast<size_t>(lWidth));
    std::memset(d + lWidth, 0, static_cast<size_t>(sync - lWidth));
  }
  return 1;
}

int CImage::PutPlane(const CImage& source, int32_t plane) {
  if (!HasLines() || !source.HasLines() || dwRGBOrder != LINE_ORDER || lBps != 8 || plane < 0 || plane >= lSpp)
    return 0;
  if (source.lSpp != 1 || source.lBps != 8 || source.lWidth != lWidth || source.lHeight != lHeight) return 0;
  // Only lWidth bytes per line are written, so the padding and the other planes stay as they were,
  // and the two images may differ in lSync.
  for (int32_t y = 0; y < lHeight; ++y)
    std::memcpy(GetLinePointer(y) + plane * static_cast<ptrdiff_t>(lSync), source.GetLinePointer(y),
                static_cast<size_t>(lWidth));
  return 1;
}

int CImage::GetLine(int32_t y, CBuffer& line) const {
  if (!HasLines() || y < 0 || y >= lHeight) return 0;
  // The copy spans the full stride: all planes of the line together with their padding.
  return line.Assign(GetLinePointer(y), static_cast<uint32_t>(GetLineStride())) ? 1 : 0;
}

int CImage::GetColumn(int32_t x, CBuffer& column) const {
  if (!HasLines() || lSpp != 1 || lBps != 8 || x < 0 || x >= lWidth) return 0;
  if (!column.SetSize(static_cast<uint32_t>(lHeight))) return 0;
  uint8_t* out = Bytes(column.GetData());
  for (int32_t y = 0; y < lHeight; ++y) out[y] = GetLinePointer(y)[x];
  return 1;
}

// ---------------------------------------------------------------------------------------------
// Drawing

int CImage::DrawVerticalLine(int32_t x, int32_t y, int32_t count, uint32_t value) {
  if (!HasLines()) return 0;
  const int32_t bpp = lBps * lSpp;
  if (bpp != 1 && bpp != 8 && bpp != 24) return 0;
  if (x < 0 || x >= lWidth) return 1;
  // The range is clipped in 64 bits, so y + count cannot overflow. With y = -2 and count 5 rows 0
  // to 2 are drawn; a negative count draws nothing. Lines wholly outside still return 1.
  const int64_t first = std::max<int64_t>(y, 0), end = std::min<int64_t>(int64_t(y) + std::max(count, 0), lHeight);
  // A colour value has red in bits 16 to 23, green in 8 to 15 and blue in 0 to 7. An 8-bit image
  // takes the low byte.
  const uint8_t rgb[3] = {static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value)};
  for (int64_t row = first; row < end; ++row) {
    uint8_t* line = GetLinePointer(static_cast<int32_t>(row));
    // The leftmost pixel is the highest bit: x = 10 is byte 1, mask 0x20. On 1-bit images the bit
    // is set whatever value holds; SetPixel1 can also clear one.
    if (bpp == 1)
      line[x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
    else if (bpp == 8)
      line[x] = static_cast<uint8_t>(value);
    else
      for (int k = 0; k < 3; ++k) {
        if (dwRGBOrder == PIXEL_ORDER)
          line[3 * x + k] = rgb[k];
        else
          line[k * static_cast<ptrdiff_t>(lSync) + x] = rgb[k];
      }
  }
  return 1;
}

int CImage::DrawHorizontalLine(int32_t x, int32_t y, int32_t count, uint32_t value) {
  if (!HasLines()) return 0;
  const int32_t bpp = lBps * lSpp;
  // Colour is drawn in line order only, where each channel of the line is one contiguous run that
  // a memset can fill.
  if (bpp != 1 && bpp != 8 && !(bpp == 24 && dwRGBOrder == LINE_ORDER)) return 0;
  if (y < 0 || y >= lHeight) return 1;
  const int64_t first = std::max<int64_t>(x, 0), end = std::min<int64_t>(int64_t(x) + std::max(count, 0), lWidth);
  if (first >= end) return 1;
  uint8_t* line = GetLinePointer(y);
  if (bpp == 1) {
    kt_image::SetBits(line, static_cast<size_t>(first), static_cast<size_t>(end - first), true);
  } else if (bpp == 8) {
    std::memset(line + first, static_cast<uint8_t>(value), static_cast<size_t>(end - first));
  } else {
    for (int k = 0; k < 3; ++k)
      std::memset(line + k * static_cast<ptrdiff_t>(lSync) + first, static_cast<uint8_t>(value >> (16 - 8 * k)),
                  static_cast<size_t>(end - first));
  }
  return 1;
}

int CImage::SetPixel1(int32_t x, int32_t y, int set) {
  if (!HasLines() || lSpp != 1 || lBps != 1) return 0;
  // A pixel outside the image returns 0 here, whereas the line methods clip and return 1.
  if (x < 0 || y < 0 || x >= lWidth || y >= lHeight) return 0;
  uint8_t* b = GetLinePointer(y) + x / 8;
  uint8_t bit = static_cast<uint8_t>(0x80 >> (x % 8));
  *b = set ? static_cast<uint8_t>(*b | bit) : static_cast<uint8_t>(*b & ~bit);
  return 1;
}

int CImage::Extract1Bit(CImage& target, int32_t x, int32_t y) const {
  if (!HasLines() || !target.HasLines() || &target == this) return 0;
  if (lSpp != 1 || lBps != 1 || target.lSpp != 1 || target.lBps != 1) return 0;
  // The target's own size decides how much is taken. If it lies wholly within this image the copy
  // covers each of its pixels; otherwise the target is cleared first so that uncovered pixels are
  // 0.
  const bool inside = x >= 0 && y >= 0 && int64_t(x) + target.lWidth <= lWidth && int64_t(y) + target.lHeight <= lHeight;
  if (!inside) std::memset(target.lpImage, 0, target.tImageSize);
  const int32_t tx = x < 0 ? -x : 0, ty = y < 0 ? -y : 0;
  // With x = -4, a target 16 wide and a source 10 wide, tx is 4 and w is min(12, 10) = 10. Target
  // pixels 4 to 13 are filled and the rest stay cleared.
  const int64_t w = std::min<int64_t>(int64_t(target.lWidth) - tx, int64_t(lWidth) - (int64_t(x) + tx));
  const int64_t h = std::min<int64_t>(int64_t(target.lHeight) - ty, int64_t(lHeight) - (int64_t(y) + ty));
  if (w <= 0 || h <= 0) return 1;
  return target.CopyRect(*this, x + tx, y + ty, tx, ty, static_cast<int32_t>(w), static_cast<int32_t>(h));
}

int CImage::AppendImage(const CImage& other) {
  if (&other == this || !HasLines() || !other.HasLines()) return 0;
  // Equal strides are required because the other image's lines are appended as one block, padding
  // included.
  if (other.lWidth != lWidth || other.GetLineStride() != GetLineStride() || other.lBps != lBps ||
      other.lSpp != lSpp || other.dwRGBOrder != dwRGBOrder)
    return 0;
  const int32_t oldHeight = lHeight;
  if (int64_t(lHeight) + other.lHeight > 0x7FFFFFFF) return 0;
  // A borrowed block cannot grow, so the pixels are first copied into one this image owns. The
  // borrowed memory is left alone.
  if (!OwnsData()) {
    CImage copy;
    if (!copy.CopyFrom(*this)) return 0;
    TakeOver(copy);
  }
  if (!SetLineCount(lHeight + other.lHeight)) return 0;
  // SetLineCount has already raised lHeight and may have moved the block, so the position comes
  // from the saved height and a newly computed pointer.
  std::memcpy(GetLinePointer(oldHeight), other.lpImage, static_cast<size_t>(other.GetLineStride()) * other.lHeight);
  return 1;
}

int CImage::CopyRegion(CImage& target, int32_t x, int32_t y) const {
  if (!HasLines() || !target.HasLines() || &target == this) return 0;
  if (target.lBps != lBps || target.lSpp != lSpp || target.dwRGBOrder != dwRGBOrder) return 0;
  // Clipped as in Extract1Bit, but for any matching format and without clearing: target pixels
  // outside this image keep their values.
  const int32_t tx = x < 0 ? -x : 0, ty = y < 0 ? -y : 0;
  const int64_t w = std::min<int64_t>(int64_t(target.lWidth) - tx, int64_t(lWidth) - (int64_t(x) + tx));
  const int64_t h = std::min<int64_t>(int64_t(target.lHeight) - ty, int64_t(lHeight) - (int64_t(y) + ty));
  if (w <= 0 || h <= 0) return 1;
  return target.CopyRect(*this, x + tx, y + ty, tx, ty, static_cast<int32_t>(w), static_cast<int32_t>(h));
}

int CImage::IsEqual(const CImage& other) const {
  if (lWidth != other.lWidth || lHeight != other.lHeight || lBps != other.lBps || lSpp != other.lSpp ||
      dwRGBOrder != other.dwRGBOrder)
    return 0;
  // Two images of the same empty dimensions count as equal, before HasLines would reject them.
  if (lHeight <= 0 || lWidth <= 0) return 1;
  if (!HasLines() || !other.HasLines()) return 0;
  const uint64_t bits = static_cast<uint64_t>(lWidth) * BitsPerLinePixel();
  const size_t whole = static_cast<size_t>(bits / 8);
  // Selects the pixel bits of the last, partly used byte. A 1-bit width of 10 gives one whole byte
  // and 10 % 8 = 2, so the mask is 0xC0. Padding, resolution and m_minIsWhite do not affect the
  // result.
  const uint8_t lastMask = static_cast<uint8_t>(0xFF00u >> (bits % 8));
  for (int32_t y = 0; y < lHeight; ++y)
    for (int32_t p = 0; p < Planes(); ++p) {
      const uint8_t* a = GetLinePointer(y) + p * static_cast<ptrdiff_t>(lSync);
      const uint8_t* b = other.GetLinePointer(y) + p * static_cast<ptrdiff_t>(other.lSync);
      if (std::memcmp(a, b, whole) != 0) return 0;
      if (bits % 8 && ((a[whole] ^ b[whole]) & lastMask)) return 0;
    }
  return 1;
}

// ---------------------------------------------------------------------------------------------
// BMP files

int CImage::LoadBmp(const char* path) {
  if (!path) return 0;
  CQelFile file;
  file.SetAccessRead();
  file.SetModeOpenExisting();
  if (!file.Open(path)) return 0;
  const uint64_t length = file.GetLength();
  uint8_t head[kt_bmp::kHeadersSize];
  if (file.Read(head, sizeof head) != sizeof head) return 0;
  kt_bmp::FileHeader fh;
  kt_bmp::InfoHeader ih;
  kt_bmp::DecodeFileHeader(head, &fh);
  kt_bmp::DecodeInfoHeader(head + kt_bmp::kFileHeaderSize, &ih);
  kt_bmp::Layout layout;
  // The headers are checked against the file length before their sizes are used for allocation and
  // reading.
  if (!kt_bmp::CheckLayout(fh, ih, length, true, &layout)) return 0;
  bool minIsWhite = false;
  if (layout.paletteEntries) {
    uint8_t first[4];
    if (file.Read(first, 4) != 4) return 0;
    // Only the first palette entry is read. In a 1-bit file it tells whether a 0 bit means white;
    // the seek below then skips the rest of the palette.
    minIsWhite = ih.biBitCount == 1 && first[0] == 0xFF && first[1] == 0xFF && first[2] == 0xFF;
  }
  const bool colour = ih.biBitCount == 24;
  // Everything is read into a separate image, so a short or broken file leaves the current picture
  // as it was.
  CImage loaded;
  if (!loaded.CreateEx(ih.biWidth, static_cast<int32_t>(layout.rowBytes), ih.biHeight, colour ? 8 : ih.biBitCount,
                       colour ? 3 : 1, PIXEL_ORDER))
    return 0;
  if (file.Seek(fh.bfOffBits, 0) != fh.bfOffBits) return 0;
  if (file.Read(loaded.lpImage, layout.dataBytes) != layout.dataBytes) return 0;
  // The file holds the last line first.
  std::vector<uint8_t> swap(layout.rowBytes);
  // The lines are exchanged in pairs from both ends; with an odd height the middle one stays in
  // place.
  for (int32_t y = 0, z = ih.biHeight - 1; y < z; ++y, --z) {
    std::memcpy(swap.data(), loaded.GetLinePointer(y), layout.rowBytes);
    std::memcpy(loaded.GetLinePointer(y), loaded.GetLinePointer(z), layout.rowBytes);
    std::memcpy(loaded.GetLinePointer(z), swap.data(), layout.rowBytes);
  }
  if (colour) {
    for (int32_t y = 0; y < ih.biHeight; ++y) {
      uint8_t* line = loaded.GetLinePointer(y);
      // BMP stores blue, green, red, while the pixels here are red, green, blue, so the outer two
      // bytes change places.
      for (int32_t x = 0; x < ih.biWidth; ++x) std::swap(line[3 * x], line[3 * x + 2]);
    }
  }
  // The bits are inverted so that the loaded image can carry m_minIsWhite 0 whatever palette the
  // file had.
  if (minIsWhite) loaded.Invert();
  loaded.m_minIsWhite = 0;
  TakeOver(loaded);
  return 1;
}

int CImage::SaveBmp(const char* path) const {
  if (!path || !HasLines()) return 0;
  const int32_t bits = lBps * lSpp;
  if (!((lSpp == 1 && (bits == 1 || bits == 4 || bits == 8)) || (lSpp == 3 && lBps == 8))) return 0;
  // Two, 16 or 256 palette entries of 4 bytes precede the pixels; colour has none. At 8 bits the
  // palette adds 1024 bytes to offBits.
  uint32_t entries = bits == 24 ? 0 : (1u << bits);
  const uint32_t rowBytes = LineBytes(static_cast<uint32_t>(lWidth), static_cast<uint32_t>(bits));
  const uint64_t imageBytes = static_cast<uint64_t>(rowBytes) * static_cast<uint64_t>(lHeight);
  const uint32_t offBits = kt_bmp::kHeadersSize + 4 * entries;
  if (offBits + imageBytes > 0x7FFFFFFFull) return 0;

  std::vector<uint8_t> head(offBits);
  kt_bmp::FileHeader fh = {};
  fh.bfType = kt_bmp::kSignature;
  fh.bfSize = static_cast<uint32_t>(imageBytes + offBits);
  fh.bfOffBits = offBits;
  kt_bmp::InfoHeader ih = {};
  ih.biSize = kt_bmp::kInfoHeaderSize;
  ih.biWidth = lWidth;
  ih.biHeight = lHeight;
  ih.biPlanes = 1;
  ih.biBitCount = static_cast<uint16_t>(bits);
  ih.biSizeImage = static_cast<uint32_t>(imageBytes);
  ih.biClrUsed = ih.biClrImportant = entries;
  kt_bmp::EncodeFileHeader(fh, head.data());
  kt_bmp::EncodeInfoHeader(ih, head.data() + kt_bmp::kFileHeaderSize);
  for (uint32_t i = 0; i < entries; ++i) {
    uint32_t c;
    // Entry 0 is white and entry 1 black if m_minIsWhite is set, and the other way round if not.
    // The stored bits can thus be written unchanged.
    if (bits == 1)
      c = (i == 0) == (m_minIsWhite != 0) ? 0x00FFFFFFu : 0u;
    else
      c = i * (bits == 4 ? 0x111111u : 0x010101u);
    for (int k = 0; k < 4; ++k) head[kt_bmp::kHeadersSize + 4 * i + k] = static_cast<uint8_t>(c >> (8 * k));
  }

  CQelFile file;
  file.SetAccessWrite();
  file.SetModeCreateAlways();
  if (!file.Open(path)) return 0;
  bool ok = file.Write(head.data(), offBits) == offBits;
  std::vector<uint8_t> row(rowBytes, 0);
  // The unpadded length, which may be less than rowBytes. Only this much is copied from a line, so
  // the file's padding keeps the zeros row was filled with.
  const size_t lineBytes = LineBytes(static_cast<uint32_t>(lWidth), static_cast<uint32_t>(bits), 1);
  // BMP wants the bottom line first. The loop stops at the first write that comes out short.
  for (int32_t y = lHeight - 1; ok && y >= 0; --y) {
    const uint8_t* s = GetLinePointer(y);
    if (bits == 24 && dwRGBOrder == PIXEL_ORDER) {
      for (int32_t x = 0; x < lWidth; ++x) {
        row[3 * x] = s[3 * x + 2];
        row[3 * x + 1] = s[3 * x + 1];
        row[3 * x + 2] = s[3 * x];
      }
    } else if (bits == 24) {
      for (int32_t x = 0; x < lWidth; ++x) {
        // The planes follow in the order red, green, blue, so the third one supplies the first
        // byte of a BMP pixel.
        row[3 * x] = s[2 * static_cast<ptrdiff_t>(lSync) + x];
        row[3 * x + 1] = s[lSync + x];
        row[3 * x + 2] = s[x];
      }
    } else {
      std::memcpy(row.data(), s, lineBytes);
      // Clears the bits behind the last pixel, which may hold leftovers: for width 10 the second
      // byte keeps only its top two bits.
      if (bits == 1 && lWidth % 8) row[lineBytes - 1] &= static_cast<uint8_t>(0xFF00u >> (lWidth % 8));
    }
    ok = file.Write(row.data(), rowBytes) == rowBytes;
  }
  // The file is closed before the removal, because Windows does not delete a file held open
  // without delete sharing.
  file.Close();
  if (!ok) DeleteFileA(path);  // never leave a half-written file behind a failure
  return ok ? 1 : 0;
}

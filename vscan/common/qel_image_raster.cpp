/*
 * Keeps an image record and the raster storage under it in step while images are created, copied,
 * joined, cut and re-laid. Size changes run through Size and RecomputeSize, which derive the byte
 * count from LineStride times the height and resize the storage. The geometric operations get the
 * data from Lines as one block, move rows in place, and then set the new width, height or bytes
 * per line. When lines get shorter the rows move before the resize, and when they get longer the
 * resize comes first, because the storage must hold both layouts during the move.
 */
#include "qel_image_raster.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <new>
#include <vector>

#include "qel_trace.h"

namespace vsl {

using rst::kStorageFile;
using rst::kStorageList;
using rst::kStorageVector;

namespace {

bool SamplesFromBits(int32_t bitsPerPixel, int32_t* bps, int32_t* spp) {
  switch (bitsPerPixel) {
    case 1: case 8: case 12: case 16: *bps = bitsPerPixel; *spp = 1; return true;
    case 24: case 36: case 48: *bps = bitsPerPixel / 3; *spp = 3; return true;
    default: return false;
  }
}

}  // namespace

void CQelImageRaster::ClearInfo() {
  std::memset(&m_info, 0, sizeof m_info);
  m_info.cbSize = QELIMAGEINFO_SIZE;
}

bool CQelImageRaster::SetSize(size_t n) { return Size(n, true); }

bool CQelImageRaster::Size(size_t n, bool fill) {
  if (!(fill ? CQelRaster::SetSize(n) : SetSizeUnfilled(n))) return false;
  if (n == 0) {
    // Size 0 wipes the whole record, not just the size, so callers that want to keep the geometry
    // assign it again afterwards.
    ClearInfo();
  } else {
    m_info.tImageSize = static_cast<uint32_t>(n);
  }
  return true;
}

int64_t CQelImageRaster::LineStride() const {
  int64_t stride = m_info.lSync;
  // In line order lSync covers one sample plane, so a three-sample line with lSync 104 takes 312
  // bytes.
  if (m_info.dwRGBOrder == LINE_ORDER && m_info.lSpp == 3) stride *= 3;
  return stride;
}

bool CQelImageRaster::RecomputeSize() { return RecomputeSize(true); }

bool CQelImageRaster::RecomputeSize(bool fill) {
  int64_t stride = LineStride();
  if (m_info.lHeight == 0) return Size(0, fill);
  // A record that is not yet complete resizes nothing and counts as success, which lets the
  // setters be called one after another.
  if (stride <= 0 || m_info.lHeight < 0) return true;
  int64_t size = stride * m_info.lHeight;
  // tImageSize is a 32-bit field, so a larger product is refused before it could be truncated.
  if (size > UINT32_MAX) return false;
  return Size(static_cast<size_t>(size), fill);
}

bool CQelImageRaster::Create(const QELIMAGEINFO& info) { return Create(info, true); }

bool CQelImageRaster::CreateUnfilled(const QELIMAGEINFO& info) { return Create(info, false); }

std::atomic<bool> CQelImageRaster::s_olderEdition{false};

bool CQelImageRaster::Create(const QELIMAGEINFO& info, bool fill) {
  if (info.cbSize != QELIMAGEINFO_SIZE) return false;
  const bool older = s_olderEdition.load();
  if (older && (info.lWidth < 1 || info.lHeight < 1)) return false;
  // The old record is put back if sizing fails, since the sizing methods below work on m_info
  // itself.
  QELIMAGEINFO kept = m_info;
  m_info = info;
  m_info.lpImage = nullptr;
  bool ok;
  if (older && info.lSync == 0) {
    // The lines of the geometry, each padded to 4 bytes, in pixel order.
    const int64_t bits = int64_t(info.lBps) * info.lSpp * info.lWidth;
    // Rounds the bits up to whole 32-bit words: 101 pixels of 3 samples at 8 bits are 2424 bits,
    // giving 76 words or 304 bytes.
    const int64_t bytes = bits >= 0 ? (bits + 31) / 32 * 4 : 0;
    ok = bytes > 0 && bytes <= INT32_MAX;
    if (ok) {
      m_info.lSync = static_cast<int32_t>(bytes);
      m_info.dwRGBOrder = 0;
      ok = RecomputeSize(fill);
    }
  } else if (info.lSync == 0) {
    ok = info.tImageSize != 0 && Size(info.tImageSize, fill);
  } else {
    ok = info.lSync > 0 && info.lHeight >= 0 && RecomputeSize(fill);
  }
  if (!ok) m_info = kept;
  return ok;
}

bool CQelImageRaster::Create(int32_t width, int32_t height, int32_t bitsPerPixel, uint32_t order) {
  int32_t bps, spp;
  if (width <= 0 || height < 0 || !SamplesFromBits(bitsPerPixel, &bps, &spp)) return false;
  // A line-order line is counted per sample plane, a pixel-order line with all its samples.
  int64_t bits = int64_t(width) * (order == LINE_ORDER ? bps : bitsPerPixel);
  int64_t bytesPerLine = (bits + 31) / 8 / 4 * 4;
  // Dividing by 3 leaves room for the tripled stride of a three-plane line within 32 bits.
  if (bytesPerLine > INT32_MAX / 3) return false;
  QELIMAGEINFO info;
  std::memset(&info, 0, sizeof info);
  info.cbSize = QELIMAGEINFO_SIZE;
  info.lWidth = width;
  info.lHeight = height;
  info.lSync = static_cast<int32_t>(bytesPerLine);
  info.lBps = bps;
  info.lSpp = spp;
  info.dwRGBOrder = order;
  return Create(info);
}

const QELIMAGEINFO& CQelImageRaster::GetInfo() {
  // The pointer is taken from the storage at each call, because the storage can be resized or
  // replaced in between. It is null when the storage has no single block, as with a file.
  if (GetType() != kStorageList) {
    rst::CQelBufferBase* s = Storage();
    m_info.lpImage = s ? s->GetPtr() : nullptr;
    m_info.tImageSize = static_cast<uint32_t>(GetSize());
  }
  return m_info;
}

bool CQelImageRaster::SetHeight(int32_t lines) {
  m_info.lHeight = lines;
  return RecomputeSize();
}

bool CQelImageRaster::SetBytesPerLine(int32_t bytes) {
  m_info.lSync = bytes;
  return RecomputeSize();
}

bool CQelImageRaster::SetTypeFromBits(int32_t bitsPerPixel) {
  return SamplesFromBits(bitsPerPixel, &m_info.lBps, &m_info.lSpp);
}

bool CQelImageRaster::Copy(CQelImageRaster& source) {
  if (&source == this) return true;
  QELIMAGEINFO info = source.GetInfo();
  size_t size = source.GetSize();
  // The target becomes a vector storage so that the source can be read straight into one block.
  if (!SetType(kStorageVector)) {
    QelTrace("CQelImageRaster::Copy SetType Failed");
    return false;
  }
  if (!SetSize(size)) {
    QelTrace("CQelImageRaster::Copy SetSize Failed (%d)", static_cast<int>(size));
    return false;
  }
  // Assigned after SetSize, which writes to the record and clears it for size 0. The pointer
  // copied here is still the source's and is replaced at the end.
  m_info = info;
  if (size == 0) return true;
  if (!source.Seek(0, 0)) {
    QelTrace("CQelImageRaster::Copy Seek Failed");
    return false;
  }
  if (source.Read(Storage()->GetPtr(), size) != size) {
    QelTrace("CQelImageRaster::Copy Read Failed");
    return false;
  }
  if (!Seek(0, 0)) {
    QelTrace("CQelImageRaster::Copy Seek SEEK_SET Failed");
    return false;
  }
  if (!source.Seek(0, 0)) {
    QelTrace("CQelImageRaster::Copy src.Seek SEEK_SET Failed");
    return false;
  }
  m_info.lpImage = Storage()->GetPtr();
  m_info.tImageSize = static_cast<uint32_t>(size);
  return true;
}

bool CQelImageRaster::Append(CQelImageRaster& source) {
  if (&source == this) return false;
  size_t add = source.GetSize();
  if (add == 0) return true;
  QELIMAGEINFO before = m_info;
  // An empty target takes over the source's geometry with height 0, so the additions below work
  // for the first piece too: pieces of 40 and 60 lines give 0, 40, then 100.
  if (GetSize() == 0) {
    m_info = source.m_info;
    m_info.lHeight = 0;
    m_info.tImageSize = 0;
    m_info.lpImage = nullptr;
  }
  // In a list, a piece goes to a file when it exceeds the limit itself, and also when the list
  // already does, however small the piece is.
  if ((add > m_memoryLimit || GetSize() > m_memoryLimit) && GetType() == kStorageList &&
      source.GetType() != kStorageList && !source.SetType(kStorageFile)) {
    m_info = before;
    return false;
  }
  rst::CQelBufferBase* piece = source.Detach();
  if (!rst::CQelRaster::Append(piece)) {
    // Detach took the storage out of the source, so a piece that was not accepted is handed back.
    if (piece) source.Attach(piece);
    m_info = before;
    return false;
  }
  m_info.lHeight += source.m_info.lHeight;
  m_info.tImageSize += static_cast<uint32_t>(add);
  return true;
}

bool CQelImageRaster::CopyFrom(CQelImageRaster& source) {
  if (&source == this) return true;
  QELIMAGEINFO info = source.GetInfo();
  if (source.GetSize() == 0) {
    // An empty source leaves nothing to copy: the storage is dropped and the record is set
    // directly, without SetSize, which would clear it.
    Attach(nullptr);
    m_info = info;
    return true;
  }
  if (!CopyContent(source)) return false;
  m_info = info;
  // The copied record still carries the source's data pointer; this swaps in the target's own.
  GetInfo();
  return true;
}

void CQelImageRaster::MoveFrom(CQelImageRaster& source) {
  if (&source == this) return;
  if (!AttachFrom(source)) return;
  m_info = source.m_info;
  source.ClearInfo();
}

bool CQelImageRaster::AppendOwned(CQelImageRaster*& source) {
  // Ownership passes only on success; after a failure the caller still holds the source.
  if (!source || !Append(*source)) return false;
  delete source;
  source = nullptr;
  return true;
}

bool CQelImageRaster::TakeBlock(CQelImageRaster& piece) {
  // The piece must arrive empty, and a positive lSync also keeps the stride below from being a
  // zero divisor.
  if (piece.GetSize() != 0 || m_info.lSync <= 0 || !Storage()) return false;
  if (!MoveFirstBlock(piece)) return false;
  int64_t stride = LineStride();
  // Only whole lines count: a block of 1000 bytes with a stride of 300 gives 3 lines and a
  // recorded size of 900.
  int32_t lines = static_cast<int32_t>(piece.GetSize() / stride);
  piece.m_info = m_info;
  piece.m_info.lpImage = nullptr;
  piece.m_info.lHeight = lines;
  piece.m_info.tImageSize = static_cast<uint32_t>(lines * stride);
  m_info.lHeight -= std::min(m_info.lHeight, lines);
  m_info.tImageSize -= std::min<uint32_t>(m_info.tImageSize, piece.m_info.tImageSize);
  return true;
}

uint8_t* CQelImageRaster::Lines(int64_t lines) {
  int64_t stride = LineStride();
  if (stride <= 0 || lines < 0) return nullptr;
  // Refuses a record that claims more lines than the storage holds, so callers can index up to the
  // requested line count.
  if (static_cast<uint64_t>(stride * lines) > GetSize()) return nullptr;
  return GetPtr();
}

bool CQelImageRaster::CutLines(int32_t start, int32_t count) {
  if (start < 0 || count < 0 || int64_t(start) + count > m_info.lHeight) return false;
  if (count == 0) return SetHeight(0);
  int64_t stride = LineStride();
  uint8_t* data = Lines(m_info.lHeight);
  if (!data) return false;
  // The kept lines slide to the front before SetHeight drops the tail. Source and target may
  // overlap, hence memmove.
  if (start > 0 && count > 0) std::memmove(data, data + start * stride, static_cast<size_t>(count * stride));
  return SetHeight(count);
}

bool CQelImageRaster::CutRect(int32_t x, int32_t y, int32_t width, int32_t height) {
  // The columns are checked before any line is cut, so a bad column range leaves the image whole.
  // Cutting lines first also leaves CutColumns fewer rows to move.
  if (x < 0 || width < 0 || int64_t(x) + width > m_info.lWidth) return false;
  return CutLines(y, height) && CutColumns(x, width);
}

bool CQelImageRaster::CutColumns(int32_t start, int32_t count) {
  if (start < 0 || count < 0 || int64_t(start) + count > m_info.lWidth) return false;
  int32_t bpp = BitsPerPixel();
  // Other depths keep their full width and still report success.
  if (bpp != 8 && bpp != 24) return true;
  int64_t stride = LineStride();
  uint8_t* data = Lines(m_info.lHeight);
  if (!data && m_info.lHeight > 0) return false;
  int32_t height = m_info.lHeight;
  if (bpp == 8) {
    // The rows end up without padding. With stride 104, start 4 and count 50, row 1 moves from
    // byte 108 to byte 50, so going top down does not overwrite rows still to come.
    for (int32_t y = 0; y < height; ++y) std::memmove(data + y * int64_t(count), data + y * stride + start, count);
    m_info.lWidth = count;
    return SetBytesPerLine(count);
  }
  if (m_info.dwRGBOrder != LINE_ORDER) {
    // Each line is first shifted within its old stride; PackLines then closes the gaps, working
    // from the new width, which must therefore be set before the call.
    for (int32_t y = 0; y < height; ++y)
      std::memmove(data + y * stride, data + y * stride + start * 3, static_cast<size_t>(count) * 3);
    m_info.lWidth = count;
    return PackLines();
  }
  int64_t plane = m_info.lSync;
  for (int32_t y = 0; y < height; ++y)
    for (int p = 0; p < 3; ++p)
      std::memmove(data + (y * 3 + p) * int64_t(count), data + y * stride + p * plane + start, count);
  m_info.lWidth = count;
  return SetBytesPerLine(count);
}

bool CQelImageRaster::PackLines() {
  bool pixelColour = m_info.dwRGBOrder != LINE_ORDER && m_info.lSpp == 3;
  int64_t packed = (int64_t(m_info.lBps) * m_info.lWidth * (pixelColour ? 3 : 1) + 7) / 8;
  // Lines too short for their pixels are refused.
  if (packed <= 0 || packed > m_info.lSync) return packed == m_info.lSync;
  int64_t rows = int64_t(m_info.lHeight) * (m_info.dwRGBOrder == LINE_ORDER && m_info.lSpp == 3 ? 3 : 1);
  uint8_t* data = Lines(m_info.lHeight);
  if (!data && m_info.lHeight > 0) return false;
  // Row 0 is already in place. Targets lie at or before their sources, so ascending order is
  // needed.
  for (int64_t r = 1; r < rows; ++r) std::memmove(data + r * packed, data + r * m_info.lSync, static_cast<size_t>(packed));
  return SetBytesPerLine(static_cast<int32_t>(packed));
}

bool CQelImageRaster::PadLines() {
  const bool lineColour = m_info.dwRGBOrder == LINE_ORDER && m_info.lSpp == 3;
  const int64_t used = (int64_t(m_info.lBps) * m_info.lWidth * (lineColour ? 1 : m_info.lSpp) + 7) / 8;
  const int64_t plane = (int64_t(m_info.lBps) * m_info.lWidth + 31) / 32 * 4;
  // At 101 pixels and 8 bits a plane takes 104 bytes. A pixel-order colour line becomes 312 bytes,
  // 303 of them pixels; in line order each plane row is 104 with 101 used.
  const int64_t padded = lineColour ? plane : plane * m_info.lSpp;
  if (used <= 0 || used > m_info.lSync || padded > INT32_MAX) return false;
  if (padded == m_info.lSync || m_info.lHeight == 0) return true;
  const int64_t rows = int64_t(m_info.lHeight) * (lineColour ? 3 : 1);
  const int64_t from = m_info.lSync;
  if (!Lines(m_info.lHeight)) return false;
  // In place, a page being the size it is: each row moves to its padded place, the rows taken
  // in the order that moves none over a row still to move; the padding after each is zeroed.
  auto move = [&](uint8_t* data, int64_t r) {
    std::memmove(data + r * padded, data + r * from, static_cast<size_t>(used));
    std::memset(data + r * padded + used, 0, static_cast<size_t>(padded - used));
  };
  if (padded < from) {
    uint8_t* data = Lines(m_info.lHeight);
    for (int64_t r = 0; r < rows; ++r) move(data, r);
    return SetBytesPerLine(static_cast<int32_t>(padded));
  }
  if (!SetBytesPerLine(static_cast<int32_t>(padded))) {
    // SetBytesPerLine stores the new value before it resizes, so a failure has to put the old one
    // back.
    m_info.lSync = static_cast<int32_t>(from);
    return false;
  }
  // Fetched again, because growing the storage may have moved the block.
  uint8_t* data = Lines(m_info.lHeight);
  if (!data) return false;
  // Last row first: going from 303 to 312 bytes, row 1 would end at byte 615 and overwrite row 2,
  // which still starts at 606.
  for (int64_t r = rows - 1; r >= 0; --r) move(data, r);
  return true;
}

bool CQelImageRaster::Invert() {
  uint8_t* data = GetPtr();
  size_t n = GetSize();
  if (!data) return n == 0;
  // The padding bytes are inverted along with the pixels.
  for (size_t i = 0; i < n; ++i) data[i] = static_cast<uint8_t>(~data[i]);
  return true;
}

bool CQelImageRaster::Mirror() {
  // Only 8-bit line-order images are mirrored, each plane row on its own; others stay unchanged
  // and report success.
  if (m_info.lBps != 8 || m_info.dwRGBOrder != LINE_ORDER || (m_info.lSpp != 1 && m_info.lSpp != 3)) return true;
  int64_t rows = int64_t(m_info.lHeight) * m_info.lSpp;
  uint8_t* data = Lines(m_info.lHeight);
  if (!data) return m_info.lHeight == 0;
  // The pixels of each line change places; the padding after them stays where it is.
  const int64_t used = std::min<int64_t>(m_info.lWidth, m_info.lSync);
  if (used <= 0) return true;
  for (int64_t r = 0; r < rows; ++r) std::reverse(data + r * m_info.lSync, data + r * m_info.lSync + used);
  return true;
}

}  // namespace vsl

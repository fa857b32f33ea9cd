/*
 * Turns the compressed pieces of a scanned document into rasters and sends them on as single
 * images. The extract stage gathers JPEG bytes and tags per side until the document-done message,
 * then decodes each side through libjpeg and forwards one message with up to three images. The
 * relay stage splits that message into a separate sequence per side. A side tag selects the side
 * for the messages that follow it, so it must come before them.
 */
#include "qel_pipeline.h"

#include <csetjmp>
#include <cstdlib>
#include <cstring>
#include <new>

#include "qel_trace.h"
#include "qel_vs.h"

extern "C" {
#include <jpeglib.h>
}

namespace vsl {

// ---- JPEG decoding ----

namespace {

const size_t kInputBuffer = 65536;

// The pub member must stay first: libjpeg hands back only a pointer to it, which the callbacks
// cast to the whole structure. DecodeError relies on the same layout. pos counts the bytes
// consumed from data and does not pass size.
struct MemorySource {
  jpeg_source_mgr pub;
  const uint8_t* data;
  size_t size, pos;
  JOCTET* buffer;
};

const JOCTET kEndOfImage[2] = {0xFF, 0xD9};

void InitSource(j_decompress_ptr) {}

// Refills the 64 KB buffer from the memory file; an exhausted file yields an end-of-image
// marker, so a truncated picture ends instead of waiting for more.
boolean FillInput(j_decompress_ptr info) {
  MemorySource* s = reinterpret_cast<MemorySource*>(info->src);
  size_t n = s->size - s->pos < kInputBuffer ? s->size - s->pos : kInputBuffer;
  if (n == 0) {
    s->pub.next_input_byte = kEndOfImage;
    s->pub.bytes_in_buffer = 2;
    return TRUE;
  }
  std::memcpy(s->buffer, s->data + s->pos, n);
  s->pos += n;
  s->pub.next_input_byte = s->buffer;
  s->pub.bytes_in_buffer = n;
  return TRUE;
}

void SkipInput(j_decompress_ptr info, long count) {
  if (count <= 0) return;
  MemorySource* s = reinterpret_cast<MemorySource*>(info->src);
  size_t skip = static_cast<size_t>(count);
  if (skip <= s->pub.bytes_in_buffer) {
    s->pub.next_input_byte += skip;
    s->pub.bytes_in_buffer -= skip;
    return;
  }
  skip -= s->pub.bytes_in_buffer;
  // With 100 bytes left in the buffer, a skip of 250 drops those 100 and moves pos on by 150. A
  // skip past the end stops at size, and the next refill then supplies the end marker.
  s->pos = skip < s->size - s->pos ? s->pos + skip : s->size;
  s->pub.bytes_in_buffer = 0;
}

void TermSource(j_decompress_ptr) {}

struct DecodeError {
  jpeg_error_mgr pub;
  std::jmp_buf jump;
};

// libjpeg expects error_exit not to return, and its default ends the process; the jump leads back
// into DecodeInto, which then answers false.
void OnDecodeError(j_common_ptr info) { std::longjmp(reinterpret_cast<DecodeError*>(info->err)->jump, 1); }
void OnWarning(j_common_ptr, int) {}

// The decoding itself, apart from C++ objects with destructors (a jump must not cross them).
bool DecodeInto(jpeg_decompress_struct* info, DecodeError* err, MemorySource* src, CQelImageRaster* raster,
                uint8_t* volatile* line, uint64_t maxPixels) {
  // What must be freed after a jump (the raster, the row buffer, libjpeg's own memory) is held by
  // the caller, since a jump skips the rest of this function.
  if (setjmp(err->jump)) return false;
  jpeg_create_decompress(info);
  info->src = &src->pub;
  if (jpeg_read_header(info, TRUE) != JPEG_HEADER_OK) return false;
  const unsigned samples = info->num_components == 1 ? 1 : 3;
  info->out_color_space = samples == 1 ? JCS_GRAYSCALE : JCS_RGB;
  // Tested before decompression starts and libjpeg allocates its work memory for the picture. The
  // product is 64-bit: at the default limit 20000 x 10000 passes and 20001 x 10000 does not.
  if (uint64_t(info->image_width) * info->image_height > maxPixels) return false;
  jpeg_start_decompress(info);
  const int32_t width = static_cast<int32_t>(info->output_width);
  const int32_t height = static_cast<int32_t>(info->output_height);
  if (!raster->Create(width, height, 8 * static_cast<int32_t>(samples), 1)) return false;
  uint8_t* out = raster->GetPtr();
  const int64_t stride = raster->Info().lSync;
  if (!out || stride <= 0) return false;
  if (samples == 3) {
    *line = static_cast<uint8_t*>(std::malloc(size_t(width) * 3));
    if (!*line) return false;
  }
  while (info->output_scanline < info->output_height) {
    const int64_t y = info->output_scanline;
    JSAMPROW row = samples == 3 ? *line : out + y * stride;
    if (jpeg_read_scanlines(info, &row, 1) != 1) return false;
    if (samples == 3) {
      uint8_t* planes = out + y * stride * 3;
      for (int32_t x = 0; x < width; ++x) {
        planes[x] = (*line)[3 * x];
        planes[stride + x] = (*line)[3 * x + 1];
        planes[2 * stride + x] = (*line)[3 * x + 2];
      }
    }
  }
  jpeg_finish_decompress(info);
  return true;
}

}  // namespace

CQelImageRaster* DecodeJpegImage(const uint8_t* data, size_t size, uint64_t maxPixels) {
  if (!data || size == 0) return nullptr;
  CQelImageRaster* raster = new (std::nothrow) CQelImageRaster;
  JOCTET* buffer = static_cast<JOCTET*>(std::malloc(kInputBuffer));
  if (!raster || !buffer) {
    delete raster;
    std::free(buffer);
    throw std::bad_alloc();
  }
  MemorySource src{};
  src.pub.init_source = InitSource;
  src.pub.fill_input_buffer = FillInput;
  src.pub.skip_input_data = SkipInput;
  src.pub.resync_to_restart = jpeg_resync_to_restart;
  src.pub.term_source = TermSource;
  src.data = data;
  src.size = size;
  src.buffer = buffer;
  jpeg_decompress_struct info;
  // Zeroed so that jpeg_destroy_decompress below can run even when the creation itself failed.
  std::memset(&info, 0, sizeof info);
  DecodeError err;
  info.err = jpeg_std_error(&err.pub);
  err.pub.error_exit = OnDecodeError;
  err.pub.emit_message = OnWarning;
  uint8_t* volatile line = nullptr;
  bool ok = DecodeInto(&info, &err, &src, raster, &line, maxPixels);
  jpeg_destroy_decompress(&info);
  std::free(line);
  std::free(buffer);
  if (!ok) {
    delete raster;
    return nullptr;
  }
  return raster;
}

// ---- Extract stage ----

CQelExtractImageProcess::~CQelExtractImageProcess() { DropLists(); }

void CQelExtractImageProcess::DropLists() {
  for (auto& list : m_lists) {
    for (CQelMsg* m : list) delete m;
    list.clear();
  }
}

// Side codes 1 and 3 select index 1 (back) and index 2 (UV), and other values select the front.
// The side tag ends here, as OnDocDone sends one of its own; other long tags wait in the list of
// the current side.
void CQelExtractImageProcess::OnTagLong(CQelMsg* m) {
  CQelTagLongMsg* tag = static_cast<CQelTagLongMsg*>(m);
  if (tag->GetTagId() == QEL_SCANSIDE) {
    const int32_t v = tag->GetValue();
    m_current = v == 1 ? 1 : v == 3 ? 2 : 0;
    delete m;
    return;
  }
  m_lists[m_current].push_back(m);
}

void CQelExtractImageProcess::OnImageStart(CQelMsg* m) {
  m_bytes[m_current].clear();
  m_xResolution = m_yResolution = 0;
  delete m;
}

void CQelExtractImageProcess::OnImageData(CQelMsg* m) {
  CQelImgMsg* piece = static_cast<CQelImgMsg*>(m);
  CQelImageRaster* raster = piece->image.Ptr();
  if (raster) {
    m_xResolution = raster->Info().lXResolution;
    m_yResolution = raster->Info().lYResolution;
    const size_t n = raster->GetSize();
    uint8_t* bytes = n ? raster->GetPtr() : nullptr;
    if (bytes) {
      try {
        m_bytes[m_current].insert(m_bytes[m_current].end(), bytes, bytes + n);
      } catch (const std::bad_alloc&) {
        QelTrace("CQelExtractImageProcess::OnImageData append failed");
      }
    }
  }
  delete m;
}

void CQelExtractImageProcess::OnPointer(CQelMsg* m) {
  if (static_cast<CQelTagMsg*>(m)->GetTagId() == QEL_FILTER_OBJECT) {
    Forward(m);
    return;
  }
  m_lists[m_current].push_back(m);
}

// Sends a side tag, the images, the tags kept for the front and last the done message; tags kept
// for the back and UV sides are dropped. A side that cannot be decoded leaves its slot null, which
// the relay stage skips.
void CQelExtractImageProcess::OnDocDone(CQelMsg* m) {
  CQelImgsMsg* images = new CQelImgsMsg;
  CQelAutoPtr<CQelImageRaster>* slots[3] = {&images->front, &images->back, &images->uv};
  for (int side = 0; side < 3; ++side) {
    std::vector<uint8_t>& bytes = m_bytes[side];
    if (bytes.empty()) continue;
    CQelImageRaster* raster = DecodeJpegImage(bytes.data(), bytes.size());
    if (raster) {
      raster->SetXResolution(m_xResolution);
      raster->SetYResolution(m_yResolution);
      slots[side]->Reset(raster);
    } else {
      QelTrace("CQelExtractImageProcess::OnDocDone JPEG decoding failed (side %d)", side);
    }
    // The swap gives the memory back, which clear() would keep, before the next side is decoded.
    std::vector<uint8_t>().swap(bytes);
  }
  Forward(new CQelTagLongMsg(QEL_SCANSIDE, 2));
  Forward(images);
  for (CQelMsg* kept : m_lists[0]) Forward(kept);
  m_lists[0].clear();
  for (int side = 1; side < 3; ++side) {
    for (CQelMsg* kept : m_lists[side]) delete kept;
    m_lists[side].clear();
  }
  Forward(m);
}

// ---- Edit stage ----

void CQelRelayImagesProcess::OnImages(CQelMsg* m) {
  CQelImgsMsg* images = static_cast<CQelImgsMsg*>(m);
  struct Slot {
    CQelAutoPtr<CQelImageRaster>* image;
    int32_t sideCode;
  } slots[] = {{&images->front, 0}, {&images->uv, 3}, {&images->back, 1}};
  for (const Slot& s : slots) {
    if (!s.image->Ptr()) continue;
    Forward(new CQelTagLongMsg(QEL_SCANSIDE, s.sideCode));
    Forward(new CQelImgMsg(QEL_MSG_IMAGE_START));
    CQelImgMsg* piece = new CQelImgMsg(QEL_MSG_IMAGE);
    // Detach gives up ownership, so deleting m below does not free the raster that the new message
    // now holds.
    piece->image.Reset(s.image->Detach());
    Forward(piece);
    Forward(new CQelImgMsg(QEL_MSG_IMAGE_DONE));
  }
  delete m;
}

}  // namespace vsl

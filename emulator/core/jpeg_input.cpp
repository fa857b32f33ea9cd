// JPEG document images, decoded with libjpeg. Errors return instead of ending the process.
#include <algorithm>
#include <csetjmp>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <vector>

#include "raster.h"

extern "C" {
#include <jpeglib.h>
#include <jerror.h>
}

namespace kt_emu {

namespace {

// pub must stay the first member: libjpeg hands back a pointer to it, which OnError casts to the
// whole struct.
struct ErrorManager {
  jpeg_error_mgr pub;
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
};

// libjpeg requires that error_exit never returns. The message is formatted before the jump, while
// the failing object still exists.
void OnError(j_common_ptr info) {
  ErrorManager* e = reinterpret_cast<ErrorManager*>(info->err);
  (*info->err->format_message)(info, e->message);
  std::longjmp(e->jump, 1);
}

}  // namespace

bool ReadJpeg(const std::vector<uint8_t>& file, Raster& out, std::string* error) {
  jpeg_decompress_struct info;
  ErrorManager err;
  // Zeroed so that the destroy call in the error path finds null pointers even if creating the
  // decompressor fails.
  std::memset(&info, 0, sizeof info);
  info.err = jpeg_std_error(&err.pub);
  err.pub.error_exit = OnError;
  err.message[0] = 0;
  // Locals whose values change between setjmp and longjmp are kept outside this frame.
  Raster* result = new Raster();
  // Returns 0 at first and 1 when OnError jumps back. It has to come before the first libjpeg call
  // that can fail.
  if (setjmp(err.jump)) {
    jpeg_destroy_decompress(&info);
    delete result;
    if (error) *error = err.message;
    return false;
  }
  jpeg_create_decompress(&info);
  jpeg_mem_src(&info, const_cast<unsigned char*>(file.data()), static_cast<unsigned long>(file.size()));
  jpeg_read_header(&info, TRUE);
  // Must be set between reading the header and starting the decompression. libjpeg has no
  // conversion from CMYK to RGB, so such a file ends in the error path.
  info.out_color_space = info.num_components == 1 ? JCS_GRAYSCALE : JCS_RGB;
  jpeg_start_decompress(&info);
  // Checked before the pixel memory is allocated; 30000 by 5000 is exactly the largest area let
  // through.
  if (info.output_width > 30000 || info.output_height > 30000 ||
      static_cast<uint64_t>(info.output_width) * info.output_height > 150000000u) {
    jpeg_destroy_decompress(&info);
    delete result;
    if (error) *error = "JPEG too large";
    return false;
  }
  *result = Raster(static_cast<int>(info.output_width), static_cast<int>(info.output_height),
                   info.output_components);
  // jpeg_read_scanlines advances output_scanline, which ends the loop.
  while (info.output_scanline < info.output_height) {
    JSAMPROW row = result->Row(static_cast<int>(info.output_scanline));
    jpeg_read_scanlines(&info, &row, 1);
  }
  if (info.density_unit == 1) {
    result->dpiX = info.X_density;
    result->dpiY = info.Y_density;
  } else if (info.density_unit == 2) {
    // Unit 2 is dots per centimetre: 118 * 2.54 + 0.5 = 300.22, so 300 dpi.
    result->dpiX = static_cast<int>(info.X_density * 2.54 + 0.5);
    result->dpiY = static_cast<int>(info.Y_density * 2.54 + 0.5);
  }
  jpeg_finish_decompress(&info);
  jpeg_destroy_decompress(&info);
  // The caller's raster is replaced only here, so a failed read leaves it as it was.
  out = std::move(*result);
  delete result;
  return true;
}

namespace {

// libjpeg's output straight into a vector whose memory is reused: its whole capacity is the first
// buffer, and it doubles when full.
struct VectorDestination {
  // First member for the same reason as in ErrorManager: info->dest points to it.
  jpeg_destination_mgr pub;
  std::vector<uint8_t>* out;
};

void StartVector(j_compress_ptr info) {
  VectorDestination* d = reinterpret_cast<VectorDestination*>(info->dest);
  // Growing to the existing capacity allocates nothing; a new vector starts with 65536 bytes.
  d->out->resize(std::max<size_t>(d->out->capacity(), 64u << 10));
  d->pub.next_output_byte = d->out->data();
  d->pub.free_in_buffer = d->out->size();
}

boolean GrowVector(j_compress_ptr info) {
  VectorDestination* d = reinterpret_cast<VectorDestination*>(info->dest);
  const size_t used = d->out->size();  // libjpeg asks only when the whole buffer is full
  bool grown = true;
  try {
    // resize keeps the bytes written so far but may move them, so both pointers below are set
    // anew. After 65536 bytes the buffer is 131072 long and writing goes on in its second half.
    d->out->resize(used * 2);
  } catch (...) {
    grown = false;
  }
  if (!grown) ERREXIT(info, JERR_OUT_OF_MEMORY);  // (a jump: not from inside the handler)
  d->pub.next_output_byte = d->out->data() + used;
  d->pub.free_in_buffer = d->out->size() - used;
  return TRUE;
}

void EndVector(j_compress_ptr info) {
  VectorDestination* d = reinterpret_cast<VectorDestination*>(info->dest);
  // Cuts off the unused tail: 131072 bytes with 31072 free leave a file of 100000.
  d->out->resize(d->out->size() - d->pub.free_in_buffer);
}

}  // namespace

bool WriteJpeg(const Raster& r, int quality, bool fullChroma, std::vector<uint8_t>& file) {
  // clear keeps the capacity, which StartVector then reuses when the caller passes the same vector
  // again.
  file.clear();
  if (r.Empty() || (r.channels != 1 && r.channels != 3)) return false;
  jpeg_compress_struct info;
  ErrorManager err;
  std::memset(&info, 0, sizeof info);
  info.err = jpeg_std_error(&err.pub);
  err.pub.error_exit = OnError;
  VectorDestination dest;
  std::memset(&dest, 0, sizeof dest);
  dest.out = &file;
  dest.pub.init_destination = StartVector;
  dest.pub.empty_output_buffer = GrowVector;
  dest.pub.term_destination = EndVector;
  // Errors from libjpeg and from GrowVector both arrive here, and the partial output is dropped.
  if (setjmp(err.jump)) {
    jpeg_destroy_compress(&info);
    file.clear();
    return false;
  }
  jpeg_create_compress(&info);
  info.dest = &dest.pub;
  info.image_width = static_cast<JDIMENSION>(r.width);
  info.image_height = static_cast<JDIMENSION>(r.height);
  info.input_components = r.channels;
  info.in_color_space = r.channels == 1 ? JCS_GRAYSCALE : JCS_RGB;
  jpeg_set_defaults(&info);
  jpeg_set_quality(&info, quality, TRUE);
  // Must follow jpeg_set_defaults, which gives colour images halved chroma in both directions;
  // factors of 1 keep it at full resolution.
  if (fullChroma)
    for (int i = 0; i < info.num_components; ++i) info.comp_info[i].h_samp_factor = info.comp_info[i].v_samp_factor = 1;
  if (r.dpiX > 0) {
    info.density_unit = 1;
    info.X_density = static_cast<UINT16>(r.dpiX);
    // Without a vertical resolution the horizontal one serves for both.
    info.Y_density = static_cast<UINT16>(r.dpiY > 0 ? r.dpiY : r.dpiX);
  }
  jpeg_start_compress(&info, TRUE);
  while (info.next_scanline < info.image_height) {
    // The cast only satisfies libjpeg's signature; the compressor reads the row and does not write
    // to it.
    JSAMPROW row = const_cast<uint8_t*>(r.Row(static_cast<int>(info.next_scanline)));
    jpeg_write_scanlines(&info, &row, 1);
  }
  jpeg_finish_compress(&info);
  jpeg_destroy_compress(&info);
  return true;
}

// Failure shows as an empty vector.
std::vector<uint8_t> WriteJpeg(const Raster& r, int quality, bool fullChroma) {
  std::vector<uint8_t> file;
  WriteJpeg(r, quality, fullChroma, file);
  return file;
}

}  // namespace kt_emu

// The JPEG codec library: writes and reads baseline JFIF files for the image-file classes.
//
// save_JPEGA writes SOI, an 18-byte APP0 (JFIF, density in dots per inch), one DQT segment per
// quantisation table, SOF0, one DHT segment per Huffman table (the standard tables, 8-bit) and
// the scan: no other markers, so the tables always stand at the same offsets of the file.
// read_JPEG_fileA decodes grey or B,G,R rows into the caller's buffer and never writes beyond the
// rows it was given. Codec errors are results; nothing here ends the process.
#include <csetjmp>
#include <cstdio>
#include <cstring>

extern "C" {
#include <jpeglib.h>
}

#define QELJPEG_API extern "C" int __stdcall

namespace {

struct ErrorManager {
  jpeg_error_mgr pub;
  jmp_buf jump;
};

void ErrorExit(j_common_ptr cinfo) {
  ErrorManager* err = reinterpret_cast<ErrorManager*>(cinfo->err);
  std::longjmp(err->jump, 1);
}

void SilentMessage(j_common_ptr) {}

void InstallErrorManager(ErrorManager& err) {
  jpeg_std_error(&err.pub);
  err.pub.error_exit = ErrorExit;
  err.pub.output_message = SilentMessage;
}

// The work of save_JPEGA; no C++ objects live here, as libjpeg's errors jump back into it.
int Compress(const char* path, const unsigned char* image, int width, int height, int dpi,
             int components, int rowBytes, int quality) {
  FILE* volatile file = std::fopen(path, "wb");
  if (!file) return -1;
  jpeg_compress_struct cinfo;
  ErrorManager err;
  cinfo.err = &err.pub;
  InstallErrorManager(err);
  if (setjmp(err.jump)) {
    jpeg_destroy_compress(&cinfo);
    std::fclose(file);
    std::remove(path);
    return -1;
  }
  jpeg_create_compress(&cinfo);
  jpeg_stdio_dest(&cinfo, file);
  cinfo.image_width = JDIMENSION(width);
  cinfo.image_height = JDIMENSION(height);
  cinfo.input_components = components;
  cinfo.in_color_space = components == 1 ? JCS_GRAYSCALE : JCS_EXT_BGR;
  jpeg_set_defaults(&cinfo);
  cinfo.write_JFIF_header = TRUE;
  cinfo.density_unit = 1;
  cinfo.X_density = UINT16(dpi);
  cinfo.Y_density = UINT16(dpi);
  cinfo.optimize_coding = FALSE;
  cinfo.arith_code = FALSE;
  jpeg_set_quality(&cinfo, quality, TRUE);
  jpeg_start_compress(&cinfo, TRUE);
  while (cinfo.next_scanline < cinfo.image_height) {
    JSAMPROW row = const_cast<JSAMPROW>(image + size_t(cinfo.next_scanline) * size_t(rowBytes));
    jpeg_write_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  bool ok = !std::ferror(file);
  if (std::fclose(file) != 0) ok = false;
  if (!ok) {
    std::remove(path);
    return -1;
  }
  return 0;
}

int Decompress(const char* path, unsigned char* dest, int* width, int* height, int rowBytes) {
  FILE* volatile file = std::fopen(path, "rb");
  if (!file) return -1;
  jpeg_decompress_struct cinfo;
  ErrorManager err;
  cinfo.err = &err.pub;
  InstallErrorManager(err);
  if (setjmp(err.jump)) {
    jpeg_destroy_decompress(&cinfo);
    std::fclose(file);
    return -1;
  }
  jpeg_create_decompress(&cinfo);
  jpeg_stdio_src(&cinfo, file);
  jpeg_read_header(&cinfo, TRUE);
  if (cinfo.num_components == 1) {
    cinfo.out_color_space = JCS_GRAYSCALE;
  } else if (cinfo.num_components == 3) {
    cinfo.out_color_space = JCS_EXT_BGR;
  } else {
    jpeg_destroy_decompress(&cinfo);
    std::fclose(file);
    return -1;
  }
  jpeg_start_decompress(&cinfo);
  const size_t frameRow = size_t(cinfo.output_width) * size_t(cinfo.output_components);
  // The caller's rows hold at most its width of pixels and its row length of bytes.
  size_t pixels = size_t(*width);
  if (pixels > cinfo.output_width) pixels = cinfo.output_width;
  if (pixels > size_t(rowBytes) / size_t(cinfo.output_components)) pixels = size_t(rowBytes) / size_t(cinfo.output_components);
  const size_t copy = pixels * size_t(cinfo.output_components);
  const JDIMENSION rows = JDIMENSION(*height) < cinfo.output_height ? JDIMENSION(*height) : cinfo.output_height;
  JSAMPARRAY buffer = (*cinfo.mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(&cinfo), JPOOL_IMAGE,
                                                 JDIMENSION(frameRow), 1);
  while (cinfo.output_scanline < rows) {
    unsigned char* out = dest + size_t(cinfo.output_scanline) * size_t(rowBytes);
    jpeg_read_scanlines(&cinfo, buffer, 1);
    std::memcpy(out, buffer[0], copy);
  }
  *width = int(cinfo.output_width);
  *height = int(cinfo.output_height);
  jpeg_destroy_decompress(&cinfo);  // also when rows are left unread
  std::fclose(file);
  return 0;
}

}  // namespace

// kind 1: grey rows of width bytes; kind 2: colour rows of B,G,R pixels. Returns 0 on success.
QELJPEG_API save_JPEGA(const char* path, const unsigned char* image, int width, int height, int dpi,
                       int kind, int rowBytes, int quality) {
  if (!path || !image || width <= 0 || height <= 0 || (kind != 1 && kind != 2)) return -1;
  const int components = kind == 1 ? 1 : 3;
  if (rowBytes < width * components || dpi < 0 || dpi > 65535) return -1;
  if (quality < 1) quality = 1;
  if (quality > 100) quality = 100;
  return Compress(path, image, width, height, dpi, components, rowBytes, quality);
}

// Decodes into rows of rowBytes bytes: at most *height rows of at most *width pixels, grey or
// B,G,R. On success *width and *height hold the frame's size. Returns 0 on success.
QELJPEG_API read_JPEG_fileA(const char* path, unsigned char* dest, int* width, int* height, int rowBytes) {
  if (!path || !dest || !width || !height || *width <= 0 || *height <= 0 || rowBytes <= 0) return -1;
  return Decompress(path, dest, width, height, rowBytes);
}

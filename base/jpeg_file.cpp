/*
 * Reads and writes JPEG images through libjpeg. Create or Open readies a JpegCodecState, whose
 * callbacks move data between libjpeg and m_file through one transfer buffer; WriteImage or
 * ReadImage then passes the lines, and Close ends the codec before it lets the file go. An error
 * inside libjpeg jumps back to the guarded function that made the call, which returns 0, and the
 * methods turn that into a 0 result or a thrown CVdxError. The live flag tells them whether there
 * is a libjpeg object to use or destroy.
 */
#include "jpeg_file.h"

#include <windows.h>

#include <algorithm>
#include <csetjmp>
#include <cstring>
#include <new>
#include <vector>

#include "file_access.h"
#include "qel_file.h"
#include "vdx_error.h"

#include <cstdio>
extern "C" {
#include <jpeglib.h>
#include <jerror.h>
}

namespace {

const uint32_t kTransferSize = 65536;

}  // namespace

// libjpeg's objects with the error manager that jumps back, and the managers over the file.
// Every call into libjpeg goes through a function below that sets the jump point first and holds
// no C++ object, so that a jump never skips a destructor.
struct JpegCodecState {
  jpeg_error_mgr errorManager;
  jmp_buf jump;
  bool compressing = false;
  // Set from the creation of a libjpeg object until it is destroyed. Code that destroys one must
  // clear it, or later calls would use a dead object.
  bool live = false;
  jpeg_compress_struct compress;
  jpeg_decompress_struct decompress;
  jpeg_destination_mgr destination;
  jpeg_source_mgr source;
  CQelFile* file = nullptr;
  uint8_t* buffer = nullptr;
  uint8_t endOfImage[2] = {0xFF, 0xD9};
};

namespace {

JpegCodecState* StateOf(j_common_ptr cinfo) { return static_cast<JpegCodecState*>(cinfo->client_data); }

// libjpeg relies on this function not returning. The jump target is valid only while the function
// that called setjmp is still running, so each guarded function sets its own.
void ErrorExit(j_common_ptr cinfo) { std::longjmp(StateOf(cinfo)->jump, 1); }
void NoMessage(j_common_ptr) {}

// The file calls made from libjpeg's callbacks; nothing thrown passes back into libjpeg.
uint32_t ReadFromFile(CQelFile* file, void* data, uint32_t n) {
  try {
    DWORD got = file->Read(data, n);
    // A count above the request cannot be a real length and is treated as a failed read;
    // FillInputBuffer takes 0 as the end of the file.
    return got > n ? 0 : got;
  } catch (...) {
    return 0;
  }
}

bool SeekFile(CQelFile* file, LONG distance, DWORD origin) {
  try {
    return file->Seek(distance, origin) != INVALID_SET_FILE_POINTER;
  } catch (...) {
    return false;
  }
}

// The file's length from a seek to its end (memory files have no length call of their own); no
// bound when it cannot be had. The source manager starts again from position 0.
uint64_t LengthOf(CQelFile* file) {
  try {
    const DWORD end = file->Seek(0, FILE_END);
    return end == INVALID_SET_FILE_POINTER ? UINT64_MAX : end;
  } catch (...) {
    return UINT64_MAX;
  }
}

// Destination manager: the whole buffer is offered, written when full and at the end.
void InitDestination(j_compress_ptr cinfo) {
  JpegCodecState* s = StateOf(reinterpret_cast<j_common_ptr>(cinfo));
  if (!SeekFile(s->file, 0, FILE_BEGIN)) ERREXIT(cinfo, JERR_FILE_WRITE);
  s->destination.next_output_byte = s->buffer;
  s->destination.free_in_buffer = kTransferSize;
}

boolean EmptyOutputBuffer(j_compress_ptr cinfo) {
  JpegCodecState* s = StateOf(reinterpret_cast<j_common_ptr>(cinfo));
  // Writes the full buffer and ignores free_in_buffer, which libjpeg does not keep up to date when
  // it makes this call.
  if (!WriteAll(s->file, s->buffer, kTransferSize)) ERREXIT(cinfo, JERR_FILE_WRITE);
  s->destination.next_output_byte = s->buffer;
  s->destination.free_in_buffer = kTransferSize;
  return TRUE;
}

void TermDestination(j_compress_ptr cinfo) {
  JpegCodecState* s = StateOf(reinterpret_cast<j_common_ptr>(cinfo));
  uint32_t used = kTransferSize - uint32_t(s->destination.free_in_buffer);
  if (!WriteAll(s->file, s->buffer, used)) ERREXIT(cinfo, JERR_FILE_WRITE);
}

// Source manager: 64 KiB at a time; the end of the file reads as an end-of-image marker.
void InitSource(j_decompress_ptr cinfo) {
  JpegCodecState* s = StateOf(reinterpret_cast<j_common_ptr>(cinfo));
  SeekFile(s->file, 0, FILE_BEGIN);
  s->source.next_input_byte = s->buffer;
  s->source.bytes_in_buffer = 0;
}

boolean FillInputBuffer(j_decompress_ptr cinfo) {
  JpegCodecState* s = StateOf(reinterpret_cast<j_common_ptr>(cinfo));
  uint32_t n = ReadFromFile(s->file, s->buffer, kTransferSize);
  if (n == 0) {
    WARNMS(cinfo, JWRN_JPEG_EOF);
    // The made-up marker lets a cut-off file decode to an end with a warning; returning FALSE
    // instead would tell libjpeg to suspend until more data arrives.
    s->source.next_input_byte = s->endOfImage;
    s->source.bytes_in_buffer = 2;
  } else {
    s->source.next_input_byte = s->buffer;
    s->source.bytes_in_buffer = n;
  }
  return TRUE;
}

void SkipInputData(j_decompress_ptr cinfo, long n) {
  JpegCodecState* s = StateOf(reinterpret_cast<j_common_ptr>(cinfo));
  if (n <= 0) return;
  if (size_t(n) <= s->source.bytes_in_buffer) {
    s->source.next_input_byte += n;
    s->source.bytes_in_buffer -= size_t(n);
    return;
  }
  // The file position is already past the buffered bytes, so just the remainder is skipped: with
  // 100 bytes left and 300 to skip, the seek goes 200 forward. The emptied buffer then forces a
  // new read.
  SeekFile(s->file, LONG(size_t(n) - s->source.bytes_in_buffer), FILE_CURRENT);
  s->source.bytes_in_buffer = 0;
}

void TermSource(j_decompress_ptr) {}

// The guarded calls: 1 on success, 0 when libjpeg raised an error (the objects are then
// destroyed).
int StartCompress(JpegCodecState* s, int32_t width, int32_t length, int32_t components, int32_t xdpi, int32_t ydpi,
                  int quality) {
  if (setjmp(s->jump)) {
    jpeg_destroy_compress(&s->compress);
    s->live = false;
    return 0;
  }
  s->compress.err = &s->errorManager;
  // Set before the create call, which can itself raise an error and keeps this field; ErrorExit
  // finds the jump buffer through it.
  s->compress.client_data = s;
  jpeg_create_compress(&s->compress);
  s->live = true;
  s->compressing = true;
  s->compress.image_width = JDIMENSION(width);
  s->compress.image_height = JDIMENSION(length);
  s->compress.input_components = components;
  s->compress.in_color_space = components == 1 ? JCS_GRAYSCALE : JCS_RGB;
  // The defaults depend on the input colour space and overwrite density and quality, so this call
  // has to stand after the one and before the others.
  jpeg_set_defaults(&s->compress);
  s->compress.density_unit = 1;
  s->compress.X_density = UINT16(xdpi < 0 ? 0 : xdpi > 65535 ? 65535 : xdpi);
  s->compress.Y_density = UINT16(ydpi < 0 ? 0 : ydpi > 65535 ? 65535 : ydpi);
  s->destination.init_destination = InitDestination;
  s->destination.empty_output_buffer = EmptyOutputBuffer;
  s->destination.term_destination = TermDestination;
  s->compress.dest = &s->destination;
  jpeg_set_quality(&s->compress, quality, TRUE);
  jpeg_start_compress(&s->compress, TRUE);
  return 1;
}

int WriteLine(JpegCodecState* s, const uint8_t* line) {
  if (setjmp(s->jump)) return 0;
  JSAMPROW row = const_cast<JSAMPROW>(line);
  jpeg_write_scanlines(&s->compress, &row, 1);
  return 1;
}

int FinishCompress(JpegCodecState* s) {
  int ok = 1;
  if (setjmp(s->jump)) {
    ok = 0;
  } else {
    jpeg_finish_compress(&s->compress);
  }
  jpeg_destroy_compress(&s->compress);
  s->live = false;
  return ok;
}

// The most output bytes one byte of a JPEG file can give. Every 8 x 8 block of every component
// costs at least one bit of Huffman-coded data (its DC code), so a complete file gives at most
// about 1,000 output bytes per file byte (grey: 64 per bit; colour at 4:2:0: 768 per 6 bits).
const uint64_t kMostBytesPerFileByte = 4096;

// Header and start: 1, or 0 for a file libjpeg cannot take (or without one or three components),
// or whose frame asks for an image its file could not fill: a header cut from its data or forged,
// whose image would be made in full before a line of it is read.
int StartDecompress(JpegCodecState* s, uint64_t fileLength) {
  if (setjmp(s->jump)) {
    jpeg_destroy_decompress(&s->decompress);
    s->live = false;
    return 0;
  }
  s->decompress.err = &s->errorManager;
  s->decompress.client_data = s;
  jpeg_create_decompress(&s->decompress);
  s->live = true;
  s->compressing = false;
  s->source.init_source = InitSource;
  s->source.fill_input_buffer = FillInputBuffer;
  s->source.skip_input_data = SkipInputData;
  s->source.resync_to_restart = jpeg_resync_to_restart;
  s->source.term_source = TermSource;
  s->decompress.src = &s->source;
  if (jpeg_read_header(&s->decompress, TRUE) != JPEG_HEADER_OK ||
      (s->decompress.num_components != 1 && s->decompress.num_components != 3)) {
    jpeg_destroy_decompress(&s->decompress);
    s->live = false;
    return 0;
  }
  const uint64_t imageBytes = uint64_t(s->decompress.image_width) * s->decompress.image_height *
                              (s->decompress.num_components == 1 ? 1u : 3u);
  // Dividing the image size, not multiplying the length, avoids overflow when the length is
  // unknown and UINT64_MAX, which passes. A header for 40,000 x 40,000 colour pixels asks for
  // 4,800,000,000 bytes; divided by 4,096 that is 1,171,875, so a file with fewer bytes is
  // refused.
  if (imageBytes / kMostBytesPerFileByte > fileLength) {
    jpeg_destroy_decompress(&s->decompress);
    s->live = false;
    return 0;
  }
  // Has to be set after the header is read, which fills in a default, and before decompression
  // starts, which fixes the conversion.
  s->decompress.out_color_space = s->decompress.num_components == 1 ? JCS_GRAYSCALE : JCS_RGB;
  jpeg_start_decompress(&s->decompress);
  return 1;
}

int ReadLine(JpegCodecState* s, uint8_t* row) {
  if (setjmp(s->jump)) return 0;
  JSAMPROW r = row;
  return jpeg_read_scanlines(&s->decompress, &r, 1) == 1 ? 1 : 0;
}

void EndDecompress(JpegCodecState* s) {
  if (setjmp(s->jump) == 0) {
    // libjpeg raises an error when asked to finish before the last line is read, so after a
    // partial read the object is just destroyed.
    if (s->decompress.output_scanline >= s->decompress.output_height) jpeg_finish_decompress(&s->decompress);
  }
  jpeg_destroy_decompress(&s->decompress);
  s->live = false;
}

}  // namespace

// Unit 2 is dots per centimetre, and the 50 rounds to the nearest whole number: 118 gives (29,972
// + 50) / 100 = 300 dots per inch. A density without a known unit gives 0.
int32_t CJpegFile::DensityToDpi(int unit, int32_t density) {
  if (unit == 1) return density;
  if (unit == 2) return (density * 254 + 50) / 100;
  return 0;
}

CJpegFile::CJpegFile() {
  SetFileType(2);
  SetDefaultExtension("JPG");
  nJpegQuality = 75;
}

CJpegFile::~CJpegFile() {
  EndCodec();
  delete m_state;
  m_transfer.Free();
}

// Drops a page without finishing it, so output still in the buffer is not written. Does nothing
// when no codec is live, so callers need not check first.
void CJpegFile::EndCodec() {
  if (!m_state || !m_state->live) return;
  if (m_state->compressing) {
    jpeg_destroy_compress(&m_state->compress);
  } else {
    jpeg_destroy_decompress(&m_state->decompress);
  }
  m_state->live = false;
}

int CJpegFile::Create(const char* pathPattern, int32_t width, int32_t length, int32_t bitsPerSample,
                      int32_t samplesPerPixel, int32_t xResolution, int32_t yResolution) {
  // A page left open by an earlier failure is dropped before the state is set up again.
  EndCodec();
  m_compressing = 1;
  if (!CImageFile::Create(pathPattern, width, length, bitsPerSample, samplesPerPixel, xResolution, yResolution)) {
    return 0;
  }
  if (samplesPerPixel != 1 && samplesPerPixel != 3) throw new CVdxError(VDX_BADPARM);
  // Without a path the base Create succeeds without making a file, so m_file can still be null
  // here.
  if (!m_file) return 0;
  if (!m_state) m_state = new (std::nothrow) JpegCodecState;
  if (!m_state || !m_transfer.SetSize(kTransferSize)) return 0;
  // Fills in the whole error manager, so the two replacements must follow it.
  jpeg_std_error(&m_state->errorManager);
  m_state->errorManager.error_exit = ErrorExit;
  m_state->errorManager.output_message = NoMessage;
  m_state->file = m_file;
  m_state->buffer = m_transfer.GetData();
  return StartCompress(m_state, width, length, samplesPerPixel, xResolution, yResolution, nJpegQuality);
}

int CJpegFile::WriteImage(CImageBase* image) {
  if (!image || !m_state || !m_state->live || !m_state->compressing) return 0;
  const int32_t width = image->GetWidth(), length = image->GetLength();
  const int32_t bits = image->GetBitsPerSample(), samples = image->GetSamplesPerPixel();
  const uint32_t order = image->GetColorOrder();
  const int32_t components = m_state->compress.input_components;
  // Create fixed the component count for the page, so 8-bit images must match it. 1- and 4-bit
  // images are widened to grey below and need a one-component page.
  if (width != int32_t(m_state->compress.image_width) || (bits == 8 && samples != components) ||
      ((bits == 1 || bits == 4) && components != 1) || (bits == 8 && samples == 3 && order != 0 && order != 1)) {
    EndCodec();  // the page is dropped; the object can start the next one
    throw new CVdxError(VDX_BADPARM);
  }
  if (bits != 8 && bits != 1 && bits != 4) return 1;
  const bool direct = bits == 8 && (samples == 1 || order == 0);
  std::vector<uint8_t> line;
  if (!direct) {
    try {
      line.resize(size_t(width) * size_t(samples));
    } catch (const std::bad_alloc&) {
      EndCodec();
      throw new CVdxError(VDX_NOMEM);
    }
  }
  const int32_t step = image->GetLineStep();
  const int32_t plane = image->GetBytesPerLine();
  // XOR with 0xFF reverses the grey value, so a set bit in a min-is-white image comes out as 0,
  // black.
  const uint8_t complement = image->GetMinIsWhite() == 1 ? 0xFF : 0x00;
  const uint8_t* src = static_cast<const uint8_t*>(image->GetBits());
  for (int32_t y = 0; y < length; ++y, src += step) {
    const uint8_t* row = src;
    if (bits == 8 && samples == 3 && order == 1) {
      for (int32_t x = 0; x < width; ++x) {
        // Gathers one pixel from the three planes: with planes of 100 bytes, pixel 5 takes bytes
        // 5, 105 and 205 into line bytes 15, 16 and 17.
        line[3 * size_t(x)] = src[x];
        line[3 * size_t(x) + 1] = src[plane + x];
        line[3 * size_t(x) + 2] = src[2 * plane + x];
      }
      row = line.data();
    } else if (bits == 1) {
      // The leftmost pixel is the top bit: pixel 10 lies in byte 1 and is shifted down by 7 - 2 =
      // 5.
      for (int32_t x = 0; x < width; ++x)
        line[size_t(x)] = uint8_t(((src[x >> 3] >> (7 - (x & 7))) & 1 ? 0xFF : 0x00) ^ complement);
      row = line.data();
    } else if (bits == 4) {
      // The even pixel is the high half of its byte. Multiplying by 0x11 spreads 0 to 15 over 0 to
      // 255: 0x0A becomes 0xAA.
      for (int32_t x = 0; x < width; ++x)
        line[size_t(x)] = uint8_t((((src[x >> 1] >> ((x & 1) ? 0 : 4)) & 0x0F) * 0x11) ^ complement);
      row = line.data();
    }
    if (!WriteLine(m_state, row)) {
      // Ended before the throw, so that a later Close does not try to finish the broken stream.
      EndCodec();
      throw new CVdxError(VDX_BADFILE);
    }
  }
  return 1;
}

int CJpegFile::Open(const char* path) {
  EndCodec();
  m_compressing = 0;
  if (!CImageFile::Open(path)) return 0;
  if (!m_state) m_state = new (std::nothrow) JpegCodecState;
  if (!m_state || !m_transfer.SetSize(kTransferSize)) throw new CVdxError(VDX_NOMEM);
  jpeg_std_error(&m_state->errorManager);
  m_state->errorManager.error_exit = ErrorExit;
  m_state->errorManager.output_message = NoMessage;
  m_state->file = m_file;
  m_state->buffer = m_transfer.GetData();
  if (!StartDecompress(m_state, LengthOf(m_file))) return 0;
  const jpeg_decompress_struct& d = m_state->decompress;
  lWidth = int32_t(d.image_width);
  lHeight = int32_t(d.image_height);
  lBps = 8;
  lSpp = d.num_components == 1 ? 1 : 3;
  // Zero makes PrepareImage work out the line length for this width instead of keeping one from an
  // earlier image.
  lSync = 0;
  lXResolution = DensityToDpi(d.density_unit, d.X_density);
  lYResolution = DensityToDpi(d.density_unit, d.Y_density);
  return 1;
}

int CJpegFile::ReadImage(CImageBase* image) {
  if (!image || !m_state || !m_state->live || m_state->compressing) return 0;
  const jpeg_decompress_struct& d = m_state->decompress;
  const int32_t samples = int32_t(d.output_components);
  const size_t rowBytes = (size_t(8) * size_t(samples) * d.output_width + 31) / 32 * 4;
  std::vector<uint8_t> row;
  try {
    row.resize(rowBytes);
  } catch (const std::bad_alloc&) {
    throw new CVdxError(VDX_NOMEM);
  }
  const int32_t lines = std::min<int32_t>(image->GetLength(), int32_t(d.output_height));
  const int32_t step = image->GetLineStep();
  // libjpeg writes a full decoded line whatever the target's line length, so it goes to the row
  // buffer first and just the bytes that fit are copied on.
  const size_t copy = std::min<size_t>(size_t(samples) * d.output_width, size_t(step > 0 ? step : 0));
  uint8_t* dst = static_cast<uint8_t*>(image->GetBits());
  for (int32_t y = 0; y < lines; ++y, dst += step) {
    if (!ReadLine(m_state, row.data())) {
      EndCodec();
      throw new CVdxError(VDX_BADFILE);
    }
    std::memcpy(dst, row.data(), copy);
  }
  image->SetMinIsWhite(0);
  return 1;
}

int CJpegFile::Close() {
  bool failed = false;
  if (m_state && m_state->live) {
    if (m_state->compressing) {
      failed = !FinishCompress(m_state);
    } else {
      EndDecompress(m_state);
    }
  }
  // The codec has to end first, because its last buffer goes out through m_file. A failure is
  // thrown after the file is released, so the object is left closed either way.
  CImageFile::Close();
  if (failed) throw new CVdxError(VDX_BADFILE);
  return 1;
}

int CJpegFile::SetProperty(int32_t id, intptr_t value) {
  if (id != IMAGEFILE_PROP_JPEGQUALITY) return VDX_UNKNOWN;
  // Create hands the quality to libjpeg when it starts the codec, so a change made after that
  // counts from the next page.
  nJpegQuality = int32_t(value);
  return 0;
}

int CJpegFile::GetProperty(int32_t id, intptr_t* value) {
  if (id != IMAGEFILE_PROP_JPEGQUALITY || !value) return VDX_UNKNOWN;
  *value = nJpegQuality;
  return 0;
}

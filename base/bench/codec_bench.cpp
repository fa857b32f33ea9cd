// Benchmark, in one process on the same data: the Group 4 coder and decoder against libtiff's
// CCITT Group 4 codec on bi-level pages (ratio = libtiff's time / ours: above 1 means ours is
// faster; each side also decodes the other's code, as a check), and the JPEG file class against
// libjpeg-turbo called directly with the same image and quality (ratio = ours / direct: 1.05
// means 5 % slower).
#include <windows.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bi_decode.h"
#include "g4_encoder.h"
#include "image.h"
#include "image_view.h"
#include "jpeg_file.h"
#include "qel_large_mem_file.h"
#include "qel_mem_file.h"
#include "tiffio.h"

#include "bench_timer.h"

extern "C" {
#include <jpeglib.h>
}

namespace {

using Bytes = std::vector<unsigned char>;

using kt_bench::Now;

// Best of several rounds of the mean time of `reps` runs, in milliseconds; the two sides are
// measured in turn within each round, so that a busy moment of the machine weighs on both.
std::pair<double, double> TimePair(const std::function<void()>& ours, const std::function<void()>& reference,
                                   int reps) {
  // One untimed run of each side first, so that costs paid only by a first call, such as growing a
  // shared output buffer, stay out of the rounds.
  ours();  // warm up
  reference();
  double bestOurs = 1e30, bestReference = 1e30;
  for (int round = 0; round < 11; ++round) {
    double t0 = Now();
    for (int i = 0; i < reps; ++i) ours();
    double t1 = Now();
    for (int i = 0; i < reps; ++i) reference();
    double t2 = Now();
    // Seconds for the whole round become milliseconds per run: 0.5 s for 20 runs gives 25 ms. The
    // smallest round is kept, since interruptions can only lengthen a measurement.
    bestOurs = std::min(bestOurs, (t1 - t0) * 1000.0 / reps);
    bestReference = std::min(bestReference, (t2 - t1) * 1000.0 / reps);
  }
  return {bestOurs, bestReference};
}

// ---------------------------------------------------------------------------------------------
// Pages: a set bit is black.

struct Page {
  const char* name;
  long width, lines;
  Bytes bits;
  // Lines are padded to whole bytes only, not to four: 1800 pixels take 225 bytes. Coders,
  // decoders and the comparison of pages all rely on this layout.
  long LineBytes() const { return (width + 7) / 8; }
  void Set(long x, long y) {
    // Pixels outside the page are dropped, so shapes may run over its edges. The leftmost pixel is
    // the top bit: x = 10 sets 0x20 in the line's second byte.
    if (x >= 0 && x < width && y >= 0 && y < lines) bits[size_t(y * LineBytes() + (x >> 3))] |= uint8_t(0x80 >> (x & 7));
  }
  // The right and bottom edges are exclusive: Box(10, 10, 1790, 14) is four lines high.
  void Box(long x0, long y0, long x1, long y1) {
    for (long y = y0; y < y1; ++y)
      for (long x = x0; x < x1; ++x) Set(x, y);
  }
};

Page Blank(const char* name, long width, long lines) {
  Page p{name, width, lines, {}};
  // Zero bits are white, so drawing only ever has to set bits.
  p.bits.assign(size_t(p.LineBytes() * lines), 0);
  return p;
}

// One glyph-like shape in a box: a few strokes of the given pen width.
void Glyph(Page& p, std::mt19937& rng, long x, long y, long w, long h, long pen) {
  // The generator is passed by reference and moves on with each draw, so the shapes depend on
  // everything drawn from it before. Adding or removing a draw changes the rest of the page.
  int strokes = 2 + int(rng() % 3);
  for (int s = 0; s < strokes; ++s) {
    switch (rng() % 4) {
      case 0: p.Box(x + long(rng() % w), y, x + long(rng() % w) + pen, y + h); break;             // stem
      case 1: { long yy = y + long(rng() % h); p.Box(x, yy, x + w, yy + pen); break; }           // bar
      case 2: for (long i = 0; i < h; ++i) p.Box(x + i * w / h, y + i, x + i * w / h + pen, y + i + 1); break;  // diagonal
      default: {                                                                                  // bowl
        long cx = x + w / 2, cy = y + h / 2, r = std::min(w, h) / 2;
        // 64 pen-sized squares set around a full circle (6.2831853 is two pi), its radius half the
        // shorter side of the box.
        for (int a = 0; a < 64; ++a) {
          double t = a * 6.2831853 / 64;
          long px = cx + long(r * cos(t)), py = cy + long(r * sin(t));
          p.Box(px, py, px + pen, py + pen);
        }
      }
    }
  }
}

void TextLine(Page& p, std::mt19937& rng, long x0, long x1, long y, long size, long pen) {
  // For size 40 the pitch is 44 and a glyph is 32 wide, which leaves a gap of 12. The line ends
  // where a further glyph of the full size would not stay short of x1. A word gap still advances
  // x, as the step is in the loop header.
  for (long x = x0; x + size < x1; x += size * 11 / 10) {
    if (rng() % 7 == 0) continue;  // word gap
    Glyph(p, rng, x, y, size * 8 / 10, size, pen);
  }
}

// A personal cheque at 300 dpi: frame, printed text, payee and amount lines, an amount box, a
// signature, a code line, and the speckle a binarised tinted background leaves.
Page Cheque() {
  std::mt19937 rng(1);
  Page p = Blank("cheque 300 dpi", 1800, 830);
  // About one pixel in 200, some 7,500 on this page. Isolated pixels break the lines into many
  // short runs, which makes the page much harder to code than clean print.
  for (long y = 0; y < p.lines; ++y)
    for (long x = 0; x < p.width; ++x)
      if (rng() % 200 == 0) p.Set(x, y);
  p.Box(10, 10, 1790, 14);
  p.Box(10, 816, 1790, 820);
  p.Box(10, 10, 14, 820);
  p.Box(1786, 10, 1790, 820);
  TextLine(p, rng, 60, 700, 50, 40, 4);
  TextLine(p, rng, 60, 600, 100, 28, 3);
  TextLine(p, rng, 1300, 1700, 60, 30, 3);
  p.Box(200, 330, 1350, 333);
  TextLine(p, rng, 220, 1200, 285, 40, 4);
  p.Box(1400, 280, 1740, 284);
  p.Box(1400, 350, 1740, 354);
  p.Box(1400, 280, 1404, 354);
  p.Box(1736, 280, 1740, 354);
  TextLine(p, rng, 1420, 1720, 297, 40, 4);
  p.Box(60, 470, 1500, 473);
  TextLine(p, rng, 80, 1400, 425, 40, 4);
  // The pen moves one pixel at a time and draws three wide, so neighbouring boxes overlap in x.
  // The two sines keep y within 60 of 640.
  for (long x = 1150; x < 1650; ++x) {  // signature
    long y = 640 + long(40 * sin(x / 23.0) + 20 * sin(x / 7.0));
    p.Box(x, y, x + 3, y + 4);
  }
  p.Box(1100, 700, 1700, 703);
  TextLine(p, rng, 150, 1500, 745, 36, 6);  // code line
  return p;
}

// A full A4 page of 10-point text at 300 dpi.
Page DenseText() {
  std::mt19937 rng(2);
  Page p = Blank("dense text A4", 2480, 3508);
  // 64 text lines, with y running from 150 to 3300 in steps of 50; the text is 34 high, which
  // leaves white lines between them.
  for (long y = 150; y + 40 < p.lines - 150; y += 50) TextLine(p, rng, 150, p.width - 150, y, 34, 3);
  return p;
}

// ---------------------------------------------------------------------------------------------
// Ours.

class VectorSink : public CG4Sink {
 public:
  // Appends each piece in the order the coder hands it over; the vector grows as needed, so true
  // is the only result.
  bool Write(const void* data, unsigned long count) override {
    const unsigned char* p = static_cast<const unsigned char*>(data);
    bytes.insert(bytes.end(), p, p + count);
    return true;
  }
  Bytes bytes;
};

// Feeds the decoder from a byte vector. It keeps a reference, so the vector must outlive the
// object, and each object starts at the first byte.
class MemoryDecode : public CBiDecode {
 public:
  explicit MemoryDecode(const Bytes& data) : m_data(data) {}
  long Read(void* buffer, long count) override {
    // At the end of the data the count falls short and then becomes 0; the decoder takes a read
    // that does not fill its window as the last one.
    long n = std::min<long>(count, long(m_data.size()) - m_pos);
    if (n <= 0) return 0;
    std::memcpy(buffer, m_data.data() + m_pos, size_t(n));
    m_pos += n;
    return n;
  }
  long Seek(long offset, int origin) override {
    // Origin 1 is relative to the current position. The decoder uses it with negative offsets to
    // go back to bytes it has read but not yet decoded.
    m_pos = (origin == 0 ? 0 : origin == 1 ? m_pos : long(m_data.size())) + offset;
    return m_pos;
  }

 private:
  const Bytes& m_data;
  long m_pos = 0;
};

Bytes OurEncode(const Page& p) {
  CG4Encoder coder;
  VectorSink sink;
  // Room for the uncompressed size, so that appending does not reallocate unless the code outgrows
  // the page. LibtiffEncode reserves the same, to keep the comparison even.
  sink.bytes.reserve(p.bits.size());
  unsigned long count = 0;
  coder.CodeLines(p.width, p.bits.data(), p.lines, 0, sink, &count);
  coder.Finish(sink, &count);
  // The vector is a member of a local object, so a plain return would copy it and add that copy to
  // the timed work.
  return std::move(sink.bytes);
}

bool OurDecode(const Bytes& code, const Page& p, Bytes& out) {
  // Allocates only when the size changes; repeated runs on the same vector reuse its memory. The
  // decoder's own window and lists are new for each call, as the object is.
  out.resize(p.bits.size());
  MemoryDecode d(code);
  return d.DecodeT6(p.width, p.lines, out.data(), p.LineBytes()) == 0;
}

// ---------------------------------------------------------------------------------------------
// libtiff, on a TIFF file in memory.

struct MemoryTiff {
  // Its address is the handle libtiff passes back to the callbacks, so the object must stay in
  // place until TIFFClose.
  Bytes data;
  toff_t pos = 0;
};

tsize_t MemRead(thandle_t h, tdata_t buf, tsize_t n) {
  MemoryTiff* m = static_cast<MemoryTiff*>(h);
  // A position at or past the end leaves nothing to read, and the subtraction cannot wrap below
  // zero.
  tsize_t avail = m->pos < m->data.size() ? tsize_t(m->data.size() - m->pos) : 0;
  n = std::min(n, avail);
  std::memcpy(buf, m->data.data() + m->pos, size_t(n));
  m->pos += toff_t(n);
  return n;
}
tsize_t MemWrite(thandle_t h, tdata_t buf, tsize_t n) {
  MemoryTiff* m = static_cast<MemoryTiff*>(h);
  // Grows only when the write passes the end. Writes after a seek back replace bytes in place,
  // which libtiff needs to fill in offsets after the data they point to.
  if (m->pos + toff_t(n) > m->data.size()) m->data.resize(size_t(m->pos + toff_t(n)));
  std::memcpy(m->data.data() + m->pos, buf, size_t(n));
  m->pos += toff_t(n);
  return n;
}
toff_t MemSeek(thandle_t h, toff_t off, int whence) {
  MemoryTiff* m = static_cast<MemoryTiff*>(h);
  m->pos = (whence == SEEK_SET ? 0 : whence == SEEK_CUR ? m->pos : m->data.size()) + off;
  return m->pos;
}
// Nothing to release: the bytes belong to the MemoryTiff and are used after the file is closed.
int MemClose(thandle_t) { return 0; }
toff_t MemSize(thandle_t h) { return static_cast<MemoryTiff*>(h)->data.size(); }
// Zero tells libtiff that the file cannot be mapped, so it reads through MemRead instead.
int MemMap(thandle_t, tdata_t*, toff_t*) { return 0; }
void MemUnmap(thandle_t, tdata_t, toff_t) {}

void SilentHandler(const char*, const char*, va_list) {}

// A libtiff file in memory for one Group 4 strip of the page.
TIFF* CreateG4Tiff(MemoryTiff& m, const Page& p) {
  TIFF* tif = TIFFClientOpen("mem", "w", &m, MemRead, MemWrite, MemSeek, MemClose, MemSize, MemMap, MemUnmap);
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, uint32_t(p.width));
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, uint32_t(p.lines));
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 1);
  TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
  TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX4);
  // Zero is white here, which matches the set-bit-is-black pages without inverting them.
  TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
  // All lines go into one strip, so strip 0 is the whole page for every read and write below.
  TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, uint32_t(p.lines));
  return tif;
}

MemoryTiff LibtiffEncode(const Page& p) {
  MemoryTiff m;
  m.data.reserve(p.bits.size());
  TIFF* tif = CreateG4Tiff(m, p);
  TIFFWriteEncodedStrip(tif, 0, const_cast<unsigned char*>(p.bits.data()), tsize_t(p.bits.size()));
  // Closing writes the TIFF directory, so the data is a complete file only after this call, and it
  // must come before the return.
  TIFFClose(tif);
  return m;
}

bool LibtiffDecode(MemoryTiff& m, const Page& p, Bytes& out) {
  m.pos = 0;
  out.resize(p.bits.size());
  TIFF* tif = TIFFClientOpen("mem", "r", &m, MemRead, MemWrite, MemSeek, MemClose, MemSize, MemMap, MemUnmap);
  if (!tif) return false;
  // Success means that the strip gave every byte of the page; a shorter result or the error value
  // -1 counts as failure.
  bool ok = TIFFReadEncodedStrip(tif, 0, out.data(), tsize_t(out.size())) == tsize_t(out.size());
  TIFFClose(tif);
  return ok;
}

// The raw Group 4 strip of a libtiff file, and a libtiff file around our strip.
Bytes StripOf(MemoryTiff& m) {
  m.pos = 0;
  TIFF* tif = TIFFClientOpen("mem", "r", &m, MemRead, MemWrite, MemSeek, MemClose, MemSize, MemMap, MemUnmap);
  Bytes raw(size_t(TIFFRawStripSize(tif, 0)));
  // Copies the stored bytes without decoding them, which gives the bare Group 4 code that
  // OurDecode expects.
  TIFFReadRawStrip(tif, 0, raw.data(), tsize_t(raw.size()));
  TIFFClose(tif);
  return raw;
}

MemoryTiff Wrap(const Page& p, const Bytes& raw) {
  MemoryTiff m;
  TIFF* tif = CreateG4Tiff(m, p);
  // Stores the bytes as they are, while the tags declare them Group 4; libtiff then decodes our
  // code like its own.
  TIFFWriteRawStrip(tif, 0, const_cast<unsigned char*>(raw.data()), tsize_t(raw.size()));
  TIFFClose(tif);
  return m;
}

int RepsFor(const Page& p) {
  long pixels = p.width * p.lines;
  // Aims at about 30 million pixels per round, with at least three runs: the cheque's 1,494,000
  // pixels give 20, an A4 page's 8,699,840 give 3. The inner max avoids a division by zero.
  return int(std::max(3L, 30000000L / std::max(pixels, 1L)));
}

void BenchGroup4() {
  std::printf("Group 4, ours against libtiff's CCITT codec (ms per page; ratio = libtiff / ours)\n");
  std::printf("%-16s %11s %9s | %8s %8s %6s | %8s %8s %6s | %s\n", "page", "size", "G4 bytes",
              "enc ours", "libtiff", "ratio", "dec ours", "libtiff", "ratio", "cross-check");
  std::vector<Page> pages = {Cheque(), DenseText(), Blank("blank A4", 2480, 3508)};
  for (const Page& p : pages) {
    int reps = RepsFor(p);
    Bytes ours = OurEncode(p);
    MemoryTiff theirs = LibtiffEncode(p);
    Bytes theirRaw = StripOf(theirs);
    MemoryTiff oursWrapped = Wrap(p, ours);

    // Each side decodes the other's code to the page.
    Bytes a, b;
    // Whole bytes are compared, which works because the page widths, 1800 and 2480, are multiples
    // of 8 and leave no padding bits that could differ.
    bool agree = OurDecode(theirRaw, p, a) && a == p.bits && LibtiffDecode(oursWrapped, p, b) && b == p.bits;

    // Both sides build a new result in each run. libtiff's time also includes creating the TIFF
    // file around the strip.
    auto enc = TimePair([&] { Bytes c = OurEncode(p); }, [&] { MemoryTiff m = LibtiffEncode(p); }, reps);
    Bytes out;
    // Each side decodes its own code here, into one shared buffer that is allocated during the
    // warm-up. The results are ignored, as the check above has already compared the pixels.
    auto dec = TimePair([&] { OurDecode(ours, p, out); }, [&] { LibtiffDecode(theirs, p, out); }, reps);
    const double encOurs = enc.first, encTiff = enc.second, decOurs = dec.first, decTiff = dec.second;
    char size[32];
    std::snprintf(size, sizeof size, "%ldx%ld", p.width, p.lines);
    std::printf("%-16s %11s %9zu | %8.3f %8.3f %6.2f | %8.3f %8.3f %6.2f | %s\n", p.name, size, ours.size(),
                encOurs, encTiff, encTiff / encOurs, decOurs, decTiff, decTiff / decOurs,
                agree ? "agree" : "DIFFER");
  }
}

// ---------------------------------------------------------------------------------------------
// JPEG.

// A scanned cheque in colour or grey: smooth tinted background, darker print, a little noise.
void ChequeImage(CImage& im, int samples) {
  // The second argument is the line length in bytes, rounded up to a multiple of four: 5400 for
  // colour, 1800 for grey.
  im.CreateEx(1800, (1800 * samples + 3) / 4 * 4, 830, 8, samples, 0);
  im.SetResolution(300, 300);
  std::mt19937 rng(3);
  Page text = Cheque();
  for (int32_t y = 0; y < 830; ++y) {
    uint8_t* line = im.GetLinePointer(y);
    for (int32_t x = 0; x < 1800; ++x) {
      bool ink = text.bits[size_t(y * text.LineBytes() + (x >> 3))] & (0x80 >> (x & 7));
      int base = ink ? 40 : 200 + int(30 * sin(x / 90.0) * cos(y / 70.0));
      // Each further sample is 20 darker and has its own noise of 0 to 8. Ink in the third sample
      // starts at 40 - 40 = 0, and the background peaks at 238, so the clamp only guards against
      // changed constants.
      for (int s = 0; s < samples; ++s) line[x * samples + s] = uint8_t(std::min(255, std::max(0, base - 20 * s + int(rng() % 9))));
    }
  }
}

Bytes DirectCompress(CImage& im, int quality) {
  jpeg_compress_struct c;
  jpeg_error_mgr err;
  // Set before the compressor is created, because creation can already report errors. The standard
  // handler ends the program on a fatal one, so no call below checks for failure.
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  // Null and zero make jpeg_mem_dest allocate the buffer itself; it becomes the caller's and is
  // released with free below.
  unsigned char* out = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&c, &out, &size);
  c.image_width = JDIMENSION(im.GetWidth());
  c.image_height = JDIMENSION(im.GetHeight());
  c.input_components = im.GetSamplesPerPixel();
  c.in_color_space = c.input_components == 1 ? JCS_GRAYSCALE : JCS_RGB;
  // Needs the input colour space set above, and resets density and quality, so those must be set
  // after it.
  jpeg_set_defaults(&c);
  // Unit 1 is dots per inch. The density goes into the JPEG header, so it has to agree with the
  // 300 set in ChequeImage for the two streams to match byte for byte.
  c.density_unit = 1;
  c.X_density = c.Y_density = 300;
  jpeg_set_quality(&c, quality, TRUE);
  jpeg_start_compress(&c, TRUE);
  while (c.next_scanline < c.image_height) {
    JSAMPROW row = im.GetLinePointer(int32_t(c.next_scanline));
    jpeg_write_scanlines(&c, &row, 1);
  }
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  // The pointer and size are final only after jpeg_finish_compress, as the buffer may be replaced
  // while it grows.
  Bytes result(out, out + size);
  free(out);
  return result;
}

void DirectDecompress(const Bytes& data) {
  jpeg_decompress_struct d;
  jpeg_error_mgr err;
  d.err = jpeg_std_error(&err);
  jpeg_create_decompress(&d);
  jpeg_mem_src(&d, data.data(), static_cast<unsigned long>(data.size()));
  jpeg_read_header(&d, TRUE);
  jpeg_start_decompress(&d);
  // The output size is known only after jpeg_start_decompress. Lines are padded to four bytes, and
  // a new block per call mirrors the new image in OurDecompress.
  const size_t row = (size_t(d.output_width) * d.output_components + 3) / 4 * 4;
  std::unique_ptr<uint8_t[]> pixels(new uint8_t[row * d.output_height]);
  while (d.output_scanline < d.output_height) {
    JSAMPROW r = pixels.get() + row * d.output_scanline;
    jpeg_read_scanlines(&d, &r, 1);
  }
  jpeg_finish_decompress(&d);
  jpeg_destroy_decompress(&d);
}

// A file object over a byte vector, as cheap a sink as libjpeg's own memory destination.
class VectorFile : public CQelFile {
 public:
  DWORD Write(const void* buffer, DWORD n) override {
    // Extends the vector only past its end, so a write after a seek back replaces earlier bytes.
    if (m_pos + n > bytes.size()) bytes.resize(m_pos + n);
    std::memcpy(bytes.data() + m_pos, buffer, n);
    m_pos += n;
    return n;
  }
  DWORD Seek(LONG distance, DWORD origin) override {
    m_pos = (origin == FILE_BEGIN ? 0 : origin == FILE_CURRENT ? m_pos : bytes.size()) + DWORD(distance);
    return DWORD(m_pos);
  }
  DWORD GetPosition() override { return DWORD(m_pos); }
  Bytes bytes;

 private:
  size_t m_pos = 0;
};

Bytes OurCompress(CImage& im, int quality) {
  CVdxImageView view(im);
  CJpegFile file;
  // Must come before WriteToFile and equal the quality given to DirectCompress, or the streams
  // would differ.
  file.SetProperty(IMAGEFILE_PROP_JPEGQUALITY, quality);
  VectorFile out;
  file.WriteToFile(&out, &view);
  return std::move(out.bytes);
}

// Each load makes a new image, as the file class's Load does.
void OurDecompress(const Bytes& data) {
  CImage im;
  CVdxImageView view(im);
  CJpegFile file;
  CQelMemFile source(data.data(), DWORD(data.size()));
  file.ReadFromFile(&source, &view);
}

void BenchJpeg() {
  std::printf("\nJPEG, the file class against libjpeg-turbo called directly (ms per page; ratio = ours / direct)\n");
  std::printf("%-22s %9s | %8s %8s %6s | %8s %8s %6s | %s\n", "page", "bytes", "save", "direct", "ratio",
              "load", "direct", "ratio", "same stream");
  const int quality = 75;
  for (int samples : {3, 1}) {
    CImage im;
    ChequeImage(im, samples);
    Bytes ours = OurCompress(im, quality), direct = DirectCompress(im, quality);
    auto save = TimePair([&] { Bytes b = OurCompress(im, quality); }, [&] { Bytes b = DirectCompress(im, quality); }, 5);
    // Both sides load the same stream, ours, so the ratio reflects only the loading code and not
    // differences in the data.
    auto load = TimePair([&] { OurDecompress(ours); }, [&] { DirectDecompress(ours); }, 5);
    const double saveOurs = save.first, saveDirect = save.second, loadOurs = load.first, loadDirect = load.second;
    // The ratio is ours over direct, the reverse of the Group 4 table: here a smaller value is
    // better for us.
    std::printf("%-22s %9zu | %8.3f %8.3f %6.3f | %8.3f %8.3f %6.3f | %s\n",
                samples == 3 ? "cheque 300 dpi colour" : "cheque 300 dpi grey", ours.size(), saveOurs, saveDirect,
                saveOurs / saveDirect, loadOurs, loadDirect, loadOurs / loadDirect, ours == direct ? "yes" : "NO");
  }
}

}  // namespace

int main() {
  // Installed before the first libtiff call, so that its messages do not break up the printed
  // tables; failures show only in the cross-check column.
  TIFFSetErrorHandler(SilentHandler);
  TIFFSetWarningHandler(SilentHandler);
  BenchGroup4();
  BenchJpeg();
  return 0;
}

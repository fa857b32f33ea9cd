// The image calls as an outside program uses them: VeskOsprin.dll loaded by name, the calls bound
// by name with GetProcAddress. Files written are read back by the calls and by the host's tools.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstring>
#include <string>

#include "qel_image_info.h"
#include "export_table.h"
#include "tiff_test_util.h"

using namespace tifftest;

namespace {

// Puts generated pictures through the library's create, save, load, compress and release calls and
// compares the pixels that come back. A picture becomes a driver image through NewImage, which has
// the library allocate the pixels and Fill copy them in; after the call under test, ToPicture
// copies the pixels out again for SamePixels. ToolPixels gives a second reading of a saved file
// through the host's programs, so a writer and a reader that share one mistake do not pass
// together. The tests share the bound functions behind Calls(), and release the records they
// create.
struct Options {
  uint32_t cbSize;
  int32_t nFileType, nCompType;
  uint32_t dwReserved;
  int32_t nJpegQuality;
};

// The pointer types here are the only description of the exports the compiler sees. With __stdcall
// on 32-bit Windows the called function removes its own arguments, so a parameter list that
// differs from the export's upsets the stack. Change a type only together with the exported
// function.
struct ImageCalls {
  HMODULE module = nullptr;
  void*(__stdcall* CreateImageClass)(int32_t, int32_t, int32_t, int32_t) = nullptr;
  tagQELIMAGEINFO2*(__stdcall* CreateImageEx)(int32_t, int32_t, int32_t, int32_t) = nullptr;
  int(__stdcall* CreateImage)(QELIMAGEINFO*) = nullptr;
  int(__stdcall* ReleaseImage)(QELIMAGEINFO*) = nullptr;
  int(__stdcall* SaveImage)(QELIMAGEINFO*, const char*, uint32_t, int32_t) = nullptr;
  int(__stdcall* SaveImageEx)(QELIMAGEINFO*, Options*, const char*) = nullptr;
  int(__stdcall* LoadImage)(QELIMAGEINFO*, const char*, uint32_t, int32_t) = nullptr;
  int(__stdcall* LoadImageEx)(QELIMAGEINFO*, Options*, const char*) = nullptr;
  int(__stdcall* GetPageNumber)(const char*, int32_t*, int32_t) = nullptr;
  int(__stdcall* CompImage)(QELIMAGEINFO*, Options*) = nullptr;
  int(__stdcall* DecompImage)(QELIMAGEINFO*) = nullptr;
  int(__stdcall* GetLastError)() = nullptr;

  ImageCalls() {
    module = LoadLibraryW(kt_test::BinPath(L"VeskOsprin.dll").c_str());
    if (!module) return;
    Bind(CreateImageClass, "VdxCreateImageClass");
    Bind(CreateImageEx, "VdxCreateImageEx");
    Bind(CreateImage, "VdxCreateImage");
    Bind(ReleaseImage, "VdxReleaseImage");
    Bind(SaveImage, "VdxSaveImage");
    Bind(SaveImageEx, "VdxSaveImageEx");
    Bind(LoadImage, "VdxLoadImage");
    // The decorated form of a 32-bit __stdcall name: the 12 is the bytes of arguments, three
    // pointers of four bytes. The other calls are looked up by their plain names.
    Bind(LoadImageEx, "_VdxLoadImageEx@12");
    Bind(GetPageNumber, "VdxGetPageNumber");
    Bind(CompImage, "VdxCompImage");
    Bind(DecompImage, "VdxDecompImage");
    Bind(GetLastError, "VdxGetLastError");
  }
  // The one object is a static in Calls(), so the library stays loaded until the process ends, and
  // images the library still holds live until then.
  ~ImageCalls() {
    if (module) FreeLibrary(module);
  }
  template <class F>
  void Bind(F& f, const char* name) {
    // The step through void* lets FARPROC become another function pointer type without a cast
    // warning. A name that is not found is recorded as a failure and binding goes on, so one run
    // reports all missing names.
    f = reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(module, name)));
    if (!f) ADD_FAILURE() << name;
  }
};

ImageCalls& Calls() {
  // Built at the first call, which happens inside a running test, so a binding failure is reported
  // under that test.
  static ImageCalls calls;
  return calls;
}

// Sample s of pixel x on line y of a record, in either order.
uint8_t* SampleAt(const QELIMAGEINFO& r, int32_t x, int32_t y, int32_t s) {
  uint8_t* base = static_cast<uint8_t*>(r.lpImage);
  // In line order a line is lSpp runs of lSync bytes, one run per sample; otherwise lSync spans
  // the whole line with the samples of a pixel side by side. With lSpp 3, y 1, x 4 and s 2, line
  // order and lSync 12 give 36 + 24 + 4 = 64; the other order with lSync 32 gives 32 + 12 + 2 =
  // 46.
  if (r.dwRGBOrder == LINE_ORDER) return base + size_t(y) * r.lSync * r.lSpp + size_t(s) * r.lSync + x;
  return base + size_t(y) * r.lSync + size_t(x) * r.lSpp + s;
}

// Needs a record the library has already completed, since lSync, lpImage and the sample order come
// from it. Colour goes sample by sample because the record may be in either order.
void Fill(QELIMAGEINFO& r, const Picture& p) {
  if (p.bits == 8 && p.samples == 3) {
    for (int32_t y = 0; y < p.length; ++y)
      for (int32_t x = 0; x < p.width; ++x)
        for (int s = 0; s < 3; ++s) *SampleAt(r, x, y, s) = p.Line(y)[3 * x + s];
    return;
  }
  // Other depths are copied a line at a time. The two strides differ: the picture's packed bytes
  // are copied and the padding up to lSync is left as it was.
  for (int32_t y = 0; y < p.length; ++y)
    std::memcpy(static_cast<uint8_t*>(r.lpImage) + size_t(y) * r.lSync, p.Line(y), size_t(p.PackedBytes()));
}

// The shape comes from the record and not from the source picture, so a wrong size or depth shows
// up in the comparison. Call it only on uncompressed images: CompImage leaves lSync at 0, and all
// lines would then be read from the same place.
Picture ToPicture(const QELIMAGEINFO& r) {
  Picture p;
  p.width = r.lWidth;
  p.length = r.lHeight;
  p.bits = r.lBps;
  p.samples = r.lSpp;
  // Lines are packed without the record's padding, so padding bytes cannot make two equal images
  // differ.
  p.lineBytes = p.PackedBytes();
  p.data.resize(size_t(p.lineBytes) * p.length);
  for (int32_t y = 0; y < p.length; ++y) {
    if (p.samples == 3) {
      for (int32_t x = 0; x < p.width; ++x)
        for (int s = 0; s < 3; ++s) p.Line(y)[3 * x + s] = *SampleAt(r, x, y, s);
    } else {
      std::memcpy(p.Line(y), static_cast<uint8_t*>(r.lpImage) + size_t(y) * r.lSync, size_t(p.lineBytes));
    }
  }
  return p;
}

// A new driver image holding a picture; its record.
QELIMAGEINFO NewImage(const Picture& p) {
  QELIMAGEINFO r{};
  r.cbSize = sizeof r;
  r.lWidth = p.width;
  r.lHeight = p.length;
  r.lBps = p.bits;
  r.lSpp = p.samples;
  // The compression test expects this 200 back after a round trip, also from bare streams that it
  // compresses in memory.
  r.lXResolution = r.lYResolution = 200;
  // The call fills in lpImage and lSync, which Fill needs. A fatal assertion cannot be used in a
  // function that returns a value, so the null check below keeps Fill off a failed image, and
  // tests that need the pixels assert on lpImage themselves. The caller releases the record.
  EXPECT_EQ(0, Calls().CreateImage(&r));
  if (r.lpImage) Fill(r, p);
  return r;
}

// The pixels of a file as the host's tools read them, as PBM/PGM/PPM like `like`.
::testing::AssertionResult ToolPixels(const TempFolder& dir, const std::string& file, const Picture& like,
                                      Picture& out, bool tiff) {
  std::string source = file, pnm = dir("tool.pnm");
  if (tiff) {
    source = dir("plain.tif");
    // The folder is reused from case to case; without this, a plain.tif from an earlier case could
    // be taken for the new one.
    DeleteFileA(source.c_str());
    // Colour JPEG pages are subsampled YCbCr, which tiffcp does not take: tiff2rgba does.
    const std::string tool = like.samples == 3 ? "tiff2rgba -c none " : "tiffcp -c none ";
    auto r = Host0(tool + Q(file) + " " + Q(source));
    if (!r) return r;
  }
  // The prefix fixes the output format, which the .pnm extension leaves open: one-bit pages as
  // PBM, other single-sample pages as PGM, colour as PPM. Alpha is switched off because tiff2rgba
  // writes RGBA.
  const char* kind = like.bits == 1 ? "pbm:" : like.samples == 1 ? "pgm:" : "ppm:";
  auto r = Host0("convert " + Q(source) + " -alpha off " + kind + Q(pnm));
  if (!r) return r;
  // The << binds tighter than ?:, so the text is attached to the failure result alone.
  return FromPnm(ReadFileBytes(pnm), out) ? ::testing::AssertionSuccess() : ::testing::AssertionFailure() << "PNM";
}

TEST(ImageCalls, EachDepthSavedAsEachKindLoadsBackAndReadsInTheHostTools) {
  ImageCalls& calls = Calls();
  ASSERT_NE(nullptr, calls.module);
  TempFolder dir(L"imgcalls");
  struct Case {
    int32_t bits, samples, fileType, compression;
    int tolerance;  // 0 lossless; JPEG within this
    const char* name;
  } cases[] = {
      {1, 1, 1, 0, 0, "a.tif"},   {1, 1, 1, 3, 0, "b.tif"},  {8, 1, 1, 0, 0, "c.tif"},
      {8, 1, 1, 4, 12, "d.tif"},  {8, 3, 1, 0, 0, "e.tif"},  {8, 3, 1, 4, 20, "f.tif"},
      {8, 1, 2, 4, 12, "g.jpg"},  {8, 3, 2, 4, 20, "h.jpg"}, {1, 1, 8, 0, 0, "i.bmp"},
      {8, 1, 8, 0, 0, "j.bmp"},   {8, 3, 8, 0, 0, "k.bmp"},  {4, 1, 8, 0, 0, "l.bmp"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Picture p = MakePicture(123, 37, c.bits, c.samples, 5);
    QELIMAGEINFO r = NewImage(p);
    ASSERT_NE(nullptr, r.lpImage);
    // In field order: the size of the five four-byte fields, file type, compression, reserved
    // word, JPEG quality.
    Options o = {20, c.fileType, c.compression, 0, 90};
    std::string path = dir(c.name);
    ASSERT_EQ(0, calls.SaveImageEx(&r, &o, path.c_str()));
    EXPECT_TRUE(SamePixels(p, ToPicture(r)));  // the caller's image is unchanged

    QELIMAGEINFO back{};
    back.cbSize = sizeof back;
    // Only cbSize is set beforehand; the shape and the pixels that ToPicture reads all come from
    // the file.
    ASSERT_EQ(0, calls.LoadImage(&back, path.c_str(), 0, c.fileType));
    ASSERT_NE(nullptr, back.lpImage);
    Picture loaded = ToPicture(back);
    EXPECT_TRUE(SamePixels(p, loaded, c.tolerance));
    Picture tool;
    // Uncompressed colour TIFF pages carry photometric 6, which the tools take as YCbCr.
    const bool toolsReadIt = c.bits != 4 && !(c.samples == 3 && c.fileType == 1 && c.compression == 0);
    // Of the twelve cases this leaves out e.tif and l.bmp, which are checked by loading them back
    // alone.
    if (toolsReadIt) {
      ASSERT_TRUE(ToolPixels(dir, path, p, tool, c.fileType == 1));
      EXPECT_TRUE(SamePixels(p, tool, c.tolerance));
    }
    EXPECT_EQ(0, calls.ReleaseImage(&back));
    EXPECT_EQ(0, calls.ReleaseImage(&r));
  }
  // Stops once anything has failed, so djpeg is run only on files that passed the comparisons
  // above.
  if (::testing::Test::HasFailure()) return;
  // djpeg reads the JPEG files.
  EXPECT_TRUE(Host0("djpeg -pnm " + Q(dir("g.jpg")) + " > /dev/null"));
  EXPECT_TRUE(Host0("djpeg -pnm " + Q(dir("h.jpg")) + " > /dev/null"));
}

TEST(ImageCalls, BareStreamsSavedToFiles) {
  ImageCalls& calls = Calls();
  TempFolder dir(L"imgbare");
  // A bare Group 4 file holds exactly the stream that compression in memory makes.
  Picture bi = MakePicture(150, 30, 1, 1, 4);
  // Two images of the same picture, because CompImage replaces the pixels of its image with the
  // stream while the save leaves its own as they were.
  QELIMAGEINFO a = NewImage(bi), b = NewImage(bi);
  Options g4 = {20, 0, 3, 0, 0};
  ASSERT_EQ(0, calls.SaveImageEx(&a, &g4, dir("page.g4").c_str()));
  ASSERT_EQ(0, calls.CompImage(&b, &g4));
  // After CompImage lpImage points at the stream and tImageSize is its length in bytes, so the
  // pair gives exactly the range to compare with the file.
  const uint8_t* stream = static_cast<const uint8_t*>(b.lpImage);
  EXPECT_EQ(Bytes(stream, stream + b.tImageSize), ReadFileBytes(dir("page.g4")));
  // A bare JPEG stream is a JPEG file.
  Picture grey = MakePicture(80, 30, 8, 1, 4);
  QELIMAGEINFO c = NewImage(grey);
  Options jpeg = {20, 0, 4, 0, 90};
  ASSERT_EQ(0, calls.SaveImageEx(&c, &jpeg, dir("page.jpg").c_str()));
  Picture tool;
  // With the last argument false the file goes straight to convert, without the TIFF unpacking
  // step.
  ASSERT_TRUE(ToolPixels(dir, dir("page.jpg"), grey, tool, false));
  EXPECT_TRUE(SamePixels(grey, tool, 12));
  for (QELIMAGEINFO* r : {&a, &b, &c}) calls.ReleaseImage(r);
}

TEST(ImageCalls, SaveImageChoosesTheCompressionByDepth) {
  ImageCalls& calls = Calls();
  TempFolder dir(L"imgsave");
  Picture bi = MakePicture(64, 20, 1, 1), grey = MakePicture(64, 20, 8, 1), colour = MakePicture(64, 20, 8, 3);
  QELIMAGEINFO a = NewImage(bi), b = NewImage(grey), c = NewImage(colour);
  // The last argument is the file type, 1 for TIFF and 8 for BMP. No compression is passed, so
  // what tiffinfo reports below is the library's own choice.
  ASSERT_EQ(0, calls.SaveImage(&a, dir("a.tif").c_str(), 0, 1));
  ASSERT_EQ(0, calls.SaveImage(&b, dir("b.tif").c_str(), 0, 1));
  ASSERT_EQ(0, calls.SaveImage(&c, dir("c.bmp").c_str(), 0, 8));
  std::string out;
  ASSERT_TRUE(Host0("tiffinfo " + Q(dir("a.tif")) + " " + Q(dir("b.tif")), &out));
  EXPECT_NE(std::string::npos, out.find("CCITT Group 4"));
  EXPECT_NE(std::string::npos, out.find("JPEG"));
  // The doubled backslash leaves \n for identify to turn into a line end, which the expected text
  // includes. The depth is per sample, hence 8 and not 24 for colour.
  ASSERT_TRUE(Host0("identify -format '%w %h %z\\n' " + Q(dir("c.bmp")), &out));
  EXPECT_EQ("64 20 8\n", out);
  for (QELIMAGEINFO* r : {&a, &b, &c}) calls.ReleaseImage(r);
}

TEST(ImageCalls, PagesOfAMultiPageFileAreCounted) {
  ImageCalls& calls = Calls();
  TempFolder dir(L"imgpages");
  std::string path = dir("three.tif");
  for (int i = 0; i < 3; ++i) {
    std::string page = dir("p" + std::to_string(i) + ".tif");
    // Widths 40, 41 and 42 and a different seed each make three distinct pages.
    QELIMAGEINFO r = NewImage(MakePicture(40 + i, 10, 1, 1, unsigned(i)));
    ASSERT_EQ(0, calls.SaveImage(&r, page.c_str(), 0, 1));
    calls.ReleaseImage(&r);
  }
  ASSERT_TRUE(Host0("tiffcp " + Q(dir("p0.tif")) + " " + Q(dir("p1.tif")) + " " + Q(dir("p2.tif")) + " " + Q(path)));
  // Starts at a value no count can have, so the 3 below must have been written by the call.
  int32_t count = -1;
  EXPECT_EQ(0, calls.GetPageNumber(path.c_str(), &count, 1));
  EXPECT_EQ(3, count);
  EXPECT_EQ(0, calls.GetPageNumber(dir("p0.tif").c_str(), &count, 1));
  EXPECT_EQ(1, count);
  // A missing file, an unknown type: 4, and the last error says so.
  EXPECT_EQ(4, calls.GetPageNumber(dir("none.tif").c_str(), &count, 1));
  EXPECT_EQ(4, calls.GetLastError());
  // The file is good here; the type 5 alone causes the error. The null path below gives 5 instead,
  // the code for a bad argument.
  EXPECT_EQ(4, calls.GetPageNumber(path.c_str(), &count, 5));
  EXPECT_EQ(5, calls.GetPageNumber(nullptr, &count, 1));
}

TEST(ImageCalls, CompressAndDecompressInMemory) {
  ImageCalls& calls = Calls();
  // backBits is the depth after decompression. A tolerance of -1 skips the pixel comparison, as
  // for the one-bit page that returns from JPEG with 8 bits and cannot be compared byte for byte.
  struct Case {
    int32_t bits, samples, fileType, compression, backBits, tolerance;
    int firstByte;      // of the stream; -1 for any
    bool complemented;  // the pixels come back complemented
  } cases[] = {
      {1, 1, 0, 3, 1, 0, -1, false},      // bare Group 4
      {1, 1, 0, 4, 8, -1, 0xFF, false},   // bare JPEG of the 8-bit form
      {8, 1, 0, 4, 8, 12, 0xFF, false},   // bare JPEG
      {1, 1, 1, 3, 1, 0, 'I', false},     // TIFF, Group 4
      {8, 3, 1, 0, 8, 0, 'I', false},     // TIFF, uncompressed colour
      {8, 3, 1, 4, 8, 20, 'I', false},    // TIFF, JPEG colour
      {8, 3, 2, 4, 8, 20, 0xFF, false},   // JPEG file
      {8, 1, 8, 0, 8, 0, 'B', false},     // BMP
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.bits << "x" << c.samples << " as " << c.fileType << "/" << c.compression);
    Picture p = MakePicture(201, 33, c.bits, c.samples, 9);
    QELIMAGEINFO r = NewImage(p);
    Options o = {20, c.fileType, c.compression, 0, 85};
    ASSERT_EQ(0, calls.CompImage(&r, &o));
    // A line size of 0 goes with a record that holds a stream; decompression must bring back a
    // real one.
    EXPECT_EQ(0, r.lSync);
    EXPECT_GT(r.tImageSize, 0u);
    // Only rows that compress and keep their depth must shrink. An uncompressed file adds headers
    // to the pixels, and a one-bit page stored as 8-bit JPEG may well grow.
    if (c.compression != 0 && c.backBits == c.bits) {
      EXPECT_LT(r.tImageSize, uint32_t(p.data.size()));
    }
    // JPEG streams begin with 0xFF, little-endian TIFF files with "II" and BMP files with "BM".
    // Group 4 data has no signature, so its row holds -1.
    if (c.firstByte >= 0) {
      EXPECT_EQ(c.firstByte, static_cast<uint8_t*>(r.lpImage)[0]);
    }
    EXPECT_EQ(p.width, r.lWidth);
    // Works in place: the same record goes from stream back to pixels and is released once at the
    // end.
    ASSERT_EQ(0, calls.DecompImage(&r));
    EXPECT_EQ(c.backBits, r.lBps);
    EXPECT_NE(0, r.lSync);
    EXPECT_EQ(200, r.lXResolution);  // a bare stream keeps the page's resolution too
    EXPECT_EQ(200, r.lYResolution);
    if (c.tolerance >= 0) {
      Picture back = ToPicture(r);
      if (c.complemented)
        for (auto& b : back.data) b = uint8_t(~b);
      EXPECT_TRUE(SamePixels(p, back, c.tolerance));
    }
    EXPECT_EQ(0, calls.ReleaseImage(&r));
  }

  // No class for a bare stream without compression, or Group 4 of a grey page: 26 and 5, the
  // image untouched and still usable.
  Picture bi = MakePicture(64, 9, 1, 1), grey = MakePicture(64, 9, 8, 1);
  QELIMAGEINFO u = NewImage(bi), g = NewImage(grey);
  Options none = {20, 0, 0, 0, 0}, g4 = {20, 1, 3, 0, 0};
  EXPECT_EQ(26, calls.CompImage(&u, &none));
  EXPECT_EQ(5, calls.CompImage(&g, &g4));
  EXPECT_TRUE(SamePixels(bi, ToPicture(u)));
  EXPECT_TRUE(SamePixels(grey, ToPicture(g)));
  // A compressed image is not compressed again, saved, or decompressed twice.
  Options bare = {20, 0, 3, 0, 0};
  ASSERT_EQ(0, calls.CompImage(&u, &bare));
  EXPECT_EQ(5, calls.CompImage(&u, &bare));
  // The refused Group 4 call above left this image as plain pixels.
  EXPECT_EQ(4, calls.DecompImage(&g));  // holds no stream
  for (QELIMAGEINFO* r : {&u, &g}) calls.ReleaseImage(r);
}

TEST(ImageCalls, RecordsTheDriverDoesNotOwnAndBadFiles) {
  ImageCalls& calls = Calls();
  TempFolder dir(L"imgbad");
  // A caller's own memory, a pointer into the middle of a driver image, and a freed one.
  std::vector<uint8_t> mine(4096, 0x11);
  QELIMAGEINFO own{};
  own.cbSize = sizeof own;
  // Sixteen lines of 16 bytes from offset 64 lie well inside the 4096 bytes, so the record is
  // sound in itself and is refused only because the library did not allocate the memory.
  own.lpImage = mine.data() + 64;
  own.lWidth = 16;
  own.lHeight = 16;
  own.lSync = 16;
  own.tImageSize = 256;
  own.lBps = 8;
  own.lSpp = 1;
  Options o = {20, 1, 0, 0, 75};
  EXPECT_EQ(5, calls.CompImage(&own, &o));
  EXPECT_EQ(4, calls.DecompImage(&own));
  EXPECT_EQ(5, calls.SaveImageEx(&own, &o, dir("x.tif").c_str()));
  EXPECT_FALSE(Exists(dir("x.tif")));
  // Release clears the record it is given, so a copy is used and own keeps its pointer for the
  // calls further down.
  QELIMAGEINFO copy = own;
  EXPECT_EQ(0, calls.ReleaseImage(&copy));  // nothing deleted, the record cleared
  EXPECT_EQ(nullptr, copy.lpImage);
  // This is the first byte of the caller's image; it shows that the release did not overwrite it.
  EXPECT_EQ(0x11, mine[64]);

  QELIMAGEINFO real = NewImage(MakePicture(16, 16, 8, 1));
  QELIMAGEINFO inside = real;
  // One line past the start, still within a live image: being inside is not enough, the pointer
  // must be the image's start.
  inside.lpImage = static_cast<uint8_t*>(real.lpImage) + 16;
  EXPECT_EQ(5, calls.CompImage(&inside, &o));
  // Keeps the old address after the image is freed. The call must refuse it without reading the
  // memory behind it.
  QELIMAGEINFO stale = real;
  EXPECT_EQ(0, calls.ReleaseImage(&real));
  EXPECT_EQ(0, calls.ReleaseImage(&real));  // twice: no data any more
  EXPECT_EQ(5, calls.CompImage(&stale, &o));
  EXPECT_EQ(0, calls.ReleaseImage(&stale));
  // Release accepts null and returns 0, unlike the calls below.
  EXPECT_EQ(0, calls.ReleaseImage(nullptr));

  // Null arguments: 5, never a silent success.
  QELIMAGEINFO empty{};
  empty.cbSize = sizeof empty;
  EXPECT_EQ(5, calls.CompImage(nullptr, &o));
  EXPECT_EQ(5, calls.CompImage(&own, nullptr));
  EXPECT_EQ(5, calls.DecompImage(nullptr));
  EXPECT_EQ(5, calls.CreateImage(nullptr));
  EXPECT_EQ(5, calls.SaveImage(nullptr, "x", 0, 1));
  EXPECT_EQ(5, calls.SaveImageEx(&own, &o, nullptr));
  EXPECT_EQ(5, calls.SaveImageEx(&own, nullptr, "x"));
  EXPECT_EQ(5, calls.LoadImage(nullptr, "x", 0, 1));
  EXPECT_EQ(5, calls.LoadImage(&empty, nullptr, 0, 1));
  EXPECT_EQ(5, calls.LoadImageEx(&empty, nullptr, "x"));
  EXPECT_EQ(5, calls.GetPageNumber("x", nullptr, 1));
  EXPECT_EQ(5, calls.GetLastError());
  EXPECT_EQ(nullptr, empty.lpImage);

  // Files that are not what they claim: 4, the record untouched.
  std::string text = dir("text.tif"), cut = dir("cut.tif"), loop = dir("loop.tif");
  ASSERT_TRUE(WriteFileBytes(text, Bytes(300, 'x')));
  QELIMAGEINFO page = NewImage(MakePicture(300, 80, 1, 1));
  ASSERT_EQ(0, calls.SaveImage(&page, dir("good.tif").c_str(), 0, 1));
  calls.ReleaseImage(&page);
  Bytes good = ReadFileBytes(dir("good.tif"));
  // The first half keeps the TIFF header but loses the rest of the file.
  ASSERT_TRUE(WriteFileBytes(cut, Bytes(good.begin(), good.begin() + long(good.size() / 2))));
  Bytes looping = good;
  uint32_t first;
  // Bytes 4 to 7 of a TIFF file hold the offset of the first directory. A directory is a two-byte
  // entry count, 12 bytes per entry, then the offset of the next directory: with first 8 and 10
  // entries that offset lies at 8 + 2 + 120 = 130. Copying with memcpy avoids unaligned reads.
  std::memcpy(&first, &looping[4], 4);
  uint16_t entries;
  std::memcpy(&entries, &looping[first], 2);
  // A reader that simply follows the chain would never finish, so both loading and counting must
  // notice the loop.
  std::memcpy(&looping[first + 2 + 12u * entries], &first, 4);  // the directory's next is itself
  ASSERT_TRUE(WriteFileBytes(loop, looping));
  for (const std::string& bad : {text, cut, loop, dir("missing.tif")}) {
    SCOPED_TRACE(bad);
    QELIMAGEINFO r{};
    r.cbSize = sizeof r;
    EXPECT_EQ(4, calls.LoadImage(&r, bad.c_str(), 0, 1));
    EXPECT_EQ(nullptr, r.lpImage);
    int32_t count = -1;
    // No result is demanded for counting the pages of the cut file.
    if (bad != cut) {
      EXPECT_EQ(4, calls.GetPageNumber(bad.c_str(), &count, 1));
    }
  }
  // Saves that cannot be made leave no file behind.
  QELIMAGEINFO four = NewImage(MakePicture(10, 4, 4, 1));
  four.lSpp = 3;  // the record lies; the driver's image is what counts
  QELIMAGEINFO colour4{};
  colour4.cbSize = sizeof colour4;
  colour4.lWidth = 10;
  colour4.lHeight = 4;
  colour4.lBps = 4;
  colour4.lSpp = 3;
  // Four bits with three samples can be created, though the TIFF save below refuses it with 5.
  ASSERT_EQ(0, calls.CreateImage(&colour4));
  Options tif = {20, 1, 0, 0, 75};
  EXPECT_EQ(5, calls.SaveImageEx(&colour4, &tif, dir("c4.tif").c_str()));
  EXPECT_FALSE(Exists(dir("c4.tif")));
  // Type and image are acceptable here; the missing folder makes it 4, a file error.
  EXPECT_EQ(4, calls.SaveImageEx(&four, &tif, dir("no\\such folder\\x.tif").c_str()));
  Options nothing = {20, 5, 0, 0, 75};
  EXPECT_EQ(26, calls.SaveImageEx(&four, &nothing, dir("x.xyz").c_str()));
  EXPECT_FALSE(Exists(dir("x.xyz")));
  // The size words of the options and of the record are read by nobody.
  Options odd = {0, 1, 0, 12345, 75};
  four.cbSize = 7;
  // Succeeds although the record still says three samples: had lSpp been believed, this would be
  // refused like colour4 above.
  EXPECT_EQ(0, calls.SaveImageEx(&four, &odd, dir("odd.tif").c_str()));
  EXPECT_TRUE(Exists(dir("odd.tif")));
  calls.ReleaseImage(&four);
  calls.ReleaseImage(&colour4);

  QELIMAGEINFO r{};
  r.cbSize = sizeof r;
  // The file itself loads as type 1, so the 4 comes from the type alone.
  EXPECT_EQ(4, calls.LoadImage(&r, dir("good.tif").c_str(), 0, 7));  // no such type
  EXPECT_EQ(4, calls.LoadImage(&r, dir("good.tif").c_str(), 0, 0));  // a bare stream has no reader by file
}

TEST(ImageCalls, CreateFormsAndTheirRecords) {
  ImageCalls& calls = Calls();
  struct Short {
    QELIMAGEINFO r;
  } s{};
  s.r.cbSize = 52;
  s.r.lWidth = 10;
  s.r.lHeight = 3;
  s.r.lBps = 8;
  s.r.lSpp = 3;
  s.r.lXResolution = 300;
  s.r.lYResolution = 200;
  ASSERT_EQ(0, calls.CreateImage(&s.r));
  // The call replaces the 52 set above with the size of its own record type.
  EXPECT_EQ(sizeof(tagQELIMAGEINFO2), s.r.cbSize);
  // Ten one-byte samples rounded up to a multiple of four. The size is then 3 lines of 3 runs of
  // 12 bytes, 108 in all.
  EXPECT_EQ(12, s.r.lSync);
  EXPECT_EQ(uint32_t(3 * 12 * 3), s.r.tImageSize);
  // Two different resolutions, so that swapped axes would be noticed.
  EXPECT_EQ(300, s.r.lXResolution);
  EXPECT_EQ(200, s.r.lYResolution);
  calls.ReleaseImage(&s.r);

  tagQELIMAGEINFO2* ex = calls.CreateImageEx(33, 5, 1, 1);
  ASSERT_NE(nullptr, ex);
  // 33 one-bit pixels need 5 bytes, rounded up to 8.
  EXPECT_EQ(8, ex->lSync);
  QELIMAGEINFO record;
  // Release is given a copy of the record: the image is found through its lpImage, not through the
  // address of the record. The returned pointer is not used afterwards.
  std::memcpy(&record, ex, sizeof record);
  EXPECT_EQ(0, calls.ReleaseImage(&record));
  EXPECT_NE(nullptr, calls.CreateImageClass(8, 8, 8, 1));  // released with the library
  // One line of three samples already needs 6442450941 bytes, more than 32 bits can hold. The size
  // must be refused, not wrapped round to a small allocation.
  EXPECT_EQ(nullptr, calls.CreateImageEx(0x7FFFFFFF, 0x7FFFFFFF, 8, 3));
  EXPECT_EQ(26, calls.GetLastError());
}

}  // namespace

// TIFF pages read as the TIFF image file reads them: the stream opened on a file, the page
// count, each page's directory and fields, then its strips decoded (uncompressed, Group 3 and 4;
// JPEG pages fail without the codec library) into a buffer of exactly height x the line's bytes.
#include <memory>

#include "fuzz_input.h"
#include "memory_files.h"
#include "tiff_stream.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzClearFiles();
  FuzzPutFile("C:\\in.tif", data, size);
  CQelFile file("C:\\in.tif");
  file.SetAccessRead();
  file.SetModeOpenExisting();
  FUZZ_CHECK(file.Create() != nullptr);
  CTiffStream stream;
  CTiffStream* h = stream.OpenOnFile(&file, "r");
  if (!h) return 0;
  int32_t pages = stream.GetPageCount(h);
  FUZZ_CHECK(pages >= 1);
  for (int32_t page = 1; page <= pages && page <= 4; ++page) {
    if (stream.SetDirectory(h, page) != 0) continue;
    int32_t width = 0, height = 0, bits = 0, samples = 0, x = 0, y = 0;
    stream.GetField(h, tiff::kTagImageWidth, &width);
    stream.GetField(h, tiff::kTagImageLength, &height);
    stream.GetField(h, tiff::kTagBitsPerSample, &bits);
    stream.GetField(h, tiff::kTagSamplesPerPixel, &samples);
    stream.GetField(h, tiff::kTagXResolution, &x);
    stream.GetField(h, tiff::kTagYResolution, &y);
    const int64_t line = (int64_t(bits) * samples * width + 7) / 8;
    // The image the caller makes for the page; pages too large for this harness are skipped.
    if (width <= 0 || height <= 0 || line <= 0 || line * height > (16 << 20)) continue;
    std::unique_ptr<uint8_t[]> image(new uint8_t[size_t(line * height)]);
    int rc = stream.ReadScanlines(h, image.get(), int32_t(line));
    FUZZ_CHECK(rc == 0 || rc == -1);
  }
  stream.Close(h);
  return 0;
}

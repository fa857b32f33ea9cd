// The BMP header checks every BMP reader applies, over a fuzzed file, and the sense-to-status
// table over fuzzed sense bytes. A layout that passes lies inside the file: palette before the
// pixels, the pixels within the file's length, rows as wide as the bit count needs.
#include "bmp_format.h"
#include "fuzz_input.h"
#include "vdx_sense.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size >= VDX_SENSE_LENGTH) {
    int code = -12345;
    if (!VdxSenseToStatus(VdxSenseKey(data), VdxSenseAscAscq(data), &code)) FUZZ_CHECK(code == -12345);
    (void)VdxSenseInformation(data);
    (void)VdxSenseIncorrectLength(data);
  }
  if (size < kt_bmp::kHeadersSize) return 0;
  kt_bmp::FileHeader fh;
  kt_bmp::InfoHeader ih;
  kt_bmp::DecodeFileHeader(data, &fh);
  kt_bmp::DecodeInfoHeader(data + kt_bmp::kFileHeaderSize, &ih);
  for (bool exact : {false, true}) {
    kt_bmp::Layout layout;
    if (!kt_bmp::CheckLayout(fh, ih, size, exact, &layout)) continue;
    FUZZ_CHECK(fh.bfType == kt_bmp::kSignature);
    FUZZ_CHECK(ih.biWidth > 0 && ih.biHeight > 0);
    FUZZ_CHECK(ih.biSize >= 40 && (!exact || ih.biSize == 40));
    FUZZ_CHECK(layout.paletteOffset == kt_bmp::kFileHeaderSize + ih.biSize);
    FUZZ_CHECK(uint64_t(layout.paletteOffset) + 4ull * layout.paletteEntries <= fh.bfOffBits);
    FUZZ_CHECK(uint64_t(fh.bfOffBits) + layout.dataBytes <= size);
    FUZZ_CHECK(uint64_t(layout.rowBytes) * 8 >= uint64_t(ih.biBitCount) * uint64_t(ih.biWidth));
    FUZZ_CHECK(uint64_t(layout.rowBytes) * uint64_t(ih.biHeight) == layout.dataBytes);
    if (ih.biBitCount <= 8) FUZZ_CHECK(layout.paletteEntries <= (1u << ih.biBitCount));
  }
  int32_t dpi = int32_t(size % 100000);
  FUZZ_CHECK(kt_bmp::PelsPerMeterToDpi(kt_bmp::DpiToPelsPerMeter(dpi)) == dpi);
  return 0;
}

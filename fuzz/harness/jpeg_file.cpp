// JPEG files read by the JPEG image file (libjpeg, here the host's libjpeg-turbo) into an image,
// over a fuzzed file: a refused file answers 0 from Open or throws 4, 5 or 26.
#include "fuzz_input.h"
#include "image.h"
#include "image_view.h"
#include "jpeg_file.h"
#include "memory_files.h"
#include "vdx_error.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzClearFiles();
  FuzzPutFile("C:\\in.jpg", data, size);
  CImage target;
  CVdxImageView view(target);
  CJpegFile reader;
  try {
    reader.Load("C:\\in.jpg", &view);
  } catch (CVdxError* e) {
    int code = e->GetErrorCode();
    FUZZ_CHECK(code == 4 || code == 5 || code == 26);
    delete e;
  }
  return 0;
}

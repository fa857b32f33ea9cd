// BMP files read by both readers of the library, over a fuzzed file: the image object's own
// LoadBmp and the BMP image file (by path and through a memory file) into an image. A refused
// file leaves the image as it was; nothing is read or written outside the blocks.
#include "bmp_file.h"
#include "fuzz_input.h"
#include "image.h"
#include "image_view.h"
#include "memory_files.h"
#include "qel_mem_file.h"
#include "vdx_error.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzClearFiles();
  FuzzPutFile("C:\\in.bmp", data, size);
  {
    CImage im;
    FUZZ_CHECK(im.Create(3, 3, 8));
    void* before = im.GetImage();
    if (im.LoadBmp("C:\\in.bmp") == 0) {
      FUZZ_CHECK(im.GetImage() == before);
      FUZZ_CHECK(im.GetWidth() == 3);
    }
  }
  for (int way = 0; way < 2; ++way) {
    CImage target;
    CVdxImageView view(target);
    CBmpFile reader;
    try {
      if (way == 0) {
        reader.Load("C:\\in.bmp", &view);
      } else {
        CQelMemFile memory(const_cast<uint8_t*>(data), static_cast<DWORD>(size));
        reader.ReadFromFile(&memory, &view);
      }
    } catch (CVdxError* e) {
      int code = e->GetErrorCode();
      FUZZ_CHECK(code == 4 || code == 5 || code == 26);
      delete e;
    }
  }
  return 0;
}

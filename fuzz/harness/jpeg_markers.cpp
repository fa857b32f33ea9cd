// The marker walk of a JFIF stream in a file, over a fuzzed file: through a file the caller
// opened and through a path. A frame it reports has the size its SOF0 header can hold.
#include "fuzz_input.h"
#include "jpeg_marker_reader.h"
#include "memory_files.h"
#include "qel_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzClearFiles();
  FuzzPutFile("C:\\in.jpg", data, size);
  CQelFile file("C:\\in.jpg");
  file.SetAccessRead();
  file.SetModeOpenExisting();
  FUZZ_CHECK(file.Create() != nullptr);
  CJpegMarkerReader reader(&file);
  int found = reader.Walk();
  FUZZ_CHECK(found == 0 || found == 1);
  if (found) {
    FUZZ_CHECK(reader.FrameFound());
    FUZZ_CHECK(reader.GetWidth() >= 0 && reader.GetWidth() <= 0xFFFF);
    FUZZ_CHECK(reader.GetHeight() >= 0 && reader.GetHeight() <= 0xFFFF);
    FUZZ_CHECK(reader.GetComponents() >= 0 && reader.GetComponents() <= 0xFF);
  }
  CJpegMarkerReader byPath("C:\\in.jpg");
  FUZZ_CHECK(byPath.Walk() == found);
  CJpegMarkerReader missing("C:\\none.jpg");
  FUZZ_CHECK(missing.Walk() == 0);
  return 0;
}

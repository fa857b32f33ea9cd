// The plug-ins' gamma curve files: the input as the curve file, read into the 256-entry table;
// and the input's first line as a curve name, which must not leave the gamma folder.
#include <string>

#include "fuzz_input.h"
#include "gamma_curve_file.h"
#include "scratch_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string folder = ScratchFolder();
  // The reader joins folder and name with a backslash: natively, one file name.
  const std::string name = "curve.txt";
  if (!WriteScratch(folder + "\\" + name, data, size)) return 0;
  int32_t table[kt_gamma::kGammaEntries];
  int32_t announced = 0;
  const kt_gamma::GammaFileResult r = kt_gamma::ReadGammaCurveFile(folder, name, table, &announced);
  if (r == kt_gamma::GammaFileResult::Loaded) FUZZ_CHECK(announced == kt_gamma::kGammaEntries);

  const std::string text(reinterpret_cast<const char*>(data), size);
  const std::string asName = text.substr(0, text.find('\n'));
  if (kt_gamma::NameStaysInFolder(asName)) {
    FUZZ_CHECK(asName.find("..\\") != 0 && asName.find("../") != 0 && asName != "..");
    FUZZ_CHECK(asName.find(':') == std::string::npos && asName[0] != '\\' && asName[0] != '/');
  }
  return 0;
}

// A second process for the code-line read tests: "decode N" reads a cheque's code line N times
// through the KT-S1 binding (exit 0 when every read was right); "die-holding" takes the
// cross-process lock and ends without leaving it.
#include <windows.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "qel_mocr_library.h"
#include "mocr_support.h"

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  vsl::CQelMocrLibrary lib(vsl::kMocrSkerin, "QelMocrProbe");
  if (!lib.Init()) return 2;
  if (mode == "die-holding") {
    lib.m_LockLib.Enter();
    ExitProcess(0);
  }
  if (mode != "decode" || argc < 3) return 3;
  const int count = std::atoi(argv[2]);
  const std::string code = "T123456780T 55501U";
  const kt_emu::DocumentSpec doc = micr_samples::Cheque(code);
  vsl::CQelImageRaster front;
  vsl::rst::CQelRaster wave;
  vsl::CQelReadData margin;
  if (!mocr_support::FrontImage(doc, 100, front) || !mocr_support::Bytes(micr_samples::Waveform(doc), wave)) return 4;
  mocr_support::Margins(margin, 0, 0, 0, 0);
  lib.SetFont(13);
  lib.SetSpace(true);
  for (int i = 0; i < count; ++i) {
    std::vector<uint8_t> record(289, 0);
    if (lib.DoMocr(&front, &wave, &margin, 1200, record.data(), 289) != 0) return 5;
    if (mocr_support::RecordText(record) != micr_samples::Shown(code)) return 6;
  }
  return 0;
}

// The KT-40/KT-70 layer's time per document: a KT-70 duplex batch of grey cheques read the way the
// driver reads it, once through QelVSOsprin.dll (calibration, raw sensor lines, sides separated,
// shading, the page results and the code line's waveform) and once through the emulator's
// pass-through layer, which hands on the device's finished pictures (the reference), in the same
// run. Reports both times per document and the layer's as a multiple of the reference's.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "bench_timer.h"
#include "device.h"
#include "document.h"
#include "export_table.h"
#include "layer_host.h"
#include "profile.h"

namespace {

const DWORD kMaxTransfer = 0x10000;

std::vector<BYTE> Window(int id) {
  std::vector<BYTE> w(52, 0);
  w[7] = 44;
  w[8] = static_cast<BYTE>(id);
  kt_emu::PutBE(&w[10], 2, 200);
  kt_emu::PutBE(&w[12], 2, 200);
  kt_emu::PutBE(&w[22], 4, 5100);
  kt_emu::PutBE(&w[26], 4, 3300);
  w[33] = 2;
  w[34] = 8;
  return w;
}

// Reads one side's picture to its incorrect-length end; false on any other end.
bool ReadPicture(kt_emu::LayerHost& host, std::vector<BYTE>& buffer, size_t* bytes) {
  for (int i = 0; i < 10000; ++i) {
    BYTE cdb[10] = {0x28, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    kt_emu::PutBE(&cdb[6], 3, kMaxTransfer);
    kt_emu::LayerHost::Outcome o = host.Read(cdb, buffer.data(), kMaxTransfer);
    if (o.code == 0) {
      *bytes += kMaxTransfer;
      continue;
    }
    return o.Ili();
  }
  return false;
}

// Milliseconds per document after the first (which carries the batch start and calibration);
// a negative value when the batch fails.
double Batch(const wchar_t* dll, int documents) {
  auto device = std::make_shared<kt_emu::ScannerDevice>(*kt_emu::FindProfile("KT-70"));
  device->Recorder().SetEnabled(false);
  kt_emu::LayerHost host(device);
  std::string error;
  if (!host.Load(kt_test::BinPath(dll), &error)) {
    std::printf("%ls: %s\n", dll, error.c_str());
    return -1;
  }
  if (host.Register(kMaxTransfer) != 1) return -1;
  const BYTE modeSelect[6] = {0x15, 0x10, 0, 0, 12, 0}, setWindow[10] = {0x24, 0, 0, 0, 0, 0, 0, 0, 52, 0},
             define[6] = {0xD6, 0x10, 0, 0, 20, 0}, scan[6] = {0x1B, 0, 0, 0, 2, 0}, ids[2] = {0, 1},
             load[10] = {0x31, 0x01, 0, 0, 0, 0, 0, 0, 0, 0};
  const BYTE unit[12] = {0, 0, 0, 0, 0x03, 6, 0, 0, 0x04, 0xB0, 0, 0};
  std::vector<BYTE> page(20, 0);
  page[4] = 0x32;
  page[5] = 14;
  page[6] = 2;      // both sides
  page[10] = 0x40;  // more than one document
  kt_emu::PutBE(&page[12], 2, static_cast<uint32_t>(documents));
  if (host.Write(modeSelect, unit, 12).code != 0) return -1;
  for (int id : {0, 1}) {
    std::vector<BYTE> w = Window(id);
    if (host.Write(setWindow, w.data(), 52).code != 0) return -1;
  }
  if (host.Write(define, page.data(), 20).code != 0) return -1;
  std::vector<kt_emu::DocumentSpec> hopper(static_cast<size_t>(documents));
  for (int i = 0; i < documents; ++i) {
    hopper[size_t(i)].number = i + 1;
    hopper[size_t(i)].codeLine = kt_emu::DefaultCodeLine(i + 1);
  }
  device->LoadHopper(hopper);
  std::vector<BYTE> buffer(kMaxTransfer);
  double start = 0;
  size_t bytes = 0;
  if (host.Write(scan, ids, 2).code != 0) return -1;
  for (int d = 0; d < documents; ++d) {
    if (d == 1) start = kt_bench::Now();
    if (d > 0 && host.None(load, 10).code != 0) return -1;
    if (!ReadPicture(host, buffer, &bytes) || !ReadPicture(host, buffer, &bytes)) return -1;
  }
  const double ms = (kt_bench::Now() - start) * 1000 / (documents - 1);
  if (host.destroyVirtualScan) host.destroyVirtualScan();
  return ms;
}

}  // namespace

int main(int argc, char** argv) {
  const int documents = argc > 1 ? std::max(2, std::atoi(argv[1])) : 40;
  const double layer = Batch(L"QelVSOsprin.dll", documents);
  const double reference = Batch(L"KtPassThroughVS.dll", documents);
  std::printf("KT-70 duplex grey batch of %d documents, 4.25 x 2.75 inch windows at 200 dpi\n", documents);
  std::printf("%-44s %10.2f\n", "QelVSOsprin.dll, ms per document", layer);
  std::printf("%-44s %10.2f\n", "pass-through layer (reference), ms per doc", reference);
  std::printf("%-44s %10.2f\n", "layer / reference", reference > 0 ? layer / reference : 0.0);
  return layer > 0 && reference > 0 ? 0 : 1;
}

// The driver stand-in: loads a virtual scanner layer, registers the driver's callbacks on the
// emulated scanner of this process (set up from the environment, as every front-end is), and
// sends commands through the layer.
//   KtDriverStandIn LAYER.dll [probe] [service] [scan N] ...
// Prints one line per step; the exit code is 0 when every step succeeded.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "emulator_host.h"
#include "layer_host.h"

using namespace kt_emu;

namespace {

std::vector<BYTE> ReadCdb(BYTE type, WORD qualifier, DWORD length) {
  std::vector<BYTE> cdb(10, 0);
  cdb[0] = 0x28;
  cdb[2] = type;
  PutBE(&cdb[4], 2, qualifier);
  PutBE(&cdb[6], 3, length);
  return cdb;
}

bool Probe(LayerHost& h) {
  BYTE tur[6] = {0};
  LayerHost::Outcome o = h.None(tur, 6);
  if (o.code != 0) o = h.None(tur, 6);  // the driver tries twice
  BYTE inquiry[6] = {0x12, 0, 0, 0, 0x24, 0};
  BYTE data[36] = {0};
  o = h.Read(inquiry, data, 36);
  if (o.code != 0) {
    std::printf("probe: INQUIRY failed, status %ld\n", static_cast<long>(o.status));
    return false;
  }
  std::printf("probe: %.24s\n", reinterpret_cast<const char*>(data + 8));
  return true;
}

bool Service(LayerHost& h) {
  std::vector<BYTE> cdb = ReadCdb(0x8C, 0, 128);
  BYTE page[128] = {0};
  LayerHost::Outcome o = h.Read(cdb.data(), page, 128);
  if (o.code != 0) {
    std::printf("service: failed, status %ld\n", static_cast<long>(o.status));
    return false;
  }
  std::printf("service: serial %.16s, %u documents\n", reinterpret_cast<const char*>(page + 108), GetBE(page + 4, 4));
  return true;
}

// A plain simplex grey scan of n documents at 200 dpi, read the way the driver's scan thread
// reads: 65504 bytes first, then the maximum transfer size, to the incorrect-length end.
bool ScanDocuments(LayerHost& h, int n) {
  std::vector<BYTE> window(52, 0);
  window[7] = 0x2C;
  PutBE(&window[10], 2, 200);
  PutBE(&window[12], 2, 200);
  PutBE(&window[22], 4, 7200);
  PutBE(&window[26], 4, 3300);
  window[33] = 2;
  window[34] = 8;
  BYTE setWindow[10] = {0x24, 0, 0, 0, 0, 0, 0, 0, 52, 0};
  if (h.Write(setWindow, window.data(), 52).code != 0) return false;
  for (int doc = 1; doc <= n; ++doc) {
    BYTE scan[6] = {0x1B, 0, 0, 0, 1, 0}, ids[1] = {0};
    LayerHost::Outcome o = h.Write(scan, ids, 1);
    if (o.code != 0) {
      std::printf("scan %d: SCAN failed, status %ld\n", doc, static_cast<long>(o.status));
      return false;
    }
    size_t total = 0;
    std::vector<BYTE> buffer(0x400000);
    for (int read = 0;; ++read) {
      DWORD len = read == 0 ? 0xFFE0 : 0x400000;
      std::vector<BYTE> cdb = ReadCdb(0, 0, len);
      o = h.Read(cdb.data(), buffer.data(), len);
      if (o.code == 0) {
        total += len;
        continue;
      }
      if (!o.Ili()) {
        std::printf("scan %d: READ failed, status %ld\n", doc, static_cast<long>(o.status));
        return false;
      }
      total += len - o.sense.Information();
      break;
    }
    std::printf("scan %d: %u bytes\n", doc, static_cast<unsigned>(total));
  }
  return true;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 2) {
    std::printf("usage: KtDriverStandIn LAYER.dll [probe] [service] [scan N]\n");
    return 2;
  }
  std::string why;
  std::shared_ptr<ScannerDevice> device = CreateDevice(SettingsFromEnvironment(), &why);
  if (!device) {
    std::printf("no device: %s\n", why.c_str());
    return 2;
  }
  LayerHost host(device);
  if (!host.Load(argv[1], &why)) {
    std::printf("layer: %s\n", why.c_str());
    return 1;
  }
  std::printf("layer: SetDriverInformation = %ld\n", static_cast<long>(host.Register()));
  bool ok = true;
  for (int i = 2; i < argc && ok; ++i) {
    std::wstring step = argv[i];
    if (step == L"probe") {
      ok = Probe(host);
    } else if (step == L"service") {
      ok = Service(host);
    } else if (step == L"scan" && i + 1 < argc) {
      ok = ScanDocuments(host, _wtoi(argv[++i]));
    } else {
      std::printf("unknown step\n");
      return 2;
    }
  }
  std::printf("callbacks: %d\n", host.CallbackCalls());
  return ok ? 0 : 1;
}

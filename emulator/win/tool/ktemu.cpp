// The emulated scanner from the command line, in the state folder the environment names:
//   ktemu inquiry            the INQUIRY vendor and product
//   ktemu serial [TEXT]      read, or write then read, the serial number
//   ktemu feed N             put N synthetic cheques in the hopper and feed them all
//   ktemu counters           the service counters
//   ktemu settings           the settings the property pages change (length, power-off, ink)
//   ktemu network            the KT-S1's network record (its password digest is not shown)
//   ktemu render FILE [DPI]  the default cheque's front as a BMP
//   ktemu firmware           what runs: "firmware REV" or "loader (last firmware REV)"
//   ktemu firmware FILE REV [BYTES]
//                            a test firmware image of revision REV with a body of BYTES bytes
//                            (256 by default), to be written at 0x70000 (firmware_image.h)
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "emulator_host.h"
#include "firmware_image.h"

using namespace kt_emu;

namespace {

const BYTE kReadService[10] = {0x28, 0, 0x8C, 0, 0, 0, 0, 0, 0x80, 0};

bool ServicePage(ScannerDevice& d, BYTE* page) {
  return d.Execute(kReadService, 10, Direction::In, page, 128).Good();
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 2) {
    std::printf("usage: ktemu inquiry | serial [TEXT] | feed N | counters | settings | network | render FILE [DPI] |"
                " firmware [FILE REV [BYTES]]\n");
    return 2;
  }
  std::wstring cmd = argv[1];
  if (cmd == L"render" && argc >= 3) {
    int dpi = argc >= 4 ? _wtoi(argv[3]) : 300;
    Raster r = RenderSide(DocumentSpec(), Side::Front, dpi, dpi);
    bool ok = !r.Empty() && WriteFileBytes(Narrow(argv[2]), WriteBmp(r));
    std::printf("%s\n", ok ? "written" : "failed");
    return ok ? 0 : 1;
  }
  if (cmd == L"firmware" && argc >= 4) {
    const long bytes = argc >= 5 ? _wtol(argv[4]) : 256;
    if (bytes < 0 || static_cast<size_t>(bytes) > kFirmwareBodyMax) {
      std::printf("the body holds 0 to %u bytes\n", unsigned(kFirmwareBodyMax));
      return 2;
    }
    const std::string revision = Narrow(argv[3]);
    bool ok = WriteFileBytes(Narrow(argv[2]), MakeFirmwareImage(revision, FirmwareTestBody(revision, size_t(bytes))));
    std::printf("%s\n", ok ? "written" : "failed");
    return ok ? 0 : 1;
  }
  std::string why;
  std::shared_ptr<ScannerDevice> d = CreateDevice(SettingsFromEnvironment(), &why);
  if (!d) {
    std::printf("%s\n", why.c_str());
    return 2;
  }
  BYTE page[128];
  if (cmd == L"inquiry") {
    BYTE cdb[6] = {0x12, 0, 0, 0, 0x24, 0}, data[36];
    if (!d->Execute(cdb, 6, Direction::In, data, 36).Good()) return 1;
    std::printf("%.24s\n", reinterpret_cast<const char*>(data + 8));
    return 0;
  }
  if (cmd == L"serial") {
    if (!ServicePage(*d, page)) return 1;
    if (argc >= 3) {
      std::string serial = Narrow(argv[2]);
      std::memset(page + 108, 0, 16);
      std::memcpy(page + 108, serial.data(), serial.size() < 16 ? serial.size() : 16);
      BYTE send[10] = {0x2A, 0, 0x8C, 0, 0, 0, 0, 0, 0x80, 0};
      if (!d->Execute(send, 10, Direction::Out, page, 128).Good() || !ServicePage(*d, page)) return 1;
    }
    std::printf("%.16s\n", reinterpret_cast<const char*>(page + 108));
    return 0;
  }
  if (cmd == L"feed" && argc >= 3) {
    int n = _wtoi(argv[2]);
    std::vector<DocumentSpec> docs(n > 0 ? n : 0);
    d->LoadHopper(docs);
    BYTE load[10] = {0x31, 1}, unload[10] = {0x31, 0};
    for (int i = 0; i < n; ++i)
      if (!d->Execute(load, 10, Direction::None, nullptr, 0).Good() ||
          !d->Execute(unload, 10, Direction::None, nullptr, 0).Good())
        return 1;
    std::printf("fed %d\n", n);
    return 0;
  }
  if (cmd == L"counters") {
    if (!ServicePage(*d, page)) return 1;
    std::printf("scanned %u, feed jams %u, double feeds %u\n", GetBE(page + 4, 4), GetBE(page + 32, 4),
                GetBE(page + 56, 4));
    return 0;
  }
  if (cmd == L"settings") {
    BYTE readUser[10] = {0x28, 0, 0x8C, 0, 0, 1, 0, 0, 0x80, 0}, readInk[10] = {0x28, 0, 0x96, 0, 0, 0, 0, 0, 0x10, 0};
    BYTE ink[16];
    if (!d->Execute(readUser, 10, Direction::In, page, 128).Good() ||
        !d->Execute(readInk, 10, Direction::In, ink, 16).Good())
      return 1;
    uint32_t powerOff = GetBE(page + 56, 4);
    std::printf("maximum length %u um, auto power-off %u ms%s, residual ink %u %%\n", GetBE(page + 16, 4),
                powerOff & 0x7FFFFFFFu, (powerOff & 0x80000000u) ? "" : " (no such setting)", unsigned(ink[10]));
    return 0;
  }
  if (cmd == L"network") {
    BYTE read[10] = {0x28, 0, 0xB0, 0, 0, 0, 0, 0, 94, 0};
    if (!d->Execute(read, 10, Direction::In, page, 94).Good()) return 1;
    auto address = [&](int at) {
      return std::to_string(page[at]) + "." + std::to_string(page[at + 1]) + "." + std::to_string(page[at + 2]) + "." +
             std::to_string(page[at + 3]);
    };
    std::printf("name %.16s, dhcp %d, ip %s, mask %s, gateway %s, mac filter %d, mdns %d, allowed",
                reinterpret_cast<const char*>(page), page[49] & 1, address(50).c_str(), address(54).c_str(),
                address(58).c_str(), page[62] & 1, page[63] & 1);
    for (int k = 0; k < 5; ++k) {
      const BYTE* m = page + 64 + 6 * k;
      if (!(m[0] | m[1] | m[2] | m[3] | m[4] | m[5])) continue;
      std::printf(" %02x:%02x:%02x:%02x:%02x:%02x", m[0], m[1], m[2], m[3], m[4], m[5]);
    }
    std::printf("\n");
    return 0;
  }
  if (cmd == L"firmware") {
    if (d->LoaderMode()) std::printf("loader (last firmware %s)\n", d->FirmwareRevision().c_str());
    else std::printf("firmware %s\n", d->FirmwareRevision().c_str());
    return 0;
  }
  std::printf("unknown command\n");
  return 2;
}

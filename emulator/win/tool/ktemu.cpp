// The emulated scanner from the command line, in the state folder the environment names:
//   ktemu inquiry            the INQUIRY vendor and product
//   ktemu serial [TEXT]      read, or write then read, the serial number
//   ktemu feed N             put N synthetic cheques in the hopper and feed them all
//   ktemu counters           the service counters
//   ktemu param N            the same as `parameter N` (below)
//   ktemu resist             both resist pairs as signed numbers: the sheet's (selector 0), then
//                            the imprinter's trailing and leading edge (selector 1)
//   ktemu mem ADDR LEN       LEN bytes of device memory at ADDR (C notation), raw to stdout
//   ktemu settings           the settings the property pages change (length, power-off, ink)
//   ktemu network            the KT-S1's network record (its password digest is not shown)
//   ktemu render FILE [DPI]  the default cheque's front as a BMP
//   ktemu firmware           what runs: "firmware REV" or "loader (last firmware REV)"
//   ktemu firmware FILE REV [BYTES]
//                            a test firmware image of revision REV with a body of BYTES bytes
//                            (256 by default), to be written at 0x70000 (firmware_image.h)
//   ktemu door|cover open|closed, ktemu loop on|off
//                            the sensor word's door, sensor-cover and loop bits
//   ktemu cartridge in|out   the imprinter's cartridge; ktemu 16v on|off its 16 V supply
//   ktemu unplug [VID PID], ktemu plug [VID PID]
//                            pull the device out or plug it in (with these hex ids in the
//                            interface name of its arrival; PID 0: the model's)
//   ktemu absence MS         how long the device is gone after a restart (0: not at all)
//   ktemu line               the line file as it stands (the blink state among it)
//   ktemu blink              whether the power LED blinks
//   ktemu bank1              the user settings page (READ 8C qualifier 1) in hex
//   ktemu parameter N        the vendor parameter of read number N in hex
//   ktemu dfd                the double-feed block's light, coefficient, thickness and target
#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "device_line.h"
#include "emulator_host.h"
#include "firmware_image.h"

using namespace kt_emu;

namespace {

const BYTE kReadService[10] = {0x28, 0, 0x8C, 0, 0, 0, 0, 0, 0x80, 0};

bool ServicePage(ScannerDevice& d, BYTE* page) {
  return d.Execute(kReadService, 10, Direction::In, page, 128).Good();
}

// The line file written: exit code 0, or 1 with the reason.
int Written(const std::wstring& folder, const LineState& line) {
  if (WriteLineState(folder, line)) return 0;
  std::printf("the line file %s cannot be written (error %lu)\n", Narrow(LineFile(folder)).c_str(), GetLastError());
  return 1;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 2) {
    std::printf("usage: ktemu inquiry | serial [TEXT] | feed N | counters | settings | network | render FILE [DPI] |"
                " firmware [FILE REV [BYTES]] | door|cover open|closed | loop on|off | cartridge in|out | 16v on|off |"
                " unplug|plug [VID PID] | absence MS | line | blink | bank1 | parameter N | param N | resist | mem ADDR LEN\n");
    return 2;
  }
  std::wstring cmd = argv[1];
  if (cmd == L"param") cmd = L"parameter";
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
  // The line file: what another process's front-end follows.
  const std::wstring folder = SettingsFromEnvironment().stateFolder;
  const std::wstring arg = argc >= 3 ? argv[2] : L"";
  auto onOff = [&](const wchar_t* on, const wchar_t* off, bool* value) {
    if (arg == on) *value = true;
    else if (arg == off) *value = false;
    else return false;
    return true;
  };
  auto bit = [&](uint32_t mask, const wchar_t* on, const wchar_t* off) {
    LineState line = ReadLineState(folder);
    bool set = false;
    if (!onOff(on, off, &set)) {
      std::printf("%s\n", (line.sensorBits & mask) ? Narrow(on).c_str() : Narrow(off).c_str());
      return argc >= 3 ? 2 : 0;
    }
    line.sensorBits = set ? (line.sensorBits | mask) : (line.sensorBits & ~mask);
    return Written(folder, line);
  };
  if (cmd == L"door") return bit(1u << 26, L"open", L"closed");
  if (cmd == L"cover") return bit(1u << 2, L"open", L"closed");
  if (cmd == L"loop") return bit(1u << 8, L"on", L"off");
  if (cmd == L"16v") {
    LineState line = ReadLineState(folder);
    bool present = !line.no16V;
    if (!onOff(L"on", L"off", &present)) {
      std::printf("%s\n", present ? "on" : "off");
      return argc >= 3 ? 2 : 0;
    }
    line.no16V = !present;
    return Written(folder, line);
  }
  if (cmd == L"unplug" || cmd == L"plug") {
    LineState line = ReadLineState(folder);
    line.unplugged = cmd == L"unplug";
    if (argc >= 4) {
      line.vendorId = unsigned(wcstoul(argv[2], nullptr, 16) & 0xFFFF);
      line.productId = unsigned(wcstoul(argv[3], nullptr, 16) & 0xFFFF);
    }
    return Written(folder, line);
  }
  if (cmd == L"absence" && argc >= 3) {
    LineState line = ReadLineState(folder);
    line.absenceMs = uint32_t(wcstoul(argv[2], nullptr, 10));
    return Written(folder, line);
  }
  if (cmd == L"line") {
    std::printf("%s", ReadLineState(folder).ToText().c_str());
    return 0;
  }
  if (cmd == L"blink") {
    std::printf("%s\n", ReadLineState(folder).blinking ? "blinking" : "steady");
    return 0;
  }
  std::string why;
  std::shared_ptr<ScannerDevice> d = CreateDevice(SettingsFromEnvironment(), &why);
  if (!d) {
    std::printf("%s\n", why.c_str());
    return 2;
  }
  BYTE page[128];
  if (cmd == L"cartridge") {
    DeviceState state = d->State();
    bool in = (state.cartridge[1] & 0x01) != 0;
    if (!onOff(L"in", L"out", &in)) {
      std::printf("%s\n", in ? "in" : "out");
      return argc >= 3 ? 2 : 0;
    }
    state.cartridge[1] = uint8_t(in ? (state.cartridge[1] | 0x01) : (state.cartridge[1] & ~0x01));
    d->SetState(state);
    return 0;
  }
  if (cmd == L"dfd") {
    const DeviceState state = d->State();
    auto word = [&](size_t at) { return unsigned(state.dfd[at] << 8 | state.dfd[at + 1]); };
    std::printf("light %u\ncoefficient %u\nthickness %u\ntarget %u\n", word(0), word(2), word(4), word(6));
    return 0;
  }
  if (cmd == L"bank1" || (cmd == L"parameter" && argc >= 3)) {
    const DeviceState state = d->State();
    std::vector<uint8_t> bytes;
    if (cmd == L"bank1") {
      bytes.assign(state.user.begin(), state.user.end());
    } else {
      auto it = state.parameters.find(uint32_t(wcstoul(argv[2], nullptr, 0)));
      if (it == state.parameters.end()) {
        std::printf("no such parameter\n");
        return 1;
      }
      bytes = it->second;
    }
    for (size_t i = 0; i < bytes.size(); ++i) std::printf(i % 16 == 15 || i + 1 == bytes.size() ? "%02x\n" : "%02x ", bytes[i]);
    return 0;
  }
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
    std::printf("scanned %u, feed jams %u, track jams %u, %u, printed %u, double feeds %u\n", GetBE(page + 4, 4),
                GetBE(page + 32, 4), GetBE(page + 36, 4), GetBE(page + 40, 4), GetBE(page + 48, 4), GetBE(page + 56, 4));
    return 0;
  }
  if (cmd == L"settings") {
    BYTE readUser[10] = {0x28, 0, 0x8C, 0, 0, 1, 0, 0, 0x80, 0}, readInk[10] = {0x28, 0, 0x96, 0, 0, 0, 0, 0, 0x10, 0};
    BYTE ink[16];
    if (!d->Execute(readUser, 10, Direction::In, page, 128).Good() ||
        !d->Execute(readInk, 10, Direction::In, ink, 16).Good())
      return 1;
    // The KT-40 and KT-70 keep the settings' presence in bit 31 of the power-off time; the KT-S1's
    // field is the time alone.
    const uint32_t powerOff = GetBE(page + 56, 4);
    const bool flagged = d->Profile().product != "KT-S1";
    const bool present = !flagged || (powerOff & 0x80000000u);
    std::printf("maximum length %u um, auto power-off %u ms%s, residual ink %u %%\n", GetBE(page + 16, 4),
                flagged ? powerOff & 0x7FFFFFFFu : powerOff, present ? "" : " (no such setting)", unsigned(ink[10]));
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
  if (cmd == L"resist") {
    const DeviceState state = d->State();
    auto word = [&](size_t at) { return int(int16_t(uint16_t(state.resist[at] << 8 | state.resist[at + 1]))); };
    std::printf("sheet %d %d\nimprinter trailing %d leading %d\n", word(0), word(2), word(4), word(6));
    return 0;
  }
  if (cmd == L"mem" && argc >= 4) {
    const uint32_t address = uint32_t(wcstoul(argv[2], nullptr, 0));
    const uint32_t length = uint32_t(wcstoul(argv[3], nullptr, 0));
    if (length == 0 || length > 0xFFFFFF) {
      std::printf("LEN is 1 to 0xFFFFFF\n");
      return 2;
    }
    BYTE read[10] = {0x3B, 0, BYTE(address >> 24), BYTE(address >> 16), BYTE(address >> 8), BYTE(address),
                     BYTE(length >> 16), BYTE(length >> 8), BYTE(length), 0};
    std::vector<BYTE> bytes(length);
    if (!d->Execute(read, 10, Direction::In, bytes.data(), bytes.size()).Good()) return 1;
    _setmode(_fileno(stdout), _O_BINARY);
    std::fwrite(bytes.data(), 1, bytes.size(), stdout);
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

// The KT-S1 layer's time per document: a duplex batch of grey cheques at 200 dpi scanned through
// the layer library under the emulator's layer host (preset commands, the window-by-window page
// loop, JPEG decoding, the filter chain, the driver process), less the time the emulated device
// itself takes for the same commands, measured alone in the same run. The reference is
// libjpeg-turbo decoding the same device pictures; the ratio is the layer's time over it.
#include <windows.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "bench_timer.h"
#include "qel_preset_stream.h"
#include "device.h"
#include "layer_host.h"
#include "raster.h"

namespace {

using Bytes = std::vector<uint8_t>;
const int kDocuments = 6, kRuns = 3;
const DWORD kMaxTransfer = 0x10000;

std::wstring BinPath(const wchar_t* name) {
  wchar_t path[MAX_PATH] = L"";
  GetModuleFileNameW(nullptr, path, MAX_PATH);
  std::wstring p(path);
  return p.substr(0, p.find_last_of(L"\\/") + 1) + name;
}

std::shared_ptr<kt_emu::ScannerDevice> NewDevice() {
  auto device = std::make_shared<kt_emu::ScannerDevice>(*kt_emu::FindProfile("KT-S1"));
  kt_emu::DeviceState s = device->State();
  s.SetServiceValue(kt_emu::DeviceState::kFrontBackOffset, 0);
  device->SetState(s);
  std::vector<kt_emu::DocumentSpec> docs(kDocuments);
  for (int i = 0; i < kDocuments; ++i) docs[size_t(i)].number = i + 1;
  device->LoadHopper(docs);
  return device;
}

// The window spans the sensor's 850 pixels at 200 dpi (5100/1200 inch): the layer keeps the
// window's width out of the middle of the sensor's line and refuses a wider one.
Bytes Window(int id) {
  Bytes w(52, 0);
  w[7] = 44, w[8] = uint8_t(id);
  kt_emu::PutBE(&w[10], 2, 200);
  kt_emu::PutBE(&w[12], 2, 200);
  kt_emu::PutBE(&w[22], 4, 5100);
  kt_emu::PutBE(&w[26], 4, 3300);
  w[33] = 2, w[34] = 8;
  return w;
}

// One batch through the layer, read as the driver reads it; false when it went wrong.
bool LayerBatch() {
  auto device = NewDevice();
  kt_emu::LayerHost host(device);
  std::string error;
  if (!host.Load(BinPath(L"QelVSSkerin.dll"), &error) || host.Register(kMaxTransfer) != 1) {
    std::printf("the layer could not be loaded: %s\n", error.c_str());
    return false;
  }
  const BYTE modeSelect[6] = {0x15, 0x10, 0, 0, 12, 0}, unit[12] = {0, 0, 0, 0, 0x03, 6, 0, 0, 0x04, 0xB0, 0, 0};
  const BYTE setWindow[10] = {0x24, 0, 0, 0, 0, 0, 0, 0, 52, 0};
  host.Write(modeSelect, unit, 12);
  for (int id = 0; id < 2; ++id) {
    Bytes w = Window(id);
    if (host.Write(setWindow, w.data(), 52).code != 0) return false;
  }
  // Page 0x32: both sides, more than one document.
  const BYTE define[6] = {0xD6, 0x10, 0, 0, 20, 0}, page32[20] = {0, 0, 0, 0, 0x32, 14, 2, 0, 0, 0, 0x40};
  host.Write(define, page32, 20);
  const BYTE scan[6] = {0x1B, 0, 0, 0, 2, 0}, ids[2] = {0, 1}, load[10] = {0x31, 1};
  if (host.Write(scan, ids, 2).code != 0) return false;
  Bytes buffer(kMaxTransfer);
  for (int page = 0; page < 2 * kDocuments; ++page) {
    if (page > 0 && page % 2 == 0 && host.None(load, 10).code != 0) return false;
    for (;;) {
      BYTE read[10] = {0x28, 0, 0, 0, 0, 0, 0, 0, 0, 0};
      kt_emu::PutBE(&read[6], 3, kMaxTransfer);
      kt_emu::LayerHost::Outcome o = host.Read(read, buffer.data(), kMaxTransfer);
      if (o.code == 0) continue;
      if (!o.Ili()) {
        std::printf("page %d: %ld %s\n", page, long(o.code), o.sense.ToString().c_str());
        return false;
      }
      break;
    }
  }
  host.destroyVirtualScan();
  return true;
}

// The device's part of the same batch: the commands the layer sends, on a device of its own.
// The pictures are kept for the reference.
void DeviceBatch(std::vector<Bytes>* pictures) {
  auto device = NewDevice();
  auto out = [&](std::initializer_list<uint8_t> cdb, Bytes data) {
    Bytes c(cdb);
    device->Execute(c.data(), c.size(), kt_emu::Direction::Out, data.data(), data.size());
  };
  auto none = [&](std::initializer_list<uint8_t> cdb) {
    Bytes c(cdb);
    device->Execute(c.data(), c.size(), kt_emu::Direction::None, nullptr, 0);
  };
  out({0x15, 0x10, 0, 0, 12, 0}, {0, 0, 0, 0, 0x03, 6, 0, 0, 0x04, 0xB0, 0, 0});
  Bytes stream;
  for (const Bytes& r : vsl::preset::PatchedRecords(vsl::preset::Settings())) stream.insert(stream.end(), r.begin(), r.end());
  Bytes f0 = vsl::preset::StreamCdb(stream.size());
  device->Execute(f0.data(), 10, kt_emu::Direction::Out, stream.data(), stream.size());
  out({0x1B, 0, 0, 0, 2, 0}, {0x10, 0x11});
  Bytes buffer(kMaxTransfer);
  for (int doc = 0; doc < kDocuments; ++doc) {
    for (uint8_t id : {0x10, 0x11}) {
      none({0x31, 1, 0, 0, 0, 0, 0, 0, 0, 0});
      out({0xC3, 0, 0, 0, 1, 0}, {id});
      Bytes picture;
      for (;;) {
        BYTE read[10] = {0x28, 0, 0, 0, 0, 0, 0, 0, 0, 0};
        kt_emu::PutBE(&read[6], 3, kMaxTransfer);
        kt_emu::ExecResult r = device->Execute(read, 10, kt_emu::Direction::In, buffer.data(), kMaxTransfer);
        picture.insert(picture.end(), buffer.begin(), buffer.begin() + r.transferred);
        if (!r.Good()) break;
      }
      if (pictures) pictures->push_back(picture);
      for (uint8_t type : {0x80, 0x99, 0xA1}) {
        BYTE read[10] = {0x28, 0, type, 0, 0, 0, 0, 0, 16, 0};
        device->Execute(read, 10, kt_emu::Direction::In, buffer.data(), 16);
      }
      out({0xC4, 0, 0, 0, 1, 0}, {id});
    }
    out({0xC4, 0, 0, 0, 1, 0}, {0x00});
    out({0xC4, 0, 0, 0, 1, 0}, {0x01});
  }
}

}  // namespace

int main() {
  if (!LayerBatch()) {
    std::printf("the batch through the layer failed\n");
    return 1;
  }
  std::vector<Bytes> pictures;
  DeviceBatch(&pictures);
  std::printf("KT-S1 layer, %d duplex documents, grey, 200 dpi, 5100 x 3300 / 1200 inch windows\n", kDocuments);
  const double total = kt_bench::Best(kRuns, [] {}, [] { LayerBatch(); }) / kDocuments;
  const double device = kt_bench::Best(kRuns, [] {}, [] { DeviceBatch(nullptr); }) / kDocuments;
  const double decode = kt_bench::Best(kRuns, [] {}, [&] {
                          for (const Bytes& p : pictures) {
                            kt_emu::Raster r;
                            kt_emu::ReadJpeg(p, r);
                          }
                        }) / kDocuments;
  const double layer = total - device;
  std::printf("%-48s %9.2f ms\n", "batch through the layer and the device", total * 1e3);
  std::printf("%-48s %9.2f ms\n", "the device alone (rendering, JPEG encoding)", device * 1e3);
  std::printf("%-48s %9.2f ms   ratio %5.1f\n", "the layer", layer * 1e3, decode > 0 ? layer / decode : 0);
  std::printf("%-48s %9.2f ms   ratio %5.1f\n", "reference: libjpeg-turbo decoding its pictures", decode * 1e3, 1.0);
  std::printf("(per document; the ratio is the time over the reference's)\n");
  return 0;
}

#include "ScanCommands.h"

#include <cstring>

#include "DeviceCommands.h"

namespace scan_cmd {

namespace {

void PutBE(uint8_t* p, uint32_t v, int n) {
  for (int i = n - 1; i >= 0; --i, v >>= 8) p[i] = uint8_t(v);
}

template <size_t N>
void Copy(uint8_t* cdb, const std::array<uint8_t, N>& block) {
  std::memcpy(cdb, block.data(), N);
}

}  // namespace

void ReadImage(uint8_t cdb[10], uint32_t length) { Copy(cdb, devcmd::Read10(devcmd::kTypeImage, 0, length)); }

void Scan(uint8_t cdb[6], uint8_t ids[2], int count) {
  Copy(cdb, devcmd::Scan(uint8_t(count)));
  ids[0] = 0;
  ids[1] = 1;
}

void StopBatch(uint8_t cdb[6]) { Copy(cdb, devcmd::kStopBatch); }

void ObjectPosition(uint8_t cdb[10], bool load) { Copy(cdb, devcmd::ObjectPosition(load ? 1 : 0)); }

void ModeSelectUnits(uint8_t cdb[6], uint8_t data[12], uint16_t mud) {
  Copy(cdb, devcmd::kModeSelect);
  const uint8_t page[12] = {0, 0, 0, 0, 0x03, 0x06, 0x00, 0x00, uint8_t(mud >> 8), uint8_t(mud), 0, 0};
  std::memcpy(data, page, 12);
}

void SendUsage(uint8_t cdb[10], uint32_t length) { Copy(cdb, devcmd::Send10(devcmd::kTypeBatchFigures, 0, length)); }


void SetWindow(uint8_t cdb[10], std::vector<uint8_t>& data, const std::vector<Window>& windows) {
  const uint32_t kDescriptor = 64;
  data.assign(8 + kDescriptor * windows.size(), 0);
  PutBE(&data[6], kDescriptor, 2);
  uint8_t* d = &data[8];
  for (const Window& w : windows) {
    d[0] = w.id;
    PutBE(d + 2, w.xResolution, 2);
    PutBE(d + 4, w.yResolution, 2);
    PutBE(d + 6, uint32_t(w.x), 4);
    PutBE(d + 10, uint32_t(w.y), 4);
    PutBE(d + 14, uint32_t(w.width), 4);
    PutBE(d + 18, uint32_t(w.length), 4);
    d[25] = w.composition;
    d[26] = w.bitsPerPixel;
    d += kDescriptor;
  }
  Copy(cdb, devcmd::SetWindow(uint32_t(data.size())));
}

}  // namespace scan_cmd

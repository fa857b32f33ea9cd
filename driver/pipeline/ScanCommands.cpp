#include "ScanCommands.h"

#include <cstring>

namespace scan_cmd {

namespace {

void PutBE(uint8_t* p, uint32_t v, int n) {
  for (int i = n - 1; i >= 0; --i, v >>= 8) p[i] = uint8_t(v);
}

}  // namespace

void ReadImage(uint8_t cdb[10], uint32_t length) {
  std::memset(cdb, 0, 10);
  cdb[0] = 0x28;
  PutBE(cdb + 6, length, 3);
}

void Scan(uint8_t cdb[6], uint8_t ids[2], int count) {
  std::memset(cdb, 0, 6);
  cdb[0] = 0x1B;
  cdb[4] = uint8_t(count);
  ids[0] = 0;
  ids[1] = 1;
}

void StopBatch(uint8_t cdb[6]) {
  std::memset(cdb, 0, 6);
  cdb[0] = 0xD8;
}

void ObjectPosition(uint8_t cdb[10], bool load) {
  std::memset(cdb, 0, 10);
  cdb[0] = 0x31;
  cdb[1] = load ? 1 : 0;
}

void ModeSelectUnits(uint8_t cdb[6], uint8_t data[12], uint16_t mud) {
  const uint8_t block[6] = {0x15, 0x10, 0x00, 0x00, 0x0C, 0x00};
  std::memcpy(cdb, block, 6);
  const uint8_t page[12] = {0, 0, 0, 0, 0x03, 0x06, 0x00, 0x00, uint8_t(mud >> 8), uint8_t(mud), 0, 0};
  std::memcpy(data, page, 12);
}

void SendUsage(uint8_t cdb[10], uint32_t length) {
  std::memset(cdb, 0, 10);
  cdb[0] = 0x2A;
  cdb[2] = 0xA4;
  PutBE(cdb + 6, length, 3);
}

void ReadStatus(uint8_t cdb[10], uint8_t dataType, uint32_t length) {
  std::memset(cdb, 0, 10);
  cdb[0] = 0x28;
  cdb[2] = dataType;
  PutBE(cdb + 6, length, 3);
}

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
  std::memset(cdb, 0, 10);
  cdb[0] = 0x24;
  PutBE(cdb + 6, uint32_t(data.size()), 3);
}

}  // namespace scan_cmd

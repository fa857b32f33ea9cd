// The command blocks the scan thread and the batch steps send, on the device protocol's builders.
#pragma once
#include <cstdint>
#include <vector>

namespace scan_cmd {

// READ(10) of image data (type 0) for `length` bytes.
void ReadImage(uint8_t cdb[10], uint32_t length);
// SCAN naming `count` windows (1: window 0; 2: windows 0 and 1); its data is `ids`.
void Scan(uint8_t cdb[6], uint8_t ids[2], int count);
// STOP BATCH.
void StopBatch(uint8_t cdb[6]);
// OBJECT POSITION: unload (every other byte 0) or load.
void ObjectPosition(uint8_t cdb[10], bool load);
// MODE SELECT(6) of the measurement-units page with `mud`, and its 12 bytes of data.
void ModeSelectUnits(uint8_t cdb[6], uint8_t data[12], uint16_t mud);
// SEND(10) of the usage record (data type A4h) of `length` bytes.
void SendUsage(uint8_t cdb[10], uint32_t length);

// One window of SET WINDOW, in units of 1/mud inch.
struct Window {
  uint8_t id;
  uint16_t xResolution, yResolution;
  int32_t x, y, width, length;
  uint8_t composition;  // 0 bi-level, 2 grey, 5 colour
  uint8_t bitsPerPixel;
};
// SET WINDOW with its data (8-byte header, 64-byte descriptors).
void SetWindow(uint8_t cdb[10], std::vector<uint8_t>& data, const std::vector<Window>& windows);

}  // namespace scan_cmd

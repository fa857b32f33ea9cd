// The SET WINDOW data the family's scan thread sends (its command blocks are the named ones of
// CommandBlocks.h).
#pragma once
#include <cstdint>
#include <vector>

namespace scan_cmd {

// One window of SET WINDOW, in units of 1/mud inch.
struct Window {
  uint8_t id;
  uint16_t xResolution, yResolution;
  int32_t x, y, width, length;
  uint8_t composition;  // 0 bi-level, 2 grey, 5 colour
  uint8_t bitsPerPixel;
};
// The data of SET WINDOW: an 8-byte header, then a 64-byte descriptor per window.
std::vector<uint8_t> SetWindowList(const std::vector<Window>& windows);

}  // namespace scan_cmd

/*
 * Lays out the parameter data of a SET WINDOW command as raw bytes, one 64-byte descriptor per
 * window.
 */
#include "ScanCommands.h"

#include "CmdData.h"

namespace scan_cmd {

std::vector<uint8_t> SetWindowList(const std::vector<Window>& windows) {
  const uint32_t kDescriptor = 64;
  std::vector<uint8_t> data(8 + kDescriptor * windows.size(), 0);
  // Two windows give 8 + 2 * 64 = 136 bytes; this field holds the descriptor size, 64, not the
  // total.
  be::Put(&data[6], 2, kDescriptor);
  uint8_t* d = &data[8];
  for (const Window& w : windows) {
    d[0] = w.id;
    be::Put(d + 2, 2, w.xResolution);
    be::Put(d + 4, 2, w.yResolution);
    be::Put(d + 6, 4, uint32_t(w.x));
    be::Put(d + 10, 4, uint32_t(w.y));
    be::Put(d + 14, 4, uint32_t(w.width));
    be::Put(d + 18, 4, uint32_t(w.length));
    d[25] = w.composition;
    d[26] = w.bitsPerPixel;
    d += kDescriptor;
  }
  return data;
}

}  // namespace scan_cmd

/*
 * Lays out the SET WINDOW data in one zero-filled buffer, each descriptor written in place.
 */
#include "scan_commands.h"

#include "cmd_data.h"

namespace scan_cmd {

std::vector<uint8_t> SetWindowList(const std::vector<WindowDescriptorValues>& windows) {
  const uint32_t kDescriptor = 64;
  std::vector<uint8_t> data(8 + kDescriptor * windows.size(), 0);
  // The length of one descriptor, not of the list: two windows still put 64 here, in 136 bytes.
  be::Put(&data[6], 2, kDescriptor);
  for (size_t i = 0; i < windows.size(); ++i) PutWindowDescriptor(&data[8 + kDescriptor * i], windows[i]);
  return data;
}

}  // namespace scan_cmd

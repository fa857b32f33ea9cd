// The SET WINDOW data the family's scan thread sends (its command blocks are the named ones of
// command_blocks.h).
#pragma once
#include <cstdint>
#include <vector>

#include "scan_pages.h"

namespace scan_cmd {

// The data of SET WINDOW: an 8-byte header, then a 64-byte descriptor per window.
std::vector<uint8_t> SetWindowList(const std::vector<WindowDescriptorValues>& windows);

}  // namespace scan_cmd

// The SET WINDOW data the family's scan thread sends (its command blocks are the named ones of
// CommandBlocks.h).
#pragma once
#include <cstdint>
#include <vector>

#include "ScanPages.h"

namespace scan_cmd {

// The data of SET WINDOW: an 8-byte header, then a 64-byte descriptor per window.
std::vector<uint8_t> SetWindowList(const std::vector<WindowDescriptorValues>& windows);

}  // namespace scan_cmd

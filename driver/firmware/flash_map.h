// The flash of the KT-40/KT-70 (and the KT-S1 of the same driver class) as the firmware upload
// sees it: regions with flags. Pure code. The service tool keeps a map of every erase block it
// reaches (service/engine/flash_block_map.h), whose first 19 blocks are these regions without flags.
#pragma once
#include <cstdint>
#include <vector>

#include "srecord.h"

// Flag bits of a map entry.
enum : uint32_t {
  kFlashFixed = 1,         // alone: never programmed
  kFlashProgrammable = 2,  // written whole when a record touches it
  kFlashErase = 4,         // erased, with every other such region, before any region is written
};

struct FlashMapEntry {
  uint32_t start;
  uint32_t length;  // 0 ends the map
  uint32_t flags;
};

// The model's map, ended by an entry of length 0.
const FlashMapEntry* OsprinFlashMap();

// One 0xFF-filled, untouched region per map entry whose flags share a bit with `mask` (low three
// bits), in map order: their number. With none, `list` keeps what it held. Throws std::bad_alloc.
int BuildFlashRegions(const FlashMapEntry* map, std::vector<CFlashRegion>& list, uint32_t mask);

/*
 * Holds the flash layout as a constant table and turns the entries a flag mask selects into blank
 * regions for a firmware file's data. The table goes out as a plain pointer, so its reader walks
 * to the entry of length 0.
 */
#include "flash_map.h"

namespace {

const uint32_t k64K = 0x10000;

// The entries lie back to back from 0 to 0x100000; the top 64 KiB is split as 0x8000 + 0x2000 +
// 0x2000 + 0x4000.
const FlashMapEntry kOsprinMap[] = {
    {0x00000, k64K, kFlashFixed},
    {0x10000, k64K, kFlashProgrammable},
    {0x20000, k64K, kFlashProgrammable},
    {0x30000, k64K, kFlashProgrammable},
    {0x40000, k64K, kFlashProgrammable},
    {0x50000, k64K, kFlashProgrammable},
    {0x60000, k64K, kFlashProgrammable},
    {0x70000, k64K, kFlashProgrammable | kFlashErase},
    {0x80000, k64K, kFlashProgrammable},
    {0x90000, k64K, kFlashProgrammable},
    {0xA0000, k64K, kFlashProgrammable},
    {0xB0000, k64K, kFlashProgrammable},
    {0xC0000, k64K, kFlashProgrammable},
    {0xD0000, k64K, kFlashProgrammable},
    {0xE0000, k64K, kFlashProgrammable},
    {0xF0000, 0x8000, kFlashProgrammable},
    {0xF8000, 0x2000, kFlashProgrammable},
    {0xFA000, 0x2000, kFlashProgrammable},
    {0xFC000, 0x4000, kFlashProgrammable},
    {0, 0, 0},
};

}  // namespace

const FlashMapEntry* OsprinFlashMap() { return kOsprinMap; }

int BuildFlashRegions(const FlashMapEntry* map, std::vector<CFlashRegion>& list, uint32_t mask) {
  mask &= 7;
  int count = 0;
  for (const FlashMapEntry* e = map; e && e->length; ++e)
    if (e->flags & mask) ++count;
  // A null map also leaves here, so the second pass needs no null check.
  if (!count) return 0;
  std::vector<CFlashRegion> regions;
  regions.reserve(size_t(count));
  for (const FlashMapEntry* e = map; e->length; ++e) {
    if (!(e->flags & mask)) continue;
    CFlashRegion r;
    r.start = e->start;
    r.length = e->length;
    r.end = e->start + e->length;
    r.data.assign(e->length, 0xFF);
    r.untouched = true;
    regions.push_back(std::move(r));
  }
  // Swapped in only when complete: an allocation that throws leaves the caller's list alone.
  list.swap(regions);
  return count;
}

/*
 * Answers questions about the flash layout from one constant table. Callers walk it from index 0
 * and stop at the first size of 0, which is the end entry at index 32. Addresses may be asked for
 * only where the size is not 0.
 */
#include "flash_block_map.h"

namespace {

struct FlashBlock {
  uint32_t start;
  uint32_t size;
};

// Sizes differ: blocks 15 to 18 share one 64 KB range, 0x8000 + 0x2000 + 0x2000 + 0x4000 =
// 0x10000.
const FlashBlock kBlocks[CFlashMap::kBlockCount] = {
    {0x000000, 0x10000}, {0x010000, 0x10000}, {0x020000, 0x10000}, {0x030000, 0x10000},
    {0x040000, 0x10000}, {0x050000, 0x10000}, {0x060000, 0x10000}, {0x070000, 0x10000},
    {0x080000, 0x10000}, {0x090000, 0x10000}, {0x0A0000, 0x10000}, {0x0B0000, 0x10000},
    {0x0C0000, 0x10000}, {0x0D0000, 0x10000}, {0x0E0000, 0x10000}, {0x0F0000, 0x8000},
    {0x0F8000, 0x2000},  {0x0FA000, 0x2000},  {0x0FC000, 0x4000},  {0x100000, 0x10000},
    {0x40000000, 0x1000}, {0x40001000, 0x1000}, {0x40002000, 0x1000}, {0x40003000, 0x1000},
    {0x40004000, 0x1000}, {0x40005000, 0x1000}, {0x40006000, 0x1000}, {0x40007000, 0x1000},
    {0x40008000, 0x8000}, {0x40010000, 0x10000}, {0x40020000, 0x10000}, {0x40030000, 0x10000},
    {0x40040000, 0},
};

}  // namespace

uint32_t CFlashMap::GetBlockSize(int index) {
  return index < 0 || index >= kBlockCount ? 0 : kBlocks[index].size;
}

uint32_t CFlashMap::GetBlockAddress(int index) {
  // The size test also catches the end entry: index 32 throws 32 although its row has a start.
  if (GetBlockSize(index) == 0) throw index;
  return kBlocks[index].start;
}

uint32_t CFlashMap::GetFirstEraseBlockAddress() { return kBlocks[kFirstEraseBlock].start; }
uint32_t CFlashMap::GetFirstEraseBlockSize() { return kBlocks[kFirstEraseBlock].size; }

bool CFlashMap::IsInFirstEraseBlock(uint32_t address) {
  const uint32_t start = GetFirstEraseBlockAddress();
  return start <= address && address <= start + GetFirstEraseBlockSize();
}

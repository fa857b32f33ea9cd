// The scanner's flash memory map: 32 erase blocks and an end entry (0 to 0x110000 and
// 0x40000000 to 0x40040000), as the tool's flash dialogs erase, write and read them block by
// block. The driver's firmware upload has a map of its own (driver/firmware/flash_map.h): only the
// regions an upload programs, with the flags that say which are erased first; its 19 regions have
// the geometry of blocks 0 to 18 here.
#pragma once
#include <cstdint>

class CFlashMap {
 public:
  virtual ~CFlashMap() = default;
  // Throws an int when the index has no block.
  virtual uint32_t GetBlockAddress(int index);
  // 0 for an index outside the table and for the end entry.
  virtual uint32_t GetBlockSize(int index);
  virtual uint32_t GetFirstEraseBlockAddress();
  virtual uint32_t GetFirstEraseBlockSize();
  // Start <= address <= start + size (both ends).
  virtual bool IsInFirstEraseBlock(uint32_t address);

  static const int kBlockCount = 33;
  static const int kFirstEraseBlock = 7;
};

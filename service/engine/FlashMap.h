// The scanner's flash memory map: 32 erase blocks and an end entry.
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

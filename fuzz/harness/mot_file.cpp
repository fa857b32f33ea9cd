// The service tool's firmware files: a text of S-record lines read into memory blocks, each
// block's data decoded (a bad record throws int 0), and neighbouring blocks compared and merged
// as the loader does.
#include <string>

#include "fuzz_input.h"
#include "memory_block.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  CMemoryBlockList list;
  const size_t total = LoadMotText(text, list);
  size_t counted = 0;
  CMemoryBlock* previous = nullptr;
  for (auto& block : list) {
    counted += block->GetHexByteCount();
    size_t length = 0;
    try {
      const uint8_t* bytes = block->GetData();
      length = block->GetLength();
      if (length) {
        volatile uint8_t last = bytes[length - 1];
        (void)last;
      }
    } catch (int) {
      continue;
    }
    if (previous && length) {
      const size_t overlap = CMemoryBlock::GetOverlap(*previous, *block);
      FUZZ_CHECK(overlap <= length && overlap <= previous->GetLength());
      CMemoryBlock copy(*previous);
      CMemoryBlock::CopyOverlap(copy, *block);
      (void)CMemoryBlock::IsEqual(copy, *block);
    }
    if (length) previous = block.get();
  }
  FUZZ_CHECK(counted == total);
  return 0;
}

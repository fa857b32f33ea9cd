// The block allocator of the buffer classes in the fuzzing tree: every block from the C heap
// (so that the sanitizer sees each one), with its owner in the header as in the product.
#include <cstdlib>
#include <cstring>

#include "block_allocator.h"

uint8_t* AllocateBlock(void* owner, uint32_t n, int32_t* kind) {
  uint8_t* block = static_cast<uint8_t*>(std::malloc(size_t(n) + kBlockHeaderSize));
  if (!block) return nullptr;
  uint8_t* data = block + kBlockHeaderSize;
  SetBlockOwner(data, owner);
  *kind = kBlockHeap;
  return data;
}

void FreeBlock(uint8_t* data, int32_t, void*) {
  if (data) std::free(data - kBlockHeaderSize);
}

void* GetBlockOwner(const uint8_t* data) {
  void* owner;
  std::memcpy(&owner, data - kBlockHeaderSize, sizeof owner);
  return owner;
}

void SetBlockOwner(uint8_t* data, void* owner) { std::memcpy(data - kBlockHeaderSize, &owner, sizeof owner); }

// Allocation of owned memory blocks: a header word holding the owner's address sits right before
// the first data byte. Blocks of more than 1 MiB (header included) come from virtual memory in
// 64 KiB granules, smaller ones from the process heap. Failures are retried after a pause.
#pragma once
#include <cstddef>
#include <cstdint>

enum QelBlockKind : int32_t {
  kBlockNone = 0,
  kBlockHeap = 1,
  kBlockVirtual = 2,  // VirtualAlloc
  kBlockMapping = 3,  // a view of a file mapping (only ever attached, never allocated here)
};

// The header word: the owner's address (4 bytes in the 32-bit build).
constexpr size_t kBlockHeaderSize = sizeof(void*);
constexpr uint64_t kHeapBlockLimit = 1048576;  // header included; larger blocks are virtual
constexpr uint32_t kVirtualGranule = 65536;

// Number of tries for a physical memory of `totalBytes`: 12 below 448 MiB, one fewer for each
// further 320 MiB, at least 3.
uint32_t AllocationTriesFor(uint64_t totalBytes);
// The tries for this machine's memory (asked once) and the pause after each failed try.
uint32_t BlockAllocationTries();
constexpr uint32_t kAllocationPauseMs = 5000;
// Sleeps the pause between tries (through the seam below when one is set).
void PauseAfterFailedAllocation();
// True when the seam makes this try fail.
bool AllocationTryFails(size_t bytes);

// Returns the data address of a new block of n bytes owned by `owner`, with its kind, or null
// after the last try failed.
uint8_t* AllocateBlock(void* owner, uint32_t n, int32_t* kind);
// Releases a block by its kind (a mapping view also closes its mapping handle).
void FreeBlock(uint8_t* data, int32_t kind, void* mapping);

// Freed blocks of either kind are kept (at most kBlockCacheCount blocks and the limit in bytes;
// heap blocks from kKeptHeapBlockMinimum bytes, header included) and handed out again for an
// allocation of the same kind of at least their size and at most half as much again: a steady
// run of like-sized images then touches no fresh pages. A kept block is not cleared.
constexpr size_t kBlockCacheCount = 32;
constexpr size_t kDefaultBlockCacheLimit = size_t(64) << 20;
constexpr size_t kKeptHeapBlockMinimum = 65536;
void SetBlockCacheLimit(size_t bytes);  // 0 turns the keeping off and frees what is kept
void FlushBlockCache();                 // frees every kept block
size_t BlockCacheBytes();
// Virtual blocks obtained from the system so far (not counting kept blocks handed out again).
uint64_t FreshVirtualBlockCount();

// The owner recorded in the block's header, and writing it.
void* GetBlockOwner(const uint8_t* data);
void SetBlockOwner(uint8_t* data, void* owner);

// Test seams: the pause between tries, and failures injected before a try (true: it fails).
typedef void (*AllocationPauseFn)(uint32_t ms);
typedef bool (*AllocationFaultFn)(size_t bytes);
void SetAllocationSeams(AllocationPauseFn pause, AllocationFaultFn fault);

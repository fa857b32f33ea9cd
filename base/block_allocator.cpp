/*
 * Hands out blocks with an owner word before the data, from the heap or virtual memory, and
 * retries with pauses when the system refuses. FreeBlock offers heap and virtual blocks to a
 * process-wide cache, where AllocateBlock looks before it asks the system. One mutex guards the
 * cache; the seams and the counter are atomics. Callers must keep the kind AllocateBlock reports
 * and pass it to FreeBlock, as the block does not record it.
 */
#include "block_allocator.h"

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <utility>
#include <vector>

namespace {
std::atomic<AllocationPauseFn> g_pause{nullptr};
std::atomic<AllocationFaultFn> g_fault{nullptr};
std::atomic<uint64_t> g_freshVirtual{0};

// GlobalMemoryStatusEx is looked up at run time, so the program still loads where kernel32 lacks
// it.
uint64_t TotalPhysicalMemory() {
  typedef BOOL(WINAPI * StatusEx)(MEMORYSTATUSEX*);
  HMODULE kernel = GetModuleHandleA("kernel32.dll");
  StatusEx statusEx =
      kernel ? reinterpret_cast<StatusEx>(
                   reinterpret_cast<void*>(GetProcAddress(kernel, "GlobalMemoryStatusEx")))
             : nullptr;
  if (statusEx) {
    MEMORYSTATUSEX status;
    status.dwLength = sizeof status;
    if (statusEx(&status)) return status.ullTotalPhys;
  }
  MEMORYSTATUS status;
  status.dwLength = sizeof status;
  GlobalMemoryStatus(&status);
  return status.dwTotalPhys;
}
}  // namespace

uint32_t AllocationTriesFor(uint64_t totalBytes) {
  const uint64_t mib = totalBytes >> 20;
  // Below 128 MiB the unsigned subtraction that follows would wrap and yield 3 tries. For 1024 MiB
  // it gives (6144 - 768) / 1920 = 2, hence 10 tries.
  if (mib < 128) return 12;
  const uint64_t fewer = (6 * mib - 768) / 1920;
  if (fewer >= 9) return 3;
  return uint32_t(12 - fewer);
}

uint32_t BlockAllocationTries() {
  static const uint32_t tries = AllocationTriesFor(TotalPhysicalMemory());
  return tries;
}

void PauseAfterFailedAllocation() {
  if (AllocationPauseFn pause = g_pause.load())
    pause(kAllocationPauseMs);
  else
    Sleep(kAllocationPauseMs);
}

bool AllocationTryFails(size_t bytes) {
  AllocationFaultFn fault = g_fault.load();
  return fault != nullptr && fault(bytes);
}

void SetAllocationSeams(AllocationPauseFn pause, AllocationFaultFn fault) {
  g_pause.store(pause);
  g_fault.store(fault);
}

namespace {

// Blocks given back are kept for the next allocation of a like size and kind: their pages are
// already touched, which costs far less than fresh pages (the heap, too, gives the pages of a
// large freed block back to the system).
struct KeptBlock {
  void* start;
  size_t size;  // the region's (virtual) or the one asked for (heap)
  int32_t kind;
};

struct BlockCache {
  std::mutex lock;
  std::vector<KeptBlock> blocks;
  size_t bytes = 0;
  size_t limit = kDefaultBlockCacheLimit;
};

BlockCache& Cache() {
  static BlockCache* cache = new BlockCache;  // used until the last block is freed
  return *cache;
}

// Gives a block back to the system (or the heap).
void ReleaseKept(const KeptBlock& b) {
  if (b.kind == kBlockVirtual)
    VirtualFree(b.start, 0, MEM_RELEASE);
  else
    HeapFree(GetProcessHeap(), 0, b.start);
}

// A kept block of `kind` of at least `total` bytes and not much more, taken out of the cache; or
// null.
void* TakeCachedBlock(size_t total, int32_t kind) {
  BlockCache& c = Cache();
  std::lock_guard<std::mutex> guard(c.lock);
  size_t best = c.blocks.size();
  for (size_t i = 0; i < c.blocks.size(); ++i) {
    const size_t size = c.blocks[i].size;
    // The smallest fit wins, with slack of at most half the request: for 100000 bytes a kept block
    // of 150000 qualifies, one of 150001 does not.
    if (c.blocks[i].kind == kind && size >= total && size - total <= total / 2 &&
        (best == c.blocks.size() || size < c.blocks[best].size))
      best = i;
  }
  if (best == c.blocks.size()) return nullptr;
  void* start = c.blocks[best].start;
  c.bytes -= c.blocks[best].size;
  c.blocks.erase(c.blocks.begin() + long(best));
  return start;
}

// On false the caller still has to release the block. FreeBlock gets no size, so the system is
// asked for it; a virtual block was committed in one call with one protection, so its region is
// the whole block.
bool KeepBlock(void* start, int32_t kind) {
  size_t size;
  if (kind == kBlockVirtual) {
    MEMORY_BASIC_INFORMATION info;
    if (VirtualQuery(start, &info, sizeof info) != sizeof info || info.AllocationBase != start) return false;
    size = info.RegionSize;
  } else {
    size = HeapSize(GetProcessHeap(), 0, start);
    if (size == size_t(-1) || size < kKeptHeapBlockMinimum) return false;
  }
  BlockCache& c = Cache();
  std::lock_guard<std::mutex> guard(c.lock);
  // The min makes the room left 0 when a lowered limit lies below the bytes already kept; a plain
  // subtraction would wrap and admit the block.
  if (size > c.limit - std::min(c.limit, c.bytes) || c.blocks.size() >= kBlockCacheCount) return false;
  c.blocks.push_back({start, size, kind});
  c.bytes += size;
  return true;
}

}  // namespace

void SetBlockCacheLimit(size_t bytes) {
  BlockCache& c = Cache();
  {
    std::lock_guard<std::mutex> guard(c.lock);
    c.limit = bytes;
  }
  // Runs after the guard is gone, since FlushBlockCache locks the same non-recursive mutex. Blocks
  // freed in between are refused by the zero limit.
  if (bytes == 0) FlushBlockCache();
}

void FlushBlockCache() {
  BlockCache& c = Cache();
  std::vector<KeptBlock> blocks;
  {
    std::lock_guard<std::mutex> guard(c.lock);
    blocks.swap(c.blocks);
    c.bytes = 0;
  }
  for (const KeptBlock& b : blocks) ReleaseKept(b);
}

size_t BlockCacheBytes() {
  BlockCache& c = Cache();
  std::lock_guard<std::mutex> guard(c.lock);
  return c.bytes;
}

uint64_t FreshVirtualBlockCount() { return g_freshVirtual.load(); }

uint8_t* AllocateBlock(void* owner, uint32_t n, int32_t* kind) {
  // Summed in 64 bits so that a large n cannot wrap. With n = 1048576 the header tips it over the
  // heap limit, and the total is rounded up to 17 granules, 1114112 bytes.
  uint64_t total = uint64_t(n) + kBlockHeaderSize;
  const bool isVirtual = total > kHeapBlockLimit;
  if (isVirtual) total = (total + kVirtualGranule - 1) / kVirtualGranule * kVirtualGranule;
  if (total > SIZE_MAX) return nullptr;  // cannot be addressed at all
  const int32_t blockKind = isVirtual ? kBlockVirtual : kBlockHeap;
  // An installed fault seam bypasses the cache, so that the request reaches the tries where faults
  // are injected.
  if ((isVirtual || total >= kKeptHeapBlockMinimum) && g_fault.load() == nullptr) {
    if (void* block = TakeCachedBlock(size_t(total), blockKind)) {
      uint8_t* data = static_cast<uint8_t*>(block) + kBlockHeaderSize;
      SetBlockOwner(data, owner);
      *kind = blockKind;
      return data;
    }
  }
  const uint32_t tries = BlockAllocationTries();
  for (uint32_t i = 0; i < tries; ++i) {
    void* block = nullptr;
    if (!AllocationTryFails(size_t(total))) {
      block = isVirtual ? VirtualAlloc(nullptr, size_t(total), MEM_COMMIT, PAGE_READWRITE)
                        : HeapAlloc(GetProcessHeap(), 0, size_t(total));
    }
    if (block != nullptr) {
      if (isVirtual) ++g_freshVirtual;
      uint8_t* data = static_cast<uint8_t*>(block) + kBlockHeaderSize;
      SetBlockOwner(data, owner);
      *kind = blockKind;
      return data;
    }
    // The pause follows the last failed try too, so without a pause seam null comes after 15
    // seconds at 3 tries and 60 at 12.
    PauseAfterFailedAllocation();
  }
  return nullptr;
}

void FreeBlock(uint8_t* data, int32_t kind, void* mapping) {
  if (data == nullptr) return;
  void* start = data - kBlockHeaderSize;
  switch (kind) {
    case kBlockHeap:
    case kBlockVirtual:
      if (!KeepBlock(start, kind)) ReleaseKept({start, 0, kind});
      break;
    case kBlockMapping:
      // Unmapping needs the view's base, so the data must start exactly one header past it.
      UnmapViewOfFile(start);
      if (mapping) CloseHandle(mapping);
      break;
    default:
      break;
  }
}

void* GetBlockOwner(const uint8_t* data) {
  if (data == nullptr) return nullptr;
  void* owner;
  memcpy(&owner, data - kBlockHeaderSize, sizeof owner);
  return owner;
}

void SetBlockOwner(uint8_t* data, void* owner) {
  if (data != nullptr) memcpy(data - kBlockHeaderSize, &owner, sizeof owner);
}

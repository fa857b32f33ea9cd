/*
 * Hands out memory blocks with a hidden header in front of the data, whose first bytes hold an
 * owner pointer. Small blocks come from the process heap and large ones from VirtualAlloc, and the
 * caller keeps the kind because FreeBlock needs it. A failed allocation is retried after a pause,
 * with fewer tries on machines with more memory. The pause and the failures can be replaced
 * through two atomic hooks.
 */
#include "BlockAllocator.h"

#include <windows.h>

#include <atomic>
#include <cstring>

namespace {
std::atomic<AllocationPauseFn> g_pause{nullptr};
std::atomic<AllocationFaultFn> g_fault{nullptr};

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

// Falls from 12 tries to 3 as memory grows: 512 MiB gives (3072 - 768) / 1920 = 1, so 11 tries;
// from 3008 MiB on it is 3. The check below 128 MiB also keeps the unsigned subtraction from
// wrapping.
uint32_t AllocationTriesFor(uint64_t totalBytes) {
  const uint64_t mib = totalBytes >> 20;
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

uint8_t* AllocateBlock(void* owner, uint32_t n, int32_t* kind) {
  // Summed in 64 bits, so a large n plus the header cannot wrap.
  uint64_t total = uint64_t(n) + kBlockHeaderSize;
  const bool isVirtual = total > kHeapBlockLimit;
  if (isVirtual) total = (total + kVirtualGranule - 1) / kVirtualGranule * kVirtualGranule;
  if (total > SIZE_MAX) return nullptr;  // cannot be addressed at all
  const uint32_t tries = BlockAllocationTries();
  for (uint32_t i = 0; i < tries; ++i) {
    void* block = nullptr;
    // An injected failure skips the real allocation but still pauses and uses up a try.
    if (!AllocationTryFails(size_t(total))) {
      block = isVirtual ? VirtualAlloc(nullptr, size_t(total), MEM_COMMIT, PAGE_READWRITE)
                        : HeapAlloc(GetProcessHeap(), 0, size_t(total));
    }
    if (block != nullptr) {
      uint8_t* data = static_cast<uint8_t*>(block) + kBlockHeaderSize;
      SetBlockOwner(data, owner);
      *kind = isVirtual ? kBlockVirtual : kBlockHeap;
      return data;
    }
    PauseAfterFailedAllocation();
  }
  return nullptr;
}

// kind must be the one the block was made with, since each start address goes back to a different
// system call. An unknown kind releases nothing.
void FreeBlock(uint8_t* data, int32_t kind, void* mapping) {
  if (data == nullptr) return;
  void* start = data - kBlockHeaderSize;
  switch (kind) {
    case kBlockHeap:
      HeapFree(GetProcessHeap(), 0, start);
      break;
    case kBlockVirtual:
      // MEM_RELEASE requires size 0 and the exact address VirtualAlloc returned.
      VirtualFree(start, 0, MEM_RELEASE);
      break;
    case kBlockMapping:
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

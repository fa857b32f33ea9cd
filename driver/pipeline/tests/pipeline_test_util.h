// Helpers of the pipeline tests: a message that counts the live ones, and queue contents by type.
#pragma once
#include <windows.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <new>
#include <vector>

#include "vdx_message_queue.h"

namespace pipeline_test {

// A data message that counts how many of its kind are alive.
class CountedMessage : public CVdxMessageData {
 public:
  static std::atomic<long> live;
  explicit CountedMessage(int32_t tag = 0) : m_tag(tag) { ++live; }
  ~CountedMessage() override { --live; }
  CVdxMessage* CreateCopy() const override { return new (std::nothrow) CountedMessage(m_tag); }
  int32_t Tag() const { return m_tag; }

 private:
  int32_t m_tag;
};

// Takes every message of a queue, returning their types and deleting them.
inline std::vector<int32_t> DrainTypes(CVdxMessageQueue& q) {
  std::vector<int32_t> types;
  while (q.GetCount() > 0) {
    CVdxMessage* m = q.Get(0);
    types.push_back(m->GetType());
    delete m;
  }
  return types;
}

// A callback address that fits the 32-bit callback parameter: on 64-bit, a jump placed in memory
// below 4 GiB that goes on to `target`; on 32-bit, the target itself. Null when none can be made.
inline void* Callback32(void* target) {
#if defined(_WIN64)
  for (uintptr_t at = 0x10000000; at < 0x80000000; at += 0x10000) {
    void* p = VirtualAlloc(reinterpret_cast<void*>(at), 4096, MEM_RESERVE | MEM_COMMIT, PAGE_EXECUTE_READWRITE);
    if (!p) continue;
    uint8_t* code = static_cast<uint8_t*>(p);
    code[0] = 0x48;  // mov rax, imm64
    code[1] = 0xB8;
    std::memcpy(code + 2, &target, 8);
    code[10] = 0xFF;  // jmp rax
    code[11] = 0xE0;
    FlushInstructionCache(GetCurrentProcess(), p, 12);
    return p;
  }
  return nullptr;
#else
  return target;
#endif
}

}  // namespace pipeline_test

// Large byte blocks kept after release for the next request of the same size. Memory the
// process touches for the first time is slow to come by, and the pieces of a scan come and go in
// the same few sizes: a piece freed downstream gives its block to the next piece of its size.
#pragma once
#include <cstddef>
#include <new>
#include <utility>

namespace vsl {
namespace rst {

class CQelBlockCache {
 public:
  static constexpr size_t kSmallest = 64 * 1024;        // smaller blocks come from the heap as usual
  static constexpr size_t kMostBlocks = 8;              // kept at once
  static constexpr size_t kMostBytes = 32 * 1024 * 1024;

  // A block of n bytes: a kept block of exactly that size, or a new one (std::bad_alloc when
  // there is no memory).
  static void* Take(size_t n);
  // Releases a block taken for n bytes: kept when it is large enough and the cache has room
  // (the oldest kept blocks make room), otherwise freed.
  static void Give(void* block, size_t n);
  // Frees every kept block.
  static void Clear();
  static size_t KeptBlocks();
};

// The allocator of byte stores that go through the cache.
template <class T>
struct CQelBlockAllocator {
  typedef T value_type;
  CQelBlockAllocator() = default;
  template <class U>
  CQelBlockAllocator(const CQelBlockAllocator<U>&) {}
  T* allocate(size_t n) { return static_cast<T*>(CQelBlockCache::Take(n * sizeof(T))); }
  void deallocate(T* p, size_t n) { CQelBlockCache::Give(p, n * sizeof(T)); }
  // Elements made without a value are left as the memory holds them: a store that grows says
  // itself whether its new bytes are zeroed (most do) or all written by the caller.
  template <class U>
  void construct(U* p) {
    ::new (static_cast<void*>(p)) U;
  }
  template <class U, class... A>
  void construct(U* p, A&&... a) {
    ::new (static_cast<void*>(p)) U(std::forward<A>(a)...);
  }
  template <class U>
  bool operator==(const CQelBlockAllocator<U>&) const { return true; }
  template <class U>
  bool operator!=(const CQelBlockAllocator<U>&) const { return false; }
};

}  // namespace rst
}  // namespace vsl

/*
 * Hands out and takes back large blocks through one list shared by the whole process, with a mutex
 * held around each change of the list and its byte total. Take removes a block from the list, so a
 * block has one owner at a time. The functions test g_gone first, since static buffers may still
 * release blocks after the cache is destroyed.
 */
#include "qel_block_cache.h"

#include <atomic>
#include <deque>
#include <mutex>
#include <new>
#include <utility>

namespace vsl {
namespace rst {

namespace {

// Set when the cache has been destroyed at the end of the process: blocks released after that
// go straight back to the heap.
std::atomic<bool> g_gone{false};

struct Cache {
  std::mutex lock;
  std::deque<std::pair<void*, size_t>> kept;  // oldest first
  size_t bytes = 0;
  ~Cache() {
    g_gone = true;
    for (auto& k : kept) ::operator delete(k.first);
  }
};

Cache& TheCache() {
  static Cache cache;
  return cache;
}

}  // namespace

void* CQelBlockCache::Take(size_t n) {
  if (n >= kSmallest && !g_gone) {
    Cache& c = TheCache();
    std::lock_guard<std::mutex> hold(c.lock);
    for (auto it = c.kept.rbegin(); it != c.kept.rend(); ++it)
      if (it->second == n) {
        void* block = it->first;
        c.bytes -= n;
        // The base of a reverse iterator points one element further on, so the next one's base is
        // the found block.
        c.kept.erase(std::next(it).base());
        return block;
      }
  }
  return ::operator new(n);
}

void CQelBlockCache::Give(void* block, size_t n) {
  if (!block) return;
  if (n < kSmallest || n > kMostBytes || g_gone) {
    ::operator delete(block);
    return;
  }
  Cache& c = TheCache();
  std::lock_guard<std::mutex> hold(c.lock);
  // With 30 MB kept and 4 MB coming, the oldest go until 28 MB or less are left. The size test
  // above makes sure the loop can end with room for n.
  while (!c.kept.empty() && (c.kept.size() >= kMostBlocks || c.bytes + n > kMostBytes)) {
    ::operator delete(c.kept.front().first);
    c.bytes -= c.kept.front().second;
    c.kept.pop_front();
  }
  c.kept.emplace_back(block, n);
  c.bytes += n;
}

void CQelBlockCache::Clear() {
  if (g_gone) return;
  Cache& c = TheCache();
  std::lock_guard<std::mutex> hold(c.lock);
  for (auto& k : c.kept) ::operator delete(k.first);
  c.kept.clear();
  c.bytes = 0;
}

size_t CQelBlockCache::KeptBlocks() {
  if (g_gone) return 0;
  Cache& c = TheCache();
  std::lock_guard<std::mutex> hold(c.lock);
  return c.kept.size();
}

}  // namespace rst
}  // namespace vsl

// The cache of large byte blocks behind the byte stores: a store freed gives its block to the
// next store of the same size, which still starts out zeroed; small blocks and blocks beyond the
// cache's room go back to the heap.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "qel_block_cache.h"
#include "qel_buffer.h"

using vsl::rst::CQelBlockCache;
using vsl::rst::CQelVectorBuffer;

namespace {

TEST(BlockCache, AFreedStoreGivesItsBlockToTheNextOfItsSize) {
  CQelBlockCache::Clear();
  const size_t big = 200000;
  uint8_t* first;
  {
    CQelVectorBuffer a;
    ASSERT_TRUE(a.SetSize(big));
    first = a.GetPtr();
    std::memset(first, 0xAB, big);
  }
  EXPECT_EQ(1u, CQelBlockCache::KeptBlocks());
  CQelVectorBuffer other;
  ASSERT_TRUE(other.SetSize(big + 1));  // another size: a block of its own
  CQelVectorBuffer b;
  ASSERT_TRUE(b.SetSize(big));
  EXPECT_EQ(first, b.GetPtr());
  EXPECT_EQ(0u, CQelBlockCache::KeptBlocks());
  EXPECT_EQ(std::vector<uint8_t>(big, 0), std::vector<uint8_t>(b.GetPtr(), b.GetPtr() + big));
}

// Growing a store zeroes every byte it gains, also bytes that an earlier larger size wrote and
// that stayed in the block, after a sizing without the fill too.
TEST(BlockCache, GrowthZeroesWhatItGainsUnlessAskedNotTo) {
  CQelBlockCache::Clear();
  const size_t big = 100000;
  CQelVectorBuffer a;
  ASSERT_TRUE(a.SetSize(big));
  std::memset(a.GetPtr(), 0xCD, big);
  ASSERT_TRUE(a.SetSize(10));
  ASSERT_TRUE(a.SetSize(big));
  EXPECT_EQ(std::vector<uint8_t>(10, 0xCD), std::vector<uint8_t>(a.GetPtr(), a.GetPtr() + 10));
  EXPECT_EQ(std::vector<uint8_t>(big - 10, 0), std::vector<uint8_t>(a.GetPtr() + 10, a.GetPtr() + big));

  CQelVectorBuffer b;
  ASSERT_TRUE(b.SetSizeUnfilled(big));
  ASSERT_EQ(big, b.GetSize());
  std::memset(b.GetPtr(), 0xEF, big);
  ASSERT_TRUE(b.SetSizeUnfilled(5));
  ASSERT_TRUE(b.SetSize(big));
  EXPECT_EQ(std::vector<uint8_t>(big - 5, 0), std::vector<uint8_t>(b.GetPtr() + 5, b.GetPtr() + big));
  EXPECT_TRUE(b.SetSizeUnfilled(0));
  EXPECT_EQ(0u, b.GetSize());
}

TEST(BlockCache, SmallBlocksAndBlocksBeyondItsRoomAreFreed) {
  CQelBlockCache::Clear();
  { CQelVectorBuffer small; ASSERT_TRUE(small.SetSize(CQelBlockCache::kSmallest - 1)); }
  EXPECT_EQ(0u, CQelBlockCache::KeptBlocks());
  {
    std::vector<std::unique_ptr<CQelVectorBuffer>> many;
    for (size_t i = 0; i < CQelBlockCache::kMostBlocks + 3; ++i) {
      many.emplace_back(new CQelVectorBuffer);
      ASSERT_TRUE(many.back()->SetSize(CQelBlockCache::kSmallest + i));
    }
  }
  EXPECT_EQ(CQelBlockCache::kMostBlocks, CQelBlockCache::KeptBlocks());
  // The newest are kept: the first sizes are gone.
  void* p = CQelBlockCache::Take(CQelBlockCache::kSmallest);
  EXPECT_EQ(CQelBlockCache::kMostBlocks, CQelBlockCache::KeptBlocks());
  CQelBlockCache::Give(p, CQelBlockCache::kSmallest);
  p = CQelBlockCache::Take(CQelBlockCache::kSmallest + CQelBlockCache::kMostBlocks + 2);
  EXPECT_EQ(CQelBlockCache::kMostBlocks - 1, CQelBlockCache::KeptBlocks());
  CQelBlockCache::Give(p, CQelBlockCache::kSmallest + CQelBlockCache::kMostBlocks + 2);
  { CQelVectorBuffer huge; ASSERT_TRUE(huge.SetSize(CQelBlockCache::kMostBytes + 1)); }
  EXPECT_LE(CQelBlockCache::KeptBlocks(), CQelBlockCache::kMostBlocks);
  CQelBlockCache::Clear();
  EXPECT_EQ(0u, CQelBlockCache::KeptBlocks());
}

}  // namespace

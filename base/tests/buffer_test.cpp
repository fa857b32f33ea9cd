#include "buffer.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "uint_buffer.h"
#include "host_tools.h"
#include "text_convert.h"
#include "scratch.h"

namespace {

std::vector<uint8_t> Content(const CBuffer& b) {
  return std::vector<uint8_t>(b.GetData(), b.GetData() + b.GetSize());
}

// Records the pauses between tries and fails the first `failures` tries.
struct AllocationSeams {
  static inline std::vector<uint32_t> pauses;
  static inline int failures = 0;
  AllocationSeams(int failFirst) {
    pauses.clear();
    failures = failFirst;
    SetAllocationSeams([](uint32_t ms) { pauses.push_back(ms); },
                       [](size_t) { return failures < 0 || failures-- > 0; });
  }
  ~AllocationSeams() { SetAllocationSeams(nullptr, nullptr); }
};

TEST(AllocationTries, FollowTheInstalledMemory) {
  const struct {
    uint64_t mib;
    uint32_t tries;
  } cases[] = {{0, 12},     {127, 12},   {128, 12},   {447, 12},   {448, 11},  {767, 11},
               {768, 10},   {1087, 10},  {1088, 9},   {1407, 9},   {1408, 8},  {1727, 8},
               {1728, 7},   {2047, 7},   {2048, 6},   {2367, 6},   {2368, 5},  {2687, 5},
               {2688, 4},   {3007, 4},   {3008, 3},   {24576, 3}};
  for (const auto& c : cases) EXPECT_EQ(AllocationTriesFor(c.mib << 20), c.tries) << c.mib;
  EXPECT_GE(BlockAllocationTries(), 3u);
  EXPECT_LE(BlockAllocationTries(), 12u);
}

TEST(BufferAllocation, FailedTriesPauseAndFinallyLeaveTheBufferAsItWas) {
  CBuffer b;
  ASSERT_TRUE(b.Assign("abcd", 4));
  uint8_t* before = b.GetData();
  {
    AllocationSeams seams(-1);  // every try fails
    EXPECT_FALSE(b.SetSize(100));
    EXPECT_EQ(AllocationSeams::pauses.size(), BlockAllocationTries());  // also after the last
    EXPECT_EQ(AllocationSeams::pauses[0], 5000u);
    EXPECT_FALSE(b.Append("x", 1));
  }
  EXPECT_EQ(b.GetData(), before);
  EXPECT_EQ(b.GetSize(), 4u);
  {
    AllocationSeams seams(2);  // the third try succeeds
    EXPECT_TRUE(b.SetSize(100));
    EXPECT_EQ(AllocationSeams::pauses.size(), 2u);
  }
  EXPECT_EQ(memcmp(b.GetData(), "abcd", 4), 0);
}

TEST(BufferSize, ZeroReleasesAndGrowthIsExact) {
  CBuffer b;
  EXPECT_TRUE(b.SetSize(0));
  EXPECT_EQ(b.GetData(), nullptr);
  ASSERT_TRUE(b.Assign("0123456789", 10));
  uint8_t* block = b.GetData();
  EXPECT_TRUE(b.SetSize(4));  // shrink and grow back within the capacity: same block and bytes
  EXPECT_TRUE(b.SetSize(10));
  EXPECT_EQ(b.GetData(), block);
  EXPECT_EQ(memcmp(b.GetData(), "0123456789", 10), 0);
  EXPECT_TRUE(b.SetSize(11));  // past it: a new block of exactly that size, old bytes kept
  EXPECT_EQ(b.dwCapacity, 11u);
  EXPECT_EQ(memcmp(b.GetData(), "0123456789", 10), 0);
  EXPECT_TRUE(b.SetSize(0));
  EXPECT_EQ(b.GetData(), nullptr);
  EXPECT_EQ(b.nKind, kBlockNone);
  EXPECT_EQ(b.dwCapacity, 0u);
}

TEST(BufferSize, BlocksPastOneMebibyteComeFromVirtualMemory) {
  const uint32_t heapMost = uint32_t(kHeapBlockLimit - kBlockHeaderSize);
  CBuffer heap, big;
  ASSERT_TRUE(heap.SetSize(heapMost));
  EXPECT_EQ(heap.nKind, kBlockHeap);
  ASSERT_TRUE(big.SetSize(heapMost + 1));
  EXPECT_EQ(big.nKind, kBlockVirtual);
  MEMORY_BASIC_INFORMATION info;
  ASSERT_NE(VirtualQuery(big.GetData(), &info, sizeof info), 0u);
  EXPECT_EQ(info.AllocationBase, big.GetData() - kBlockHeaderSize);  // the header starts it
  EXPECT_EQ(info.RegionSize, 1114112u);
}

TEST(BufferSize, FreedVirtualBlocksAreKeptForTheNextOfALikeSize) {
  FlushBlockCache();
  const uint32_t twoMiB = 2u << 20;
  uint8_t* first;
  {
    CBuffer a;
    ASSERT_TRUE(a.SetSize(twoMiB));
    first = a.GetData();
    a.GetData()[0] = 0x42;
  }
  EXPECT_GE(BlockCacheBytes(), size_t(twoMiB));
  {
    // Far smaller or larger than the kept block: fresh blocks.
    CBuffer small, large;
    ASSERT_TRUE(small.SetSize(1200000));
    ASSERT_TRUE(large.SetSize(3u << 20));
    EXPECT_NE(first, small.GetData());
    EXPECT_NE(first, large.GetData());
    // Of a like size: the kept block, its owner recorded anew.
    CBuffer again;
    ASSERT_TRUE(again.SetSize(twoMiB - 1000));
    EXPECT_EQ(first, again.GetData());
    EXPECT_EQ(&again, CBuffer::GetOwner(again.GetData()));
    EXPECT_EQ(kBlockVirtual, again.nKind);
  }
  // Keeping off: every kept block is freed, and freed blocks are not kept.
  SetBlockCacheLimit(0);
  EXPECT_EQ(0u, BlockCacheBytes());
  {
    CBuffer b;
    ASSERT_TRUE(b.SetSize(twoMiB));
  }
  EXPECT_EQ(0u, BlockCacheBytes());
  SetBlockCacheLimit(kDefaultBlockCacheLimit);
  // Never more than the limit kept.
  {
    std::vector<CBuffer> many(kBlockCacheCount + 4);
    for (CBuffer& b : many) ASSERT_TRUE(b.SetSize(twoMiB));
  }
  EXPECT_LE(BlockCacheBytes(), kDefaultBlockCacheLimit);
  EXPECT_LE(BlockCacheBytes(), kBlockCacheCount * size_t(twoMiB + kVirtualGranule));
  FlushBlockCache();
  EXPECT_EQ(0u, BlockCacheBytes());
}

// Heap blocks from the kept minimum on are kept too, and only handed out as heap blocks; smaller
// ones go back to the heap.
TEST(BufferSize, FreedLargeHeapBlocksAreKeptForTheNextOfALikeSize) {
  FlushBlockCache();
  const uint32_t size = 600000;
  uint8_t* first;
  {
    CBuffer a;
    ASSERT_TRUE(a.SetSize(size));
    ASSERT_EQ(kBlockHeap, a.nKind);
    first = a.GetData();
  }
  EXPECT_EQ(size_t(size) + kBlockHeaderSize, BlockCacheBytes());
  {
    CBuffer half, again;
    ASSERT_TRUE(half.SetSize(size / 2));
    EXPECT_NE(first, half.GetData());
    ASSERT_TRUE(again.SetSize(size - 100));
    EXPECT_EQ(first, again.GetData());
    EXPECT_EQ(kBlockHeap, again.nKind);
    EXPECT_EQ(&again, CBuffer::GetOwner(again.GetData()));
  }
  FlushBlockCache();
  {
    CBuffer small;
    ASSERT_TRUE(small.SetSize(uint32_t(kKeptHeapBlockMinimum - kBlockHeaderSize - 1)));
  }
  EXPECT_EQ(0u, BlockCacheBytes());
  {
    // A kept heap block is not handed out for a virtual one, nor the other way round.
    CBuffer heap;
    ASSERT_TRUE(heap.SetSize(uint32_t(kHeapBlockLimit - kBlockHeaderSize)));
    first = heap.GetData();
  }
  {
    CBuffer big;
    ASSERT_TRUE(big.SetSize(uint32_t(kHeapBlockLimit)));
    EXPECT_EQ(kBlockVirtual, big.nKind);
    EXPECT_NE(first, big.GetData());
  }
  FlushBlockCache();
  EXPECT_EQ(0u, BlockCacheBytes());
}

TEST(BufferOwnership, HeaderNamesTheOwnerThroughMoves) {
  CBuffer a, b;
  ASSERT_TRUE(a.Assign("data", 4));
  EXPECT_EQ(CBuffer::GetOwner(a.GetData()), &a);
  ASSERT_TRUE(b.Assign("old", 3));
  uint8_t* moved = a.GetData();
  EXPECT_EQ(b.TakeOver(a), 1);
  EXPECT_EQ(b.GetData(), moved);
  EXPECT_EQ(CBuffer::GetOwner(moved), &b);
  EXPECT_EQ(a.GetData(), nullptr);
  EXPECT_EQ(a.GetSize(), 0u);

  tagCBUFFERDATA record;
  b.Detach(&record);
  EXPECT_EQ(CBuffer::GetOwner(record.pData), nullptr);
  EXPECT_EQ(b.GetData(), nullptr);
  CBuffer c;
  c.Attach(record);  // the receiver hands the block to a new owner
  EXPECT_EQ(CBuffer::GetOwner(record.pData), &c);
  EXPECT_EQ(Content(c), (std::vector<uint8_t>{'d', 'a', 't', 'a'}));

  CBuffer empty;
  c.TakeOver(empty);  // taking over nothing releases this buffer's own block
  EXPECT_EQ(c.GetData(), nullptr);
}

TEST(BufferOwnership, MappingViewsAreUnmappedAndTheirMappingClosed) {
  HANDLE mapping = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4096, nullptr);
  ASSERT_NE(mapping, nullptr);
  uint8_t* view = static_cast<uint8_t*>(MapViewOfFile(mapping, FILE_MAP_WRITE, 0, 0, 4096));
  ASSERT_NE(view, nullptr);
  {
    CBuffer b;
    b.Attach(view + kBlockHeaderSize, 16, uint32_t(4096 - kBlockHeaderSize), kBlockMapping, mapping);
    EXPECT_EQ(CBuffer::GetOwner(view + kBlockHeaderSize), &b);
    b.Fill(0x5A);
    EXPECT_EQ(view[kBlockHeaderSize + 15], 0x5A);
  }
  DWORD flags;
  EXPECT_FALSE(GetHandleInformation(mapping, &flags));
  MEMORY_BASIC_INFORMATION info;
  VirtualQuery(view, &info, sizeof info);
  EXPECT_NE(info.State, DWORD(MEM_COMMIT));
}

TEST(BufferEdit, InsertDeleteAppendAndPositionsPastTheEnd) {
  CBuffer b;
  ASSERT_TRUE(b.Assign("abcdef", 6));
  EXPECT_FALSE(b.Insert(7, "x", 1));
  EXPECT_FALSE(b.Delete(7, 1));
  EXPECT_TRUE(b.Insert(6, "gh", 2));
  EXPECT_TRUE(b.Insert(0, "_", 1));
  EXPECT_EQ(std::string(b.GetData(), b.GetData() + b.GetSize()), "_abcdefgh");
  EXPECT_TRUE(b.Delete(3, 100));  // a count past the end removes the rest
  EXPECT_EQ(std::string(b.GetData(), b.GetData() + b.GetSize()), "_ab");
  EXPECT_TRUE(b.Append(b.GetData(), 3));  // its own bytes, although the block moves
  EXPECT_EQ(std::string(b.GetData(), b.GetData() + b.GetSize()), "_ab_ab");
  EXPECT_TRUE(b.Append(nullptr, 2));  // grows only
  EXPECT_EQ(b.GetSize(), 8u);
  EXPECT_TRUE(b.Delete(0, 8));  // deleting every byte releases the block
  EXPECT_EQ(b.GetData(), nullptr);

  CBuffer other;
  ASSERT_TRUE(other.Assign("xyz", 3));
  EXPECT_EQ(b.Copy(other), 3u);
  EXPECT_EQ(b.AppendBuffer(static_cast<const tagCBUFFERDATA&>(other)), 6u);
  EXPECT_TRUE(b.AppendBuffer(other));
  EXPECT_TRUE(b.Insert(0, static_cast<const tagCBUFFERDATA&>(other)));
  EXPECT_EQ(std::string(b.GetData(), b.GetData() + b.GetSize()), "xyzxyzxyzxyz");
}

TEST(BufferEdit, FillAndInvertTheUsedBytes) {
  CBuffer b;
  ASSERT_TRUE(b.SetSize(7));
  b.ZeroFill();
  b.Invert();
  EXPECT_EQ(Content(b), std::vector<uint8_t>(7, 0xFF));
  b.Fill(0x0F);
  b.Invert();
  EXPECT_EQ(Content(b), std::vector<uint8_t>(7, 0xF0));
}

TEST(BufferFiles, SaveCreatesANewFileAndLoadReadsItWhole) {
  ScratchDir dir(L"buffer");
  std::string path = dir / "saved.bin";
  CBuffer b;
  EXPECT_FALSE(b.SaveFile(path.c_str()));  // nothing to write
  ASSERT_TRUE(b.Assign("file bytes", 10));
  EXPECT_TRUE(b.SaveFile(path.c_str()));
  EXPECT_FALSE(b.SaveFile(path.c_str()));  // never over an existing file
  std::string shown;
  EXPECT_EQ(kt_test::RunHost("cat '" + kt_test::UnixPath(kt_test::Widen(path)) + "'", &shown), 0);
  EXPECT_EQ(shown, "file bytes");
  CBuffer loaded;
  EXPECT_TRUE(loaded.LoadFile(path.c_str()));
  EXPECT_EQ(Content(loaded), Content(b));
  EXPECT_FALSE(loaded.LoadFile((dir / "missing.bin").c_str()));
}

TEST(UIntBuffer, CountersClipToTheirCount) {
  CUIntBuffer c;
  ASSERT_TRUE(c.SetCount(4));
  EXPECT_EQ(c.GetCount(), 4u);
  c.SetAll(1);
  const uint8_t bytes[] = {200, 1, 2, 3, 4, 5};
  c.AddBytes(bytes, 6);  // only four counters
  EXPECT_EQ(c.GetData()[0], 201u);
  EXPECT_EQ(c.GetData()[3], 4u);
  EXPECT_EQ(c.Sum(), 201u + 2 + 3 + 4);
  c.SetFromValues(std::vector<uint32_t>{0xFFFFFFFFu, 2}.data(), 2);
  EXPECT_EQ(c.Sum(), 0xFFFFFFFFu + 2 + 3 + 4);  // wraps
  uint8_t low[4];
  EXPECT_EQ(c.GetLowBytes(low, 9), 4u);
  EXPECT_EQ(low[0], 0xFF);
  CUIntBuffer small;
  ASSERT_TRUE(small.SetCount(2));
  EXPECT_EQ(c.CopyTo(small), 2u);
  EXPECT_EQ(small.GetData()[1], 2u);
  small.AddCounters(c);
  EXPECT_EQ(small.GetData()[1], 4u);
  c.SetFromBytes(bytes, 4);
  EXPECT_EQ(c.GetData()[0], 200u);
  uint32_t values[4];
  EXPECT_EQ(c.GetValues(values, 4), 4u);
  EXPECT_EQ(values[3], 3u);
}

}  // namespace

#include "buffer_list.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

int g_deleted = 0;
struct CountedBuffer : CBuffer {
  ~CountedBuffer() override { ++g_deleted; }
};

CBuffer* MakeBuffer(const std::string& text) {
  CBuffer* b = new CountedBuffer;
  b->Assign(text.data(), uint32_t(text.size()));
  return b;
}

std::string Text(const CBuffer* b) {
  return b && b->GetData() ? std::string(b->GetData(), b->GetData() + b->GetSize()) : "";
}

TEST(QelList, HeadTailAndRemoval) {
  CQelList<int*> list;
  EXPECT_EQ(list.RemoveHead(), nullptr);
  EXPECT_TRUE(list.IsEmpty());
  int a = 1, b = 2, c = 3;
  list.AddTail(&b);
  list.AddTail(&c);
  list.AddHead(&a);
  EXPECT_EQ(list.GetCount(), 3);
  std::vector<int> order;
  for (auto* n = list.GetHeadNode(); n; n = n->GetNext()) order.push_back(*n->GetElement());
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
  list.RemoveAt(list.GetTailNode());
  EXPECT_EQ(list.GetTailNode()->GetElement(), &b);
  EXPECT_EQ(list.RemoveHead(), &a);
  EXPECT_EQ(list.GetHeadNode(), list.GetTailNode());
  list.GetHeadNode()->InsertAfter();  // node by node: head, tail and count stay
  EXPECT_EQ(list.GetCount(), 1);
  delete list.GetHeadNode()->pNext;
  list.GetHeadNode()->pNext = nullptr;
  list.RemoveAll();
  EXPECT_TRUE(list.IsEmpty());
  list.RemoveAt(nullptr);
}

TEST(QelList, IsEmptyAsksTheOverriddenCount) {
  struct AlwaysOne : CQelList<int*> {
    int GetCount() const override { return 1; }
  } list;
  EXPECT_FALSE(list.IsEmpty());
}

TEST(BufferListRead, TakesWholeBuffersAndPutsTheRestBack) {
  CBufferList list;
  list.SetAutoDelete(1);
  EXPECT_EQ(list.Add(nullptr), 1);
  list.Add(MakeBuffer("abcd"));
  list.Add(MakeBuffer("efghijkl"));
  EXPECT_EQ(list.GetTotalSize(), 12u);
  g_deleted = 0;
  CBuffer dst;
  dst.SetSize(10);
  EXPECT_EQ(list.Read(dst), 1);
  EXPECT_EQ(Text(&dst), "abcdefghij");
  EXPECT_EQ(g_deleted, 1);  // the first buffer is used up and deleted
  EXPECT_EQ(list.GetCount(), 1);
  EXPECT_EQ(Text(list.GetHeadNode()->GetElement()), "kl");
  EXPECT_EQ(list.GetTotalSize(), 2u);
}

TEST(BufferListRead, TooFewBytesConsumeNothing) {
  CBufferList list;
  list.SetAutoDelete(1);
  list.Add(MakeBuffer("abc"));
  EXPECT_EQ(list.ReadBuffer(4), nullptr);
  CBuffer dst;
  dst.SetSize(4);
  EXPECT_EQ(list.Read(dst), 0);
  EXPECT_EQ(list.GetTotalSize(), 3u);
  CBuffer* two = list.ReadBuffer(2);
  ASSERT_NE(two, nullptr);
  EXPECT_EQ(Text(two), "ab");
  delete two;
  list.Add(MakeBuffer("de"));
  CBuffer all;
  EXPECT_EQ(list.ReadAll(all), 1);
  EXPECT_EQ(Text(&all), "cde");
  EXPECT_TRUE(list.IsEmpty());
  EXPECT_EQ(list.ReadAll(all), 1);
  EXPECT_EQ(all.GetSize(), 0u);
}

TEST(BufferListOwnership, AutoDeleteDecidesWhatDestructionDeletes) {
  g_deleted = 0;
  {
    CBufferList list;
    list.SetAutoDelete(1);
    list.Add(MakeBuffer("a"));
    list.Add(MakeBuffer("b"));
  }
  EXPECT_EQ(g_deleted, 2);
  CBuffer* kept = MakeBuffer("kept");
  {
    CBufferList list;  // without auto-delete only the nodes go
    list.Add(kept);
  }
  EXPECT_EQ(Text(kept), "kept");
  delete kept;
  g_deleted = 0;
  CBufferList list;
  list.Add(MakeBuffer("x"));
  list.AddHead(MakeBuffer("y"));
  list.RemoveAll();
  EXPECT_EQ(g_deleted, 2);
  EXPECT_EQ(list.GetTotalSize(), 0u);
}

TEST(FixBufferList, HandsOutWholeUnits) {
  const struct {
    uint32_t ask, got;
  } cases[] = {{0, 8}, {9, 8}, {7, 4}, {10, 8}, {11, 8}, {3, 0}};
  for (const auto& c : cases) {
    CFixBufferList list(4);
    list.SetAutoDelete(1);
    list.Add(MakeBuffer("abc"));
    list.Add(MakeBuffer("defghij"));  // 10 bytes over two buffers
    CBuffer* b = list.ReadBuffer(c.ask);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->GetSize(), c.got) << c.ask;
    EXPECT_EQ(Text(b), std::string("abcdefgh").substr(0, c.got));
    EXPECT_EQ(list.GetTotalSize(), 10 - c.got);
    delete b;
  }
}

TEST(FixBufferList, CurrentBlockCountsAndIsReadFirst) {
  CFixBufferList list(1);
  list.SetAutoDelete(1);
  list.Add(MakeBuffer("abcd"));
  list.Add(MakeBuffer("efgh"));
  list.NextBlock();
  EXPECT_EQ(list.GetCount(), 2);  // one queued plus the current block
  EXPECT_EQ(list.GetCurrentLeft(), 4u);
  char two[2];
  EXPECT_EQ(list.ReadCurrent(two, 2), 2u);
  EXPECT_EQ(*list.GetReadPointer(), 'c');
  EXPECT_EQ(list.GetTotalSize(), 6u);
  list.NextBlock();  // not used up: stays
  EXPECT_EQ(list.GetCurrentLeft(), 2u);
  CBuffer all;
  EXPECT_EQ(list.ReadAll(all), 1);
  EXPECT_EQ(Text(&all), "cdefgh");
  EXPECT_EQ(list.GetCount(), 0);
  EXPECT_EQ(list.ReadCurrent(two, 2), 0u);

  list.Add(MakeBuffer("ij"));
  list.NextBlock();
  list.Add(MakeBuffer("kl"));
  g_deleted = 0;
  list.RemoveAll();
  EXPECT_EQ(g_deleted, 1);
  EXPECT_EQ(list.GetTotalSize(), 0u);
  EXPECT_EQ(list.GetReadPointer(), nullptr);
}

}  // namespace

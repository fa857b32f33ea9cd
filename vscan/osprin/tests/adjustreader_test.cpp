// The adjustment data reader on small files built byte by byte: good chains, and chains that are
// short, loop, point outside the area or state counts the file does not hold.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "qel_adjust_data_file_reader.h"

using namespace vsl;

namespace {

// A file in memory behind the reader's I/O interface; counts its own destruction.
class MemIO : public IQelFileIO {
 public:
  MemIO(std::vector<uint8_t> bytes, int* destroyed = nullptr) : m_bytes(std::move(bytes)), m_destroyed(destroyed) {}
  ~MemIO() override {
    if (m_destroyed) ++*m_destroyed;
  }
  int Open(const char* name) override {
    m_open = std::string(name) != "missing";
    m_pos = 0;
    return m_open;
  }
  void Rewind() override { m_pos = 0; }
  int64_t Seek(int64_t offset, int origin) override {
    int64_t to = origin == 0 ? offset : origin == 1 ? m_pos + offset : -1;
    if (to < 0) return -1;
    m_pos = to;
    return m_pos;
  }
  size_t Read(void* buffer, size_t n) override {
    size_t have = m_pos < int64_t(m_bytes.size()) ? m_bytes.size() - size_t(m_pos) : 0;
    if (n > have) n = have;
    if (n) std::memcpy(buffer, m_bytes.data() + m_pos, n);
    m_pos += int64_t(n);
    ++reads;
    return n;
  }
  void Close() override { m_open = false; }
  bool IsOpen() const override { return m_open; }
  int reads = 0;

 private:
  std::vector<uint8_t> m_bytes;
  int* m_destroyed;
  int64_t m_pos = 0;
  bool m_open = false;
};

struct FileBuilder {
  std::vector<uint8_t> b;
  void U16(uint32_t v) { b.push_back(uint8_t(v)); b.push_back(uint8_t(v >> 8)); }
  void U32(uint32_t v) { U16(v & 0xFFFF); U16(v >> 16); }
  void Bytes(std::initializer_list<uint8_t> v) { b.insert(b.end(), v); }
  void Fill(size_t n, uint8_t v) { b.insert(b.end(), n, v); }
  void PatchU32(size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = uint8_t(v >> (8 * i));
  }
  // A record; its next offset is patched later (returned: the offset of that field).
  size_t Record(uint16_t first, uint16_t second, uint8_t infoByte, const std::vector<std::vector<uint8_t>>& blocks) {
    U16(second);
    U16(first);
    size_t next = b.size();
    U32(0);
    Fill(32, infoByte);
    for (auto& blk : blocks) {
      U32(uint32_t(blk.size()));
      b.insert(b.end(), blk.begin(), blk.end());
    }
    return next;
  }
};

// Header, record (1, 200) with blocks of 3, 6, 5 and 2 bytes, record (2, 300) with four 3-byte
// blocks, then the zero key that ends the chain.
std::vector<uint8_t> GoodFile() {
  FileBuilder f;
  f.U32(0x41444A31);
  f.U32(7);
  size_t n1 = f.Record(1, 200, 0xA1,
                       {{0x21, 0x43, 0x65}, {1, 2, 3, 4, 5, 6}, {0xFF, 0xFF, 0xFF, 0x34, 0xF2}, {0x01, 0xF0}});
  f.PatchU32(n1, uint32_t(f.b.size()));
  size_t n2 = f.Record(2, 300, 0xB2, {{0, 0, 0}, {0x10, 0, 0}, {0xFF, 0x0F, 0}, {0, 0, 0xFF}});
  f.PatchU32(n2, uint32_t(f.b.size()));
  f.U32(0);
  f.U32(0);
  return f.b;
}

std::vector<uint16_t> Values(const uint16_t* v, uint32_t bytes) { return std::vector<uint16_t>(v, v + bytes / 2); }

TEST(AdjustDataReader, ReadsBothPairsOfRecordsAndReturnsToTheHeadBetweenLookups) {
  CQelAdjustDataFileReader r;
  ASSERT_EQ(0, r.Open("adjust.dat", new MemIO(GoodFile()), true));
  EXPECT_EQ(0x41444A31u, r.GetHeaderWord0());
  EXPECT_EQ(7u, r.GetHeaderWord1());

  QelAdjustRecord a;
  ASSERT_EQ(0, r.ReadRecord(1, 200, a, true));
  EXPECT_EQ(std::vector<uint16_t>({0x321, 0x654}), Values(a.first, a.firstBytes));
  EXPECT_EQ(std::vector<uint16_t>({0x201, 0x030, 0x504, 0x060}), Values(a.second, a.secondBytes));
  EXPECT_EQ(0xA1, a.info[0]);
  EXPECT_EQ(0xA1, a.info[31]);
  FreeAdjustRecord(a);

  // Blocks 3 and 4 behind blocks of different sizes; the 5-byte block gives a third value from the
  // 16-bit word at bytes 3-4, masked to 12 bits; the 2-byte block one value.
  ASSERT_EQ(0, r.ReadRecord(1, 200, a, false));
  EXPECT_EQ(std::vector<uint16_t>({0xFFF, 0xFFF, 0x234}), Values(a.first, a.firstBytes));
  EXPECT_EQ(std::vector<uint16_t>({0x001}), Values(a.second, a.secondBytes));
  FreeAdjustRecord(a);

  // The second record, found by skipping the first; then the first again.
  ASSERT_EQ(0, r.ReadRecord(2, 300, a, false));
  EXPECT_EQ(std::vector<uint16_t>({0xFFF, 0x000}), Values(a.first, a.firstBytes));
  EXPECT_EQ(std::vector<uint16_t>({0x000, 0xFF0}), Values(a.second, a.secondBytes));
  EXPECT_EQ(0xB2, a.info[5]);
  FreeAdjustRecord(a);
  ASSERT_EQ(0, r.ReadRecord(1, 200, a, true));
  FreeAdjustRecord(a);

  // Keys are matched as a pair: the first key of one record with the second of the other is missing.
  EXPECT_EQ(-1, r.ReadRecord(1, 300, a, true));
  EXPECT_EQ(nullptr, a.first);
}

TEST(AdjustDataReader, EmptyBlocksGiveEmptyArrays) {
  FileBuilder f;
  f.U32(1);
  f.U32(2);
  f.Record(5, 6, 0, {{}, {}, {}, {}});
  f.U32(0);
  CQelAdjustDataFileReader r;
  ASSERT_EQ(0, r.Open("x", new MemIO(f.b), true));
  QelAdjustRecord a;
  a.firstBytes = 99;
  ASSERT_EQ(0, r.ReadRecord(5, 6, a, true));
  EXPECT_EQ(nullptr, a.first);
  EXPECT_EQ(0u, a.firstBytes);
  EXPECT_EQ(0u, a.secondBytes);
}

// Malformed files: every lookup fails with -1 and leaves the result untouched.
TEST(AdjustDataReader, MalformedFilesAreRefused) {
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    int open;
  };
  std::vector<Case> cases;
  cases.push_back({"eight bytes, no first record", std::vector<uint8_t>(8, 1), -1});
  cases.push_back({"first record header cut", std::vector<uint8_t>(13, 1), -1});
  {
    FileBuilder f;
    f.U32(1); f.U32(2); f.U32(0); f.U32(40);
    cases.push_back({"first key zero ends the chain", f.b, 0});
  }
  {
    FileBuilder f;
    f.U32(1); f.U32(2);
    size_t n = f.Record(9, 9, 0, {});
    f.PatchU32(n, 8);  // back to itself
    cases.push_back({"chain loops back", f.b, 0});
  }
  {
    FileBuilder f;
    f.U32(1); f.U32(2);
    size_t n = f.Record(9, 9, 0, {});
    f.PatchU32(n, 0);
    cases.push_back({"next offset zero", f.b, 0});
  }
  {
    FileBuilder f;
    f.U32(1); f.U32(2);
    size_t n = f.Record(9, 9, 0, {});
    f.PatchU32(n, 0x7FFFFFF0);
    cases.push_back({"next offset beyond the area", f.b, 0});
  }
  {
    FileBuilder f;
    f.U32(1); f.U32(2);
    f.Record(1, 200, 0, {});
    f.U32(0xFFFFFFF0);  // block 1 claims 4 GiB
    cases.push_back({"block count larger than the area", f.b, 0});
  }
  {
    FileBuilder f;
    f.U32(1); f.U32(2);
    f.Record(1, 200, 0, {{1, 2, 3}});
    f.U32(30);  // block 2 claims 30 bytes, the file holds 2
    f.Bytes({1, 2});
    cases.push_back({"block runs past the end", f.b, 0});
  }
  {
    FileBuilder f;
    f.U32(1); f.U32(2);
    f.U16(200); f.U16(1); f.U32(0);
    f.Fill(20, 0);  // information block cut
    cases.push_back({"information block cut", f.b, 0});
  }
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    CQelAdjustDataFileReader r;
    MemIO* io = new MemIO(c.bytes);
    ASSERT_EQ(c.open, r.Open("adjust.dat", io, true));
    if (c.open != 0) continue;
    QelAdjustRecord a;
    EXPECT_EQ(-1, r.ReadRecord(1, 200, a, true));
    EXPECT_EQ(nullptr, a.first);
    EXPECT_EQ(nullptr, a.second);
    EXPECT_EQ(-1, r.ReadRecord(9, 8, a, true));
    EXPECT_LT(io->reads, 50);
  }
}

TEST(AdjustDataReader, OwnershipOfTheFileObject) {
  int destroyed = 0;
  {
    CQelAdjustDataFileReader r;
    EXPECT_EQ(-1, r.Open("missing", new MemIO(GoodFile(), &destroyed), true));
    EXPECT_EQ(0u, r.GetHeaderWord0());
  }
  EXPECT_EQ(1, destroyed);  // a failed open leaves it attached; the reader still destroys it

  MemIO kept(GoodFile(), &destroyed);
  {
    CQelAdjustDataFileReader r;
    ASSERT_EQ(0, r.Open("a", new MemIO(GoodFile(), &destroyed), true));
    ASSERT_EQ(0, r.Open("b", &kept, false));  // the first, owned, is closed and destroyed
    EXPECT_EQ(2, destroyed);
    r.Close();
    EXPECT_FALSE(kept.IsOpen());
    QelAdjustRecord a;
    EXPECT_EQ(-1, r.ReadRecord(1, 200, a, true));  // closed: no I/O object
  }
  EXPECT_EQ(2, destroyed);
}

TEST(AdjustDataReader, UnpacksGroupsAndTails) {
  const uint8_t packed[] = {0x21, 0x43, 0x65, 0x87, 0xA9, 0xCB, 0xED, 0x0F, 0x11};
  const uint16_t all[] = {0x321, 0x654, 0x987, 0xCBA, 0xFED, 0x110};
  for (size_t count = 0; count <= 6; ++count) {
    uint16_t out[8] = {0};
    ASSERT_EQ(out + count, Unpack12BitValues(out, packed, count, sizeof packed));
    for (size_t i = 0; i < count; ++i) EXPECT_EQ(all[i], out[i]) << count << ":" << i;
    EXPECT_EQ(0, out[count]);
  }
  uint16_t one = 0xFFFF;
  Unpack12BitValues(&one, packed, 1, 1);  // the upper bits of a last value beyond the block are 0
  EXPECT_EQ(0x21, one);
  EXPECT_EQ(nullptr, Unpack12BitValues(nullptr, packed, 2, 3));
  EXPECT_EQ(nullptr, Unpack12BitValues(&one, nullptr, 2, 3));
}

}  // namespace

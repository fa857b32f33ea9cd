/*
 * Checks two growing byte stores that hold their content in memory up to a limit and then continue
 * in a temporary file. CQelLargeMemFile is driven like a file, with return values and short reads,
 * while CLargeBuffer throws numeric codes. The buffer tests also watch the scratch folder, since
 * the size of the file there shows on which side of the limit the content lies. SetTempPath comes
 * before the first write in each of them.
 */
#include "qel_large_mem_file.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "block_allocator.h"
#include "scratch.h"

namespace {

// The values repeat only after 256 bytes, because 7 and 256 have no common factor, so content
// shifted by a smaller distance does not compare equal.
std::vector<uint8_t> Pattern(size_t n, int seed) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = uint8_t(i * 7 + seed);
  return v;
}

// The "CA" temporary files in a folder, with their sizes.
std::vector<std::pair<std::string, DWORD>> TempFiles(const std::string& folder) {
  std::vector<std::pair<std::string, DWORD>> found;
  WIN32_FIND_DATAA data;
  HANDLE h = FindFirstFileA((folder + "\\*").c_str(), &data);
  if (h == INVALID_HANDLE_VALUE) return found;
  do {
    // The search also returns the entries "." and "..", which are dropped here together with real
    // subfolders.
    if (!(data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
      found.emplace_back(data.cFileName, data.nFileSizeLow);
  } while (FindNextFileA(h, &data));
  FindClose(h);
  return found;
}

// Returns the thrown code, or 0 if nothing was thrown. The action is a plain function pointer, so
// the lambdas passed in cannot capture and get the buffer as their argument.
unsigned long CodeOf(CLargeBuffer& buffer, void (*action)(CLargeBuffer&)) {
  try {
    action(buffer);
  } catch (unsigned long code) {
    return code;
  }
  return 0;
}

TEST(QelLargeMemFile, WritesPastTheLimitGoOnInTheFile) {
  CQelLargeMemFile f;
  f.SetMemoryLimit(10240);
  const auto data = Pattern(12000, 3);
  // The third write starts at 8000 and ends at 12000, so it is the one that crosses the limit of
  // 10240.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(f.Write(data.data() + 4000 * i, 4000), 1u);
  EXPECT_EQ(f.GetLength(), 12000u);
  EXPECT_EQ(f.GetPosition(), 12000u);
  EXPECT_EQ(f.Seek(0, FILE_BEGIN), 0u);
  std::vector<uint8_t> back(12000);
  EXPECT_EQ(f.Read(back.data(), 12000), 12000u);
  EXPECT_EQ(back, data);
  EXPECT_EQ(f.Seek(0, FILE_END), 12000u);
  EXPECT_EQ(f.Seek(-10, FILE_CURRENT), 11990u);
  EXPECT_EQ(f.Read(back.data(), 100), 10u);  // only up to the size
  EXPECT_EQ(back[9], data[11999]);
  EXPECT_EQ(f.Read(back.data(), 100), 0u);
  EXPECT_EQ(f.SetEndOfFile(), 1);
}

// Here the position, not the amount of data, passes the limit: 80 bytes are stored and the
// position goes to 150 with a limit of 100. The content must survive the move unchanged.
TEST(QelLargeMemFile, SetEndOfFileMovesTheContentOnceThePositionPassedTheLimit) {
  CQelLargeMemFile f;
  f.SetMemoryLimit(100);
  const auto data = Pattern(80, 1);
  f.Write(data.data(), 80);
  EXPECT_EQ(f.Seek(150, FILE_BEGIN), 150u);
  EXPECT_EQ(f.SetEndOfFile(), 1);
  EXPECT_EQ(f.GetLength(), 80u);  // never truncates or extends
  f.Seek(0, FILE_BEGIN);
  std::vector<uint8_t> back(80);
  EXPECT_EQ(f.Read(back.data(), 80), 80u);
  EXPECT_EQ(back, data);
}

class LargeBufferFile : public ::testing::Test {
 protected:
  // Must stay ahead of folder_: members are initialised in the order of declaration, and folder_
  // is bound to dir_.path().
  ScratchDir dir_{L"largebuffer"};
  const std::string& folder_ = dir_.path();
};

// Into the temporary file and back: the content crosses to the file at the limit, is read and
// changed there, and after Clear lives in memory again; the file is gone with the buffer.
TEST_F(LargeBufferFile, ContentCrossesIntoTheTemporaryFileAndBack) {
  {
    CLargeBuffer b;
    b.SetTempPath(folder_.c_str());
    auto files = TempFiles(folder_);
    // The file exists as soon as the path is set, long before the limit is reached.
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].first.substr(0, 2), "CA");
    b.SetMemoryLimit(10240);
    const auto data = Pattern(12000, 5);
    b.Write(data.data(), 4000);
    b.Write(data.data() + 4000, 4000);
    EXPECT_EQ(TempFiles(folder_)[0].second, 0u);  // still in memory
    b.Write(data.data() + 8000, 4000);
    EXPECT_EQ(TempFiles(folder_)[0].second, 12000u);  // moved, and written behind
    EXPECT_EQ(b.GetSize(), 12000u);

    std::vector<uint8_t> back(12000);
    b.Seek(0, nullptr, FILE_BEGIN);
    b.Read(back.data(), 12000);
    EXPECT_EQ(back, data);
    // From 12000 back to 6000, so "XY" replaces bytes 6000 and 6001. Reading from 5999 then shows
    // one old byte and both new ones.
    b.Seek(-6000, nullptr, FILE_CURRENT);  // backwards inside the file
    b.Write("XY", 2);
    b.Seek(5999, nullptr, FILE_BEGIN);
    uint8_t three[3];
    b.Read(three, 3);
    EXPECT_EQ(three[0], data[5999]);
    EXPECT_EQ(three[1], 'X');
    EXPECT_EQ(three[2], 'Y');

    b.Clear();  // back to memory
    b.Write("small", 5);
    EXPECT_EQ(TempFiles(folder_)[0].second, 12000u);  // the file is not touched
    b.Seek(0, nullptr, FILE_BEGIN);
    char small[5];
    b.Read(small, 5);
    EXPECT_EQ(std::string(small, 5), "small");

    // The position is 5 after the read, so the content ends at 11005, above 10240.
    b.Write(data.data(), 11000);  // past the limit once more
    b.Truncate();
    EXPECT_EQ(TempFiles(folder_)[0].second, 0u);
  }
  EXPECT_TRUE(TempFiles(folder_).empty());
}

TEST_F(LargeBufferFile, WithoutATemporaryFileOnlyTheMemoryLimitIsAvailable) {
  CLargeBuffer b;
  // No file can be created in a folder that does not exist, which leaves the buffer with memory
  // alone.
  b.SetTempPath((folder_ + "\\missing").c_str());
  b.SetMemoryLimit(8192);
  auto data = Pattern(8192, 2);
  b.Write(data.data(), 8192);
  EXPECT_EQ(CodeOf(b, [](CLargeBuffer& x) { x.Write("z", 1); }), 8ul);  // no room
  EXPECT_EQ(b.GetSize(), 8192u);
  b.Seek(8190, nullptr, FILE_BEGIN);
  // Four bytes from 8190 would end at 8194, past the size of 8192. The buffer throws here, where
  // CQelLargeMemFile returns the shorter count.
  EXPECT_EQ(CodeOf(b, [](CLargeBuffer& x) {
              char two[4];
              x.Read(two, 4);
            }),
            0xFFFFFFFFul);  // past the size
}

TEST_F(LargeBufferFile, AGapBelowThePositionReadsAsZeros) {
  CLargeBuffer b;
  b.SetTempPath(folder_.c_str());
  b.Seek(5000, nullptr, FILE_BEGIN);
  b.Write("end", 3);
  EXPECT_EQ(b.GetSize(), 5003u);
  // Filled with 0xEE so that a zero can only have come from the buffer.
  std::vector<uint8_t> back(5003, 0xEE);
  b.Seek(0, nullptr, FILE_BEGIN);
  b.Read(back.data(), 5003);
  EXPECT_EQ(back[0], 0);
  EXPECT_EQ(back[4999], 0);
  EXPECT_EQ(back[5000], 'e');
}

TEST_F(LargeBufferFile, ReservingMemoryRetriesLikeTheBlockAllocator) {
  // Static, because the captureless lambda below has to reach it; cleared so that a repeated run
  // starts from nothing.
  static std::vector<uint32_t> pauses;
  pauses.clear();
  // The first hook records each pause instead of waiting, and the second makes every attempt fail.
  // The write therefore gives up with code 8 after one pause per try.
  SetAllocationSeams([](uint32_t ms) { pauses.push_back(ms); }, [](size_t) { return true; });
  CLargeBuffer b;
  b.SetTempPath(folder_.c_str());
  EXPECT_EQ(CodeOf(b, [](CLargeBuffer& x) { x.Write("a", 1); }), 8ul);
  // The hooks do not belong to b and would also fail the last write, so they are removed first.
  SetAllocationSeams(nullptr, nullptr);
  EXPECT_EQ(pauses.size(), BlockAllocationTries());
  b.Write("a", 1);  // memory again
  EXPECT_EQ(b.GetSize(), 1u);
}

}  // namespace

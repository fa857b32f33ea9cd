#include "qel_file.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qel_mem_file.h"
#include "host_tools.h"
#include "text_convert.h"
#include "scratch.h"

namespace {

// A fresh file of `bytes` made through the class itself.
void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  CQelFile f;
  f.SetModeCreateAlways();
  ASSERT_NE(f.Open(path.c_str()), nullptr);
  ASSERT_EQ(f.Write(bytes.data(), DWORD(bytes.size())), bytes.size());
}

std::string HostBytes(const std::string& path) {
  std::string out;
  kt_test::RunHost("od -An -tu1 -v '" + kt_test::UnixPath(kt_test::Widen(path)) + "' | tr -s ' \\n' ' '", &out);
  return out;
}

TEST(QelFile, WithoutPathOrHandleEverythingIsEmpty) {
  CQelFile f;
  char buffer[4];
  EXPECT_EQ(f.Read(buffer, 4), 0u);
  EXPECT_EQ(f.GetLength(), 0u);
  EXPECT_EQ(f.GetFileTime(), nullptr);
  EXPECT_EQ(f.GetFilePath(), nullptr);
  EXPECT_EQ(f.Create(), nullptr);
}

TEST(QelFile, FolderOfThePath) {
  const struct {
    const char* path;
    const char* folder;
  } cases[] = {{"C:\\dir\\file.tif", "C:\\dir"}, {"file.tif", ""}, {"\\file.tif", ""},
               {"C:\\a\\b\\", "C:\\a\\b"},        {"C:\\a\\b\\c", "C:\\a\\b"}};
  for (const auto& c : cases) {
    CQelFile f(c.path);
    std::vector<char> buffer(strlen(c.path) + 1, '#');
    EXPECT_STREQ(f.GetFolder(buffer.data()), c.folder) << c.path;
  }
}

TEST(QelFile, ClosedFileWithAPathAnswersThroughAOneTimeOpening) {
  ScratchDir dir(L"qelfile");
  std::string path = dir / "closed.bin";
  WriteFile(path, {1, 2, 3, 4, 5});
  CQelFile f(path.c_str());
  EXPECT_EQ(f.GetLength(), 5u);
  uint8_t buffer[8] = {};
  EXPECT_EQ(f.Read(buffer, 3), 3u);
  EXPECT_EQ(buffer[2], 3);
  EXPECT_EQ(f.Read(buffer, 3), 3u);  // from the start again: the file stays closed
  EXPECT_EQ(buffer[0], 1);
  SYSTEMTIME* time = f.GetFileTime();
  ASSERT_NE(time, nullptr);
  EXPECT_GE(time->wYear, 2020);
  CQelFile missing((path + ".none").c_str());
  EXPECT_EQ(missing.GetLength(), 0u);
  EXPECT_EQ(missing.GetFileTime(), nullptr);
}

TEST(QelFile, ParametersReturnToTheirDefaultsOnClose) {
  ScratchDir dir(L"qelfile");
  std::string path = dir / "made\\file.bin";  // the folder is created for writing
  CQelFile f;
  f.SetModeCreateNew();
  ASSERT_NE(f.Open(path.c_str()), nullptr);
  EXPECT_EQ(f.Write("abc", 3), 3u);
  f.Close();
  f.SetAccessRead();
  f.SetModeOpenExisting();
  ASSERT_NE(f.Create(), nullptr);
  EXPECT_EQ(f.Write("x", 1), 0u);  // read access only
  f.Close();
  ASSERT_NE(f.Create(), nullptr);  // defaults again: read and write, open always
  EXPECT_EQ(f.Seek(0, FILE_END), 3u);
  EXPECT_EQ(f.Write("d", 1), 1u);
  EXPECT_EQ(f.GetLength(), 4u);
  EXPECT_TRUE(f.Lock(0, 2));
  EXPECT_TRUE(f.Unlock(0, 2));
  EXPECT_TRUE(f.Flush());
}

TEST(QelFile, DeleteRangeMovesTheTailDown) {
  ScratchDir dir(L"qelfile");
  std::string path = dir / "range.bin";
  WriteFile(path, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9});
  {
    CQelFile f;
    ASSERT_NE(f.Open(path.c_str()), nullptr);
    EXPECT_EQ(f.DeleteRange(2, 3, FILE_BEGIN), 7u);
  }
  EXPECT_EQ(HostBytes(path), " 0 1 5 6 7 8 9 ");
  {
    CQelFile f;
    ASSERT_NE(f.Open(path.c_str()), nullptr);
    f.Seek(1, FILE_BEGIN);
    EXPECT_EQ(f.DeleteRange(1, 2, FILE_CURRENT), 5u);  // from the position at the call
    EXPECT_EQ(f.DeleteRange(3, 50, FILE_BEGIN), 3u);   // past the end: the rest goes
  }
  EXPECT_EQ(HostBytes(path), " 0 1 7 ");
}

TEST(QelMemFile, ReadsTheCallersBlock) {
  const char data[] = "0123456789";
  CQelMemFile f(data, 10);
  char out[16] = {};
  EXPECT_EQ(f.Read(out, 4), 4u);
  EXPECT_EQ(f.GetPosition(), 4u);
  EXPECT_EQ(f.Seek(-2, FILE_END), 8u);
  EXPECT_EQ(f.Read(out, 16), 2u);
  EXPECT_EQ(std::string(out, 2), "89");
  EXPECT_EQ(f.Seek(20, FILE_BEGIN), 20u);  // not bounded, but nothing is read out there
  EXPECT_EQ(f.Read(out, 4), 0u);
  f.Seek(-30, FILE_CURRENT);
  EXPECT_EQ(f.Read(out, 4), 0u);
  EXPECT_EQ(f.Write("x", 1), 0u);
  EXPECT_EQ(f.GetLength(), 0u);  // no path: the file length is not the block's
  f.AttachMemory("ab", 2);
  EXPECT_EQ(f.Read(out, 4), 2u);
  CQelMemFile empty;
  EXPECT_EQ(empty.Read(out, 4), 0u);
}

}  // namespace

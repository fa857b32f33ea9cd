/*
 * Checks the export table reader against a sample DLL whose exports are known. One test compares
 * the names and ordinals read from the file, for each build of the DLL; another has the loader
 * bind the same exports and calls them, so the expected table and the running code must agree. The
 * last covers reads that must fail.
 */
#include <gtest/gtest.h>
#include <windows.h>

#include "export_table.h"

using namespace kt_test;

// Both builds of the DLL: the one of this program's bitness and the 32-bit deliverable.
class ExportTableFiles : public testing::TestWithParam<bool> {};

TEST_P(ExportTableFiles, ListsNamesAndOrdinals) {
  std::wstring path = GetParam() ? X86BinPath(L"kt_sample_exports.dll") : BinPath(L"kt_sample_exports.dll");
  if (path.empty()) GTEST_SKIP() << "no 32-bit tree";
  std::vector<ExportEntry> entries;
  std::string err;
  ASSERT_TRUE(ReadExportTable(path, entries, &err)) << err;
  auto byName = ExportsByName(entries);
  const std::map<std::string, uint16_t> expected = {
      {"SampleAdd", 7}, {"_SampleAdd@8", 8}, {"?SampleNeg@@YGHH@Z", 9}, {"SampleNeg", 10}};
  // The whole map is compared, so an extra name fails as well as a missing one or a changed
  // ordinal.
  EXPECT_EQ(byName, expected);
  // Stays false both when ordinal 12 is absent and when it carries a name.
  bool hidden = false;
  for (const auto& e : entries)
    if (e.ordinal == 12) hidden = e.name.empty();
  EXPECT_TRUE(hidden) << "ordinal-only export missing";
}
INSTANTIATE_TEST_SUITE_P(Builds, ExportTableFiles, testing::Values(false, true));

TEST(ExportTable, BindsByNameAndOrdinalAsCallersDo) {
  HMODULE m = LoadLibraryW(L"kt_sample_exports.dll");
  ASSERT_NE(m, nullptr);
  using Add = int(__stdcall*)(int, int);
  using One = int(__stdcall*)(int);
  using None = int(__stdcall*)();
  auto add = reinterpret_cast<Add>(GetProcAddress(m, "_SampleAdd@8"));
  auto neg = reinterpret_cast<One>(GetProcAddress(m, "?SampleNeg@@YGHH@Z"));
  // An export without a name can be bound only by its number.
  auto hidden = reinterpret_cast<None>(GetProcAddress(m, MAKEINTRESOURCEA(12)));
  ASSERT_TRUE(add && neg && hidden);
  EXPECT_EQ(add(2, 3), 5);
  EXPECT_EQ(neg(4), -4);
  EXPECT_EQ(hidden(), 42);
  EXPECT_EQ(GetProcAddress(m, "SampleHidden"), nullptr);
  FreeLibrary(m);
}

TEST(ExportTable, RefusesFilesThatAreNotImages) {
  std::vector<ExportEntry> entries;
  EXPECT_FALSE(ReadExportTable(BinPath(L"no-such-file.dll"), entries));
  EXPECT_FALSE(ReadExportTable(BinPath(L"libstdc++-6.dll.missing"), entries));
  // One vector serves both reads, so entries left by either would show here.
  EXPECT_TRUE(entries.empty());
}

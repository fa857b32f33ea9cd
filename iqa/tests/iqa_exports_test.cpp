// The library's export table, read from the file and bound by name as callers bind it.
#include <gtest/gtest.h>
#include <windows.h>

#include <map>
#include <string>

#include "qel_iqa.h"
#include "export_table.h"

namespace {

#if defined(__i386__)
// In the 32-bit build member functions take the object pointer in a register, so a plain function
// pointer would pass self in the wrong place.
#define TEST_THISCALL __attribute__((thiscall))
#else
#define TEST_THISCALL
#endif

typedef void*(TEST_THISCALL* Construct)(void* self);
// Serves for both the copy constructor and the assignment, which take the same arguments.
typedef void*(TEST_THISCALL* Copy)(void* self, const void* other);

// The decorated names are spelled in their 32-bit form, and the same list is expected from the
// 64-bit build as well.
const char* const kExports[] = {
    "CreateQelIQAInstance",
    "??0CQelIQA@@QAE@XZ",           // CQelIQA::CQelIQA()
    "??0CQelIQA@@QAE@ABV0@@Z",      // CQelIQA::CQelIQA(const CQelIQA&)
    "??4CQelIQA@@QAEAAV0@ABV0@@Z",  // CQelIQA::operator=(const CQelIQA&)
    "??_7CQelIQA@@6B@",             // the table of virtual operations
};

void ExpectExactly(const std::wstring& path) {
  std::vector<kt_test::ExportEntry> entries;
  std::string error;
  ASSERT_TRUE(kt_test::ReadExportTable(path, entries, &error)) << error;
  std::map<std::string, uint16_t> names = kt_test::ExportsByName(entries);
  // An equal count plus every listed name being present means there are no further named exports.
  EXPECT_EQ(names.size(), sizeof kExports / sizeof kExports[0]);
  for (const char* name : kExports) EXPECT_EQ(names.count(name), 1u) << name;
}

TEST(IqaExports, BothBuildsExportExactlyTheNamesCallersBind) {
  ExpectExactly(kt_test::BinPath(L"QelIQA.dll"));
  std::wstring x86 = kt_test::X86BinPath(L"QelIQA.dll");
  // The skip comes after the first library has been checked, so that part runs even without a
  // 32-bit build.
  if (x86.empty()) GTEST_SKIP() << kt_test::kNoX86Build;
  ExpectExactly(x86);
}

TEST(IqaExports, TheConstructorsSetTheExportedTableAndAssignmentKeepsIt) {
  HMODULE module = LoadLibraryW(kt_test::BinPath(L"QelIQA.dll").c_str());
  ASSERT_NE(module, nullptr);
  auto construct = reinterpret_cast<Construct>(GetProcAddress(module, "??0CQelIQA@@QAE@XZ"));
  auto copy = reinterpret_cast<Copy>(GetProcAddress(module, "??0CQelIQA@@QAE@ABV0@@Z"));
  auto assign = reinterpret_cast<Copy>(GetProcAddress(module, "??4CQelIQA@@QAEAAV0@ABV0@@Z"));
  void* table = reinterpret_cast<void*>(GetProcAddress(module, "??_7CQelIQA@@6B@"));
  ASSERT_TRUE(construct && copy && assign && table);

  // The second slot is a marker: a constructor that wrote beyond the table pointer would change
  // 0x1234.
  void* object[2] = {nullptr, reinterpret_cast<void*>(0x1234)};
  EXPECT_EQ(construct(object), object);
  EXPECT_EQ(object[0], table);
  EXPECT_EQ(object[1], reinterpret_cast<void*>(0x1234));  // nothing else is written
  // A single slot is enough, because copying sets just the table pointer.
  void* second[1] = {nullptr};
  EXPECT_EQ(copy(second, object), second);
  EXPECT_EQ(second[0], table);

  // Assignment leaves the target's own table: a derived object assigned through the interface
  // keeps working.
  CQelIQA* real = reinterpret_cast<PFN_CreateQelIQAInstance>(GetProcAddress(module, "CreateQelIQAInstance"))();
  ASSERT_NE(real, nullptr);
  // The first word of an object with virtual functions is its table pointer, here that of the
  // derived class.
  void* realTable = *reinterpret_cast<void**>(real);
  // The source, object, carries the interface's table of pure entries. Had assignment copied it,
  // the virtual calls below would end in the pure-call handler.
  EXPECT_EQ(assign(real, object), real);
  EXPECT_EQ(*reinterpret_cast<void**>(real), realTable);
  // Error 1 for a null path shows that the call still reaches the real implementation.
  EXPECT_EQ(real->SetSettingFilePath(nullptr), 1);
  // Must come before FreeLibrary, since the destructor's code is in the library.
  real->Release();
  FreeLibrary(module);
}

}  // namespace

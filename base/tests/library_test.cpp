/*
 * Checks loading a DLL, finding its exports and reading its version texts, with two fixture DLLs,
 * one with a version block and one without. The tests also fix who frees a module: CLibrary hands
 * its handle out with Detach and leaves the module loaded, while a CQelLibrary frees the one it
 * holds when it is destroyed.
 */
#include "library.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "scratch.h"

namespace {

TEST(Library, LoadsAndBindsByName) {
  CQelLibrary lib;
  ASSERT_NE(nullptr, lib.Load((BinFolder() + "kt_fixture_version.dll").c_str()));
  using Fn = int (*)();
  auto fn = reinterpret_cast<Fn>(reinterpret_cast<void*>(lib.GetProc("FixtureAnswer")));
  ASSERT_NE(nullptr, fn);
  EXPECT_EQ(42, fn());
  EXPECT_EQ(nullptr, lib.GetProc("NoSuchExport"));
  char name[MAX_PATH];
  // The returned length does not count the terminating zero.
  DWORD n = lib.GetFileName(name, MAX_PATH);
  EXPECT_EQ(std::strlen(name), n);
  EXPECT_NE(nullptr, std::strstr(name, "kt_fixture_version.dll"));
}

TEST(Library, VersionTextsComeFromTheVersionBlock) {
  CLibrary lib;
  ASSERT_NE(nullptr, lib.Load("kt_fixture_version.dll"));
  char text[64];
  ASSERT_TRUE(lib.GetFileVersion(text, sizeof text));
  EXPECT_STREQ("2.3.4.5", text);
  ASSERT_TRUE(lib.GetLegalCopyright(text, sizeof text));
  EXPECT_STREQ("Copyright (C) 2024 Fixture", text);
  char small[4];
  ASSERT_TRUE(lib.GetFileVersion(small, sizeof small));
  EXPECT_STREQ("2.3", small);  // cut to the buffer, terminated
}

TEST(Library, NoVersionBlockLeavesTheBufferUntouched) {
  CLibrary lib;
  ASSERT_NE(nullptr, lib.Load("kt_fixture_noversion.dll"));
  char text[16];
  // The marker bytes show that a failed query does not even write a terminator.
  std::memset(text, 'Z', sizeof text);
  EXPECT_FALSE(lib.GetFileVersion(text, sizeof text));
  EXPECT_FALSE(lib.GetLegalCopyright(text, sizeof text));
  for (char c : text) EXPECT_EQ('Z', c);
  EXPECT_FALSE(ReadVersionString("C:\\no\\such\\file.dll", "FileVersion", text, sizeof text));
}

TEST(Library, AttachKeepsTheFirstHandleDetachDoesNotFree) {
  CLibrary a;
  HMODULE h = a.Load("kt_fixture_noversion.dll");
  ASSERT_NE(nullptr, h);
  // Attach answers 1 although a module is already held, so the result does not tell whether the
  // new handle was taken; GetHandle does.
  EXPECT_EQ(1, a.Attach(GetModuleHandleA("kernel32.dll")));
  EXPECT_EQ(h, a.GetHandle());
  EXPECT_EQ(h, a.Detach());
  EXPECT_EQ(nullptr, a.GetHandle());
  // GetModuleHandleA adds no reference, so asking does not keep the module loaded.
  EXPECT_EQ(h, GetModuleHandleA("kt_fixture_noversion.dll"));  // still loaded
  {
    CQelLibrary owner;
    owner.Attach(h);
  }
  EXPECT_EQ(nullptr, GetModuleHandleA("kt_fixture_noversion.dll"));  // freed by the owner
}

TEST(Library, WithoutAModuleTheProgramIsAsked) {
  CLibrary lib;
  char name[MAX_PATH], self[MAX_PATH];
  lib.GetFileName(name, MAX_PATH);
  // With a null module Windows gives the path of the running program.
  GetModuleFileNameA(nullptr, self, MAX_PATH);
  EXPECT_STREQ(self, name);
  EXPECT_EQ(nullptr, lib.GetProc("FixtureAnswer"));
  lib.Free();  // nothing held: harmless
}

}  // namespace

/*
 * Checks the registry wrapper against the real registry, below a key of its own for each test.
 * Setters and queries return Win32 codes, while the Get calls fall back to the caller's default or
 * to null. The other tests cover which object holds a handle and the deleting of keys, where
 * subkeys have to go before their parent.
 */
#include "registry_key.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// A scratch key under HKCU for one test, removed afterwards.
class RegistryKeyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test name keep parallel runs and different tests apart.
    path_ = "Software\\KtBaseTests\\Registry" + std::to_string(GetCurrentProcessId()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name();
    ASSERT_EQ(ERROR_SUCCESS, key_.CreateCurrentUser(path_.c_str()));
  }
  void TearDown() override {
    // The test's own handle is closed before its key is deleted. HKEY_CURRENT_USER is only
    // borrowed for the deletion and is detached again, so that root does not close a handle it did
    // not open.
    key_.Close();
    CRegistryKey root;
    root.Attach(HKEY_CURRENT_USER);
    root.DeleteTree(path_.c_str());
    root.Detach();
  }
  std::string path_;
  CRegistryKey key_;
};

TEST_F(RegistryKeyTest, TypedValuesReadBackAsStored) {
  EXPECT_EQ(ERROR_SUCCESS, key_.SetDwordValue(0xDEADBEEF, "d"));
  EXPECT_EQ(ERROR_SUCCESS, key_.SetQwordValue(0x0123456789ABCDEFull, "q"));
  EXPECT_EQ(ERROR_SUCCESS, key_.SetStringValue("C:\\Shared", "s"));
  const unsigned char bytes[5] = {1, 2, 3, 4, 5};
  EXPECT_EQ(ERROR_SUCCESS, key_.SetBinaryValue(bytes, "b", 5));

  // The default of 7 differs from the stored values, so a failed query cannot pass for a good one.
  EXPECT_EQ(0xDEADBEEFu, key_.GetDwordValue("d", 7));
  EXPECT_EQ(0x0123456789ABCDEFull, key_.GetQwordValue("q", 7));
  char text[32];
  ASSERT_NE(nullptr, key_.GetStringValue("s", text, sizeof text));
  EXPECT_STREQ("C:\\Shared", text);
  unsigned char back[5] = {};
  EXPECT_EQ(ERROR_SUCCESS, key_.QueryValue(back, "b", 5));
  EXPECT_EQ(0, std::memcmp(bytes, back, 5));
  DWORD d = 0;
  EXPECT_EQ(ERROR_SUCCESS, key_.QueryDword(&d, "d"));
  EXPECT_EQ(0xDEADBEEFu, d);
}

TEST_F(RegistryKeyTest, FailedQueriesGiveTheDefault) {
  key_.SetStringValue("longer than four", "text");
  key_.SetStringValue("ab", "short");
  struct Case {
    const char* name;
    DWORD expected;
  } cases[] = {
      {"missing", 99},   // no such value
      {"text", 99},      // a REG_SZ of more than 4 bytes does not fit
  };
  for (const Case& c : cases) EXPECT_EQ(c.expected, key_.GetDwordValue(c.name, 99)) << c.name;
  EXPECT_EQ(5ull, key_.GetQwordValue("missing", 5));
  char small[4];
  // The text needs 15 bytes with its zero. A string that does not fit gives null and is not cut.
  EXPECT_EQ(nullptr, key_.GetStringValue("text", small, sizeof small));
  EXPECT_EQ(nullptr, key_.GetStringValue("missing", small, sizeof small));
}

TEST_F(RegistryKeyTest, StringWithoutTerminatorIsTerminated) {
  // Stored without its zero, and read into a buffer full of junk.
  ASSERT_EQ(ERROR_SUCCESS, RegSetValueExA(key_, "raw", 0, REG_SZ, reinterpret_cast<const BYTE*>("abcd"), 4));
  // Exactly the four stored characters and one byte for the zero that the reader has to add.
  char buffer[5];
  std::memset(buffer, 'X', sizeof buffer);
  ASSERT_NE(nullptr, key_.GetStringValue("raw", buffer, sizeof buffer));
  EXPECT_STREQ("abcd", buffer);
  char tight[4];
  // The data alone would fit into four bytes, but the terminator would not, so the call must fail.
  EXPECT_EQ(nullptr, key_.GetStringValue("raw", tight, sizeof tight));
}

TEST_F(RegistryKeyTest, FailedCreateKeepsTheHeldKey) {
  HKEY before = key_.GetHandle();
  // 0x1234 stands for a handle that is not an open key, which makes the call fail. The old key
  // must not be given up before the new one is there.
  LONG rc = key_.Create(reinterpret_cast<HKEY>(static_cast<ULONG_PTR>(0x1234)), "never");
  EXPECT_NE(ERROR_SUCCESS, rc);
  EXPECT_EQ(before, key_.GetHandle());
  EXPECT_EQ(ERROR_SUCCESS, key_.SetDwordValue(3, "still"));
  EXPECT_EQ(3u, key_.GetDwordValue("still", 0));
}

TEST_F(RegistryKeyTest, DeleteTreeRemovesNestedKeys) {
  CRegistryKey sub;
  // Create also makes the missing levels in between. Together with "top\\d" this gives a tree with
  // both depth and siblings.
  ASSERT_EQ(ERROR_SUCCESS, sub.Create(key_, "top\\a\\b\\c"));
  sub.SetDwordValue(1, "v");
  ASSERT_EQ(ERROR_SUCCESS, sub.Create(key_, "top\\d"));
  sub.SetStringValue("x", "w");
  sub.Close();
  EXPECT_EQ(ERROR_SUCCESS, key_.DeleteTree("top"));
  HKEY h = nullptr;
  EXPECT_EQ(ERROR_FILE_NOT_FOUND, RegOpenKeyExA(key_, "top", 0, KEY_READ, &h));
  // Deleting a tree that is already gone is reported and does not count as success.
  EXPECT_EQ(ERROR_FILE_NOT_FOUND, key_.DeleteTree("top"));
}

TEST_F(RegistryKeyTest, DeleteSubKeyNeedsAnEmptyKeyDeleteValueRemovesOne) {
  CRegistryKey sub;
  ASSERT_EQ(ERROR_SUCCESS, sub.Create(key_, "p\\q"));
  sub.Close();
  // "p" still contains "q", and this call, unlike DeleteTree, does not remove children.
  EXPECT_NE(ERROR_SUCCESS, key_.DeleteSubKey("p"));
  EXPECT_EQ(ERROR_SUCCESS, key_.DeleteSubKey("p\\q"));
  EXPECT_EQ(ERROR_SUCCESS, key_.DeleteSubKey("p"));
  key_.SetDwordValue(1, "gone");
  EXPECT_EQ(ERROR_SUCCESS, key_.DeleteValue("gone"));
  EXPECT_EQ(8u, key_.GetDwordValue("gone", 8));
}

TEST_F(RegistryKeyTest, WriteSubKeyStringCreatesTheSubkey) {
  // The order is subkey, text, value name. A null name, as in the static call below, means the
  // key's default value.
  EXPECT_EQ(ERROR_SUCCESS, key_.WriteSubKeyString("General", "1", "Trace Log"));
  std::string full = path_ + "\\Other";
  EXPECT_EQ(ERROR_SUCCESS, CRegistryKey::WriteSubKeyString(HKEY_CURRENT_USER, full.c_str(), "yes", nullptr));
  CRegistryKey sub;
  ASSERT_EQ(ERROR_SUCCESS, sub.Create(key_, "General"));
  char text[8];
  EXPECT_STREQ("1", sub.GetStringValue("Trace Log", text, sizeof text));
  ASSERT_EQ(ERROR_SUCCESS, sub.Create(key_, "Other"));
  EXPECT_STREQ("yes", sub.GetStringValue(nullptr, text, sizeof text));
}

TEST_F(RegistryKeyTest, AttachReplacesDetachGivesUp) {
  // Detach leaves the key open and makes the caller responsible for it, so h is still valid when
  // it is attached again. TearDown then closes it through key_.
  HKEY h = key_.Detach();
  EXPECT_EQ(nullptr, key_.GetHandle());
  EXPECT_EQ(ERROR_SUCCESS, key_.Close());  // nothing held
  key_.Attach(h);
  EXPECT_EQ(h, key_.GetHandle());
  EXPECT_EQ(ERROR_SUCCESS, key_.SetDwordValue(1, "ok"));
}

}  // namespace

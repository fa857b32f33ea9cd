// The scanner settings in the tool's profile: defaults on a first run, only changed values
// written back, the five double-feed defaults never.
#include <windows.h>

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "scanner.h"
#include "registry_guard.h"

namespace {

const char kKey[] = "Software\\Brenvik Electronics Inc.\\KT-40/70-ServiceTool\\svc_engine_tests\\Scanner";

// The values the profile section holds: name and DWORD value, or -1 for a text.
std::map<std::string, long long> Stored() {
  std::map<std::string, long long> values;
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_CURRENT_USER, kKey, 0, KEY_READ, &key) != ERROR_SUCCESS) return values;
  for (DWORD i = 0;; ++i) {
    char name[256];
    DWORD nameLength = sizeof name, type = 0, value = 0, size = sizeof value;
    LONG r = RegEnumValueA(key, i, name, &nameLength, nullptr, &type, reinterpret_cast<BYTE*>(&value), &size);
    if (r == ERROR_NO_MORE_ITEMS) break;
    values[name] = type == REG_DWORD ? (long long)value : -1;
  }
  RegCloseKey(key);
  return values;
}

TEST(ScannerSettings, FirstRunWritesOnlyWhatChanged) {
  kt_test::RegistryKeyGuard guard(HKEY_CURRENT_USER, kKey);
  ASSERT_FALSE(guard.Existed());
  CScanner scanner;
  scanner.LoadSettings();
  EXPECT_EQ(15, scanner.Profile().gainDefault.Get());
  EXPECT_EQ(1023, scanner.Profile().ledDefault.Get());
  EXPECT_EQ(176, scanner.Profile().dfdTarget.Get());
  EXPECT_EQ("Scanner", scanner.Profile().xResolution.GetSection());
  EXPECT_EQ("RGB Defalut Value", scanner.Profile().rgbValue.GetKey());

  // The scan setting as the defaults made it, but for one resolution; a text changed in case
  // only; a double-feed default changed in memory.
  scanner.InitDefaultSetting();
  scanner.Record().yResolution = 300;
  scanner.Profile().logFile.Set("a");
  scanner.Profile().dfdTarget.Set(180);
  scanner.GetProgressQueue().PostText("left over");
  scanner.SaveSettings();
  EXPECT_EQ(nullptr, scanner.GetProgressQueue().Get(false));
  EXPECT_EQ((std::map<std::string, long long>{{"Log File", -1}, {"YResolution", 300}}), Stored());

  // The next run loads what was written; "a" to "A" counts as a change.
  CScanner next;
  next.LoadSettings();
  EXPECT_EQ(300, next.Profile().yResolution.Get());
  EXPECT_EQ("a", next.Profile().logFile.Get());
  EXPECT_EQ(176, next.Profile().dfdTarget.Get());
  next.InitDefaultSetting();
  EXPECT_EQ(300, next.Record().yResolution);
  next.Profile().logFile.Set("A");
  next.SaveSettings();
  CScanner third;
  third.LoadSettings();
  EXPECT_EQ("A", third.Profile().logFile.Get());
  EXPECT_EQ(2u, Stored().size());
}

}  // namespace

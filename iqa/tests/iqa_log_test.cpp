// The library's debug log, switched by the registry value "WriteLog" when the library is loaded.
#include <gtest/gtest.h>
#include <windows.h>

#include <fstream>
#include <sstream>

#include "iqa_fixture.h"
#include "registry_guard.h"

using namespace iqa_test;

namespace {

// The same key that DllMain hands to CQelHtmlTrace::SwitchOn.
const wchar_t kKey[] = L"Software\\Brenvik Electronics Inc.\\QelIQA\\";

// Gives each test its own library folder and its own temporary folder, and puts the registry value
// and TMP back afterwards. The switch and TMP must both be set before dll.Load, because the log is
// set up while the library attaches.
class IqaLog : public testing::Test {
 protected:
  // The library's switch, as it was before: put back when the test ends.
  kt_test::RegistryValueGuard writeLog{HKEY_CURRENT_USER, kKey, L"WriteLog"};
  void SetUp() override {
    folder = kt_test::MakeTempDir(L"iqalog");
    temp = kt_test::MakeTempDir(L"iqalogtemp");
    ASSERT_FALSE(folder.empty() || temp.empty());
    // The user's temporary folder, as the library finds it.
    DWORD n = GetEnvironmentVariableW(L"TMP", saved, MAX_PATH);
    // The call returns 0 when TMP is not set and the size needed when it does not fit, so saved
    // holds a usable value only between the two.
    hadTmp = n > 0 && n < MAX_PATH;
    SetEnvironmentVariableW(L"TMP", (temp + L"\\").c_str());
  }
  void TearDown() override {
    // Unloaded first, so the library is done with the log before TMP changes.
    dll.Free();
    // A null value removes the variable, which restores the state of TMP not being set.
    SetEnvironmentVariableW(L"TMP", hadTmp ? saved : nullptr);
  }
  // Has no effect on a library that is already loaded.
  void Switch(DWORD value) {
    HKEY key;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, kKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr), 0);
    RegSetValueExW(key, L"WriteLog", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
    RegCloseKey(key);
  }
  // Gives an empty string if the file cannot be opened, so the searches then fail instead of the
  // helper.
  std::string LogText() {
    std::ifstream in(kt_test::UnixPath(temp + L"\\QelIQA_log.html").c_str(), std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  std::wstring folder, temp;
  wchar_t saved[MAX_PATH] = {};
  bool hadTmp = false;
  // Declared after writeLog and so destroyed before it.
  IqaDll dll;
};

TEST_F(IqaLog, OnTheLogHoldsTheStartSettingsAndErrorsAndStaysValidHtml) {
  Switch(1);
  ASSERT_TRUE(dll.Load(folder, DefaultsText(5, 1, 999, 10, 4000), kt_test::BinPath(L"QelIQA.dll")));
  CQelIQA* iqa = dll.create();
  ASSERT_NE(iqa, nullptr);
  // All bytes are 0, which counts as black. Margins of 5 mm at 200 dpi are 39 pixels, leaving 22 x
  // 22 = 484 black pixels, the count looked for below. That is 48 thousandths of the image, within
  // the limits 1 and 999.
  GuardedImage image(100, 100, 8, 100, 0x00);
  EXPECT_EQ(iqa->Test(&image.info, 1), 0);
  // A wrong record size forces error 1, so the log also gets an error entry.
  image.info.dwSize = 72;
  EXPECT_EQ(iqa->Test(&image.info, 1), 1);
  iqa->Release();
  // Unloading runs CQelHtmlTrace::DestroyInstance, so the log is closed down before it is read.
  dll.Free();

  const std::string text = LogText();
  EXPECT_NE(text.find("-------------------------------IQA------------------------------<br>"), std::string::npos);
  EXPECT_NE(text.find("<font color=\"#0000ff\">-----m_Setting_Gray_Front-----</font>"), std::string::npos);
  EXPECT_NE(text.find("<font color=\"#0000ff\">IgnoreMarginX : 5</font>"), std::string::npos);
  EXPECT_NE(text.find("marginXpix : 39, marginYpix : 39"), std::string::npos);
  EXPECT_NE(text.find("CountBlackPix end, cnt : 484"), std::string::npos);
  // The arrow of "->" has to appear as "-&gt;", or the message would break the markup.
  EXPECT_NE(text.find("<font color=\"#ff0000\">CIQATest::CheckInputParam lpImageInfo-&gt;dwSize != "
                      "sizeof(IQAIMAGEINFO)</font>"),
            std::string::npos);
  EXPECT_NE(text.find("<font color=\"#ff0000\">ErrorCode is 1</font>"), std::string::npos);
  std::string out;
  EXPECT_EQ(kt_test::RunHost("xmllint --html --noout '" + kt_test::UnixPath(temp + L"\\QelIQA_log.html") + "'", &out), 0)
      << out;
}

TEST_F(IqaLog, OffNoFileIsMade) {
  Switch(0);
  ASSERT_TRUE(dll.Load(folder, DefaultsText(5, 1, 999, 10, 4000), kt_test::BinPath(L"QelIQA.dll")));
  CQelIQA* iqa = dll.create();
  GuardedImage image(10, 10, 8, 12, 0x00);
  // Provokes an error on purpose: even a failing call must leave no file when the switch is off.
  image.info.dwSize = 72;
  EXPECT_EQ(iqa->Test(&image.info, 1), 1);
  iqa->Release();
  dll.Free();
  // Checked after the unload, so a file made as late as that would be noticed too.
  EXPECT_EQ(GetFileAttributesW((temp + L"\\QelIQA_log.html").c_str()), INVALID_FILE_ATTRIBUTES);
}

}  // namespace

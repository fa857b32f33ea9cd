// The exception message file the plug-ins ship: every driver status has what happened and what to
// do, and an exception reaches the host with the file's words.
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>

#include "brenvik_api_wrapper.h"
#include "plugin_fixture.h"
#include "text_convert.h"

using namespace plugin_test;

namespace {

// The shipped file's text for a key, read as any reader of private-profile files reads it ("" when
// the key is missing).
std::string ShippedText(const std::string& key) {
  char text[512] = {};
  const std::string file = Narrow(kt_test::BinPath(L"exception.msg"));
  GetPrivateProfileStringA("MessagesText", key.c_str(), "", text, sizeof text, file.c_str());
  return text;
}

// A document's element text with the five entities decoded.
bool HasWords(const std::string& s) {
  for (char c : s)
    if (isalpha(static_cast<unsigned char>(c))) return true;
  return false;
}

class MessageFile : public PluginFixture {
 protected:
  void SetUp() override {
    BringUp();
    ASSERT_TRUE(
        CopyFileW(kt_test::BinPath(L"exception.msg").c_str(), kt_test::Widen(data + "\\exception.msg").c_str(), FALSE));
  }
};

}  // namespace

// Every status the driver can answer has a text whose first sentence says what happened and whose
// rest says what to do; none falls back to the bare status name.
TEST_F(MessageFile, EveryStatusSaysWhatHappenedAndWhatToDo) {
  std::vector<int> statuses;
  for (int s = 0; s <= 40; ++s) statuses.push_back(s);
  for (int s : {1000, 1001, 1002}) statuses.push_back(s);
  for (int status : statuses) {
    const std::string name = GetStatusName(status);
    const std::string text = plugin->GetExceptionMessage("MessagesText", name);
    EXPECT_EQ(ShippedText(name), text) << name;
    const size_t stop = text.find('.');
    ASSERT_NE(std::string::npos, stop) << name << ": " << text;
    EXPECT_TRUE(HasWords(text.substr(0, stop))) << name << ": " << text;
    EXPECT_TRUE(HasWords(text.substr(stop + 1))) << name << ": " << text;
  }
}

// The exceptions a batch meets reach the host with the shipped description and instructions.
TEST_F(MessageFile, AnExceptionReachesTheHostWithTheShippedWords) {
  for (int status : {2, 7, 8, 20, 21, 30, 1001}) {
    ASSERT_TRUE(hostWrapper.EnableOptions("SN100", Group("GenericOptions", ""), Group("UniqueOptions", "")));
    host.ClearRecords();
    plugin->FireDeviceException(status);
    ASSERT_EQ(1u, host.Records().size()) << status;
    const std::string xml = host.Records()[0].line;
    const std::string text = ShippedText(GetStatusName(status));
    const std::string description = text.substr(0, text.find('.') + 1);
    EXPECT_EQ(description, Unescaped(kt_host::ElementText(xml, "Description"))) << status;
    EXPECT_EQ(text.substr(description.size()), Unescaped(kt_host::ElementText(xml, "Instructions"))) << status;
    ASSERT_TRUE(hostWrapper.ExceptionProcessed("SN100"));
    ASSERT_TRUE(host.WaitForAnyCall({"DeviceIsIdle", "RequestPluginDisconnect"}, 120000) != "") << status;
  }
}

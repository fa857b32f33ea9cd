// The host-interface wrapper in both directions: callbacks handed over by name, the host's
// answers, the file-name protocol, and the lines of a callback that is not set.
#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include "kt_host_stand_in.h"
#include "plugin_main.h"
#include "varrow_c_interface_wrapper.h"
#include "plugin_test_util.h"

using kt_host::HostStandIn;
using plugin_test::LogWindow;

namespace {

// The callbacks are plain functions and cannot carry an object, so their counts live in globals.
// Nothing resets them, and a second test using them would have to compare differences.
std::atomic<int> g_FirstImages{0}, g_SecondImages{0};
// SetVarrowFunction takes an untyped address, so the compiler cannot check this signature. It has
// to match the one through which the wrapper calls NewImage.
void FirstNewImage(const char*, const uint8_t*, int32_t, const char*) { ++g_FirstImages; }
void SecondNewImage(const char*, const uint8_t*, int32_t, const char*) { ++g_SecondImages; }

// Each test gets a new host double and a new wrapper with no callback set. The host is declared
// first and so destroyed last, which keeps it alive while the wrapper deletes the plug-in object.
struct Wrapper : testing::Test {
  HostStandIn host;
  VarrowCInterfaceWrapper wrapper;
  void HandOver(const char* name) { wrapper.SetVarrowFunction(name, HostStandIn::CallbackAddress(name)); }
};

}  // namespace

// Handing over a name twice replaces the address, so only the second function counts a call. Names
// are compared with case: "deviceisidle" finds no slot, its address is dropped, and the later
// DeviceIsIdle call logs that it is unset.
TEST_F(Wrapper, CallbacksAreStoredByTheirExactName) {
  LogWindow log;
  wrapper.SetVarrowFunction("NewImage", reinterpret_cast<void*>(&FirstNewImage));
  wrapper.SetVarrowFunction("NewImage", reinterpret_cast<void*>(&SecondNewImage));
  wrapper.NewImage("Scanner1", nullptr, 0, "<NewImage></NewImage>");
  EXPECT_EQ(0, g_FirstImages.load());
  EXPECT_EQ(1, g_SecondImages.load());
  HandOver("VarrowCleaningBeginning");
  wrapper.SetVarrowFunction("deviceisidle", HostStandIn::CallbackAddress("DeviceIsIdle"));
  wrapper.VarrowCleaningBeginning();
  wrapper.DeviceIsIdle("Scanner1");
  EXPECT_EQ(1u, host.CountCalls("VarrowCleaningBeginning"));
  EXPECT_EQ(0u, host.CountCalls("DeviceIsIdle"));
  EXPECT_EQ(1u, log.Count("ERROR: Function not found."));  // for the lower-case name only
  EXPECT_EQ(1u, log.Count("DeviceIsIdle is nullptr"));
  // A null address unsets a callback again.
  wrapper.SetVarrowFunction("VarrowCleaningBeginning", nullptr);
  wrapper.VarrowCleaningBeginning();
  EXPECT_EQ(1u, host.CountCalls("VarrowCleaningBeginning"));
}

// (host's byte) -> the wrapper's bool: true only for 1.
TEST_F(Wrapper, OnlyAnAnswerOfOneIsTrue) {
  for (const char* name : {"ReadyToChangeOptions", "OptionsEnabled", "UseBatchEndorseMode", "SetItemReference",
                           "SendOEMLoggingMessage", "GetVarrowAppID"})
    HandOver(name);
  // The answers 2 and 255 are not zero, yet they must come out as false; a plain conversion to
  // bool would make them true.
  const struct {
    uint8_t answer;
    bool expected;
  } cases[] = {{1, true}, {0, false}, {2, false}, {255, false}};
  for (const auto& c : cases) {
    for (const char* name : {"ReadyToChangeOptions", "OptionsEnabled", "UseBatchEndorseMode", "SetItemReference",
                             "SendOEMLoggingMessage", "GetVarrowAppID"})
      host.SetAnswer(name, c.answer);
    // Starting from -1 in each round shows that the 4711 was written by the call and is not left
    // from the round before.
    int id = -1;
    EXPECT_EQ(c.expected, wrapper.ReadyToChangeOptions("Scanner1")) << int(c.answer);
    EXPECT_EQ(c.expected, wrapper.OptionsEnabled("Scanner1")) << int(c.answer);
    EXPECT_EQ(c.expected, wrapper.UseBatchEndorseMode("Scanner1", TransportRear)) << int(c.answer);
    EXPECT_EQ(c.expected, wrapper.SetItemReference("Scanner1", &id, 4)) << int(c.answer);
    EXPECT_EQ(c.expected, wrapper.SendOEMLoggingMessage("a line")) << int(c.answer);
    EXPECT_EQ(c.expected, wrapper.GetVarrowAppID("app", 3, id)) << int(c.answer);
    EXPECT_EQ(4711, id);  // passed back whatever the answer
  }
  // The first and third records belong to the round that answered 1, made in the order of the
  // calls above. TransportRear reaches the host as 1.
  const std::vector<std::string> lines = host.Lines();
  ASSERT_FALSE(lines.empty());
  EXPECT_NE(std::string::npos, lines[0].find("< ReadyToChangeOptions(\"Scanner1\") = 1"));
  EXPECT_NE(std::string::npos, lines[2].find("< UseBatchEndorseMode(\"Scanner1\", 1) = 1"));
}

TEST_F(Wrapper, ItemReferencesComeBackFromTheHost) {
  HandOver("SetItemReference");
  HandOver("GetItemReference");
  int item = 0;
  ASSERT_TRUE(wrapper.SetItemReference("Scanner1", &item, 7));
  // The start value is neither null nor the item's address, so both results below must have been
  // written by the call.
  void* reference = reinterpret_cast<void*>(uintptr_t(1));
  EXPECT_TRUE(wrapper.GetItemReference("Scanner1", reference, 7));
  EXPECT_EQ(static_cast<void*>(&item), reference);
  // Nothing was stored for item 8. The host still answers 1, so the call returns true with a null
  // reference; callers have to check the pointer as well as the result.
  EXPECT_TRUE(wrapper.GetItemReference("Scanner1", reference, 8));
  EXPECT_EQ(nullptr, reference);
}

// The three outcomes of a file-name callback, and a host without ReleaseMemory.
TEST_F(Wrapper, FileNamesTravelAndGoBackToTheHost) {
  HandOver("GetDriverOptionsFileName");
  HandOver("GetGenericOptionsFileName");
  HandOver("GetTransportInfoFileName");
  HandOver("ReleaseMemory");
  // The old text makes it visible that a refused call empties the name and does not leave it as it
  // was.
  std::string name = "before";
  LogWindow log;
  host.SetAnswer("GetDriverOptionsFileName", 0);
  EXPECT_FALSE(wrapper.GetDriverOptionsFileName(name));
  EXPECT_EQ("", name);
  // Here the host answers yes but gives a null text. That counts as a failure, and with no text
  // there is nothing to release.
  host.SetFileName("GetGenericOptionsFileName", "", true);
  name = "before";
  EXPECT_FALSE(wrapper.GetGenericOptionsFileName(name));
  EXPECT_EQ(1u, log.Count("GetString is nullptr"));
  EXPECT_EQ(0u, host.CountCalls("ReleaseMemory"));
  host.SetFileName("GetTransportInfoFileName", "C:\\Varrow\\Transport.xml");
  EXPECT_TRUE(wrapper.GetTransportInfoFileName(name));
  EXPECT_EQ("C:\\Varrow\\Transport.xml", name);
  // The one text handed out so far was given back once, and the name above is still whole because
  // it had been copied before that.
  EXPECT_EQ(1u, host.CountCalls("ReleaseMemory"));
  EXPECT_EQ(0u, host.OutstandingHostTexts());
  EXPECT_TRUE(host.Faults().empty());
  // Without the host's ReleaseMemory the text is kept and the host's buffer stays with the host.
  wrapper.SetVarrowFunction("ReleaseMemory", nullptr);
  host.SetFileName("GetDriverOptionsFileName", "C:\\Varrow\\Driver.xml");
  host.SetAnswer("GetDriverOptionsFileName", 1);
  EXPECT_TRUE(wrapper.GetDriverOptionsFileName(name));
  EXPECT_EQ("C:\\Varrow\\Driver.xml", name);
  EXPECT_EQ(1u, log.Count("ReleaseMemory is nullptr"));
  EXPECT_EQ(1u, host.OutstandingHostTexts());
}

// Every callback that was not handed over: its line, its failure value, no call.
TEST_F(Wrapper, UnsetCallbacksLogTheirName) {
  LogWindow log;
  std::string text;
  void* reference = nullptr;
  int id = 0;
  wrapper.PluginInitializationComplete(true);
  wrapper.DeviceConnected("Scanner1");
  EXPECT_EQ(0, wrapper.GetVarrowDeviceState("Scanner1"));
  EXPECT_FALSE(wrapper.OptionsEnabled("Scanner1"));
  EXPECT_FALSE(wrapper.GetDriverOptionsFileName(text));
  EXPECT_FALSE(wrapper.GetItemReference("Scanner1", reference, 1));
  EXPECT_FALSE(wrapper.GetVarrowAppID("app", 1, id));
  EXPECT_FALSE(wrapper.SendOEMLoggingMessage("a line"));
  wrapper.VarrowCleaningBeginning();
  const std::vector<std::string> texts = log.Texts();
  std::vector<std::string> missing;
  // The ending " is nullptr" has 11 characters; the size check asks for a name in front of it.
  // This picks the nine lines out of the trace lines around them.
  for (const std::string& t : texts)
    if (t.size() > 11 && t.compare(t.size() - 11, 11, " is nullptr") == 0) missing.push_back(t);
  const std::vector<std::string> expected = {
      "PluginInitializationComplete is nullptr", "DeviceConnected is nullptr", "GetVarrowDeviceState is nullptr",
      "OptionsEnabled is nullptr", "GetDriverOptionsFileName is nullptr", "GetItemReference is nullptr",
      "GetVarrowAppID is nullptr", "SendOEMLoggingMessage is nullptr", "VarrowCleaningBeginning is nullptr"};
  // Comparing the whole list checks the order too, and that no callback logs its line twice.
  EXPECT_EQ(expected, missing);
  // SendOEMLoggingMessage writes no trace lines.
  for (const std::string& t : texts) EXPECT_EQ(std::string::npos, t.find("::SendOEMLoggingMessage")) << t;
  EXPECT_TRUE(host.Records().empty());
}

// The callbacks carry their arguments to the host as they are.
TEST_F(Wrapper, CallbackArgumentsReachTheHost) {
  for (const char* name : kt_host::kCallbackNames) HandOver(name);
  const uint8_t bytes[3] = {1, 2, 3};
  wrapper.PluginInitializationComplete(true);
  wrapper.FeedingStopped("Scanner1", FeedSourceManualDrop, MainHopperEmpty);
  wrapper.ButtonPushed("Scanner1", ButtonType_Stop);
  wrapper.UseNextItemEndorseMode("Scanner1", TransportFront, true);
  wrapper.NewImage("Scanner1", bytes, 3, "<NewImage>\n</NewImage>");
  wrapper.ItemFinished("Scanner1", "<Item>&amp;</Item>");
  wrapper.OemCleaningModeFinished("Scanner1", false);
  std::vector<std::string> calls;
  // Each record has 11 characters in front of the call's text, which are cut off here.
  for (const kt_host::CallRecord& r : host.Records()) calls.push_back(r.line.substr(11));
  ASSERT_EQ(7u, calls.size());
  EXPECT_EQ("< PluginInitializationComplete(1)", calls[0]);
  // The enumerations travel as numbers: FeedSourceManualDrop is 2 and MainHopperEmpty is 1.
  EXPECT_EQ("< FeedingStopped(\"Scanner1\", 2, 1)", calls[1]);
  EXPECT_EQ("< ButtonPushed(\"Scanner1\", 2)", calls[2]);
  EXPECT_EQ("< UseNextItemEndorseMode(\"Scanner1\", 0, 1) = 1", calls[3]);
  // The image's address differs from run to run, so only the text before and after it is compared.
  EXPECT_EQ(0u, calls[4].find("< NewImage(\"Scanner1\", 0x"));
  EXPECT_NE(std::string::npos, calls[4].find(", 3, \"<NewImage>\n</NewImage>\")"));
  // The document is passed on as text: the entity is not resolved on the way, just as the line end
  // in the image's document is kept.
  EXPECT_EQ("< ItemFinished(\"Scanner1\", \"<Item>&amp;</Item>\")", calls[5]);
  EXPECT_EQ("< OemCleaningModeFinished(\"Scanner1\", 0) = 1", calls[6]);
  ASSERT_EQ(1u, host.Images().size());
  EXPECT_EQ(std::vector<uint8_t>({1, 2, 3}), host.Images()[0].data);
}

TEST_F(Wrapper, HostCallsReachThePluginObject) {
  // The wrapper returns the plug-in's answer unchanged, so the doubled form comes from the object,
  // which was made with "4.1.0".
  EXPECT_EQ("4.1.0 - 4.1.0", wrapper.GetAPIVersion());
  EXPECT_EQ(DeviceState_Disconnected, wrapper.GetDeviceState("Scanner1"));
  EXPECT_TRUE(wrapper.PrepareToChangeOptions("Scanner1"));
  EXPECT_EQ(DeviceState_ReadyToChangeOptions, wrapper.GetDeviceState("Scanner1"));
  // Without a driver library the options cannot be enabled.
  EXPECT_FALSE(wrapper.EnableOptions("Scanner1", "<GenericOptions></GenericOptions>", ""));
  // The state has moved on although the call returned false, so the state alone does not tell that
  // the options are enabled.
  EXPECT_EQ(DeviceState_EnablingOptions, wrapper.GetDeviceState("Scanner1"));
  // The constructor gave the plug-in this wrapper as its host, and that is where its callbacks go.
  EXPECT_EQ(wrapper.GetPlugin()->GetVarrowInterface(), static_cast<VarrowInterface*>(&wrapper));
}

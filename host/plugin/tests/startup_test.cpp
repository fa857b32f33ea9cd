// Start-up with the driver double: loading the driver library from the host's program folder,
// probing the scanner, reading its identity and telling the host.
#include <gtest/gtest.h>

#include <algorithm>

#include "plugin_fixture.h"

using namespace plugin_test;

using StartUp = PluginFixture;

// Paths are tried in order and the first that loads ends the search, so the log must show one
// attempt under API Files and none for the program folder itself. The 0 told to the host is the
// wrapper's noDriver flag sent as false.
TEST_F(StartUp, TheDriverComesFromApiFilesFirst) {
  LogWindow log;
  ASSERT_TRUE(hostWrapper.InitializePlugin(InitializeXml()));
  EXPECT_EQ(program + "\\API Files\\VeskOsprin.dll", plugin->GetDriverPath());
  // The option file is looked for in the data folder, while the driver comes from the program
  // folder.
  EXPECT_EQ(data + "\\Brenvik-KT40KT70KTS1.ini", plugin->GetOptionIniPath());
  EXPECT_EQ(data, plugin->GetLocalDataDirectory());
  EXPECT_EQ(std::vector<std::string>({"< PluginInitializationComplete(0)"}), HostCalls(host));
  const std::vector<std::string> texts = log.Texts();
  EXPECT_TRUE(Has(texts, "**" + program + "\\API Files\\VeskOsprin.dll**"));
  EXPECT_EQ(1u, log.Count("-> BrenvikApiWrapper::LoadBrenvikDll(" + program + "\\API Files\\VeskOsprin.dll)"));
  EXPECT_EQ(0u, log.Count("-> BrenvikApiWrapper::LoadBrenvikDll(" + program + "\\VeskOsprin.dll)"));
  EXPECT_FALSE(plugin->OEMLoggingEnabled());
}

// The folder used here has the library at its top level, so the attempt under API Files fails
// first and the second succeeds. The host must not hear of the failed attempt: it gets a single 0.
TEST_F(StartUp, TheProgramFolderItselfIsTriedSecond) {
  const std::string folder = Narrow(kt_test::BinPath(L"fakedriver-full"));
  LogWindow log;
  ASSERT_TRUE(hostWrapper.InitializePlugin("<InitializePlugin><LocalProgramDirectory>" + folder +
                                           "</LocalProgramDirectory></InitializePlugin>"));
  EXPECT_EQ(1u, log.Count("-> BrenvikApiWrapper::LoadBrenvikDll(" + folder + "\\API Files\\VeskOsprin.dll)"));
  EXPECT_EQ(1u, log.Count("-> BrenvikApiWrapper::LoadBrenvikDll(" + folder + "\\VeskOsprin.dll)"));
  EXPECT_EQ(std::vector<std::string>({"< PluginInitializationComplete(0)"}), HostCalls(host));
}

// The missing folder counts as an empty prefix, which is why the paths tried, and the option
// file's path too, begin with a backslash. Two failed loads still make one report to the host,
// with 1 for no driver.
TEST_F(StartUp, WithoutAProgramFolderBothRelativePathsAreTriedAndTheHostHearsOne) {
  LogWindow log;
  EXPECT_FALSE(hostWrapper.InitializePlugin("<InitializePlugin></InitializePlugin>"));
  EXPECT_EQ(1u, log.Count("-> BrenvikApiWrapper::LoadBrenvikDll(\\API Files\\VeskOsprin.dll)"));
  EXPECT_EQ(1u, log.Count("-> BrenvikApiWrapper::LoadBrenvikDll(\\VeskOsprin.dll)"));
  EXPECT_EQ(std::vector<std::string>({"< PluginInitializationComplete(1)"}), HostCalls(host));
  EXPECT_EQ("\\Brenvik-KT40KT70KTS1.ini", plugin->GetOptionIniPath());
  // The wrapper stays; every driver call answers -1 and the probe finds nothing.
  ASSERT_NE(nullptr, plugin->GetDriverWrapper());
  EXPECT_EQ(-1, plugin->GetDriverWrapper()->VdxParSet(427, 1));
  EXPECT_FALSE(hostWrapper.InitializeDevices());
  // With the driver calls failing, the start of the devices ends as after a failed probe: the host
  // is asked once to disconnect.
  EXPECT_EQ(1u, host.CountCalls("RequestPluginDisconnect"));
}

// InitializePlugin is left out on purpose, so there is no driver wrapper at all. That is a
// different case from a library that failed to load: here an error is logged and the host is not
// called, not even for a disconnect.
TEST_F(StartUp, DevicesBeforeThePluginHasStartedAreRefused) {
  LogWindow log;
  EXPECT_FALSE(hostWrapper.InitializeDevices());
  EXPECT_EQ(1u, log.Count("ERROR: BrenvikApiWrapper is nullptr"));
  EXPECT_TRUE(HostCalls(host).empty());
}

TEST_F(StartUp, AProbedKtS1TellsTheHostItsSerialNumber) {
  ASSERT_TRUE(hostWrapper.InitializePlugin(InitializeXml()));
  // Clearing the driver double and the host's records after InitializePlugin leaves only what
  // InitializeDevices does, so the lists below can be compared whole.
  fake.Reset();
  host.ClearRecords();
  fake.SetText(194, "BRENVIK  KT-S1 1.20");
  fake.SetParValue(429, 1);
  fake.SetText(290, "SN100");
  fake.SetText(386, "4.2");
  fake.SetDriverName("Brenvik KT-S1", "2.0.2018.712");
  LogWindow log;
  ASSERT_TRUE(hostWrapper.InitializeDevices());
  // The order counts as well as the calls: the driver is terminated and parameter 427 set before
  // the probe, and nothing is read until the probe has answered.
  EXPECT_EQ(std::vector<std::string>({"VdxTerminate()", "VdxParSet(427, 1)", "VdxProbe()", "VdxParGet(194)",
                                      "VdxParGet(429)", "VdxGetDriverName()", "VdxParGet(386)", "VdxParGet(290)"}),
            fake.Calls());
  EXPECT_EQ(std::vector<std::string>({"< DeviceConnected(\"SN100\")", "< DevicesInitialized()"}), HostCalls(host));
  EXPECT_EQ("KT-S1", plugin->GetTransportModel());
  EXPECT_EQ("1.20", plugin->GetFirmwareVersion());
  EXPECT_EQ("SN100", plugin->GetSerialNumber());
  EXPECT_EQ("SN100", plugin->GetDeviceId());
  EXPECT_EQ("2.0.2018.712", plugin->GetDriverApiVersion());
  EXPECT_TRUE(plugin->UVImagesAvailable());
  EXPECT_EQ(DeviceState_Connected, plugin->GetCurrentDeviceState());
  const std::vector<std::string> texts = log.Texts();
  for (const char* line : {"VDXP_GET_INQUIRY returned \"BRENVIK  KT-S1 1.20\".",
                           "VDXP_GET_INQUIRY returned Transport Model = \"KT-S1\".", "Transport Version = v1.20",
                           "VdxGetDriverName() returned name=\"Brenvik KT-S1\" version=\"2.0.2018.712\"",
                           "Transport API Version = \"v2.0.2018.712\".", "VdxParGet(VDXP_APIVERSION, ...) = VDX_OK",
                           "VDXP_APIVERSION returned \"4.2\".", "Serial Number: SN100"})
    EXPECT_TRUE(Has(texts, line)) << line;
  // The driver's version equals the one the plug-in expects, so no line may mention a difference.
  for (const std::string& t : texts) EXPECT_EQ(std::string::npos, t.find("NOTICE")) << t;
}

// (inquiry text) -> model, firmware version
TEST_F(StartUp, InquirySplits) {
  ASSERT_TRUE(hostWrapper.InitializePlugin(InitializeXml()));
  // Runs of blanks, leading blanks and further words must not matter: the second case has many
  // blanks and a trailing word and still gives KT-40 and 0.9. In the last case 58 letters, a blank
  // and the five characters of KT-S1 fill exactly 64 bytes, so the model survives and the version
  // is cut off.
  const struct {
    std::string inquiry;
    const char* model;
    const char* version;
  } cases[] = {
      {"BRENVIK KT-70 2.01", "KT-70", "2.01"},
      {"BRENVIK     KT-40      0.9   extra", "KT-40", "0.9"},
      {"   BRENVIK KT-S1 1.0  ", "KT-S1", "1.0"},
      {"BRENVIK", "KT-70", ""},
      {"BRENVIK KT-40", "KT-40", ""},
      {std::string(58, 'B') + " KT-S1 1.5", "KT-S1", ""},  // the 64-byte buffer ends the text
  };
  for (const auto& c : cases) {
    fake.Reset();
    // The added one takes in the closing zero, so "BRENVIK" is given as 8 bytes. The long text is
    // cut to 64 bytes and arrives without a closing zero.
    fake.SetParBytes(194, c.inquiry.c_str(), int(std::min<size_t>(c.inquiry.size() + 1, 64)));
    // A new window in each round keeps the count below from including the default line of an
    // earlier case.
    LogWindow log;
    ASSERT_TRUE(hostWrapper.InitializeDevices()) << c.inquiry;
    EXPECT_EQ(c.model, plugin->GetTransportModel()) << c.inquiry;
    EXPECT_EQ(c.version, plugin->GetFirmwareVersion()) << c.inquiry;
    // The default line is due only when the model is KT-70 without being in the text: once for
    // "BRENVIK", not at all for "BRENVIK KT-70 2.01".
    EXPECT_EQ(std::string(c.model) == "KT-70" && c.inquiry.find("KT-70") == std::string::npos ? 1u : 0u,
              log.Count("Transport Model defaulted to KT-70"))
        << c.inquiry;
  }
}

// After the failed probe the driver is terminated again and no parameter is read.
TEST_F(StartUp, AFailedProbeTerminatesTwiceAndAsksForADisconnect) {
  ASSERT_TRUE(hostWrapper.InitializePlugin(InitializeXml()));
  fake.Reset();
  host.ClearRecords();
  fake.SetResult("VdxProbe", 2);
  LogWindow log;
  EXPECT_FALSE(hostWrapper.InitializeDevices());
  EXPECT_EQ(std::vector<std::string>({"VdxTerminate()", "VdxParSet(427, 1)", "VdxProbe()", "VdxTerminate()"}),
            fake.Calls());
  EXPECT_EQ(std::vector<std::string>({"< RequestPluginDisconnect()"}), HostCalls(host));
  EXPECT_EQ(1u, log.Count("Scanner not found"));
  // "Unknown" means the serial number was never asked for; a read that fails or is empty gives
  // "Unavailable", as SerialNumbers shows.
  EXPECT_EQ("Unknown", plugin->GetSerialNumber());
}

// No inquiry text is set in the driver double. The model then stays "Unknown"; the fallback to
// KT-70 is for a text that is there but names no model.
TEST_F(StartUp, AnEmptyInquiryFailsWithoutADisconnect) {
  ASSERT_TRUE(hostWrapper.InitializePlugin(InitializeXml()));
  host.ClearRecords();
  LogWindow log;
  EXPECT_FALSE(hostWrapper.InitializeDevices());
  EXPECT_EQ(1u, log.Count("ERROR: VDXP_GET_INQUIRY returned an empty string!"));
  EXPECT_TRUE(HostCalls(host).empty());
  EXPECT_EQ("Unknown", plugin->GetTransportModel());
}

TEST_F(StartUp, SerialNumbers) {
  ASSERT_TRUE(hostWrapper.InitializePlugin(InitializeXml()));
  // (driver's bytes, status of the read) -> serial number and device id
  const struct {
    // Building the strings with an explicit length keeps the zero bytes inside them. The 20 sevens
    // have no zero at all, so the reader has to stop at the length by itself.
    std::string bytes;
    int status;
    const char* serial;
  } cases[] = {
      {std::string("ABC\0", 4), 0, "ABC"},
      {std::string(20, '7'), 0, "77777777777777777777"},  // 20 bytes without an end
      {std::string("ABC\0", 4), 2, "Unavailable"},               // a failed read
      {std::string("\0", 1), 0, "Unavailable"},                  // an empty one
  };
  for (const auto& c : cases) {
    fake.Reset();
    host.ClearRecords();
    fake.SetText(194, "BRENVIK KT-70 2.01");
    fake.SetParBytes(290, c.bytes.data(), int(c.bytes.size()));
    // The status is tied to the read of parameter 290 alone, so the inquiry still succeeds. A
    // missing serial number does not stop the start: InitializeDevices returns true and the host
    // gets "Unavailable" as the device's id.
    if (c.status) fake.SetResult("VdxParGet(290)", c.status);
    ASSERT_TRUE(hostWrapper.InitializeDevices());
    EXPECT_EQ(c.serial, plugin->GetSerialNumber());
    EXPECT_EQ(c.serial, plugin->GetDeviceId());
    EXPECT_EQ("< DeviceConnected(\"" + std::string(c.serial) + "\")", HostCalls(host).at(0));
  }
}

// A different version is only noted in the log; the devices still start. The inquiry text is
// needed because an empty one would end the start before the version is looked at.
TEST_F(StartUp, AnotherDriverVersionLeavesANotice) {
  ASSERT_TRUE(hostWrapper.InitializePlugin(InitializeXml()));
  fake.SetText(194, "BRENVIK KT-70 2.01");
  fake.SetDriverName("Brenvik KT-70", "1, 0, 0, 1");
  LogWindow log;
  ASSERT_TRUE(hostWrapper.InitializeDevices());
  EXPECT_EQ(1u, log.Count("NOTICE: The Brenvik API version is \"1, 0, 0, 1\", but Varrow expects version "
                          "\"2.0.2018.712\"."));
  // The comparison ignores case.
  fake.SetDriverName("Brenvik KT-70", "2.0.2018.712");
  // The second window leaves out the notice of the first start, which is still in the log.
  LogWindow again;
  ASSERT_TRUE(hostWrapper.InitializeDevices());
  for (const std::string& t : again.Texts()) EXPECT_EQ(std::string::npos, t.find("NOTICE")) << t;
}

// "TRUE" turns the driver's log lines to the host on; "1" does not.
TEST_F(StartUp, OemLoggingOnlyForTrue) {
  for (const char* value : {"1", "TRUE"}) {
    SCOPED_TRACE(value);
    const bool on = std::string(value) == "TRUE";
    // Both doubles are cleared in each round, so that the second value is judged by its own calls
    // only.
    fake.Reset();
    host.ClearRecords();
    ASSERT_TRUE(hostWrapper.InitializePlugin("<InitializePlugin><LocalProgramDirectory>" + program +
                                             "</LocalProgramDirectory><OEMLoggingEnabled>" + value +
                                             "</OEMLoggingEnabled></InitializePlugin>"));
    fake.SetText(194, "BRENVIK KT-70 2.01");
    ASSERT_TRUE(hostWrapper.InitializeDevices());
    EXPECT_EQ(on, plugin->OEMLoggingEnabled());
    const std::vector<std::string> calls = fake.Calls();
    // The two driver parameters, the switch and the entry for the lines, must be set together or
    // not at all.
    EXPECT_EQ(on, Has(calls, "VdxParSet(432, 1)"));
    EXPECT_EQ(on, Has(calls, "VdxParSet(433, <entry>)"));
    EXPECT_EQ(on ? 1u : 0u, host.CountCalls("SendOEMLoggingMessage"));
    if (on) {
      EXPECT_TRUE(Has(HostCalls(host), "< SendOEMLoggingMessage(\"Fake : probing the scanner\") = 1"));
    }
  }
}

// The driver log of the driver library: its file through the trace client beside the library,
// and the logging callback when there is no trace client.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

#include "file_test_util.h"
#include "driver_dll.h"
#include "host_tools.h"

namespace {

using driver_test::Narrow;
using driver_test::Slurp;

// Global because the callback's signature has no context argument to carry a collector; the test
// using it clears it before registering the callback.
std::vector<std::string> g_logLines;
void __stdcall CollectLogLine(const char*, int, const char* text) { g_logLines.push_back(text); }

}  // namespace

TEST(DriverLogFile, TheProbeIsLoggedIntoTheDebugFolder) {
  DriverDll dll;
  ASSERT_TRUE(dll.Loaded());
  ASSERT_TRUE(CopyBuildFile(L"QelTraceDLL.dll", dll.folder, L"QelTraceDLL.dll"));
  std::string folder = Narrow(kt_test::MakeTempDir(L"driver-log"));
  ASSERT_EQ(dll.VdxParSet(415, 2), 0);
  // The pointer travels as an integer, so `folder` must be a named string that outlives the calls
  // below, not a temporary.
  ASSERT_EQ(dll.VdxParSet(416, reinterpret_cast<intptr_t>(folder.c_str())), 0);
  ASSERT_EQ(dll.VdxProbe(), 0);
  // Terminating before the file is read puts the driver's own VdxTerminate line among those
  // checked.
  ASSERT_EQ(dll.VdxTerminate(), 0);
  std::string text = Slurp(folder + "\\Brenvik KT-70.log");
  EXPECT_NE(text.find("\tVdxProbe\r\n"), std::string::npos);
  EXPECT_NE(text.find("    Driver Start - VeskOsprin \r\n"), std::string::npos);
  EXPECT_NE(text.find("\tCreateDriver = 0x"), std::string::npos);
  EXPECT_NE(text.find("\tdevname = BRENVIK KT-"), std::string::npos);
  EXPECT_NE(text.find("\tVdxTerminate\r\n"), std::string::npos);
  dll.VdxParSet(415, 0);
}

TEST(DriverLogFile, LinesReachTheCallbackWithoutTheTraceClient) {
  DriverDll dll;  // no QelTraceDLL beside it
  ASSERT_TRUE(dll.Loaded());
  g_logLines.clear();
  ASSERT_EQ(dll.VdxParSet(415, 1), 0);
  ASSERT_EQ(dll.VdxParSet(432, 1), 0);
  ASSERT_EQ(dll.VdxParSet(433, reinterpret_cast<intptr_t>(&CollectLogLine)), 0);
  ASSERT_EQ(dll.VdxProbe(), 0);
  // EXPECT from here on, so that a failure still reaches the two resets at the end.
  EXPECT_EQ(dll.VdxTerminate(), 0);
  bool probe = false, terminate = false;
  // Whole-line equality: the callback's text comes without the tab and line ending that the file
  // has. Other lines may come in between, and order is not checked.
  for (const std::string& l : g_logLines) {
    probe = probe || l == "VdxProbe";
    terminate = terminate || l == "VdxTerminate";
  }
  EXPECT_TRUE(probe);
  EXPECT_TRUE(terminate);
  dll.VdxParSet(433, 0);
  dll.VdxParSet(415, 0);
}

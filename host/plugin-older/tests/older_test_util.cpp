/*
 * Builds what a test needs to run the plug-in against the driver double, and takes it apart again.
 * Initialize makes a program folder holding the double, has the plug-in initialise from it, then
 * binds the double's exported controls and resets them. Binding has to follow initialising,
 * because Bind looks up a library already loaded in the process and loads none itself. From then
 * on Calls turns the double's recording into strings that tests can compare.
 */
#include "older_test_util.h"

#include "export_table.h"
#include "host_tools.h"

namespace older_test {

std::wstring ProgramFolderWithDriver(const wchar_t* kind, bool apiFiles) {
  const std::wstring program = kt_test::MakeTempDir(L"older-program");
  std::wstring target = program;
  if (apiFiles) {
    target += L"\\API Files";
    CreateDirectoryW(target.c_str(), nullptr);
  }
  const std::wstring source = kt_test::BinPath(std::wstring(L"fakedriver-") + kind + L"\\VeskOsprin.dll");
  CopyFileW(source.c_str(), (target + L"\\VeskOsprin.dll").c_str(), FALSE);
  // The program folder is returned, not the API Files folder below it, so the plug-in has to find
  // the driver library itself.
  return program;
}

std::string InitializeXml(const std::string& program, const std::string& data) {
  return "<InitializePlugin><LocalDataDirectory>" + data + "</LocalDataDirectory><LocalProgramDirectory>" + program +
         "</LocalProgramDirectory></InitializePlugin>";
}

std::vector<std::string> Starting(const std::vector<std::string>& lines, const std::string& prefix) {
  std::vector<std::string> found;
  for (const std::string& l : lines) {
    if (l.compare(0, prefix.size(), prefix) == 0) found.push_back(l);
  }
  return found;
}

bool FakeDriver::Bind() {
  HMODULE m = GetModuleHandleA("VeskOsprin.dll");
  if (!m) return false;
  Reset = reinterpret_cast<void (*)()>(GetProcAddress(m, "FakeReset"));
  SetResult = reinterpret_cast<void (*)(const char*, int)>(GetProcAddress(m, "FakeSetResult"));
  SetParValue = reinterpret_cast<void (*)(int, int32_t)>(GetProcAddress(m, "FakeSetParValue"));
  SetParBytes = reinterpret_cast<void (*)(int, const char*, int)>(GetProcAddress(m, "FakeSetParBytes"));
  SetDriverName = reinterpret_cast<void (*)(const char*, const char*)>(GetProcAddress(m, "FakeSetDriverName"));
  CallCount = reinterpret_cast<int (*)()>(GetProcAddress(m, "FakeCallCount"));
  GetCall = reinterpret_cast<int (*)(int, char*, int)>(GetProcAddress(m, "FakeGetCall"));
  ScriptBatch = reinterpret_cast<void (*)(int, int, int, int)>(GetProcAddress(m, "FakeScriptBatch"));
  WaitImagesReleased = reinterpret_cast<int (*)(unsigned)>(GetProcAddress(m, "FakeWaitImagesReleased"));
  // ScriptBatch and WaitImagesReleased are left out of the check, so a double without those two
  // exports still binds and leaves them null.
  return Reset && SetResult && SetParValue && SetParBytes && SetDriverName && CallCount && GetCall;
}

std::vector<std::string> FakeDriver::Calls() const {
  std::vector<std::string> calls;
  const int n = CallCount ? CallCount() : 0;
  std::vector<char> buffer(8192);
  for (int i = 0; i < n; ++i) {
    const int length = GetCall(i, buffer.data(), int(buffer.size()));
    if (length < 0) break;
    // A length of 8192 or more means that the text and its terminator did not fit: 8192 characters
    // need 8193 bytes, so the buffer grows and the call is read again.
    if (length >= int(buffer.size())) {
      buffer.resize(size_t(length) + 1);
      GetCall(i, buffer.data(), int(buffer.size()));
    }
    calls.push_back(buffer.data());
  }
  return calls;
}

void PluginFixture::SetUp() {
  plugin = new PluginMain("2.2.0");
  plugin->UseVarrowInterface(&host);
  host.SetPlugin(plugin);
  data = kt_test::MakeTempDir(L"older-data");
}

void PluginFixture::TearDown() {
  // ShutdownPlugin frees the driver, so the next test loads its own.
  plugin->ShutdownPlugin();
  // The host lets go of the plug-in before Destroy, so it keeps no pointer to a destroyed object.
  host.SetPlugin(nullptr);
  plugin->Destroy();
  PluginCallLogger::SetTarget(nullptr);
}

void PluginFixture::Initialize(const wchar_t* kind) {
  program = ProgramFolderWithDriver(kind);
  ASSERT_TRUE(plugin->InitializePlugin(InitializeXml(Narrow(program), Narrow(data)).c_str())) << [&] {
    std::string all;
    for (const std::string& c : host.Calls()) all += "\n  " + c;
    return all;
  }();
  ASSERT_TRUE(driver.Bind());
  driver.Reset();
}

}  // namespace older_test

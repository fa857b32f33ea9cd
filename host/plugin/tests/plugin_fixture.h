// The plug-in object as the host reaches it, with the driver double as its driver library: a
// program folder whose "API Files" holds a copy of the double, the host stand-in's callbacks
// handed over, the double's control exports bound in the same loaded module, and a local data
// folder of the test's own.
#pragma once
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "kt_host_stand_in.h"
#include "plugin_main.h"
#include "varrow_c_interface_wrapper.h"
#include "export_table.h"
#include "host_tools.h"
#include "plugin_test_util.h"
#include "text_convert.h"

namespace plugin_test {

using kt_test::Narrow;

inline bool Has(const std::vector<std::string>& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// The time limit of the tests' waits, in milliseconds: a hang guard only.
const uint32_t kBound = 120000;

// An XML element: `inner` between the tags of `name`.
inline std::string Group(const std::string& name, const std::string& inner) {
  return "<" + name + ">" + inner + "</" + name + ">";
}

// `text` with XML's five predefined entities replaced by their characters.
inline std::string Unescaped(std::string text) {
  const char* const entities[][2] = {{"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&apos;", "'"}, {"&amp;", "&"}};
  for (const auto& e : entities)
    for (size_t at = 0; (at = text.find(e[0], at)) != std::string::npos; at += 1)
      text.replace(at, std::char_traits<char>::length(e[0]), e[1]);
  return text;
}

// The host's calls from the plug-in, without the thread.
inline std::vector<std::string> HostCalls(kt_host::HostStandIn& host) {
  std::vector<std::string> calls;
  for (const kt_host::CallRecord& r : host.Records())
    if (r.fromPlugin) calls.push_back(r.line.substr(r.line.find(' ') + 1));
  return calls;
}

// The double's control exports, bound in a module loaded from `path`.
struct FakeDriver {
  HMODULE module = nullptr;
  void (*Reset)() = nullptr;
  void (*SetResult)(const char*, int) = nullptr;
  void (*SetParValue)(int, int32_t) = nullptr;
  void (*SetParBytes)(int, const char*, int) = nullptr;
  void (*SetDriverName)(const char*, const char*) = nullptr;
  void (*ScriptLoadProgress)(const int*, int) = nullptr;
  int (*GetCall)(int, char*, int) = nullptr;
  void (*ClearCalls)() = nullptr;
  void (*ScriptBatch)(int documents, int windows, int failDocument, int failStatus) = nullptr;
  int (*OutstandingImages)() = nullptr;
  void (*FailReadStart)(int index, int status) = nullptr;
  int (*WaitReads)(int count, unsigned boundMs) = nullptr;
  void (*HoldRelease)() = nullptr;
  int (*WaitReleaseHeld)(unsigned boundMs) = nullptr;
  void (*LetGo)() = nullptr;
  int (*WaitTerminations)(int count, unsigned boundMs) = nullptr;
  int (*Terminations)() = nullptr;

  explicit FakeDriver(const std::string& path) : module(LoadLibraryA(path.c_str())) {
    EXPECT_NE(nullptr, module) << path;
    if (!module) return;
    Bind(Reset, "FakeReset");
    Bind(SetResult, "FakeSetResult");
    Bind(SetParValue, "FakeSetParValue");
    Bind(SetParBytes, "FakeSetParBytes");
    Bind(SetDriverName, "FakeSetDriverName");
    Bind(ScriptLoadProgress, "FakeScriptLoadProgress");
    Bind(GetCall, "FakeGetCall");
    Bind(ClearCalls, "FakeClearCalls");
    Bind(ScriptBatch, "FakeScriptBatch");
    Bind(OutstandingImages, "FakeOutstandingImages");
    Bind(FailReadStart, "FakeFailReadStart");
    Bind(WaitReads, "FakeWaitReads");
    Bind(HoldRelease, "FakeHoldRelease");
    Bind(WaitReleaseHeld, "FakeWaitReleaseHeld");
    Bind(LetGo, "FakeLetGo");
    Bind(WaitTerminations, "FakeWaitTerminations");
    Bind(Terminations, "FakeTerminations");
    Reset();
  }
  ~FakeDriver() {
    if (module) FreeLibrary(module);
  }
  template <class F>
  void Bind(F& f, const char* name) {
    f = reinterpret_cast<F>(GetProcAddress(module, name));
    EXPECT_NE(nullptr, reinterpret_cast<void*>(f)) << name;
  }
  void SetText(int id, const std::string& text) { SetParBytes(id, text.c_str(), int(text.size() + 1)); }
  std::vector<std::string> Calls() const {
    std::vector<std::string> calls;
    std::vector<char> buffer(8192);
    for (int i = 0; GetCall(i, buffer.data(), int(buffer.size())) >= 0; ++i) calls.push_back(buffer.data());
    return calls;
  }
  // The calls from `from` on.
  std::vector<std::string> CallsFrom(size_t from) const {
    std::vector<std::string> all = Calls();
    return std::vector<std::string>(all.begin() + ptrdiff_t(std::min(from, all.size())), all.end());
  }
};

// A folder with "API Files\VeskOsprin.dll", a copy of the double.
inline std::string ProgramFolderWithDouble() {
  const std::wstring folder = kt_test::MakeTempDir(L"plugin-program");
  CreateDirectoryW((folder + L"\\API Files").c_str(), nullptr);
  EXPECT_TRUE(CopyFileW(kt_test::BinPath(L"fakedriver-full\\VeskOsprin.dll").c_str(),
                        (folder + L"\\API Files\\VeskOsprin.dll").c_str(), FALSE));
  return Narrow(folder);
}

inline void WriteFile(const std::string& path, const std::string& text) {
  FILE* f = fopen(path.c_str(), "wb");
  ASSERT_NE(nullptr, f) << path;
  fwrite(text.data(), 1, text.size(), f);
  fclose(f);
}

class PluginFixture : public testing::Test {
 protected:
  PluginFixture()
      : program(ProgramFolderWithDouble()),
        data(TempFolder(L"plugin-data")),
        fake(program + "\\API Files\\VeskOsprin.dll") {
    for (const char* name : kt_host::kCallbackNames)
      hostWrapper.SetVarrowFunction(name, kt_host::HostStandIn::CallbackAddress(name));
    plugin = static_cast<PluginMain*>(hostWrapper.GetPlugin());
  }

  std::string InitializeXml(bool oemLogging = false) const {
    return "<InitializePlugin><LocalDataDirectory>" + data + "</LocalDataDirectory><LocalProgramDirectory>" + program +
           "</LocalProgramDirectory><OEMLoggingEnabled>" + (oemLogging ? "True" : "false") +
           "</OEMLoggingEnabled></InitializePlugin>";
  }
  // The driver loaded and a scanner of this inquiry text probed; the double's record emptied.
  void BringUp(const std::string& inquiry = "BRENVIK  KT-S1 1.20", int32_t uv = 1, const std::string& serial = "SN100") {
    ASSERT_TRUE(hostWrapper.InitializePlugin(InitializeXml()));
    fake.SetText(194, inquiry);
    fake.SetParValue(429, uv);
    fake.SetText(290, serial);
    fake.SetDriverName("KT Fake", "2.0.2018.712");
    ASSERT_TRUE(hostWrapper.InitializeDevices());
    fake.Reset();
    host.ClearRecords();
  }

  std::string program, data;
  FakeDriver fake;
  kt_host::HostStandIn host;
  VarrowCInterfaceWrapper hostWrapper;
  PluginMain* plugin = nullptr;
};

}  // namespace plugin_test

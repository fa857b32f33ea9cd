// What the older plug-in's tests share: a program folder holding a driver library, the driver
// double's controls, and a plug-in object driven by the older host's stand-in.
#pragma once
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "older_host_stand_in.h"
#include "plugin_main.h"
#include "text_convert.h"

namespace older_test {

using kt_test::Narrow;

// A new program folder with the driver double (`kind` "full" or "partial") in "API Files", or
// beside the folder's other files when `apiFiles` is false.
std::wstring ProgramFolderWithDriver(const wchar_t* kind, bool apiFiles = true);
std::string InitializeXml(const std::string& program, const std::string& data);
// Lines of `lines` that start with `prefix`.
std::vector<std::string> Starting(const std::vector<std::string>& lines, const std::string& prefix);

// The controls of the driver double the plug-in loaded (found by the driver's file name).
struct FakeDriver {
  void (*Reset)() = nullptr;
  void (*SetResult)(const char*, int) = nullptr;
  void (*SetParValue)(int, int32_t) = nullptr;
  void (*SetParBytes)(int, const char*, int) = nullptr;
  void (*SetDriverName)(const char*, const char*) = nullptr;
  int (*CallCount)() = nullptr;
  int (*GetCall)(int, char*, int) = nullptr;
  void (*ScriptBatch)(int, int, int, int) = nullptr;
  // Waits at most boundMs for every image of the batch to be released; the images still out.
  int (*WaitImagesReleased)(unsigned boundMs) = nullptr;
  bool Bind();
  // The calls the driver double recorded ("VdxParSet(415, 0)", "VdxProbe()", ...).
  std::vector<std::string> Calls() const;
  void SetText(int id, const std::string& text) { SetParBytes(id, text.c_str(), int(text.size()) + 1); }
};

// A line of the plug-in's log ("call:", "message:", "result:", "error:"): the log may be written
// from any thread, unlike the host calls.
inline bool IsLogLine(const std::string& call) {
  for (const char* prefix : {"call:", "message:", "result:", "error:"})
    if (call.compare(0, std::char_traits<char>::length(prefix), prefix) == 0) return true;
  return false;
}

// The generic options of an EnableOptions request: `optionalDevices`, then `more`.
inline std::string Generic(const std::string& optionalDevices, const std::string& more = "") {
  return "<GenericOptions><OptionalDevices>" + optionalDevices + "</OptionalDevices>" + more + "</GenericOptions>";
}

// A plug-in object of the static library, with the host stand-in handed over.
class PluginFixture : public testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  // InitializePlugin with a program folder holding the double; binds its controls.
  void Initialize(const wchar_t* kind = L"full");

  kt_host::OlderHost host;
  PluginMain* plugin = nullptr;
  std::wstring program, data;
  FakeDriver driver;
};

}  // namespace older_test

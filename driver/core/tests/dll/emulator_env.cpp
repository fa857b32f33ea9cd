/*
 * Prepares the environment the emulated devices start from and gives tests a way to a device and
 * its recorded commands. EmulatorStateFolder sets the variables once; both the global test
 * environment and ServiceDevice call it, so they are in place before a service module is loaded
 * here.
 */
#include "emulator_env.h"

#include <gtest/gtest.h>

#include "export_table.h"
#include "host_tools.h"

const std::wstring& EmulatorStateFolder() {
  static const std::wstring folder = [] {
    std::wstring f = kt_test::MakeTempDir(L"driver-emu");
    SetEnvironmentVariableW(L"KT_EMULATOR_STATE", f.c_str());
    wchar_t model[32] = {};
    // A model already set outside is kept; the call returns 0 when the variable is missing.
    if (!GetEnvironmentVariableW(L"KT_EMULATOR_MODEL", model, 32)) SetEnvironmentVariableW(L"KT_EMULATOR_MODEL", L"KT-70");
    return f;
  }();
  return folder;
}

namespace {
// Every test of this program sees the same state folder, set before a service makes a device.
class EmulatorEnvironment : public testing::Environment {
 public:
  void SetUp() override { EmulatorStateFolder(); }
};
testing::Environment* const kEnvironment = testing::AddGlobalTestEnvironment(new EmulatorEnvironment);
}  // namespace

kt_emu::ScannerDevice* ServiceDevice(const wchar_t* module) {
  EmulatorStateFolder();
  // The module is not freed here, which keeps the returned device's code loaded.
  HMODULE m = LoadLibraryW(kt_test::BinPath(module).c_str());
  if (!m) return nullptr;
  auto get = reinterpret_cast<void*(__stdcall*)()>(GetProcAddress(m, "KtEmulatorDevice"));
  return get ? static_cast<kt_emu::ScannerDevice*>(get()) : nullptr;
}

std::vector<std::string> CommandLines(kt_emu::ScannerDevice& device) {
  std::vector<std::string> lines;
  for (const kt_emu::RecordedCommand& c : device.Recorder().Entries()) {
    // A 36-byte INQUIRY reads "12 00 00 00 24 00 <- 36".
    std::string line = kt_emu::HexBytes(c.cdb.data(), c.cdb.size());
    if (c.direction == kt_emu::Direction::In) line += " <- " + std::to_string(c.length);
    if (c.direction == kt_emu::Direction::Out)
      line += " -> " + std::to_string(c.length) + ": " + kt_emu::HexBytes(c.dataOut.data(), c.dataOut.size());
    lines.push_back(line);
  }
  return lines;
}

#include "emulator_host.h"

#include <windows.h>

#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "named_lock.h"

namespace kt_emu {

namespace {

std::wstring Env(const wchar_t* name) {
  wchar_t buf[1024];
  DWORD n = GetEnvironmentVariableW(name, buf, 1024);
  return (n > 0 && n < 1024) ? std::wstring(buf, n) : std::wstring();
}

}  // namespace

std::string Narrow(const std::wstring& s) {
  if (s.empty()) return std::string();
  int n = WideCharToMultiByte(CP_ACP, 0, s.c_str(), static_cast<int>(s.size()), nullptr, 0, nullptr, nullptr);
  std::string out(n, '\0');
  WideCharToMultiByte(CP_ACP, 0, s.c_str(), static_cast<int>(s.size()), &out[0], n, nullptr, nullptr);
  return out;
}

std::wstring Widen(const std::string& s) {
  if (s.empty()) return std::wstring();
  int n = MultiByteToWideChar(CP_ACP, 0, s.c_str(), static_cast<int>(s.size()), nullptr, 0);
  std::wstring out(n, L'\0');
  MultiByteToWideChar(CP_ACP, 0, s.c_str(), static_cast<int>(s.size()), &out[0], n);
  return out;
}

HostSettings SettingsFromEnvironment() {
  HostSettings s;
  s.model = Narrow(Env(L"KT_EMULATOR_MODEL"));
  if (s.model.empty()) s.model = "KT-70";
  s.batchFile = Narrow(Env(L"KT_EMULATOR_BATCH"));
  s.mutation = Narrow(Env(L"KT_EMULATOR_MUTATE"));
  s.stateFolder = Env(L"KT_EMULATOR_STATE");
  if (s.stateFolder.empty()) {
    wchar_t temp[MAX_PATH + 1];
    DWORD n = GetTempPathW(MAX_PATH + 1, temp);
    s.stateFolder = std::wstring(temp, n) + L"KtEmulatorState";
  }
  while (!s.stateFolder.empty() && (s.stateFolder.back() == L'\\' || s.stateFolder.back() == L'/'))
    s.stateFolder.pop_back();
  return s;
}

std::shared_ptr<ScannerDevice> CreateDevice(const HostSettings& settings, std::string* error) {
  const ModelProfile* profile = FindProfile(settings.model);
  if (!profile) {
    if (error) *error = "unknown scanner model \"" + settings.model + "\"";
    return nullptr;
  }
  auto device = std::make_shared<ScannerDevice>(*profile);
  device->SetClock(std::make_shared<SystemClock>());
  if (!settings.batchFile.empty()) {
    std::vector<DocumentSpec> docs;
    std::string why;
    if (LoadBatchFile(settings.batchFile, docs, &why)) device->LoadHopper(std::move(docs));
    else if (error) *error = why;
  }
  if (!settings.stateFolder.empty()) {
    CreateDirectoryW(settings.stateFolder.c_str(), nullptr);
    std::wstring file = settings.stateFolder + L"\\" + Widen(StateFileName(*profile));
    device->AttachStore(std::make_unique<StateStore>(
        Narrow(file), std::make_unique<NamedMutexLock>(MutexNameFor(L"State", file))));
  }
  if (!settings.mutation.empty()) {
    ScannerDevice::AnswerMutation m;
    long long fields[5] = {0, -1, -1, 7, 1};
    const char* p = settings.mutation.c_str();
    for (int i = 0; i < 5; ++i) {
      char* end = nullptr;
      const long long v = std::strtoll(p, &end, 0);
      if (end == p) break;
      fields[i] = v;
      if (*end != ',') break;
      p = end + 1;
    }
    m.seed = uint64_t(fields[0]);
    m.opcode = int(fields[1]);
    m.dataType = int(fields[2]);
    m.kinds = unsigned(fields[3]);
    m.every = unsigned(fields[4] > 0 ? fields[4] : 1);
    device->SetAnswerMutation(m);
  }
  // The unit's sensors from a file of key-value lines, when one is named (KT-40/KT-70).
  const std::wstring sensorFile = Env(L"KT_EMULATOR_SENSOR");
  if (!sensorFile.empty() && device->Sensor()) {
    std::vector<uint8_t> bytes;
    std::string why;
    if (!ReadFileBytes(Narrow(sensorFile), bytes)) why = "the sensor file cannot be read";
    else ParseSensorUnit(std::string(bytes.begin(), bytes.end()), device->Sensor()->unit, &why);
    if (!why.empty() && error) *error = why;
  }
  // The KT-S1's capability list from a file, when one is named.
  wchar_t capabilities[MAX_PATH + 1] = {};
  DWORD n = GetEnvironmentVariableW(L"KT_EMULATOR_CAPABILITIES", capabilities, MAX_PATH);
  if (n > 0 && n < MAX_PATH) {
    std::vector<uint8_t> json;
    if (ReadFileBytes(Narrow(capabilities), json)) device->SetCapabilityList(std::string(json.begin(), json.end()));
    else if (error) *error = "the capability list cannot be read";
  }
  return device;
}

namespace {

// The process variable that holds how many documents the hopper of this module's device still
// held when the module was unloaded: a device made again in the same process (a program that
// ends the driver and probes again) finds what was left, not the batch anew.
std::wstring HopperVariable() {
  HMODULE self = nullptr;
  wchar_t path[MAX_PATH] = {};
  GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                     reinterpret_cast<LPCWSTR>(&HopperVariable), &self);
  GetModuleFileNameW(self, path, MAX_PATH);
  std::wstring name = path;
  const size_t slash = name.find_last_of(L"\\/");
  if (slash != std::wstring::npos) name.erase(0, slash + 1);
  return L"KT_EMULATOR_HOPPER_LEFT_" + name;
}

// True while the process is ending: its other threads are gone, wherever they were.
bool ProcessEnding() {
  typedef BOOLEAN(WINAPI * ShutdownFn)();
  static const ShutdownFn shutdown =
      reinterpret_cast<ShutdownFn>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "RtlDllShutdownInProgress"));
  return shutdown && shutdown();
}

struct DeviceHolder {
  std::mutex lock;
  std::shared_ptr<ScannerDevice> device;
  ~DeviceHolder() {
    if (!device) return;
    if (ProcessEnding()) {
      // A thread ended in the middle of a command still holds the device's lock: the device is
      // left as it is (the process's memory goes with it; its state file is written through).
      new std::shared_ptr<ScannerDevice>(std::move(device));
      return;
    }
    SetEnvironmentVariableW(HopperVariable().c_str(), std::to_wstring(device->HopperCount()).c_str());
  }
};

void KeepWhatWasLeft(ScannerDevice& device) {
  const std::wstring left = Env(HopperVariable().c_str());
  if (left.empty()) return;
  const size_t keep = size_t(_wtoi(left.c_str()));
  std::vector<DocumentSpec> docs = device.Hopper();
  if (keep < docs.size()) docs.erase(docs.begin(), docs.end() - std::ptrdiff_t(keep));
  device.LoadHopper(std::move(docs));
}

}  // namespace

std::shared_ptr<ScannerDevice> ProcessDevice() {
  static DeviceHolder holder;
  std::lock_guard<std::mutex> g(holder.lock);
  if (!holder.device) {
    holder.device = CreateDevice(SettingsFromEnvironment());
    if (!holder.device) holder.device = CreateDevice(HostSettings{"KT-70", "", SettingsFromEnvironment().stateFolder});
    if (holder.device) KeepWhatWasLeft(*holder.device);
  }
  return holder.device;
}

std::string FriendlyName(const ModelProfile& profile) { return "BRENVIK " + profile.product + " USB"; }

}  // namespace kt_emu

/*
 * Keeps one application object per module in a locked map, and a per-thread module handle that
 * decides where resources are looked up. A FrameApp enters itself in the map when constructed, so
 * a global object is already there when RunProgram or DllEntry looks it up and drives Start and
 * Exit. ModuleSwitch changes the thread's module for a scope, which FrameResourceModule and
 * Current then follow. The profile methods open and close a registry key on each call and need a
 * non-empty key from SetProfileKey first.
 */
#include "frame_app.h"

#include <commctrl.h>
#include <objbase.h>

#include <map>
#include <mutex>

#include "frame_dialog.h"

namespace {
std::mutex g_appsLock;
// Built on the first call, so a FrameApp global constructed early in start-up still finds a usable
// map. Callers hold g_appsLock.
std::map<HINSTANCE, FrameApp*>& Apps() {
  static std::map<HINSTANCE, FrameApp*> apps;
  return apps;
}
// Null means that no switch is active in this thread.
thread_local HINSTANCE t_resourceModule = nullptr;

AString ModuleBaseName(HINSTANCE module) {
  char path[MAX_PATH] = {};
  GetModuleFileNameA(module, path, MAX_PATH);
  AString name(path);
  // For "C:\Apps\tool.v2.exe" the last separator is at 7, leaving "tool.v2.exe"; cutting at the
  // last dot gives "tool.v2".
  const int slash = name.ReverseFind('\\') > name.ReverseFind('/') ? name.ReverseFind('\\') : name.ReverseFind('/');
  name = name.Mid(slash + 1);
  const int dot = name.ReverseFind('.');
  if (dot > 0) name = name.Left(dot);
  return name;
}
}  // namespace

FrameObject::~FrameObject() = default;

HINSTANCE FrameModuleOf(const void* address) {
  HMODULE module = nullptr;
  // The reference count is left alone, so the caller has no handle to free.
  GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                     static_cast<const char*>(address), &module);
  return module;
}

HINSTANCE FrameResourceModule() { return t_resourceModule ? t_resourceModule : GetModuleHandleA(nullptr); }

ModuleSwitch::ModuleSwitch(HINSTANCE module) : m_previous(t_resourceModule) { t_resourceModule = module; }
ModuleSwitch::~ModuleSwitch() { t_resourceModule = m_previous; }

// The object's own address identifies the module, which works because it is a global inside that
// module's image. A second object in the same module replaces the first in the map.
FrameApp::FrameApp() : m_module(FrameModuleOf(this)), m_name(ModuleBaseName(m_module)) {
  std::lock_guard<std::mutex> lock(g_appsLock);
  Apps()[m_module] = this;
}

FrameApp::~FrameApp() {
  if (m_comStarted) CoUninitialize();
  std::lock_guard<std::mutex> lock(g_appsLock);
  auto it = Apps().find(m_module);
  // Another object may have taken this module's entry since, and that one must stay.
  if (it != Apps().end() && it->second == this) Apps().erase(it);
}

bool FrameApp::Start() { return false; }
int FrameApp::Exit() { return 0; }

FrameApp* FrameApp::ForModule(HINSTANCE module) {
  std::lock_guard<std::mutex> lock(g_appsLock);
  auto it = Apps().find(module);
  return it == Apps().end() ? nullptr : it->second;
}

FrameApp* FrameApp::Current() {
  if (FrameApp* app = ForModule(FrameResourceModule())) return app;
  return ForModule(GetModuleHandleA(nullptr));
}

int FrameApp::RunProgram(HINSTANCE module) {
  FrameApp* app = ForModule(module);
  if (!app) return -1;
  if (app->Start()) {
    // GetMessage gives 0 for WM_QUIT and -1 for an error; both end the loop.
    MSG msg;
    while (GetMessageA(&msg, nullptr, 0, 0) > 0) FrameDispatchMessage(&msg);
  }
  return app->Exit();
}

BOOL FrameApp::DllEntry(HINSTANCE module, DWORD reason) {
  FrameApp* app = ForModule(module);
  if (!app) return TRUE;
  if (reason == DLL_PROCESS_ATTACH) {
    // Without the switch, resources loaded in Start would resolve to the host program.
    ModuleSwitch use(module);
    app->Start();
  } else if (reason == DLL_PROCESS_DETACH) {
    ModuleSwitch use(module);
    app->Exit();
  }
  return TRUE;
}

void FrameApp::SetProfileKey(const char* key) { m_profileKey = key ? key : ""; }

// Key "Suite", name "Viewer" and section "Window" give "Software\Suite\Viewer\Window"; a null or
// empty section stops at "Viewer".
AString FrameApp::SectionPath(const char* section) const {
  AString path("Software\\");
  path += m_profileKey;
  path += "\\";
  path += m_name;
  if (section && *section) {
    path += "\\";
    path += section;
  }
  return path;
}

int FrameApp::ReadProfileInt(const char* section, const char* entry, int defaultValue) const {
  if (m_profileKey.IsEmpty() || !entry) return defaultValue;
  DWORD value = 0, size = sizeof value, type = 0;
  HKEY key;
  if (RegOpenKeyExA(HKEY_CURRENT_USER, SectionPath(section), 0, KEY_READ, &key) != ERROR_SUCCESS) return defaultValue;
  const LONG r = RegQueryValueExA(key, entry, nullptr, &type, reinterpret_cast<BYTE*>(&value), &size);
  RegCloseKey(key);
  // The type is checked too, because the text "abc" with its terminator also fills four bytes.
  return r == ERROR_SUCCESS && type == REG_DWORD && size == sizeof value ? int(value) : defaultValue;
}

AString FrameApp::ReadProfileString(const char* section, const char* entry, const char* defaultValue) const {
  if (m_profileKey.IsEmpty() || !entry) return AString(defaultValue);
  HKEY key;
  if (RegOpenKeyExA(HKEY_CURRENT_USER, SectionPath(section), 0, KEY_READ, &key) != ERROR_SUCCESS)
    return AString(defaultValue);
  DWORD type = 0, size = 0;
  AString result(defaultValue);
  if (RegQueryValueExA(key, entry, nullptr, &type, nullptr, &size) == ERROR_SUCCESS && (type == REG_SZ || type == REG_EXPAND_SZ)) {
    // The extra byte leaves room for a terminator when the stored text has none.
    char* buffer = new char[size + 1];
    if (RegQueryValueExA(key, entry, nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size) == ERROR_SUCCESS) {
      buffer[size] = 0;
      result = buffer;
    }
    delete[] buffer;
  }
  RegCloseKey(key);
  return result;
}

bool FrameApp::WriteProfileInt(const char* section, const char* entry, int value) {
  if (m_profileKey.IsEmpty() || !entry) return false;
  HKEY key;
  if (RegCreateKeyExA(HKEY_CURRENT_USER, SectionPath(section), 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr) !=
      ERROR_SUCCESS)
    return false;
  const DWORD v = DWORD(value);
  const LONG r = RegSetValueExA(key, entry, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v), sizeof v);
  RegCloseKey(key);
  return r == ERROR_SUCCESS;
}

bool FrameApp::WriteProfileString(const char* section, const char* entry, const char* value) {
  if (m_profileKey.IsEmpty() || !entry) return false;
  HKEY key;
  if (RegCreateKeyExA(HKEY_CURRENT_USER, SectionPath(section), 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr) !=
      ERROR_SUCCESS)
    return false;
  LONG r;
  if (value)
    r = RegSetValueExA(key, entry, 0, REG_SZ, reinterpret_cast<const BYTE*>(value), DWORD(lstrlenA(value) + 1));
  else
    r = RegDeleteValueA(key, entry);  // a null value removes the entry
  RegCloseKey(key);
  // Removing an entry that does not exist also reports false.
  return r == ERROR_SUCCESS;
}

bool FrameApp::EnableControlHosting() {
  if (m_comStarted) return true;
  const HRESULT hr = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  m_comStarted = SUCCEEDED(hr);
  // In the changed-mode case COM already runs in this thread under another model; m_comStarted
  // stays false, so the destructor does not undo an initialisation it did not make.
  return m_comStarted || hr == RPC_E_CHANGED_MODE;
}

void FrameApp::InitCommonControls() {
  INITCOMMONCONTROLSEX init = {sizeof init, ICC_WIN95_CLASSES | ICC_INTERNET_CLASSES | ICC_STANDARD_CLASSES};
  InitCommonControlsEx(&init);
}

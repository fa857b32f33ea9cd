/*
 * Keeps the tool's process-wide state and wraps the platform calls its dialogs share: the log, the
 * profile, the INI file, scaled waits, device notifications and the access-word check. Each INI
 * access starts from the module path; when that is unknown, reads fall back to the default or to
 * nothing and writes do nothing. One mutex guards the log path, and both log functions hold it for
 * their whole run. For an access check, LoadVerifiers supplies the list and MatchAccessWord
 * derives one hash per verifier until one matches.
 */
#include "tool_services.h"

#include <bcrypt.h>

#include <dbt.h>

#include <atomic>
#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "tool_profile.h"
#include "appframe.h"

namespace {
// Borrowed: nothing here deletes the scanner, so whoever sets it must keep it alive while it is in
// use, and users must expect null before that.
CScanner* g_scanner = nullptr;
int g_userLevel = 0;

// Created before the application object and destroyed after it (function statics of a module
// that the application's constructor does not reach).
std::mutex& LogLock() {
  static std::mutex lock;
  return lock;
}
std::string& LogPath() {
  static std::string path;
  return path;
}
}  // namespace

CScanner* GetScanner() { return g_scanner; }
void SetToolScanner(CScanner* scanner) { g_scanner = scanner; }
int GetUserLevel() { return g_userLevel; }
void SetToolUserLevel(int level) { g_userLevel = level; }

// The deletion happens under the same lock as the path change, so no WriteLog of another thread
// can add a line in between. A null path counts as empty.
void SetLogFile(const char* path) {
  std::lock_guard<std::mutex> hold(LogLock());
  LogPath() = path ? path : "";
  if (!LogPath().empty()) DeleteFileA(LogPath().c_str());
}

int WriteLog(const char* format, ...) {
  std::lock_guard<std::mutex> hold(LogLock());
  char buffer[1024];
  va_list args;
  va_start(args, format);
  // The text is formatted even with logging off, because the result is its length. Text over 1023
  // characters is cut in the file, while n still counts its full length.
  const int n = std::vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  if (n < 0) return 0;
  if (LogPath().empty()) return n;
  const std::string text = tool_rules::LogText(buffer);
  HANDLE file = CreateFileA(LogPath().c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return n;
  // OPEN_ALWAYS leaves the pointer at the start of an existing file; without this move each entry
  // would overwrite the first ones.
  SetFilePointer(file, 0, nullptr, FILE_END);
  SYSTEMTIME t;
  GetLocalTime(&t);
  char header[96];
  // The month, day and hour are padded with blanks and the smaller units with zeros, so nine
  // o'clock and five minutes reads " 9:05". The thread id fills eight hexadecimal places, which
  // keeps the texts in one column.
  const int h = std::snprintf(header, sizeof header, "%4d/%2d/%2d %2d:%02d:%02d.%03d   ID(%8lX) : ", t.wYear, t.wMonth,
                              t.wDay, t.wHour, t.wMinute, t.wSecond, t.wMilliseconds,
                              static_cast<unsigned long>(GetCurrentThreadId()));
  DWORD written = 0;
  WriteFile(file, header, DWORD(h), &written, nullptr);
  WriteFile(file, text.data(), DWORD(text.size()), &written, nullptr);
  CloseHandle(file);
  return n;
}

// The profile: the framework's profile of the application when it has a key, else the same
// place directly (tool_profile.h).
namespace {
// Asked anew at every profile call, so calls made before the application has its key take the
// direct route and later ones go through the framework.
FrameApp* ProfileApp() {
  FrameApp* app = FrameApp::Current();
  return app && !app->ProfileKey().IsEmpty() ? app : nullptr;
}
}  // namespace

int GetProfileIntValue(const char* section, const char* key, int defaultValue) {
  if (FrameApp* app = ProfileApp()) return app->ReadProfileInt(section, key, defaultValue);
  return ReadToolProfileInt(section, key, defaultValue);
}

std::string GetProfileStringValue(const char* section, const char* key, const char* defaultValue) {
  if (FrameApp* app = ProfileApp()) return app->ReadProfileString(section, key, defaultValue).c_str();
  return ReadToolProfileString(section, key, defaultValue);
}

void WriteProfileIntValue(const char* section, const char* key, int value) {
  if (FrameApp* app = ProfileApp()) {
    app->WriteProfileInt(section, key, value);
    return;
  }
  WriteToolProfileInt(section, key, value);
}

void WriteProfileStringValue(const char* section, const char* key, const char* value) {
  if (FrameApp* app = ProfileApp()) {
    app->WriteProfileString(section, key, value);
    return;
  }
  WriteToolProfileString(section, key, value);
}

std::string GetModulePath() {
  char path[260] = {};
  const DWORD n = GetModuleFileNameA(nullptr, path, 260);
  // A path that does not fit makes the call return the buffer size, 260, so a cut path is reported
  // as empty instead of being used.
  return n && n < 260 ? std::string(path) : std::string();
}

// The result has no trailing backslash: "C:\Tool\a.exe" gives "C:\Tool". A path without a
// backslash comes back whole.
std::string GetModuleFolder() {
  std::string path = GetModulePath();
  const size_t slash = path.find_last_of('\\');
  if (slash == std::string::npos || slash == 0) return path;
  return path.substr(0, slash);
}

std::string GetFileVersionText(const std::string& path) {
  DWORD handle = 0;
  const DWORD size = GetFileVersionInfoSizeA(path.c_str(), &handle);
  if (!size) return std::string();
  std::vector<char> block(size);
  if (!GetFileVersionInfoA(path.c_str(), 0, size, block.data())) return std::string();
  WORD* translation = nullptr;
  UINT length = 0;
  // The length is in bytes, and one language and code page pair takes four. Only the first pair is
  // used: 0x0409 and 0x04B0 lead to the query "\StringFileInfo\040904b0\FileVersion".
  if (!VerQueryValueA(block.data(), "\\VarFileInfo\\Translation", reinterpret_cast<void**>(&translation), &length) ||
      length < 4)
    return std::string();
  char query[64];
  std::snprintf(query, sizeof query, "\\StringFileInfo\\%04x%04x\\FileVersion", translation[0], translation[1]);
  char* text = nullptr;
  // The text points into the block, so it has to be copied into the returned string before the
  // block goes.
  if (!VerQueryValueA(block.data(), query, reinterpret_cast<void**>(&text), &length) || !text) return std::string();
  return text;
}

std::string GetToolIniPath() {
  std::string path = GetModulePath();
  // Also catches the empty path of a failed lookup, for which the subtraction below would wrap.
  if (path.size() < 3) return std::string();
  return path.substr(0, path.size() - 3) + "ini";
}

namespace {
// A section name as the profile calls are given it: without the blanks around it. The calls look
// a section up without them anyway, but Wine keeps a section it creates under the name as given,
// trailing blanks and all, and then no longer finds it: the model section (the product text with
// its trailing blanks) was written a second time into the file, and the next read found the old
// value, so the menu ran the program stored before. Files that hold the name with its blanks
// are read as before.
std::string SectionName(const char* section) {
  std::string name = section ? section : "";
  const size_t first = name.find_first_not_of(' ');
  if (first == std::string::npos) return std::string();
  return name.substr(first, name.find_last_not_of(' ') - first + 1);
}
}  // namespace

void ReadToolIniString(const char* section, const char* key, const char* defaultValue, char* buffer, DWORD size) {
  const std::string ini = GetToolIniPath();
  if (ini.empty()) {
    // Without an INI path the caller still gets a terminated buffer holding the default, cut to
    // fit. A size of zero leaves the buffer untouched.
    if (size) lstrcpynA(buffer, defaultValue, int(size));
    return;
  }
  // A null section is passed on as null, since the platform then lists the section names; an empty
  // string would not ask for that. The trimmed temporary lives until the call returns.
  GetPrivateProfileStringA(section ? SectionName(section).c_str() : nullptr, key, defaultValue, buffer, size, ini.c_str());
}

std::string ReadToolIniText(const char* section, const char* key, const char* defaultValue, DWORD size) {
  // At least one zero byte is kept, so that even a size of 0 yields a terminated, empty text.
  std::vector<char> buffer(size ? size : 1, '\0');
  ReadToolIniString(section, key, defaultValue, buffer.data(), size);
  return buffer.data();
}

void WriteToolIniString(const char* section, const char* key, const char* value) {
  const std::string ini = GetToolIniPath();
  if (ini.empty()) return;
  // A null value deletes the key, and a null key deletes the whole section, as the platform call
  // defines.
  WritePrivateProfileStringA(section ? SectionName(section).c_str() : nullptr, key, value, ini.c_str());
}

namespace {
std::string TrimBlanks(const std::string& text) {
  const size_t b = text.find_first_not_of(" \t");
  if (b == std::string::npos) return std::string();
  // The carriage return is dropped at the end only, because lines are split at the line feed and
  // keep it there.
  return text.substr(b, text.find_last_not_of(" \t\r") - b + 1);
}
bool SameName(const std::string& a, const std::string& b) { return lstrcmpiA(a.c_str(), b.c_str()) == 0; }
}  // namespace

std::string ReadToolIniRaw(const std::string& section, const std::string& key) {
  const std::string ini = GetToolIniPath();
  HANDLE file = ini.empty() ? INVALID_HANDLE_VALUE
                            : CreateFileA(ini.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                          OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return std::string();
  // Reading ends at the end of the file, at an error or once about 1 MiB is held, which bounds the
  // memory used.
  std::string text;
  char buffer[4096];
  DWORD read = 0;
  while (ReadFile(file, buffer, sizeof buffer, &read, nullptr) && read && text.size() < (1u << 20)) text.append(buffer, read);
  CloseHandle(file);
  bool inSection = false;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    const std::string line = TrimBlanks(text.substr(start, end - start));
    start = end + 1;
    if (!line.empty() && line[0] == '[') {
      const size_t close = line.find(']');
      // Every bracket line closes the section before it, even one without "]". For "[ Run ]" the
      // bracket is found at 6, five characters are taken and trimming leaves "Run".
      inSection = close != std::string::npos && SameName(TrimBlanks(line.substr(1, close - 1)), TrimBlanks(section));
      continue;
    }
    // Only the first "=" splits the line, so Cmd="a.exe" /x=1 keeps everything after it, quotes
    // included. The first matching key wins.
    const size_t equals = line.find('=');
    if (inSection && equals != std::string::npos && SameName(TrimBlanks(line.substr(0, equals)), key))
      return TrimBlanks(line.substr(equals + 1));
  }
  return std::string();
}

namespace {
std::atomic<DWORD> g_periodDivisor{1};
std::atomic<DWORD> g_limitDivisor{1};

// Zero stays zero, but a short wait must not vanish: 200 by 50 gives 4, while 10 by 50 would give
// 0 and is raised to 1.
DWORD Divided(DWORD milliseconds, DWORD divisor) {
  if (!milliseconds) return 0;
  const DWORD shortened = milliseconds / (divisor ? divisor : 1);
  return shortened ? shortened : 1;
}
}  // namespace

void SetToolTimeScale(const ToolTimeScale& scale) {
  g_periodDivisor = scale.periodDivisor ? scale.periodDivisor : 1;
  g_limitDivisor = scale.limitDivisor ? scale.limitDivisor : 1;
}

ToolTimeScale GetToolTimeScale() {
  ToolTimeScale scale;
  scale.periodDivisor = g_periodDivisor;
  scale.limitDivisor = g_limitDivisor;
  return scale;
}

DWORD ToolPeriod(DWORD milliseconds) { return Divided(milliseconds, g_periodDivisor); }

void ToolSleep(DWORD milliseconds) { Sleep(ToolPeriod(milliseconds)); }

DWORD ToolLimit(DWORD milliseconds) { return Divided(milliseconds, g_limitDivisor); }

BOOL IsWindowsNT() {
  OSVERSIONINFOA info = {};
  // The call fails unless the structure states its own size first.
  info.dwOSVersionInfoSize = sizeof info;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  if (!GetVersionExA(&info)) return FALSE;
#pragma GCC diagnostic pop
  return info.dwPlatformId == VER_PLATFORM_WIN32_NT;
}

DeviceNotification::~DeviceNotification() {
  // Must come before the library is released, as the unregister function lies in it.
  Unregister();
  if (m_user32) FreeLibrary(m_user32);
}

void DeviceNotification::Register(HWND window) {
  // While a registration stands, another call changes nothing, not even the window; Unregister has
  // to come first.
  if (m_notify || !IsWindowsNT()) return;
  if (!m_user32) m_user32 = LoadLibraryA("user32.dll");
  if (!m_user32) return;
  const RegisterFn registerFn = reinterpret_cast<RegisterFn>(GetProcAddress(m_user32, "RegisterDeviceNotificationA"));
  m_unregister = reinterpret_cast<UnregisterFn>(GetProcAddress(m_user32, "UnregisterDeviceNotification"));
  // Both functions are required before registering, so that no registration is made that could not
  // be undone.
  if (!registerFn || !m_unregister) return;
  DEV_BROADCAST_DEVICEINTERFACE_A filter = {};
  // The size of the structure with a one-character name: 28 bytes before the name, the character
  // and padding to a multiple of four.
  filter.dbcc_size = 32;
  filter.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
  filter.dbcc_classguid = {0x6BDD1FC6, 0x810F, 0x11D0, {0xBE, 0xC7, 0x08, 0x00, 0x2B, 0xE2, 0x09, 0x2F}};
  m_notify = registerFn(window, &filter, DEVICE_NOTIFY_WINDOW_HANDLE);
}

void DeviceNotification::Unregister() {
  if (m_notify && m_unregister) m_unregister(m_notify);
  // Clearing the handle makes a second call harmless and lets Register work again.
  m_notify = nullptr;
}

std::string DeviceInterfaceName(DWORD_PTR eventData) {
  const DEV_BROADCAST_HDR* header = reinterpret_cast<const DEV_BROADCAST_HDR*>(eventData);
  const size_t nameAt = offsetof(DEV_BROADCAST_DEVICEINTERFACE_A, dbcc_name);
  if (!header || header->dbch_devicetype != DBT_DEVTYP_DEVICEINTERFACE || header->dbch_size <= nameAt) return "";
  const char* name = reinterpret_cast<const DEV_BROADCAST_DEVICEINTERFACE_A*>(eventData)->dbcc_name;
  // The name is read only up to the record's stated end, even without a terminator: a size of 40
  // with the name at 28 allows at most 12 characters.
  return std::string(name, strnlen(name, header->dbch_size - nameAt));
}

std::vector<tool_rules::Verifier> LoadVerifiers() {
  std::vector<tool_rules::Verifier> verifiers;
  const std::string ini = GetToolIniPath();
  bool any = false;
  for (int i = 1; !ini.empty() && i <= 64; ++i) {
    char key[32];
    std::snprintf(key, sizeof key, "Verifier%d", i);
    char text[512] = {};
    GetPrivateProfileStringA("UserLevels", key, "", text, sizeof text, ini.c_str());
    // The first missing or empty number ends the list, so entries after a gap are not read.
    if (!*text) break;
    // Set before parsing: an INI whose entries are all unreadable gives an empty list, not the
    // defaults.
    any = true;
    tool_rules::Verifier v;
    if (tool_rules::ParseVerifier(text, &v)) verifiers.push_back(v);
  }
  if (any) return verifiers;
  for (const std::string& text : tool_rules::DefaultVerifierTexts()) {
    tool_rules::Verifier v;
    if (tool_rules::ParseVerifier(text, &v)) verifiers.push_back(v);
  }
  return verifiers;
}

bool DeriveVerifierHash(const std::string& word, const std::vector<uint8_t>& salt, uint32_t iterations,
                        std::vector<uint8_t>* hash) {
  BCRYPT_ALG_HANDLE algorithm = nullptr;
  // PBKDF2 needs the provider opened for HMAC, which this flag does.
  if (BCryptOpenAlgorithmProvider(&algorithm, BCRYPT_SHA256_ALGORITHM, nullptr, BCRYPT_ALG_HANDLE_HMAC_FLAG) != 0)
    return false;
  hash->assign(32, 0);
  std::vector<uint8_t> password(word.begin(), word.end());
  const NTSTATUS status = BCryptDeriveKeyPBKDF2(
      algorithm, password.empty() ? nullptr : password.data(), ULONG(password.size()),
      const_cast<PUCHAR>(salt.empty() ? nullptr : salt.data()), ULONG(salt.size()), iterations, hash->data(), 32, 0);
  // Writing through a volatile pointer keeps the compiler from dropping the wipe of a buffer that
  // is about to be freed.
  for (uint8_t& b : password) *static_cast<volatile uint8_t*>(&b) = 0;
  BCryptCloseAlgorithmProvider(algorithm, 0);
  return status == 0;
}

int MatchAccessWord(const std::string& entered, const std::vector<tool_rules::Verifier>& verifiers) {
  std::string word = entered;
  tool_rules::UpperCase(word);
  int level = 0;
  for (const tool_rules::Verifier& v : verifiers) {
    std::vector<uint8_t> hash;
    // A failed derivation only skips this verifier; if all fail, the level stays 0.
    if (!DeriveVerifierHash(word, v.salt, v.iterations, &hash)) continue;
    uint8_t difference = 0;
    // Differences are gathered over all 32 bytes, so the loop takes the same steps wherever the
    // first mismatch lies. Each verifier's hash must hold 32 bytes.
    for (size_t i = 0; i < 32; ++i) difference |= uint8_t(hash[i] ^ v.hash[i]);
    if (difference == 0) {
      level = v.level;
      break;
    }
  }
  tool_rules::Wipe(word);
  return level;
}

int ToolMessageBox(const std::string& text, UINT type) { return FrameMessageBox(text.c_str(), nullptr, type); }

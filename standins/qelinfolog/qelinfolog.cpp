// The info-log library: diagnostic lines of a module appended to one text file.
//
// The file is named by the environment variable KT_INFOLOG_FILE when a handle is made; without
// it the log is off (level questions answer 0, lines are dropped). Each line is written as UTF-8:
//   <thread name or id>\t<level>\t<text>\r\n
// Level 1 and level 2 are on whenever the file is named. A level word with bit 30 set is a
// question ("is this level on?"), answered 1 or 0; the text is then not used.
#include <windows.h>

#include <map>
#include <new>
#include <mutex>
#include <string>

namespace {

struct InfoHandle {
  HMODULE module = nullptr;
  std::wstring path;
  std::wstring registered;
  std::mutex lock;
  std::map<DWORD, std::wstring> threadNames;
};

const DWORD kQuestion = 0x40000000;

InfoHandle* From(HANDLE h) { return static_cast<InfoHandle*>(h); }

std::string Utf8(const std::wstring& w) {
  int n = WideCharToMultiByte(CP_UTF8, 0, w.c_str(), int(w.size()), nullptr, 0, nullptr, nullptr);
  std::string s(size_t(n > 0 ? n : 0), '\0');
  if (n > 0) WideCharToMultiByte(CP_UTF8, 0, w.c_str(), int(w.size()), &s[0], n, nullptr, nullptr);
  return s;
}

}  // namespace

extern "C" {

HANDLE __stdcall QelInfoCreateInfoHandle(HMODULE module) {
  auto* h = new (std::nothrow) InfoHandle;
  if (!h) return nullptr;
  h->module = module;
  wchar_t path[MAX_PATH + 1] = {};
  DWORD n = GetEnvironmentVariableW(L"KT_INFOLOG_FILE", path, MAX_PATH);
  if (n > 0 && n < MAX_PATH) h->path = path;
  return h;
}

void __stdcall QelInfoReleaseInfoHandle(HANDLE handle) { delete From(handle); }

BOOL __stdcall QelInfoSetThreadNameW(HANDLE handle, LPCWSTR name, DWORD threadId) {
  InfoHandle* h = From(handle);
  if (!h || !name) return FALSE;
  std::lock_guard<std::mutex> guard(h->lock);
  h->threadNames[threadId ? threadId : GetCurrentThreadId()] = name;
  return TRUE;
}

DWORD __stdcall QelInfoGetThreadNameW(HANDLE handle, LPWSTR name, DWORD size) {
  InfoHandle* h = From(handle);
  if (!h || !name || size == 0) return 0;
  std::lock_guard<std::mutex> guard(h->lock);
  auto it = h->threadNames.find(GetCurrentThreadId());
  std::wstring text = it == h->threadNames.end() ? std::wstring() : it->second;
  if (text.size() >= size) text.resize(size - 1);
  wcscpy(name, text.c_str());
  return DWORD(text.size());
}

BOOL __stdcall QelInfoRemoveThreadName(HANDLE handle, DWORD threadId) {
  InfoHandle* h = From(handle);
  if (!h) return FALSE;
  std::lock_guard<std::mutex> guard(h->lock);
  return h->threadNames.erase(threadId ? threadId : GetCurrentThreadId()) > 0;
}

BOOL __stdcall QelInfoRegisterModuleW(HANDLE handle, LPCWSTR name) {
  InfoHandle* h = From(handle);
  if (!h || !name) return FALSE;
  std::lock_guard<std::mutex> guard(h->lock);
  h->registered = name;
  return TRUE;
}

DWORD __stdcall QelInfoGetLogPathW(HANDLE handle, LPWSTR path, DWORD size) {
  InfoHandle* h = From(handle);
  if (!h || !path || size <= h->path.size()) return 0;
  wcscpy(path, h->path.c_str());
  return DWORD(h->path.size());
}

// The log settings have no dialog of their own here.
int __stdcall QelInfoShowDialog(HANDLE, HWND) { return 0; }

int __stdcall QelInfoWriteLogW(HANDLE handle, LPCWSTR text, DWORD level) {
  InfoHandle* h = From(handle);
  if (!h) return 0;
  const bool on = !h->path.empty() && (level & 0xFFFF) >= 1 && (level & 0xFFFF) <= 2;
  if (level & kQuestion) return on ? 1 : 0;
  if (!on || !text) return 0;
  std::lock_guard<std::mutex> guard(h->lock);
  auto it = h->threadNames.find(GetCurrentThreadId());
  std::wstring line = it != h->threadNames.end() ? it->second : std::to_wstring(GetCurrentThreadId());
  line += L"\t" + std::to_wstring(level & 0xFFFF) + L"\t" + text + L"\r\n";
  const std::string bytes = Utf8(line);
  HANDLE file = CreateFileW(h->path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return 0;
  DWORD written = 0;
  BOOL ok = WriteFile(file, bytes.data(), DWORD(bytes.size()), &written, nullptr);
  CloseHandle(file);
  return ok ? 1 : 0;
}

}  // extern "C"

// The localizer: translates English keys into the current locale's language from message files.
//
// A message file is UTF-8 text (an optional byte-order mark first). Each line is
//   key<TAB>translation
// where "\t", "\n" and "\\" stand for a tab, a line break and a backslash. Empty lines and lines
// starting with '#' are skipped. A line "[n]" makes the lines after it apply only to locale n
// (decimal; a number below 0x400 names a primary language and applies to all its locales), and
// "[*]" to every locale again.
//
// A translation table is UTF-16 little-endian text with a byte-order mark, one entry per line:
// ";" starts a comment; "<language id>=<language name>" lines list the languages; a block starts
// with "English=<source text>" (the lookup key) and gives one "<language name>=<translation>" line
// per language (empty: untranslated). A translation applies to every language id of its name.
// In a table's texts "\n" stands for a line break (a line cannot hold one).
//
// The locale starts as the user's default locale.
//
// A lookup takes the first entry of the key, in the order the files were added, that applies to
// the current locale: exact locale first, then its primary language, then every locale. A key
// without one has no translation (the caller shows the key). Lookups may run on any thread;
// a reference stays valid until the library is unloaded.
#include <windows.h>

#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <deque>
#include <string>
#include <vector>

namespace {

struct Entry {
  std::string key;     // UTF-8
  std::wstring text;
  int locale;          // 0 for every locale
};

struct State {
  SRWLOCK lock = SRWLOCK_INIT;
  std::deque<Entry> entries;  // never shrinks: references stay valid
  size_t firstActive = 0;     // entries before this were cleared
  LONG locale = LONG(GetUserDefaultLCID());
};

State& S() {
  static State* state = new State;  // lives as long as the library
  return *state;
}

std::string Utf8(const std::wstring& text) {
  if (text.empty()) return std::string();
  int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), nullptr, 0, nullptr, nullptr);
  std::string out(size_t(n > 0 ? n : 0), '\0');
  if (n > 0) WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), &out[0], n, nullptr, nullptr);
  return out;
}

// The entries of a translation table (UTF-16 after its byte-order mark).
std::vector<Entry> ParseTable(const std::string& bytes) {
  std::wstring content((bytes.size() - 2) / 2, L'\0');
  if (!content.empty()) std::memcpy(&content[0], bytes.data() + 2, content.size() * 2);
  std::vector<std::pair<std::wstring, int>> languages;  // name, id
  std::vector<Entry> parsed;
  std::string key;
  bool inBlock = false;
  size_t start = 0;
  while (start < content.size()) {
    size_t end = content.find(L'\n', start);
    if (end == std::wstring::npos) end = content.size();
    std::wstring line = content.substr(start, end - start);
    start = end + 1;
    if (!line.empty() && line.back() == L'\r') line.pop_back();
    if (line.empty() || line[0] == L';') continue;
    size_t equals = line.find(L'=');
    if (equals == std::wstring::npos) continue;
    std::wstring name = line.substr(0, equals), value = line.substr(equals + 1);
    for (size_t at = value.find(L"\\n"); at != std::wstring::npos; at = value.find(L"\\n", at + 1))
      value.replace(at, 2, L"\n");
    if (!name.empty() && name.find_first_not_of(L"0123456789") == std::wstring::npos) {
      languages.emplace_back(value, _wtoi(name.c_str()));
      continue;
    }
    if (name == L"English") {
      key = Utf8(value);
      inBlock = true;
      continue;
    }
    if (!inBlock || value.empty()) continue;
    for (const auto& language : languages)
      if (language.first == name) parsed.push_back(Entry{key, value, language.second});
  }
  return parsed;
}

// The localiser's own conversions: a stand-in links nothing of the system that loads it (base's
// Widen, text_util.h, is the system's).
std::wstring Widen(const std::string& utf8, UINT codePage) {
  if (utf8.empty()) return std::wstring();
  int n = MultiByteToWideChar(codePage, 0, utf8.data(), int(utf8.size()), nullptr, 0);
  if (n <= 0) return std::wstring();
  std::wstring out(size_t(n), L'\0');
  MultiByteToWideChar(codePage, 0, utf8.data(), int(utf8.size()), &out[0], n);
  return out;
}

std::string Narrow(const wchar_t* text, UINT codePage) {
  int n = WideCharToMultiByte(codePage, 0, text, -1, nullptr, 0, nullptr, nullptr);
  if (n <= 1) return std::string();
  std::string out(size_t(n), '\0');
  WideCharToMultiByte(codePage, 0, text, -1, &out[0], n, nullptr, nullptr);
  out.resize(size_t(n - 1));
  return out;
}

std::string Unescape(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\\' && i + 1 < s.size()) {
      char c = s[++i];
      out += c == 't' ? '\t' : c == 'n' ? '\n' : c;
    } else {
      out += s[i];
    }
  }
  return out;
}

void AddFile(const std::wstring& path) {
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return;  // a file that does not exist adds nothing
  std::string content;
  char block[4096];
  DWORD got = 0;
  while (ReadFile(file, block, sizeof block, &got, nullptr) && got > 0) {
    content.append(block, got);
    if (content.size() > (16u << 20)) break;
  }
  CloseHandle(file);
  if (content.compare(0, 2, "\xFF\xFE") == 0) {
    std::vector<Entry> table = ParseTable(content);
    State& s = S();
    AcquireSRWLockExclusive(&s.lock);
    for (Entry& e : table) s.entries.push_back(std::move(e));
    ReleaseSRWLockExclusive(&s.lock);
    return;
  }
  if (content.compare(0, 3, "\xEF\xBB\xBF") == 0) content.erase(0, 3);

  std::vector<Entry> parsed;
  int locale = 0;
  size_t start = 0;
  while (start < content.size()) {
    size_t end = content.find('\n', start);
    if (end == std::string::npos) end = content.size();
    std::string line = content.substr(start, end - start);
    start = end + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    if (line[0] == '[' && line.back() == ']') {
      std::string inner = line.substr(1, line.size() - 2);
      locale = inner == "*" ? 0 : std::atoi(inner.c_str());
      continue;
    }
    size_t tab = line.find('\t');
    if (tab == std::string::npos) continue;
    parsed.push_back(Entry{Unescape(line.substr(0, tab)), Widen(Unescape(line.substr(tab + 1)), CP_UTF8), locale});
  }
  State& s = S();
  AcquireSRWLockExclusive(&s.lock);
  for (Entry& e : parsed) s.entries.push_back(std::move(e));
  ReleaseSRWLockExclusive(&s.lock);
}

// The translation of a UTF-8 key for the current locale, or null.
const std::wstring* Find(const std::string& key) {
  State& s = S();
  LONG locale = InterlockedCompareExchange(&s.locale, 0, 0);
  const std::wstring* exact = nullptr;
  const std::wstring* language = nullptr;
  const std::wstring* any = nullptr;
  AcquireSRWLockShared(&s.lock);
  for (size_t i = s.firstActive; i < s.entries.size() && !exact; ++i) {
    const Entry& e = s.entries[i];
    if (e.key != key) continue;
    if (e.locale == locale) exact = &e.text;
    else if (!language && e.locale != 0 && e.locale < 0x400 && e.locale == (locale & 0x3FF)) language = &e.text;
    else if (!any && e.locale == 0) any = &e.text;
  }
  ReleaseSRWLockShared(&s.lock);
  return exact ? exact : language ? language : any;
}

std::string KeyFromAnsi(const char* key) { return Narrow(Widen(key, CP_ACP).c_str(), CP_UTF8); }

// A dialog caption: whole, then the part before a "~key" suffix; the suffix is never shown.
std::wstring TranslateCaption(const std::wstring& caption) {
  if (const std::wstring* t = Find(Narrow(caption.c_str(), CP_UTF8))) return *t;
  size_t tilde = caption.find(L'~');
  if (tilde == std::wstring::npos) return caption;
  std::wstring plain = caption.substr(0, tilde);
  if (const std::wstring* t = Find(Narrow(plain.c_str(), CP_UTF8))) return *t;
  return plain;
}

void TranslateWindow(HWND window) {
  int n = GetWindowTextLengthW(window);
  if (n <= 0) return;
  std::wstring caption(size_t(n) + 1, L'\0');
  GetWindowTextW(window, &caption[0], n + 1);
  caption.resize(wcslen(caption.c_str()));
  std::wstring shown = TranslateCaption(caption);
  if (shown != caption) SetWindowTextW(window, shown.c_str());
}

BOOL CALLBACK TranslateChild(HWND child, LPARAM) {
  TranslateWindow(child);
  return TRUE;
}

}  // namespace

extern "C" {

void __stdcall QelLocalizeSetLocale(int locale) { InterlockedExchange(&S().locale, locale); }

int __stdcall QelLocalizeGetLocale() { return int(InterlockedCompareExchange(&S().locale, 0, 0)); }

void __stdcall QelLocalizeAddFileA(const char* path) {
  if (path && *path) AddFile(Widen(path, CP_ACP));
}

void __stdcall QelLocalizeAddFileW(const wchar_t* path) {
  if (path && *path) AddFile(path);
}

void __stdcall QelLocalizeClearFiles() {
  State& s = S();
  AcquireSRWLockExclusive(&s.lock);
  s.firstActive = s.entries.size();
  ReleaseSRWLockExclusive(&s.lock);
}

// The reference of a key's translation, or null; `size` receives the bytes of the ANSI text with
// its terminator (of the key itself when there is no translation).
void* __stdcall QelLocalizeLookupAW(const char* key, int* size) {
  if (!key) {
    if (size) *size = 2;
    return nullptr;
  }
  const std::wstring* t = Find(KeyFromAnsi(key));
  if (size) {
    *size = t ? WideCharToMultiByte(CP_ACP, 0, t->c_str(), -1, nullptr, 0, nullptr, nullptr)
              : int(2 * strlen(key) + 2);
  }
  return const_cast<std::wstring*>(t);
}

// The same for a wide key: the translation's characters (its only caller uses them as text), or
// null; `size` receives the bytes of the wide text with its terminator.
void* __stdcall QelLocalizeLookupWW(const wchar_t* key, int* size) {
  const std::wstring* t = key ? Find(Narrow(key, CP_UTF8)) : nullptr;
  if (size) *size = t ? int(2 * t->size() + 2) : key ? int(2 * wcslen(key) + 2) : 2;
  return t ? const_cast<wchar_t*>(t->c_str()) : nullptr;
}

// An ANSI text as a wide text in the caller's buffer of `size` bytes.
wchar_t* __stdcall QelLocalizeA2W(wchar_t* buffer, const char* text, int size) {
  if (!buffer || !text || size < 2) return nullptr;
  int chars = size / 2;
  int n = MultiByteToWideChar(CP_ACP, 0, text, -1, buffer, chars);
  if (n <= 0) {
    buffer[0] = L'\0';
    return nullptr;
  }
  return buffer;
}

// A translation as an ANSI text in the caller's buffer of `size` bytes.
char* __stdcall QelLocalizeW2A(char* buffer, void* reference, int size) {
  if (!buffer || !reference || size < 1) return nullptr;
  const std::wstring* t = static_cast<const std::wstring*>(reference);
  int n = WideCharToMultiByte(CP_ACP, 0, t->c_str(), -1, buffer, size, nullptr, nullptr);
  if (n <= 0) {
    buffer[0] = '\0';
    return nullptr;
  }
  return buffer;
}

void __stdcall QelLocalizeDialog(HWND window) {
  if (!window || !IsWindow(window)) return;
  TranslateWindow(window);
  EnumChildWindows(window, &TranslateChild, 0);
}

}  // extern "C"

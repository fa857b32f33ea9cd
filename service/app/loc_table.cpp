/*
 * Translates English program texts through a line-based localisation file. LocalizedText takes the
 * lock, loads the file on first use and searches its lines: "English=<text>" opens a block, and
 * the lines after it, up to an empty one, hold translations as "<language name>=<text>". The
 * language name for an id comes from a list that ParseLanguages builds from the same lines. A text
 * without an entry or translation comes back in English, so callers need no error path.
 */
#include "loc_table.h"

#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <mutex>

#include "service_text.h"
#include "tool_rules.h"

namespace {
// Held while g_table is created, loaded, cleared or deleted, and through the whole of a
// LocalizedText lookup.
std::mutex g_locLock;
CLocTable* g_table = nullptr;
bool g_searched = false;  // the file was searched for (found or not): it is not searched again
uint32_t g_language = 1033;

// The first call only measures; an empty text returns early because WideCharToMultiByte fails on a
// zero length.
std::string ToAnsi(const wchar_t* text, size_t length) {
  if (!length) return std::string();
  const int n = WideCharToMultiByte(CP_ACP, 0, text, int(length), nullptr, 0, nullptr, nullptr);
  std::string out(size_t(n > 0 ? n : 0), '\0');
  if (n > 0) WideCharToMultiByte(CP_ACP, 0, text, int(length), &out[0], n, nullptr, nullptr);
  return out;
}

// Searching resumes behind the inserted text, so a replacement is not itself replaced again.
void ReplaceAll(std::string& text, const char* from, const char* to) {
  const size_t fromLength = std::strlen(from), toLength = std::strlen(to);
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + toLength))
    text.replace(at, fromLength, to);
}
}  // namespace

void CLocTable::Clear() {
  m_ids.clear();
  m_names.clear();
  m_lines.clear();
}

BOOL CLocTable::Load(const char* path) {
  HANDLE file = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return FALSE;
  LARGE_INTEGER size = {};
  if (!GetFileSizeEx(file, &size) || size.QuadPart <= 0 || size.QuadPart > 64 * 1024 * 1024) {
    CloseHandle(file);
    return FALSE;
  }
  std::vector<char> bytes(size_t(size.QuadPart) + 2, 0);
  DWORD read = 0;
  const BOOL ok = ReadFile(file, bytes.data(), DWORD(size.QuadPart), &read, nullptr);
  CloseHandle(file);
  if (!ok || read == 0) return FALSE;
  // Rounded up so that an odd last byte still fits: 7 bytes read give 5 units of room, and AddText
  // is passed the 3 complete ones.
  std::vector<wchar_t> text((read + 1) / 2 + 1, 0);
  std::memcpy(text.data(), bytes.data(), read);
  AddText(text.data(), read / 2);
  return TRUE;
}

// A line ends at a newline, a NUL or the end of the text. Comment lines (' or ;) are dropped
// altogether, so they do not end a translation block, while empty lines are kept because they do.
void CLocTable::AddText(const wchar_t* text, size_t length) {
  size_t i = 0;
  if (length && text[0] == 0xFEFF) i = 1;
  while (i < length) {
    size_t end = i;
    while (end < length && text[end] != L'\n' && text[end] != 0) ++end;
    size_t lineEnd = end;
    if (lineEnd > i && text[lineEnd - 1] == L'\r') --lineEnd;
    std::string line = ToAnsi(text + i, lineEnd - i);
    const size_t cut = line.find_first_of("\r\n");
    if (cut != std::string::npos) line.erase(cut);
    i = end + 1;
    if (!line.empty() && (line[0] == '\'' || line[0] == ';')) continue;
    if (!line.empty() && line.find('\\') != std::string::npos) {
      // Expanded after the split into lines, so a stored text can contain real line breaks and
      // match a program text that has them.
      ReplaceAll(line, "\\n", "\n");
      ReplaceAll(line, "\\t", "\t");
      ReplaceAll(line, "\\\"", "\"");
    }
    m_lines.push_back(line);
  }
  ParseLanguages();
}

// The list starts at the line "1033=English" and ends at the next empty line. m_ids and m_names
// stay parallel; a line without a leading number parses as 0 and is skipped in both.
void CLocTable::ParseLanguages() {
  m_ids.clear();
  m_names.clear();
  size_t at = 0;
  while (at < m_lines.size() && m_lines[at] != "1033=English") ++at;
  for (; at < m_lines.size() && !m_lines[at].empty(); ++at) {
    const std::string& line = m_lines[at];
    const size_t equals = line.find('=');
    const uint32_t id = uint32_t(std::strtoul(line.substr(0, equals).c_str(), nullptr, 10));
    if (id == 0) continue;
    m_ids.push_back(id);
    m_names.push_back(equals == std::string::npos ? std::string() : line.substr(equals + 1));
  }
}

std::string CLocTable::GetLanguageName(uint32_t languageId) const {
  for (size_t i = 0; i < m_ids.size(); ++i)
    if (m_ids[i] == languageId) return m_names[i];
  // Falls back from the exact id to the same primary language with the default sublanguage: 3079
  // (0xC07) gives 7 | 0x400 = 1031. The last loop then accepts the first entry with the same
  // primary language.
  const uint32_t primaryDefault = (languageId & 0x3FF) | 0x400;
  for (size_t i = 0; i < m_ids.size(); ++i)
    if (m_ids[i] == primaryDefault) return m_names[i];
  for (size_t i = 0; i < m_ids.size(); ++i)
    if ((m_ids[i] & 0x3FF) == (languageId & 0x3FF)) return m_names[i];
  return std::string();
}

std::string CLocTable::FindLine(const std::string& key, size_t* position, bool stopAtEmpty, bool wholeLine) const {
  for (size_t at = *position; at < m_lines.size(); ++at) {
    const std::string& line = m_lines[at];
    if (stopAtEmpty && line.empty()) {
      *position = at;
      return std::string();
    }
    bool match;
    if (wholeLine) {
      match = line == key;
    } else {
      const size_t equals = line.find('=');
      // Comparing up to the longer of key and name part stops a short key from matching a longer
      // name: "Ger" against "German=" compares 6 characters and fails.
      const size_t count = std::max(key.size(), equals == std::string::npos ? size_t(0) : equals);
      match = std::strncmp(line.c_str(), key.c_str(), count) == 0;
    }
    if (match) {
      *position = at + 1;
      return line;
    }
  }
  *position = m_lines.size();
  return std::string();
}

std::string CLocTable::FindTranslation(const std::string& languageName, size_t position) const {
  const std::string key = languageName + "=";
  const std::string line = FindLine(key, &position, true, false);
  return line.empty() ? std::string() : line.substr(key.size());
}

std::string CLocTable::Translate(const std::string& english, uint32_t languageId) const {
  const std::string name = GetLanguageName(languageId);
  size_t position = 0;
  // A match leaves position on the line after the English text, where its translations begin.
  if (FindLine("English=" + english, &position, false, true).empty()) return english;
  const std::string translation = FindTranslation(name, position);
  return translation.empty() ? english : translation;
}

CLocTable* GetLocTable() {
  std::lock_guard<std::mutex> hold(g_locLock);
  if (!g_table) g_table = new CLocTable;
  return g_table;
}

void DestroyLocTable() {
  std::lock_guard<std::mutex> hold(g_locLock);
  delete g_table;
  g_table = nullptr;
}

namespace {
// Under the lock: searches and loads the file once.
void EnsureLoadedLocked() {
  // Created here and not through GetLocTable, which would lock the non-recursive mutex a second
  // time.
  if (!g_table) g_table = new CLocTable;
  if (g_searched) return;
  // Set before the attempts, so a failed search counts as done too.
  g_searched = true;
  char path[MAX_PATH] = {};
  GetModuleFileNameA(nullptr, path, MAX_PATH);
  std::string name = path;
  name = name.substr(name.find_last_of("\\/") + 1);
  const size_t dot = name.find_last_of('.');
  if (dot != std::string::npos) name.erase(dot);
  if (g_table->Load((".\\" + name + ".LOC").c_str())) return;
  if (g_table->Load(".\\ServiceTool.LOC")) return;
  char windows[MAX_PATH] = {};
  if (GetWindowsDirectoryA(windows, MAX_PATH)) g_table->Load((std::string(windows) + "\\Vantrel\\ServiceTool.LOC").c_str());
}
}  // namespace

BOOL LoadLocFile() {
  std::lock_guard<std::mutex> hold(g_locLock);
  EnsureLoadedLocked();
  return TRUE;
}

void SetLocalizationLanguage(uint32_t languageId) { g_language = languageId; }
uint32_t GetLocalizationLanguage() { return g_language; }

// Empties the table but keeps the object, so pointers from GetLocTable stay valid.
void ResetLocalization() {
  std::lock_guard<std::mutex> hold(g_locLock);
  if (g_table) g_table->Clear();
  g_searched = false;
}

std::string LocalizedText(const std::string& text) {
  std::lock_guard<std::mutex> hold(g_locLock);
  EnsureLoadedLocked();
  return g_table->Translate(text, g_language);
}

int GetLocalizedTextLength(const char* text) {
  if (!text) return 0;
  return int(LocalizedText(text).size());
}

// The buffer must hold GetLocalizedTextLength(text) + 1 bytes; the terminator is copied too.
char* GetLocalizedText(char* buffer, const char* text) {
  const std::string translated = LocalizedText(text ? text : "");
  std::memcpy(buffer, translated.c_str(), translated.size() + 1);
  return buffer;
}

void LocalizeWindow(HWND window) {
  auto translate = [](HWND w) {
    const int n = GetWindowTextLengthA(w);
    if (n <= 0) return;
    std::string text(size_t(n) + 1, '\0');
    GetWindowTextA(w, &text[0], n + 1);
    // GetWindowTextLengthA may report more than the real length, so the text is cut at its
    // terminator before the lookup.
    text.resize(std::strlen(text.c_str()));
    if (text.empty()) return;
    const std::string translated = LocalizedText(text);
    if (translated != text) SetWindowTextA(w, translated.c_str());
  };
  translate(window);
  for (HWND child = GetWindow(window, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT))
    if (GetParent(child) == window) translate(child);
}

// Cuts the caller's string in place: "Arial/10" becomes "Arial". A caller that also needs the part
// after the slash must read it first.
char* GetFontFaceName(char* spec) {
  if (char* slash = std::strchr(spec, '/')) *slash = 0;
  return spec;
}

int GetFontPointSize(const char* spec) { return tool_rules::FontPointSize(spec ? spec : ""); }

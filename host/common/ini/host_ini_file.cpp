/*
 * Parses and edits INI text straight from the file, keeping no content between calls. Reads load
 * the whole file, let LocateSection find where the section's body starts, and walk its lines with
 * NextLine until the next header. Writes do the same on one open handle, then WriteTail replaces
 * everything from the changed position to the end. The first matching section and the first
 * matching key win. LocateSection rebuilds m_SectionIndex even for reads, so threads sharing one
 * object need a lock of their own.
 */
#include "host_ini_file.h"

#include <io.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "text_ops.h"

namespace Zor {
namespace IniFile {
namespace {

using Zor::Util::EqualsIgnoreCase;

// One line of the file: [start, contentEnd) is its text without the line feed and without a
// carriage return right before it; next is the start of the following line.
struct Line {
  size_t start, contentEnd, next;
  bool hasEnd;
};

// With "a=1\r\n" from 0 the line feed is at 4, so contentEnd is 3 and next is 5. A last line
// without a line feed ends at the text's size and keeps a trailing carriage return. next is past
// pos whenever this returns true, so the loops over it end.
bool NextLine(const std::string& text, size_t pos, Line* line) {
  if (pos >= text.size()) return false;
  size_t lf = text.find('\n', pos);
  line->start = pos;
  line->hasEnd = lf != std::string::npos;
  size_t end = line->hasEnd ? lf : text.size();
  line->next = line->hasEnd ? lf + 1 : text.size();
  if (line->hasEnd && end > pos && text[end - 1] == '\r') --end;
  line->contentEnd = end;
  return true;
}

std::string Trimmed(std::string s) {
  Zor::Util::Trim(s);
  return s;
}

// Blanks around the brackets are ignored, but those inside stay in the name: "[ A ]" yields " A ",
// which a search for "A" does not match. "[]" and "[ ]" are no headers, nor is a line with text
// after the bracket.
bool IsHeader(const std::string& raw, std::string* name) {
  std::string t = Trimmed(raw);
  if (t.size() < 3 || t.front() != '[' || t.back() != ']') return false;
  std::string inner = t.substr(1, t.size() - 2);
  if (Trimmed(inner).empty()) return false;
  if (name) *name = inner;
  return true;
}

// A blank line is not a comment; SplitKeyLine turns it away for want of '='. The cast matters
// because isspace is undefined for negative char values.
bool IsComment(const std::string& raw) {
  size_t i = 0;
  while (i < raw.size() && isspace(static_cast<unsigned char>(raw[i]))) ++i;
  if (i >= raw.size()) return false;
  return raw[i] == ';' || raw[i] == '#' || raw.compare(i, 2, "//") == 0;
}

// The key and value of a key line; false for headers, comments and lines without '='.
bool SplitKeyLine(const std::string& raw, std::string* key, std::string* value) {
  if (IsComment(raw) || IsHeader(raw, nullptr)) return false;
  // The first '=' splits, so "a=b=c" has the key "a" and the value "b=c".
  size_t eq = raw.find('=');
  if (eq == std::string::npos) return false;
  *key = Trimmed(raw.substr(0, eq));
  if (value) *value = Trimmed(raw.substr(eq + 1));
  return true;
}

bool HasBrackets(const std::string& s) { return s.find_first_of("[]") != std::string::npos; }

// Skips a UTF-8 byte order mark, which would otherwise hide a header on the first line.
size_t BomLength(const std::string& text) { return text.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0; }

bool ReadWhole(FILE* f, std::string* text) {
  text->clear();
  if (fseek(f, 0, SEEK_SET) != 0) return false;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) text->append(buf, n);
  return !ferror(f);
}

bool ReadFile(const std::string& path, std::string* text) {
  if (path.empty()) return false;
  FILE* f = fopen(path.c_str(), "rb");
  if (!f) return false;
  bool ok = ReadWhole(f, text);
  fclose(f);
  return ok;
}

FILE* OpenForWriting(const std::string& path) {
  if (path.empty()) return nullptr;
  // Tried first because "w+b" empties an existing file; that mode serves to create a missing one.
  FILE* f = fopen(path.c_str(), "r+b");
  if (!f) f = fopen(path.c_str(), "w+b");
  return f;
}

// The bytes with every line end made a CR LF pair (a last line without one stays so).
std::string WithCrLf(const std::string& text) {
  std::string out;
  out.reserve(text.size() + text.size() / 16);
  Line l;
  for (size_t pos = 0; NextLine(text, pos, &l); pos = l.next) {
    out.append(text, l.start, l.contentEnd - l.start);
    if (l.hasEnd) out += "\r\n";
  }
  return out;
}

// Writes `bytes` at `from` and ends the file there.
bool WriteTail(FILE* f, size_t from, const std::string& bytes) {
  // The seek is also what C requires between reading a stream and writing to it.
  if (fseek(f, long(from), SEEK_SET) != 0) return false;
  bool ok = fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  ok = fflush(f) == 0 && ok;
  // The buffer is flushed before this, since the length is set on the descriptor beneath the
  // stream. Writing 5 bytes at 10 in a file of 40 leaves 15, with no old bytes behind them.
  return _chsize_s(_fileno(f), static_cast<long long>(from + bytes.size())) == 0 && ok;
}

}  // namespace

void IniFile::Open(const std::string& path) {
  m_Path = path;
  m_SectionIndex.clear();
  if (path.empty()) return;
  FILE* f = OpenForWriting(path);
  if (f) fclose(f);
}

size_t IniFile::LocateSection(const std::string& text, const std::string& name) {
  if (name.empty()) return 0;
  m_SectionIndex.clear();
  Line l;
  for (size_t pos = BomLength(text); NextLine(text, pos, &l); pos = l.next) {
    std::string header;
    if (IsHeader(text.substr(l.start, l.contentEnd - l.start), &header)) m_SectionIndex.push_back({l.start, header});
  }
  for (const SectionEntry& e : m_SectionIndex) {
    if (!EqualsIgnoreCase(e.name, name)) continue;
    if (!NextLine(text, e.position, &l)) return std::string::npos;
    // Reads the header line again at its recorded position before the body start is handed out.
    if (!EqualsIgnoreCase(Trimmed(text.substr(l.start, l.contentEnd - l.start)), "[" + name + "]"))
      return std::string::npos;
    return l.next;
  }
  return std::string::npos;
}

std::vector<std::string> IniFile::GetSections() {
  std::vector<std::string> out;
  std::string text;
  if (!ReadFile(m_Path, &text)) return out;
  Line l;
  for (size_t pos = BomLength(text); NextLine(text, pos, &l); pos = l.next) {
    std::string name;
    if (IsHeader(text.substr(l.start, l.contentEnd - l.start), &name)) out.push_back(name);
  }
  return out;
}

std::vector<std::string> IniFile::GetKeys(const std::string& section) {
  std::vector<std::string> out;
  std::string text;
  if (!ReadFile(m_Path, &text)) return out;
  // The name is used as given here, while Lookup and the key writers trim it first.
  size_t body = LocateSection(text, section);
  if (body == std::string::npos) return out;
  Line l;
  for (size_t pos = body; NextLine(text, pos, &l); pos = l.next) {
    std::string raw = text.substr(l.start, l.contentEnd - l.start), key;
    if (IsHeader(raw, nullptr)) break;
    if (SplitKeyLine(raw, &key, nullptr) && !key.empty()) out.push_back(key);
  }
  return out;
}

bool IniFile::Lookup(const std::string& sectionArg, const std::string& keyArg, std::string* value) {
  if (HasBrackets(sectionArg)) return false;
  const std::string section = Trimmed(sectionArg), key = Trimmed(keyArg);
  std::string text;
  if (!ReadFile(m_Path, &text)) return false;
  size_t body = LocateSection(text, section);
  if (body == std::string::npos) return false;
  Line l;
  for (size_t pos = body; NextLine(text, pos, &l); pos = l.next) {
    std::string raw = text.substr(l.start, l.contentEnd - l.start), k;
    if (IsHeader(raw, nullptr)) break;
    // Each key line passed on the way also overwrites *value, so after a false result it may hold
    // another key's text; the getters then return their default.
    if (SplitKeyLine(raw, &k, value) && EqualsIgnoreCase(k, key)) return true;
  }
  return false;
}

std::string IniFile::GetString(const std::string& section, const std::string& key, const std::string& defaultValue) {
  std::string v;
  return Lookup(section, key, &v) ? v : defaultValue;
}

std::string IniFile::GetString(const std::string& section, const std::string& key) { return GetString(section, key, ""); }

// The default stands for a missing key alone: "12abc" gives 12, and text without a leading number
// gives 0.
int32_t IniFile::GetInt(const std::string& section, const std::string& key, int32_t defaultValue) {
  std::string v;
  return Lookup(section, key, &v) ? int32_t(atoi(v.c_str())) : defaultValue;
}

int64_t IniFile::GetInt64(const std::string& section, const std::string& key, int64_t defaultValue) {
  std::string v;
  return Lookup(section, key, &v) ? int64_t(atoll(v.c_str())) : defaultValue;
}

uint32_t IniFile::GetUInt(const std::string& section, const std::string& key, uint32_t defaultValue) {
  std::string v;
  // strtoul's width follows the platform's long (32 bits here); taken modulo 2^32 as the C function does.
  return Lookup(section, key, &v) ? uint32_t(strtoul(v.c_str(), nullptr, 10)) : defaultValue;
}

uint64_t IniFile::GetUInt64(const std::string& section, const std::string& key, uint64_t defaultValue) {
  std::string v;
  return Lookup(section, key, &v) ? uint64_t(strtoull(v.c_str(), nullptr, 10)) : defaultValue;
}

bool IniFile::GetBool(const std::string& section, const std::string& key, bool defaultValue) {
  std::string v;
  if (!Lookup(section, key, &v)) return defaultValue;
  if (EqualsIgnoreCase(v, "true")) return true;
  if (EqualsIgnoreCase(v, "false")) return false;
  // Other words and numbers, "1" included, count as no answer.
  return defaultValue;
}

bool IniFile::SetString(const std::string& sectionArg, const std::string& keyArg, const std::string& value) {
  if (HasBrackets(sectionArg) || value.find_first_of("\r\n") != std::string::npos) return false;
  const std::string section = Trimmed(sectionArg), key = Trimmed(keyArg);
  FILE* f = OpenForWriting(m_Path);
  if (!f) return false;
  std::string text;
  bool ok = ReadWhole(f, &text);
  const std::string newLine = key + "=" + value + "\r\n";
  size_t body = ok ? LocateSection(text, section) : std::string::npos;
  // After a failed read nothing is written, as the text to keep is not known in full.
  if (!ok) {
  } else if (body == std::string::npos) {
    // The leading line end finishes a last line that has none; otherwise it leaves an empty line
    // above the new section.
    ok = WriteTail(f, text.size(), "\r\n[" + section + "]\r\n" + newLine);
  } else {
    // insertAt follows the last non-empty, ended line seen, so a new key lands above the empty
    // lines that close the section. In "[A]\r\na=1\r\n\r\n[B]\r\n" the body starts at 5, insertAt
    // becomes 10 and pos stops at 12; b=2 goes in at 10, before the empty line and [B].
    size_t insertAt = body, replaceEnd = std::string::npos;
    Line l;
    size_t pos = body;
    for (; NextLine(text, pos, &l); pos = l.next) {
      std::string raw = text.substr(l.start, l.contentEnd - l.start), k;
      if (IsHeader(raw, nullptr)) break;
      if (SplitKeyLine(raw, &k, nullptr) && EqualsIgnoreCase(k, key)) {
        replaceEnd = l.next;
        break;
      }
      if (l.contentEnd > l.start && l.hasEnd) insertAt = l.next;
    }
    std::string tail;
    // On a match, everything from insertAt to the end of the matched line gives way to the new
    // line.
    if (replaceEnd != std::string::npos) {
      tail = text.substr(replaceEnd);
    } else if (pos < text.size()) {
      tail = text.substr(insertAt);  // the next section's header and what lies before it
    } else {
      // At the end of the file the empty lines below the insertion point go; a last line
      // without a line end stays below the new line.
      for (size_t p = insertAt; NextLine(text, p, &l); p = l.next)
        if (!l.hasEnd) tail = text.substr(l.start);
    }
    // A header that ends the file without a line end gets one: the new line is not glued to it.
    const bool headerEndsFile = insertAt == text.size() && insertAt > 0 && text[insertAt - 1] != '\n';
    // Bytes before insertAt stay as they were; line ends are made uniform just in the tail. For a
    // file holding only "[A]", insertAt is 3 and the extra line end goes in first.
    ok = WriteTail(f, insertAt, (headerEndsFile ? "\r\n" : "") + newLine + WithCrLf(tail));
  }
  ok = fclose(f) == 0 && ok;
  return ok;
}

bool IniFile::SetInt(const std::string& section, const std::string& key, int32_t value) {
  return SetString(section, key, std::to_string(value));
}

bool IniFile::SetBool(const std::string& section, const std::string& key, bool value) {
  return SetString(section, key, value ? "true" : "false");
}

bool IniFile::DeleteKey(const std::string& sectionArg, const std::string& keyArg) {
  if (HasBrackets(sectionArg)) return false;
  const std::string section = Trimmed(sectionArg), key = Trimmed(keyArg);
  FILE* f = OpenForWriting(m_Path);
  if (!f) return false;
  std::string text;
  bool found = false, ok = ReadWhole(f, &text);
  size_t body = ok ? LocateSection(text, section) : std::string::npos;
  Line l;
  for (size_t pos = body; body != std::string::npos && NextLine(text, pos, &l); pos = l.next) {
    std::string raw = text.substr(l.start, l.contentEnd - l.start), k;
    if (IsHeader(raw, nullptr)) break;
    if (SplitKeyLine(raw, &k, nullptr) && EqualsIgnoreCase(k, key)) {
      // Moves the rest up over the line: removing bytes 5 to 10 of 20 writes the last 10 at 5 and
      // leaves 15. Later lines with the same key remain.
      found = WriteTail(f, l.start, text.substr(l.next));
      break;
    }
  }
  fclose(f);
  return found;
}

bool IniFile::DeleteSection(const std::string& section) {
  FILE* f = OpenForWriting(m_Path);
  if (!f) return false;
  std::string text;
  bool found = false;
  if (ReadWhole(f, &text)) {
    // `to` stays at the end of the text when no header follows, which removes a last section
    // whole.
    size_t from = std::string::npos, to = text.size();
    Line l;
    for (size_t pos = 0; NextLine(text, pos, &l); pos = l.next) {
      std::string name;
      if (!IsHeader(text.substr(l.start, l.contentEnd - l.start), &name)) continue;
      // The next header ends the cut even if it bears the same name, so a repeated section
      // survives. Comments and empty lines above that header go with the removed section.
      if (from != std::string::npos) {
        to = l.start;
        break;
      }
      if (EqualsIgnoreCase(name, section)) from = l.start;
    }
    if (from != std::string::npos) found = WriteTail(f, from, text.substr(to));
  }
  fclose(f);
  return found;
}

}  // namespace IniFile
}  // namespace Zor

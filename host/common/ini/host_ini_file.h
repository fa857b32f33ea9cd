// INI files of sections and key lines, read from disk at every call and rewritten from the changed
// line on at every write, so several objects and programs see each other's changes at once.
// Line ends written are CR LF; names compare without regard to case. No Windows headers.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace Zor {
namespace IniFile {

class IniFile {
 public:
  IniFile() = default;
  explicit IniFile(const std::string& path) { Open(path); }

  // Stores the path; a missing file is created empty. The empty path leaves the object without a file.
  // The destructor is not virtual: objects are used by value.
  virtual void Open(const std::string& path);
  virtual std::string GetFileName() const { return m_Path; }

  std::vector<std::string> GetSections();
  std::vector<std::string> GetKeys(const std::string& section);

  std::string GetString(const std::string& section, const std::string& key, const std::string& defaultValue);
  std::string GetString(const std::string& section, const std::string& key);
  int32_t GetInt(const std::string& section, const std::string& key, int32_t defaultValue);
  int64_t GetInt64(const std::string& section, const std::string& key, int64_t defaultValue);
  uint32_t GetUInt(const std::string& section, const std::string& key, uint32_t defaultValue);
  uint64_t GetUInt64(const std::string& section, const std::string& key, uint64_t defaultValue);
  bool GetBool(const std::string& section, const std::string& key, bool defaultValue);

  // True when the key line was written. A section name holding '[' or ']' and a value holding a
  // line end are refused.
  bool SetString(const std::string& section, const std::string& key, const std::string& value);
  bool SetInt(const std::string& section, const std::string& key, int32_t value);
  bool SetBool(const std::string& section, const std::string& key, bool value);
  bool DeleteKey(const std::string& section, const std::string& key);
  bool DeleteSection(const std::string& section);

 private:
  struct SectionEntry {
    size_t position;
    std::string name;
  };
  bool Lookup(const std::string& section, const std::string& key, std::string* value);
  // Start of the section's body in `text`, or npos; the empty name is the start of the text.
  size_t LocateSection(const std::string& text, const std::string& name);
  bool RewriteFrom(size_t from, size_t to, const std::string& insert, const std::string& text);

  std::string m_Path;
  std::vector<SectionEntry> m_SectionIndex;
};

}  // namespace IniFile
}  // namespace Zor

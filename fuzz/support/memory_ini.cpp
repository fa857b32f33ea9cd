// CVdxIniFile and the driver module's names for the fuzzing tree: the profile calls replaced by
// files in memory (sections and keys compared without case, as the system does); the driver
// module is "C:\drv\VeskOsprin.dll".
#include "memory_ini.h"

#include <strings.h>

#include <cstring>
#include <map>

#include "ini_file.h"

namespace {
// Keeps INI files in a map of file name to section name to ordered lines, and answers the profile
// reads and writes of CVdxIniFile from it. A harness fills the same map through FuzzIniSet, so
// values set there are what later reads find. This comparison makes names that differ only in case
// one entry: "A.INI" and "a.ini" are the same file. Besides the map, the state is an optional list
// that notes the keys read and a last error for each thread.
struct NoCase {
  bool operator()(const std::string& a, const std::string& b) const { return strcasecmp(a.c_str(), b.c_str()) < 0; }
};
using Sections = std::map<std::string, FuzzIniSection, NoCase>;
std::map<std::string, Sections, NoCase> g_files;
std::vector<std::string>* g_record = nullptr;

// Searches in line order, since a section is a vector that keeps the order in which keys were
// added.
FuzzIniSection::iterator FindKey(FuzzIniSection& s, const char* key) {
  for (auto it = s.begin(); it != s.end(); ++it)
    if (strcasecmp(it->first.c_str(), key) == 0) return it;
  return s.end();
}
}  // namespace

void FuzzIniClear() { g_files.clear(); }

void FuzzIniSet(const char* file, const char* section, const char* key, const char* value) {
  // Indexing creates the file and the section when they are new.
  FuzzIniSection& s = g_files[file][section];
  auto it = FindKey(s, key);
  // A replaced key keeps its place and first spelling: "Dpi" set to 1, then "DPI" set to 2, leaves
  // one line "Dpi=2".
  if (it == s.end())
    s.emplace_back(key, value);
  else
    it->second = value;
}

// Uses find, not indexing, so that asking about an unknown file does not create it and make
// VdxFileExists true.
FuzzIniSection FuzzIniGetSection(const char* file, const char* section) {
  auto f = g_files.find(file);
  if (f == g_files.end()) return {};
  auto s = f->second.find(section);
  return s == f->second.end() ? FuzzIniSection() : s->second;
}

// The list stays the caller's and must outlive the recording; null stops it.
void FuzzIniRecordReads(std::vector<std::string>* keys) { g_record = keys; }

// At most 259 characters, which with the terminator fill 260.
bool VdxIsIniPath(const char* path) { return path && *path && std::strlen(path) < 260; }

bool CVdxIniFile::WriteString(const char* section, const char* key, const char* value) const {
  if (!VdxIsIniPath(m_file)) return false;
  FuzzIniSet(m_file, section, key, value);
  return true;
}

bool CVdxIniFile::Read(const char* section, const char* key, CStr* value) const {
  // Noted before any check, so keys that turn out to be missing are listed too, and repeated reads
  // appear repeatedly.
  if (g_record) g_record->push_back(key);
  if (!VdxIsIniPath(m_file)) return false;
  auto f = g_files.find(static_cast<const char*>(m_file));
  if (f == g_files.end()) return false;
  auto s = f->second.find(section);
  if (s == f->second.end()) return false;
  auto it = FindKey(s->second, key);
  if (it == s->second.end()) return false;
  // A null value turns the read into a test for the key's presence.
  if (value) *value = CStr(it->second.c_str());
  return true;
}

std::vector<CStr> CVdxIniFile::ReadSection(const char* section) const {
  std::vector<CStr> lines;
  for (const auto& kv : FuzzIniGetSection(m_file, section)) lines.push_back(CStr((kv.first + "=" + kv.second).c_str()));
  return lines;
}

void VdxSetDriverModule(void*) {}
CStr VdxGetDriverModulePath() { return CStr("C:\\drv\\VeskOsprin.dll"); }
bool VdxFileExists(const char* path) { return path && g_files.count(path) != 0; }
void VdxSetScannerNameSource(VdxScannerNameSource) {}
CStr GetDriverModuleName() { return CStr("VeskOsprin"); }
bool GetIniSectionName(CStr* name) {
  if (name) *name = "VeskOsprin-Brenvik KT-70";
  return true;
}

// The thread's last error, kept by the driver core in the product.
namespace {
// Each thread starts at 0 and sees only the codes it set itself.
thread_local int t_lastError = 0;
}
extern "C" int VdxGetLastError(void) { return t_lastError; }
extern "C" void VdxSetLastError(int code) { t_lastError = code; }

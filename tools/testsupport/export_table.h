// Reads a DLL's export table the way a caller binds it: names with their ordinals, and
// binding by name or by ordinal through the loader.
#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace kt_test {

struct ExportEntry {
  std::string name;  // empty for an export by ordinal only
  uint16_t ordinal = 0;
  bool forwarded = false;
};

// Parses the PE export directory of the file at `path` (32- or 64-bit image). Returns false
// and leaves `out` empty when the file is not a readable PE image with an export directory.
bool ReadExportTable(const std::wstring& path, std::vector<ExportEntry>& out, std::string* error = nullptr);

// name -> ordinal, for comparing against a table of expected exports.
std::map<std::string, uint16_t> ExportsByName(const std::vector<ExportEntry>& entries);

// Path of a file in the folder of the running test program (where every binary is built).
std::wstring BinPath(const std::wstring& file);

// That folder in the ANSI code page, with its trailing backslash (for the "A" calls).
std::string BinFolder();

// Path of a file among the 32-bit deliverables (the x86 tree's binaries, named by the test
// environment); empty when the tests run without that tree or the tree has not made the file (a
// run of the 64-bit tree alone: tools/run.sh test --x64-only). A test of both builds checks the
// 64-bit one and then skips with kNoX86Build instead of passing as if it had checked both.
std::wstring X86BinPath(const std::wstring& file);
extern const char kNoX86Build[];

// True when `path` names an existing file other than `self` (the 32-bit tree's own tests find
// their files under both names and read them once).
bool IsOtherFile(const std::wstring& path, const std::wstring& self);

}  // namespace kt_test

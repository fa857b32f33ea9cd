/*
 * Reads a DLL's exports straight from the file's bytes, without loading the DLL, and finds the
 * binaries that tests read this way. ReadExportTable takes the whole file into memory, goes from
 * the PE headers to the section table, and uses the sections to turn each address in the export
 * directory into a file offset. ExportsByName turns the resulting entries into a map for
 * comparison. The path functions build names from the running program's folder or from the
 * KT_X86_BIN variable.
 */
#include "export_table.h"

#include <windows.h>

#include <fstream>
#include <iterator>

#include "text_convert.h"

namespace kt_test {
namespace {

struct Image {
  std::vector<unsigned char> bytes;
  template <class T>
  bool Read(size_t off, T& out) const {
    // Comparing the space left with the size, after checking the offset, avoids an addition that
    // could wrap around for a huge offset from a damaged file.
    if (off > bytes.size() || bytes.size() - off < sizeof(T)) return false;
    memcpy(&out, bytes.data() + off, sizeof(T));
    return true;
  }
};

struct Section {
  uint32_t va, vsize, raw, rawsize;
};

// Addresses in the image are relative to its loaded layout, not to the file. With va 0x1000 and
// raw 0x400, rva 0x1010 gives offset 0x410. An address beyond the section's raw data exists only
// in memory, so it is refused.
bool RvaToOffset(const std::vector<Section>& secs, uint32_t rva, size_t& off) {
  for (const auto& s : secs) {
    uint32_t size = s.vsize ? s.vsize : s.rawsize;
    if (rva >= s.va && rva - s.va < size && rva - s.va < s.rawsize) {
      off = size_t(s.raw) + (rva - s.va);
      return true;
    }
  }
  return false;
}

// Succeeds only when a terminating zero is found before the end of the file and within 4096
// characters.
bool ReadCString(const Image& img, size_t off, std::string& out) {
  out.clear();
  while (off < img.bytes.size()) {
    char c = char(img.bytes[off++]);
    if (!c) return true;
    out.push_back(c);
    if (out.size() > 4096) return false;
  }
  return false;
}

bool Fail(std::string* error, const char* why) {
  if (error) *error = why;
  return false;
}

}  // namespace

bool ReadExportTable(const std::wstring& path, std::vector<ExportEntry>& out, std::string* error) {
  out.clear();
  Image img;
  HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return Fail(error, "cannot open file");
  LARGE_INTEGER size{};
  GetFileSizeEx(h, &size);
  img.bytes.resize(size_t(size.QuadPart));
  DWORD got = 0;
  // An empty file skips the read with got at 0, passes the length check, and is then refused
  // because it has no header.
  BOOL ok = img.bytes.empty() || ReadFile(h, img.bytes.data(), DWORD(img.bytes.size()), &got, nullptr);
  CloseHandle(h);
  if (!ok || got != img.bytes.size()) return Fail(error, "short read");

  uint16_t mz = 0;
  uint32_t peOff = 0, sig = 0;
  if (!img.Read(0, mz) || mz != 0x5A4D || !img.Read(0x3C, peOff) || !img.Read(peOff, sig) || sig != 0x4550)
    return Fail(error, "not a PE image");
  IMAGE_FILE_HEADER fh;
  if (!img.Read(peOff + 4, fh)) return Fail(error, "truncated header");
  size_t optOff = peOff + 4 + sizeof(IMAGE_FILE_HEADER);
  uint16_t magic = 0;
  if (!img.Read(optOff, magic)) return Fail(error, "truncated header");
  IMAGE_DATA_DIRECTORY dir{};
  // The 32-bit and 64-bit optional headers keep the data directories at different offsets, so the
  // magic decides which structure is laid over the bytes.
  if (magic == IMAGE_NT_OPTIONAL_HDR32_MAGIC) {
    IMAGE_OPTIONAL_HEADER32 oh;
    if (!img.Read(optOff, oh) || oh.NumberOfRvaAndSizes <= IMAGE_DIRECTORY_ENTRY_EXPORT)
      return Fail(error, "no export directory");
    dir = oh.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT];
  } else if (magic == IMAGE_NT_OPTIONAL_HDR64_MAGIC) {
    IMAGE_OPTIONAL_HEADER64 oh;
    if (!img.Read(optOff, oh) || oh.NumberOfRvaAndSizes <= IMAGE_DIRECTORY_ENTRY_EXPORT)
      return Fail(error, "no export directory");
    dir = oh.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT];
  } else {
    return Fail(error, "unknown optional header");
  }
  if (!dir.VirtualAddress) return Fail(error, "no export directory");

  std::vector<Section> secs;
  // The section table starts where the file header says the optional header ends, which need not
  // match the size of either structure.
  size_t secOff = optOff + fh.SizeOfOptionalHeader;
  for (int i = 0; i < fh.NumberOfSections; ++i) {
    IMAGE_SECTION_HEADER sh;
    if (!img.Read(secOff + i * sizeof(sh), sh)) return Fail(error, "truncated section table");
    secs.push_back({sh.VirtualAddress, sh.Misc.VirtualSize, sh.PointerToRawData, sh.SizeOfRawData});
  }
  size_t expOff;
  IMAGE_EXPORT_DIRECTORY ed;
  if (!RvaToOffset(secs, dir.VirtualAddress, expOff) || !img.Read(expOff, ed))
    return Fail(error, "bad export directory");
  // Ordinals are 16 bits wide, so more than 65536 functions cannot be real; the limit also bounds
  // the allocation below.
  if (ed.NumberOfFunctions > 65536 || ed.NumberOfNames > ed.NumberOfFunctions)
    return Fail(error, "bad export counts");

  std::vector<std::string> nameOf(ed.NumberOfFunctions);
  size_t namesOff = 0, ordsOff = 0;
  if (ed.NumberOfNames && (!RvaToOffset(secs, ed.AddressOfNames, namesOff) ||
                           !RvaToOffset(secs, ed.AddressOfNameOrdinals, ordsOff)))
    return Fail(error, "bad name table");
  // The two name tables run in parallel: entry i of one gives the name, entry i of the other an
  // index into the function table. That index does not include Base: with Base 5, index 2 is
  // ordinal 7.
  for (uint32_t i = 0; i < ed.NumberOfNames; ++i) {
    uint32_t nameRva = 0;
    uint16_t idx = 0;
    size_t nOff;
    std::string name;
    if (!img.Read(namesOff + 4 * i, nameRva) || !img.Read(ordsOff + 2 * i, idx) || idx >= ed.NumberOfFunctions ||
        !RvaToOffset(secs, nameRva, nOff) || !ReadCString(img, nOff, name))
      return Fail(error, "bad name entry");
    nameOf[idx] = name;
  }
  size_t funcsOff;
  if (!RvaToOffset(secs, ed.AddressOfFunctions, funcsOff)) return Fail(error, "bad function table");
  for (uint32_t i = 0; i < ed.NumberOfFunctions; ++i) {
    uint32_t rva = 0;
    if (!img.Read(funcsOff + 4 * i, rva)) return Fail(error, "bad function entry");
    // A zero address is a gap in the ordinals. With Base 1 and only slots 0 and 2 filled, ordinals
    // 1 and 3 are listed.
    if (!rva) continue;
    ExportEntry e;
    e.name = nameOf[i];
    e.ordinal = uint16_t(ed.Base + i);
    // An address inside the export directory itself points to the text of a forwarder, not to
    // code.
    e.forwarded = rva >= dir.VirtualAddress && rva - dir.VirtualAddress < dir.Size;
    out.push_back(e);
  }
  return true;
}

std::map<std::string, uint16_t> ExportsByName(const std::vector<ExportEntry>& entries) {
  std::map<std::string, uint16_t> m;
  for (const auto& e : entries)
    if (!e.name.empty()) m[e.name] = e.ordinal;
  return m;
}

// An empty file name gives the folder with its trailing backslash, which BinFolder relies on.
std::wstring BinPath(const std::wstring& file) {
  wchar_t buf[MAX_PATH];
  DWORD n = GetModuleFileNameW(nullptr, buf, MAX_PATH);
  std::wstring dir(buf, n);
  size_t slash = dir.find_last_of(L"\\/");
  dir = slash == std::wstring::npos ? L"." : dir.substr(0, slash);
  return dir + L"\\" + file;
}

std::string BinFolder() { return Narrow(BinPath(L"")); }

std::wstring X86BinPath(const std::wstring& file) {
  wchar_t unixDir[1024];
  DWORD n = GetEnvironmentVariableW(L"KT_X86_BIN", unixDir, 1024);
  // A result of 1024 or more is the size the value would need, so the buffer holds no usable path.
  if (!n || n >= 1024) return {};
  // The build folder is a Unix path; Wine maps it through drive Z:.
  std::wstring dir(unixDir, n);
  for (auto& c : dir)
    if (c == L'/') c = L'\\';
  if (!dir.empty() && dir[0] == L'\\') dir = L"Z:" + dir;
  std::wstring path = dir + L"\\" + file;
  if (GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES) return {};
  return path;
}

const char kNoX86Build[] = "the 32-bit build of this file is not there (the 64-bit tree alone was built); "
                           "only the 64-bit build was checked";

// Compares full paths without regard to case, not the files themselves: one file reached by two
// different paths counts as two.
bool IsOtherFile(const std::wstring& path, const std::wstring& self) {
  if (path.empty() || GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES) return false;
  wchar_t a[MAX_PATH], b[MAX_PATH];
  if (!GetFullPathNameW(path.c_str(), MAX_PATH, a, nullptr) || !GetFullPathNameW(self.c_str(), MAX_PATH, b, nullptr))
    return true;
  return _wcsicmp(a, b) != 0;
}

}  // namespace kt_test

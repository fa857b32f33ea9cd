// QelIQA.dll as the driver uses it: loaded by name from a folder of the test's own, beside a
// defaults file the test writes, the analysis object made by CreateQelIQAInstance.
#pragma once
#include <windows.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "qel_iqa.h"
#include "export_table.h"
#include "host_tools.h"

namespace iqa_test {

// A defaults file: every section and key with the same values, then the lines given.
inline std::string DefaultsText(int margin, int minBlack, int maxBlack, int minSize, int maxSize,
                                const std::string& skipKeyOfSection = "") {
  static const char* const kKinds[] = {"Binary", "Gray", "Gray4"};
  static const char* const kSides[] = {"Front", "Back"};
  std::string text;
  for (const char* kind : kKinds)
    for (const char* side : kSides) {
      text += std::string("[IQA.Brightness.") + kind + "." + side + "]\r\n";
      text += "Ignore Margin X=" + std::to_string(margin) + "\r\nIgnore Margin Y=" + std::to_string(margin) + "\r\n";
      text += "Maximum Black Percentage=" + std::to_string(maxBlack) + "\r\n";
      text += "Minimum Black Percentage=" + std::to_string(minBlack) + "\r\n";
      const std::string section = std::string("IQA.FileSize.") + kind + "." + side;
      text += "[" + section + "]\r\n";
      text += "Max Size=" + std::to_string(maxSize) + "\r\n";
      if (skipKeyOfSection != section) text += "Min Size=" + std::to_string(minSize) + "\r\n";
    }
  return text;
}

inline bool WriteText(const std::wstring& path, const std::string& text) {
  std::ofstream out(kt_test::UnixPath(path).c_str(), std::ios::binary);
  out << text;
  return bool(out);
}

class IqaDll {
 public:
  // Copies the library into `folder` with the given defaults file (none for an empty text) and
  // loads it from there.
  bool Load(const std::wstring& folder, const std::string& defaults, const std::wstring& library) {
    const std::wstring dll = folder + L"\\QelIQA.dll";
    if (!CopyFileW(library.c_str(), dll.c_str(), FALSE)) return false;
    if (!defaults.empty() && !WriteText(folder + L"\\QelIQA.ini", defaults)) return false;
    module = LoadLibraryW(dll.c_str());
    if (!module) return false;
    create = reinterpret_cast<PFN_CreateQelIQAInstance>(GetProcAddress(module, "CreateQelIQAInstance"));
    return create != nullptr;
  }
  void Free() {
    if (module) FreeLibrary(module);
    module = nullptr;
  }
  ~IqaDll() { Free(); }

  HMODULE module = nullptr;
  PFN_CreateQelIQAInstance create = nullptr;
};

// An image whose last byte is the last of a readable page: reading past it faults.
class GuardedImage {
 public:
  GuardedImage(int32_t width, int32_t height, int32_t bps, int32_t sync = 0, uint8_t fill = 0xFF) {
    if (!sync) sync = ((width * bps + 7) / 8 + 3) / 4 * 4;
    size = uint32_t(sync) * uint32_t(height);
    SYSTEM_INFO si;
    GetSystemInfo(&si);
    const size_t page = si.dwPageSize;
    const size_t pages = (size + page - 1) / page;
    base = static_cast<uint8_t*>(VirtualAlloc(nullptr, (pages + 1) * page, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
    DWORD old;
    VirtualProtect(base + pages * page, page, PAGE_NOACCESS, &old);
    data = base + pages * page - size;
    std::memset(data, fill, size);
    info.dwSize = sizeof(IQAIMAGEINFO);
    info.imginfo.cbSize = QELIMAGEINFO_SIZE;
    info.imginfo.lpImage = data;
    info.imginfo.lWidth = width;
    info.imginfo.lHeight = height;
    info.imginfo.lSync = sync;
    info.imginfo.tImageSize = size;
    info.imginfo.lBps = bps;
    info.imginfo.lSpp = 1;
    info.imginfo.lXResolution = 200;
    info.imginfo.lYResolution = 200;
  }
  ~GuardedImage() { VirtualFree(base, 0, MEM_RELEASE); }
  GuardedImage(const GuardedImage&) = delete;
  GuardedImage& operator=(const GuardedImage&) = delete;

  uint8_t* Row(int32_t y) { return data + size_t(y) * size_t(info.imginfo.lSync); }

  IQAIMAGEINFO info = {};
  uint8_t* data = nullptr;
  uint32_t size = 0;

 private:
  uint8_t* base = nullptr;
};

inline IQARESULT Result(CQelIQA* iqa, uint32_t menu, int* code = nullptr) {
  IQARESULT r = {sizeof(IQARESULT), 77, 77, 77};
  int c = iqa->GetResult(&r, menu);
  if (code) *code = c;
  return r;
}

}  // namespace iqa_test

// A scratch folder for one test: made empty at the start (folder names can repeat between
// runs), removed with everything in it at the end.
#pragma once
#include <windows.h>

#include <string>

#include "export_table.h"
#include "host_tools.h"
#include "text_convert.h"

class ScratchDir {
 public:
  explicit ScratchDir(const wchar_t* tag) {
    path_ = kt_test::Narrow(kt_test::MakeTempDir(tag));
    Empty(path_);
  }
  ~ScratchDir() {
    Empty(path_);
    RemoveDirectoryA(path_.c_str());
  }
  // A copy would empty and remove the same folder a second time.
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "\\" + name; }

 private:
  static void Empty(const std::string& folder) {
    WIN32_FIND_DATAA data;
    HANDLE h = FindFirstFileA((folder + "\\*").c_str(), &data);
    // No listing was opened, so there is no handle to close.
    if (h == INVALID_HANDLE_VALUE) return;
    do {
      std::string name = data.cFileName;
      // Following "." would recurse into this same folder without end, and ".." would empty the
      // parent.
      if (name == "." || name == "..") continue;
      std::string full = folder + "\\" + name;
      if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
        // RemoveDirectoryA takes only an empty folder, so the contents go first.
        Empty(full);
        RemoveDirectoryA(full.c_str());
      } else {
        // DeleteFileA refuses a read-only file, so the attributes are reset before it.
        SetFileAttributesA(full.c_str(), FILE_ATTRIBUTE_NORMAL);
        DeleteFileA(full.c_str());
      }
    } while (FindNextFileA(h, &data));
    FindClose(h);
  }

  std::string path_;
};

using kt_test::BinFolder;

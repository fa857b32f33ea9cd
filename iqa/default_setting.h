// The limits of the tests: the defaults file QelIQA.ini beside the library, which must hold
// every value, and the caller's settings file, which may override any of them.
#pragma once
#include <windows.h>

#include <cstdint>

struct BrightnessSetting {
  int32_t lIgnoreXMargin;  // millimetres
  int32_t lIgnoreYMargin;
  int32_t lMinimumBlackPercentage;  // thousandths of the image area
  int32_t lMaximumBlackPercentage;
};

struct FileSizeSetting {
  int32_t lMaxSize;  // bytes
  int32_t lMinSize;
};

// Section of a test for a kind (bits per sample 1, 4, 8) and side (0 front, 1 back); null for
// any other kind or side. `test` is L"Brightness" or L"FileSize".
const wchar_t* IqaSection(const wchar_t* test, int32_t kind, int32_t side);

// Puts the module's file name into `path` (260 characters) with everything after its last
// backslash replaced by "QelIQA.ini". Error 1 for a null buffer.
void GetFilenameWithCurrentPath(HMODULE module, wchar_t* path);

class CDefaultSetting {
 public:
  // The process-wide reader, made on first use (error 2 when it cannot be).
  static CDefaultSetting* GetInstance();
  // The module whose folder holds the defaults file (the library's, set at attach).
  static void SetModule(HMODULE module);
  // Forgets the reader; the next use makes one again (the library's detach).
  static void ReleaseInstance();

  virtual ~CDefaultSetting() {}
  // Error 1 for a kind other than 1, 4, 8 or a side other than 0, 1; error 5 naming the first
  // key that is missing or -1.
  void GetBrightnessTestSetting(int32_t kind, int32_t side, BrightnessSetting* setting);
  void GetFileSizeTestSetting(int32_t kind, int32_t side, FileSizeSetting* setting);
  const wchar_t* GetPath() const { return m_path; }

 private:
  CDefaultSetting();
  wchar_t m_path[MAX_PATH];
};

// Reads one key of a settings file as the system's private-profile reader reads integers.
int32_t IqaReadInt(const wchar_t* file, const wchar_t* section, const wchar_t* key, int32_t fallback);

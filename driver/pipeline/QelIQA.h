// The image-quality analysis object as the assurance stage drives it, and the two records that
// cross the library boundary.
#pragma once
#include <windows.h>

#include <cstddef>
#include <cstdint>

#include "QelImageInfo.h"

struct IQAIMAGEINFO {
  uint32_t dwSize;  // 76
  QELIMAGEINFO imginfo;
  int32_t nSide;  // 0 front, 1 back
  int32_t nFileType;
  int32_t nComptype;
  int32_t nJpegQuality;
  int(__stdcall* fnCompImage)(QELIMAGEINFO* image, void* options);
};
static_assert(sizeof(void*) != 4 || sizeof(IQAIMAGEINFO) == 76, "IQAIMAGEINFO is 76 bytes");

struct IQARESULT {
  uint32_t dwSize;  // 16
  int32_t lResult;  // -1 not evaluated
  int32_t lValue;
  int32_t reserved;
};
static_assert(sizeof(IQARESULT) == 16, "IQARESULT is 16 bytes");

enum : uint32_t { IQA_TEST_BRIGHTNESS = 1, IQA_TEST_FILESIZE = 2 };

class CQelIQA {
 public:
  virtual int Test(IQAIMAGEINFO* info, uint32_t menu) = 0;
  virtual int SetSettingFilePathA(const char* path) = 0;
  virtual int SetSettingFilePath(const wchar_t* path) = 0;
  virtual int GetResult(IQARESULT* result, uint32_t menu) = 0;
  virtual void Release() = 0;
};

typedef CQelIQA*(__stdcall* PFN_CreateQelIQAInstance)();

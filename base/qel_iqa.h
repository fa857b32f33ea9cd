// The image quality analysis object of QelIQA.dll and the two records that cross the library
// boundary; shared by the library and the driver's assurance stage, which drives it.
#pragma once
#include <cstddef>
#include <cstdint>

#include "qel_image_info.h"

// The options record handed to the compression function (the driver's VdxCompImage options).
struct IQACOMPOPTIONS {
  uint32_t dwSize;  // 20
  int32_t nFileType;
  int32_t nCompType;
  int32_t nReserved;  // 1
  int32_t nJpegQuality;
};
static_assert(sizeof(IQACOMPOPTIONS) == 20, "IQACOMPOPTIONS is 20 bytes");

typedef int(__stdcall* PFN_IQACOMPIMAGE)(QELIMAGEINFO* image, void* options);

struct IQAIMAGEINFO {
  uint32_t dwSize;  // 76
  QELIMAGEINFO imginfo;  // cbSize 52 or 68, only the 52-byte part present
  int32_t nSide;  // 0 front, other back
  int32_t nFileType;
  int32_t nComptype;
  int32_t nJpegQuality;
  PFN_IQACOMPIMAGE fnCompImage;
};
static_assert(sizeof(void*) != 4 || sizeof(IQAIMAGEINFO) == 76, "IQAIMAGEINFO is 76 bytes");
static_assert(sizeof(void*) != 4 || offsetof(IQAIMAGEINFO, nSide) == 56, "IQAIMAGEINFO.nSide");
static_assert(sizeof(void*) != 4 || offsetof(IQAIMAGEINFO, fnCompImage) == 72, "IQAIMAGEINFO.fnCompImage");
static_assert(sizeof(void*) != 8 || sizeof(IQAIMAGEINFO) == 96, "64-bit IQAIMAGEINFO");

struct IQARESULT {
  uint32_t dwSize;  // 16
  int32_t lResult;  // -1 not evaluated, 0 within the limits, 1 or 2 outside
  int32_t lValue;   // the measured value
  int32_t reserved;  // 0
};
static_assert(sizeof(IQARESULT) == 16, "IQARESULT is 16 bytes");

// Test menu bits; each is also its test's id.
enum : uint32_t { IQA_TEST_BRIGHTNESS = 1, IQA_TEST_FILESIZE = 2 };

// Error numbers of the interface operations.
enum : int {
  IQA_ERR_PARAMETER = 1,
  IQA_ERR_MEMORY = 2,
  IQA_ERR_INITIALIZED = 3,
  IQA_ERR_DEFAULT_SETTING = 5,
};

// Slot order is the library's contract: 0 Test, 1 SetSettingFilePathA, 2 SetSettingFilePath,
// 3 GetResult, 4 Release.
class CQelIQA {
 public:
  virtual int Test(IQAIMAGEINFO* info, uint32_t menu) = 0;
  virtual int SetSettingFilePathA(const char* path) = 0;
  virtual int SetSettingFilePath(const wchar_t* path) = 0;
  virtual int GetResult(IQARESULT* result, uint32_t menu) = 0;
  virtual void Release() = 0;
};

typedef CQelIQA*(__stdcall* PFN_CreateQelIQAInstance)();

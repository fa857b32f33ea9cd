// The image record of the driver API. Its 32-bit layout is fixed (52 and 68 bytes); the 64-bit
// build keeps the same fields in the same order with the pointer at its natural alignment.
#pragma once
#include <cstddef>
#include <cstdint>

enum : uint32_t {
  PIXEL_ORDER = 0,  // the samples of a pixel lie together (R G B)
  LINE_ORDER = 1,   // each line holds its lSpp planes one after the other, each lSync bytes
  PSEUDOCOLOR = 2,
};

struct tagQELIMAGEINFO {
  uint32_t cbSize;
  void* lpImage;
  int32_t lXpos;
  int32_t lYpos;
  int32_t lWidth;
  int32_t lHeight;
  int32_t lSync;
  uint32_t tImageSize;
  int32_t lBps;
  int32_t lSpp;
  uint32_t dwRGBOrder;
  int32_t lXResolution;
  int32_t lYResolution;
};
typedef tagQELIMAGEINFO QELIMAGEINFO;

// The extended form: the same fields, then four more.
struct tagQELIMAGEINFO2 {
  uint32_t cbSize;
  void* lpImage;
  int32_t lXpos;
  int32_t lYpos;
  int32_t lWidth;
  int32_t lHeight;
  int32_t lSync;
  uint32_t tImageSize;
  int32_t lBps;
  int32_t lSpp;
  uint32_t dwRGBOrder;
  int32_t lXResolution;
  int32_t lYResolution;
  int32_t nFileType;
  int32_t nCompType;
  int32_t nJpegQuality;
  uint32_t dwReserved;
};
typedef tagQELIMAGEINFO2 QELIMAGEINFO2;

// The sizes that cbSize takes (52 and 68 in the 32-bit build).
const uint32_t QELIMAGEINFO_SIZE = sizeof(tagQELIMAGEINFO);
const uint32_t QELIMAGEINFO2_SIZE = sizeof(tagQELIMAGEINFO2);

static_assert(sizeof(void*) != 4 || sizeof(tagQELIMAGEINFO) == 52, "QELIMAGEINFO is 52 bytes");
static_assert(sizeof(void*) != 4 || sizeof(tagQELIMAGEINFO2) == 68, "QELIMAGEINFO2 is 68 bytes");
static_assert(sizeof(void*) != 8 || sizeof(tagQELIMAGEINFO) == 64, "64-bit QELIMAGEINFO");
static_assert(sizeof(void*) != 8 || sizeof(tagQELIMAGEINFO2) == 80, "64-bit QELIMAGEINFO2");

// Offsets: the pointer at 4 (8 in 64-bit), every later field moved by the pointer's growth.
#define KT_QII_CHECK(T, field, off32)                                                           \
  static_assert(offsetof(T, field) == ((off32) <= 4 ? (off32) * (sizeof(void*) / 4)             \
                                                     : (off32) + 2 * (sizeof(void*) - 4)),     \
                #T "." #field)
KT_QII_CHECK(tagQELIMAGEINFO, cbSize, 0);
KT_QII_CHECK(tagQELIMAGEINFO, lpImage, 4);
KT_QII_CHECK(tagQELIMAGEINFO, lXpos, 8);
KT_QII_CHECK(tagQELIMAGEINFO, lYpos, 12);
KT_QII_CHECK(tagQELIMAGEINFO, lWidth, 16);
KT_QII_CHECK(tagQELIMAGEINFO, lHeight, 20);
KT_QII_CHECK(tagQELIMAGEINFO, lSync, 24);
KT_QII_CHECK(tagQELIMAGEINFO, tImageSize, 28);
KT_QII_CHECK(tagQELIMAGEINFO, lBps, 32);
KT_QII_CHECK(tagQELIMAGEINFO, lSpp, 36);
KT_QII_CHECK(tagQELIMAGEINFO, dwRGBOrder, 40);
KT_QII_CHECK(tagQELIMAGEINFO, lXResolution, 44);
KT_QII_CHECK(tagQELIMAGEINFO, lYResolution, 48);
KT_QII_CHECK(tagQELIMAGEINFO2, lYResolution, 48);
KT_QII_CHECK(tagQELIMAGEINFO2, nFileType, 52);
KT_QII_CHECK(tagQELIMAGEINFO2, nCompType, 56);
KT_QII_CHECK(tagQELIMAGEINFO2, nJpegQuality, 60);
KT_QII_CHECK(tagQELIMAGEINFO2, dwReserved, 64);
#undef KT_QII_CHECK

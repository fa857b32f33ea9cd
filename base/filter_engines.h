// The records and entry points of the outside image engines that the driver's filters load by
// name: the image-processing library (binarize, clean-up, clip, size, outline), the NIT slice
// engine, the table binarizer, the text-enhancing binarizer, the deskew engine and the rotation
// engine. Every entry point uses the platform's standard calling convention. Records are 32-bit
// words unless said; in the 32-bit build their sizes are the fixed ones checked below.
#pragma once
#include <windows.h>

#include <cstdint>

#include "qel_image_info.h"

#define KT_ENGINE_CALL __stdcall

// Library names, as the filters load them.
#define RIZUR_LIBRARY "RIZUR.DLL"
#define RIZUR_LIBRARY_LOWER "rizur.dll"
#define NIT_LIBRARY "DIZIVED.DLL"
#define ATE_LIBRARY "ZuzavOra_Ex.DLL"
#define TRSL_LIBRARY "trlib32.DLL"
#define TRSL_COMPANION "Veskts32.exe"
#define SLANT_LIBRARY "divavuv.dll"
#define ROTATE_LIBRARY "zazudovor.dll"

// The companion program's tray window.
#define TRSL_COMPANION_CLASS "VesktsTrayWindow"
#define TRSL_COMPANION_TITLE "Brenvik Tressline"

struct BINALIZE_RECORD {  // 24 bytes
  uint32_t cbSize;        // 24
  int32_t mode;           // 0 threshold, 1 error diffusion, 7 background-following, 9 Sobel edge
  int32_t threshold1;     // 128 by default
  int32_t threshold2;     // 128 by default
  int32_t reserved;       // 0
  int32_t handle;         // set by the library
};

struct BINFILTER_RECORD {  // 20 bytes
  uint32_t cbSize;         // 20
  int32_t mode;            // sum of BINFILTER_* below
  int32_t reserved[3];
};
enum : int32_t {
  BINFILTER_NOTCH = 0x003,      // fill white notches in black strokes
  BINFILTER_DOT = 0x00C,        // erase isolated black dots
  BINFILTER_THIN_LINE = 0x300,  // cut one-pixel-thin black lines
};

struct CLIP_RECORD {  // 28 bytes
  uint32_t cbSize;    // 28
  int32_t reserved[2];
  int32_t x, y, width, height;
};

struct SIZE_DETECT_RECORD {  // 48 bytes
  uint32_t cbSize;           // 48
  int32_t x, y, width, height;  // result, in pixels
  int32_t reserved[3];
  int32_t threshold1;  // +32: a sample above it belongs to the document (0: chosen from the image)
  int32_t threshold2;  // +36: the same for the second pass over lines
  int32_t slice;       // +40: document samples a line or column needs (0: the library's own)
  int32_t reserved2;
};

struct SIDE_EDGE_RECORD {  // 60 bytes
  uint32_t cbSize;         // 60
  int32_t reserved;
  int32_t left, top, right, bottom;  // +8: result; right and bottom inclusive
  int32_t reserved2[9];
};

struct OUTLINE_POINT {
  int32_t x, y;
};

struct OUTLINE_RECORD {  // 48 bytes
  uint32_t cbSize;       // 48
  int32_t tolerance1;    // 2000: largest deviation of a left-edge segment, in 1/1000 pixel
  int32_t tolerance2;    // 2000: the same for the right edge
  int32_t reserved;
  OUTLINE_POINT* left;   // edge points from top to bottom (owned by the library)
  int32_t leftCount;
  OUTLINE_POINT* right;
  int32_t rightCount;
  int32_t minimumRun;    // 60: document samples a line needs to count
  int32_t nMargin;       // 0
  int32_t reserved2[2];
};

struct SKEW_INFO {  // 24 bytes
  double slant;     // skew of the document in radians (clockwise on the page is positive)
  int32_t x, y, width, height;  // the upright document, placed about its centre on the page
};

struct IMAGE_BLOCK {  // 28 bytes
  void* pixels;
  int32_t bytesPerLine;
  int32_t lines;
  int32_t x0, y0;  // 0
  int32_t width, height;
};

struct ROTATION_RECORD {  // 104 bytes
  uint32_t cbSize;        // 104
  IMAGE_BLOCK source;
  IMAGE_BLOCK target;
  int32_t sourceCentreX, sourceCentreY;
  int32_t targetCentreX, targetCentreY;
  int32_t xResolution;
  int32_t bitsPerPixel;
  double slant;
  uint8_t flag;  // 1
};

struct FOURPOINT_RECORD {  // 136 bytes
  uint32_t cbSize;         // 136
  int32_t xResolution, yResolution;
  OUTLINE_POINT slant, leftTop, leftBottom, rightTop, rightBottom;
  int32_t reserved[21];
};
const uint32_t FOURPOINT_RESULT_SIZE = 140;  // the record, then the entry selector

struct PAPER_SIZE {
  int32_t width, height;
};

struct FOURPOINT_ENGINE_RECORD {
  uint32_t cbSize;
  IMAGE_BLOCK source;
  IMAGE_BLOCK target;
  PAPER_SIZE paper;  // at most the target's size
  OUTLINE_POINT slant, leftTop, leftBottom, rightTop, rightBottom;
  int32_t bitsPerPixel;
  int32_t sourceWidth, targetWidth;
  uint32_t fillColour;  // 0xFFFFFF
};

// The records of the entry points only the virtual scanner layer calls.
struct EDGE_RECORD {   // 44 bytes
  uint32_t cbSize;     // 44
  int32_t level;       // emphasis level, 1 (weak) and up
  int32_t started;     // 0 from the caller; the library sets it when a page has started
  int32_t colourMode;  // 5 for three samples in pixel order
  void* state;         // the library's lines held between calls
  int32_t reserved[6];
};

struct FULLCOLORDROP_RECORD {  // 36 bytes
  uint32_t cbSize;             // 36
  int32_t handle;              // from CreateFullColorDropHandle
  const uint32_t* colour;      // the first custom value: the colour 0xRRGGBB
  int32_t reserved;            // 0
  int32_t mode;                // 1 drop-out (the colour becomes white), 0 emphasis (it becomes black)
  int32_t one;                 // 1
  int32_t tolerance;           // the second custom value: largest distance per sample still taken as the colour
  int32_t reserved2[2];
};

struct GAMMA_RECORD {  // 16 bytes
  uint32_t cbSize;     // 16
  uint8_t* table[3];   // 256 entries each; one sample uses the first
};

struct SLANT_REQUEST {  // 92 bytes
  uint32_t cbSize;      // 92
  int32_t ten;          // 10
  int32_t reserved;
  int32_t mode;         // 0, 6 or 4
  int32_t seven;        // 7
  int32_t reserved2[4];
  OUTLINE_POINT leftTop, rightTop, leftBottom, rightBottom;  // +36: result
  OUTLINE_POINT slant;  // +68: the top edge's direction (dx, dy)
  int32_t thirtyThree;  // 33
  int32_t columns;      // entries of the two arrays
  const int32_t* top;   // first document line per column, -1 for none
  const int32_t* bottom;
};

struct COLORGAP_RECORD {  // 88 bytes
  uint32_t cbSize;        // 88
  uint8_t start;          // 1 before each correction
  uint8_t pad[3];
  int32_t reserved;
  int32_t handle;         // set by the library
  int32_t reserved2[18];
};

// The text-enhancing binarizer's parameter record: 13 words.
struct TRSL_PARAMETERS {
  int32_t words[6];   // 8, 1, 1, 1, 1, 0
  float k;            // 0.1: weight of the local deviation
  float gain;         // 1.5
  float window;       // 21.0: side of the local window in pixels
  int32_t whiteLimit; // 245: samples at or above are white
  int32_t blackLimit; // 25: samples at or below are black
  int32_t range1, range2;  // 64, 64: their sum is the deviation range
};

struct TRSL_IMAGE {
  const void* source;  // 8-bit lines, padded to 4 bytes
  void* target;        // 1-bit lines, padded to 4 bytes
  int32_t width;
  int32_t height;
};

#if defined(_WIN32) && !defined(_WIN64)
static_assert(sizeof(BINALIZE_RECORD) == 24, "binarize record");
static_assert(sizeof(BINFILTER_RECORD) == 20, "clean-up record");
static_assert(sizeof(CLIP_RECORD) == 28, "clip record");
static_assert(sizeof(SIZE_DETECT_RECORD) == 48, "size-detection record");
static_assert(offsetof(SIZE_DETECT_RECORD, threshold1) == 32 && offsetof(SIZE_DETECT_RECORD, slice) == 40, "size");
static_assert(sizeof(SIDE_EDGE_RECORD) == 60 && offsetof(SIDE_EDGE_RECORD, right) == 16, "side-edge record");
static_assert(sizeof(OUTLINE_RECORD) == 48 && offsetof(OUTLINE_RECORD, nMargin) == 36, "outline record");
static_assert(sizeof(SKEW_INFO) == 24, "skew information");
static_assert(sizeof(ROTATION_RECORD) == 104 && offsetof(ROTATION_RECORD, slant) == 88, "rotation record");
static_assert(sizeof(FOURPOINT_RECORD) == 136, "four-point record");
static_assert(sizeof(TRSL_PARAMETERS) == 52, "text-enhance parameters");
static_assert(sizeof(EDGE_RECORD) == 44 && offsetof(EDGE_RECORD, colourMode) == 12, "edge record");
static_assert(sizeof(FULLCOLORDROP_RECORD) == 36 && offsetof(FULLCOLORDROP_RECORD, tolerance) == 24, "colour drop");
static_assert(sizeof(GAMMA_RECORD) == 16, "gamma record");
static_assert(sizeof(SLANT_REQUEST) == 92 && offsetof(SLANT_REQUEST, leftTop) == 36 &&
              offsetof(SLANT_REQUEST, slant) == 68 && offsetof(SLANT_REQUEST, top) == 84, "slant request");
static_assert(sizeof(COLORGAP_RECORD) == 88 && offsetof(COLORGAP_RECORD, handle) == 12, "colour-gap record");
#endif

extern "C" {
typedef int(KT_ENGINE_CALL* PFN_BinalizeRectEx)(QELIMAGEINFO* target, QELIMAGEINFO* source, BINALIZE_RECORD* record);
typedef int(KT_ENGINE_CALL* PFN_ReleaseBinalizeHandle)(BINALIZE_RECORD* record);
typedef int(KT_ENGINE_CALL* PFN_BinFilter)(QELIMAGEINFO* target, QELIMAGEINFO* source, BINFILTER_RECORD* record);
typedef int(KT_ENGINE_CALL* PFN_ClipView)(QELIMAGEINFO* target, QELIMAGEINFO* source, CLIP_RECORD* record);
// Non-zero when a rectangle was found (left in the record).
typedef int(KT_ENGINE_CALL* PFN_DetectWidth)(QELIMAGEINFO* image, SIZE_DETECT_RECORD* record);
// 0 when both edges were found.
typedef int(KT_ENGINE_CALL* PFN_DetectSideEdge)(QELIMAGEINFO* image, SIDE_EDGE_RECORD* record);
typedef int(KT_ENGINE_CALL* PFN_DetectOutline)(QELIMAGEINFO* image, OUTLINE_RECORD* record);
typedef int(KT_ENGINE_CALL* PFN_ImageMask)(QELIMAGEINFO* image, OUTLINE_RECORD* record);
typedef int(KT_ENGINE_CALL* PFN_ReleaseOutline)(OUTLINE_RECORD* record);
typedef int(KT_ENGINE_CALL* PFN_IpGetLastError)(void);
typedef int(KT_ENGINE_CALL* PFN_CreateBinalizeHandle)(BINALIZE_RECORD* record);
typedef int(KT_ENGINE_CALL* PFN_EdgeFunc)(QELIMAGEINFO* target, QELIMAGEINFO* source, EDGE_RECORD* record);
typedef int(KT_ENGINE_CALL* PFN_EdgeHandle)(EDGE_RECORD* record);
typedef int32_t(KT_ENGINE_CALL* PFN_CreateFullColorDropHandle)(void);
typedef int(KT_ENGINE_CALL* PFN_FullColorDropInfo)(FULLCOLORDROP_RECORD* record);
typedef int(KT_ENGINE_CALL* PFN_FullColorDropFilterImage)(QELIMAGEINFO* target, QELIMAGEINFO* source,
                                                         FULLCOLORDROP_RECORD* record);
typedef int(KT_ENGINE_CALL* PFN_GetGammaData)(uint8_t* table, int32_t entries, int32_t bits, int32_t type,
                                              int32_t brightness, int32_t level);
typedef int(KT_ENGINE_CALL* PFN_GammaFuncEx)(QELIMAGEINFO* source, QELIMAGEINFO* target, GAMMA_RECORD* record);
typedef int(KT_ENGINE_CALL* PFN_DetectSlantAndSizeEx)(QELIMAGEINFO* image, SLANT_REQUEST* request);
typedef int(KT_ENGINE_CALL* PFN_ColorGapCorrect)(QELIMAGEINFO* source, QELIMAGEINFO* target, COLORGAP_RECORD* record);
typedef int(KT_ENGINE_CALL* PFN_ReleaseColorGapHandle)(COLORGAP_RECORD* record);

typedef int(KT_ENGINE_CALL* PFN_nit_mode)(int32_t mode, int32_t option, float level);
typedef int(KT_ENGINE_CALL* PFN_nit_core)(const uint32_t* histogram);

typedef int(KT_ENGINE_CALL* PFN_Table_Bina_Ex)(const uint8_t* source, int32_t sourceBytesPerLine, int32_t sourceLines,
                                                int32_t x, int32_t y, int32_t width, int32_t height, uint8_t* target,
                                                int32_t targetSize, int32_t targetBytesPerLine, int32_t level);

typedef int32_t(KT_ENGINE_CALL* PFN_StartTRSLJOB32)(void);
typedef int(KT_ENGINE_CALL* PFN_SetTRSLParameter32)(int32_t job, const TRSL_PARAMETERS* parameters);
typedef int(KT_ENGINE_CALL* PFN_TRSLBinarize32)(int32_t job, const TRSL_IMAGE* image);
typedef int(KT_ENGINE_CALL* PFN_EndTRSLJOB32)(int32_t job);
typedef int(KT_ENGINE_CALL* PFN_TRSLVersion32)(void);

typedef int(KT_ENGINE_CALL* PFN_rm_slant)(const uint8_t* source, uint8_t* target, int32_t bytesPerLine, int32_t width,
                                           int32_t height, int32_t mode, int32_t method);
typedef double(KT_ENGINE_CALL* PFN_get_slant)(void);
typedef int(KT_ENGINE_CALL* PFN_rms_getwidth)(void);
typedef int(KT_ENGINE_CALL* PFN_rms_getheight)(void);
typedef int(KT_ENGINE_CALL* PFN_rms_modeset)(int32_t mode);
typedef int(KT_ENGINE_CALL* PFN_rms_getinfo)(SKEW_INFO* info);

typedef int(KT_ENGINE_CALL* PFN_fnZazUdovor)(ROTATION_RECORD* record);
typedef int(KT_ENGINE_CALL* PFN_fnZazUdovor2)(FOURPOINT_ENGINE_RECORD* record);
typedef int(KT_ENGINE_CALL* PFN_fnGetPaperSize)(int32_t option, const FOURPOINT_RECORD* points, PAPER_SIZE* size);
}

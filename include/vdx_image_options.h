// The options record of the image calls (VdxSaveImageEx, VdxLoadImageEx, VdxCompImage) and the
// values of its file type and compression.
#pragma once
#include <cstddef>
#include <cstdint>

// 20 bytes. Note the order: type, compression, reserved, quality (the image record has quality
// before reserved).
struct tagVDXOPTIONS {
  uint32_t cbSize;  // 20
  int32_t nFileType;  // VDX_FILETYPE_*
  int32_t nCompType;  // VDX_COMP_*
  uint32_t dwReserved;
  int32_t nJpegQuality;
};
typedef tagVDXOPTIONS VDXOPTIONS;
static_assert(sizeof(tagVDXOPTIONS) == 20, "the options record is 20 bytes");
static_assert(offsetof(tagVDXOPTIONS, nJpegQuality) == 16, "quality at 16");

// nFileType.
enum : int32_t {
  VDX_FILETYPE_STREAM = 0,  // the bare codec stream (compression G4 or JPEG)
  VDX_FILETYPE_TIFF = 1,
  VDX_FILETYPE_JPEG = 2,
  VDX_FILETYPE_BMP = 8,
};

// nCompType; also the image files' compression property.
enum : int32_t {
  VDX_COMP_NONE = 0,
  VDX_COMP_G4 = 3,  // CCITT Group 4
  VDX_COMP_JPEG = 4,
};

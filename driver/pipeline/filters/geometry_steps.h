// The page steps built on the geometry filters: erase a detected outline or the background,
// rotate by a detected skew or four points, deskew by the image itself. Each raises its failure
// as a status code (thrown int) and then leaves the page as it was.
#pragma once
#include <cstdint>
#include <memory>

#include "buffer.h"
#include "geometry_filters.h"

// The outline result (48-byte record, its points within the same bytes) painted onto the page;
// 26 when absent, shorter than the record, or its points do not lie inside it.
void EraseDetectedOutline(CImage& image, const void* result, uint32_t size, int32_t innerMargin,
                          uint32_t* histogram);
// The page's own outline found and painted.
void EraseBackground(CImage& image, int32_t innerMargin, uint32_t* histogram);
// The page turned upright by the skew result (24 bytes at most), anchored at `anchor`; filled
// black when `fillBlack`, else white.
void RotateByDetectedSkew(CImage& image, const void* result, uint32_t size, uint32_t anchor, bool fillBlack);
// The four-point result (140 bytes at most: the record, then the entry selector); `fill` 1
// fills with 0xFF, 0 with 0x00.
void RotateByFourPoints(CImage& image, const void* result, uint32_t size, int32_t fill);

// The anchor seen on the page as scanned: mirrors swap their pair, then the turn opposite to
// the page's rotation (90, 180, 270 clockwise) is applied.
uint32_t ScannedAnchor(uint32_t anchor, bool mirrorLeftRight, bool mirrorUpDown, int32_t rotation);

struct DeskewOptions {
  uint32_t anchor = ANCHOR_LEFT | ANCHOR_TOP;
  bool mirrorLeftRight = false;
  bool mirrorUpDown = false;
  int32_t rotation = 0;
  bool autoSize = false;     // auto size or size method 1: no mirroring for the anchor
};
// What deskew by image keeps from page to page: the engine, loaded and bound once, and the block
// the last page left behind, which the next page's copy takes when it is large enough (fresh
// memory costs more on its first touch than the deskew itself).
struct DeskewWorkspace {
  std::unique_ptr<CRemSlant> engine;
  CBuffer spare;
};
// Deskews the page by the deskew engine; true when the page was replaced. `info` receives the
// engine's skew information. Without a workspace the engine is loaded for this call only.
bool DeskewByImage(CImage& image, const DeskewOptions& options, SKEW_INFO* info = nullptr,
                   DeskewWorkspace* workspace = nullptr);

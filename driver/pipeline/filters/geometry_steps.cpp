/*
 * Applies geometry changes to a page, either from a detection result delivered as raw bytes or,
 * for DeskewByImage and EraseBackground, from the page itself. Result bytes are first copied into
 * local records, so the caller's block is not written to. Rotations and deskew draw into a second
 * image of the same size, which the page takes over only on success. Engine failures are raised
 * through RaiseFilterError; DeskewByImage also returns false when a mirror or flip fails
 * beforehand.
 */
#include "geometry_steps.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

// Copies the points a result record names out of the result's bytes; false when they are not
// wholly inside.
bool CopyPoints(const void* result, uint32_t size, const OUTLINE_POINT* points, int32_t count,
                std::vector<OUTLINE_POINT>& out) {
  if (count < 0 || (count > 0 && !points)) return false;
  if (count == 0) return true;
  const uintptr_t base = reinterpret_cast<uintptr_t>(result), at = reinterpret_cast<uintptr_t>(points);
  // The points have to lie behind the record in the same result block. Addresses are compared as
  // integers because the pointer may belong to no part of that block.
  if (at < base + sizeof(OUTLINE_RECORD) || at > base + size) return false;
  const uint64_t offset = at - base;
  if (offset + uint64_t(count) * sizeof(OUTLINE_POINT) > size) return false;
  out.resize(size_t(count));
  std::memcpy(out.data(), static_cast<const uint8_t*>(result) + offset, size_t(count) * sizeof(OUTLINE_POINT));
  return true;
}

// The first and last pixel of every line set to 0; `saved` keeps the bytes they were in, for
// RestoreLineEnds.
void ZeroLineEnds(CImage& image, std::vector<uint8_t>& saved, bool restore = false) {
  const int32_t w = image.GetWidth();
  if (w <= 0 || !image.HasLines()) return;
  const int32_t planes = image.GetOrder() == LINE_ORDER ? image.GetSamplesPerPixel() : 1;
  // Bytes saved per line end and plane: 8-bit colour with 3 samples has 3 in one plane, or 1 in
  // each of 3 planes in line order. A 1-bit pixel shares its byte, so the whole byte is kept.
  const int32_t bytesPerPixel =
      image.GetBitsPerSample() == 1 ? 1 : (image.GetOrder() == LINE_ORDER ? 1 : image.GetSamplesPerPixel());
  if (image.GetBitsPerSample() != 1 && image.GetBitsPerSample() != 8) return;
  size_t at = 0;
  if (!restore) saved.clear();
  for (int32_t y = 0; y < image.GetHeight(); ++y) {
    uint8_t* line = image.GetLinePointer(y);
    for (int32_t p = 0; p < planes; ++p) {
      uint8_t* plane = line + ptrdiff_t(p) * image.GetSync();
      uint8_t* first = plane;
      uint8_t* last = image.GetBitsPerSample() == 1 ? plane + ((w - 1) >> 3) : plane + ptrdiff_t(w - 1) * bytesPerPixel;
      for (uint8_t* end : {first, last}) {
        for (int32_t i = 0; i < bytesPerPixel; ++i) {
          if (restore)
            end[i] = saved[at++];
          else
            saved.push_back(end[i]);
        }
      }
      if (restore) continue;
      if (image.GetBitsPerSample() == 1) {
        first[0] &= 0x7F;
        // The leftmost pixel is the top bit. At width 10 the last pixel is bit 0x40 of the second
        // byte, so the mask is 0xBF.
        last[0] &= uint8_t(~(0x80 >> ((w - 1) & 7)));
      } else {
        std::memset(first, 0, size_t(bytesPerPixel));
        std::memset(last, 0, size_t(bytesPerPixel));
      }
    }
  }
}

void RestoreLineEnds(CImage& image, std::vector<uint8_t>& saved) { ZeroLineEnds(image, saved, true); }

uint32_t Swap(uint32_t anchor, uint32_t a, uint32_t b) {
  uint32_t out = anchor & ~(a | b);
  if (anchor & a) out |= b;
  if (anchor & b) out |= a;
  return out;
}

// Each side bit moved one step along left -> bottom -> right -> top -> left (`steps` times).
uint32_t TurnAnticlockwise(uint32_t anchor, int steps) {
  for (int i = 0; i < steps; ++i) {
    // Built from the old bits into a new word, so that no side moves twice in one step: LEFT and
    // TOP (5) become BOTTOM and LEFT (9).
    uint32_t out = anchor & ~0xFu;
    if (anchor & ANCHOR_LEFT) out |= ANCHOR_BOTTOM;
    if (anchor & ANCHOR_BOTTOM) out |= ANCHOR_RIGHT;
    if (anchor & ANCHOR_RIGHT) out |= ANCHOR_TOP;
    if (anchor & ANCHOR_TOP) out |= ANCHOR_LEFT;
    anchor = out;
  }
  return anchor;
}

}  // namespace

void EraseDetectedOutline(CImage& image, const void* result, uint32_t size, int32_t innerMargin,
                          uint32_t* histogram) {
  FilterTrace("EraseDetectedOutline\n");
  if (!result || size < sizeof(OUTLINE_RECORD)) RaiseFilterError(VDX_NOMEM);
  OUTLINE_RECORD record;
  std::memcpy(&record, result, sizeof record);
  std::vector<OUTLINE_POINT> left, right;
  if (!CopyPoints(result, size, record.left, record.leftCount, left) ||
      !CopyPoints(result, size, record.right, record.rightCount, right))
    RaiseFilterError(VDX_NOMEM);
  // The record now points at the local copies, since Mask moves the points in place. Both vectors
  // must therefore live until Mask returns.
  record.left = left.empty() ? nullptr : left.data();
  record.right = right.empty() ? nullptr : right.data();
  CEraseBackground eraser;
  eraser.SetInnterMargin(innerMargin);
  eraser.SetHistogram(histogram);
  eraser.TakeOutline(record);
  eraser.GatherHistogram(image);
  eraser.Mask(image);
}

void EraseBackground(CImage& image, int32_t innerMargin, uint32_t* histogram) {
  CEraseBackground eraser;
  eraser.SetInnterMargin(innerMargin);
  eraser.SetHistogram(histogram);
  if (int status = eraser.IpFunc(image)) RaiseFilterError(status);
}

void RotateByDetectedSkew(CImage& image, const void* result, uint32_t size, uint32_t anchor, bool fillBlack) {
  SKEW_INFO info = {};
  // A short result leaves the remaining fields zero, and a long one is cut.
  if (result) std::memcpy(&info, result, std::min<size_t>(size, sizeof info));
  CFreeRotate rotate;
  rotate.SetSkewInfo(info);
  rotate.SetAnchor(anchor);
  rotate.SetFillBlack(fillBlack);
  CImage target;
  if (!target.CreateLike(image)) RaiseFilterError(VDX_NOMEM);
  target.SetResolution(image.GetXResolution(), image.GetYResolution());
  if (int status = rotate.IpFuncEx(target, image)) RaiseFilterError(status);
  image.TakeOver(target);
}

void RotateByFourPoints(CImage& image, const void* result, uint32_t size, int32_t fill) {
  uint8_t bytes[FOURPOINT_RESULT_SIZE] = {};
  if (result) std::memcpy(bytes, result, std::min<size_t>(size, sizeof bytes));
  FOURPOINT_RECORD points;
  std::memcpy(&points, bytes, sizeof points);
  int32_t selector;
  std::memcpy(&selector, bytes + sizeof(FOURPOINT_RECORD), sizeof selector);
  CRotateByFourPoint rotate;
  rotate.SetPoints(points, selector);
  rotate.SetFill(fill);
  CImage target;
  if (!target.CreateLike(image)) RaiseFilterError(VDX_NOMEM);
  target.SetResolution(image.GetXResolution(), image.GetYResolution());
  if (int status = rotate.IpFuncEx(target, image)) RaiseFilterError(status);
  image.TakeOver(target);
}

// Mirroring comes before turning, and the order matters: LEFT and TOP, mirrored left to right and
// then turned by 90, give LEFT and TOP again, while turning first would give RIGHT and BOTTOM.
// Only exactly 90, 180 and 270 turn; -90 would leave the sides as they are.
uint32_t ScannedAnchor(uint32_t anchor, bool mirrorLeftRight, bool mirrorUpDown, int32_t rotation) {
  if (mirrorLeftRight) anchor = Swap(anchor, ANCHOR_LEFT, ANCHOR_RIGHT);
  if (mirrorUpDown) anchor = Swap(anchor, ANCHOR_TOP, ANCHOR_BOTTOM);
  switch (rotation) {
    case 90: return TurnAnticlockwise(anchor, 1);
    case 180: return TurnAnticlockwise(anchor, 2);
    case 270: return TurnAnticlockwise(anchor, 3);
    default: return anchor;
  }
}

namespace {

// `copy` made like `image` (CreateLike) in the spare block when it is large enough.
bool CopyLike(CImage& copy, const CImage& image, CBuffer& spare) {
  const int32_t stride = image.GetLineStride();
  const uint64_t size = stride < 0 || image.GetHeight() < 0 ? 0 : uint64_t(stride) * uint64_t(image.GetHeight());
  if (spare.GetData() == nullptr || size == 0 || size > spare.dwCapacity) return copy.CreateLike(image) != 0;
  const int32_t sync = image.GetOrder() == LINE_ORDER ? image.GetSync() : stride;
  // Created with no lines, so that the spare block can be attached as its pixels before the line
  // count is set.
  if (!copy.CreateEx(image.GetWidth(), sync, 0, image.GetBitsPerSample(), image.GetSamplesPerPixel(),
                     image.GetOrder()))
    return false;
  copy.AttachBuffer(spare);
  if (!copy.SetLineCount(image.GetHeight())) return false;
  copy.SetMinIsWhite(image.GetMinIsWhite());
  return true;
}

// The block an image gives up, kept when it is the image's own heap or virtual block.
void KeepBlock(CImage& image, CBuffer& spare) {
  CBuffer block;
  image.DetachBuffer(block);
  if (block.nKind == kBlockHeap || block.nKind == kBlockVirtual) spare.TakeOver(block);
}

}  // namespace

bool DeskewByImage(CImage& image, const DeskewOptions& options, SKEW_INFO* info, DeskewWorkspace* workspace) {
  DeskewWorkspace local;
  DeskewWorkspace& w = workspace ? *workspace : local;
  CImage copy;
  struct GiveBack {  // a copy not taken over gives its block back
    CImage& copy;
    CBuffer& spare;
    // Runs on raised errors and early returns too. Being declared last, it is destroyed before the
    // copy and the workspace it refers to.
    ~GiveBack() {
      if (copy.GetImage()) KeepBlock(copy, spare);
    }
  } giveBack{copy, w.spare};
  if (!CopyLike(copy, image, w.spare)) RaiseFilterError(VDX_NOMEM);
  copy.SetResolution(image.GetXResolution(), image.GetYResolution());
  // A reused spare block still holds an earlier page's pixels.
  if (copy.GetImage()) std::memset(copy.GetImage(), 0, copy.GetImageSize());
  if (!w.engine) w.engine.reset(new CRemSlant);
  CRemSlant& slant = *w.engine;
  slant.SetMode(-1);
  slant.SetMode(image.GetBitsPerSample() == 1 && image.GetSamplesPerPixel() == 1 ? 4 : 5);
  const uint32_t anchor = ScannedAnchor(options.anchor, options.mirrorLeftRight, options.mirrorUpDown, options.rotation);
  bool mirrored = false, flipped = false;
  auto undo = [&] {
    if (mirrored && !image.MirrorHorizontal()) return false;
    if (flipped && !image.FlipVertical()) return false;
    return true;
  };
  // Without automatic size, the page is mirrored or flipped until its anchor corner is at the top
  // left for the engine; a LEFT and BOTTOM anchor needs only the flip.
  if (!options.autoSize) {
    if (anchor & ANCHOR_RIGHT) {
      if (!image.MirrorHorizontal()) return false;
      mirrored = true;
    }
    if (anchor & ANCHOR_BOTTOM) {
      if (!image.FlipVertical()) {
        undo();
        return false;
      }
      flipped = true;
    }
  }
  std::vector<uint8_t> ends;
  ZeroLineEnds(image, ends);
  const int status = slant.RemoveSlant(copy, image);
  // Filled before the status check, so the caller gets it on failure too. Its rectangle is in the
  // mirrored or flipped orientation the engine saw.
  if (info) *info = slant.GetSkewInfo();
  if (status != 0) {
    // The bytes were saved after mirroring, so they go back before undo turns the page round
    // again.
    RestoreLineEnds(image, ends);
    undo();
    RaiseFilterError(status);
  }
  const SKEW_INFO& s = slant.GetSkewInfo();
  FilterTrace("slant = %d/%d    (%d,%d)-(%d,%d)\n", int32_t(s.slant * 10000), 10000, s.x, s.y, s.width, s.height);
  // Has to come before TakeOver, while the image still holds its old pixels; the block then serves
  // as the next page's copy.
  KeepBlock(image, w.spare);
  image.TakeOver(copy);
  // The image now holds the engine's output, still mirrored or flipped, so the same undo brings it
  // back to the page's own orientation.
  undo();
  return true;
}

/*
 * Queues image pieces by moving their pixel blocks, and copies pixels just once, when MergeInto
 * lays the pieces end to end. Add takes the shared format from the first piece and holds later
 * ones to it. lHeight and tImageSize must follow each piece in and out, since MergeInto sizes its
 * target from them.
 */
#include "image_list.h"

#include <cstring>
#include <new>

CQelImageList::~CQelImageList() {
  while (CImage* piece = CQelList<CImage*>::RemoveHead()) delete piece;
}

int CQelImageList::Add(CImage& image) {
  if (!image.HasLines()) return 0;
  const uint64_t bytes = static_cast<uint64_t>(image.GetLineStride()) * static_cast<uint64_t>(image.GetHeight());
  if (IsEmpty()) {
    lWidth = image.GetWidth();
    lSync = image.GetSync();
    lBps = image.GetBitsPerSample();
    lSpp = image.GetSamplesPerPixel();
    dwRGBOrder = image.GetOrder();
    lXResolution = image.GetXResolution();
    lYResolution = image.GetYResolution();
    SetMinIsWhite(image.GetMinIsWhite());
    lHeight = 0;
    tImageSize = 0;
  } else if (image.GetWidth() != lWidth || image.GetSync() != lSync || image.GetBitsPerSample() != lBps ||
             image.GetSamplesPerPixel() != lSpp || image.GetOrder() != dwRGBOrder) {
    return 0;
  }
  // Both totals are checked in 64 bits before the image gives up its block, so a refusal leaves
  // the pixels with the caller.
  if (static_cast<uint64_t>(lHeight) + image.GetHeight() > 0x7FFFFFFF || tImageSize + bytes > 0x7FFFFFFFull) return 0;
  CImage* piece = new (std::nothrow) CImage;
  if (!piece) return 0;
  piece->TakeOver(image);
  lHeight += piece->GetHeight();
  tImageSize += static_cast<uint32_t>(bytes);
  AddTail(piece);
  return 1;
}

int CQelImageList::RemoveHead(CImage& target) {
  CImage* piece = CQelList<CImage*>::RemoveHead();
  if (!piece) return 0;
  lHeight -= piece->GetHeight();
  tImageSize -= static_cast<uint32_t>(piece->GetLineStride()) * static_cast<uint32_t>(piece->GetHeight());
  target.TakeOver(*piece);
  delete piece;
  return 1;
}

int CQelImageList::MergeInto(CImage& target) {
  // Creating into the list itself would reset the very totals that size the result.
  if (&target == this) return 0;
  if (!target.CreateEx(lWidth, lSync, lHeight, lBps, lSpp, dwRGBOrder)) return 0;
  CopyAttributesTo(target);
  uint8_t* out = static_cast<uint8_t*>(target.GetImage());
  uint32_t at = 0;
  while (CImage* piece = CQelList<CImage*>::RemoveHead()) {
    const uint32_t bytes = static_cast<uint32_t>(piece->GetLineStride()) * static_cast<uint32_t>(piece->GetHeight());
    // The totals fall piece by piece, so after an early return they still match what is left in
    // the queue.
    lHeight -= piece->GetHeight();
    tImageSize -= bytes;
    bool fits = static_cast<uint64_t>(at) + bytes <= target.GetImageSize();
    if (fits && bytes) std::memcpy(out + at, piece->GetImage(), bytes);
    delete piece;
    if (!fits) return 0;
    at += bytes;
  }
  return 1;
}

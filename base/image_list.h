// Image pieces collected in order and joined into one tall image. The image part of the list is
// a description only: width, line length, bits, samples, order and resolutions of the first
// piece; height and size summed over the pieces queued.
#pragma once
#include "image.h"
#include "qel_list.h"

class CQelImageList : public CImage, public CQelList<CImage*> {
 public:
  CQelImageList() = default;
  ~CQelImageList() override;

  // A new piece takes the image's block over (the image is left empty). A piece whose width,
  // line length, bits, samples or order differ from the first one's, or whose data does not
  // hold its lines, is refused with 0 and the image left as it was.
  int Add(CImage& image);
  // Moves the first piece into `target`; 0 when the list is empty.
  int RemoveHead(CImage& target);
  // Joins every piece, in order, into `target`; the list is empty afterwards.
  int MergeInto(CImage& target);
};

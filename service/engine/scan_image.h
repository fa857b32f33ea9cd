// Image pieces of a scan: the image message the image thread hands to its reader, and the cut of
// whole lines from a block of image bytes.
#pragma once
#include "image.h"
#include "message.h"
#include "scan_setting.h"

class CImageMessage : public CMessage {
 public:
  int GetMessageType() const override { return kMsgImage; }
  CImage& GetImage() { return m_image; }

 private:
  CImage m_image;
};

// Cuts the whole lines of the block (bytes per line of the setting) into a new image message
// (width = pixel width, doubled when both sides come in one line; bits and samples of the
// setting; line stride = the setting's bytes per line), splitting the sides of each line when
// both come in it. The lines used are removed from the front of the block; a shorter remainder
// stays. Null when the image cannot be allocated.
CImageMessage* MakeImageFromBlock(CMsgBuffer& block, const CSetting& setting);

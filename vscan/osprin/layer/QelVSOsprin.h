// The KT-40/KT-70 layer object: one per process, created on first use by any export and deleted
// by DestroyVirtualScan. It shares the command dispatch, the pass-through and the kept pages
// with the KT-S1 layer and differs in its edition's tables and its vendor inquiry page.
#pragma once
#include "QelVSPan.h"

namespace vsl {

class CQelVSOsprin : public CQelVSPan {
 public:
  CQelVSOsprin() : CQelVSPan(kEditionOsprin) {}
  ~CQelVSOsprin() override;

  uint8_t InquiryExLength() const override { return 40; }
  // A vendor page missing at SCAN is read again with the page's length (an empty read could
  // only fail and with it the SCAN).
  uint8_t FeatureInquiryLength() const override { return 40; }
  // A failed read leaves no page behind, so that SCAN reads it again.
  bool ReadInquiryEx() override;
  // The device sends its pieces as plain lines: nothing to decode between the scan thread and
  // the edit thread, the pieces are handed on as they come.
  void ExtractImageThread() override;
};

// The process's layer object, created when missing (null when it cannot be made).
CQelVSOsprin* GetOsprinScanner();
// Gets the process's object (making one when there is none), ends its threads and deletes it;
// false only when no object could be made.
bool DestroyOsprinScanner();

}  // namespace vsl

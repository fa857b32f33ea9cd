// The KT-S1 layer object: one per process, created on first use by any export and deleted by
// DestroyVirtualScan.
#pragma once
#include "QelVSPan.h"

namespace vsl {

class CQelVSSkerin : public CQelVSPan {
 public:
  CQelVSSkerin() = default;
  ~CQelVSSkerin() override;

  // The device windows ask for the KT-S1's compressed pictures (type 0x80, argument 90), which
  // the extract stage decodes.
  bool ChangeSetWindow(CQelWindowData& window) override;
  // Every image the device delivers is one document until the KT-S1's window-by-window page
  // loop reads the sides of a document one after the other.
  bool PageDone() override;
};

// The process's layer object, created when missing (null when it cannot be made).
CQelVSSkerin* GetVirtualScanner();
// Gets the process's object (making one when there is none), ends it with Terminate and
// deletes it; false only when no object could be made.
bool DestroyVirtualScanner();

}  // namespace vsl

// The KT-S1 layer object: one per process, created on first use by any export and deleted by
// DestroyVirtualScan.
#pragma once
#include "QelVSPan.h"

namespace vsl {

class CQelVSSkerin : public CQelVSPan {
 public:
  CQelVSSkerin() = default;
};

// The process's layer object, created when missing (null when it cannot be made).
CQelVSSkerin* GetVirtualScanner();
// Deletes the process's object (after its Terminate); true when one was deleted... or none
// existed and a fresh one was made and deleted, as DestroyVirtualScan does.
bool DestroyVirtualScanner();

}  // namespace vsl

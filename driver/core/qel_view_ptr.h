// The driver's binding of one image view: QelOwView.dll, loaded beside the driver when a view is
// first opened, and the view object made through its factory.
#pragma once
#include <windows.h>

#include "library.h"
#include "qel_view.h"

class CQelViewPtr {
 public:
  CQelViewPtr() = default;
  // Releases the held view when the binding owns it, then frees the library.
  virtual ~CQelViewPtr();
  CQelViewPtr(const CQelViewPtr&) = delete;
  CQelViewPtr& operator=(const CQelViewPtr&) = delete;

  // Loads the library beside `module` (when not held) and resolves its two entries (when not yet
  // resolved), releases the view held, makes a new one and holds it. The view, or null.
  virtual CQelView* Create(HMODULE module);
  // Releases the held view and forgets it.
  virtual void Release();
  // Gives a view back to the library (nothing for null).
  virtual void ReleaseObject(CQelView* view);

  CQelView* Get() const { return m_view; }

 private:
  CQelView* m_view = nullptr;
  int m_owner = 1;
  CQelLibrary m_library;
  PFN_VdxCreateViewClassObject m_create = nullptr;
  PFN_VdxReleaseViewClassObject m_release = nullptr;
};

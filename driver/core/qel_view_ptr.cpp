/*
 * Keeps a view, its two library entries and the library together: a view can go back only through
 * m_release, so the destructor releases it before clearing the entries and freeing the library.
 */
#include "qel_view_ptr.h"

CQelViewPtr::~CQelViewPtr() {
  if (m_owner) Release();
  m_create = nullptr;
  m_release = nullptr;
  m_library.Free();
}

CQelView* CQelViewPtr::Create(HMODULE module) {
  if (!m_library.GetHandle() && !m_library.LoadBesideModule(module, "QelOwView.dll")) return nullptr;
  if (!m_create || !m_release) {
    m_create = reinterpret_cast<PFN_VdxCreateViewClassObject>(m_library.GetProc("VdxCreateViewClassObject"));
    m_release = reinterpret_cast<PFN_VdxReleaseViewClassObject>(m_library.GetProc("VdxReleaseViewClassObject"));
    if (!m_create || !m_release) {
      m_create = nullptr;
      m_release = nullptr;
      return nullptr;
    }
  }
  Release();
  m_view = m_create();
  return m_view;
}

void CQelViewPtr::Release() {
  CQelView* view = m_view;
  // Forgotten before the release call, so m_view never points at a released view.
  m_view = nullptr;
  ReleaseObject(view);
}

void CQelViewPtr::ReleaseObject(CQelView* view) {
  if (view && m_release) m_release(view);
}

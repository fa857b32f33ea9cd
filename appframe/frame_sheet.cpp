/*
 * Runs a modal property sheet through PropertySheetA and ties its windows to C++ objects. DoModal
 * describes each page in a PROPSHEETPAGEA that carries the page's pointer, and PageProc uses that
 * pointer to attach the object when the page's dialog starts. The sheet itself is attached in
 * SheetCallback, which finds it through a thread-local pointer. Pages are held as plain pointers
 * and not deleted here, so they must outlive DoModal.
 */
#include "frame_sheet.h"

#include <commctrl.h>
#include <prsht.h>

namespace {
// Set just around PropertySheetA, because the sheet callback receives no pointer of the caller's.
// Being per thread, it lets two threads start sheets at once.
thread_local PageSheet* t_startingSheet = nullptr;
}  // namespace

SheetPage::SheetPage(UINT templateId) : CDialog(templateId) {}
SheetPage::~SheetPage() = default;
void SheetPage::OnOK() {}
void SheetPage::OnCancel() {}

INT_PTR CALLBACK SheetPage::PageProc(HWND hwnd, UINT msg, WPARAM, LPARAM lParam) {
  CWnd* wnd = FromHandle(hwnd);
  if (!wnd && msg == WM_INITDIALOG) {
    // For a property page, the lParam of WM_INITDIALOG points to its PROPSHEETPAGEA, whose own
    // lParam is the object stored by DoModal.
    SheetPage* page = reinterpret_cast<SheetPage*>(reinterpret_cast<PROPSHEETPAGEA*>(lParam)->lParam);
    page->AttachDialog(hwnd);
    page->m_initDone = true;
    return page->OnInitDialog();
  }
  return FALSE;
}

LRESULT SheetPage::WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg == WM_NOTIFY && lParam) {
    const NMHDR* header = reinterpret_cast<const NMHDR*>(lParam);
    if (header->code == PSN_APPLY) {
      // OnOK runs after the exchange succeeds. A failed exchange answers
      // PSNRET_INVALID_NOCHANGEPAGE, which keeps the sheet open on this page.
      LRESULT result = PSNRET_NOERROR;
      if (UpdateData(true))
        OnOK();
      else
        result = PSNRET_INVALID_NOCHANGEPAGE;
      SetWindowLongPtrA(m_hWnd, DWLP_MSGRESULT, result);
      return result;
    }
  }
  // IDOK and IDCANCEL go to the message handlers and then to the previous window procedure,
  // passing over CDialog::WindowProc, since a page must not end itself.
  if (msg == WM_COMMAND && HIWORD(wParam) <= 1 && (LOWORD(wParam) == IDOK || LOWORD(wParam) == IDCANCEL)) {
    LRESULT result = 0;
    if (RouteMessage(msg, wParam, lParam, &result)) return result;
    return CallWindowProcA(m_previousProc, m_hWnd, msg, wParam, lParam);
  }
  return CDialog::WindowProc(msg, wParam, lParam);
}

PageSheet::PageSheet(const char* caption, CWnd* parent) : m_caption(caption), m_parent(parent) {}
PageSheet::~PageSheet() = default;

void PageSheet::AddPage(SheetPage* page) {
  if (page) m_pages.push_back(page);
}
void PageSheet::HideButton(int id) { m_hidden.push_back(id); }

int CALLBACK PageSheet::SheetCallback(HWND hwnd, UINT msg, LPARAM) {
  if (msg == PSCB_INITIALIZED && t_startingSheet) {
    PageSheet* sheet = t_startingSheet;
    // Cleared once taken, so a further sheet started on this thread cannot attach this object
    // again.
    t_startingSheet = nullptr;
    sheet->Subclass(hwnd);
    for (int id : sheet->m_hidden) {
      const HWND button = GetDlgItem(hwnd, id);
      if (button) ShowWindow(button, SW_HIDE);
    }
  }
  return 0;
}

INT_PTR PageSheet::DoModal() {
  if (m_pages.empty() || m_hWnd) return -1;
  const HINSTANCE module = FrameResourceModule();
  std::vector<PROPSHEETPAGEA> pages(m_pages.size());
  for (size_t i = 0; i < m_pages.size(); ++i) {
    PROPSHEETPAGEA& p = pages[i];
    p = {};
    p.dwSize = sizeof p;
    p.dwFlags = PSP_DEFAULT;
    p.hInstance = module;
    p.pszTemplate = MAKEINTRESOURCEA(m_pages[i]->m_templateId);
    p.pfnDlgProc = SheetPage::PageProc;
    p.lParam = reinterpret_cast<LPARAM>(m_pages[i]);
  }
  PROPSHEETHEADERA header = {};
  header.dwSize = sizeof header;
  header.dwFlags = PSH_PROPSHEETPAGE | PSH_USECALLBACK;
  header.hwndParent = m_parent ? m_parent->m_hWnd : GetActiveWindow();
  header.hInstance = module;
  header.pszCaption = m_caption;
  header.nPages = UINT(pages.size());
  header.ppsp = pages.data();
  header.pfnCallback = SheetCallback;
  t_startingSheet = this;
  const INT_PTR r = ::PropertySheetA(&header);
  // Covers a sheet that failed before its callback ran, which would otherwise leave a stale
  // pointer.
  t_startingSheet = nullptr;
  if (m_hWnd) Unmap();
  if (r < 0) return -1;
  return r > 0 ? IDOK : IDCANCEL;
}

/*
 * Runs the settings as a Win32 property sheet, modal or modeless, with pages built from the
 * driver's dialog templates. The setting is saved before the sheet opens and then flushed on OK or
 * restored on Cancel: by DoModal once a modal sheet has returned, by the hooked frame procedure
 * for a modeless one. PropSheetProc rearranges the frame's buttons and installs that hook. The
 * outcome travels as a private message to the first page, where DoModal reads it back. A modeless
 * sheet registered with SetModelessSheet is deleted when its frame is destroyed.
 */
#include "prop_sheet.h"

#include <commctrl.h>

#include <cstring>
#include <string>

#include "driver_module.h"
#include "localizer.h"
#include "vdx_exports.h"
#include "vdx_log.h"
#include "dialog_funcs.h"
#include "setting.h"

namespace {

// The window property under which a frame keeps its previous window procedure.
const char kOldFrameProc[] = "VdxFrameProc";
// Private messages from the frame to a page: the first resets the settings, the second carries the
// result in wParam.
const UINT kMsgDefaults = 0x8010;
const UINT kMsgResult = 0x8011;
const int kApplyButton = 12321;

CVdxPropSheet* g_modeless = nullptr;

}  // namespace

CVdxPropSheet* GetModelessSheet() { return g_modeless; }
void SetModelessSheet(CVdxPropSheet* sheet) { g_modeless = sheet; }

intptr_t CallCallback(void* function, intptr_t first, intptr_t second) {
  if (!function) return 0;
#if defined(__i386__)
  // The stack pointer is kept in a register the callee preserves and put back after the call, so
  // a callee that removes its arguments and one that leaves them both return cleanly.
  intptr_t result;
  // The second argument is pushed first, so the callee finds the first one on top. A one-argument
  // callee that removes only 4 of the 8 bytes is also put right by restoring esp. Listing edi as
  // clobbered keeps the compiler from placing an operand there.
  __asm__ volatile(
      "movl %%esp, %%edi\n\t"
      "pushl %2\n\t"
      "pushl %1\n\t"
      "call *%3\n\t"
      "movl %%edi, %%esp\n\t"
      : "=a"(result)
      : "r"(first), "r"(second), "r"(function)
      : "ecx", "edx", "edi", "memory", "cc");
  return result;
#else
  typedef intptr_t (*Callback)(intptr_t, intptr_t);
  return reinterpret_cast<Callback>(function)(first, second);
#endif
}

// ---- CVdxPropPage ----

CVdxPropPage::CVdxPropPage(HINSTANCE instance) {
  std::memset(&m_psp, 0, sizeof m_psp);
  m_hInstance = instance;
}

CVdxPropPage::~CVdxPropPage() {
  // The window goes before the template memory; IsWindow skips one the sheet has already
  // destroyed.
  if (m_hWnd && IsWindow(m_hWnd)) DestroyWindow(m_hWnd);
  m_template.Free();
}

HPROPSHEETPAGE CVdxPropPage::Create(const char* name, const char* title, const tagDLGLAUNCHINFO* launch) {
  // Only a successful creation sets m_created, so a failed one may be tried again.
  if (m_created) return m_hPage;
  Launch(m_hInstance, name, launch);
  if (!m_template.Load(GetDriverModule(), name)) return nullptr;
  m_template.SetDialogFont();
  m_psp.dwSize = sizeof m_psp;
  // PSP_DLGINDIRECT makes pResource a template in memory, which is why its font can be changed
  // first. The page window is built from that memory only when the page is shown, so m_template
  // has to live as long as the page.
  m_psp.dwFlags = PSP_DLGINDIRECT | PSP_HASHELP;
  m_psp.hInstance = m_hInstance;
  m_psp.pResource = m_template.Get();
  if (title) {
    m_title = LocalizeText(title);
    m_psp.dwFlags |= PSP_USETITLE;
    m_psp.pszTitle = m_title.c_str();
  }
  m_psp.pfnDlgProc = &CVdxPropPage::PageProc;
  // Lets PageProc find this object when the page's window is created.
  m_psp.lParam = reinterpret_cast<LPARAM>(this);
  m_hPage = CreatePropertySheetPageA(&m_psp);
  m_created = m_hPage != nullptr;
  return m_hPage;
}

INT_PTR CALLBACK CVdxPropPage::PageProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_INITDIALOG) {
    // A property page receives its PROPSHEETPAGE here, not the bare lParam value, so the object is
    // one step further in.
    const PROPSHEETPAGEA* psp = reinterpret_cast<const PROPSHEETPAGEA*>(lParam);
    CVdxPropPage* page = psp ? reinterpret_cast<CVdxPropPage*>(psp->lParam) : nullptr;
    if (!page) return 0;
    page->Attach(window);
  }
  CVdxPropPage* page = static_cast<CVdxPropPage*>(GetDialogFromWindow(window));
  // Messages that arrive before WM_INITDIALOG has attached the page get the default handling.
  if (!page) return 0;
  switch (message) {
    case WM_CLOSE:
      // Closing a page becomes Cancel on the frame, so it takes the same path as the button.
      PostMessageA(::GetParent(window), WM_COMMAND, IDCANCEL, 0);
      return 1;
    case WM_SHOWWINDOW:
      if (wParam) page->RefreshControls();
      break;
    case WM_NOTIFY: {
      const NMHDR* header = reinterpret_cast<const NMHDR*>(lParam);
      if (!header) break;
      if (header->code == UINT(PSN_HELP)) {
        page->OnHelp();
        return 0;
      }
      if (header->code == UINT(PSN_APPLY)) {
        // The sheet sends PSN_KILLACTIVE before PSN_APPLY, so OnOK has already run and accepted by
        // now. PSM_CHANGED then enables the button again for the next use.
        page->RefreshControls();
        PostMessageA(::GetParent(window), PSM_CHANGED, WPARAM(window), 0);
        return 0;
      }
      if (header->code == UINT(PSN_SETACTIVE)) {
        // The sheet disables its Apply button, "&Default" here, as it shows a page: enabled again
        // once the sheet is done with the page.
        PostMessageA(::GetParent(window), PSM_CHANGED, WPARAM(window), 0);
        break;
      }
      if (header->code == UINT(PSN_KILLACTIVE)) {
        // The sheet reads its answer from DWLP_MSGRESULT: when OnOK returns 0, refuse is 1 and the
        // page stays active.
        const LONG_PTR refuse = page->OnOK() ? 0 : 1;
        SetWindowLongPtrA(window, DWLP_MSGRESULT, refuse);
        return refuse;
      }
      break;
    }
    case kMsgDefaults:
      SetAllDefaultsAndIni(page->GetSetting());
      return 0;
    case kMsgResult:
      page->SetResult(int(wParam));
      return 0;
    default:
      break;
  }
  return page->Dispatch(message, wParam, lParam);
}

// ---- CVdxPropSheet ----

CVdxPropSheet::CVdxPropSheet(CVdxSetting* setting, const tagDRVDIALOGINFO* info) : m_pSheetSetting(setting) {
  if (info) m_info = *info;
  else std::memset(&m_info, 0, sizeof m_info);
  m_pSetting = setting;
}

CVdxPropSheet::~CVdxPropSheet() { DeletePages(&m_pages); }

const VdxPageEntry* CVdxPropSheet::GetPages() {
  // The base class has no pages, so opening it gives VDX_SOFTWARE unless a derived class supplies
  // a table.
  static const VdxPageEntry kNone[] = {{nullptr, nullptr}};
  return kNone;
}

void CVdxPropSheet::GetCaption(char* buffer, int size) { lstrcpynA(buffer, "VdxPropSheet", size); }

void CVdxPropSheet::DeletePages(std::vector<CVdxPropPage*>* pages) {
  for (CVdxPropPage* page : *pages) {
    if (VdxLogEnabled()) VdxLogPrintf("Delete Property Sheet Page (%08X)\n", unsigned(reinterpret_cast<uintptr_t>(page)));
    delete page;
    if (VdxLogEnabled()) VdxLogPrintf("Deleted\n");
  }
  // Emptying the list keeps a later call, such as the destructor's, from deleting the pages twice.
  pages->clear();
}

std::vector<HPROPSHEETPAGE> CVdxPropSheet::GatherPages(HWND parent, std::vector<CVdxPropPage*>* pages) {
  std::vector<HPROPSHEETPAGE> handles;
  for (const VdxPageEntry* entry = GetPages(); entry && entry->templateName; ++entry) {
    CVdxPropPage* page = new CVdxPropPage(GetDriverModule());
    // Listed before Create, so a page whose template fails to load is still deleted with the rest.
    pages->push_back(page);
    tagDLGLAUNCHINFO launch = {24, parent, m_pSheetSetting, 0, nullptr};
    // A page whose template is missing is left out of the sheet.
    if (HPROPSHEETPAGE handle = page->Create(entry->templateName, entry->title, &launch)) handles.push_back(handle);
  }
  return handles;
}

namespace {

// Keeps the header together with the caption text it points to, which has to outlive the
// PropertySheetA call.
struct SheetHeader {
  PROPSHEETHEADERA header;
  char caption[260];
  std::string localized;
};

void FillHeader(CVdxPropSheet* sheet, HWND parent, std::vector<HPROPSHEETPAGE>& pages, SheetHeader* h, DWORD flags) {
  std::memset(&h->header, 0, sizeof h->header);
  sheet->GetCaption(h->caption, sizeof h->caption);
  h->localized = LocalizeText(h->caption);
  h->header.dwSize = sizeof h->header;
  h->header.dwFlags = PSH_USECALLBACK | PSH_HASHELP | flags;
  h->header.hwndParent = parent;
  h->header.hInstance = GetDriverModule();
  h->header.pszCaption = h->localized.c_str();
  h->header.nPages = UINT(pages.size());
  // Points into the caller's vector, which must not grow before PropertySheetA has read it.
  h->header.phpage = pages.data();
  h->header.pfnCallback = &PropSheetProc;
}

}  // namespace

int CVdxPropSheet::DoModal(HWND parent) {
  m_modal = true;
  std::vector<CVdxPropPage*> pages;
  std::vector<HPROPSHEETPAGE> handles = GatherPages(parent, &pages);
  if (handles.empty()) {
    DeletePages(&pages);
    return VDX_SOFTWARE;
  }
  // Pairs with the RestoreValue or FlushValue below; the early return above comes before it and
  // has nothing to undo.
  if (m_pSheetSetting) m_pSheetSetting->SaveValue(0);
  SheetHeader h;
  FillHeader(this, parent, handles, &h, 0);
  PropertySheetA(&h.header);
  // The first page created holds the result (29 unless OK set it).
  int result = 29;
  for (CVdxPropPage* page : pages) {
    // Pages that were never shown have no window and still hold 29, so they are passed over. If no
    // page qualifies, 29 stands and the settings are restored as for Cancel.
    if (page->GetWindow() || page->GetResult() != 29) {
      result = page->GetResult();
      break;
    }
  }
  if (m_pSheetSetting) {
    if (result) m_pSheetSetting->RestoreValue(0);
    else m_pSheetSetting->FlushValue(0);
  }
  DeletePages(&pages);
  return result;
}

int CVdxPropSheet::CreateModeless(HWND parent) {
  // Pages left from an earlier call are dropped first, since m_pages owns just one set.
  DeletePages(&m_pages);
  m_modal = false;
  std::vector<HPROPSHEETPAGE> handles = GatherPages(parent, &m_pages);
  if (handles.empty()) {
    DeletePages(&m_pages);
    return VDX_SOFTWARE;
  }
  if (m_pSheetSetting) m_pSheetSetting->SaveValue(0);
  SheetHeader h;
  FillHeader(this, parent, handles, &h, PSH_MODELESS);
  // With PSH_MODELESS the call returns the frame's handle at once instead of waiting for a result.
  HWND frame = reinterpret_cast<HWND>(PropertySheetA(&h.header));
  if (VdxLogEnabled()) VdxLogPrintf("PropertySheet = %08X\n", unsigned(reinterpret_cast<uintptr_t>(frame)));
  m_hSheet = frame;
  // Attaching is what lets WndProcHook find this sheet from the frame window.
  if (frame) Attach(frame);
  return 0;
}

int CALLBACK PropSheetProc(HWND window, UINT message, LPARAM lParam) {
  if (VdxLogEnabled())
    VdxLogPrintf("PropSheetProc : hwndDlg = %08X, uMsg = %d, lParam = %d\n", unsigned(reinterpret_cast<uintptr_t>(window)),
                 int(message), int(lParam));
  // Only at this stage does the frame exist with its buttons.
  if (message != PSCB_INITIALIZED) return 0;
  HWND ok = GetDlgItem(window, IDOK), cancel = GetDlgItem(window, IDCANCEL), apply = GetDlgItem(window, kApplyButton);
  if (ok && cancel && apply) {
    RECT r;
    GetWindowRect(apply, &r);
    // Apply grows to the left by 40 percent and its right edge stays put: at 75 pixels wide, OK
    // and Cancel move left by 30 and Apply becomes 105 wide.
    const int a = (r.right - r.left) * 40 / 100;
    for (HWND button : {ok, cancel}) {
      RECT b;
      GetWindowRect(button, &b);
      // GetWindowRect gives screen coordinates, while SetWindowPos places a child in its parent's
      // client coordinates. The RECT is converted as two points.
      MapWindowPoints(nullptr, window, reinterpret_cast<POINT*>(&b), 2);
      SetWindowPos(button, nullptr, b.left - a, b.top, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    }
    MapWindowPoints(nullptr, window, reinterpret_cast<POINT*>(&r), 2);
    SetWindowPos(apply, nullptr, r.left - a, r.top, r.right - r.left + a, r.bottom - r.top, SWP_NOZORDER | SWP_NOACTIVATE);
  }
  // Takes the question mark button off the title bar.
  SetWindowLongA(window, GWL_EXSTYLE, GetWindowLongA(window, GWL_EXSTYLE) & ~WS_EX_CONTEXTHELP);
  // The frame is not attached to its sheet yet, so the sheet is taken from the global. It has to
  // be registered before CreateModeless for the OK caption to follow bKeepOkCaption.
  CVdxPropSheet* modeless = GetModelessSheet();
  if (modeless && !modeless->GetInfo().bKeepOkCaption && ok) SetWindowTextA(ok, LocalizeText("Scan").c_str());
  if (HWND help = GetDlgItem(window, IDHELP)) SetWindowTextA(help, LocalizeText("&Help").c_str());
  if (apply) {
    SetWindowTextA(apply, LocalizeText("&Default").c_str());
    EnableWindow(apply, TRUE);
  }
  // The previous procedure is kept with the frame itself, so several frames can be hooked.
  LONG_PTR old = SetWindowLongPtrA(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&CVdxPropSheet::WndProcHook));
  SetPropA(window, kOldFrameProc, reinterpret_cast<HANDLE>(old));
  return 0;
}

LRESULT CALLBACK CVdxPropSheet::WndProcHook(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  WNDPROC old = reinterpret_cast<WNDPROC>(GetPropA(window, kOldFrameProc));
  // DoModal never attaches its frame, so the sheet is null for a modal one and the branches that
  // save or restore are left to DoModal.
  CVdxPropSheet* sheet = dynamic_cast<CVdxPropSheet*>(GetDialogFromWindow(window));
  switch (message) {
    case WM_COMMAND:
      if (HIWORD(wParam) == 0) {
        const int id = LOWORD(wParam);
        if (id == IDOK || id == IDCANCEL) {
          HWND first = reinterpret_cast<HWND>(SendMessageA(window, PSM_INDEXTOHWND, 0, 0));
          // Set before the frame handles the button, because the page's window may be gone
          // afterwards. The 0 for OK is provisional and goes back to 29 if the page refuses.
          if (first) SendMessageA(first, kMsgResult, id == IDOK ? 0 : 29, 0);
          if (id == IDOK) {
            // The frame checks the current page (its OK handler, once) before it ends the sheet;
            // a sheet that goes on showing a page refused the OK and nothing of it holds.
            const LRESULT done = old ? CallWindowProcA(old, window, message, wParam, lParam) : 0;
            // Once the frame is destroyed, WM_DESTROY may already have deleted the sheet, so
            // nothing of it is touched.
            if (!IsWindow(window)) return done;
            // A property sheet reports no current page once it has ended.
            const bool accepted = !SendMessageA(window, PSM_GETCURRENTPAGEHWND, 0, 0);
            // Looked up again, because handling the button may have changed what is attached to
            // the window.
            sheet = dynamic_cast<CVdxPropSheet*>(GetDialogFromWindow(window));
            if (!accepted) {
              if (first && IsWindow(first)) SendMessageA(first, kMsgResult, 29, 0);
            } else if (sheet && !sheet->IsModal()) {
              // An int thrown by the setting stops here, so it does not unwind through system code
              // and the caller's callback still runs.
              try {
                if (sheet->GetSheetSetting()) sheet->GetSheetSetting()->FlushValue(0);
              } catch (int) {
              }
              if (sheet->GetInfo().pfnOnOK) CallCallback(sheet->GetInfo().pfnOnOK, sheet->GetInfo().lUserData, 0);
            }
            // The old procedure has already had this message; falling through would handle OK
            // twice.
            return done;
          }
          // Cancel restores first and then notifies the caller; the frame's own procedure sees the
          // message after that.
          if (sheet && !sheet->IsModal()) {
            try {
              if (sheet->GetSheetSetting()) sheet->GetSheetSetting()->RestoreValue(0);
            } catch (int) {
            }
            if (sheet->GetInfo().pfnOnCancel) CallCallback(sheet->GetInfo().pfnOnCancel, sheet->GetInfo().lUserData, 0);
          }
        } else if (id == kApplyButton) {
          HWND current = reinterpret_cast<HWND>(SendMessageA(window, PSM_GETCURRENTPAGEHWND, 0, 0));
          // The defaults are in place before the frame handles Apply, whose PSN_APPLY makes the
          // page call RefreshControls.
          if (current) SendMessageA(current, kMsgDefaults, 0, 0);
        }
      }
      break;
    case WM_SYSCOMMAND:
      if (VdxLogEnabled())
        VdxLogPrintf("CVdxPropSheet::WndProcHook(WM_SYSCOMMAND, %08Xh, %08Xh)\n", unsigned(wParam), unsigned(lParam));
      // The system uses the low four bits of wParam itself, so they are masked off: 0xF061 still
      // counts as SC_CLOSE, 0xF060.
      if ((wParam & 0xFFF0) == SC_CLOSE && sheet && !sheet->IsModal()) {
        try {
          if (sheet->GetSheetSetting()) sheet->GetSheetSetting()->RestoreValue(0);
        } catch (int) {
        }
        if (sheet->GetInfo().pfnOnCancel) CallCallback(sheet->GetInfo().pfnOnCancel, sheet->GetInfo().lUserData, 0);
        // The frame's own procedure does not see this close, so nothing here destroys the window.
        return 0;
      }
      // Closing a modal sheet is Cancel, also after an OK that its page refused.
      if ((wParam & 0xFFF0) == SC_CLOSE && !sheet) {
        if (HWND first = reinterpret_cast<HWND>(SendMessageA(window, PSM_INDEXTOHWND, 0, 0)))
          SendMessageA(first, kMsgResult, 29, 0);
      }
      break;
    case WM_DESTROY: {
      if (VdxLogEnabled()) VdxLogPrintf("CVdxPropSheet::WndProcHook(WM_DESTROY)\n");
      // The hook is taken off first; the previous procedure was read at the top and can still be
      // called below.
      if (old) SetWindowLongPtrA(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(old));
      RemovePropA(window, kOldFrameProc);
      LRESULT result = old ? CallWindowProcA(old, window, message, wParam, lParam) : 0;
      // The registered sheet is owned from here and must come from new. The window property and
      // the global are cleared before the delete, so neither leads to a freed object.
      if (sheet && sheet == GetModelessSheet()) {
        if (VdxLogEnabled()) VdxLogPrintf("Delete m_pModelessDlg\n");
        RemovePropA(window, kDialogProperty);
        SetModelessSheet(nullptr);
        delete sheet;
      }
      return result;
    }
    default:
      break;
  }
  return old ? CallWindowProcA(old, window, message, wParam, lParam) : DefWindowProcA(window, message, wParam, lParam);
}

// ---- COsprinPropSheet ----

const VdxPageEntry* COsprinPropSheet::GetPages() {
  static const VdxPageEntry kFull[] = {{"SETPAGE", "Basic"},
                                       {"MICRPAGE", "MICR Settings"},
                                       {"IMPRINTERPAGE", "Imprinter Settings"},
                                       {"ADDONPAGE", "Addon"},
                                       {"OCRPAGE", "OCR Settings"},
                                       {"OTHERPAGE", "Others"},
                                       {nullptr, nullptr}};
  // Starting one entry in skips SETPAGE and leaves five pages with the same terminator.
  return m_noBasicPage ? kFull + 1 : kFull;
}

void COsprinPropSheet::GetCaption(char* buffer, int size) {
  std::string text = LoadDriverString(IDS_FAMILY_NAME);
  if (text.empty()) {
    // Starts empty, so the caption is blank rather than garbage if no name is written.
    char names[1024] = "";
    VdxGetScannerName(names);
    text = names;
  }
  lstrcpynA(buffer, text.c_str(), size);
}

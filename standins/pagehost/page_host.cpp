/*
 * Gathers a library's property pages for the first still-image device and shows them in one
 * property sheet. Load acquires the service, the device record and the library in turn, and the
 * library hands its pages back through AddPage. ShowModeless or ShowModal then gives the collected
 * pages to a sheet and empties m_pages, so one load serves one showing. The destructor releases
 * whatever Load obtained, even if it stopped halfway.
 */
#include "page_host.h"

#include <commctrl.h>

CPageHost::~CPageHost() {
  // Pages handed to a sheet belong to it; pages never shown are destroyed here.
  for (HPROPSHEETPAGE page : m_pages) DestroyPropertySheetPage(page);
  m_pages.clear();
  // The pages go first, since destroying one may run a callback that lives in this library.
  if (m_library) FreeLibrary(m_library);
  if (m_list) LocalFree(m_list);
  // The interface's code is in sti.dll, so it is released before that library is unloaded.
  if (m_still) m_still->Release();
  if (m_sti) FreeLibrary(m_sti);
}

BOOL CALLBACK CPageHost::AddPage(HPROPSHEETPAGE page, LPARAM self) {
  reinterpret_cast<CPageHost*>(self)->m_pages.push_back(page);
  return TRUE;
}

bool CPageHost::Load(const std::wstring& library, std::wstring* error) {
  auto fail = [error](const std::wstring& why) {
    if (error) *error = why;
    return false;
  };
  INITCOMMONCONTROLSEX controls = {sizeof controls, ICC_WIN95_CLASSES | ICC_INTERNET_CLASSES};
  InitCommonControlsEx(&controls);
  m_sti = LoadLibraryW(L"sti.dll");
  if (!m_sti) return fail(L"sti.dll cannot be loaded");
  auto create = reinterpret_cast<PFN_StiCreateInstanceW>(
      reinterpret_cast<void*>(GetProcAddress(m_sti, "StiCreateInstanceW")));
  if (!create || FAILED(create(GetModuleHandleW(nullptr), STI_VERSION_2, &m_still, nullptr)) || !m_still)
    return fail(L"no still-image service");
  DWORD count = 0;
  if (FAILED(m_still->GetDeviceList(0, 0, &count, &m_list)) || !m_list || count == 0)
    return fail(L"no still-image device");
  m_device = static_cast<STI_DEVICE_INFORMATION_W*>(m_list);
  // A null or empty local name falls back to "Scanner", which gives the caption "Scanner
  // Properties".
  m_caption = m_device->pszLocalName && *m_device->pszLocalName ? m_device->pszLocalName : L"Scanner";
  m_caption += L" Properties";
  m_library = LoadLibraryW(library.c_str());
  if (!m_library) return fail(L"the page library cannot be loaded: " + library);
  using Enum = BOOL(WINAPI*)(STI_DEVICE_INFORMATION_W*, LPFNADDPROPSHEETPAGE, LPARAM);
  auto enumPages = reinterpret_cast<Enum>(reinterpret_cast<void*>(GetProcAddress(m_library, "EnumStiPropPages")));
  if (!enumPages) return fail(L"the library has no EnumStiPropPages");
  // AddPage gets this host through the LPARAM. Pages added before a failure stay in m_pages for
  // the destructor.
  if (!enumPages(m_device, AddPage, LPARAM(this)) || m_pages.empty()) return fail(L"the library added no page");
  return true;
}

// The result points into m_caption and m_pages, so neither may change until PropertySheetW has
// returned.
PROPSHEETHEADERW CPageHost::Header(HWND owner, DWORD flags) {
  PROPSHEETHEADERW header = {};
  header.dwSize = sizeof header;
  header.dwFlags = flags | PSH_NOCONTEXTHELP;
  header.hwndParent = owner;
  header.hInstance = GetModuleHandleW(nullptr);
  header.pszCaption = m_caption.c_str();
  header.nPages = UINT(m_pages.size());
  header.phpage = m_pages.data();
  return header;
}

HWND CPageHost::ShowModeless(HWND owner) {
  if (m_pages.empty()) return nullptr;
  PROPSHEETHEADERW header = Header(owner, PSH_MODELESS);
  HWND sheet = reinterpret_cast<HWND>(PropertySheetW(&header));
  m_pages.clear();  // the sheet owns them now
  return sheet;
}

INT_PTR CPageHost::ShowModal(HWND owner) {
  if (m_pages.empty()) return -1;
  PROPSHEETHEADERW header = Header(owner, 0);
  INT_PTR result = PropertySheetW(&header);
  m_pages.clear();
  return result;
}

void CPageHost::RunModelessLoop(HWND sheet) {
  MSG msg;
  // The current page's window becomes null once OK or Cancel has ended the sheet, but the sheet
  // window itself remains until DestroyWindow.
  while (sheet && IsWindow(sheet) && PropSheet_GetCurrentPageHwnd(sheet)) {
    if (GetMessageW(&msg, nullptr, 0, 0) <= 0) break;
    // Handles Tab, Enter and Esc for the sheet; a message it has taken must not be dispatched
    // again.
    if (!PropSheet_IsDialogMessage(sheet, &msg)) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
  }
  if (sheet && IsWindow(sheet)) DestroyWindow(sheet);
}

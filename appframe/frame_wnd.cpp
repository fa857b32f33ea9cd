/*
 * Ties window handles to CWnd objects and carries messages to the handlers of the object's class.
 * A process-wide map, guarded by a lock, links the two; a new window is entered by its first
 * message, an existing one by Subclass. FrameWndProc finds the object, WindowProc searches the
 * message tables from the class towards the root, and what no table takes goes to the previous
 * window procedure. Unmap undoes the link, on Detach, on WM_NCDESTROY and in the destructor.
 */
#include "frame_wnd.h"

#include <map>
#include <mutex>

namespace {
const char kWindowClass[] = "KtFrameWnd";

std::mutex g_mapLock;
std::map<HWND, CWnd*>& HandleMap() {
  static std::map<HWND, CWnd*> map;
  return map;
}
// Per thread, because the first message of a window arrives on the thread that is creating it.
thread_local CWnd* t_creating = nullptr;

bool EnsureWindowClass(HINSTANCE module) {
  WNDCLASSEXA info = {sizeof info};
  return GetClassInfoExA(module, kWindowClass, &info) != 0;
}
}  // namespace

static const MessageEntry kRootEntries[] = {{MessageEnd, 0, 0, 0, 0, nullptr}};

CWnd::CWnd() = default;

CWnd::~CWnd() {
  if (!m_hWnd) return;
  const HWND hwnd = m_hWnd;
  // Unmapped first: the messages of the destruction then no longer reach an object whose derived
  // parts are already destroyed.
  Unmap();
  ::DestroyWindow(hwnd);
}

const MessageTable* CWnd::GetThisMessageTable() {
  static const MessageTable table = {nullptr, kRootEntries};
  return &table;
}
const MessageTable* CWnd::GetMessageTable() const { return GetThisMessageTable(); }

CWnd* CWnd::FromHandle(HWND hwnd) {
  std::lock_guard<std::mutex> lock(g_mapLock);
  auto it = HandleMap().find(hwnd);
  return it == HandleMap().end() ? nullptr : it->second;
}

void CWnd::SetCreating(CWnd* wnd) { t_creating = wnd; }
CWnd* CWnd::TakeCreating() {
  CWnd* wnd = t_creating;
  // Emptied at once, so another window made while this one is being created cannot claim the same
  // object.
  t_creating = nullptr;
  return wnd;
}

LRESULT CALLBACK CWnd::FrameWndProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  CWnd* wnd = FromHandle(hwnd);
  if (!wnd) {
    // CreateWindowExA sends messages before it returns the handle, so the object waiting in
    // t_creating is bound here, on the first of them.
    wnd = TakeCreating();
    if (!wnd) return DefWindowProcA(hwnd, msg, wParam, lParam);
    wnd->m_hWnd = hwnd;
    wnd->m_previousProc = DefWindowProcA;
    wnd->m_subclassed = false;
    std::lock_guard<std::mutex> lock(g_mapLock);
    HandleMap()[hwnd] = wnd;
  }
  // A handler may cause further messages to the same window; saving the outer one lets Default
  // still pass on the right message afterwards.
  const Current saved = wnd->m_current;
  wnd->m_current = {msg, wParam, lParam};
  const LRESULT result = wnd->WindowProc(msg, wParam, lParam);
  wnd->m_current = saved;
  if (msg == WM_NCDESTROY && wnd->m_hWnd == hwnd) {
    wnd->Unmap();
    // Comes last, with m_hWnd already null, because an override may delete the object.
    wnd->PostNcDestroy();
  }
  return result;
}

bool CWnd::Create(const char* windowName, DWORD style, const RECT& rect, CWnd* parent, UINT id) {
  return CreateWithParent(windowName, style, rect, parent ? parent->m_hWnd : nullptr, id);
}

bool CWnd::CreateWithParent(const char* windowName, DWORD style, const RECT& rect, HWND parentHwnd, UINT id) {
  if (m_hWnd) return false;
  const HINSTANCE module = FrameResourceModule();
  if (!EnsureWindowClass(module)) {
    WNDCLASSEXA wc = {sizeof wc};
    wc.style = CS_DBLCLKS;
    wc.lpfnWndProc = FrameWndProc;
    wc.hInstance = module;
    wc.hCursor = LoadCursor(nullptr, IDC_ARROW);
    wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    wc.lpszClassName = kWindowClass;
    // Another thread may register the class between the check and this call; that failure counts
    // as success.
    if (!RegisterClassExA(&wc) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) return false;
  }
  SetCreating(this);
  const HWND hwnd = CreateWindowExA(0, kWindowClass, windowName ? windowName : "", style, rect.left, rect.top,
                                    rect.right - rect.left, rect.bottom - rect.top, parentHwnd,
                                    (style & WS_CHILD) ? reinterpret_cast<HMENU>(UINT_PTR(id)) : nullptr, module, nullptr);
  // Needed when the creation failed before any message came, or a later window on this thread
  // would be bound to this object.
  SetCreating(nullptr);
  if (!hwnd) {
    m_hWnd = nullptr;
    return false;
  }
  return true;
}

bool CWnd::Subclass(HWND hwnd) {
  if (m_hWnd || !hwnd || FromHandle(hwnd)) return false;
  {
    std::lock_guard<std::mutex> lock(g_mapLock);
    // Entered before the procedure is switched, so that the first message through FrameWndProc
    // already finds its object.
    HandleMap()[hwnd] = this;
  }
  m_hWnd = hwnd;
  m_subclassed = true;
  m_previousProc = reinterpret_cast<WNDPROC>(SetWindowLongPtrA(hwnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(FrameWndProc)));
  if (m_previousProc == FrameWndProc) {  // a window of the layer's class, detached before
    // Kept as the previous procedure, FrameWndProc would call itself without end.
    m_previousProc = DefWindowProcA;
    m_subclassed = false;
  }
  return true;
}

bool CWnd::Attach(HWND hwnd) { return Subclass(hwnd); }
bool CWnd::AttachDlgItem(UINT id, CWnd* parent) { return parent && Subclass(GetDlgItem(parent->m_hWnd, int(id))); }

void CWnd::Unmap() {
  if (!m_hWnd) return;
  // The old procedure is put back only while FrameWndProc is still the installed one; a procedure
  // set on top of it later is left in place.
  if (m_subclassed &&
      GetWindowLongPtrA(m_hWnd, GWLP_WNDPROC) == reinterpret_cast<LONG_PTR>(FrameWndProc))
    SetWindowLongPtrA(m_hWnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(m_previousProc));
  {
    std::lock_guard<std::mutex> lock(g_mapLock);
    auto it = HandleMap().find(m_hWnd);
    if (it != HandleMap().end() && it->second == this) HandleMap().erase(it);
  }
  m_hWnd = nullptr;
  m_subclassed = false;
}

HWND CWnd::Detach() {
  const HWND hwnd = m_hWnd;
  Unmap();
  return hwnd;
}

bool CWnd::DestroyWindow() { return m_hWnd && ::DestroyWindow(m_hWnd); }
void CWnd::PostNcDestroy() {}

bool CWnd::Show(int command) { return ::ShowWindow(m_hWnd, command) != 0; }
bool CWnd::Enable(bool enable) { return ::EnableWindow(m_hWnd, enable) != 0; }
bool CWnd::IsEnabled() const { return ::IsWindowEnabled(m_hWnd) != 0; }
bool CWnd::IsVisible() const { return ::IsWindowVisible(m_hWnd) != 0; }
bool CWnd::Move(int x, int y, int width, int height, bool repaint) {
  return ::MoveWindow(m_hWnd, x, y, width, height, repaint) != 0;
}
void CWnd::SetText(const char* text) { SetWindowTextA(m_hWnd, text ? text : ""); }
AString CWnd::GetText() const {
  const int n = GetWindowTextLengthA(m_hWnd);
  if (n <= 0) return AString();
  char* buffer = new char[size_t(n) + 1];
  const int got = GetWindowTextA(m_hWnd, buffer, n + 1);
  // The reported length can be larger than the text, so the string takes the count actually
  // copied.
  AString text(buffer, got);
  delete[] buffer;
  return text;
}
bool CWnd::Post(UINT msg, WPARAM wParam, LPARAM lParam) const { return PostMessageA(m_hWnd, msg, wParam, lParam) != 0; }
LRESULT CWnd::Send(UINT msg, WPARAM wParam, LPARAM lParam) const { return SendMessageA(m_hWnd, msg, wParam, lParam); }
void CWnd::Invalidate(bool erase) { InvalidateRect(m_hWnd, nullptr, erase); }
HWND CWnd::Item(int id) const { return GetDlgItem(m_hWnd, id); }
void CWnd::SetItemText(int id, const char* text) { SetDlgItemTextA(m_hWnd, id, text ? text : ""); }
AString CWnd::GetItemText(int id) const {
  const HWND item = Item(id);
  if (!item) return AString();
  const int n = GetWindowTextLengthA(item);
  if (n <= 0) return AString();
  char* buffer = new char[size_t(n) + 1];
  const int got = GetWindowTextA(item, buffer, n + 1);
  AString text(buffer, got);
  delete[] buffer;
  return text;
}
UINT_PTR CWnd::StartTimer(UINT_PTR id, UINT elapse) { return ::SetTimer(m_hWnd, id, elapse, nullptr); }
bool CWnd::StopTimer(UINT_PTR id) { return ::KillTimer(m_hWnd, id) != 0; }

// Repeats the message now being handled with its original parameters, so it has a meaning only
// inside a handler.
LRESULT CWnd::Default() {
  return CallWindowProcA(m_previousProc ? m_previousProc : DefWindowProcA, m_hWnd, m_current.msg, m_current.wParam,
                         m_current.lParam);
}

LRESULT CWnd::WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) {
  LRESULT result = 0;
  if (RouteMessage(msg, wParam, lParam, &result)) return result;
  // What SetWindowLongPtr returned may be a handle and not an address, so it has to go through
  // CallWindowProc.
  return CallWindowProcA(m_previousProc ? m_previousProc : DefWindowProcA, m_hWnd, msg, wParam, lParam);
}

BOOL CWnd::PreTranslateMessage(MSG*) { return FALSE; }

static bool Matches(const MessageEntry& e, UINT msg, WPARAM wParam, LPARAM lParam) {
  switch (e.kind) {
    case MessagePlain:
      return e.msg == msg;
    case MessageCommand: {
      if (msg != WM_COMMAND) return false;
      const UINT code = HIWORD(wParam), id = LOWORD(wParam);
      // Menu items and button clicks carry code 0, accelerators 1.
      return (code == 0 || code == 1) && id >= e.first && id <= e.last;
    }
    case MessageNotification:
      return msg == WM_COMMAND && lParam && HIWORD(wParam) == e.code && LOWORD(wParam) >= e.first &&
             LOWORD(wParam) <= e.last;
    case MessageNotify: {
      if (msg != WM_NOTIFY || !lParam) return false;
      const NMHDR* header = reinterpret_cast<const NMHDR*>(lParam);
      return header->code == e.code && header->idFrom >= e.first && header->idFrom <= e.last;
    }
    case MessageSysCommand: {
      if (msg != WM_SYSCOMMAND) return false;
      // The system uses the low four bits itself: 0xF063 becomes 0xF060 and matches an entry for
      // 0xF060, while the handler still gets 0xF063.
      const UINT command = UINT(wParam) & 0xFFF0;
      return command >= (e.first & 0xFFF0) && command <= e.last;
    }
    case MessageEvent:
      return msg == KT_CONTROL_EVENT_MESSAGE && lParam && UINT(wParam) == e.first &&
             UINT(*reinterpret_cast<const LONG*>(lParam)) == e.code;  // ControlEvent starts with its DISPID
    default:
      return false;
  }
}

bool CWnd::RouteMessage(UINT msg, WPARAM wParam, LPARAM lParam, LRESULT* result) {
  // Derived tables come first and the first match ends the search, so a class's entry hides its
  // base's entry for the same message.
  for (const MessageTable* table = GetMessageTable(); table; table = table->base ? table->base() : nullptr)
    for (const MessageEntry* e = table->entries; e->kind != MessageEnd; ++e)
      if (Matches(*e, msg, wParam, lParam)) {
        *result = e->thunk(this, msg, wParam, lParam);
        return true;
      }
  return false;
}

bool CWnd::PreTranslateTree(MSG* msg) {
  for (HWND hwnd = msg->hwnd; hwnd;) {
    CWnd* wnd = FromHandle(hwnd);
    if (wnd && wnd->PreTranslateMessage(msg)) return true;
    // For a window that is not a child, GetParent can give the owner, which is not part of this
    // window's tree, so the walk ends here.
    if (!(GetWindowLongA(hwnd, GWL_STYLE) & WS_CHILD)) break;
    hwnd = GetParent(hwnd);
  }
  return false;
}

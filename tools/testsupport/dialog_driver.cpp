/*
 * Lets a test thread operate windows that belong to another thread, as a user would. A UiThread
 * runs the code that shows a window, the Awaited functions wait until the window is there or gone,
 * and the helpers between them press, type and read. Clicks and keys are posted, so the test goes
 * on even when they open a modal box; texts and states are sent for, so the answer is there on
 * return. ScriptedDialogs stands in for message and file boxes, answering from queues that the
 * test fills beforehand.
 */
#include "dialog_driver.h"

#include <cstdio>

#include "host_tools.h"
#include "text_convert.h"
#include "window_bitmap.h"

namespace kt_test {

// The thread is started in the constructor's body, after m_body has been set, because Entry calls
// it at once.
UiThread::UiThread(std::function<void()> body) : m_body(std::move(body)) {
  m_thread = CreateThread(nullptr, 0, Entry, this, 0, &m_id);
}

// The body is kept in this object, so the object waits for it before going away, but no longer
// than HangGuardMs, so that a hung window cannot hold up the run. Joined makes the wait visible as
// a test result.
UiThread::~UiThread() {
  if (m_thread) {
    WaitForSingleObject(m_thread, HangGuardMs());
    CloseHandle(m_thread);
  }
}

DWORD WINAPI UiThread::Entry(LPVOID self) {
  static_cast<UiThread*>(self)->m_body();
  return 0;
}

testing::AssertionResult UiThread::Joined() { return Awaited(m_thread, "the end of the UI thread"); }

namespace {
// What MatchWindow looks for and where it leaves the result. A process id of 0 stands for any
// process and an empty title for any title.
struct WindowSearch {
  DWORD processId;
  const std::string* title;
  HWND found;
};

// Called once per window; TRUE goes on to the next one and FALSE ends the search at the first
// match. Hidden windows never match, and a title must be equal as a whole.
BOOL CALLBACK MatchWindow(HWND hwnd, LPARAM lParam) {
  WindowSearch* search = reinterpret_cast<WindowSearch*>(lParam);
  if (!IsWindowVisible(hwnd)) return TRUE;
  // Checked before the title, because Text sends a message and may wait for the other window's
  // thread.
  if (search->processId) {
    DWORD pid = 0;
    GetWindowThreadProcessId(hwnd, &pid);
    if (pid != search->processId) return TRUE;
  }
  if (!search->title->empty() && Text(hwnd) != *search->title) return TRUE;
  search->found = hwnd;
  return FALSE;
}
}  // namespace

// With a thread id only that thread's windows are searched; with 0 all top-level windows of the
// desktop are.
testing::AssertionResult AwaitedWindow(DWORD threadId, const std::string& title, HWND* window) {
  WindowSearch search = {0, &title, nullptr};
  return AwaitedState(
      [&] {
        // The condition can run many times, so the last round's result is cleared first; a window
        // that has closed since is not reported.
        search.found = nullptr;
        if (threadId)
          EnumThreadWindows(threadId, MatchWindow, reinterpret_cast<LPARAM>(&search));
        else
          EnumWindows(MatchWindow, reinterpret_cast<LPARAM>(&search));
        *window = search.found;
        return search.found != nullptr;
      },
      "the window \"" + title + "\"");
}

testing::AssertionResult AwaitedProcessWindow(DWORD processId, const std::string& title, HWND* window) {
  WindowSearch search = {processId, &title, nullptr};
  return AwaitedState(
      [&] {
        search.found = nullptr;
        EnumWindows(MatchWindow, reinterpret_cast<LPARAM>(&search));
        *window = search.found;
        return search.found != nullptr;
      },
      "the window \"" + title + "\" of process " + std::to_string(processId));
}

testing::AssertionResult AwaitedGone(HWND window, const std::string& what) {
  return AwaitedState([&] { return !IsWindow(window); }, what);
}

HWND Control(HWND dialog, int id) { return GetDlgItem(dialog, id); }

// The buffer starts zeroed, so a window that is gone or does not answer in time gives an empty
// string. Longer texts are cut to 1023 characters.
std::string Text(HWND window) {
  char text[1024] = {};
  // WM_GETTEXT works across threads without the window's thread answering other messages first.
  SendMessageTimeoutA(window, WM_GETTEXT, sizeof text, reinterpret_cast<LPARAM>(text), SMTO_NORMAL, HangGuardMs(), nullptr);
  return text;
}

std::string Text(HWND dialog, int id) { return Text(Control(dialog, id)); }

// Posted and not sent: a handler that opens a modal box would hold a sent message until the box
// closes, and the test could not answer it. It does not check whether a user could press the
// button; ClickAsUser does.
void Click(HWND dialog, int id) { PostMessageA(Control(dialog, id), BM_CLICK, 0, 0); }

testing::AssertionResult ClickAsUser(HWND control) {
  if (!control || !IsWindow(control)) return testing::AssertionFailure() << "no such control";
  if (!IsWindowVisible(control)) return testing::AssertionFailure() << "\"" << Text(control) << "\" is hidden";
  // The parents count as well: while a modal box is up its owner is disabled, yet the buttons on
  // the owner still report themselves as enabled.
  for (HWND w = control; w; w = GetAncestor(w, GA_PARENT)) {
    if (w == GetDesktopWindow()) break;
    if (!IsWindowEnabled(w)) return testing::AssertionFailure() << "\"" << Text(control) << "\" is disabled";
  }
  PostMessageA(control, BM_CLICK, 0, 0);
  return testing::AssertionSuccess();
}

testing::AssertionResult ClickAsUser(HWND dialog, int id) { return ClickAsUser(Control(dialog, id)); }

testing::AssertionResult ClickCloseBox(HWND window) {
  if (!IsWindowVisible(window)) return testing::AssertionFailure() << "the window is hidden";
  RECT r;
  GetWindowRect(window, &r);
  // The close box is the rightmost box of the caption: looked for along the caption's middle.
  const int y = r.top + GetSystemMetrics(SM_CYFRAME) + GetSystemMetrics(SM_CYCAPTION) / 2;
  int x = r.right - 1;
  while (x > r.left && SendMessageA(window, WM_NCHITTEST, 0, MAKELPARAM(x, y)) != HTCLOSE) --x;
  if (x <= r.left) return testing::AssertionFailure() << "the window has no close box";
  // Moves in from the outermost pixel that answered as the close box.
  x -= 2;
  // What the mouse sends: the button pressed on the box (the window follows the mouse until it
  // is released) and released there.
  PostMessageA(window, WM_NCLBUTTONDOWN, HTCLOSE, MAKELPARAM(x, y));
  // The press takes screen coordinates and the release client ones, so the point is converted; as
  // the caption lies above the client area, y comes out negative.
  POINT client = {x, y};
  ScreenToClient(window, &client);
  PostMessageA(window, WM_LBUTTONUP, 0, MAKELPARAM(client.x, client.y));
  return testing::AssertionSuccess();
}

void SetText(HWND dialog, int id, const std::string& text) {
  SendMessageA(Control(dialog, id), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text.c_str()));
}

void Type(HWND control, const std::string& text) {
  // The cast keeps characters above 0x7F in one byte: 0xE4 as a signed char would be extended to a
  // huge value.
  for (char c : text) PostMessageA(control, WM_CHAR, WPARAM(static_cast<unsigned char>(c)), 1);
}

void Select(HWND dialog, int id, int index) {
  const HWND control = Control(dialog, id);
  char name[32] = {};
  GetClassNameA(control, name, sizeof name);
  // Combo boxes and list boxes use different messages for the same thing; a control of any other
  // class is treated as a list box.
  const bool combo = _stricmp(name, "ComboBox") == 0;
  SendMessageA(control, combo ? CB_SETCURSEL : LB_SETCURSEL, WPARAM(index), 0);
  // Setting the selection by message does not notify the dialog as a user's choice does, so the
  // notification is posted by hand.
  PostMessageA(dialog, WM_COMMAND, MAKEWPARAM(id, combo ? CBN_SELCHANGE : LBN_SELCHANGE), reinterpret_cast<LPARAM>(control));
}

// The last parameter carries a repeat count of 1, the scan code from bit 16 and, on release, bits
// 30 and 31 for a key that was down and goes up. Scan code 0x1C gives 0x001C0001 for the press and
// 0xC01C0001 for the release.
void Key(HWND window, UINT virtualKey) {
  const UINT scan = MapVirtualKeyA(virtualKey, 0);
  PostMessageA(window, WM_KEYDOWN, virtualKey, LPARAM(1 | (scan << 16)));
  PostMessageA(window, WM_KEYUP, virtualKey, LPARAM(1 | (scan << 16) | (3u << 30)));
}

// As Key, with the system key messages and bit 29 set, which says that Alt is held down.
void AltKey(HWND window, UINT virtualKey) {
  const UINT scan = MapVirtualKeyA(virtualKey, 0);
  PostMessageA(window, WM_SYSKEYDOWN, virtualKey, LPARAM(1 | (scan << 16) | (1u << 29)));
  PostMessageA(window, WM_SYSKEYUP, virtualKey, LPARAM(1 | (scan << 16) | (1u << 29) | (3u << 30)));
}

namespace {
// The key KeyOnFocused waits for, the event it sets then, and the control's own procedure.
struct FocusedKey {
  UINT key = 0;
  HANDLE taken = nullptr;
  WNDPROC own = nullptr;
} g_focusedKey;

// The dialog manager asks the control what it wants of the key before it acts on the key: the
// focus moves to the control there, on the control's own thread. The control's own procedure is
// read before the event lets the test go on and restore it.
LRESULT CALLBACK FocusOnAskedKey(HWND control, UINT message, WPARAM wparam, LPARAM lparam) {
  const WNDPROC own = g_focusedKey.own;
  const MSG* msg = reinterpret_cast<const MSG*>(lparam);
  if (message == WM_GETDLGCODE && msg && msg->message == WM_KEYDOWN && msg->wParam == g_focusedKey.key) {
    SetFocus(control);
    SetEvent(g_focusedKey.taken);
  }
  return CallWindowProcW(own, control, message, wparam, lparam);
}
}  // namespace

// Puts FocusOnAskedKey in front of the control's procedure, posts the key, waits until the dialog
// has asked about it and then restores the procedure. The state is a single global, so only one
// call may be under way at a time.
testing::AssertionResult KeyOnFocused(HWND control, UINT virtualKey) {
  g_focusedKey.key = virtualKey;
  g_focusedKey.taken = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  g_focusedKey.own = reinterpret_cast<WNDPROC>(GetWindowLongPtrW(control, GWLP_WNDPROC));
  if (!g_focusedKey.taken || !g_focusedKey.own) {
    if (g_focusedKey.taken) CloseHandle(g_focusedKey.taken);
    g_focusedKey = FocusedKey();
    return testing::AssertionFailure() << "the control cannot be followed (error " << GetLastError() << ")";
  }
  // Done only once g_focusedKey is filled in, as the control's thread may enter the follower right
  // away.
  SetWindowLongPtrW(control, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&FocusOnAskedKey));
  Key(control, virtualKey);
  const testing::AssertionResult taken = Awaited(g_focusedKey.taken, "the dialog's handling of the key");
  // The key may have closed the dialog and its control, and then there is nothing to restore.
  if (IsWindow(control)) SetWindowLongPtrW(control, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(g_focusedKey.own));
  // The procedure stays noted: a call that entered the follower before the restore still needs it.
  g_focusedKey.key = 0;
  CloseHandle(g_focusedKey.taken);
  g_focusedKey.taken = nullptr;
  return taken;
}

// GetFocus sees only the calling thread's focus, so the window's own thread is asked. The result
// is null when that thread has no focused window.
HWND Focus(HWND window) {
  GUITHREADINFO info = {sizeof info};
  if (!GetGUIThreadInfo(GetWindowThreadProcessId(window, nullptr), &info)) return nullptr;
  return info.hwndFocus;
}

int Checked(HWND dialog, int id) { return int(SendMessageA(Control(dialog, id), BM_GETCHECK, 0, 0)); }

static BOOL CALLBACK NotePendingPaint(HWND child, LPARAM flag) {
  // Only ever sets the flag, so one pending child is enough to keep the wait going. Hidden
  // children are left out because they are not painted and would hold up the capture.
  if (IsWindowVisible(child) && GetUpdateRect(child, nullptr, FALSE)) *reinterpret_cast<bool*>(flag) = true;
  return TRUE;
}

// Saves the window as a BMP in the screenshots folder under the current directory, has the host
// convert it to PNG, and deletes the BMP whether or not that worked. True means the conversion
// succeeded.
bool CapturePng(HWND window, const std::string& name) {
  if (!IsWindow(window)) return false;
  // Repainted in full by its thread first: no window of the tree has anything left to paint.
  RedrawWindow(window, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN | RDW_FRAME);
  const bool painted = AwaitedState(
      [window] {
        bool pending = GetUpdateRect(window, nullptr, FALSE) != 0;
        EnumChildWindows(window, NotePendingPaint, reinterpret_cast<LPARAM>(&pending));
        return !pending;
      },
      "the window's repaint");
  if (!painted) return false;
  char folder[MAX_PATH] = {};
  GetCurrentDirectoryA(MAX_PATH, folder);
  const std::string dir = std::string(folder) + "\\screenshots";
  CreateDirectoryA(dir.c_str(), nullptr);
  const std::string bmp = dir + "\\" + name + ".bmp";
  std::wstring wideBmp = kt_test::Widen(bmp);
  if (!SaveWindowBitmap(window, wideBmp)) return false;
  const std::string unixBmp = UnixPath(wideBmp);
  if (unixBmp.empty()) return false;
  // Swaps the four characters of ".bmp" for ".png", so main.bmp becomes main.png beside it.
  const std::string unixPng = unixBmp.substr(0, unixBmp.size() - 4) + ".png";
  const bool converted = RunHost("convert '" + unixBmp + "' '" + unixPng + "'") == 0;
  DeleteFileA(bmp.c_str());
  return converted;
}

// Takes over the dialog seam for its lifetime and hands it back to the previous holder, so nested
// objects must go in reverse order.
ScriptedDialogs::ScriptedDialogs() : m_previous(SetDialogSeam(this)) {}
ScriptedDialogs::~ScriptedDialogs() { SetDialogSeam(m_previous); }

void ScriptedDialogs::AnswerMessageBox(int button) {
  m_monitor.Update([&] { m_boxAnswers.push_back(button); });
}
// An empty path scripts a cancelled file dialog.
void ScriptedDialogs::AnswerFileDialog(const std::string& path) {
  m_monitor.Update([&] { m_fileAnswers.push_back(path); });
}

// Copied under the monitor, so the caller can go through the list while the UI thread adds to it.
std::vector<ScriptedDialogs::Request> ScriptedDialogs::Requests() {
  std::vector<Request> copy;
  m_monitor.Update([&] { copy = m_requests; });
  return copy;
}

// The count is the total since this object was made, not the number of new requests.
testing::AssertionResult ScriptedDialogs::AwaitRequests(size_t count) {
  return m_monitor.Await([&] { return m_requests.size() >= count; },
                         std::to_string(count) + " message or file box requests");
}

// Answers are used up in the order given. With none left the box is cancelled at once and the
// request marked as unscripted, so an unexpected box does not block the test but can be seen in
// Requests.
int ScriptedDialogs::MessageBoxRequest(HWND owner, const char* text, const char* caption, UINT type) {
  int answer = IDCANCEL;
  m_monitor.Update([&] {
    const bool scripted = !m_boxAnswers.empty();
    if (scripted) {
      answer = m_boxAnswers.front();
      m_boxAnswers.pop_front();
    }
    m_requests.push_back({true, owner, text, caption, type, "", false, !scripted});
  });
  return answer;
}

int ScriptedDialogs::FileDialogRequest(const ::FileDialogRequest& request, AString* chosenPath) {
  int answer = IDCANCEL;
  m_monitor.Update([&] {
    const bool scripted = !m_fileAnswers.empty();
    if (scripted) {
      const std::string path = m_fileAnswers.front();
      m_fileAnswers.pop_front();
      // Without a path the answer stays IDCANCEL and chosenPath is left untouched.
      if (!path.empty()) {
        *chosenPath = path.c_str();
        answer = IDOK;
      }
    }
    m_requests.push_back({false, request.owner, request.fileName.c_str(), request.filter.c_str(), UINT(request.flags),
                          request.defaultExtension.c_str(), request.open, !scripted});
  });
  return answer;
}

}  // namespace kt_test

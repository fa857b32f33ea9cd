// CWnd, the layer's window object, and the message tables that route a window's messages to the
// handlers of its class (each class's table chained to its base class's, across modules).
#pragma once
#include <windows.h>

#include "frame_app.h"

class CWnd;

// One routed message: the thunk calls the handler with what it needs from the two parameters.
typedef LRESULT (*MessageThunk)(CWnd* wnd, UINT msg, WPARAM wParam, LPARAM lParam);

enum MessageKind : UINT {
  MessageEnd = 0,
  MessagePlain,        // a message number (with both parameters)
  MessageCommand,      // WM_COMMAND from a menu, button click or accelerator, ids first..last
  MessageNotification, // WM_COMMAND with a control's notification code
  MessageNotify,       // WM_NOTIFY with a code from a control id
  MessageSysCommand,   // WM_SYSCOMMAND, commands first..last
  MessageEvent,        // an event of a hosted control: control id first, DISPID in code
};

// The message through which a hosted control's events reach its dialog's table (wParam: control
// id, lParam: ControlEvent*).
#define KT_CONTROL_EVENT_MESSAGE (WM_APP + 0x3F00)

struct MessageEntry {
  MessageKind kind;
  UINT msg;    // plain: the message number
  UINT code;   // notification or WM_NOTIFY code
  UINT first;  // ids (commands, controls)
  UINT last;
  MessageThunk thunk;
};

struct MessageTable {
  const MessageTable* (*base)();  // null at the root
  const MessageEntry* entries;    // ends with a MessageEnd entry
};

class KTAPPFRAME_API CWnd : public FrameObject {
 public:
  CWnd();
  ~CWnd() override;  // destroys the window
  CWnd(const CWnd&) = delete;
  CWnd& operator=(const CWnd&) = delete;

  HWND m_hWnd = nullptr;
  HWND GetSafeHwnd() const { return m_hWnd; }
  operator HWND() const { return m_hWnd; }

  // A window of the layer's class in the current resource module.
  bool Create(const char* windowName, DWORD style, const RECT& rect, CWnd* parent, UINT id);
  // The same under a window that has no object of the layer (a host program's window).
  bool CreateWithParent(const char* windowName, DWORD style, const RECT& rect, HWND parent, UINT id);
  // Routes an existing dialog control's messages through this object.
  bool AttachDlgItem(UINT id, CWnd* parent);
  // Routes an existing window's messages through this object; Detach gives it back.
  bool Attach(HWND hwnd);
  HWND Detach();
  bool DestroyWindow();

  // The object of a window, or null; callable from any thread.
  static CWnd* FromHandle(HWND hwnd);

  bool Show(int command);
  bool Enable(bool enable);
  bool IsEnabled() const;
  bool IsVisible() const;
  bool Move(int x, int y, int width, int height, bool repaint = true);
  void SetText(const char* text);
  AString GetText() const;
  bool Post(UINT msg, WPARAM wParam = 0, LPARAM lParam = 0) const;
  LRESULT Send(UINT msg, WPARAM wParam = 0, LPARAM lParam = 0) const;
  void Invalidate(bool erase = true);
  HWND Item(int id) const;
  void SetItemText(int id, const char* text);
  AString GetItemText(int id) const;
  UINT_PTR StartTimer(UINT_PTR id, UINT elapse);
  bool StopTimer(UINT_PTR id);

  // The window procedure: the message table first, then Default.
  virtual LRESULT WindowProc(UINT msg, WPARAM wParam, LPARAM lParam);
  // A message before it is dispatched; true when it was handled here.
  virtual BOOL PreTranslateMessage(MSG* msg);
  // The handling the window would have had without this object.
  LRESULT Default();

  virtual const MessageTable* GetMessageTable() const;
  static const MessageTable* GetThisMessageTable();

  // Looks the message up in the tables; true (and the result) when a handler took it.
  bool RouteMessage(UINT msg, WPARAM wParam, LPARAM lParam, LRESULT* result);
  // PreTranslateMessage of the objects from the message's window up to its top-level window.
  static bool PreTranslateTree(MSG* msg);

 protected:
  // After the window is gone.
  virtual void PostNcDestroy();
  // Window-procedure glue of the layer.
  static LRESULT CALLBACK FrameWndProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
  bool Subclass(HWND hwnd);
  void Unmap();
  static void SetCreating(CWnd* wnd);
  static CWnd* TakeCreating();

  WNDPROC m_previousProc = nullptr;
  bool m_subclassed = false;
  struct Current {
    UINT msg;
    WPARAM wParam;
    LPARAM lParam;
  };
  Current m_current = {};
};

// Declares a class's message table (inside the class).
#define KT_DECLARE_MESSAGES()                                        \
 public:                                                             \
  const MessageTable* GetMessageTable() const override;              \
  static const MessageTable* GetThisMessageTable();

// Defines a class's message table (at namespace scope):
//   KT_BEGIN_MESSAGES(CMyDlg, CDialog)
//     KT_ON_COMMAND(IDC_GO, OnGo)
//   KT_END_MESSAGES()
#define KT_BEGIN_MESSAGES(Class, Base)                                                   \
  const MessageTable* Class::GetMessageTable() const { return GetThisMessageTable(); }   \
  const MessageTable* Class::GetThisMessageTable() {                                     \
    typedef Class ThisClass;                                                             \
    (void)sizeof(ThisClass);                                                             \
    static const MessageTable* (*const baseTable)() = &Base::GetThisMessageTable;        \
    static const MessageEntry entries[] = {
#define KT_END_MESSAGES()                                  \
  { MessageEnd, 0, 0, 0, 0, nullptr } };                   \
    static const MessageTable table = {baseTable, entries}; \
    return &table;                                          \
  }

#define KT_THUNK(...) [](CWnd* w_, UINT m_, WPARAM wp_, LPARAM lp_) -> LRESULT { \
    (void)m_; (void)wp_; (void)lp_; ThisClass* self_ = static_cast<ThisClass*>(w_); __VA_ARGS__ }

// void Handler()
#define KT_ON_COMMAND(id, fn) {MessageCommand, 0, 0, UINT(id), UINT(id), KT_THUNK(self_->fn(); return 0;)},
// void Handler(UINT id)
#define KT_ON_COMMAND_RANGE(first, last, fn) \
  {MessageCommand, 0, 0, UINT(first), UINT(last), KT_THUNK(self_->fn(LOWORD(wp_)); return 0;)},
// void Handler(): a control's WM_COMMAND notification (BN_CLICKED, EN_CHANGE, CBN_SELCHANGE, ...)
#define KT_ON_NOTIFICATION(code, id, fn) \
  {MessageNotification, 0, UINT(code), UINT(id), UINT(id), KT_THUNK(self_->fn(); return 0;)},
// void Handler(NMHDR* header, LRESULT* result)
#define KT_ON_NOTIFY(code, id, fn)                                                     \
  {MessageNotify, 0, UINT(code), UINT(id), UINT(id), KT_THUNK(LRESULT r_ = 0;          \
     self_->fn(reinterpret_cast<NMHDR*>(lp_), &r_); return r_;)},
// void Handler(UINT command): system-menu commands first..last (the low four bits ignored)
#define KT_ON_SYSCOMMAND_RANGE(first, last, fn) \
  {MessageSysCommand, 0, 0, UINT(first), UINT(last), KT_THUNK(self_->fn(UINT(wp_)); return 0;)},
// void Handler(UINT_PTR timerId)
#define KT_ON_TIMER(fn) {MessagePlain, WM_TIMER, 0, 0, 0, KT_THUNK(self_->fn(UINT_PTR(wp_)); return 0;)},
// void Handler()
#define KT_ON_PAINT(fn) {MessagePlain, WM_PAINT, 0, 0, 0, KT_THUNK(self_->fn(); return 0;)},
// void Handler(UINT type, int width, int height)
#define KT_ON_SIZE(fn) \
  {MessagePlain, WM_SIZE, 0, 0, 0, KT_THUNK(self_->fn(UINT(wp_), int(LOWORD(lp_)), int(HIWORD(lp_))); return 0;)},
// void Handler(UINT code, UINT position, HWND scrollBar)
#define KT_ON_HSCROLL(fn) \
  {MessagePlain, WM_HSCROLL, 0, 0, 0, KT_THUNK(self_->fn(LOWORD(wp_), HIWORD(wp_), reinterpret_cast<HWND>(lp_)); return 0;)},
#define KT_ON_VSCROLL(fn) \
  {MessagePlain, WM_VSCROLL, 0, 0, 0, KT_THUNK(self_->fn(LOWORD(wp_), HIWORD(wp_), reinterpret_cast<HWND>(lp_)); return 0;)},
// void Handler(UINT keyFlags, POINT point) for a mouse message (WM_LBUTTONDOWN, WM_MOUSEMOVE, ...)
#define KT_ON_MOUSE(message, fn)                                                                   \
  {MessagePlain, UINT(message), 0, 0, 0, KT_THUNK(POINT p_ = {short(LOWORD(lp_)), short(HIWORD(lp_))}; \
     self_->fn(UINT(wp_), p_); return 0;)},
// BOOL Handler(UINT eventType, DWORD_PTR eventData)
#define KT_ON_DEVICECHANGE(fn) \
  {MessagePlain, WM_DEVICECHANGE, 0, 0, 0, KT_THUNK(return self_->fn(UINT(wp_), DWORD_PTR(lp_));)},
// LRESULT Handler(WPARAM, LPARAM) for any numbered message (WM_USER + n, registered, ...)
#define KT_ON_MESSAGE(message, fn) {MessagePlain, UINT(message), 0, 0, 0, KT_THUNK(return self_->fn(wp_, lp_);)},

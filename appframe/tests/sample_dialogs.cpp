/*
 * The sample dialogs turn each message that reaches them into one text line passed to g_sampleLog,
 * so a listener can follow routing and order. The message tables lead from a window message to a
 * handler, and the handlers mostly do no more than log. SampleDlg is the centre: its OnInitDialog
 * builds the canvas and child windows, and its buttons open the nested, modeless and save dialogs.
 * Counters and results kept in members let a listener check state as well as lines.
 */
#include "sample_dialogs.h"

#include <commctrl.h>

#include "sample_resource.h"

static void NoLog(const std::string&) {}
// Starts at a function that does nothing, so handlers call it without a null check; a replacement
// must not be null.
void (*g_sampleLog)(const std::string& line) = NoLog;

// The returned std::string copies the text before s is destroyed.
static std::string Fmt(const char* format, ...) {
  va_list args;
  va_start(args, format);
  AString s;
  s.FormatV(format, args);
  va_end(args);
  return s.c_str();
}

// ---- canvas and bound control ----

KT_BEGIN_MESSAGES(CanvasWnd, CWnd)
  KT_ON_PAINT(OnPaint)
  KT_ON_SIZE(OnSize)
  KT_ON_MOUSE(WM_LBUTTONDOWN, OnMouse)
KT_END_MESSAGES()

void CanvasWnd::OnPaint() {
  // BeginPaint validates the update region; without the BeginPaint and EndPaint pair Windows would
  // keep sending WM_PAINT.
  PAINTSTRUCT ps;
  HDC dc = BeginPaint(m_hWnd, &ps);
  RECT r;
  GetClientRect(m_hWnd, &r);
  FillRect(dc, &r, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
  FrameRect(dc, &r, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
  SetBkMode(dc, TRANSPARENT);
  DrawTextA(dc, "canvas", -1, &r, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
  EndPaint(m_hWnd, &ps);
  // Only the first paint is logged, because the number of repaints depends on what happens on
  // screen; m_paints still counts each one.
  if (m_paints++ == 0) g_sampleLog("paint");
}
void CanvasWnd::OnSize(UINT, int width, int height) { g_sampleLog(Fmt("size %dx%d", width, height)); }
void CanvasWnd::OnMouse(UINT, POINT point) { g_sampleLog(Fmt("canvas click %d,%d", int(point.x), int(point.y))); }

KT_BEGIN_MESSAGES(BoundStatic, CWnd)
  KT_ON_MOUSE(WM_LBUTTONDOWN, OnMouse)
KT_END_MESSAGES()

void BoundStatic::OnMouse(UINT, POINT point) { g_sampleLog(Fmt("bound click %d,%d", int(point.x), int(point.y))); }

// ---- nested, modeless, child ----

KT_BEGIN_MESSAGES(NestedDlg, CDialog)
  KT_ON_COMMAND(ID_NESTED_HOTKEY, OnHotkey)
KT_END_MESSAGES()

NestedDlg::NestedDlg(CWnd* parent) : CDialog(IDD_NESTED, parent) {
  // The table lives as long as the object, so it outlasts the modal loop; a failed load leaves
  // null, which the other methods check.
  m_keys = LoadAcceleratorsA(FrameResourceModule(), MAKEINTRESOURCEA(IDR_NESTED_KEYS));
}
NestedDlg::~NestedDlg() {
  if (m_keys) DestroyAcceleratorTable(m_keys);
}
BOOL NestedDlg::PreTranslateMessage(MSG* msg) {
  // A matching key becomes a WM_COMMAND sent to this dialog, which is how the hotkey gets to
  // OnHotkey. Returning TRUE marks the key as used up; other messages take the base class's path.
  if (m_keys && msg->message >= WM_KEYFIRST && msg->message <= WM_KEYLAST && TranslateAcceleratorA(m_hWnd, m_keys, msg))
    return TRUE;
  return CDialog::PreTranslateMessage(msg);
}
void NestedDlg::OnHotkey() { g_sampleLog("nested hotkey"); }

KT_BEGIN_MESSAGES(ModelessDlg, CDialog)
  KT_ON_COMMAND(IDC_PING, OnPing)
KT_END_MESSAGES()
void ModelessDlg::OnPing() { g_sampleLog("modeless ping"); }

KT_BEGIN_MESSAGES(ChildDlg, CDialog)
  KT_ON_NOTIFICATION(BN_CLICKED, IDC_CHILD_CHECK, OnChildCheck)
KT_END_MESSAGES()
void ChildDlg::OnChildCheck() {
  // The state is read back from the button: 0 is clear, 1 is checked.
  g_sampleLog(Fmt("child check %d", int(SendMessageA(Item(IDC_CHILD_CHECK), BM_GETCHECK, 0, 0))));
}

// ---- the sample dialog ----

KT_BEGIN_MESSAGES(LoggingDlg, CDialog)
  KT_ON_MESSAGE(WM_SAMPLE_BASE, OnBaseMessage)
  KT_ON_MESSAGE(WM_SAMPLE_OVERRIDDEN, OnOverridden)
KT_END_MESSAGES()

LRESULT LoggingDlg::OnBaseMessage(WPARAM wParam, LPARAM) {
  g_sampleLog(Fmt("base %d", int(wParam)));
  return 0;
}
LRESULT LoggingDlg::OnOverridden(WPARAM, LPARAM) {
  g_sampleLog("overridden in base");
  return 0;
}

// WM_SAMPLE_BASE has no entry here and is left to the LoggingDlg table, while WM_SAMPLE_OVERRIDDEN
// is in both. The system command range spans 16 values because Windows uses the low four bits of a
// WM_SYSCOMMAND id itself: item 16 may arrive as 16 to 31.
KT_BEGIN_MESSAGES(SampleDlg, LoggingDlg)
  KT_ON_MESSAGE(WM_SAMPLE_OVERRIDDEN, OnOverridden)
  KT_ON_COMMAND(IDC_GO, OnGo)
  KT_ON_COMMAND_RANGE(IDC_RANGE_FIRST, IDC_RANGE_LAST, OnRange)
  KT_ON_COMMAND(IDC_NESTED, OnNested)
  KT_ON_COMMAND(IDC_MODELESS, OnModeless)
  KT_ON_COMMAND(IDC_SAVE_AS, OnSaveAs)
  KT_ON_NOTIFICATION(CBN_SELCHANGE, IDC_CHOICE, OnChoice)
  KT_ON_NOTIFY(UDN_DELTAPOS, IDC_SPIN, OnSpin)
  KT_ON_TIMER(OnTimer)
  KT_ON_HSCROLL(OnHScroll)
  KT_ON_MESSAGE(WM_SAMPLE_USER, OnUserMessage)
  KT_ON_MESSAGE(WM_SAMPLE_APP, OnAppMessage)
  KT_ON_DEVICECHANGE(OnDeviceChange)
  KT_ON_SYSCOMMAND_RANGE(16, 31, OnAbout)
KT_END_MESSAGES()

SampleDlg::SampleDlg() : LoggingDlg(IDD_SAMPLE) {}
// Not virtual: this hides the base method, and the message table entry is what selects it.
LRESULT SampleDlg::OnOverridden(WPARAM, LPARAM) {
  g_sampleLog("overridden in derived");
  return 0;
}

BOOL SampleDlg::OnInitDialog() {
  CDialog::OnInitDialog();
  const HWND choice = Item(IDC_CHOICE);
  for (const char* text : {"red", "green", "blue"}) SendMessageA(choice, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text));
  SendMessageA(Item(IDC_SPIN), UDM_SETRANGE32, 0, 100);
  SendMessageA(Item(IDC_SPIN), UDM_SETPOS32, 0, 10);
  HMENU system = GetSystemMenu(m_hWnd, FALSE);
  AppendMenuA(system, MF_SEPARATOR, 0, nullptr);
  // The id must have its low four bits clear and stay below 0xF000, where the system's own
  // commands begin; 16 fits both.
  AppendMenuA(system, MF_STRING, 16, "&About Sample...");
  RECT area = {150, 75, 310, 135};
  // The numbers are dialog units and must become pixels before a window is placed with them.
  MapDialogRect(m_hWnd, &area);
  m_canvas.Create("canvas", WS_CHILD | WS_VISIBLE, area, this, IDC_CANVAS);
  m_child.Create(IDD_CHILD, this);
  RECT childArea = {150, 7, 310, 67};
  MapDialogRect(m_hWnd, &childArea);
  // Only the top left corner is used; SWP_NOSIZE keeps the size the child was created with.
  SetWindowPos(m_child.m_hWnd, nullptr, childArea.left, childArea.top, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
  StartTimer(SAMPLE_TIMER, 10);
  g_sampleLog("init");
  return TRUE;
}

void SampleDlg::ExchangeData(DataExchange& dx) {
  ExchangeText(dx, IDC_NAME, m_name);
  ExchangeInt(dx, IDC_COUNT, m_count);
  ExchangeCheck(dx, IDC_FLAG, m_flag);
  ExchangeRadio(dx, IDC_RADIO1, m_radio);
  // m_bound is not created in OnInitDialog like the canvas; this ties it to a control that the
  // template already holds.
  ExchangeControl(dx, IDC_BOUND, m_bound);
}

LRESULT SampleDlg::WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) {
  // Caught ahead of the base window procedure, and no table here lists this message.
  if (msg == WM_SAMPLE_PRIVATE) {
    g_sampleLog(Fmt("window procedure %d", int(wParam)));
    return 0;
  }
  return LoggingDlg::WindowProc(msg, wParam, lParam);
}

void SampleDlg::PostNcDestroy() {
  // Set for the modeless run, where the program's loop needs WM_QUIT to end. In a modal run the
  // flag stays false, so no stray quit message is posted.
  if (m_quitOnEnd) PostQuitMessage(0);
}

void SampleDlg::OnOK() {
  // Counted and logged before the base class acts, so both are done by the time the dialog closes.
  ++m_okCalls;
  g_sampleLog("ok");
  CDialog::OnOK();
}

void SampleDlg::OnCancel() {
  // Read before the line is logged: the test changes it as soon as it sees the line.
  const bool refuse = m_refuseCancel;
  // A refused cancel is counted and logged too; just the base call is skipped.
  ++m_cancelCalls;
  g_sampleLog("cancel");
  if (!refuse) CDialog::OnCancel();
}

void SampleDlg::OnGo() { g_sampleLog("go"); }
// Logs the offset in the range, so IDC_RANGE_FIRST gives "range 0".
void SampleDlg::OnRange(UINT id) { g_sampleLog(Fmt("range %u", id - IDC_RANGE_FIRST)); }
void SampleDlg::OnChoice() {
  g_sampleLog(Fmt("choice %d", int(SendMessageA(Item(IDC_CHOICE), CB_GETCURSEL, 0, 0))));
}
void SampleDlg::OnSpin(NMHDR* header, LRESULT* result) {
  const NMUPDOWN* change = reinterpret_cast<const NMUPDOWN*>(header);
  // iPos is the position before the change: at 10, one step up logs "10+1" and one step down
  // "10-1". A zero result lets the control make the change.
  g_sampleLog(Fmt("spin %d%+d", change->iPos, change->iDelta));
  *result = 0;
}
void SampleDlg::OnTimer(UINT_PTR id) {
  // Stopped on the first tick, so the timer set in OnInitDialog logs once, as "timer 7".
  StopTimer(id);
  g_sampleLog(Fmt("timer %u", unsigned(id)));
}
void SampleDlg::OnHScroll(UINT code, UINT, HWND) { g_sampleLog(Fmt("hscroll %u", code)); }
LRESULT SampleDlg::OnUserMessage(WPARAM wParam, LPARAM lParam) {
  g_sampleLog(Fmt("user %d %d", int(wParam), int(lParam)));
  return 0;
}
LRESULT SampleDlg::OnAppMessage(WPARAM wParam, LPARAM lParam) {
  g_sampleLog(Fmt("app %d %d", int(wParam), int(lParam)));
  return 0;
}
BOOL SampleDlg::OnDeviceChange(UINT eventType, DWORD_PTR) {
  g_sampleLog(Fmt("device change %u", eventType));
  return TRUE;
}
void SampleDlg::OnAbout(UINT command) { g_sampleLog(Fmt("system command %u", command)); }

void SampleDlg::OnNested() {
  NestedDlg nested(this);
  g_sampleLog("nested open");
  // Stored before the closing line is logged, so a listener that sees the line can read the
  // result.
  m_nestedResult = nested.DoModal();
  g_sampleLog(Fmt("nested closed %d", int(m_nestedResult)));
}

void SampleDlg::OnModeless() {
  // While the window exists, another click does nothing.
  if (!m_modeless.m_hWnd) m_modeless.Create(IDD_MODELESS, this);
}

void SampleDlg::OnSaveAs() {
  FileDialog save(false, "dat", "counts.dat", OFN_HIDEREADONLY | OFN_OVERWRITEPROMPT,
                  "Dat File(*.dat)|*.dat|All Files(*.*)|*.*||", this);
  // The full path goes to m_savedPath before the log line, which carries just the file name;
  // cancelling leaves the earlier path in place.
  if (save.DoModal() == IDOK) {
    m_savedPath = save.GetPathName();
    g_sampleLog(std::string("saved ") + save.GetFileName().c_str());
  } else {
    g_sampleLog("save cancelled");
  }
}

// ---- pages ----

SamplePage::SamplePage(UINT templateId, int number) : SheetPage(templateId), m_number(number) {}
// Logs m_text as last exchanged; the edit control is not read here.
void SamplePage::OnOK() { g_sampleLog(Fmt("page %d ok %s", m_number, m_text.c_str())); }
void SamplePage::ExchangeData(DataExchange& dx) { ExchangeText(dx, IDC_PAGE_EDIT, m_text); }

/*
 * Takes a dialog from its template to its result. DoModal and Create load the template, and
 * MakeDialog creates the window and passes the object to FrameDlgProc, which subclasses the window
 * so that WindowProc gets its messages. StartDialog makes the hosted controls and then calls
 * OnInitDialog, which fills the fields through ExchangeData; OnOK runs the same exchange in the
 * other direction. EndDialog sets the flag that the modal loop watches, and DoModal destroys the
 * window afterwards. CDialogTemplate holds an editable copy of a template whose font can be
 * changed before use.
 */
#include "frame_dialog.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "frame_control.h"
#include "frame_ui.h"

// ---- the modal loop -------------------------------------------------------------------------

namespace {
// "#32770" is the class name of system dialogs. A longer name is cut to fit the buffer and still
// does not match.
bool IsDialogWindow(HWND hwnd) {
  char name[16] = {};
  return GetClassNameA(hwnd, name, sizeof name) && std::strcmp(name, "#32770") == 0;
}
}  // namespace

void FrameDispatchMessage(MSG* msg) {
  // Window objects see the message first, before IsDialogMessage takes keys such as Tab and Enter
  // for navigation.
  if (CWnd::PreTranslateTree(msg)) return;
  if (msg->hwnd) {
    const HWND top = GetAncestor(msg->hwnd, GA_ROOT);
    // IsDialogMessage translates and dispatches what it accepts, so going on would deliver the
    // message twice.
    if (top && IsDialogWindow(top) && IsDialogMessageA(top, msg)) return;
  }
  TranslateMessage(msg);
  DispatchMessageA(msg);
}

// The flag is a reference because EndDialog changes it while a message is being dispatched; it is
// read again before each wait.
void FrameRunModalLoop(HWND, const bool& done) {
  MSG msg;
  while (!done) {
    const BOOL got = GetMessageA(&msg, nullptr, 0, 0);
    if (got == 0) {
      // WM_QUIT is posted again so that the outer loops end too. DoModal then returns the -1 it
      // started with, unless a result was already set.
      PostQuitMessage(int(msg.wParam));
      break;
    }
    if (got < 0) break;
    FrameDispatchMessage(&msg);
  }
}

// ---- data exchange ----------------------------------------------------------------------------

void DataExchange::Fail(int controlId) {
  // The exchange functions return at once when this is set, so the user sees one message and the
  // focus stays on the first bad field.
  m_failed = true;
  const HWND control = m_dialog ? m_dialog->Item(controlId) : nullptr;
  if (control) {
    SetFocus(control);
    SendMessageA(control, EM_SETSEL, 0, -1);
  }
}

void ExchangeText(DataExchange& dx, int id, AString& value) {
  if (dx.Failed()) return;
  if (dx.Saving())
    value = dx.Dialog()->GetItemText(id);
  else
    dx.Dialog()->SetItemText(id, value);
}

// Accepts a whole decimal number with blanks around it. "4294967295" passes as unsigned but not as
// signed, and "12a" fails because text is left over. The 64-bit value lets both ranges be tested
// before narrowing, and errno catches numbers too long even for that.
static bool ParseInteger(const AString& text, bool isSigned, long long* value) {
  AString t(text);
  t.Trim();
  if (t.IsEmpty()) return false;
  char* end = nullptr;
  errno = 0;
  const long long v = std::strtoll(t, &end, 10);
  if (errno || *end) return false;
  if (isSigned ? (v < INT_MIN || v > INT_MAX) : (v < 0 || v > (long long)UINT_MAX)) return false;
  *value = v;
  return true;
}

void ExchangeInt(DataExchange& dx, int id, int& value) {
  if (dx.Failed()) return;
  if (!dx.Saving()) {
    AString text;
    text.Format("%d", value);
    dx.Dialog()->SetItemText(id, text);
    return;
  }
  long long v = 0;
  // On bad input the variable keeps its old value, while fields exchanged earlier have already
  // been stored.
  if (!ParseInteger(dx.Dialog()->GetItemText(id), true, &v)) {
    FrameMessageBox("Please enter an integer.", nullptr, MB_OK | MB_ICONEXCLAMATION);
    dx.Fail(id);
    return;
  }
  value = int(v);
}

void ExchangeUInt(DataExchange& dx, int id, UINT& value) {
  if (dx.Failed()) return;
  if (!dx.Saving()) {
    AString text;
    text.Format("%u", value);
    dx.Dialog()->SetItemText(id, text);
    return;
  }
  long long v = 0;
  if (!ParseInteger(dx.Dialog()->GetItemText(id), false, &v)) {
    FrameMessageBox("Please enter a positive integer.", nullptr, MB_OK | MB_ICONEXCLAMATION);
    dx.Fail(id);
    return;
  }
  value = UINT(v);
}

// Carries the button's raw check state, so a three-state box can also give 2.
void ExchangeCheck(DataExchange& dx, int id, int& state) {
  if (dx.Failed()) return;
  const HWND control = dx.Dialog()->Item(id);
  if (dx.Saving())
    state = int(SendMessageA(control, BM_GETCHECK, 0, 0));
  else
    SendMessageA(control, BM_SETCHECK, WPARAM(state), 0);
}

static bool IsRadio(HWND control) {
  if (!(SendMessageA(control, WM_GETDLGCODE, 0, 0) & DLGC_RADIOBUTTON)) return false;
  return true;
}

// Maps a group of radio buttons to a zero-based index, with -1 for none. With three buttons, index
// 1 sets them to off, on, off, and saving with the second one checked gives 1.
void ExchangeRadio(DataExchange& dx, int firstId, int& index) {
  if (dx.Failed()) return;
  HWND control = dx.Dialog()->Item(firstId);
  if (dx.Saving()) index = -1;
  for (int i = 0; control && IsRadio(control); ++i) {
    if (dx.Saving()) {
      if (index < 0 && SendMessageA(control, BM_GETCHECK, 0, 0) == BST_CHECKED) index = i;
    } else {
      SendMessageA(control, BM_SETCHECK, i == index ? BST_CHECKED : BST_UNCHECKED, 0);
    }
    control = GetWindow(control, GW_HWNDNEXT);
    // The group style is tested after stepping on, so the first button's own WS_GROUP does not end
    // the walk. The next control that has it starts another group.
    if (control && (GetWindowLongA(control, GWL_STYLE) & WS_GROUP)) break;
  }
}

void ExchangeControl(DataExchange& dx, int id, CWnd& control) {
  // An object that already has a window is left alone, so repeated UpdateData calls attach it
  // once.
  if (dx.Failed() || control.m_hWnd) return;
  // A hosted control needs its dispatch interface as well as its window, and Bind fetches both.
  if (ControlWnd* hosted = dynamic_cast<ControlWnd*>(&control))
    hosted->Bind(dx.Dialog(), UINT(id));
  else
    control.AttachDlgItem(UINT(id), dx.Dialog());
}

// ---- CDialog ----------------------------------------------------------------------------------

bool PaintMinimizedIcon(HWND window, HICON icon) {
  // Returns before BeginPaint, so the caller can still do its normal painting.
  if (!IsIconic(window)) return false;
  PAINTSTRUCT paint;
  HDC dc = BeginPaint(window, &paint);
  SendMessageA(window, WM_ICONERASEBKGND, reinterpret_cast<WPARAM>(dc), 0);
  RECT client;
  GetClientRect(window, &client);
  // Centres the icon: a client width of 36 and an icon width of 32 give (36 - 32 + 1) / 2 = 2.
  DrawIcon(dc, (client.right - GetSystemMetrics(SM_CXICON) + 1) / 2,
           (client.bottom - GetSystemMetrics(SM_CYICON) + 1) / 2, icon);
  EndPaint(window, &paint);
  return true;
}

KT_BEGIN_MESSAGES(CDialog, CWnd)
KT_END_MESSAGES()

CDialog::CDialog() = default;
CDialog::CDialog(UINT templateId, CWnd* parent) : m_templateId(templateId), m_parent(parent) {}
CDialog::~CDialog() {
  if (m_hWnd) {
    const HWND hwnd = m_hWnd;
    Unmap();
    ::DestroyWindow(hwnd);
  }
  // Comes after the window is gone and also stops controls that are still running.
  ControlHostDelete(m_controlHost);
}

IDispatch* CDialog::HostedDispatch(UINT id) const { return ControlHostDispatch(m_controlHost, id); }

// Stores just the pointer, so the memory must last until the dialog has been made. While it is
// set, it takes precedence over the template id.
void CDialog::SetTemplate(const void* dialogTemplate) { m_template = dialogTemplate; }

const void* CDialog::LoadTemplate() {
  const void* dialogTemplate = m_template;
  if (!dialogTemplate) {
    const HINSTANCE module = FrameResourceModule();
    const HRSRC resource = FindResourceA(module, MAKEINTRESOURCEA(m_templateId), MAKEINTRESOURCEA(5) /* RT_DIALOG */);
    if (!resource) return nullptr;
    const HGLOBAL loaded = LoadResource(module, resource);
    dialogTemplate = loaded ? LockResource(loaded) : nullptr;
  }
  // Controls made by class id: the dialog is made from a copy with placeholders.
  ControlHostDelete(m_controlHost);
  m_controlHost = dialogTemplate ? MakeControlHost(dialogTemplate) : nullptr;
  // The copy belongs to the host and is replaced by the next LoadTemplate.
  return m_controlHost ? ControlHostTemplate(m_controlHost) : dialogTemplate;
}

void CDialog::AttachDialog(HWND hwnd) {
  Subclass(hwnd);
}

INT_PTR CALLBACK CDialog::FrameDlgProc(HWND hwnd, UINT msg, WPARAM, LPARAM lParam) {
  CWnd* wnd = FromHandle(hwnd);
  if (!wnd) {
    // Windows can send messages before WM_INITDIALOG, whose lParam carries the object. For those,
    // the object comes from MakeDialog's SetCreating.
    CDialog* dialog = msg == WM_INITDIALOG ? reinterpret_cast<CDialog*>(lParam) : static_cast<CDialog*>(TakeCreating());
    if (!dialog) return FALSE;
    TakeCreating();
    dialog->AttachDialog(hwnd);
    wnd = dialog;
  }
  if (msg == WM_INITDIALOG) {
    CDialog* dialog = static_cast<CDialog*>(wnd);
    // When the window is subclassed during this very message, WindowProc does not see it, so the
    // start happens here. The flag prevents a second start if WindowProc got there first.
    if (!dialog->m_initDone) return dialog->StartDialog();
  }
  return FALSE;
}

HWND CDialog::MakeDialog(const void* dialogTemplate, HWND owner) {
  m_initDone = false;
  SetCreating(this);
  const HWND hwnd = CreateDialogIndirectParamA(FrameResourceModule(), static_cast<LPCDLGTEMPLATEA>(dialogTemplate), owner,
                                               FrameDlgProc, reinterpret_cast<LPARAM>(this));
  // Cleared after a failed creation too, so that a later window does not pick up this object.
  SetCreating(nullptr);
  return hwnd;
}

// Disables the owner, shows the dialog and loops until EndDialog. Gives -1 when there is no
// template, the object already has a window or creation fails.
INT_PTR CDialog::DoModal() {
  const void* dialogTemplate = LoadTemplate();
  if (!dialogTemplate || m_hWnd) return -1;
  HWND owner = m_parent ? m_parent->m_hWnd : nullptr;
  if (!owner) {
    FrameApp* app = FrameApp::Current();
    if (app && app->m_mainWnd && app->m_mainWnd != this && app->m_mainWnd->m_hWnd) owner = app->m_mainWnd->m_hWnd;
    else owner = GetActiveWindow();
  }
  // The owner has to be a top-level window: disabling a child would leave the rest of its window
  // usable.
  if (owner) owner = GetAncestor(owner, GA_ROOT);
  // An owner that was already disabled, as under another modal dialog, is not enabled again at the
  // end.
  const bool disableOwner = owner && IsWindowEnabled(owner);
  if (disableOwner) EnableWindow(owner, FALSE);
  m_modal = true;
  m_ended = false;
  m_result = -1;
  const HWND hwnd = MakeDialog(dialogTemplate, owner);
  if (hwnd) {
    // OnInitDialog may already have called EndDialog; the dialog is then never shown.
    if (!m_ended) {
      ShowWindow(hwnd, SW_SHOWNORMAL);
      FrameRunModalLoop(hwnd, m_ended);
    }
    // Must come before the window is destroyed. With its owner still disabled, Windows would
    // activate some other window.
    if (disableOwner) EnableWindow(owner, TRUE);
    if (owner && GetActiveWindow() == hwnd) SetActiveWindow(owner);
    if (m_hWnd == hwnd) ::DestroyWindow(hwnd);
  } else if (disableOwner) {
    EnableWindow(owner, TRUE);
  }
  m_modal = false;
  return hwnd ? m_result : -1;
}

bool CDialog::Create(UINT templateId, CWnd* parent) {
  m_templateId = templateId;
  m_template = nullptr;
  m_parent = parent;
  const void* dialogTemplate = LoadTemplate();
  if (!dialogTemplate || m_hWnd) return false;
  // Makes EndDialog destroy the window directly, since no modal loop is waiting.
  m_modal = false;
  return MakeDialog(dialogTemplate, parent ? parent->m_hWnd : nullptr) != nullptr;
}

bool CDialog::CreateFromTemplate(const void* dialogTemplate, CWnd* parent) {
  m_template = dialogTemplate;
  m_parent = parent;
  if (!dialogTemplate || m_hWnd) return false;
  m_modal = false;
  return MakeDialog(dialogTemplate, parent ? parent->m_hWnd : nullptr) != nullptr;
}

void CDialog::EndDialog(INT_PTR result) {
  if (m_modal) {
    m_result = result;
    // A modal dialog is only marked as ended; its window lives on until DoModal leaves the loop.
    m_ended = true;
    if (m_hWnd) PostMessageA(m_hWnd, WM_NULL, 0, 0);  // wakes the loop when called from elsewhere
  } else if (m_hWnd) {
    ::DestroyWindow(m_hWnd);
  }
}

BOOL CDialog::StartDialog() {
  m_initDone = true;
  // Hosted controls must exist before OnInitDialog, whose data exchange may bind ControlWnd
  // objects to them.
  if (m_controlHost) ControlHostStart(m_controlHost, m_hWnd);
  return OnInitDialog();
}

BOOL CDialog::OnInitDialog() {
  UpdateData(false);
  return TRUE;
}

void CDialog::OnOK() {
  // Invalid input keeps the dialog open.
  if (!UpdateData(true)) return;
  EndDialog(IDOK);
}

void CDialog::OnCancel() { EndDialog(IDCANCEL); }

void CDialog::ExchangeData(DataExchange&) {}

// Runs ExchangeData from the fields to the variables when save is true, the other way otherwise.
// False means that an exchange failed.
bool CDialog::UpdateData(bool save) {
  DataExchange dx(this, save);
  ExchangeData(dx);
  return !dx.Failed();
}

LRESULT CDialog::WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg == WM_INITDIALOG) return StartDialog();
  // Done before any handler runs and while the child windows still exist, so controls close inside
  // a live dialog.
  if (msg == WM_DESTROY && m_controlHost) ControlHostStop(m_controlHost);
  LRESULT result = 0;
  if (RouteMessage(msg, wParam, lParam, &result)) return result;
  // The high word is 0 for a button click or menu and 1 for an accelerator; other notifications
  // pass on. A message table entry for IDOK or IDCANCEL has already been served by RouteMessage
  // and takes the place of OnOK or OnCancel.
  if (msg == WM_COMMAND && HIWORD(wParam) <= 1) {
    if (LOWORD(wParam) == IDOK) {
      OnOK();
      return 0;
    }
    if (LOWORD(wParam) == IDCANCEL) {
      OnCancel();
      return 0;
    }
  }
  return CallWindowProcA(m_previousProc, m_hWnd, msg, wParam, lParam);
}

BOOL CDialog::PreTranslateMessage(MSG*) { return FALSE; }

// ---- CDialogTemplate --------------------------------------------------------------------------

struct CDialogTemplate::Storage {
  std::vector<BYTE> bytes;
};

namespace {
// Layout of a template's head: where the font block starts and ends and where the items begin.
struct TemplateLayout {
  bool extended = false;
  size_t styleOffset = 0;
  size_t fontStart = 0;  // after the title
  size_t fontEnd = 0;    // after the face name (== fontStart without a font)
  size_t itemsStart = 0;
  bool hasFont = false;
};

size_t Align4(size_t n) { return (n + 3) & ~size_t(3); }

// Skips a name-or-ordinal field; 0 when it runs past the end.
size_t SkipField(const std::vector<BYTE>& b, size_t at) {
  // Zero can stand for failure because fields start after the fixed head and so never end at
  // offset 0.
  if (at + 2 > b.size()) return 0;
  WORD first;
  std::memcpy(&first, &b[at], 2);
  if (first == 0) return at + 2;
  if (first == 0xFFFF) return at + 4 <= b.size() ? at + 4 : 0;
  for (size_t p = at; p + 2 <= b.size(); p += 2) {
    WORD c;
    std::memcpy(&c, &b[p], 2);
    if (c == 0) return p + 2;
  }
  return 0;
}

// Finds the offsets and checks each field against the buffer's end. The methods call it afresh
// each time, because SetFont moves everything behind the title.
bool Parse(const std::vector<BYTE>& b, TemplateLayout* layout) {
  if (b.size() < 18) return false;
  WORD w0, w1;
  std::memcpy(&w0, &b[0], 2);
  std::memcpy(&w1, &b[2], 2);
  layout->extended = w0 == 1 && w1 == 0xFFFF;
  if (layout->extended && b.size() < 26) return false;
  layout->styleOffset = layout->extended ? 12 : 0;
  DWORD style;
  std::memcpy(&style, &b[layout->styleOffset], 4);
  size_t at = layout->extended ? 26 : 18;
  for (int field = 0; field < 2; ++field)  // menu, class
    if (!(at = SkipField(b, at))) return false;
  // title: a string
  if (!(at = SkipField(b, at))) return false;
  layout->fontStart = at;
  layout->hasFont = (style & DS_SETFONT) != 0;
  if (layout->hasFont) {
    at += layout->extended ? 6 : 2;
    if (at > b.size()) return false;
    if (!(at = SkipField(b, at))) return false;
  }
  layout->fontEnd = at;
  layout->itemsStart = Align4(at);
  // A template without items may end unpadded: with 46 bytes, itemsStart is 48, past the end but
  // equal to the aligned size.
  return layout->itemsStart <= b.size() || layout->itemsStart == Align4(b.size());
}
}  // namespace

CDialogTemplate::CDialogTemplate() : m_storage(new Storage) {}

CDialogTemplate::~CDialogTemplate() { delete m_storage; }

bool CDialogTemplate::Load(UINT templateId) {
  const HINSTANCE module = FrameResourceModule();
  const HRSRC resource = FindResourceA(module, MAKEINTRESOURCEA(templateId), MAKEINTRESOURCEA(5));
  if (!resource) return false;
  const HGLOBAL loaded = LoadResource(module, resource);
  const BYTE* data = loaded ? static_cast<const BYTE*>(LockResource(loaded)) : nullptr;
  const DWORD size = SizeofResource(module, resource);
  if (!data || !size) return false;
  // Resource memory is read-only, so SetFont needs a copy to work on.
  m_storage->bytes.assign(data, data + size);
  TemplateLayout layout;
  return Parse(m_storage->bytes, &layout);
}

bool CDialogTemplate::IsExtended() const {
  TemplateLayout layout;
  return Parse(m_storage->bytes, &layout) && layout.extended;
}

bool CDialogTemplate::GetFont(AString* face, WORD* pointSize) const {
  TemplateLayout layout;
  const std::vector<BYTE>& b = m_storage->bytes;
  if (!Parse(b, &layout) || !layout.hasFont) return false;
  WORD size;
  std::memcpy(&size, &b[layout.fontStart], 2);
  if (pointSize) *pointSize = size;
  const size_t faceAt = layout.fontStart + (layout.extended ? 6 : 2);
  std::wstring name;
  for (size_t p = faceAt; p + 2 <= layout.fontEnd; p += 2) {
    wchar_t c;
    std::memcpy(&c, &b[p], 2);
    if (!c) break;
    name += c;
  }
  if (face) *face = AString::FromWide(name.c_str());
  return true;
}

bool CDialogTemplate::SetFont(const char* face, WORD pointSize) {
  std::vector<BYTE>& b = m_storage->bytes;
  TemplateLayout layout;
  if (!face || !Parse(b, &layout)) return false;
  // Builds the new template from the old head up to the title, a new font block and the old items.
  std::vector<BYTE> out(b.begin(), b.begin() + layout.fontStart);
  DWORD style;
  std::memcpy(&style, &out[layout.styleOffset], 4);
  // Without this bit Windows would read the font block as the first item.
  style |= DS_SETFONT;
  std::memcpy(&out[layout.styleOffset], &style, 4);
  // Writes the low byte first: FW_NORMAL, 400 or 0x0190, becomes 90 01.
  auto put16 = [&out](WORD v) {
    out.push_back(BYTE(v));
    out.push_back(BYTE(v >> 8));
  };
  put16(pointSize);
  if (layout.extended) {
    if (layout.hasFont) {  // weight, italic, character set kept
      out.insert(out.end(), b.begin() + layout.fontStart + 2, b.begin() + layout.fontStart + 6);
    } else {
      put16(FW_NORMAL);
      out.push_back(0);
      out.push_back(DEFAULT_CHARSET);
    }
  }
  wchar_t* wide = AString(face).ToWide();
  for (const wchar_t* c = wide; *c; ++c) put16(WORD(*c));
  put16(0);
  AString::FreeWide(wide);
  while (out.size() % 4) out.push_back(0);
  // Items hold no offsets, so they can move when the face name changes length. Copying from the
  // old aligned start to the new one keeps them aligned.
  if (layout.itemsStart < b.size()) out.insert(out.end(), b.begin() + layout.itemsStart, b.end());
  // Pointers obtained from Data before this point no longer refer to the current template.
  b.swap(out);
  return true;
}

const void* CDialogTemplate::Data() const { return m_storage->bytes.empty() ? nullptr : m_storage->bytes.data(); }
size_t CDialogTemplate::Size() const { return m_storage->bytes.size(); }

INT_PTR CDialogTemplate::DoModal(CDialog& dialog) {
  if (!Data()) return -1;
  // The dialog keeps this pointer after the call, so this object must stay alive and unchanged for
  // as long as the dialog is shown from it.
  dialog.SetTemplate(Data());
  return dialog.DoModal();
}

/*
 * Runs modal settings dialogs whose template captions say what each control is bound to. DoModal
 * loads a copy of the template, sets its font, saves the setting and opens the box; DialogProc
 * ties the object to its window by a property and dispatches later messages through it.
 * OnInitDialog turns captions into control objects before localizing them, since localizing
 * rewrites the captions. Events go to driver exports named after the dialog, which can refuse OK
 * and Cancel. Sub-dialogs share the setting, and a refresh climbs to the parent dialogs.
 */
#include "vdx_dialog.h"

#include <commctrl.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "driver_module.h"
#include "localizer.h"
#include "vdx_exports.h"
#include "vdx_log.h"
#include "VdxParamIds.h"
#include "setting.h"
#include "vdx_ctrl.h"

const char kDialogProperty[] = "CVdxDialogPtr";
const char kControlProperty[] = "CtrlPtr";

namespace {

// Skips a name-or-ordinal field of a template.
const WORD* SkipNameOrOrdinal(const WORD* p) {
  // A zero word means the field is absent, and 0xFFFF is followed by one ordinal word; otherwise
  // the field is a string ending in a null word.
  if (*p == 0) return p + 1;
  if (*p == 0xFFFF) return p + 2;
  while (*p) ++p;
  return p + 1;
}

const WORD* SkipString(const WORD* p) {
  while (*p) ++p;
  return p + 1;
}

// Rounds up to a multiple of four, as template items start on DWORD boundaries: 54 becomes 56, and
// 56 stays.
uintptr_t AlignUp4(uintptr_t offset) { return (offset + 3) & ~uintptr_t(3); }

}  // namespace

// ---- CVdxDlgTemplate ----

bool CVdxDlgTemplate::Load(HMODULE module, const char* name) {
  Free();
  HRSRC resource = FindResourceA(module, name, MAKEINTRESOURCEA(5));  // RT_DIALOG
  if (!resource) return false;
  HGLOBAL loaded = LoadResource(module, resource);
  const void* data = loaded ? LockResource(loaded) : nullptr;
  DWORD size = SizeofResource(module, resource);
  if (!data || size == 0) return false;
  // 64 spare bytes for a longer face name, and room for the font fields of a template without.
  m_capacity = size + 64 + 8;
  m_block = GlobalAlloc(GPTR, m_capacity);
  if (!m_block) return false;
  // Resource memory must not be written to, so SetFont works on this copy. GPTR has zeroed the
  // spare bytes behind it.
  std::memcpy(m_block, data, size);
  m_size = size;
  m_noFont = (Get()->style & DS_SETFONT) == 0;
  // An extended template has its version and signature in the first DWORD and its style in the
  // fourth, so the answer from the line above is replaced.
  if (IsExtended()) m_noFont = (reinterpret_cast<const DWORD*>(m_block)[3] & DS_SETFONT) == 0;
  return true;
}

bool CVdxDlgTemplate::IsExtended() const {
  // In an extended template the second word is the signature 0xFFFF; in a plain one it is the
  // upper half of the style.
  return m_block && static_cast<const WORD*>(m_block)[1] == 0xFFFF;
}

void CVdxDlgTemplate::Free() {
  if (m_block) GlobalFree(m_block);
  m_block = nullptr;
  m_size = m_capacity = 0;
}

// Writes the font into the template and moves the items behind it to fit the new face name. When
// the result would exceed the block, the template stays as it was.
void CVdxDlgTemplate::SetFont(const char* face, int pointSize) {
  if (!m_block || !face) return;
  BYTE* base = static_cast<BYTE*>(m_block);
  const bool ex = IsExtended();
  DWORD* style = ex ? reinterpret_cast<DWORD*>(base + 12) : reinterpret_cast<DWORD*>(base);
  // The fixed header takes 26 bytes in an extended template and 18 in a plain one; the menu, class
  // and title follow it.
  const WORD* p = reinterpret_cast<const WORD*>(base + (ex ? 26 : 18));
  p = SkipNameOrOrdinal(p);  // menu
  p = SkipNameOrOrdinal(p);  // class
  p = SkipString(p);         // title
  BYTE* font = reinterpret_cast<BYTE*>(const_cast<WORD*>(p));
  // Bytes before the face name: the point size alone in a plain template, and also weight, italic
  // and character set in an extended one.
  const size_t attributes = ex ? 6 : 2;
  // Where the items start now.
  size_t itemsAt;
  // Without font fields the items follow the title; otherwise they follow the old face name.
  if (m_noFont) {
    itemsAt = AlignUp4(size_t(font - base));
  } else {
    const WORD* oldFace = reinterpret_cast<const WORD*>(font + attributes);
    itemsAt = AlignUp4(size_t(reinterpret_cast<const BYTE*>(SkipString(oldFace)) - base));
  }
  const size_t itemBytes = m_size > itemsAt ? m_size - itemsAt : 0;

  wchar_t wide[32];
  int n = MultiByteToWideChar(CP_ACP, 0, face, -1, wide, 32);
  if (n <= 0) {
    n = 32;
    MultiByteToWideChar(CP_ACP, 0, face, 31, wide, 31);
  }
  wide[31] = 0;
  // Counts the closing null, which is part of the stored name.
  n = int(wcslen(wide)) + 1;

  const size_t faceAt = size_t(font - base) + attributes;
  // With the face at offset 40, "Tahoma" takes 7 words, ends at 54, and the items move to 56.
  const size_t newItemsAt = AlignUp4(faceAt + size_t(n) * 2);
  // Checked before the first write, so a font that does not fit leaves no half-changed template.
  if (newItemsAt + itemBytes > m_capacity) return;
  // Copied aside first, because a longer face name would be written over the start of the items.
  std::vector<BYTE> items(base + itemsAt, base + itemsAt + itemBytes);
  if (m_noFont) std::memset(font, 0, attributes);  // weight, italic, character set: defaults
  *style |= DS_SETFONT;
  *reinterpret_cast<WORD*>(font) = WORD(pointSize);
  std::memcpy(base + faceAt, wide, size_t(n) * 2);
  std::memset(base + faceAt + size_t(n) * 2, 0, newItemsAt - (faceAt + size_t(n) * 2));
  if (itemBytes) std::memcpy(base + newItemsAt, items.data(), itemBytes);
  m_size = DWORD(newItemsAt + itemBytes);
  // A second call must now step over the font fields just written.
  m_noFont = false;
}

bool GetDialogFont(std::string* face, int* pointSize) {
  // The font goes through the localizer, so a language can bring its own. The last slash parts
  // face and size: "MS Sans Serif/8" gives "MS Sans Serif" and 8. Without a slash the template
  // keeps its font.
  std::string text = LocalizeText("MS Sans Serif/8");
  size_t slash = text.rfind('/');
  if (slash == std::string::npos) return false;
  *face = text.substr(0, slash);
  *pointSize = std::atoi(text.c_str() + slash + 1);
  return true;
}

void CVdxDlgTemplate::SetDialogFont() {
  std::string face;
  int size = 0;
  if (GetDialogFont(&face, &size)) SetFont(face.c_str(), size);
}

// ---- window properties and exports ----

CVdxDialog* GetDialogFromWindow(HWND window) {
  return window ? static_cast<CVdxDialog*>(GetPropA(window, kDialogProperty)) : nullptr;
}

CVdxCtrl* GetControlFromWindow(HWND window) {
  return window ? static_cast<CVdxCtrl*>(GetPropA(window, kControlProperty)) : nullptr;
}

HWND FindControlWindow(HWND dialog, VdxTagBaseC* tag) {
  for (HWND child = ::GetWindow(dialog, GW_CHILD); child; child = ::GetWindow(child, GW_HWNDNEXT)) {
    CVdxCtrl* control = GetControlFromWindow(child);
    // The first match wins. A null tag matches a control bound to a sub-dialog or function alone.
    if (control && control->GetTag() == tag) return child;
  }
  return nullptr;
}

FARPROC FindDriverExport(const char* name) {
  HMODULE module = GetDriverModule();
  return module && name && *name ? GetProcAddress(module, name) : nullptr;
}

namespace {

void StripKeySuffix(HWND window) {
  char text[1024];
  if (GetWindowTextA(window, text, sizeof text) <= 0) return;
  // Cuts the key off the visible text: "Gain~12" becomes "Gain".
  if (char* tilde = std::strchr(text, '~')) {
    *tilde = '\0';
    SetWindowTextA(window, text);
  }
}

}  // namespace

void LocalizeDialogWindow(HWND window) {
  // A loaded localizer handles the window and its children itself; without one the built-in texts
  // stay and just lose their keys.
  if (LocalizerIsLoaded()) {
    LocalizerDialog(window);
    return;
  }
  StripKeySuffix(window);
  for (HWND child = ::GetWindow(window, GW_CHILD); child; child = ::GetWindow(child, GW_HWNDNEXT)) StripKeySuffix(child);
}

// ---- CVdxDialog ----

CVdxDialog::CVdxDialog() {
  // Global atoms are counted, so nested dialogs each add one reference, and the destructor gives
  // back one.
  GlobalAddAtomA(kDialogProperty);
  GlobalAddAtomA(kControlProperty);
  INITCOMMONCONTROLSEX init = {sizeof init, ICC_USEREX_CLASSES | ICC_BAR_CLASSES | ICC_UPDOWN_CLASS | ICC_TAB_CLASSES};
  // The template's track bar, up-down and extended combo box classes must be registered before the
  // box is created, or its creation fails.
  InitCommonControlsEx(&init);
}

CVdxDialog::~CVdxDialog() {
  if (ATOM a = GlobalFindAtomA(kDialogProperty)) GlobalDeleteAtom(a);
  if (ATOM a = GlobalFindAtomA(kControlProperty)) GlobalDeleteAtom(a);
}

void CVdxDialog::Launch(HINSTANCE instance, const char* name, const tagDLGLAUNCHINFO* launch) {
  if (launch) {
    m_pSetting = launch->setting;
    m_userValue = launch->userValue;
    m_pParent = launch->parentDialog;
  }
  m_hInstance = instance;
  m_name = name ? name : "";
  // Kept for the controls, which ask this tag whether a value goes to one window or several.
  m_pWindowTag = m_pSetting ? m_pSetting->FindTag(VDXP_WINDOW) : nullptr;
}

INT_PTR CVdxDialog::DoModal(HINSTANCE instance, const char* name, const tagDLGLAUNCHINFO* launch) {
  Launch(instance, name, launch);
  CVdxDlgTemplate dialogTemplate;
  if (!dialogTemplate.Load(instance, name)) {
    std::string text = LocalizeText("Resource cannot find.");
    VdxMessageBox(launch ? launch->parent : nullptr, text.c_str(), nullptr, MB_OK);
    return 0;
  }
  // Saved before the box opens, so that closing it with a result other than IDOK or 6 can bring
  // the old values back. That includes a box that could not be created.
  if (m_pSetting) m_pSetting->SaveValue(0);
  dialogTemplate.SetDialogFont();
  INT_PTR result = DialogBoxIndirectParamA(instance, dialogTemplate.Get(), launch ? launch->parent : nullptr,
                                           &CVdxDialog::DialogProc, reinterpret_cast<LPARAM>(this));
  if (m_pSetting) {
    if (result == IDOK || result == 6) m_pSetting->FlushValue(0);
    else m_pSetting->RestoreValue(0);
  }
  return result;
}

INT_PTR CVdxDialog::OpenSubDialog(const char* name) {
  tagDLGLAUNCHINFO launch = {24, m_hWnd, m_pSetting, m_userValue, this};
  // May live on the stack, because DoModal returns after the sub-dialog's window is gone.
  CVdxDialog sub;
  INT_PTR result = sub.DoModal(m_hInstance, name, &launch);
  // The values may have been restored or flushed after the sub-dialog's last refresh, so this
  // dialog is painted again.
  RefreshControls();
  return result;
}

namespace {

typedef int(__stdcall* Handler3)(CVdxSetting*, HWND, const char*);
typedef int(__stdcall* Handler5)(CVdxSetting*, HWND, const char*, intptr_t, intptr_t);

}  // namespace

bool CVdxDialog::CallDlgProc(const char* event, intptr_t extra1, intptr_t extra2) {
  // Looks for "SETDIALOG_OnOK", then "_SETDIALOG_OnOK@12", then "_SETDIALOG_OnOK@20", and calls
  // the first one found. The suffix is the 32-bit stdcall argument size: three or five arguments
  // of four bytes. The extra values reach the five-argument form only.
  std::string handler = m_name + "_" + event;
  std::string used = handler;
  int result = 0;
  if (FARPROC f = FindDriverExport(handler.c_str())) {
    if (VdxLogEnabled()) VdxLogPrintf("CallDlgProc = %s\n", used.c_str());
    result = reinterpret_cast<Handler3>(f)(m_pSetting, m_hWnd, m_name.c_str());
  } else if ((f = FindDriverExport((used = "_" + handler + "@12").c_str()))) {
    if (VdxLogEnabled()) VdxLogPrintf("CallDlgProc = %s\n", used.c_str());
    result = reinterpret_cast<Handler3>(f)(m_pSetting, m_hWnd, m_name.c_str());
  } else if ((f = FindDriverExport((used = "_" + handler + "@20").c_str()))) {
    if (VdxLogEnabled()) VdxLogPrintf("CallDlgProc = %s\n", used.c_str());
    result = reinterpret_cast<Handler5>(f)(m_pSetting, m_hWnd, m_name.c_str(), extra1, extra2);
  }
  // No handler counts as consent; a handler refuses by returning something other than 0.
  return result == 0;
}

void CVdxDialog::CallButtonFunction(FARPROC function, HWND button) {
  typedef int(__stdcall * ButtonFunction)(CVdxSetting*, HWND, HWND);
  if (function) reinterpret_cast<ButtonFunction>(function)(m_pSetting, m_hWnd, button);
}

void CVdxDialog::RefreshControls() {
  if (m_hWnd) {
    for (HWND child = ::GetWindow(m_hWnd, GW_CHILD); child; child = ::GetWindow(child, GW_HWNDNEXT)) {
      if (CVdxCtrl* control = GetControlFromWindow(child)) control->UpdateControl();
    }
  }
  // The parents show the same setting, so a change made here must reach them as well.
  if (m_pParent) m_pParent->RefreshControls();
}

void CVdxDialog::Attach(HWND window) {
  m_hWnd = window;
  SetPropA(window, kDialogProperty, this);
}

INT_PTR CALLBACK CVdxDialog::DialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_INITDIALOG) {
    if (!lParam) {
      // Without an object the box could not be served, so it is closed at once with -1.
      EndDialog(window, -1);
      return 0;
    }
    reinterpret_cast<CVdxDialog*>(lParam)->Attach(window);
  }
  CVdxDialog* dialog = GetDialogFromWindow(window);
  // Messages that come before WM_INITDIALOG or after OnDestroy find no object and get the default
  // handling.
  if (!dialog) return 0;
  return dialog->Dispatch(message, wParam, lParam);
}

INT_PTR CVdxDialog::Dispatch(UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_INITDIALOG:
      return OnInitDialog(wParam);
    case WM_DESTROY:
      return OnDestroy();
    case WM_COMMAND:
      return OnCommand(wParam, reinterpret_cast<HWND>(lParam));
    case WM_HSCROLL:
      return OnHScroll(wParam, reinterpret_cast<HWND>(lParam));
    case WM_NOTIFY:
      return OnNotify(wParam, reinterpret_cast<NMHDR*>(lParam));
    default:
      return 0;
  }
}

namespace {

// The caption split at every comma (double-byte characters kept whole); nothing trimmed.
std::vector<std::string> SplitCaption(const char* text) {
  std::vector<std::string> pieces;
  // An empty caption gives no pieces, while "A," gives "A" and an empty one.
  if (!*text) return pieces;
  const char* start = text;
  const char* p = text;
  while (*p) {
    if (*p == ',') {
      pieces.emplace_back(start, p);
      start = ++p;
      continue;
    }
    // Steps over both bytes of a double-byte character. A lead byte at the very end counts as one,
    // so the closing null is not jumped over.
    p = IsDBCSLeadByte(BYTE(*p)) && p[1] ? p + 2 : p + 1;
  }
  pieces.emplace_back(start, p);
  return pieces;
}

bool ParseWholeNumber(const std::string& text, long* value) {
  if (text.empty()) return false;
  char* end = nullptr;
  long v = std::strtol(text.c_str(), &end, 10);
  // The whole text must be a number: "12" passes, "12x" does not, and the caller's value then
  // stays unchanged.
  if (!end || *end || end == text.c_str()) return false;
  *value = v;
  return true;
}

}  // namespace

// Static and Button captions carry the binding; other classes take over the tag that m_pCurrentTag
// holds from an earlier child. An edit or combo box is thus bound by the label before it, which
// makes the order of the items in the template part of the binding.
void CVdxDialog::CreateControl(HWND child) {
  char className[257];
  if (GetClassNameA(child, className, sizeof className) <= 0) return;
  const bool isStatic = std::strcmp(className, "Static") == 0;
  const bool parsed = isStatic || std::strcmp(className, "Button") == 0;

  VdxTagBaseC* availability = nullptr;
  std::string subDialog;
  FARPROC function = nullptr;
  long number = 0;
  bool showValue = false;
  if (parsed) {
    int length = GetWindowTextLengthA(child);
    std::string caption(size_t(length) + 1, '\0');
    GetWindowTextA(child, &caption[0], length + 1);
    caption.resize(std::strlen(caption.c_str()));
    std::vector<std::string> pieces = SplitCaption(caption.c_str());
    if (pieces.size() == 1) {
      // The whole caption must be a member name. An ordinary label sets the current tag to null,
      // so the controls after it do not inherit an older binding.
      m_pCurrentTag = m_pSetting ? m_pSetting->FindTagByMemberName(pieces[0].c_str()) : nullptr;
      if (m_pCurrentTag) {
        SetWindowTextA(child, "");
        showValue = isStatic;
      }
    } else if (pieces.size() >= 2) {
      VdxTagBaseC* mainTag = nullptr;
      // Piece 0 is the visible text. With both members known, "On,bGamma,nGammaIndex,1" binds
      // bGamma, takes nGammaIndex for availability and 1 as the number.
      for (size_t i = 1; i < pieces.size(); ++i) {
        const std::string& piece = pieces[i];
        if (!mainTag && !function && subDialog.empty()) {
          if (VdxTagBaseC* tag = m_pSetting ? m_pSetting->FindTagByMemberName(piece.c_str()) : nullptr) {
            mainTag = m_pCurrentTag = tag;
            continue;
          }
        }
        // A quoted piece names a sub-dialog: "MOREDIALOG" in quotes opens that template. The
        // closing quote may be missing.
        if (!mainTag && subDialog.empty() && !piece.empty() && piece[0] == '"') {
          std::string name = piece.substr(1);
          if (!name.empty() && name.back() == '"') name.pop_back();
          subDialog = name;
          m_pCurrentTag = nullptr;
          continue;
        }
        if (!mainTag && !function && subDialog.empty()) {
          FARPROC f = FindDriverExport(piece.c_str());
          // Tries the stdcall name with three arguments, the form CallButtonFunction calls. A
          // piece that names no export is skipped.
          if (!f) f = FindDriverExport(("_" + piece + "@12").c_str());
          if (f) {
            function = f;
            m_pCurrentTag = nullptr;
          }
          continue;
        }
        if (!availability) {
          if (VdxTagBaseC* tag = m_pSetting ? m_pSetting->FindTagByMemberName(piece.c_str()) : nullptr) {
            availability = tag;
            continue;
          }
        }
        long value = 0;
        if (mainTag && ParseWholeNumber(piece, &value)) number = value;
      }
      // The caption is shortened only when some piece was recognised, so an ordinary text with
      // commas stays whole.
      if (mainTag || availability || function || !subDialog.empty()) SetWindowTextA(child, pieces[0].c_str());
    }
  }

  if (!m_pCurrentTag && subDialog.empty() && !function) return;
  CVdxCtrl* control = CreateControlObject(className);
  if (!control) return;
  control->Bind(child, m_pCurrentTag, availability, this, subDialog, function, number, showValue);
  // The property is the one link to the object; OnDestroy finds it there and deletes it.
  SetPropA(child, kControlProperty, control);
  // The result is not used, so a combo box whose images fail to load still works without them.
  control->InitializeControl();
}

LRESULT CVdxDialog::OnInitDialog(WPARAM wParam) {
  m_pCurrentTag = nullptr;
  // The walk follows the order of the template, which the inherited tags depend on.
  for (HWND child = ::GetWindow(m_hWnd, GW_CHILD); child; child = ::GetWindow(child, GW_HWNDNEXT)) CreateControl(child);
  LocalizeDialogWindow(m_hWnd);
  // The controls are filled before the handler runs and again afterwards, as the handler may
  // change the setting.
  RefreshControls();
  CallDlgProc("OnInitDialog", intptr_t(wParam), m_userValue);
  RefreshControls();
  return 0;
}

LRESULT CVdxDialog::OnDestroy() {
  // The handler runs while the window still has its object and controls. The children still exist
  // too, since WM_DESTROY reaches the parent first.
  CallDlgProc("OnDestroy", 0, 0);
  RemovePropA(m_hWnd, kDialogProperty);
  for (HWND child = ::GetWindow(m_hWnd, GW_CHILD); child; child = ::GetWindow(child, GW_HWNDNEXT)) {
    if (CVdxCtrl* control = GetControlFromWindow(child)) {
      // Removed before the delete, so a later message cannot find a deleted object.
      RemovePropA(child, kControlProperty);
      delete control;
    }
  }
  return 1;
}

bool CVdxDialog::OnOK() {
  // Confirming with Enter does not move the focus, so an edit gets no EN_KILLFOCUS; its text is
  // committed here, before the handler sees the setting.
  HWND focus = GetFocus();
  CVdxCtrl* control = GetControlFromWindow(focus);
  if (!control && focus) control = GetControlFromWindow(GetParent(focus));  // a combo box's edit
  if (control && control->GetDialog() == this) control->OnDialogOK();
  return CallDlgProc("OnOK", 0, 0);
}

bool CVdxDialog::OnCancel() { return CallDlgProc("OnCancel", 0, 0); }

bool CVdxDialog::OnHelp() { return CallDlgProc("OnHelp", 0, 0); }

LRESULT CVdxDialog::OnCommand(WPARAM wParam, HWND window) {
  const int id = LOWORD(wParam);
  switch (id) {
    case IDOK:
      // A refusing handler keeps the dialog open. These three ids are served here and do not reach
      // a control object.
      if (OnOK()) EndDialog(m_hWnd, IDOK);
      return 1;
    case IDCANCEL:
      if (OnCancel()) EndDialog(m_hWnd, IDCANCEL);
      return 1;
    case IDHELP:
      OnHelp();
      return 1;
    default:
      if (CVdxCtrl* control = GetControlFromWindow(window)) return control->OnCommand(HIWORD(wParam), id);
      return 0;
  }
}

LRESULT CVdxDialog::OnHScroll(WPARAM wParam, HWND window) {
  // The code is in the low word and the position in the high word. A scroll bar without a control
  // object is left to the default handling.
  if (CVdxCtrl* control = GetControlFromWindow(window))
    return control->OnScroll(int(short(LOWORD(wParam))), int(HIWORD(wParam)));
  return 0;
}

LRESULT CVdxDialog::OnNotify(WPARAM wParam, NMHDR* header) {
  if (!header) return 0;
  // The sender's window picks the object, not the id in wParam.
  if (CVdxCtrl* control = GetControlFromWindow(header->hwndFrom)) return control->OnNotify(wParam, header);
  return 0;
}

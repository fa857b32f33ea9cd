/*
 * Finds layout faults in dialogs by measuring real windows: text that does not fit, controls
 * outside the dialog, and controls that overlap. LayoutProblems does this for a dialog that exists
 * already. TemplateDialog makes a hidden dialog from a module's resource, after Prepared has
 * rewritten the template's bytes, and ModuleTemplateProblems runs the check over each template and
 * language it lists for a module. TranslateTexts can replace the texts between making a dialog and
 * checking it. Results are lines of text, and an empty list means that nothing was found.
 */
#include "layout_check.h"

#include <commctrl.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace kt_test {
namespace {

const LPCWSTR kDialogType = MAKEINTRESOURCEW(5);  // dialog templates

std::string Utf8(const std::wstring& text) {
  // The first call only asks for the size. Empty text gives 0, and the result is then an empty
  // string.
  int n = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), int(text.size()), nullptr, 0, nullptr, nullptr);
  std::string out(size_t(n > 0 ? n : 0), '\0');
  if (n > 0) WideCharToMultiByte(CP_UTF8, 0, text.c_str(), int(text.size()), &out[0], n, nullptr, nullptr);
  return out;
}

std::wstring WindowText(HWND window) {
  int n = GetWindowTextLengthW(window);
  if (n <= 0) return std::wstring();
  std::wstring text(size_t(n) + 1, L'\0');
  GetWindowTextW(window, &text[0], n + 1);
  // The reported length may be larger than the text really copied, so the string is cut at its
  // first zero.
  text.resize(wcslen(text.c_str()));
  return text;
}

std::wstring ClassOf(HWND window) {
  wchar_t name[64] = {};
  GetClassNameW(window, name, 64);
  return name;
}

// The kind decides which checks apply: Label, Push, Check and Group have their text measured, List
// its items, Group and Frame may hold other controls, and Spin may overlap its buddy. Other takes
// part only in the checks of position and overlap.
enum class Kind { Other, Label, Push, Check, Group, Frame, Spin, List };

struct Control {
  HWND window;
  Kind kind;
  RECT rect;  // in the dialog's client coordinates
  std::string name;
};

Kind KindOf(const std::wstring& cls, LONG style) {
  if (_wcsicmp(cls.c_str(), L"Static") == 0) {
    switch (style & SS_TYPEMASK) {
      case SS_LEFT:
      case SS_CENTER:
      case SS_RIGHT:
      case SS_SIMPLE:
      case SS_LEFTNOWORDWRAP:
        return Kind::Label;
      case SS_BLACKRECT: case SS_GRAYRECT: case SS_WHITERECT:
      case SS_BLACKFRAME: case SS_GRAYFRAME: case SS_WHITEFRAME:
      case SS_ETCHEDFRAME:
        return Kind::Frame;
      default:
        return Kind::Other;
    }
  }
  if (_wcsicmp(cls.c_str(), L"Button") == 0) {
    // A button that shows a picture has no caption drawn as text, so there is nothing to measure.
    if (style & (BS_BITMAP | BS_ICON)) return Kind::Other;
    switch (style & BS_TYPEMASK) {
      case BS_PUSHBUTTON:
      case BS_DEFPUSHBUTTON:
        return Kind::Push;
      case BS_CHECKBOX: case BS_AUTOCHECKBOX: case BS_RADIOBUTTON: case BS_3STATE:
      case BS_AUTO3STATE: case BS_AUTORADIOBUTTON:
        // A check box or radio button with BS_PUSHLIKE is drawn as a push button, so its text has
        // the push button's room.
        return (style & BS_PUSHLIKE) ? Kind::Push : Kind::Check;
      case BS_GROUPBOX:
        return Kind::Group;
      default:
        return Kind::Other;
    }
  }
  if (_wcsicmp(cls.c_str(), UPDOWN_CLASSW) == 0) return Kind::Spin;
  // The low two bits hold the combo box's type. A simple combo box has its list open all the time,
  // so the check of the closed field does not suit it.
  if (_wcsicmp(cls.c_str(), L"ComboBox") == 0 && (style & 3) != CBS_SIMPLE) return Kind::List;
  if (_wcsicmp(cls.c_str(), WC_TABCONTROLW) == 0) return Kind::Frame;
  return Kind::Other;
}

std::string Name(HWND window, const std::wstring& cls) {
  std::wstring text = WindowText(window);
  char id[32];
  std::snprintf(id, sizeof id, " (id %d)", int(GetDlgCtrlID(window)));
  if (text.empty()) return Utf8(cls) + id;
  // Keeps a long text to 40 characters in the problem line: 37 of its own and three dots. The id
  // still tells apart controls with the same text.
  if (text.size() > 40) text = text.substr(0, 37) + L"...";
  return "\"" + Utf8(text) + "\"" + id;
}

// What the text needs beside the control's room for it: a problem line, or empty.
std::string TextProblem(const Control& c, LONG style) {
  std::wstring text = WindowText(c.window);
  if (text.empty()) return std::string();
  RECT client = {};
  GetClientRect(c.window, &client);
  int width = client.right, height = client.bottom;
  UINT format = DT_CALCRECT | DT_EXPANDTABS;
  bool wraps = false;
  int room = width;
  if (c.kind == Kind::Label) {
    // Without SS_NOPREFIX an ampersand marks the access key and takes no width; with it, the
    // ampersand is drawn and must be measured.
    if (style & SS_NOPREFIX) format |= DT_NOPREFIX;
    // Such a label shortens its own text with dots when room is short, so a long text is intended
    // there.
    if (style & (SS_ENDELLIPSIS | SS_PATHELLIPSIS | SS_WORDELLIPSIS)) return std::string();
    const LONG type = style & SS_TYPEMASK;
    wraps = type == SS_LEFT || type == SS_CENTER || type == SS_RIGHT;
  } else {
    wraps = (style & BS_MULTILINE) != 0;
    if (c.kind == Kind::Push) {
      // A button with a client area of 75 by 23 leaves 67 by 19 for its text.
      room = width - 8;  // the button's edge and the focus rectangle
      height -= 4;
    } else if (c.kind == Kind::Check) {
      room = width - (GetSystemMetrics(SM_CXMENUCHECK) + 6);  // the box and the gap after it
    } else if (c.kind == Kind::Group) {
      room = width - 16;  // the frame's corner before the caption and after it
      wraps = false;
    }
  }
  HDC dc = GetDC(c.window);
  // The text must be measured in the control's own font. A control that returns none uses the
  // system font, so that one is selected instead.
  HFONT font = HFONT(SendMessageW(c.window, WM_GETFONT, 0, 0));
  HGDIOBJ old = SelectObject(dc, font ? HGDIOBJ(font) : GetStockObject(SYSTEM_FONT));
  // DT_CALCRECT draws nothing: it takes the width as the limit for wrapping and writes the needed
  // size back. With word breaks the right edge still grows past the limit when a single word is
  // wider, so the width test below serves wrapped text too.
  RECT need = {0, 0, room > 0 ? room : 1, 0};
  DrawTextW(dc, text.c_str(), -1, &need, format | (wraps ? DT_WORDBREAK : DT_SINGLELINE));
  TEXTMETRICW metrics = {};
  GetTextMetricsW(dc, &metrics);
  // The old font goes back before the device context is released, so that the control's font does
  // not stay selected in it.
  SelectObject(dc, old);
  ReleaseDC(c.window, dc);
  char line[160] = "";
  if (need.right > room) {
    std::snprintf(line, sizeof line, " needs %ld px of width, has %d", long(need.right), room);
  } else if (c.kind != Kind::Group && need.bottom > height && need.bottom > metrics.tmHeight) {
    // Wrapped onto more lines than the control shows (a single line may overhang a short label).
    std::snprintf(line, sizeof line, " needs %ld px of height (wrapped), has %d", long(need.bottom), height);
  }
  return line[0] ? c.name + line : std::string();
}

// The widest item of a drop-down list that its closed field cannot show whole: a problem line, or
// empty.
std::string ListProblem(const Control& c) {
  RECT client = {};
  GetClientRect(c.window, &client);
  // A client width of 120 with a scroll bar width of 17 leaves 97 for the item's text.
  const int room = client.right - GetSystemMetrics(SM_CXVSCROLL) - 6;  // the arrow and the field's margins
  const LRESULT count = SendMessageW(c.window, CB_GETCOUNT, 0, 0);
  HDC dc = GetDC(c.window);
  HFONT font = HFONT(SendMessageW(c.window, WM_GETFONT, 0, 0));
  HGDIOBJ old = SelectObject(dc, font ? HGDIOBJ(font) : GetStockObject(SYSTEM_FONT));
  std::string line;
  // The loop ends at the first item that does not fit, so a list gives one problem line at most.
  for (LRESULT i = 0; i < count && line.empty(); ++i) {
    const LRESULT n = SendMessageW(c.window, CB_GETLBTEXTLEN, WPARAM(i), 0);
    // Passes over empty items and the negative value that reports an error.
    if (n <= 0) continue;
    std::wstring item(size_t(n) + 1, L'\0');
    SendMessageW(c.window, CB_GETLBTEXT, WPARAM(i), LPARAM(&item[0]));
    item.resize(wcslen(item.c_str()));
    SIZE size = {};
    GetTextExtentPoint32W(dc, item.c_str(), int(item.size()), &size);
    if (size.cx > room) {
      char text[96];
      std::snprintf(text, sizeof text, " needs %ld px of width, has %d", long(size.cx), room);
      line = c.name + ": item \"" + Utf8(item) + "\"" + text;
    }
  }
  SelectObject(dc, old);
  ReleaseDC(c.window, dc);
  return line;
}

bool Inside(const RECT& inner, const RECT& outer) {
  return inner.left >= outer.left && inner.top >= outer.top && inner.right <= outer.right &&
         inner.bottom <= outer.bottom;
}

// A spin control belongs against its buddy field, so an overlap of the two is not a problem. Only
// the spin control knows its buddy, so it is the one asked, whichever side of the pair it is on.
bool Buddies(const Control& a, const Control& b) {
  if (a.kind == Kind::Spin && HWND(SendMessageW(a.window, UDM_GETBUDDY, 0, 0)) == b.window) return true;
  return b.kind == Kind::Spin && HWND(SendMessageW(b.window, UDM_GETBUDDY, 0, 0)) == a.window;
}

// A group box holds what lies within its frame, below its caption; a frame or a tab control what
// lies within it.
bool Holds(const Control& outer, const Control& inner) {
  if (outer.kind == Kind::Frame) return Inside(inner.rect, outer.rect);
  if (outer.kind != Kind::Group) return false;
  TEXTMETRICW metrics = {};
  HDC dc = GetDC(outer.window);
  HFONT font = HFONT(SendMessageW(outer.window, WM_GETFONT, 0, 0));
  HGDIOBJ old = SelectObject(dc, font ? HGDIOBJ(font) : GetStockObject(SYSTEM_FONT));
  GetTextMetricsW(dc, &metrics);
  SelectObject(dc, old);
  ReleaseDC(outer.window, dc);
  // For a group at (10,10)-(110,70) and a font 13 high, the inner area is (13,23)-(107,67). A
  // control whose top is at 20 would cover the caption, so it is not held and the overlap is
  // reported.
  RECT within = outer.rect;
  within.left += 3;
  within.right -= 3;
  within.bottom -= 3;
  within.top += metrics.tmHeight;
  return Inside(inner.rect, within);
}

}  // namespace

// Looks at the dialog's direct children only. Problems of single controls come first, in the order
// of the windows, then the overlapping pairs.
std::vector<std::string> LayoutProblems(HWND dialog) {
  std::vector<std::string> problems;
  std::vector<Control> controls;
  RECT client = {};
  GetClientRect(dialog, &client);
  for (HWND w = GetWindow(dialog, GW_CHILD); w; w = GetWindow(w, GW_HWNDNEXT)) {
    const LONG style = GetWindowLongW(w, GWL_STYLE);
    // Tests the control's own style bit, because IsWindowVisible would answer false for every
    // child of a dialog that is itself hidden, as those of TemplateDialog are.
    if (!(style & WS_VISIBLE)) continue;
    const std::wstring cls = ClassOf(w);
    Control c = {w, KindOf(cls, style), {}, Name(w, cls)};
    GetWindowRect(w, &c.rect);
    MapWindowPoints(nullptr, dialog, reinterpret_cast<POINT*>(&c.rect), 2);
    if (c.rect.left > c.rect.right) std::swap(c.rect.left, c.rect.right);  // a right-to-left dialog
    // A control without area covers nothing and has no room to measure.
    if (IsRectEmpty(&c.rect)) continue;
    if (!Inside(c.rect, client)) {
      char line[160];
      std::snprintf(line, sizeof line, " lies outside the dialog (%ld,%ld-%ld,%ld in %ldx%ld)", long(c.rect.left),
                    long(c.rect.top), long(c.rect.right), long(c.rect.bottom), long(client.right), long(client.bottom));
      problems.push_back(c.name + line);
    }
    if (c.kind == Kind::Label || c.kind == Kind::Push || c.kind == Kind::Check || c.kind == Kind::Group) {
      std::string p = TextProblem(c, style);
      if (!p.empty()) problems.push_back(p);
    }
    if (c.kind == Kind::List) {
      std::string p = ListProblem(c);
      if (!p.empty()) problems.push_back(p);
    }
    controls.push_back(c);
  }
  for (size_t i = 0; i < controls.size(); ++i) {
    // Starting after i compares each pair once and never a control with itself.
    for (size_t j = i + 1; j < controls.size(); ++j) {
      const Control &a = controls[i], &b = controls[j];
      RECT common;
      // Controls that only touch have no common area: one ending at x 60 and one starting at 60
      // pass.
      if (!IntersectRect(&common, &a.rect, &b.rect)) continue;
      if (Holds(a, b) || Holds(b, a) || Buddies(a, b)) continue;
      problems.push_back(a.name + " and " + b.name + " overlap");
    }
  }
  return problems;
}

namespace {

// Returning TRUE for WM_INITDIALOG leaves the first focus to the dialog manager. Nothing else is
// handled, so combo boxes get no items here and their check matters for dialogs filled by their
// own code.
INT_PTR CALLBACK Quiet(HWND, UINT message, WPARAM, LPARAM) { return message == WM_INITDIALOG; }

// A cursor over the template's bytes. A read past the end clears ok and gives zero, and ok is not
// set again, so a caller can read several fields and test it once.
struct Reader {
  const BYTE* at;
  const BYTE* end;
  bool ok = true;
  WORD Word() {
    if (at + 2 > end) { ok = false; return 0; }
    WORD v;
    std::memcpy(&v, at, 2);
    at += 2;
    return v;
  }
  DWORD Dword() {
    // The two values are set from left to right, so the low word, which is stored first, is read
    // first.
    DWORD lo = Word(), hi = Word();
    return lo | hi << 16;
  }
  void Skip(size_t n) { at + n > end ? (void)(ok = false) : (void)(at += n); }
  std::wstring String() {
    std::wstring s;
    for (WORD c = Word(); ok && c; c = Word()) s += wchar_t(c);
    return s;
  }
  // A name or an ordinal: the name, or empty for an ordinal or nothing.
  std::wstring NameOrOrdinal() {
    WORD first = Word();
    if (first == 0) return std::wstring();
    // 0xFFFF announces an ordinal in the next word, which is read to move past it. Standard
    // control classes are usually written this way, and they need no registering.
    if (first == 0xFFFF) {
      Word();
      return std::wstring();
    }
    std::wstring s(1, wchar_t(first));
    s += String();
    return s;
  }
  void Align(const BYTE* base) {
    // Offsets count from the template's start: 22 skips 2 bytes, and the outer remainder makes 24
    // skip none instead of 4.
    size_t off = size_t(at - base);
    Skip((4 - off % 4) % 4);
  }
};

// A plain window class for a control's class that this process does not have.
void RegisterMissing(const std::wstring& cls) {
  if (cls.empty()) return;
  // Asks for the system's classes first and then for the program's own, so a class that is already
  // there keeps its real window procedure.
  WNDCLASSW known = {};
  if (GetClassInfoW(nullptr, cls.c_str(), &known) || GetClassInfoW(GetModuleHandleW(nullptr), cls.c_str(), &known))
    return;
  WNDCLASSW wc = {};
  wc.lpfnWndProc = DefWindowProcW;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.lpszClassName = cls.c_str();
  RegisterClassW(&wc);
}

// The template hidden (a shown window takes long to go under a display without a window
// manager), with DS_NOFAILCREATE, the font replaced when asked, and every control's class
// registered.
std::vector<BYTE> Prepared(const BYTE* data, size_t size, const std::wstring& face, int points) {
  std::vector<BYTE> out(data, data + size);
  Reader r = {data, data + size};
  // An extended template starts with the words 1 and 0xFFFF. The test moves the cursor, so it is
  // set back to the start afterwards.
  const bool extended = size >= 4 && r.Word() == 1 && r.Word() == 0xFFFF;
  r.at = data;
  size_t styleAt;
  DWORD style;
  WORD count;
  if (extended) {
    r.Skip(4 + 4 + 4);  // version and signature, help id, extended style
    styleAt = 12;
    style = *reinterpret_cast<const DWORD*>(data + 12);
    r.at = data + 16;
    count = r.Word();
  } else {
    styleAt = 0;
    style = r.Dword();
    r.Dword();
    count = r.Word();
  }
  // The dialog's position and size, four words.
  r.Skip(8);
  r.NameOrOrdinal();  // menu
  RegisterMissing(r.NameOrOrdinal());
  r.String();  // caption
  // Marks where the caption ends. A new font goes in here, whether or not the template had one.
  const BYTE* fontAt = r.at;
  if (style & DS_SETFONT) {
    r.Word();
    if (extended) r.Skip(4);
    r.String();
  }
  r.Align(data);
  const BYTE* itemsAt = r.at;
  for (WORD i = 0; i < count && r.ok; ++i) {
    r.Align(data);
    // The fixed part of an item is 24 bytes in an extended template and 18 in a standard one;
    // class, text and extra data follow with varying lengths.
    r.Skip(extended ? 4 + 4 + 4 + 8 + 4 : 4 + 4 + 8 + 2);
    RegisterMissing(r.NameOrOrdinal());
    r.NameOrOrdinal();
    WORD extra = r.Word();
    r.Skip(extra);
  }
  // With DS_NOFAILCREATE the dialog is still made when one of its controls cannot be.
  style |= DS_NOFAILCREATE;
  style &= ~DWORD(WS_VISIBLE);
  // The font is replaced only when the whole template could be read, since otherwise the place of
  // the items is not certain.
  if (!face.empty() && r.ok) {
    style |= DS_SETFONT;
    std::vector<BYTE> rebuilt(data, fontAt);
    auto put = [&](const void* p, size_t n) {
      rebuilt.insert(rebuilt.end(), static_cast<const BYTE*>(p), static_cast<const BYTE*>(p) + n);
    };
    WORD size16 = WORD(points);
    put(&size16, 2);
    // Only an extended template stores weight, italic and character set between the point size and
    // the face name.
    if (extended) {
      const WORD weight = FW_NORMAL;
      const BYTE italic = 0, charset = DEFAULT_CHARSET;
      put(&weight, 2);
      put(&italic, 1);
      put(&charset, 1);
    }
    put(face.c_str(), (face.size() + 1) * 2);
    while (rebuilt.size() % 4) rebuilt.push_back(0);
    // The items started on a four-byte boundary and do so again after the padding, so they can be
    // copied as they are with their own padding still right.
    rebuilt.insert(rebuilt.end(), itemsAt, data + size);
    out.swap(rebuilt);
  }
  // The style lies before the font, so its offset is the same in the copied and the rebuilt
  // template.
  std::memcpy(out.data() + styleAt, &style, 4);
  return out;
}

}  // namespace

TemplateDialog::TemplateDialog(HMODULE module, const wchar_t* name, WORD language, const std::wstring& face,
                               int points) {
  HRSRC found = FindResourceExW(module, kDialogType, name, language);
  HGLOBAL loaded = found ? LoadResource(module, found) : nullptr;
  const BYTE* data = loaded ? static_cast<const BYTE*>(LockResource(loaded)) : nullptr;
  if (!data) return;
  // This must come before the dialog is created, as it also registers the window classes the
  // controls need.
  std::vector<BYTE> prepared = Prepared(data, SizeofResource(module, found), face, points);
  // A hidden owner, so that templates with the child style, which cannot be created without a
  // parent, work too.
  m_parent = CreateWindowExW(0, L"Static", L"", WS_POPUP, 0, 0, 2000, 2000, nullptr, nullptr, nullptr, nullptr);
  m_dialog = CreateDialogIndirectParamW(module, reinterpret_cast<const DLGTEMPLATE*>(prepared.data()), m_parent,
                                        Quiet, 0);
}

TemplateDialog::~TemplateDialog() {
  // The dialog goes first, because destroying its parent would destroy it as well and leave a
  // stale handle. Windows lets only the thread that made a window destroy it.
  if (m_dialog) DestroyWindow(m_dialog);
  if (m_parent) DestroyWindow(m_parent);
}

// Changes the title and the direct children. A text for which translate returns nothing stays as
// it is.
void TranslateTexts(HWND dialog, const std::function<std::wstring(const std::wstring&)>& translate) {
  auto one = [&](HWND w) {
    std::wstring text = WindowText(w);
    if (text.empty()) return;
    std::wstring t = translate(text);
    if (!t.empty()) SetWindowTextW(w, t.c_str());
  };
  one(dialog);
  for (HWND w = GetWindow(dialog, GW_CHILD); w; w = GetWindow(w, GW_HWNDNEXT)) one(w);
}

namespace {
BOOL CALLBACK AddName(HMODULE, LPCWSTR, LPWSTR name, LONG_PTR list) {
  auto* names = reinterpret_cast<std::vector<std::wstring>*>(list);
  // A numeric name is a number in place of a pointer, so it is kept as text such as #101, which
  // ResourceName turns back into the number.
  names->push_back(IS_INTRESOURCE(name) ? L"#" + std::to_wstring(UINT_PTR(name)) : std::wstring(name));
  return TRUE;
}
BOOL CALLBACK AddLanguage(HMODULE, LPCWSTR, LPCWSTR, WORD language, LONG_PTR list) {
  reinterpret_cast<std::vector<WORD>*>(list)->push_back(language);
  return TRUE;
}
}  // namespace

std::vector<std::wstring> TemplateNames(HMODULE module) {
  std::vector<std::wstring> names;
  EnumResourceNamesW(module, kDialogType, AddName, LONG_PTR(&names));
  return names;
}

// For a name that is not a number the result points into the string passed in, so that string must
// outlive its use.
const wchar_t* ResourceName(const std::wstring& name) {
  if (!name.empty() && name[0] == L'#') return MAKEINTRESOURCEW(_wtoi(name.c_str() + 1));
  return name.c_str();
}

std::vector<WORD> TemplateLanguages(HMODULE module, const std::wstring& name) {
  std::vector<WORD> languages;
  EnumResourceLanguagesW(module, kDialogType, ResourceName(name), AddLanguage, LONG_PTR(&languages));
  return languages;
}

std::vector<std::string> ModuleTemplateProblems(HMODULE module) {
  std::vector<std::string> all;
  for (const auto& name : TemplateNames(module)) {
    for (WORD language : TemplateLanguages(module, name)) {
      // Each dialog is destroyed before the next is made, as it lives for one pass of the loop.
      TemplateDialog dialog(module, ResourceName(name), language);
      char label[160];
      std::snprintf(label, sizeof label, "%s %d: ", Utf8(name).c_str(), int(language));
      if (!dialog.Window()) {
        // A template that gives no window is reported as a problem, so it cannot pass unnoticed.
        all.push_back(std::string(label) + "not made");
        continue;
      }
      for (const auto& p : LayoutProblems(dialog.Window())) all.push_back(label + p);
    }
  }
  return all;
}

// Each line ends with a line break, and an empty list gives an empty string.
std::string Joined(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& l : lines) out += l + "\n";
  return out;
}

}  // namespace kt_test

/*
 * Ties dialog controls to parameter tags in both directions. CreateControlObject picks the object
 * for a window class; Bind must come before InitializeControl, and UpdateControl then paints the
 * control from its tag. User input arrives in OnCommand, OnScroll, OnNotify or OnDialogOK and goes
 * through a Store method into the tag. The handler then asks the dialog to refresh, which paints
 * the controls from their tags again, so a refused input is replaced by the value the tag really
 * holds.
 */
#include "vdx_ctrl.h"

#include <cstring>
#include <string>

#include "driver_module.h"
#include "vdx_log.h"
#include "VdxParamIds.h"
#include "setting.h"
#include "tag_base.h"
#include "tag_typed.h"
#include "vdx_dialog.h"

// ---- ChImageList ----

ChImageList::~ChImageList() {
  if (m_list) ImageList_Destroy(m_list);
}

// Takes ownership of the list and destroys the one held before. Setting the same handle again
// keeps it alive, and null just lets go of the old list.
void ChImageList::SetHandle(HIMAGELIST list) {
  if (m_list && m_list != list) ImageList_Destroy(m_list);
  m_list = list;
}

// ---- CVdxCtrl ----

void CVdxCtrl::Bind(HWND window, VdxTagBaseC* tag, VdxTagBaseC* availability, CVdxDialog* dialog,
                    const std::string& subDialog, FARPROC function, long number, bool showValue) {
  // The tags and the dialog are borrowed, not owned, so they must outlive this object; the
  // sub-dialog name is copied.
  m_hWnd = window;
  m_pTag = tag;
  m_pAvailTag = availability;
  m_pDialog = dialog;
  m_subDialog = subDialog;
  m_pFunction = function;
  m_number = number;
  m_showValue = showValue;
}

bool CVdxCtrl::InitializeControl() {
  m_style = GetWindowLongA(m_hWnd, GWL_STYLE);
  m_initiallyHidden = !IsWindowVisible(m_hWnd);
  return true;
}

void CVdxCtrl::UpdateControl() { CommonUpdate(); }

void CVdxCtrl::CommonUpdate() {
  // A bound availability tag decides alone, and the control's own tag is not asked. A control with
  // neither, such as a plain sub-dialog button, is left as it is.
  VdxTagBaseC* deciding = m_pAvailTag ? m_pAvailTag : m_pTag;
  if (!deciding) return;
  if (!m_initiallyHidden) ShowWindow(m_hWnd, deciding->IsVisible() ? SW_SHOW : SW_HIDE);
  EnableWindow(m_hWnd, deciding->IsEnabled() ? TRUE : FALSE);
}

LRESULT CVdxCtrl::OnCommand(int, int) { return 0; }
LRESULT CVdxCtrl::OnScroll(int, int) { return 0; }
LRESULT CVdxCtrl::OnNotify(WPARAM, NMHDR*) { return 0; }
LRESULT CVdxCtrl::OnDialogOK() { return 0; }

void CVdxCtrl::SetText(const char* text) { SetWindowTextA(m_hWnd, text); }

// Runs the store once, or once per window when the selector is 0 and the tag has a window map. A
// map with lowest window 1 and count 2 runs it for windows 1 and 2. Without a dialog, selector or
// map the single store is used.
template <class Store>
void CVdxCtrl::StoreInWindows(Store store) {
  if (!m_pTag) return;
  // Refusals arrive as a thrown int and end here; exceptions of other types pass on to the caller.
  try {
    VdxTagBaseC* selector = m_pDialog ? m_pDialog->GetWindowTag() : nullptr;
    const VdxWindowMap* map = m_pTag->GetWindowMapRecord();
    if (selector && map && selector->GetLong(0) == 0) {
      CVdxWindowWalk walk(selector);
      for (int32_t w = map->lowestWindow; w < map->lowestWindow + map->windowCount; ++w) {
        walk.Select(w);
        // Caught per window, so a refusal in one window does not keep the value from the others.
        try {
          store();
        } catch (int) {
        }
      }
      // Back to 0, the value the selector had on entry, so the dialog still shows both sides.
      walk.Select(0);
      return;
    }
    store();
  } catch (int) {
    // A refused value leaves the tag as it was; the next refresh shows the valid value.
  }
}

void CVdxCtrl::StoreLong(long value) {
  StoreInWindows([&] { m_pTag->ValidateAndSet(VdxLongC(value), 0); });
}

void CVdxCtrl::StoreRat(const tagRATVAL& value) {
  StoreInWindows([&] { m_pTag->ValidateAndSetRat(value, 0); });
}

void CVdxCtrl::StoreAscii(const char* text) {
  StoreInWindows([&] { m_pTag->ValidateAndSetAscii(text); });
}

void CVdxCtrl::StoreText(const char* text) {
  StoreInWindows([&] { m_pTag->SetFromText(text); });
}

namespace {

std::string WindowText(HWND window) {
  int length = GetWindowTextLengthA(window);
  // One more byte for the closing null. GetWindowTextLength may report more than the text really
  // has, so the string is cut at the first null afterwards.
  std::string text(size_t(length) + 1, '\0');
  GetWindowTextA(window, &text[0], length + 1);
  text.resize(std::strlen(text.c_str()));
  return text;
}

}  // namespace

// ---- Static ----

void CVdxCtrlStatic::UpdateControl() {
  if (m_showValue && m_pTag) {
    CStr text = m_pTag->GetValueText();
    // Writing only a changed text spares the control a needless repaint.
    if (WindowText(m_hWnd) != static_cast<const char*>(text)) SetText(text);
  }
  CommonUpdate();
}

// ---- Button ----

int CVdxCtrlButton::Kind() const {
  // The low four bits of the style hold the button type: 2 and 3 are the plain and automatic check
  // box, 4 and 9 the plain and automatic radio button. Three-state boxes fall under 0.
  // InitializeControl must have read the style before.
  switch (m_style & 0x0F) {
    case 2:
    case 3:
      return 1;
    case 4:
    case 9:
      return 2;
    default:
      return 0;
  }
}

void CVdxCtrlButton::UpdateControl() {
  if (m_pTag) {
    if (Kind() == 1) {
      SendMessageA(m_hWnd, BM_SETCHECK, m_pTag->GetValidatedLong(0) != 0 ? BST_CHECKED : BST_UNCHECKED, 0);
    } else if (Kind() == 2) {
      CChoicePtr choice = m_pTag->GetChoice();
      bool legal = false;
      // Looks for this button's number among the values the tag offers now. Without a choice the
      // loop starts at -1 and does not run, so the button counts as not legal.
      for (int32_t i = choice ? choice->GetCount() - 1 : -1; i >= 0; --i) {
        if (choice->GetLong(i) == m_number) {
          legal = true;
          break;
        }
      }
      if (!legal) {
        // Returns before CommonUpdate, which could enable the button again. With choices 0, 1 and
        // 2, a button numbered 3 ends up here.
        EnableWindow(m_hWnd, FALSE);
        return;
      }
      SendMessageA(m_hWnd, BM_SETCHECK, m_pTag->GetValidatedLong(0) == m_number ? BST_CHECKED : BST_UNCHECKED, 0);
    }
  }
  CommonUpdate();
}

// A tag comes before a sub-dialog, and a sub-dialog before a function. With a tag, a check box
// stores its mark as 0 or 1, a radio button its number, and another button 1.
LRESULT CVdxCtrlButton::OnCommand(int, int) {
  if (m_pTag) {
    if (Kind() == 1) StoreLong(SendMessageA(m_hWnd, BM_GETCHECK, 0, 0) != 0 ? 1 : 0);
    else if (Kind() == 2) StoreLong(m_number);
    else StoreLong(1);
    m_pDialog->RefreshControls();
    return 0;
  }
  if (!m_subDialog.empty()) {
    // No refresh is needed here, because OpenSubDialog refreshes after the sub-dialog closes.
    m_pDialog->OpenSubDialog(m_subDialog.c_str());
    return 1;
  }
  if (m_pFunction) {
    m_pDialog->CallButtonFunction(m_pFunction, m_hWnd);
    m_pDialog->RefreshControls();
    return 0;
  }
  return 1;
}

// ---- Edit ----

void CVdxCtrlEdit::UpdateControl() {
  if (m_pTag) {
    DWORD start = 0, end = 0;
    // The selection is saved because setting a new text resets it.
    SendMessageA(m_hWnd, EM_GETSEL, reinterpret_cast<WPARAM>(&start), reinterpret_cast<LPARAM>(&end));
    CStr text = m_pTag->GetValueText();
    if (WindowText(m_hWnd) != static_cast<const char*>(text)) SetText(text);
    // The order of the two ends does not change the selected range, but passing the end first
    // leaves the caret at the start.
    SendMessageA(m_hWnd, EM_SETSEL, end, start);
  }
  CommonUpdate();
}

LRESULT CVdxCtrlEdit::OnCommand(int code, int) {
  // Selecting the whole text on entry lets typing replace it. Keystrokes are not stored one by
  // one; the text is committed when the focus leaves or the dialog is confirmed.
  if (code == EN_SETFOCUS) SendMessageA(m_hWnd, EM_SETSEL, 0, -1);
  else if (code == EN_KILLFOCUS) CommitText();
  return 0;
}

LRESULT CVdxCtrlEdit::OnDialogOK() { return CommitText(); }

LRESULT CVdxCtrlEdit::CommitText() {
  if (!m_pTag) return 0;
  std::string text = WindowText(m_hWnd);
  // The text is stored before the refresh, since the refresh overwrites the edit with the tag's
  // own value text.
  StoreText(text.c_str());
  DWORD start = 0, end = 0;
  SendMessageA(m_hWnd, EM_GETSEL, reinterpret_cast<WPARAM>(&start), reinterpret_cast<LPARAM>(&end));
  m_pDialog->RefreshControls();
  SendMessageA(m_hWnd, EM_SETSEL, end, start);
  return 1;
}

// ---- ComboBox ----

namespace {

// Whether choice value `value` of the window selector lies in the windows of the scanner.
bool InWindowRange(CVdxSetting* setting, VdxLongC value) {
  VdxTagBaseC* front = setting ? setting->FindTag(VDXP_WINDOWCOUNT_FRONT) : nullptr;
  VdxTagBaseC* back = setting ? setting->FindTag(VDXP_WINDOWCOUNT_BACK) : nullptr;
  // Back windows count downwards from 0: with 4 front and 2 back windows the range is -2 to 4. A
  // missing tag counts as 0, so without both tags just the value 0 passes.
  VdxLongC high = front ? front->GetValidatedLong(0) : 0;
  VdxLongC low = back ? -back->GetValidatedLong(0) : 0;
  return value >= low && value <= high;
}

void StoreChoice(CVdxCtrl* control, VdxTagBaseC* tag, VdxChoiceBaseC* choice, int32_t index) {
  // The choice value is read and stored in the tag's own type: text for 2, a rational for 5,
  // otherwise a whole number.
  switch (tag->GetType()) {
    case 2: {
      CStr text = choice->GetAscii(index);
      control->StoreAscii(text);
      break;
    }
    case 5: {
      CRat value = choice->GetRat(index);
      control->StoreRat(value);
      break;
    }
    default:
      control->StoreLong(choice->GetLong(index));
      break;
  }
}

}  // namespace

void CVdxCtrlComboBox::UpdateControl() {
  if (m_pTag) {
    CStr current = m_pTag->GetValueText();
    // The list is rebuilt at each update, because the choices on offer can change with other
    // parameters.
    SendMessageA(m_hWnd, CB_RESETCONTENT, 0, 0);
    CChoicePtr choice = m_pTag->GetChoice();
    const bool selector = m_pTag->GetId() == VDXP_WINDOW;
    // Stays -1 when no item matches, which makes CB_SETCURSEL clear the selection.
    LRESULT selected = -1;
    for (int32_t i = 0; choice && i < choice->GetCount(); ++i) {
      if (selector && !InWindowRange(m_pDialog->GetSetting(), choice->GetLong(i))) continue;
      CStr text = m_pTag->GetChoiceText(i);
      LRESULT item = SendMessageA(m_hWnd, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(static_cast<const char*>(text)));
      if (item < 0) continue;
      // Keeps the choice index, because skipped or sorted entries make it differ from the row.
      // With window values -2 to 2 and no back windows, choice index 2 becomes row 0. OnCommand
      // relies on this number.
      SendMessageA(m_hWnd, CB_SETITEMDATA, item, i);
      if (std::strcmp(text, current) == 0) selected = item;
    }
    SendMessageA(m_hWnd, CB_SETCURSEL, WPARAM(selected), 0);
  }
  CommonUpdate();
}

LRESULT CVdxCtrlComboBox::OnCommand(int code, int) {
  // Rebuilding as the list opens offers current choices; rebuilding on leaving shows the stored
  // value again.
  if (code == CBN_KILLFOCUS || code == CBN_DROPDOWN) {
    UpdateControl();
  } else if (code == CBN_SELENDOK && m_pTag) {
    LRESULT item = SendMessageA(m_hWnd, CB_GETCURSEL, 0, 0);
    if (item == CB_ERR) return 0;
    int32_t index = int32_t(SendMessageA(m_hWnd, CB_GETITEMDATA, item, 0));
    CChoicePtr choice = m_pTag->GetChoice();
    if (choice) StoreChoice(this, m_pTag, choice.get(), index);
    m_pDialog->RefreshControls();
  }
  return 0;
}

// ---- ComboBoxEx32 ----

bool CVdxCtrlComboBoxEx32::InitializeControl() {
  CVdxCtrl::InitializeControl();
  // The images are loaded at most once per object, and a tag without images counts as success.
  if (m_images.GetHandle() || !m_pTag || !m_pTag->HasChoiceImages()) return true;
  CStr name;
  int32_t width = 0;
  if (!m_pTag->GetChoiceImageList(&name, &width)) {
    if (VdxLogEnabled()) {
      VdxLogPrintf("Cannot get resource name.\n");
      VdxLogPrintf("CVdxCtrlComboBoxEx32::InitializeControl failed\n");
    }
    return false;
  }
  // The width is that of one image and tells how the bitmap is cut up; white becomes the
  // transparent colour.
  HIMAGELIST list = ImageList_LoadImageA(GetDriverModule(), name, width, 0, 0xFFFFFF, IMAGE_BITMAP, LR_DEFAULTCOLOR);
  if (!list) {
    if (VdxLogEnabled()) {
      VdxLogPrintf("ImageList_LoadBitmap failed(%s, %d)\n", static_cast<const char*>(name), int(width));
      VdxLogPrintf("CVdxCtrlComboBoxEx32::InitializeControl failed\n");
    }
    return false;
  }
  // The combo box does not destroy the list it is given, so m_images keeps it and frees it with
  // this object.
  m_images.SetHandle(list);
  SendMessageA(m_hWnd, CBEM_SETIMAGELIST, 0, reinterpret_cast<LPARAM>(list));
  return true;
}

void CVdxCtrlComboBoxEx32::UpdateControl() {
  if (m_pTag) {
    SendMessageA(m_hWnd, CB_RESETCONTENT, 0, 0);
    CChoicePtr choice = m_pTag->GetChoice();
    const VdxLongC current = m_pTag->GetLong(0);
    LRESULT selected = -1;
    for (int32_t i = 0; choice && i < choice->GetCount(); ++i) {
      const VdxLongC value = choice->GetLong(i);
      CStr text = m_pTag->GetChoiceText(i);
      COMBOBOXEXITEMA item = {};
      item.mask = CBEIF_TEXT | CBEIF_IMAGE | CBEIF_SELECTEDIMAGE | CBEIF_LPARAM;
      // -1 appends the item at the end.
      item.iItem = -1;
      item.pszText = const_cast<char*>(static_cast<const char*>(text));
      item.iImage = item.iSelectedImage = m_pTag->GetChoiceImageIndex(value);
      // Holds the value itself, not the choice index as in the plain combo box, so OnCommand can
      // store it without asking the choice again.
      item.lParam = value;
      LRESULT at = SendMessageA(m_hWnd, CBEM_INSERTITEMA, 0, reinterpret_cast<LPARAM>(&item));
      if (at >= 0 && value == current) selected = at;
    }
    SendMessageA(m_hWnd, CB_SETCURSEL, WPARAM(selected), 0);
  }
  CommonUpdate();
}

LRESULT CVdxCtrlComboBoxEx32::OnCommand(int code, int) {
  if (code == CBN_KILLFOCUS || code == CBN_DROPDOWN) {
    UpdateControl();
  } else if (code == CBN_SELENDOK && m_pTag) {
    LRESULT item = SendMessageA(m_hWnd, CB_GETCURSEL, 0, 0);
    if (item == CB_ERR) return 0;
    const long value = long(SendMessageA(m_hWnd, CB_GETITEMDATA, item, 0));
    if (m_pTag->GetType() == 5) {
      // The rational is built from the pair 1 and the item's value: an item of value 200 is handed
      // on as {1, 200}.
      tagRATVAL rat = {1, int32_t(value)};
      StoreRat(rat);
    } else {
      StoreLong(value);
    }
    m_pDialog->RefreshControls();
  }
  return 0;
}

// ---- ScrollBar ----

namespace {

struct Limits {
  VdxLongC minimum, maximum, step;
};

Limits ChoiceLimits(VdxTagBaseC* tag) {
  // These values stand when the tag has no choice: an empty range with step 1.
  Limits l = {0, 0, 1};
  CChoicePtr choice = tag->GetChoice();
  if (choice) {
    l.minimum = choice->GetLong(VDX_CHOICE_FIRST);
    l.maximum = choice->GetLong(VDX_CHOICE_LAST);
    l.step = choice->GetLong(VDX_CHOICE_STEP);
  }
  return l;
}

VdxLongC PageOf(const Limits& l) {
  // A tenth of the range, but at least 1: 0 to 255 gives 25, while 0 to 5 gives 0 and is raised to
  // 1.
  VdxLongC page = (l.maximum - l.minimum) / 10;
  return page < 1 ? 1 : page;
}

}  // namespace

void CVdxCtrlScrollBar::UpdateControl() {
  if (m_pTag) {
    Limits l = ChoiceLimits(m_pTag);
    VdxLongC page = PageOf(l);
    SCROLLINFO info = {sizeof info, SIF_RANGE | SIF_PAGE | SIF_POS};
    info.nMin = l.minimum;
    // A scroll bar stops at nMax - nPage + 1, so the page is added to keep the real maximum within
    // reach. For 0 to 255 with page 25, nMax is 279 and the last position 279 - 25 + 1 = 255.
    info.nMax = l.maximum + page - 1;
    info.nPage = UINT(page);
    info.nPos = m_pTag->GetValidatedLong(0);
    SendMessageA(m_hWnd, SBM_SETSCROLLINFO, m_pTag->IsAvailable() ? TRUE : FALSE, reinterpret_cast<LPARAM>(&info));
  }
  CommonUpdate();
}

LRESULT CVdxCtrlScrollBar::OnScroll(int code, int position) {
  if (!m_pTag) return 0;
  Limits l = ChoiceLimits(m_pTag);
  VdxLongC page = PageOf(l);
  SCROLLINFO info = {sizeof info, SIF_ALL};
  SendMessageA(m_hWnd, SBM_GETSCROLLINFO, 0, reinterpret_cast<LPARAM>(&info));
  int pos = info.nPos;
  switch (code) {
    case SB_LINEUP: pos -= 1; break;
    case SB_LINEDOWN: pos += 1; break;
    case SB_PAGEUP: pos -= page; break;
    case SB_PAGEDOWN: pos += page; break;
    case SB_TOP: pos = l.minimum; break;
    case SB_BOTTOM: pos = info.nMax; break;
    case SB_THUMBPOSITION:
    // The position passed in counts for the two thumb codes only; the other codes start from the
    // bar's current position.
    case SB_THUMBTRACK: pos = position; break;
    default: break;
  }
  if (pos < info.nMin) pos = info.nMin;
  if (pos > info.nMax) pos = info.nMax;
  SCROLLINFO set = {sizeof set, SIF_POS};
  set.nPos = pos;
  SendMessageA(m_hWnd, SBM_SETSCROLLINFO, TRUE, reinterpret_cast<LPARAM>(&set));
  // Read back because the bar limits the position to its last reachable one: 279 in the example of
  // UpdateControl comes back as 255, and that is what gets stored.
  SendMessageA(m_hWnd, SBM_GETSCROLLINFO, 0, reinterpret_cast<LPARAM>(&info));
  StoreLong(info.nPos);
  m_pDialog->RefreshControls();
  return 0;
}

// ---- TrackBar ----

void CVdxCtrlTrackBar::UpdateControl() {
  if (m_pTag) {
    Limits l = ChoiceLimits(m_pTag);
    const VdxLongC value = m_pTag->GetValidatedLong(0);
    // A range of one value is widened by one on each side, so a value of 5 gives 4 to 6 with the
    // thumb in the middle.
    if (l.minimum == l.maximum) {
      l.minimum = value - 1;
      l.maximum = value + 1;
    }
    SendMessageA(m_hWnd, TBM_SETRANGEMAX, FALSE, l.maximum);
    SendMessageA(m_hWnd, TBM_SETRANGEMIN, FALSE, l.minimum);
    SendMessageA(m_hWnd, TBM_SETLINESIZE, 0, l.step);
    SendMessageA(m_hWnd, TBM_SETPAGESIZE, 0, PageOf(l));
    // Set after the range, since the track bar limits a position to the range it has; this call
    // also does the redraw that the range messages left out.
    SendMessageA(m_hWnd, TBM_SETPOS, TRUE, value);
  }
  CommonUpdate();
}

LRESULT CVdxCtrlTrackBar::OnScroll(int, int) {
  if (!m_pTag) return 0;
  // The track bar has already moved its thumb, so the position is asked for and the scroll code
  // ignored.
  StoreLong(long(SendMessageA(m_hWnd, TBM_GETPOS, 0, 0)));
  m_pDialog->RefreshControls();
  return 0;
}

// ---- SpinBox ----

void CVdxCtrlSpinBox::UpdateControl() {
  if (m_pTag) {
    Limits l = ChoiceLimits(m_pTag);
    // The 32-bit message is used because UDM_SETRANGE carries 16-bit limits.
    SendMessageA(m_hWnd, UDM_SETRANGE32, WPARAM(l.minimum), LPARAM(l.maximum));
  }
  CommonUpdate();
}

LRESULT CVdxCtrlSpinBox::OnNotify(WPARAM, NMHDR* header) {
  if (!m_pTag || header->code != UDN_DELTAPOS) return 0;
  // The notification comes before the position changes, so the new value is the sum: position 10
  // and change -1 give 9.
  const NMUPDOWN* change = reinterpret_cast<const NMUPDOWN*>(header);
  // Through the validating, per-window store (not the raw set), so no invalid value is kept.
  StoreLong(change->iPos + change->iDelta);
  m_pDialog->RefreshControls();
  return 0;
}

// The caller owns the new object; CVdxDialog deletes it in OnDestroy. Whole names are compared, so
// the order of the two combo box classes does not matter.
CVdxCtrl* CreateControlObject(const char* className) {
  if (lstrcmpiA(className, "Static") == 0) return new CVdxCtrlStatic;
  if (lstrcmpiA(className, "Button") == 0) return new CVdxCtrlButton;
  if (lstrcmpiA(className, "Edit") == 0) return new CVdxCtrlEdit;
  if (lstrcmpiA(className, "ScrollBar") == 0) return new CVdxCtrlScrollBar;
  if (lstrcmpiA(className, "ComboBoxEx32") == 0) return new CVdxCtrlComboBoxEx32;
  if (lstrcmpiA(className, "ComboBox") == 0) return new CVdxCtrlComboBox;
  if (lstrcmpiA(className, "msctls_trackbar32") == 0) return new CVdxCtrlTrackBar;
  if (lstrcmpiA(className, "msctls_updown32") == 0) return new CVdxCtrlSpinBox;
  return nullptr;
}

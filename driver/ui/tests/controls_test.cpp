// The bound controls at work in a running dialog: what they show, what they store and when,
// the value stacks of dialogs and sub-dialogs, the button functions, and the handlers.
#include <windows.h>
#include <commctrl.h>

#include <algorithm>

#include "dialog_fixture.h"
#include "dialog_funcs.h"
#include "tag_typed.h"

namespace {

// The dialog's window belongs to another thread, so the text is fetched by a message that its
// thread must answer. Text beyond 511 characters is cut off.
std::string WindowText(HWND window) {
  char text[512] = "";
  GetWindowTextA(window, text, sizeof text);
  return text;
}

// The first bound window of a class whose caption is `text`.
HWND Captioned(HWND dialog, const char* text) {
  // Looks at the direct children in z-order and compares the raw caption, so `text` must contain
  // the "&" of the access key.
  for (HWND child = GetWindow(dialog, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT))
    if (WindowText(child) == text) return child;
  return nullptr;
}

// A click as the dialog sees it (also on a control its parameter disables), handled when this
// returns.
void Press(HWND dialog, HWND button) {
  // Builds what a button sends to its parent: the control id in the low word, BN_CLICKED in the
  // high word and the button's handle. The button itself receives nothing, so a check box does not
  // change its mark; tests set that with BM_SETCHECK first.
  SendMessageA(dialog, WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(button), BN_CLICKED), reinterpret_cast<LPARAM>(button));
}
// The same for a button that opens a dialog of its own (posted: the test goes on meanwhile).
void PressOpening(HWND dialog, HWND button) {
  // A sent message would return only after the opened dialog had ended, and the test, which has to
  // end it, would wait forever.
  PostMessageA(dialog, WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(button), BN_CLICKED), reinterpret_cast<LPARAM>(button));
}
// Moves the focus to a control of the dialog, as the Tab key does.
void FocusOn(HWND dialog, HWND control) { SendMessageA(dialog, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(control), TRUE); }

// Waits until the dialog's thread has handled what was posted to it before.
void Drain(HWND dialog) { SendMessageA(dialog, WM_NULL, 0, 0); }

using DialogControls = DialogTest;

TEST_F(DialogControls, CaptionsShowTheirTextWithoutKeySuffixAndValueLabelsShowTheValue) {
  HWND page = OpenPage("OTHERPAGE");
  ASSERT_NE(page, nullptr);
  // "De&lay :~KT60,nAutoStartWaitTimerSec": shown without the key when no localizer is bound.
  EXPECT_NE(Captioned(page, "De&lay :"), nullptr);
  EXPECT_EQ(Captioned(page, "De&lay :~KT60"), nullptr);
  // Index 1 is the second Static bound to this parameter: the first is the "De&lay :" label, the
  // second shows the value.
  HWND value = Bound(page, "nAutoStartWaitTimerSec", "Static", 1);
  ASSERT_NE(value, nullptr);
  EXPECT_EQ(WindowText(value), std::string(setting["nAutoStartWaitTimerSec"].GetValueText()));
  // The value label follows the track bar.
  HWND track = Bound(page, "nAutoStartWaitTimerSec", "msctls_trackbar32");
  ASSERT_NE(track, nullptr);
  const LRESULT high = SendMessageA(track, TBM_GETRANGEMAX, 0, 0);
  // TBM_SETPOS moves the thumb without telling the parent, so the scroll message that a user's
  // drag would cause is sent by hand.
  SendMessageA(track, TBM_SETPOS, TRUE, high);
  SendMessageA(page, WM_HSCROLL, MAKEWPARAM(TB_ENDTRACK, 0), reinterpret_cast<LPARAM>(track));
  EXPECT_EQ(WindowText(value), std::string(setting["nAutoStartWaitTimerSec"].GetValueText()));
  PostMessageA(frame, WM_COMMAND, IDCANCEL, 0);
  ASSERT_TRUE(Closed());
  EXPECT_EQ(result, 29);
}

TEST_F(DialogControls, AMissingTemplateShowsItsMessageAndGivesZero) {
  tagDLGLAUNCHINFO launch = {24, nullptr, &setting, 0, nullptr};
  CVdxDialog dialog;
  // Runs on the test's own thread: without a template no modal loop starts, so nothing has to be
  // closed from outside.
  EXPECT_EQ(dialog.DoModal(GetModuleHandleA(nullptr), "ALL", &launch), 0);
  std::vector<MessageBoxes::Box> boxes = MessageBoxes::Seen();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, "Resource cannot find.");
  // "(null)" is what the recording hook writes for a null caption, which keeps it apart from an
  // empty one.
  EXPECT_EQ(boxes[0].caption, "(null)");
  EXPECT_EQ(boxes[0].type, unsigned(MB_OK));
  // No level was pushed.
  EXPECT_THROW(setting.RestoreValue(0), int);
}

// Checks that the dialog opens, shows a caption and ends with OK; the font itself is not read
// back.
TEST_F(DialogControls, ATemplateWithoutFontOpensInTheDialogFont) {
  HWND dialog = Open("NOFONT", "No font");
  ASSERT_NE(dialog, nullptr);
  EXPECT_NE(Captioned(dialog, "Dots pe&r inch :"), nullptr);
  PostMessageA(dialog, WM_COMMAND, IDOK, 0);
  ASSERT_TRUE(Closed());
  EXPECT_EQ(result, IDOK);
}

TEST_F(DialogControls, TrackBarEditAndSpinFollowOneAnother) {
  HWND dialog = Open("SETDIALOG", "Brenvik KT-20/60");
  ASSERT_NE(dialog, nullptr);
  HWND track = Bound(dialog, "nBrightnessDisp", "msctls_trackbar32");
  HWND edit = Bound(dialog, "nBrightnessDisp", "Edit");
  HWND spin = Bound(dialog, "nBrightnessDisp", "msctls_updown32");
  ASSERT_TRUE(track && edit && spin);
  VdxTagBaseC& tag = setting["nBrightnessDisp"];
  const LRESULT low = SendMessageA(track, TBM_GETRANGEMIN, 0, 0);
  // The track bar stores its position; the edit box shows it.
  SendMessageA(track, TBM_SETPOS, TRUE, low + 3);
  // TB_THUMBPOSITION carries the position in the high word, so it must agree with the thumb set
  // just before.
  SendMessageA(dialog, WM_HSCROLL, MAKEWPARAM(TB_THUMBPOSITION, low + 3), reinterpret_cast<LPARAM>(track));
  EXPECT_EQ(tag.GetLong(0), low + 3);
  EXPECT_EQ(WindowText(edit), std::string(tag.GetValueText()));
  // The spin control one step up: the value, the track bar and the edit box follow.
  NMUPDOWN change = {};
  change.hdr.hwndFrom = spin;
  change.hdr.idFrom = UINT_PTR(GetDlgCtrlID(spin));
  // UDN_DELTAPOS announces a step before it is taken: iPos is the present position and iDelta the
  // wanted change, here from low + 3 to low + 4.
  change.hdr.code = UINT(UDN_DELTAPOS);
  change.iPos = low + 3;
  change.iDelta = 1;
  SendMessageA(dialog, WM_NOTIFY, change.hdr.idFrom, reinterpret_cast<LPARAM>(&change));
  EXPECT_EQ(tag.GetLong(0), low + 4);
  EXPECT_EQ(SendMessageA(track, TBM_GETPOS, 0, 0), low + 4);
  EXPECT_EQ(WindowText(edit), std::string(tag.GetValueText()));
  // A spin past the range is refused by the validating store: the value stays legal.
  change.iPos = int(SendMessageA(track, TBM_GETRANGEMAX, 0, 0));
  change.iDelta = 1000;
  SendMessageA(dialog, WM_NOTIFY, change.hdr.idFrom, reinterpret_cast<LPARAM>(&change));
  EXPECT_LE(tag.GetLong(0), SendMessageA(track, TBM_GETRANGEMAX, 0, 0));
  PostMessageA(dialog, WM_COMMAND, IDOK, 0);
  ASSERT_TRUE(Closed());
  EXPECT_EQ(result, IDOK);
}

// The scroll bar's range runs a page past the choice's last value; a page is a tenth of the range.
TEST_F(DialogControls, TheScrollBarPagesByATenthOfTheRange) {
  // Example for a choice from 0 to 100: a page is 100 / 10 = 10 and nMax is 100 + 10 - 1 = 109. A
  // scroll bar's thumb stops at nMax - nPage + 1, which is 100 again, so the last value can be
  // reached but not passed.
  HWND dialog = Open("SCROLLTEST", "Scroll test");
  ASSERT_NE(dialog, nullptr);
  HWND bar = Bound(dialog, "nBrightnessDisp", "ScrollBar");
  ASSERT_NE(bar, nullptr);
  VdxTagBaseC& tag = setting["nBrightnessDisp"];
  CChoicePtr choice = tag.GetChoice();
  ASSERT_TRUE(choice);
  const VdxLongC first = choice->GetLong(VDX_CHOICE_FIRST), last = choice->GetLong(VDX_CHOICE_LAST);
  ASSERT_GE(last - first, 20);  // a page of more than one step
  const VdxLongC page = (last - first) / 10;
  SCROLLINFO info = {sizeof info, SIF_ALL};
  ASSERT_TRUE(GetScrollInfo(bar, SB_CTL, &info));
  EXPECT_EQ(info.nMin, first);
  EXPECT_EQ(info.nMax, last + page - 1);
  EXPECT_EQ(info.nPage, UINT(page));
  EXPECT_EQ(info.nPos, tag.GetLong(0));
  // In the same example the three messages give 0, then 10, then 9. They are sent, not posted, so
  // the value can be read as soon as each call returns.
  SendMessageA(dialog, WM_HSCROLL, MAKEWPARAM(SB_TOP, 0), reinterpret_cast<LPARAM>(bar));
  EXPECT_EQ(tag.GetLong(0), first);
  SendMessageA(dialog, WM_HSCROLL, MAKEWPARAM(SB_PAGEDOWN, 0), reinterpret_cast<LPARAM>(bar));
  EXPECT_EQ(tag.GetLong(0), first + page);
  SendMessageA(dialog, WM_HSCROLL, MAKEWPARAM(SB_LINEUP, 0), reinterpret_cast<LPARAM>(bar));
  EXPECT_EQ(tag.GetLong(0), first + page - 1);
  PostMessageA(dialog, WM_COMMAND, IDCANCEL, 0);
  ASSERT_TRUE(Closed());
}

TEST_F(DialogControls, TypingStoresNothingUntilTheFocusLeaves) {
  HWND dialog = Open("SETDIALOG", "Brenvik KT-20/60");
  ASSERT_NE(dialog, nullptr);
  HWND edit = Bound(dialog, "nEdgeEmphasis", "Edit");
  HWND track = Bound(dialog, "nEdgeEmphasis", "msctls_trackbar32");
  ASSERT_TRUE(edit && track);
  VdxTagBaseC& tag = setting["nEdgeEmphasis"];
  const VdxLongC before = tag.GetLong(0);
  const VdxLongC high = VdxLongC(SendMessageA(track, TBM_GETRANGEMAX, 0, 0));
  // The new value has to differ from the old one, or the test could not tell a stored text from an
  // ignored one.
  const VdxLongC wanted = before == high ? high - 1 : high;
  // The edit box needs the focus before its text changes, since losing the focus is what stores
  // the text.
  FocusOn(dialog, edit);
  Drain(dialog);
  SendMessageA(edit, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(std::to_string(wanted).c_str()));
  // Lets the dialog handle whatever the text change posted, so that an early store would show in
  // the next check.
  Drain(dialog);
  EXPECT_EQ(tag.GetLong(0), before);
  // The focus moves on: the text is stored.
  FocusOn(dialog, track);
  Drain(dialog);
  EXPECT_EQ(tag.GetLong(0), wanted);
  PostMessageA(dialog, WM_COMMAND, IDOK, 0);
  ASSERT_TRUE(Closed());
  EXPECT_EQ(tag.GetLong(0), wanted);
}

TEST_F(DialogControls, OkCommitsTheFocusedEditBox) {
  HWND dialog = Open("SETDIALOG", "Brenvik KT-20/60");
  ASSERT_NE(dialog, nullptr);
  HWND edit = Bound(dialog, "nEdgeEmphasis", "Edit");
  HWND track = Bound(dialog, "nEdgeEmphasis", "msctls_trackbar32");
  ASSERT_TRUE(edit && track);
  const VdxLongC wanted = VdxLongC(SendMessageA(track, TBM_GETRANGEMAX, 0, 0));
  FocusOn(dialog, edit);
  Drain(dialog);
  SendMessageA(edit, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(std::to_string(wanted).c_str()));
  // The command is posted directly, so the focus stays in the edit box, as when Enter is pressed.
  // Nothing else has stored the text by then; the OK handling must do it.
  PostMessageA(dialog, WM_COMMAND, IDOK, 0);
  ASSERT_TRUE(Closed());
  EXPECT_EQ(result, IDOK);
  EXPECT_EQ(setting["nEdgeEmphasis"].GetLong(0), wanted);
}

TEST_F(DialogControls, ACheckBoxWithBothSidesSelectedReachesEveryWindow) {
  // The test depends on a selector of 0, the state in which one click is meant for both sides.
  ASSERT_EQ(setting.GetWindowSelector()->GetLong(0), 0);
  VdxTagBaseC& tag = setting["bSmoothingFilter"];
  const VdxWindowMap* map = tag.GetWindowMapRecord();
  ASSERT_NE(map, nullptr);
  // With a single window the loop below could not show that the change spreads.
  ASSERT_GT(map->windowCount, 1);
  HWND dialog = Open("SETDIALOGEX", "Brenvik KT-20/60");
  ASSERT_NE(dialog, nullptr);
  HWND check = Bound(dialog, "bSmoothingFilter", "Button");
  ASSERT_NE(check, nullptr);
  // BM_SETCHECK changes the mark without a BN_CLICKED, so the click is sent separately after it.
  SendMessageA(check, BM_SETCHECK, BST_CHECKED, 0);
  Press(dialog, check);
  Drain(dialog);
  // The map gives the first window and a count; a lowest window of -1 and a count of 3 would mean
  // windows -1, 0 and 1.
  for (int32_t w = map->lowestWindow; w < map->lowestWindow + map->windowCount; ++w)
    EXPECT_EQ(tag.WindowGetLong(w, 0), 1) << "window " << w;
  EXPECT_EQ(setting.GetWindowSelector()->GetLong(0), 0);
  PostMessageA(dialog, WM_COMMAND, IDOK, 0);
  ASSERT_TRUE(Closed());
}

TEST_F(DialogControls, CancelRestoresEveryChangeAlsoThoseOfAConfirmedSubDialog) {
  // The local names do not match the parameters: `erase` is bSmoothingFilter and `ocr` is
  // bDeskewByImage. Both must start at 0, so that a restored value differs from the 1 set in the
  // dialogs.
  VdxTagBaseC& erase = setting["bSmoothingFilter"];
  VdxTagBaseC& ocr = setting["bDeskewByImage"];
  ASSERT_EQ(erase.GetLong(0), 0);
  ASSERT_EQ(ocr.GetLong(0), 0);
  HWND dialog = Open("SETDIALOGEX", "Brenvik KT-20/60");
  ASSERT_NE(dialog, nullptr);
  HWND check = Bound(dialog, "bSmoothingFilter", "Button");
  SendMessageA(check, BM_SETCHECK, BST_CHECKED, 0);
  Press(dialog, check);
  Drain(dialog);
  EXPECT_EQ(erase.GetLong(0), 1);
  // "M&ore..." opens MOREDIALOG, where deskewing goes on and OK confirms it.
  PressOpening(dialog, Captioned(dialog, "M&ore..."));
  HWND sub = nullptr;
  // The sub-dialog runs on the same thread as its parent, so the same thread id finds it.
  ASSERT_TRUE(kt_test::AwaitedWindow(ui->Id(), "Advanced Settings", &sub));
  HWND ocrCheck = Bound(sub, "bDeskewByImage", "Button");
  ASSERT_NE(ocrCheck, nullptr);
  SendMessageA(ocrCheck, BM_SETCHECK, BST_CHECKED, 0);
  Press(sub, ocrCheck);
  PostMessageA(sub, WM_COMMAND, IDOK, 0);
  // The parent is asked again only after the sub-dialog's window is gone; the value read next is
  // then the one that its OK left behind.
  ASSERT_TRUE(kt_test::AwaitedGone(sub, "the advanced settings"));
  Drain(dialog);
  EXPECT_EQ(ocr.GetLong(0), 1);
  PostMessageA(dialog, WM_COMMAND, IDCANCEL, 0);
  ASSERT_TRUE(Closed());
  EXPECT_EQ(result, IDCANCEL);
  EXPECT_EQ(erase.GetLong(0), 0);
  EXPECT_EQ(ocr.GetLong(0), 0);
  EXPECT_THROW(setting.RestoreValue(0), int);  // every level was dropped again
}

TEST_F(DialogControls, TheWindowSelectorListsOnlyTheScannersWindows) {
  setting["lWindowCountFront"].SetLong(2, 0);
  // Makes sure the count of 2 passes validation, because the limits expected below rest on it.
  ASSERT_EQ(setting["lWindowCountFront"].GetValidatedLong(0), 2);
  // The back windows (185) as the parameter has them here (none while scanning one side).
  const VdxLongC back = setting["lWindowCountBackApi"].GetValidatedLong(0);
  HWND dialog = Open("SETDIALOGDEBUG", "Brenvik KT-20/60");
  ASSERT_NE(dialog, nullptr);
  HWND list = Bound(dialog, "lWindow", "ComboBox");
  ASSERT_NE(list, nullptr);
  std::vector<std::string> items;
  // The texts are read from the list box itself, to be compared with what the parameter's choice
  // should leave after filtering.
  for (LRESULT i = 0; i < SendMessageA(list, CB_GETCOUNT, 0, 0); ++i) {
    char text[128] = "";
    SendMessageA(list, CB_GETLBTEXT, i, reinterpret_cast<LPARAM>(text));
    items.push_back(text);
  }
  CChoicePtr choice = setting["lWindow"].GetChoice();
  std::vector<std::string> expected;
  for (int32_t i = 0; i < choice->GetCount(); ++i) {
    VdxLongC v = choice->GetLong(i);
    // Back windows are negative, front windows positive, and 0 is always listed. With `back` = 2
    // the values -2 to 2 remain, five items, which is back + 3; with no back windows 0, 1 and 2
    // remain.
    if (v >= -back && v <= 2) expected.push_back(std::string(setting["lWindow"].GetChoiceText(i)));
  }
  EXPECT_EQ(items, expected);
  EXPECT_EQ(items.size(), size_t(back + 3));
  // Shows that the filter left something out; without it the test would also pass on an unfiltered
  // list.
  EXPECT_LT(items.size(), size_t(choice->GetCount()));
  PostMessageA(dialog, WM_COMMAND, IDCANCEL, 0);
  ASSERT_TRUE(Closed());
}

TEST_F(DialogControls, TheBitmapComboBoxShowsTheModePictures) {
  HWND dialog = Open("MODETEST", "Mode test");
  ASSERT_NE(dialog, nullptr);
  HWND combo = Bound(dialog, "lMode", "ComboBoxEx32");
  ASSERT_NE(combo, nullptr);
  auto* control = dynamic_cast<CVdxCtrlComboBoxEx32*>(GetControlFromWindow(combo));
  ASSERT_NE(control, nullptr);
  ASSERT_NE(control->GetImageList(), nullptr);
  EXPECT_EQ(ImageList_GetImageCount(control->GetImageList()), 5);
  CChoicePtr choice = setting["lMode"].GetChoice();
  ASSERT_EQ(SendMessageA(combo, CB_GETCOUNT, 0, 0), choice->GetCount());
  for (int32_t i = 0; i < choice->GetCount(); ++i) {
    COMBOBOXEXITEMA item = {};
    char text[128] = "";
    item.mask = CBEIF_TEXT | CBEIF_IMAGE | CBEIF_LPARAM;
    item.iItem = i;
    item.pszText = text;
    item.cchTextMax = sizeof text;
    ASSERT_TRUE(SendMessageA(combo, CBEM_GETITEMA, 0, reinterpret_cast<LPARAM>(&item)));
    EXPECT_EQ(item.lParam, choice->GetLong(i));
    // The picture is looked up by the choice's value, the text by its index; the two must not be
    // swapped when the values do not run from 0.
    EXPECT_EQ(item.iImage, setting["lMode"].GetChoiceImageIndex(choice->GetLong(i)));
    EXPECT_EQ(std::string(text), std::string(setting["lMode"].GetChoiceText(i)));
  }
  // Choosing the last item stores its value.
  const LRESULT last = SendMessageA(combo, CB_GETCOUNT, 0, 0) - 1;
  // CB_SETCURSEL sends no notification, so the CBN_SELENDOK of a user's choice is sent by hand.
  SendMessageA(combo, CB_SETCURSEL, last, 0);
  SendMessageA(dialog, WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(combo), CBN_SELENDOK), reinterpret_cast<LPARAM>(combo));
  EXPECT_EQ(setting["lMode"].GetLong(0), choice->GetLong(int32_t(last)));
  PostMessageA(dialog, WM_COMMAND, IDOK, 0);
  ASSERT_TRUE(Closed());
}

// Stands in for the popup menu and returns the chosen command id. It picks 101 only if that item
// has the expected label, otherwise 0, so a renumbered menu does not pass by chance.
int ChooseCounterWithCharacters(HMENU menu, HWND) {
  char label[128] = "";
  GetMenuStringA(menu, 101, label, sizeof label, MF_BYCOMMAND);
  return std::string(label) == "Counter with number of characters" ? 101 : 0;
}

TEST_F(DialogControls, SpecialInsertsTheCounterTokenAndSelectsItsHash) {
  // Set before the button is pressed, as the menu would otherwise wait for a user. It is cleared
  // at the end so that the hook does not stay for later tests.
  SetMenuChoiceHook(&ChooseCounterWithCharacters);
  setting["bImprint"].SetLong(1, 0);
  setting["strImprint"].SetAscii("AB");
  HWND dialog = Open("ADDONDIALOG", "Imprinter Settings");
  ASSERT_NE(dialog, nullptr);
  HWND edit = Bound(dialog, "strImprint", "Edit");
  ASSERT_NE(edit, nullptr);
  // An empty selection at 1 puts the caret after "A", so the token goes between the two letters.
  SendMessageA(edit, EM_SETSEL, 1, 1);  // between "A" and "B"
  Press(dialog, Captioned(dialog, "S&pecial"));
  EXPECT_EQ(std::string(setting["strImprint"].GetAscii()), "A<C#>B");
  std::vector<MessageBoxes::Box> boxes = MessageBoxes::Seen();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, "Please replace '#' with a number between 1 and 32.");
  EXPECT_EQ(boxes[0].caption, "Imprinter string");
  EXPECT_EQ(boxes[0].type, unsigned(MB_ICONINFORMATION));
  EXPECT_EQ(boxes[0].owner, dialog);
  DWORD start = 0, end = 0;
  SendMessageA(edit, EM_GETSEL, reinterpret_cast<WPARAM>(&start), reinterpret_cast<LPARAM>(&end));
  // In "A<C#>B" the characters before "#" are A, < and C, so it has index 3 and the selection runs
  // from 3 to 4. The user's next key then replaces it.
  EXPECT_EQ(std::min(start, end), 3u);  // "A<C" before it
  EXPECT_EQ(std::max(start, end), 4u);
  PostMessageA(dialog, WM_COMMAND, IDCANCEL, 0);
  ASSERT_TRUE(Closed());
  SetMenuChoiceHook(nullptr);
}

TEST_F(DialogControls, AWrongImprintTextKeepsTheImprinterDialogOpen) {
  setting["bImprint"].SetLong(1, 0);
  setting["bImpStr"].SetLong(1, 0);
  HWND dialog = Open("ADDONDIALOG", "Imprinter Settings");
  ASSERT_NE(dialog, nullptr);
  HWND edit = Bound(dialog, "strImprint", "Edit");
  ASSERT_NE(edit, nullptr);
  SendMessageA(edit, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(std::string(80, 'W').c_str()));
  FocusOn(dialog, edit);
  Drain(dialog);
  // Sent, not posted: when the call returns the OK has been handled, and IsWindow tells whether
  // the dialog refused to close.
  SendMessageA(dialog, WM_COMMAND, IDOK, 0);
  EXPECT_TRUE(IsWindow(dialog));
  std::vector<MessageBoxes::Box> boxes = MessageBoxes::Seen();
  ASSERT_FALSE(boxes.empty());
  // This caption is written by MessageBoxes::Warning alone, so the message came through the
  // conversions' warning hook and not from an ordinary message box.
  EXPECT_EQ(boxes.back().caption, "(warning)");
  // A legal text is accepted.
  SendMessageA(edit, WM_SETTEXT, 0, reinterpret_cast<LPARAM>("OK<C>"));
  PostMessageA(dialog, WM_COMMAND, IDOK, 0);
  ASSERT_TRUE(Closed());
  EXPECT_EQ(result, IDOK);
  EXPECT_EQ(std::string(setting["strImprint"].GetAscii()), "OK<C>");
}

TEST_F(DialogControls, DefaultsResetEveryWindowAndLeaveTheSelectorAtZero) {
  VdxTagBaseC& tag = setting["bSmoothingFilter"];
  const VdxWindowMap* map = tag.GetWindowMapRecord();
  ASSERT_NE(map, nullptr);
  // Every window starts at 1, so a window that the defaults skip would show. WindowSetLong takes
  // the value first and the window second, while WindowGetLong takes the window first.
  for (int32_t w = map->lowestWindow; w < map->lowestWindow + map->windowCount; ++w) tag.WindowSetLong(1, w, 0);
  HWND dialog = Open("SETDIALOG", "Brenvik KT-20/60");
  ASSERT_NE(dialog, nullptr);
  Press(dialog, Captioned(dialog, "&Default"));
  Drain(dialog);
  for (int32_t w = map->lowestWindow; w < map->lowestWindow + map->windowCount; ++w)
    EXPECT_EQ(tag.WindowGetLong(w, 0), 0) << "window " << w;
  EXPECT_EQ(setting.GetWindowSelector()->GetLong(0), 0);
  PostMessageA(dialog, WM_COMMAND, IDOK, 0);
  ASSERT_TRUE(Closed());
}

// The expected pairs fit a factor times 10000, cut to an integer and reduced: 2.2 gives
// 22000/10000, which is 11/5. The float 0.45 lies just below 0.45, so it gives 4499, which shares
// no divisor with 10000. Rounding would give 4500, or 9/20. The denominator stays positive for a
// negative factor, and 0.00001 ends as 0/1.
TEST(GammaFactor, IsWrittenBackAsTheTruncatedReducedFraction) {
  struct Case {
    float factor;
    int32_t numerator, denominator;
  } cases[] = {{2.2f, 11, 5}, {0.45f, 4499, 10000}, {0.0f, 0, 1}, {-0.5f, -1, 2}, {1.0f, 1, 1}, {0.00001f, 0, 1}};
  for (const Case& c : cases) {
    // -7 is not among the expected results, so an output that is never written makes the test
    // fail.
    int32_t n = -7, d = -7;
    GammaFactorToFraction(c.factor, &n, &d);
    EXPECT_EQ(n, c.numerator) << c.factor;
    EXPECT_EQ(d, c.denominator) << c.factor;
  }
}

}  // namespace

/*
 * Implements the pages of a setup dialog for imaging, endorsing, OCR and MICR options. On opening,
 * a page loads stored options into its controls, filling in defaults or limits where values are
 * unset or out of range; its OnOK writes them back through the shared m_varrow object. The imaging
 * page also keeps six records in memory, because one set of controls shows whichever image is
 * selected in the list. Change handlers update those records at once, while nothing is stored
 * before OnOK. Some writes report failure and end the saving early, so their order matters.
 */
#include "settings_dlg.h"

#include <commctrl.h>

#include <cstdlib>
#include <vector>

#include "flex_resource.h"

namespace {

// Parallel to kResolutionTexts: the text is what the user sees, the number is attached to the
// combo item and is what gets stored.
const int kResolutions[] = {100, 120, 200, 300};
const char* const kResolutionTexts[] = {"100", "120", "200", "300*"};
const char* const kBitonalModes[] = {"Normal", "Dither", "FineTextFiltering"};
const char* const kGrayModes[] = {"4Bit", "8Bit"};
// This table, kSections and kNames share the record index 0 to 5, front before rear within each
// kind. Reordering one of them alone would store one image's settings under another's keys.
const char* const kNeedKeys[] = {"NeedFrontImage1", "NeedRearImage1", "NeedFrontImage2",
                                 "NeedRearImage2",  "NeedFrontImage3", "NeedRearImage3"};
const char* const kSections[] = {"FrontBitonalImage",   "RearBitonalImage", "FrontGrayscaleImage",
                                 "RearGrayscaleImage", "FrontColorImage",  "RearColorImage"};
const char* const kNames[] = {"Front Bitonal", "Rear Bitonal", "Front Grayscale", "Rear Grayscale", "Front Color", "Rear Color"};

int Clamp(int v, int low, int high) { return v < low ? low : v > high ? high : v; }

AString Decimal(int v) {
  AString s;
  s.Format("%d", v);
  return s;
}

}  // namespace

// Shows the error text itself, so a caller that gets false just has to stop. WriteDrv does the
// same for driver options.
bool CSettingsPage::WriteGen(const char* section, const char* key, const char* value) {
  if (m_varrow->SetGenericOption(section, key, value)) return true;
  FrameMessageBox(AString("Couldn't set a generic option.  Is your file read-only?\r\n") + m_varrow->GetGenericOptionError());
  return false;
}

bool CSettingsPage::WriteDrv(const char* section, const char* key, const char* value) {
  if (m_varrow->SetDriverOption(section, key, value)) return true;
  FrameMessageBox(AString("Couldn't set a driver option.  Is your file read-only?\r\n") + m_varrow->GetDriverOptionError());
  return false;
}

// ---- imaging ----

KT_BEGIN_MESSAGES(CImagingSettings, CSettingsPage)
  KT_ON_NOTIFICATION(LBN_SELCHANGE, IDC_IMG_LIST, OnListSelect)
  KT_ON_COMMAND(IDC_IMG_ENABLED, OnEnabled)
  KT_ON_NOTIFICATION(CBN_SELCHANGE, IDC_IMG_RESOLUTION, OnResolution)
  KT_ON_NOTIFICATION(CBN_SELCHANGE, IDC_IMG_BITONAL_MODE, OnBitonalMode)
  KT_ON_NOTIFICATION(CBN_SELCHANGE, IDC_IMG_GRAY_MODE, OnGrayMode)
  KT_ON_COMMAND(IDC_IMG_DEFAULTS, OnUseDefaults)
  KT_ON_HSCROLL(OnHScroll)
KT_END_MESSAGES()

CImagingSettings::CImagingSettings(CVarrow* varrow) : CSettingsPage(IDD_SETTINGS_IMAGING, varrow) { Defaults(); }

// An image's settings when nothing is stored: what the plug-in does with them unset (200 dpi;
// 256 grey levels; text enhancement at the middle brightness).
void CImagingSettings::Defaults() {
  for (int i = 0; i < 6; ++i) {
    // Records come in pairs: 0 and 1 are bitonal, 2 and 3 grayscale, 4 and 5 color. Index 3 gives
    // kind 1, hence "Rear Grayscale" with mode "8Bit". Color has no mode, so its text stays empty.
    const int kind = i / 2;
    m_records[i] = {kNames[i], kind, kind == 0, 200, kind == 0 ? "FineTextFiltering" : kind == 1 ? "8Bit" : "", 128};
  }
}

// The range has to be set before the position, since a trackbar forces a position into its current
// range. The edit gets the value as passed, so callers limit it beforehand.
void CImagingSettings::SetSlider(int slider, int edit, int low, int high, int value) {
  SendMessageA(Item(slider), TBM_SETRANGE, TRUE, MAKELPARAM(low, high));
  SendMessageA(Item(slider), TBM_SETPOS, TRUE, value);
  SetItemText(edit, Decimal(value));
}

BOOL CImagingSettings::OnInitDialog() {
  CSettingsPage::OnInitDialog();
  Defaults();
  for (int i = 0; i < 4; ++i) {
    // The item data goes to the index that CB_ADDSTRING returns, which holds whether or not the
    // combo sorts its items.
    const LRESULT at = SendMessageA(Item(IDC_IMG_RESOLUTION), CB_ADDSTRING, 0, LPARAM(kResolutionTexts[i]));
    SendMessageA(Item(IDC_IMG_RESOLUTION), CB_SETITEMDATA, WPARAM(at), kResolutions[i]);
  }
  for (const char* m : kBitonalModes) SendMessageA(Item(IDC_IMG_BITONAL_MODE), CB_ADDSTRING, 0, LPARAM(m));
  for (const char* m : kGrayModes) SendMessageA(Item(IDC_IMG_GRAY_MODE), CB_ADDSTRING, 0, LPARAM(m));
  for (const char* e : {"1", "2", "3", "4", "5"}) SendMessageA(Item(IDC_IMG_EDGE), CB_ADDSTRING, 0, LPARAM(e));
  // Set once here; ApplyBrightnessRule later moves the position only, as the value changes with
  // the selected record.
  SendMessageA(Item(IDC_IMG_BRIGHT_SLIDER), TBM_SETRANGE, TRUE, MAKELPARAM(1, 255));

  // Supplies the default shown for an option that has no stored text. The default becomes a stored
  // value once OnOK runs.
  auto stored = [&](const char* key, const char* fallback) {
    const AString v = Drv("Imaging", key);
    return v.IsEmpty() ? AString(fallback) : v;
  };
  const AString edge = stored("EdgeEmphasis", "3");
  // A stored value outside the list is not found, and the resulting -1 clears the selection. OnOK
  // then writes "-1", which again shows as no selection next time.
  SendMessageA(Item(IDC_IMG_EDGE), CB_SETCURSEL, WPARAM(SendMessageA(Item(IDC_IMG_EDGE), CB_FINDSTRINGEXACT, WPARAM(-1), LPARAM(edge.c_str()))), 0);
  int jpeg = atoi(stored("JpegQuality", "75"));
  // Text that isn't a number comes out of atoi as 0 and so becomes 1; 150 becomes 100.
  jpeg = jpeg <= 0 ? 1 : jpeg > 100 ? 100 : jpeg;
  SetSlider(IDC_IMG_JPEG_SLIDER, IDC_IMG_JPEG, 1, 100, jpeg);
  SetSlider(IDC_IMG_FCONTRAST_SLIDER, IDC_IMG_FCONTRAST, 0, 7, Clamp(atoi(stored("FrontContrast", "4")), 0, 7));
  SetSlider(IDC_IMG_RCONTRAST_SLIDER, IDC_IMG_RCONTRAST, 0, 7, Clamp(atoi(stored("BackContrast", "4")), 0, 7));
  SetSlider(IDC_IMG_FBRIGHT_SLIDER, IDC_IMG_FBRIGHT, 1, 255, Clamp(atoi(stored("FrontBrightness", "128")), 1, 255));
  SetSlider(IDC_IMG_RBRIGHT_SLIDER, IDC_IMG_RBRIGHT, 1, 255, Clamp(atoi(stored("BackBrightness", "128")), 1, 255));
  Check(IDC_IMG_AUTOSIZE, IsTrue(stored("Autosize", "true")));
  Check(IDC_IMG_BGERASE, IsTrue(stored("BackgroundErase", "false")));
  Check(IDC_IMG_NEGATIVE, IsTrue(stored("Negative", "false")));
  Check(IDC_IMG_DESKEW, IsTrue(stored("Deskew", "false")));
  // One box stands for two options and is checked when both are true. OnOK writes its state to
  // both.
  Check(IDC_IMG_IQA, IsTrue(Gen("OptionalDevices", "NeedIQA")) && IsTrue(Gen("OptionalDevices", "NeedIQAUpstream")));

  for (int i = 0; i < 6; ++i) {
    ImageRecord& r = m_records[i];
    const AString resolution = Drv(kSections[i], "Resolution");
    if (!resolution.IsEmpty()) {
      const int v = atoi(resolution);
      // An unset resolution keeps the 200 from Defaults, but a stored number outside the list
      // falls back to 100: 240 shows as 100.
      r.resolution = (v == 100 || v == 120 || v == 200 || v == 300) ? v : 100;
    }
    // Read without a fallback, so the stored option replaces the enabled state that Defaults gave
    // the record.
    r.enabled = IsTrue(Gen("OptionalDevices", kNeedKeys[i]));
    if (r.kind == 0) {
      const AString mode = Drv(kSections[i], "ImageMode");
      // The comparison ignores case but the record takes the table's spelling. A name not in the
      // table leaves the default mode in place.
      for (const char* m : kBitonalModes)
        if (mode.CompareNoCase(m) == 0) r.mode = m;
      const AString bright = Drv(kSections[i], "TextEnhancedBrightness");
      if (!bright.IsEmpty()) {
        const int v = atoi(bright);
        // Out-of-range values return to the middle instead of the nearest limit: 300 becomes 128,
        // not 255.
        r.brightness = v < 0 || v > 255 ? 128 : v;
      }
    } else if (r.kind == 1) {
      const AString mode = Drv(kSections[i], "ImageMode");
      for (const char* m : kGrayModes)
        if (mode.CompareNoCase(m) == 0) r.mode = m;
    }
  }
  // The order matters: ShowRecord finds its record through the list's selection, which exists only
  // after the list is filled and an item is selected.
  FillList();
  SendMessageA(Item(IDC_IMG_LIST), LB_SETCURSEL, 0, 0);
  ShowRecord();
  return TRUE;
}

// Resetting the list also drops its selection, so callers select an item again afterwards. The
// record index travels as item data, which keeps the link to m_records independent of list
// positions.
void CImagingSettings::FillList() {
  SendMessageA(Item(IDC_IMG_LIST), LB_RESETCONTENT, 0, 0);
  for (int i = 0; i < 6; ++i) {
    AString entry = m_records[i].name;
    if (m_records[i].enabled) entry += " (enabled)";
    const LRESULT at = SendMessageA(Item(IDC_IMG_LIST), LB_ADDSTRING, 0, LPARAM(entry.c_str()));
    SendMessageA(Item(IDC_IMG_LIST), LB_SETITEMDATA, WPARAM(at), i);
  }
}

// Returns the record index held by the selected item, not its position, or -1 when nothing is
// selected. Handlers test for that before indexing m_records.
int CImagingSettings::SelectedRecord() const {
  const LRESULT at = SendMessageA(Item(IDC_IMG_LIST), LB_GETCURSEL, 0, 0);
  if (at < 0) return -1;
  return int(SendMessageA(Item(IDC_IMG_LIST), LB_GETITEMDATA, WPARAM(at), 0));
}

void CImagingSettings::ShowRecord() {
  const int i = SelectedRecord();
  if (i < 0 || i > 5) return;
  const ImageRecord& r = m_records[i];
  // A general pass for all kinds; the branches below then override it for controls that a kind
  // doesn't use, so they must come after it.
  for (int id : {IDC_IMG_RESOLUTION_LABEL, IDC_IMG_RESOLUTION, IDC_IMG_MODE_LABEL, IDC_IMG_MODE_LABEL2, IDC_IMG_BITONAL_MODE})
    EnableItem(id, r.enabled);
  Check(IDC_IMG_ENABLED, r.enabled);
  // Uses the table index as the combo index. That works even in a sorted combo, because the texts
  // are already in ascending order.
  for (int k = 0; k < 4; ++k)
    if (kResolutions[k] == r.resolution) SendMessageA(Item(IDC_IMG_RESOLUTION), CB_SETCURSEL, WPARAM(k), 0);
  AString caption;
  caption.Format("%s Settings", r.name);
  SetItemText(IDC_IMG_GROUP, caption);
  if (r.kind == 0) {
    ShowWindow(Item(IDC_IMG_BITONAL_MODE), SW_SHOW);
    ShowWindow(Item(IDC_IMG_GRAY_MODE), SW_HIDE);
    SendMessageA(Item(IDC_IMG_BITONAL_MODE), CB_SETCURSEL,
                 WPARAM(SendMessageA(Item(IDC_IMG_BITONAL_MODE), CB_FINDSTRINGEXACT, WPARAM(-1), LPARAM(r.mode.c_str()))), 0);
    // Must follow the selection of the mode above, since the rule reads the combo's text and not
    // the record.
    ApplyBrightnessRule();
  } else if (r.kind == 1) {
    ShowWindow(Item(IDC_IMG_BITONAL_MODE), SW_HIDE);
    ShowWindow(Item(IDC_IMG_GRAY_MODE), SW_SHOW);
    EnableItem(IDC_IMG_GRAY_MODE, r.enabled);
    SendMessageA(Item(IDC_IMG_GRAY_MODE), CB_SETCURSEL,
                 WPARAM(SendMessageA(Item(IDC_IMG_GRAY_MODE), CB_FINDSTRINGEXACT, WPARAM(-1), LPARAM(r.mode.c_str()))), 0);
    for (int id : {IDC_IMG_BRIGHT_LABEL, IDC_IMG_BRIGHT, IDC_IMG_BRIGHT_SLIDER}) EnableItem(id, false);
  } else {
    ShowWindow(Item(IDC_IMG_BITONAL_MODE), SW_SHOW);
    // A color image has no mode to choose: the bitonal combo stays visible as a disabled control
    // and the gray one is hidden.
    EnableItem(IDC_IMG_BITONAL_MODE, false);
    ShowWindow(Item(IDC_IMG_GRAY_MODE), SW_HIDE);
    for (int id : {IDC_IMG_BRIGHT_LABEL, IDC_IMG_BRIGHT, IDC_IMG_BRIGHT_SLIDER}) EnableItem(id, false);
  }
}

// Brightness applies to "FineTextFiltering" alone. For other modes the controls are disabled and
// the record keeps its value, which reappears when that mode is chosen again.
void CImagingSettings::ApplyBrightnessRule() {
  const int i = SelectedRecord();
  if (i < 0) return;
  const bool fine = GetItemText(IDC_IMG_BITONAL_MODE) == "FineTextFiltering";
  for (int id : {IDC_IMG_BRIGHT_LABEL, IDC_IMG_BRIGHT, IDC_IMG_BRIGHT_SLIDER}) EnableItem(id, fine);
  if (fine) {
    SendMessageA(Item(IDC_IMG_BRIGHT_SLIDER), TBM_SETPOS, TRUE, m_records[i].brightness);
    SetItemText(IDC_IMG_BRIGHT, Decimal(m_records[i].brightness));
  }
}

void CImagingSettings::OnListSelect() { ShowRecord(); }

void CImagingSettings::OnEnabled() {
  const int i = SelectedRecord();
  if (i < 0) return;
  m_records[i].enabled = Checked(IDC_IMG_ENABLED);
  const HWND list = Item(IDC_IMG_LIST);
  const LRESULT at = SendMessageA(list, LB_GETCURSEL, 0, 0);
  // A list box can't rename an item, so it is deleted and added again with the new text. Its item
  // data and selection are lost with it and are restored below, at the index returned for the new
  // item, which may differ from the old one.
  SendMessageA(list, LB_DELETESTRING, WPARAM(at), 0);
  AString entry = m_records[i].name;
  if (m_records[i].enabled) entry += " (enabled)";
  const LRESULT added = SendMessageA(list, LB_ADDSTRING, 0, LPARAM(entry.c_str()));
  SendMessageA(list, LB_SETITEMDATA, WPARAM(added), i);
  SendMessageA(list, LB_SETCURSEL, WPARAM(added), 0);
  ShowRecord();
}

void CImagingSettings::OnResolution() {
  const int i = SelectedRecord();
  const LRESULT at = SendMessageA(Item(IDC_IMG_RESOLUTION), CB_GETCURSEL, 0, 0);
  // Takes the number from the item data, so a text such as "300*" needs no parsing.
  if (i >= 0 && at >= 0) m_records[i].resolution = int(SendMessageA(Item(IDC_IMG_RESOLUTION), CB_GETITEMDATA, WPARAM(at), 0));
}

void CImagingSettings::OnBitonalMode() {
  const int i = SelectedRecord();
  // The kind is checked so that a mode name from this combo can't end up in a grayscale or color
  // record.
  if (i >= 0 && m_records[i].kind == 0) m_records[i].mode = GetItemText(IDC_IMG_BITONAL_MODE);
  ApplyBrightnessRule();
}

void CImagingSettings::OnGrayMode() {
  const int i = SelectedRecord();
  if (i >= 0 && m_records[i].kind == 1) m_records[i].mode = GetItemText(IDC_IMG_GRAY_MODE);
}

// All sliders of the page arrive here and are told apart by window handle. Their edits follow the
// position; brightness is also kept in the selected record, while the other values live in the
// controls until OnOK reads the edits.
void CImagingSettings::OnHScroll(UINT, UINT, HWND bar) {
  const struct {
    int slider, edit;
  } pairs[] = {{IDC_IMG_JPEG_SLIDER, IDC_IMG_JPEG},         {IDC_IMG_FCONTRAST_SLIDER, IDC_IMG_FCONTRAST},
               {IDC_IMG_RCONTRAST_SLIDER, IDC_IMG_RCONTRAST}, {IDC_IMG_FBRIGHT_SLIDER, IDC_IMG_FBRIGHT},
               {IDC_IMG_RBRIGHT_SLIDER, IDC_IMG_RBRIGHT},     {IDC_IMG_BRIGHT_SLIDER, IDC_IMG_BRIGHT}};
  for (const auto& p : pairs) {
    if (Item(p.slider) != bar) continue;
    const int position = int(SendMessageA(bar, TBM_GETPOS, 0, 0));
    SetItemText(p.edit, Decimal(position));
    const int i = SelectedRecord();
    if (p.slider == IDC_IMG_BRIGHT_SLIDER && i >= 0) m_records[i].brightness = position;
  }
}

void CImagingSettings::OnUseDefaults() {
  // Index 2 is the item "3", the same default that OnInitDialog uses for an unset option.
  SendMessageA(Item(IDC_IMG_EDGE), CB_SETCURSEL, 2, 0);
  SetSlider(IDC_IMG_JPEG_SLIDER, IDC_IMG_JPEG, 1, 100, 75);
  SetSlider(IDC_IMG_FCONTRAST_SLIDER, IDC_IMG_FCONTRAST, 0, 7, 4);
  SetSlider(IDC_IMG_RCONTRAST_SLIDER, IDC_IMG_RCONTRAST, 0, 7, 4);
  SetSlider(IDC_IMG_FBRIGHT_SLIDER, IDC_IMG_FBRIGHT, 1, 255, 128);
  SetSlider(IDC_IMG_RBRIGHT_SLIDER, IDC_IMG_RBRIGHT, 1, 255, 128);
  Check(IDC_IMG_AUTOSIZE, true);
  for (int id : {IDC_IMG_BGERASE, IDC_IMG_NEGATIVE, IDC_IMG_DESKEW, IDC_IMG_IQA}) Check(id, false);
  // Remembered as a record index before FillList clears the selection. The loop below then looks
  // for the item carrying that index; with -1 nothing matches and ShowRecord leaves the controls
  // alone.
  const int selected = SelectedRecord();
  Defaults();
  FillList();
  for (int k = 0; k < 6; ++k)
    if (int(SendMessageA(Item(IDC_IMG_LIST), LB_GETITEMDATA, WPARAM(k), 0)) == selected)
      SendMessageA(Item(IDC_IMG_LIST), LB_SETCURSEL, WPARAM(k), 0);
  ShowRecord();
}

void CImagingSettings::OnOK() {
  const LRESULT edge = SendMessageA(Item(IDC_IMG_EDGE), CB_GETCURSEL, 0, 0);
  // The combo index starts at 0 and the stored value at 1, so index 2 is written as "3". The
  // temporary string from Decimal lives until the call ends, which keeps its c_str() valid.
  m_varrow->SetDriverOption("Imaging", "EdgeEmphasis", edge < 0 ? "-1" : Decimal(int(edge) + 1).c_str());
  m_varrow->SetDriverOption("Imaging", "JpegQuality", GetItemText(IDC_IMG_JPEG));
  m_varrow->SetDriverOption("Imaging", "FrontBrightness", GetItemText(IDC_IMG_FBRIGHT));
  m_varrow->SetDriverOption("Imaging", "BackBrightness", GetItemText(IDC_IMG_RBRIGHT));
  m_varrow->SetDriverOption("Imaging", "FrontContrast", GetItemText(IDC_IMG_FCONTRAST));
  m_varrow->SetDriverOption("Imaging", "BackContrast", GetItemText(IDC_IMG_RCONTRAST));
  auto flag = [&](int id) { return Checked(id) ? "true" : "false"; };
  m_varrow->SetDriverOption("Imaging", "Autosize", flag(IDC_IMG_AUTOSIZE));
  m_varrow->SetDriverOption("Imaging", "BackgroundErase", flag(IDC_IMG_BGERASE));
  m_varrow->SetDriverOption("Imaging", "Negative", flag(IDC_IMG_NEGATIVE));
  m_varrow->SetDriverOption("Imaging", "Deskew", flag(IDC_IMG_DESKEW));
  m_varrow->SetGenericOption("OptionalDevices", "NeedIQA", flag(IDC_IMG_IQA));
  m_varrow->SetGenericOption("OptionalDevices", "NeedIQAUpstream", flag(IDC_IMG_IQA));
  for (int i = 0; i < 6; ++i) {
    const ImageRecord& r = m_records[i];
    // The one write here whose failure is reported. It ends the saving, so the remaining records
    // and NeedImaging are not written, while the options above have already been passed on.
    if (!WriteGen("OptionalDevices", kNeedKeys[i], r.enabled ? "true" : "false")) return;
    m_varrow->SetDriverOption(kSections[i], "Resolution", Decimal(r.resolution));
    if (r.kind == 0) {
      m_varrow->SetDriverOption(kSections[i], "ImageMode", r.mode);
      // Written whatever the mode is, so a chosen brightness survives a change to "Normal" or
      // "Dither" and back.
      m_varrow->SetDriverOption(kSections[i], "TextEnhancedBrightness", Decimal(r.brightness));
    } else if (r.kind == 1) {
      m_varrow->SetDriverOption(kSections[i], "ImageMode", r.mode);
    }
  }
  m_varrow->SetGenericOption("OptionalDevices", "NeedImaging", "true");
}

// ---- endorsing ----

KT_BEGIN_MESSAGES(CEndorserSettings, CSettingsPage)
  KT_ON_COMMAND(IDC_END_ENABLE, EnableControls)
  KT_ON_NOTIFICATION(CBN_SELCHANGE, IDC_END_POSITION, OnPosition)
  KT_ON_COMMAND(IDC_END_SPECIAL, OnSpecial)
  KT_ON_COMMAND_RANGE(32787, 32795, OnToken)
KT_END_MESSAGES()

BOOL CEndorserSettings::OnInitDialog() {
  CSettingsPage::OnInitDialog();
  const HWND position = Item(IDC_END_POSITION);
  const char* const shown[] = {"Leading Edge", "Trail Edge"};
  for (int i = 0; i < 2; ++i) {
    // Item 0 is the leading edge. ApplyPositionRule and OnOK test for index 0, so the order of
    // these two texts must stay.
    const LRESULT at = SendMessageA(position, CB_ADDSTRING, 0, LPARAM(shown[i]));
    SendMessageA(position, CB_SETITEMDATA, WPARAM(at), i);
  }
  SendMessageA(position, CB_SETCURSEL, 0, 0);
  SendMessageA(Item(IDC_END_SPIN), UDM_SETBUDDY, WPARAM(Item(IDC_END_OFFSET)), 0);
  SendMessageA(Item(IDC_END_SPIN), UDM_SETRANGE32, 0, 230);
  Check(IDC_END_ENABLE, IsTrue(Gen("OptionalDevices", "NeedRearEndorser")));
  SetItemText(IDC_END_STRING, Drv("VarrowZiveDod", "FixedEndorseString"));
  AString side = Drv("Endorser", "PrintSide");
  // An unset side counts as the leading edge, and so does stored text other than "TrailEdge" in
  // whatever case.
  if (side.IsEmpty()) side = "LeadEdge";
  SendMessageA(position, CB_SETCURSEL, side.CompareNoCase("TrailEdge") == 0 ? 1 : 0, 0);
  // The stored offset is taken when it lies in the spin's whole range; the rule of the stored side
  // then limits it (200 on the trailing edge shows as 80).
  AString offset = Drv("Endorser", "YPosition");
  if (offset.IsEmpty()) offset = "40";  // the plug-in's own default position
  const int value = atoi(offset);
  if (value >= 0 && value <= 230) {
    SetItemText(IDC_END_OFFSET, Decimal(value));
    SendMessageA(Item(IDC_END_SPIN), UDM_SETPOS32, 0, value);
  }
  // Needs both the side and the offset in their controls, so it comes after the two have been
  // loaded.
  ApplyPositionRule();
  // The stored name "Normal" belongs to the large button. Other text, or none, selects the small
  // one.
  const bool large = Drv("Endorser", "Font").CompareNoCase("Normal") == 0;
  CheckRadioButton(m_hWnd, IDC_END_LARGE, IDC_END_SMALL, large ? IDC_END_LARGE : IDC_END_SMALL);
  EnableControls();
  return TRUE;
}

// The trailing edge allows offsets up to 80, the leading edge up to 230. Changing to the trailing
// edge turns 200 into 80 and leaves 60 alone; changing back widens the range but doesn't bring the
// 200 back.
void CEndorserSettings::ApplyPositionRule() {
  const bool lead = SendMessageA(Item(IDC_END_POSITION), CB_GETCURSEL, 0, 0) == 0;
  const int high = lead ? 230 : 80;
  SendMessageA(Item(IDC_END_SPIN), UDM_SETRANGE32, 0, high);
  if (atoi(GetItemText(IDC_END_OFFSET)) > high) {
    SetItemText(IDC_END_OFFSET, Decimal(high));
    SendMessageA(Item(IDC_END_SPIN), UDM_SETPOS32, 0, high);
  }
}

void CEndorserSettings::EnableControls() {
  const bool on = Checked(IDC_END_ENABLE);
  for (int id : {IDC_END_STRING, IDC_END_SPECIAL, IDC_END_POSITION, IDC_END_OFFSET, IDC_END_SMALL, IDC_END_LARGE})
    EnableItem(id, on);
}

void CEndorserSettings::OnPosition() { ApplyPositionRule(); }

void CEndorserSettings::OnSpecial() {
  HMENU menu = LoadMenuA(FrameResourceModule(), MAKEINTRESOURCEA(IDR_SPECIAL_CHARACTERS));
  if (!menu) return;
  RECT r;
  GetWindowRect(Item(IDC_END_SPECIAL), &r);
  // Opens directly below the button, in screen coordinates. The first submenu is used because a
  // loaded menu is a bar, and a popup has to be taken from it. The choice reaches this window as a
  // command, which OnToken handles.
  TrackPopupMenu(GetSubMenu(menu, 0), TPM_LEFTALIGN | TPM_TOPALIGN, r.left, r.bottom, 0, m_hWnd, nullptr);
  DestroyMenu(menu);
}

void CEndorserSettings::OnToken(UINT id) {
  // Indexed by command id minus 32787. The nine tokens match the ids 32787 to 32795 in the message
  // map, so the menu, the range and this array have to change together.
  const char* const tokens[] = {"<TIME>", "<MDY>", "<YMD>", "<DMY>", "<U>", "<D>", "<L>", "<R>", "<C>"};
  // Replaces the selected text, or inserts at the caret when nothing is selected; TRUE lets the
  // user undo it. The focus then returns to the edit so that typing can go on.
  SendMessageA(Item(IDC_END_STRING), EM_REPLACESEL, TRUE, LPARAM(tokens[id - 32787]));
  SetFocus(Item(IDC_END_STRING));
}

void CEndorserSettings::OnOK() {
  // The first two writes stop the saving when they fail, after their message has been shown, so a
  // store that can't be written gives one message and not a series.
  if (!WriteGen("OptionalDevices", "NeedRearEndorser", Checked(IDC_END_ENABLE) ? "true" : "false")) return;
  if (!WriteDrv("VarrowZiveDod", "FixedEndorseString", GetItemText(IDC_END_STRING))) return;
  const bool lead = SendMessageA(Item(IDC_END_POSITION), CB_GETCURSEL, 0, 0) == 0;
  m_varrow->SetDriverOption("Endorser", "PrintSide", lead ? "LeadEdge" : "TrailEdge");
  m_varrow->SetDriverOption("Endorser", "YPosition", GetItemText(IDC_END_OFFSET));
  m_varrow->SetDriverOption("Endorser", "Font", Checked(IDC_END_LARGE) ? "Normal" : "Small");
}

// ---- OCR ----

KT_BEGIN_MESSAGES(COcrSettings, CSettingsPage)
  KT_ON_COMMAND(IDC_OCR_ENABLED, EnableControls)
KT_END_MESSAGES()

BOOL COcrSettings::OnInitDialog() {
  CSettingsPage::OnInitDialog();
  const AString fonts = m_varrow->GetTransportInfo("OcrReader1", "Fonts");
  const HWND combo = Item(IDC_OCR_FONT);
  if (fonts.IsEmpty()) {
    EnableItem(IDC_OCR_ENABLED, false);
    Check(IDC_OCR_ENABLED, false);
  } else {
    int start = 0;
    // Splits the comma-separated list. For "A,B" the first pass finds the comma at 1 and adds "A",
    // then start becomes 2; the second finds none, adds the rest, "B", and leaves the loop. A list
    // without commas gives one item.
    for (;;) {
      const int comma = fonts.Find(',', start);
      const AString item = fonts.Mid(start, comma < 0 ? -1 : comma - start);
      SendMessageA(combo, CB_ADDSTRING, 0, LPARAM(item.c_str()));
      if (comma < 0) break;
      start = comma + 1;
    }
    SendMessageA(combo, CB_SETCURSEL, 0, 0);
    AString stored = Gen("OcrReader1", "Font");
    // Quotes around the stored name are removed because the list items carry none.
    stored.Trim("\"");
    if (!stored.IsEmpty()) {
      // Matches by beginning, so a stored "A" also finds an item "A1". Without a match the first
      // font, selected above, stays.
      const LRESULT at = SendMessageA(combo, CB_FINDSTRING, WPARAM(-1), LPARAM(stored.c_str()));
      if (at >= 0) SendMessageA(combo, CB_SETCURSEL, WPARAM(at), 0);
    }
  }
  SetItemText(IDC_OCR_RIGHT, Gen("OcrReader1", "Right"));
  SetItemText(IDC_OCR_WIDTH, Gen("OcrReader1", "Width"));
  SetItemText(IDC_OCR_HEIGHT, Gen("OcrReader1", "Height"));
  SetItemText(IDC_OCR_CENTER, Gen("OcrReader1", "VerticalCenter"));
  Check(IDC_OCR_ENABLED, IsTrue(Gen("OptionalDevices", "NeedOcr")));
  EnableControls();
  return TRUE;
}

// Runs on each click of the box and once at the end of OnInitDialog, after the stored state has
// been put into the box it reads.
void COcrSettings::EnableControls() {
  const bool on = Checked(IDC_OCR_ENABLED);
  for (int id : {IDC_OCR_CENTER, IDC_OCR_WIDTH, IDC_OCR_HEIGHT, IDC_OCR_RIGHT, IDC_OCR_FONT}) EnableItem(id, on);
}

void COcrSettings::OnOK() {
  const char* on = Checked(IDC_OCR_ENABLED) ? "true" : "false";
  // Written first as the test of whether options can be stored; on failure the other OCR options
  // are left as they were. NeedOcrReader1 then gets the same value, which keeps the two switches
  // in step.
  if (!WriteGen("OptionalDevices", "NeedOcr", on)) return;
  m_varrow->SetGenericOption("OptionalDevices", "NeedOcrReader1", on);
  m_varrow->SetGenericOption("OcrReader1", "Right", GetItemText(IDC_OCR_RIGHT));
  m_varrow->SetGenericOption("OcrReader1", "Width", GetItemText(IDC_OCR_WIDTH));
  m_varrow->SetGenericOption("OcrReader1", "Height", GetItemText(IDC_OCR_HEIGHT));
  m_varrow->SetGenericOption("OcrReader1", "VerticalCenter", GetItemText(IDC_OCR_CENTER));
  m_varrow->SetGenericOption("OcrReader1", "Font", GetItemText(IDC_OCR_FONT));
}

// ---- MICR ----

BOOL CMicrSettings::OnInitDialog() {
  CSettingsPage::OnInitDialog();
  // The answer is kept in a member because OnOK needs it too: it decides whether the two edits
  // hold numbers or "N/A".
  m_sensitivity = m_varrow->SendPassThrough("IsMICRSensitivityAvailable()") == "1";
  if (!m_sensitivity) {
    for (int id : {IDC_MICR_SENS_LABEL, IDC_MICR_PLUR_LABEL, IDC_MICR_SENSITIVITY, IDC_MICR_PLURALITY}) EnableItem(id, false);
    SetItemText(IDC_MICR_SENSITIVITY, "N/A");
    SetItemText(IDC_MICR_PLURALITY, "N/A");
  } else {
    auto value = [&](const char* key) {
      const AString v = Drv("MICR", key);
      const int n = v.IsEmpty() ? 0 : atoi(v);
      // Values outside 0 to 255 become 0 and are not moved to the nearest limit: 300 shows as 0,
      // just like an unset option.
      return Decimal(n < 0 || n > 255 ? 0 : n);
    };
    SetItemText(IDC_MICR_SENSITIVITY, value("Sensitivity"));
    SetItemText(IDC_MICR_PLURALITY, value("Plurality"));
  }
  Check(IDC_MICR_DFD, IsTrue(Gen("OptionalDevices", "NeedDoubleDocDetection")));
  // Unset shows as "0"; stored text is shown as it is, without a range check.
  auto stored = [&](const char* key) {
    const AString v = Drv("General", key);
    return v.IsEmpty() ? AString("0") : v;
  };
  SetItemText(IDC_MICR_DFD_REF, stored("DFDThicknessReference"));
  SetItemText(IDC_MICR_DFD_MIN, stored("DFDThicknessReferenceMin"));
  return TRUE;
}

void CMicrSettings::OnOK() {
  // The result isn't used: after a failure message the options below are still written.
  WriteGen("OptionalDevices", "NeedDoubleDocDetection", Checked(IDC_MICR_DFD) ? "true" : "false");
  // Without sensitivity support the edits hold no values: the stored ones stay.
  if (m_sensitivity) {
    m_varrow->SetDriverOption("MICR", "Sensitivity", GetItemText(IDC_MICR_SENSITIVITY));
    m_varrow->SetDriverOption("MICR", "Plurality", GetItemText(IDC_MICR_PLURALITY));
  }
  m_varrow->SetDriverOption("General", "DFDThicknessReference", GetItemText(IDC_MICR_DFD_REF));
  m_varrow->SetDriverOption("General", "DFDThicknessReferenceMin", GetItemText(IDC_MICR_DFD_MIN));
}

// The pages are members, so they exist before AddPage receives their addresses and live as long as
// the dialog. All four get the same varrow pointer and thus work on one set of options.
CSettingsDlg::CSettingsDlg(CVarrow* varrow, CWnd* parent)
    : PageSheet("KT-40/KT-70 Setup", parent), m_imaging(varrow), m_endorsing(varrow), m_ocr(varrow), m_micr(varrow) {
  AddPage(&m_imaging);
  AddPage(&m_endorsing);
  AddPage(&m_ocr);
  AddPage(&m_micr);
  HideButton(9);
  HideButton(12321);
}

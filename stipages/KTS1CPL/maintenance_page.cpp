/*
 * Runs a property sheet page that shows and changes settings held by a device. EnumMaintenancePage
 * builds the page and hands it to the caller; MaintenancePageProc then opens the device on
 * WM_INITDIALOG, fills the controls, and closes the device on WM_DESTROY. The device commands here
 * go through LockedRun. The device's own pages are the reference for the settings: RefreshPage
 * copies them to the controls, DetectChanges compares the two, and OnApply reads the user page
 * again, patches it and sends it back. These steps share the globals below, so the device must be
 * open before a page can be read.
 */
#include "maintenance_page.h"

#include <commctrl.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "device_commands.h"
#include "network_section.h"
#include "network_switch.h"
#include "page_access.h"
#include "page_device.h"
#include "page_services.h"
#include "resource.h"

using stipage::CPageDevice;

namespace {

// The ink display reads only kCartridgeRead bytes; the ink reset reads and sends back
// kCartridgeWrite bytes, so both of its transfers must keep the same length.
enum : DWORD {
  kFourHoursMs = 14400000,
  kPageSize = devcmd::kServicePageSize,
  kCartridgeRead = 32,
  kCartridgeWrite = devcmd::kCartridgeSize,
  kFeatureSize = 48,
};
// kTotalCountOffset is an offset into the service page, the other three into the user page. The
// power-off time is a big-endian 32-bit number of milliseconds in bytes 56 to 59, directly before
// the HID byte.
enum : int { kTotalCountOffset = 4, kMsrOffset = 24, kPowerOffOffset = 56, kHidOffOffset = 60 };
enum : int { kInkOffset = devcmd::kCartridgeInkRemain };
const int kApplyButton = 12321;

struct MsrChoice {
  const wchar_t* text;
  uint8_t code;
};
// The codes travel as item data of the combo box, so the order of the rows does not matter to the
// device, only to what the user sees.
const MsrChoice kMsrChoices[] = {{L"English", 2}, {L"French", 3}, {L"Italian", 6}, {L"Spanish", 5}, {L"Turkish", 0}};

// One set of state per loaded library (the page is single-instance).
CPageDevice g_device;
PROPSHEETPAGEW g_page;
std::wstring g_title;
HFONT g_font = nullptr;
bool g_featureRead = false;
uint8_t g_feature[kFeatureSize] = {};
// An MSR code of the device that the list does not hold: kept until the user picks a language.
int g_unlistedMsr = -1;
// Whether the last failed locked call got as far as running its command.
bool g_failureRan = false;

}  // namespace

// Takes and releases the device lock around this one command, so another program can get in
// between two calls. g_failureRan is cleared first and set only when the command itself failed; a
// missing device or a refused lock leaves it false, which tells LastFailureWasBusy that there is
// no sense data for this failure.
bool LockedRun(const uint8_t* cdb, uint16_t cdbLength, void* data, uint32_t length, uint32_t direction) {
  g_failureRan = false;
  if (!g_device.Device() || FAILED(g_device.Lock())) return false;
  bool ok = g_device.Run(cdb, cdbLength, data, length, direction);
  g_failureRan = !ok;
  g_device.Unlock();
  return ok;
}

bool ReadPage(uint8_t dataType, uint16_t qualifier, uint8_t* page, uint32_t length) {
  uint8_t cdb[10];
  stipage::ReadCdb(cdb, dataType, qualifier, length);
  return LockedRun(cdb, 10, page, length, stipage::kDataIn);
}

bool SendPage(uint8_t dataType, uint16_t qualifier, uint8_t* page, uint32_t length) {
  uint8_t cdb[10];
  stipage::SendCdb(cdb, dataType, qualifier, length);
  return LockedRun(cdb, 10, page, length, stipage::kDataOut);
}

// The page is asked for until one read succeeds and then served from g_feature. Until that time
// the result is all zeros, which HasMsrAndHid takes as a device without MSR and HID. Reading into
// a local buffer first keeps a failed transfer from leaving half a page in the cache.
const uint8_t* FeaturePage() {
  if (!g_featureRead) {
    const uint8_t inquiry[6] = {devcmd::kOpInquiry, devcmd::kInquiryVitalData, devcmd::kInquiryPageF0, 0x00,
                                kFeatureSize, 0x00};
    uint8_t page[kFeatureSize] = {};
    if (LockedRun(inquiry, 6, page, kFeatureSize, stipage::kDataIn)) {
      std::memcpy(g_feature, page, kFeatureSize);
      g_featureRead = true;
    }
  }
  return g_feature;
}

// Speaks only of the most recent LockedRun call, so it must be asked before another command is
// sent. Two sense combinations count as busy: key 2 with 80/00 and key 5 with 2C/00.
bool LastFailureWasBusy() {
  if (!g_failureRan) return false;
  const uint8_t* sense = g_device.Sense();
  const devcmd::SenseFields f = devcmd::ParseSense(sense);
  const uint8_t key = sense[devcmd::kSenseKeyByte];  // the whole byte: a set flag bit is no match
  return (key == 2 && f.asc == 0x80 && f.ascq == 0) || (key == 5 && f.asc == 0x2C && f.ascq == 0);
}

// A null caption is passed on as null, for which MessageBoxW shows its default title, and is not
// sent through LocalizeText.
int PageMessage(HWND owner, const wchar_t* text, const wchar_t* caption, UINT type) {
  std::wstring t = LocalizeText(text), c = caption ? LocalizeText(caption) : std::wstring();
  return MessageBoxW(owner, t.c_str(), caption ? c.c_str() : nullptr, type);
}

void ShowBusyMessage(HWND owner) {
  PageMessage(owner, L"The device could not be locked.  Check that another application isn't using the device.",
              L"Error", MB_ICONERROR);
}

void ShowWriteFailure(HWND owner, bool busy) {
  if (busy) ShowBusyMessage(owner);
  else PageMessage(owner, L"The settings cannot be changed.", L"Error", MB_ICONERROR);
}

namespace {

bool HasMsrAndHid() { return (FeaturePage()[kFeatureMsrAndHidByte] & kFeatureMsrAndHid) != 0; }

void SheetNotify(HWND page, bool changed) {
  SendMessageW(GetParent(page), changed ? PSM_CHANGED : PSM_UNCHANGED, WPARAM(page), 0);
}

// What the controls ask for, over the settings page as read: what the page does not show (the
// MSR and HID bytes of a device without them, an unlisted MSR code not yet replaced) stays as read.
void DesiredSettings(HWND page, const uint8_t* read, uint8_t& msr, DWORD& powerOff, uint8_t& hidOff) {
  // The check box knows two states only: checked asks for 14400000 ms (4 hours), unchecked for 0.
  powerOff = IsDlgButtonChecked(page, IDC_AUTO_POWER_OFF) == BST_CHECKED ? kFourHoursMs : 0;
  msr = read[kMsrOffset];
  hidOff = read[kHidOffOffset];
  if (!HasMsrAndHid()) return;
  // While an unlisted code is held, the selection in the list is only a placeholder and must not
  // be used, or an Apply for another setting would overwrite the device's code.
  if (g_unlistedMsr < 0) {
    HWND list = GetDlgItem(page, IDC_MSR_LANGUAGE);
    LRESULT selected = SendMessageW(list, CB_GETCURSEL, 0, 0);
    if (selected != CB_ERR) msr = uint8_t(SendMessageW(list, CB_GETITEMDATA, WPARAM(selected), 0));
  }
  // The device byte is inverted against the check box: 0 means HID on, 1 means off.
  hidOff = IsDlgButtonChecked(page, IDC_HID) == BST_CHECKED ? 0 : 1;
}

bool DiffersFrom(const uint8_t* read, uint8_t msr, DWORD powerOff, uint8_t hidOff) {
  return read[kMsrOffset] != msr || stipage::GetBE32(read + kPowerOffOffset) != powerOff || read[kHidOffOffset] != hidOff;
}

// Compares with a fresh read of the device and not with remembered values, so putting a control
// back to its old state also turns the Apply button off again. When the read fails, the button is
// left as it was unless the network fields have changed.
void DetectChanges(HWND page) {
  const bool network = kNetworkSectionOn && NetworkSectionChanged(page);
  uint8_t user[kPageSize] = {};
  if (!ReadPage(devcmd::kTypeService, devcmd::kUserPage, user, kPageSize)) {
    if (network) SheetNotify(page, true);
    return;
  }
  uint8_t msr, hidOff;
  DWORD powerOff;
  DesiredSettings(page, user, msr, powerOff, hidOff);
  SheetNotify(page, network || DiffersFrom(user, msr, powerOff, hidOff));
}

void ShowInk(HWND page) {
  uint8_t cartridge[kCartridgeRead] = {};
  // A failed read leaves the text shown so far in place.
  if (!ReadPage(devcmd::kTypeCartridge, devcmd::kNoQualifier, cartridge, kCartridgeRead)) return;
  wchar_t text[32];
  swprintf(text, 32, L"%d %%", int(cartridge[kInkOffset]));
  SetDlgItemTextW(page, IDC_RESIDUAL_INK, text);
}

// Each group of controls is filled only when its own read succeeds; otherwise it keeps what it
// showed. The network fields come next to last and DetectChanges last, because the comparison
// needs all controls in their final state.
void RefreshPage(HWND page) {
  uint8_t service[kPageSize] = {};
  if (ReadPage(devcmd::kTypeService, devcmd::kServicePage, service, kPageSize)) {
    wchar_t text[32];
    swprintf(text, 32, L"%u", unsigned(stipage::GetBE32(service + kTotalCountOffset)));
    SetDlgItemTextW(page, IDC_TOTAL_COUNT, text);
  }
  ShowInk(page);
  uint8_t user[kPageSize] = {};
  if (ReadPage(devcmd::kTypeService, devcmd::kUserPage, user, kPageSize))
    CheckDlgButton(page, IDC_AUTO_POWER_OFF, stipage::GetBE32(user + kPowerOffOffset) ? BST_CHECKED : BST_UNCHECKED);
  HWND list = GetDlgItem(page, IDC_MSR_LANGUAGE);
  // SetUpPage disables the MSR list and HID box on devices without them, so the enabled state
  // serves here as the feature test.
  if (IsWindowEnabled(list) && ReadPage(devcmd::kTypeService, devcmd::kUserPage, user, kPageSize)) {
    int count = int(SendMessageW(list, CB_GETCOUNT, 0, 0)), found = -1;
    for (int i = 0; i < count && found < 0; ++i)
      if (SendMessageW(list, CB_GETITEMDATA, WPARAM(i), 0) == LRESULT(user[kMsrOffset])) found = i;
    // For a code outside the list, say 4, the loop ends with found at -1: g_unlistedMsr becomes 4
    // and the first entry is selected only for show. CB_SETCURSEL sends no CBN_SELCHANGE, so this
    // does not count as a choice by the user.
    g_unlistedMsr = found < 0 ? int(user[kMsrOffset]) : -1;
    SendMessageW(list, CB_SETCURSEL, WPARAM(found < 0 ? 0 : found), 0);
  }
  if (IsWindowEnabled(GetDlgItem(page, IDC_HID)) && ReadPage(devcmd::kTypeService, devcmd::kUserPage, user, kPageSize))
    CheckDlgButton(page, IDC_HID, user[kHidOffOffset] == 0 ? BST_CHECKED : BST_UNCHECKED);
  RefreshNetworkSection(page);
  DetectChanges(page);
}

void SetRightToLeft(HWND window) {
  LONG style = GetWindowLongW(window, GWL_EXSTYLE);
  if (!(style & WS_EX_LAYOUTRTL)) SetWindowLongW(window, GWL_EXSTYLE, style | WS_EX_LAYOUTRTL);
}

void ForEachChild(HWND parent, void (*action)(HWND, LPARAM), LPARAM argument) {
  for (HWND child = GetWindow(parent, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) action(child, argument);
}

// The room includes the closing zero, so 512 takes at most 511 characters and a longer text is cut
// before it is looked up. A window without text is left alone.
void LocalizeWindowText(HWND window, int room) {
  std::wstring text(size_t(room), L'\0');
  int n = GetWindowTextW(window, &text[0], room);
  if (n <= 0) return;
  text.resize(size_t(n));
  SetWindowTextW(window, LocalizeText(text.c_str()).c_str());
}

// Must run after the device is open, since both the feature test and the final refresh read from
// it. Layout, font and texts are done before the controls are filled.
void SetUpPage(HWND page) {
  HWND sheet = GetParent(page);
  if (GetLocale() == 1025) {
    SetRightToLeft(sheet);
    ForEachChild(sheet, [](HWND w, LPARAM) { SetRightToLeft(w); }, 0);
    SetRightToLeft(page);
    ForEachChild(page, [](HWND w, LPARAM) { SetRightToLeft(w); }, 0);
  }
  // The localised dialog font: "face/points".
  std::wstring font = LocalizeText(L"MS Sans Serif/8");
  // Without a slash the whole text is the face and the size becomes 0, which makes CreateFontW
  // choose its default height.
  size_t slash = font.find(L'/');
  std::wstring face = font.substr(0, slash);
  int points = slash == std::wstring::npos ? 0 : _wtoi(font.c_str() + slash + 1);
  HDC dc = GetDC(page);
  int dpi = dc ? GetDeviceCaps(dc, LOGPIXELSY) : 96;
  if (dc) ReleaseDC(page, dc);
  if (g_font) DeleteObject(g_font);
  // The negative height asks for the character height without internal leading. For "MS Sans
  // Serif/8" at 96 dpi it is MulDiv(80, 96, 720) = 11 after rounding, so -11.
  g_font = CreateFontW(-MulDiv(points * 10, dpi, 720), 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET,
                       OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, DEFAULT_PITCH, face.c_str());
  if (g_font) {
    SendMessageW(PropSheet_GetTabControl(sheet), WM_SETFONT, WPARAM(g_font), TRUE);
    ForEachChild(page, [](HWND w, LPARAM f) { SendMessageW(w, WM_SETFONT, WPARAM(f), TRUE); }, LPARAM(g_font));
  }
  // These buttons belong to the sheet and not to the page, so ForEachChild on the page does not
  // reach them.
  for (int id : {IDOK, IDCANCEL, kApplyButton})
    if (HWND button = GetDlgItem(sheet, id)) LocalizeWindowText(button, 128);
  ForEachChild(page, [](HWND w, LPARAM) { LocalizeWindowText(w, 512); }, 0);

  if (HasMsrAndHid()) {
    HWND list = GetDlgItem(page, IDC_MSR_LANGUAGE);
    SendMessageW(list, CB_RESETCONTENT, 0, 0);
    for (const MsrChoice& c : kMsrChoices) {
      // The list may place the string elsewhere than at its end, so the code is attached at the
      // index that is returned; negative results are errors.
      LRESULT at = SendMessageW(list, CB_ADDSTRING, 0, LPARAM(LocalizeText(c.text).c_str()));
      if (at >= 0) SendMessageW(list, CB_SETITEMDATA, WPARAM(at), LPARAM(c.code));
    }
  } else {
    for (int id : {IDC_MSR_LABEL, IDC_MSR_LANGUAGE, IDC_HID, IDC_MSR_LINE}) {
      // Hiding alone would not do: RefreshPage decides by the enabled state whether to read and
      // fill these controls.
      EnableWindow(GetDlgItem(page, id), FALSE);
      ShowWindow(GetDlgItem(page, id), SW_HIDE);
    }
  }
  SetUpNetworkSection(page);
  RefreshPage(page);
}

// The record's lParam carries the device information that EnumMaintenancePage put there. The
// pointer itself is kept in DWLP_USER, not a copy. A failed CreateInstance is only logged at
// first; the StillImage test below then ends the opening, and both failure paths close the device
// so that later code sees none.
bool OpenDevice(HWND page, const PROPSHEETPAGEW* record) {
  HRESULT hr = g_device.CreateInstance();
  if (FAILED(hr)) WriteLogLine(L"StiCreateInstance hRes = %08X", unsigned(hr));
  auto* info = record ? reinterpret_cast<STI_DEVICE_INFORMATION_W*>(record->lParam) : nullptr;
  SetWindowLongPtrW(page, DWLP_USER, LONG_PTR(info));
  if (!g_device.StillImage() || !info) {
    WriteLogLine(L"g_pSti = %08X,  psdi = %08X", unsigned(UINT_PTR(g_device.StillImage())), unsigned(UINT_PTR(info)));
    g_device.Close();
    return false;
  }
  hr = g_device.CreateDevice(info->szDeviceInternalName);
  if (FAILED(hr)) {
    WriteLogLine(L"CreateDevice Error Code : 0x%08X szDeviceInternalName %s", unsigned(hr), info->szDeviceInternalName);
    g_device.Close();
    return false;
  }
  LockedRun(stipage::kTestUnitReady, 6, nullptr, 0, stipage::kNoData);  // its result does not matter
  return true;
}

// Without a device the page still appears, but with its direct children disabled. The return value
// tells the dialog manager whether to set the default focus.
BOOL OnInitDialog(HWND page, const PROPSHEETPAGEW* record) {
  WriteLogLine(L"OnInitDialog start");
  g_unlistedMsr = -1;
  if (!OpenDevice(page, record)) {
    WriteLogLine(L"InitSti() error");
    ForEachChild(page, [](HWND w, LPARAM) { EnableWindow(w, FALSE); }, 0);
    return FALSE;
  }
  SetUpPage(page);
  WriteLogLine(L"OnInitDialog out TRUE");
  return TRUE;
}

void OnInkReset(HWND page) {
  std::wstring text = LocalizeText(L"Did you change the ink cartridge?"), caption = LocalizeText(L"Confirmation");
  if (MessageBoxW(page, text.c_str(), caption.c_str(), MB_YESNO) != IDYES) return;
  uint8_t cartridge[kCartridgeWrite] = {};
  // Reading first keeps the other cartridge bytes as the device had them; if the read fails,
  // nothing is sent.
  if (ReadPage(devcmd::kTypeCartridge, devcmd::kNoQualifier, cartridge, kCartridgeWrite)) {
    cartridge[kInkOffset] = 100;
    SendPage(devcmd::kTypeCartridge, devcmd::kNoQualifier, cartridge, kCartridgeWrite);
  }
  // Shows the value read back from the device, not the 100 just written.
  ShowInk(page);
}

// The network input is checked before anything is written, so a refusal there leaves the device
// untouched. The sheet gets its answer through DWLP_MSGRESULT; returning TRUE only says that the
// message was handled.
BOOL OnApply(HWND page) {
  WriteLogLine(L"OnNotifyApply() start");
  NetworkSettings network;
  bool networkRead = false;
  if (kNetworkSectionOn && !PrepareNetworkApply(page, &network, &networkRead)) {
    SetWindowLongPtrW(page, DWLP_MSGRESULT, PSNRET_INVALID);
    return TRUE;
  }
  // A page without a device has nothing to write. A write that fails keeps the sheet open with
  // the user's edits, as the page shows them, after its message.
  bool written = true, busy = false;
  if (g_device.Device()) {
    uint8_t user[kPageSize] = {};
    // The page is read anew so that only the MSR, power-off and HID bytes are replaced and the
    // rest goes back as it came.
    written = ReadPage(devcmd::kTypeService, devcmd::kUserPage, user, kPageSize);
    if (written) {
      uint8_t msr, hidOff;
      DWORD powerOff;
      DesiredSettings(page, user, msr, powerOff, hidOff);
      if (DiffersFrom(user, msr, powerOff, hidOff)) {
        user[kMsrOffset] = msr;
        stipage::PutBE32(user + kPowerOffOffset, powerOff);
        user[kHidOffOffset] = hidOff;
        written = SendPage(devcmd::kTypeService, devcmd::kUserPage, user, kPageSize);
      }
    }
    // Asked at once, because the next command through LockedRun would replace the state of this
    // failure.
    if (!written) busy = LastFailureWasBusy();
  }
  // Once PrepareNetworkApply has succeeded, exactly one of FinishNetworkApply and DropNetworkApply
  // follows. The network part is finished only when the settings above were written or needed no
  // write.
  if (kNetworkSectionOn) {
    if (written && g_device.Device()) written = FinishNetworkApply(&network, networkRead, &busy);
    else DropNetworkApply(&network);
  }
  if (!written) {
    ShowWriteFailure(page, busy);
    WriteLogLine(L"OnNotifyApply() end");
    SetWindowLongPtrW(page, DWLP_MSGRESULT, PSNRET_INVALID);
    return TRUE;
  }
  // Reads everything back, so the controls and the Apply button follow what the device now holds.
  RefreshPage(page);
  WriteLogLine(L"OnNotifyApply() end");
  SetWindowLongPtrW(page, DWLP_MSGRESULT, PSNRET_NOERROR);
  return TRUE;
}

void OnCommand(HWND page, int id, int code) {
  switch (id) {
    case IDC_AUTO_POWER_OFF:
      WriteLogLine(L"[UI]Autopoweroff clicked.");
      DetectChanges(page);
      break;
    case IDC_HID:
      WriteLogLine(L"[UI]HID clicked.");
      DetectChanges(page);
      break;
    case IDC_MSR_LANGUAGE:
      if (code == CBN_SELCHANGE) {
        WriteLogLine(L"[UI]MSR lang combo clicked.");
        // Has to come before DetectChanges: while the value is 0 or more, DesiredSettings ignores
        // the selection.
        g_unlistedMsr = -1;  // the user picked one
        DetectChanges(page);
      }
      break;
    case IDC_INK_RESET:
      if (code == BN_CLICKED) OnInkReset(page);
      break;
    case IDC_NET_NAME:
    case IDC_NET_IP:
    case IDC_NET_PASSWORD:
    case IDC_NET_MASK:
    case IDC_NET_GATEWAY:
    // The first four MAC fields have consecutive ids; the fifth has an id of its own.
    case IDC_NET_MAC1:
    case IDC_NET_MAC1 + 1:
    case IDC_NET_MAC1 + 2:
    case IDC_NET_MAC1 + 3:
    case IDC_NET_MAC5:
      // The page's own filling is not a change by the user; the refresh checks once at its end.
      if (kNetworkSectionOn && code == EN_CHANGE && !NetworkSectionFilling()) {
        WriteLogLine(L"[UI]Change Editbox clicked.");
        DetectChanges(page);
      }
      break;
    case IDC_NET_DHCP:
    case IDC_NET_MDNS:
    case IDC_NET_FILTER:
      if (kNetworkSectionOn) {
        WriteLogLine(L"[UI]Change Editbox clicked.");
        DetectChanges(page);
      }
      break;
    case IDC_NET_CHANGE_PASSWORD:
      if (kNetworkSectionOn) {
        WriteLogLine(L"[UI]Change Password clicked.");
        DetectChanges(page);
      }
      break;
    case IDC_NET_INIT:
      if (kNetworkSectionOn && code == BN_CLICKED) {
        WriteLogLine(L"[UI]Init button clicked.");
        if (InitialiseNetwork(page)) RefreshPage(page);
      }
      break;
    case IDC_NET_IMPORT:
      if (kNetworkSectionOn && code == BN_CLICKED) {
        WriteLogLine(L"[UI]ImportCertificate button clicked.");
        RunCertificateDialog(page);
      }
      break;
    default:
      break;
  }
}

}  // namespace

// Creates the localiser first, as the title and the reading order depend on it. Returns TRUE only
// when the caller's function took the page.
BOOL EnumMaintenancePage(STI_DEVICE_INFORMATION_W* info, LPFNADDPROPSHEETPAGE addPage, LPARAM argument) {
  CreateLocalizer(g_instance);
  WriteLogLine(L"EnumStiPropPages() start");
  // Kept in a global because g_page holds only a pointer to its characters.
  g_title = LocalizeText(L"Maintenance");
  std::memset(&g_page, 0, sizeof g_page);
  g_page.dwSize = sizeof g_page;
  g_page.dwFlags = PSP_USETITLE | (GetLocale() == 1025 ? PSP_RTLREADING : 0);
  g_page.hInstance = g_instance;
  g_page.pszTemplate = MAKEINTRESOURCEW(IDD_MAINTENANCE);
  g_page.pfnDlgProc = MaintenancePageProc;
  g_page.pszTitle = g_title.c_str();
  g_page.lParam = LPARAM(info);
  HPROPSHEETPAGE page = CreatePropertySheetPageW(&g_page);
  if (!page) {
    WriteLogLine(L"ERROR");
    WriteLogLine(L"CreatePropertySheetPage() error %d", int(GetLastError()));
    return FALSE;
  }
  if (addPage && addPage(page, argument)) {
    WriteLogLine(L"EnumStiPropPages() end");
    return TRUE;
  }
  // A page that was not taken, or had no function to take it, still belongs to this code and is
  // destroyed here. After a successful addPage it must not be.
  DestroyPropertySheetPage(page);
  WriteLogLine(L"ERROR");
  return FALSE;
}

INT_PTR CALLBACK MaintenancePageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_INITDIALOG:
      return OnInitDialog(page, reinterpret_cast<const PROPSHEETPAGEW*>(lParam));
    case WM_COMMAND:
      OnCommand(page, LOWORD(wParam), HIWORD(wParam));
      return 0;
    case WM_NOTIFY: {
      const NMHDR* header = reinterpret_cast<const NMHDR*>(lParam);
      if (!header) return 0;
      if (header->code == UINT(PSN_APPLY)) return OnApply(page);
      if (header->code == UINT(PSN_RESET)) {
        WriteLogLine(L"OnNotifyReset() start");
        WriteLogLine(L"OnNotifyReset() end");
        return TRUE;
      }
      return 0;
    }
    case WM_DESTROY:
      WriteLogLine(L"OnDestroy() start");
      // Closes the device before the font and the localiser go; a later page creates all three
      // again.
      g_device.Close();
      if (g_font) DeleteObject(g_font);
      g_font = nullptr;
      DestroyLocalizer();
      WriteLogLine(L"OnDestroy() end");
      return 0;
    default:
      return 0;
  }
}

/*
 * Builds a property sheet page for one still-image device and moves its counters and settings
 * between the dialog controls and device pages. The sheet entry point hands the device record over
 * in the page's lParam; dialog initialisation opens the device from it and fills the controls in
 * separate locked steps. Clicks only set change flags, and Apply turns these into one
 * read-modify-write of the user page. Device commands report failure by throwing an int, which is
 * caught between Lock and Unlock so that the lock is given back. The device object, page structure
 * and flags are shared by the whole library.
 */
#include "maintenance_page.h"

#include <commctrl.h>

#include <cstdio>
#include <cstring>

#include "device_commands.h"
#include "diagnostic_log.h"
#include "page_device.h"
#include "resource.h"

using stipage::CPageDevice;

namespace {

enum : DWORD {
  // 230000 micrometres are 230 mm, and the long setting of 2000000 is 2 m.
  kStandardLength = 230000,   // micrometres
  kLongLength = 2000000,
  // 4 hours * 60 * 60 * 1000 = 14400000 milliseconds.
  kFourHoursMs = 14400000,
  // Top bit of the power-off field: the device reports with it that it has these settings. The
  // other 31 bits hold the delay, so they must be masked apart.
  kHasSettingsBit = 0x80000000u,
  kPageSize = devcmd::kServicePageSize,
  kCartridgeSize = devcmd::kCartridgeSize,
  kMaxNotes = 256,
};
// Byte offsets of big-endian 32-bit fields. The total count lies in the service page, the length
// and power-off fields in the user page.
enum : int { kTotalCountOffset = 4, kLengthOffset = 16, kPowerOffOffset = 56 };
enum : int { kInkOffset = devcmd::kCartridgeInkRemain };
const int kCommandError = 4;

// The page is single-instance: one set of state per loaded library.
CPageDevice g_device;
PROPSHEETPAGEW g_page;
// The two flags tell WriteSettings which fields to replace. They are cleared when the dialog
// starts, after a successful write and on cancel, but kept when a write fails.
bool g_lengthChanged = false;
bool g_powerOffChanged = false;

// KT70CPL reports a failed command by raising the integer error 4.
void RunDeviceCommand(const uint8_t* cdb, uint16_t cdbLength, void* data, uint32_t dataLength, uint32_t direction) {
  // The thrown value is an int, which the callers' catch (int) relies on; throwing another type
  // would skip their Unlock.
  if (!g_device.Run(cdb, cdbLength, data, dataLength, direction)) throw kCommandError;
}

void ReadPage(uint8_t dataType, uint16_t qualifier, uint8_t* page, uint32_t length) {
  uint8_t cdb[10];
  stipage::ReadCdb(cdb, dataType, qualifier, length);
  RunDeviceCommand(cdb, 10, page, length, stipage::kDataIn);
}

void SendPage(uint8_t dataType, uint16_t qualifier, uint8_t* page, uint32_t length) {
  uint8_t cdb[10];
  stipage::SendCdb(cdb, dataType, qualifier, length);
  RunDeviceCommand(cdb, 10, page, length, stipage::kDataOut);
}

// The outcome is dropped on purpose: the page read that follows decides whether the device can be
// used.
void TestUnitReadyIgnoringFailure() {
  try {
    RunDeviceCommand(stipage::kTestUnitReady, 6, nullptr, 0, stipage::kNoData);
  } catch (int) {
  }
}

// The languages of the page's resources, in the order they are tried.
void PageLanguages(LANGID languages[3]) {
  LANGID user = GetUserDefaultLangID();
  languages[0] = user;
  // Keeps the low 10 bits, the primary language, and sets sublanguage 1. For example 0x0807 gives
  // 0x07 | 0x400 = 0x0407.
  languages[1] = LANGID((user & 0x3FF) | 0x400);
  languages[2] = 1033;
}

const DLGTEMPLATE* FindPageTemplate() {
  LANGID languages[3];
  PageLanguages(languages);
  for (LANGID language : languages) {
    HRSRC found = FindResourceExW(g_instance, reinterpret_cast<LPCWSTR>(RT_DIALOG), MAKEINTRESOURCEW(IDD_MAINTENANCE), language);
    if (!found) continue;
    HGLOBAL loaded = LoadResource(g_instance, found);
    // The pointer refers to the resource inside the loaded module, so it needs no release but is
    // valid only while the library stays loaded.
    if (loaded) return static_cast<const DLGTEMPLATE*>(LockResource(loaded));
  }
  return nullptr;
}

// A string of one language, or false when that language has no such string.
bool FindString(UINT id, LANGID language, std::wstring& text) {
  // String resources are stored in blocks of 16, numbered from 1. Id 1000 is in block 1000 / 16 +
  // 1 = 63, at position 1000 % 16 = 8.
  HRSRC found = FindResourceExW(g_instance, reinterpret_cast<LPCWSTR>(RT_STRING), MAKEINTRESOURCEW(id / 16 + 1), language);
  if (!found) return false;
  HGLOBAL loaded = LoadResource(g_instance, found);
  const WCHAR* p = loaded ? static_cast<const WCHAR*>(LockResource(loaded)) : nullptr;
  DWORD size = SizeofResource(g_instance, found) / sizeof(WCHAR);
  if (!p) return false;
  const WCHAR* end = p + size;
  // Each entry is a length word followed by that many characters without a terminator, so earlier
  // entries have to be stepped over one by one. An unused id takes just a zero length word.
  for (UINT i = 0; i < id % 16; ++i) {
    if (p >= end) return false;
    p += 1 + *p;
  }
  // An empty entry counts as not found, which lets the caller go on to the next language. The last
  // test refuses a length that runs past the block.
  if (p >= end || *p == 0 || p + 1 + *p > end) return false;
  text.assign(p + 1, p + 1 + *p);
  return true;
}

const size_t kMaxStringLength = 1023;

void HideAndDisable(HWND window, bool hide) {
  if (!window) return;
  EnableWindow(window, FALSE);
  if (hide) ShowWindow(window, SW_HIDE);
}

// The warning icon beside the notes (it has an id only in some templates).
HWND WarningIcon(HWND page) {
  for (HWND child = GetWindow(page, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
    wchar_t cls[16] = {};
    GetClassNameW(child, cls, 16);
    if (_wcsicmp(cls, L"Static") == 0 && (GetWindowLongW(child, GWL_STYLE) & SS_TYPEMASK) == SS_ICON) return child;
  }
  return nullptr;
}

// The controls of the power-off and length settings, which only a device with these settings shows.
void ShowSettingsControls(HWND page, bool show) {
  const int ids[] = {IDC_AUTO_POWER_OFF, IDC_LENGTH_LABEL, IDC_STANDARD_LENGTH, IDC_LONG_LENGTH, IDC_NOTES};
  for (int id : ids) ShowWindow(GetDlgItem(page, id), show ? SW_SHOW : SW_HIDE);
  if (HWND icon = WarningIcon(page)) ShowWindow(icon, show ? SW_SHOW : SW_HIDE);
}

int PageMessageBox(HWND page, UINT textId, UINT type) {
  std::wstring text = LoadPageString(textId), caption = LoadPageString(IDS_SCANNER_NAME);
  return MessageBoxExW(page, text.c_str(), caption.c_str(), type, GetUserDefaultLangID());
}

// PSM_CHANGED makes the sheet enable its Apply button; without it the user could not apply the
// click.
void SheetChanged(HWND page) { SendMessageW(GetParent(page), PSM_CHANGED, WPARAM(page), 0); }

// Fill step 1: the total count and the residual ink. TRUE when the unlock succeeded.
BOOL ShowCountersAndInk(HWND page) {
  // Each fill step takes and releases the lock itself, so a step that fails does not keep the next
  // one from running.
  if (!g_device.Device() || FAILED(g_device.Lock())) return FALSE;
  try {
    TestUnitReadyIgnoringFailure();
    uint8_t service[kPageSize] = {};
    ReadPage(devcmd::kTypeService, devcmd::kServicePage, service, kPageSize);
    wchar_t text[32];
    swprintf(text, 32, L"%u", unsigned(stipage::GetBE32(service + kTotalCountOffset)));
    SetDlgItemTextW(page, IDC_TOTAL_COUNT, text);
    uint8_t cartridge[kCartridgeSize] = {};
    ReadPage(devcmd::kTypeCartridge, devcmd::kNoQualifier, cartridge, kCartridgeSize);
    // The display format is a string resource and receives exactly one int, so every translation
    // must keep a single matching conversion.
    wchar_t format[32] = {};
    LoadStringW(g_instance, IDS_INK_FORMAT, format, 32);
    swprintf(text, 32, format, int(cartridge[kInkOffset]));
    // If a read throws, the controls filled before it keep their text and the later ones stay
    // untouched; the unlock below still runs.
    SetDlgItemTextW(page, IDC_RESIDUAL_INK, text);
  } catch (int) {
  }
  return SUCCEEDED(g_device.Unlock());
}

// Fill step 2: the maximum length.
BOOL ShowMaximumLength(HWND page) {
  if (!g_device.Device() || FAILED(g_device.Lock())) return FALSE;
  try {
    TestUnitReadyIgnoringFailure();
    uint8_t user[kPageSize] = {};
    ReadPage(devcmd::kTypeService, devcmd::kUserPage, user, kPageSize);
    DWORD length = stipage::GetBE32(user + kLengthOffset);
    // Only the two known lengths select a button. With another value both stay unchecked, and the
    // notes keep their state.
    if (length == kStandardLength) {
      CheckDlgButton(page, IDC_STANDARD_LENGTH, BST_CHECKED);
      EnableWindow(GetDlgItem(page, IDC_NOTES), FALSE);
    } else if (length == kLongLength) {
      CheckDlgButton(page, IDC_LONG_LENGTH, BST_CHECKED);
      EnableWindow(GetDlgItem(page, IDC_NOTES), TRUE);
    }
  } catch (int) {
  }
  return SUCCEEDED(g_device.Unlock());
}

// Fill step 3: automatic power-off, and whether the device has these settings at all.
BOOL ShowAutoPowerOff(HWND page) {
  if (!g_device.Device() || FAILED(g_device.Lock())) return FALSE;
  try {
    TestUnitReadyIgnoringFailure();
    uint8_t user[kPageSize] = {};
    ReadPage(devcmd::kTypeService, devcmd::kUserPage, user, kPageSize);
    // For example 0x80DBBA00 is the settings bit plus 14400000: the box is checked and the
    // controls are shown. 0x80000000 shows them with the box unchecked, and 0 hides them.
    DWORD value = stipage::GetBE32(user + kPowerOffOffset);
    // Any non-zero delay counts as on, not only four hours.
    CheckDlgButton(page, IDC_AUTO_POWER_OFF, (value & ~kHasSettingsBit) ? BST_CHECKED : BST_UNCHECKED);
    ShowSettingsControls(page, (value & kHasSettingsBit) != 0);
  } catch (int) {
  }
  return SUCCEEDED(g_device.Unlock());
}

void ShowNotes(HWND page) {
  std::wstring notes, line;
  // Notes are read from consecutive ids up to the first empty one, so a gap in the numbering cuts
  // off the notes behind it. At most 256 are taken.
  for (UINT id = IDS_FIRST_NOTE; id < IDS_FIRST_NOTE + kMaxNotes; ++id) {
    line = LoadPageString(id);
    if (line.empty()) break;
    if (!notes.empty()) notes += L"\r\n";
    notes += line;
  }
  SetDlgItemTextW(page, IDC_NOTES, notes.c_str());
}

void DisableForNoDevice(HWND page) {
  const int ids[] = {IDC_LENGTH_LABEL, IDC_STANDARD_LENGTH, IDC_LONG_LENGTH, IDC_NOTES, IDC_AUTO_POWER_OFF};
  for (int id : ids) HideAndDisable(GetDlgItem(page, id), true);
  HideAndDisable(WarningIcon(page), true);
}

// Opens the device of the page's record; false (with the device closed) on any failure.
bool OpenDevice(HWND page, const PROPSHEETPAGEW* record) {
  HRESULT hr = g_device.CreateInstance();
  if (FAILED(hr) && DiagnosticLogOn()) WriteDiagnosticLog(L"StiCreateInstance hRes = %08X", unsigned(hr));
  auto* info = record ? reinterpret_cast<STI_DEVICE_INFORMATION_W*>(record->lParam) : nullptr;
  // The record pointer is kept in the dialog even if opening fails later; OnApply uses it to tell
  // whether the page was given a device.
  SetWindowLongPtrW(page, DWLP_USER, LONG_PTR(info));
  // A failed CreateInstance is only logged above; whether the object exists decides here.
  if (!g_device.StillImage() || !info) {
    if (DiagnosticLogOn())
      WriteDiagnosticLog(L"g_pSti = %08X,  psdi = %08X", unsigned(UINT_PTR(g_device.StillImage())),
                         unsigned(UINT_PTR(info)));
    g_device.Close();
    return false;
  }
  hr = g_device.CreateDevice(info->szDeviceInternalName);
  if (FAILED(hr)) {
    if (DiagnosticLogOn())
      WriteDiagnosticLog(L"CreateDevice Error Code : 0x%08X szDeviceInternalName %s", unsigned(hr),
                         info->szDeviceInternalName);
    g_device.Close();
    return false;
  }
  IStiDeviceW* device = g_device.Device();
  // The escape calls below are made under the device lock, taken directly on the device because
  // this is still part of opening it.
  hr = device->LockDevice(stipage::kLockTimeoutMs);
  if (FAILED(hr)) {
    if (DiagnosticLogOn()) WriteDiagnosticLog(L"pDevice->LockDevice Error Code : 0x%08X", unsigned(hr));
    g_device.Close();
    return false;
  }
  // The still-image driver's command sequence: asked, and the maker's sequence chosen when offered.
  DWORD sequence = 0;
  device->Escape(stipage::kEscapeGetSequence, &sequence, 0, nullptr, 0, nullptr);
  // The value 1 is passed in the pointer argument itself, not as the address of a variable.
  if (sequence == 1)
    device->Escape(stipage::kEscapeSetSequence, reinterpret_cast<LPVOID>(UINT_PTR(1)), 0, nullptr, 0, nullptr);
  if (FAILED(device->UnLockDevice()) && DiagnosticLogOn()) WriteDiagnosticLog(L"pDevice->UnLockDevice Error");
  return true;
}

BOOL OnInitDialog(HWND page, const PROPSHEETPAGEW* record) {
  // The flags outlive a dialog because they belong to the library, so a page opened again must
  // start with them cleared.
  g_lengthChanged = g_powerOffChanged = false;
  if (!OpenDevice(page, record)) {
    DisableForNoDevice(page);
    return FALSE;
  }
  ShowCountersAndInk(page);
  ShowMaximumLength(page);
  // Runs after the length step, as it decides whether the controls filled there are shown at all.
  ShowAutoPowerOff(page);
  ShowNotes(page);
  if (DiagnosticLogOn()) WriteDiagnosticLog(L"OnInitDialog out TRUE");
  return TRUE;
}

void OnInkReset(HWND page) {
  if (PageMessageBox(page, IDS_INK_RESET_QUESTION, MB_ICONWARNING | MB_YESNO) != IDYES) return;
  if (!g_device.Device() || FAILED(g_device.Lock())) return;
  try {
    // The whole cartridge page is read first and sent back with one byte changed, so the other
    // fields keep the device's values.
    uint8_t cartridge[kCartridgeSize] = {};
    ReadPage(devcmd::kTypeCartridge, devcmd::kNoQualifier, cartridge, kCartridgeSize);
    cartridge[kInkOffset] = 100;
    SendPage(devcmd::kTypeCartridge, devcmd::kNoQualifier, cartridge, kCartridgeSize);
  } catch (int) {
    PageMessageBox(page, IDS_INK_RESET_FAILED, MB_ICONERROR);
  }
  // The display is read again from the device, also after a failed reset, so it shows what the
  // device reports and not an assumed 100.
  if (SUCCEEDED(g_device.Unlock())) ShowCountersAndInk(page);
}

HRESULT WriteSettings(HWND page) {
  // With neither button checked this yields the standard length, but it is written only if
  // g_lengthChanged is set. A device holding some other length therefore keeps it until the user
  // clicks.
  const DWORD length = IsDlgButtonChecked(page, IDC_LONG_LENGTH) == BST_CHECKED ? kLongLength : kStandardLength;
  const DWORD powerOff = IsDlgButtonChecked(page, IDC_AUTO_POWER_OFF) == BST_CHECKED ? kFourHoursMs : 0;
  if (!g_device.Device()) return E_FAIL;
  HRESULT hr = g_device.Lock();
  if (FAILED(hr)) return hr;
  try {
    uint8_t user[kPageSize] = {};
    // A fresh copy of the page is the base for the write, so fields the user did not change go
    // back as they were.
    ReadPage(devcmd::kTypeService, devcmd::kUserPage, user, kPageSize);
    if (g_lengthChanged && length != 0) stipage::PutBE32(user + kLengthOffset, length);
    if (g_powerOffChanged) {
      // The settings bit has to survive the write. With 0x80000000 stored and the box checked, the
      // field becomes 0x80000000 | 14400000 = 0x80DBBA00.
      DWORD keep = stipage::GetBE32(user + kPowerOffOffset) & kHasSettingsBit;
      stipage::PutBE32(user + kPowerOffOffset, keep | powerOff);
    }
    SendPage(devcmd::kTypeService, devcmd::kUserPage, user, kPageSize);
  } catch (int) {
    hr = E_FAIL;
  }
  // Reached after a failed command too, since the catch above turns the exception into E_FAIL.
  g_device.Unlock();
  return hr;
}

BOOL OnApply(HWND page) {
  // Without a device record or still-image object the notification is left unhandled.
  if (!GetWindowLongPtrW(page, DWLP_USER) || !g_device.StillImage()) return FALSE;
  if (g_lengthChanged || g_powerOffChanged) {
    if (FAILED(WriteSettings(page))) {
      PageMessageBox(page, IDS_APPLY_FAILED, MB_ICONERROR);
      // The sheet reads its answer from DWLP_MSGRESULT, while TRUE only says that one was set.
      // PSNRET_INVALID keeps the sheet open, and as the flags are still set, a second Apply tries
      // again.
      SetWindowLongPtrW(page, DWLP_MSGRESULT, PSNRET_INVALID);
      return TRUE;
    }
    g_lengthChanged = g_powerOffChanged = false;
  }
  SetWindowLongPtrW(page, DWLP_MSGRESULT, PSNRET_NOERROR);
  return TRUE;
}

void OnCommand(HWND page, int id) {
  switch (id) {
    case IDC_STANDARD_LENGTH:
    case IDC_LONG_LENGTH:
      // Set by the click alone, without comparing values: clicking back to the first choice still
      // causes a write on Apply.
      g_lengthChanged = true;
      SheetChanged(page);
      // The notes apply to the long length only, matching what ShowMaximumLength does when the
      // page is filled.
      EnableWindow(GetDlgItem(page, IDC_NOTES), id == IDC_LONG_LENGTH);
      break;
    case IDC_AUTO_POWER_OFF:
      g_powerOffChanged = true;
      SheetChanged(page);
      break;
    case IDC_INK_RESET:
      OnInkReset(page);
      break;
    default:
      break;
  }
}

}  // namespace

std::wstring LoadPageString(UINT id) {
  LANGID languages[3];
  PageLanguages(languages);
  std::wstring text;
  for (LANGID language : languages)
    if (FindString(id, language, text)) break;
  if (text.empty()) {
    const WCHAR* p = nullptr;
    // With a buffer size of 0, LoadStringW stores a pointer to the resource text instead of
    // copying it. That text is not zero-terminated, so the returned length must be used.
    int n = LoadStringW(g_instance, id, reinterpret_cast<LPWSTR>(&p), 0);
    if (n > 0 && p) text.assign(p, size_t(n));
  }
  if (text.size() > kMaxStringLength) text.resize(kMaxStringLength);
  return text;
}

BOOL EnumMaintenancePage(STI_DEVICE_INFORMATION_W* info, LPFNADDPROPSHEETPAGE addPage, LPARAM argument) {
  std::memset(&g_page, 0, sizeof g_page);
  g_page.dwSize = sizeof g_page;
  g_page.hInstance = g_instance;
  g_page.pfnDlgProc = MaintenancePageProc;
  // Only the pointer is stored, so the record must still be valid when the page is created and
  // OpenDevice reads it.
  g_page.lParam = LPARAM(info);
  if (const DLGTEMPLATE* dialog = FindPageTemplate()) {
    // With this flag the sheet takes the template from memory, which is how the language chosen by
    // FindPageTemplate gets used. Otherwise the id below leaves the choice to the system.
    g_page.dwFlags = PSP_DLGINDIRECT;
    g_page.pResource = dialog;
  } else {
    g_page.pszTemplate = MAKEINTRESOURCEW(IDD_MAINTENANCE);
  }
  HPROPSHEETPAGE page = CreatePropertySheetPageW(&g_page);
  if (!page) return FALSE;
  // Once addPage accepts the page, the sheet owns and destroys it. If it is refused, or no
  // callback was given, it has to be destroyed here.
  if (addPage && addPage(page, argument)) return TRUE;
  DestroyPropertySheetPage(page);
  return FALSE;
}

INT_PTR CALLBACK MaintenancePageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_INITDIALOG:
      // For a property page, lParam of WM_INITDIALOG points to its PROPSHEETPAGE, whose own lParam
      // holds the device record.
      return OnInitDialog(page, reinterpret_cast<const PROPSHEETPAGEW*>(lParam));
    case WM_COMMAND:
      OnCommand(page, LOWORD(wParam));
      return 0;
    case WM_NOTIFY: {
      const NMHDR* header = reinterpret_cast<const NMHDR*>(lParam);
      if (!header) return 0;
      if (header->code == UINT(PSN_APPLY)) return OnApply(page);
      if (header->code == UINT(PSN_RESET)) {
        // Cancel drops the pending changes; nothing was sent to the device before Apply, so there
        // is nothing to undo.
        g_lengthChanged = g_powerOffChanged = false;
        return TRUE;
      }
      return 0;
    }
    case WM_DESTROY:
      // Counterpart of OpenDevice: the device stays open between commands for the life of the
      // dialog and is locked only around each exchange.
      g_device.Close();
      return 0;
    default:
      return 0;
  }
}

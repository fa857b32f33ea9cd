/*
 * Moves a device's network settings between a property page and a fixed-size device record, and
 * runs the dialog that imports a certificate. A refresh reads the record into the controls; an
 * apply reads the record first, lays the controls over it and writes it back under a reservation,
 * so that settings the page leaves alone keep the device's values. PrepareNetworkApply comes
 * first, then FinishNetworkApply or DropNetworkApply, and both of these wipe the password digest
 * held in the caller's settings. Buffers that carried passwords, digests or certificate bytes are
 * zeroed before they are released.
 */
#include "network_section.h"

#include <commctrl.h>
#include <commdlg.h>

#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "device_commands.h"
#include "maintenance_page.h"
#include "network_switch.h"
#include "page_access.h"
#include "page_device.h"
#include "page_services.h"
#include "password_hash.h"
#include "scanner_functions.h"
#include "resource.h"

namespace {

// The two password limits count different things: kMaxPasswordBytes is bytes after conversion to
// the ANSI code page, kMaxCertificatePassword is UTF-16 units in the edit control.
enum : uint32_t { kCapabilityListSize = 32768, kMaxPasswordBytes = 32, kMaxCertificatePassword = 128 };
const uint8_t kReserve6[6] = {devcmd::kOpReserveUnit, 0, 0, 0, 0, 0};
const uint8_t kRelease6[6] = {devcmd::kOpReleaseUnit, 0, 0, 0, 0, 0};
// The ten-byte pair brackets the initialisation record in InitialiseNetwork; WriteNetworkSettings
// uses the six-byte pair. Each reserve must be matched by the release of its own form.
const uint8_t kReserve10[10] = {devcmd::kOpReserveUnit, 0, 0, 0, 0, 0, 0, 0, 0, 0};
const uint8_t kRelease10[10] = {devcmd::kOpReleaseUnit, 0, 0, 0, 0, 0, 0, 0, 0, 0};
// One device parameter record: FD 00 CF 02, the record's index in byte 5, its length in byte 8.
const uint8_t kReadParameterRecord[10] = {devcmd::kOpNetworkParameter, 0x00, devcmd::kNetworkParameterCode,
                                          devcmd::kNetworkParameterRecords, 0x00, 0x00, 0x00, 0x00,
                                          kParameterRecordSize, 0x00};
const size_t kParameterIndexByte = 5;

const wchar_t kNameMessage[] =
    L"Up to 15 characters may be used for the device name. The following range of characters may be used: "
    L"'a-z' 'A-Z' '0-9,' and '-'. The device name must start with 'a-z' or 'A-Z' and cannot end with '-'.";
const wchar_t kPasswordTooLong[] = L"The password is too long. \nEnter the password within 32 characters.";
const wchar_t kPasswordUnusable[] = L"The password contains characters that cannot be used.";

// True only while RefreshNetworkSection writes the controls. Setting the text of a single-line
// edit sends its change notice before the call returns, so the flag is still up when the notice
// arrives.
bool g_filling = false;
// The answer of HasCertificateImport and whether it was already sought. A first attempt that fails
// is kept as "no import" as well.
bool g_certificateKnown = false, g_certificateImport = false;

// Zeroes the elements before clearing, because clear() alone leaves the old contents in the
// buffer. The size is taken in bytes, so a wide string of 10 characters has 20 bytes zeroed. The
// empty test keeps &text[0] from being formed on an empty vector.
template <typename T>
void Wipe(T& text) {
  if (!text.empty()) SecureZeroMemory(&text[0], text.size() * sizeof text[0]);
  text.clear();
}

// Clears the digest alone; the other fields stay as they are.
void WipeSettings(NetworkSettings& s) { Wipe(s.digest); }

bool Checked(HWND page, int id) { return IsDlgButtonChecked(page, id) == BST_CHECKED; }

// The reported length may be larger than the real one, so it only sizes the buffer, with one place
// more for the terminator; the count actually copied sets the final size. A text of 5 characters
// gets a buffer of 6 and ends as 5.
std::wstring WholeText(HWND control) {
  int n = GetWindowTextLengthW(control);
  std::wstring text(size_t(n > 0 ? n : 0) + 1, L'\0');
  n = GetWindowTextW(control, &text[0], int(text.size()));
  text.resize(size_t(n > 0 ? n : 0));
  return text;
}

// The control's whole text in the ANSI code page; false when a character has no form there (it
// would otherwise become another character).
bool AnsiText(HWND control, std::string* out) {
  std::wstring text = WholeText(control);
  out->clear();
  bool ok = true;
  // WideCharToMultiByte fails on a length of 0, so an empty control skips it and counts as
  // converted.
  if (!text.empty()) {
    BOOL lossy = FALSE;
    // This first call yields the byte count and shows whether a character was replaced. Without
    // WC_NO_BEST_FIT_CHARS a look-alike could be substituted with no report, and the digest would
    // belong to another password.
    int n = WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, text.data(), int(text.size()), nullptr, 0, nullptr, &lossy);
    if (n <= 0 || lossy) {
      ok = false;
    } else {
      out->assign(size_t(n), '\0');
      WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, text.data(), int(text.size()), &(*out)[0], n, nullptr, &lossy);
      ok = !lossy;
    }
  }
  // Both the success and the failure path pass here, so the wide copy of a password is zeroed
  // either way; the ANSI copy survives only on success.
  Wipe(text);
  if (!ok) Wipe(*out);
  return ok;
}

// A text made only of ASCII (the name and MAC rules allow nothing else): others become "?".
std::string AsciiText(HWND control) {
  std::wstring text = WholeText(control);
  std::string out;
  for (wchar_t c : text) out += c < 0x80 ? char(c) : '?';
  return out;
}

// Widens byte by byte, which is right for ASCII only; a code page character of two bytes would
// become two wrong characters.
std::wstring Widened(const std::string& ascii) { return std::wstring(ascii.begin(), ascii.end()); }

// On failure *s keeps what the caller put in it. The raw buffer is zeroed on both paths.
bool ReadNetworkSettings(NetworkSettings* s) {
  uint8_t record[kNetworkRecordSize] = {};
  bool ok = ReadPage(devcmd::kTypeNetworkSettings, devcmd::kNoQualifier, record, kNetworkRecordSize);
  if (ok) *s = ParseNetworkRecord(record);
  SecureZeroMemory(record, sizeof record);
  return ok;
}

// RESERVE, SEND, RELEASE; true when the SEND succeeded. `busy` tells whether the failing step
// found the device in use by another.
bool WriteNetworkSettings(const NetworkSettings& s, bool* busy) {
  *busy = false;
  // Without a reservation there is nothing to release, so a refusal returns at once.
  if (!LockedRun(kReserve6, 6, nullptr, 0, stipage::kNoData)) {
    *busy = LastFailureWasBusy();
    return false;
  }
  uint8_t record[kNetworkRecordSize];
  BuildNetworkRecord(s, record);
  bool sent = SendPage(devcmd::kTypeNetworkSettings, devcmd::kNoQualifier, record, kNetworkRecordSize);
  // Asked before the RELEASE below, which is a command of its own and, if it failed too, would
  // replace the failure being asked about.
  if (!sent) *busy = LastFailureWasBusy();
  SecureZeroMemory(record, sizeof record);
  // Released after a failed send as well, otherwise the device would stay reserved. The result
  // does not change what is returned.
  LockedRun(kRelease6, 6, nullptr, 0, stipage::kNoData);
  return sent;
}

DWORD Address(HWND page, int id) {
  DWORD address = 0;
  SendDlgItemMessageW(page, id, IPM_GETADDRESS, 0, LPARAM(&address));
  return address;
}

// Reads the controls into `s` and checks them, in the page's order; the first error ends the
// check (with its message unless silent).
bool CheckNetworkInput(HWND page, NetworkSettings* s, bool silent) {
  auto fail = [&](const wchar_t* message) {
    if (!silent) PageMessage(page, message, L"Error", MB_ICONERROR);
    return false;
  };
  s->name = AsciiText(GetDlgItem(page, IDC_NET_NAME));
  if (!IsValidDeviceName(s->name)) return fail(kNameMessage);
  s->dhcp = Checked(page, IDC_NET_DHCP);
  s->macFilter = Checked(page, IDC_NET_FILTER);
  s->mdns = Checked(page, IDC_NET_MDNS);
  if (Checked(page, IDC_NET_CHANGE_PASSWORD)) {
    std::string password;
    bool converted = AnsiText(GetDlgItem(page, IDC_NET_PASSWORD), &password);
    // The limit applies to converted bytes: 20 characters of two bytes each make 40 and are
    // refused. If the conversion failed there are no bytes to count, so the control's own length
    // decides whether the user is told "too long" or "cannot be used".
    const bool tooLong = converted ? password.size() > kMaxPasswordBytes
                                   : size_t(GetWindowTextLengthW(GetDlgItem(page, IDC_NET_PASSWORD))) > kMaxPasswordBytes;
    // An empty digest has two causes, a password that was not hashed and a hash service that
    // failed; the tests below give both a message.
    std::string digest = converted && !tooLong ? HashPassword(password) : std::string();
    Wipe(password);
    if (tooLong) return fail(kPasswordTooLong);
    if (!converted || digest.empty()) return fail(kPasswordUnusable);
    // The old digest is zeroed in its own buffer first, since the assignment may move the string
    // to a new one.
    Wipe(s->digest);
    s->digest = digest;
    Wipe(digest);
  }
  if (!s->dhcp) {
    s->ip = Address(page, IDC_NET_IP);
    if (!IsValidHostAddress(s->ip)) return fail(L"IP Address is incorrect.");
    s->mask = Address(page, IDC_NET_MASK);
    if (!IsValidSubnetMask(s->mask)) return fail(L"Subnet Mask is incorrect.");
    s->gateway = Address(page, IDC_NET_GATEWAY);
    if (!IsValidHostAddress(s->gateway)) return fail(L"Default Gateway is incorrect.");
  }
  if (s->macFilter) {
    // Relies on the five MAC edits having consecutive control ids. An empty edit stands for a slot
    // of six zero bytes, which RefreshNetworkSection turns back into an empty edit.
    for (int k = 0; k < 5; ++k) {
      std::string text = AsciiText(GetDlgItem(page, IDC_NET_MAC1 + k));
      if (text.empty()) {
        s->macs[size_t(k)].fill(0);
      } else if (!ParseMacAddress(text, s->macs[size_t(k)].data())) {
        return fail(L"MAC address is incorrect.");
      }
    }
  }
  return true;
}

// The certificate file's bytes: a regular file, opened unshared, of 1 to 32768 bytes, read whole.
bool ReadCertificateFile(const std::wstring& path, std::vector<uint8_t>* bytes) {
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  bool ok = false;
  BY_HANDLE_FILE_INFORMATION info = {};
  LARGE_INTEGER size = {};
  // The order matters: pipes and consoles are turned away by the type test before attributes and
  // size are asked. The upper limit also keeps the size within the DWORD that ReadFile takes.
  if (GetFileType(file) == FILE_TYPE_DISK && GetFileInformationByHandle(file, &info) &&
      !(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) && GetFileSizeEx(file, &size) && size.QuadPart > 0 &&
      size.QuadPart <= LONGLONG(kMaxCertificateSize)) {
    bytes->assign(size_t(size.QuadPart), 0);
    DWORD got = 0;
    // ReadFile can succeed with fewer bytes than asked, so the count is compared too.
    ok = ReadFile(file, bytes->data(), DWORD(bytes->size()), &got, nullptr) && got == bytes->size();
    // Nothing after the size read: the file did not grow meanwhile.
    uint8_t extra = 0;
    DWORD more = 0;
    if (ok && ReadFile(file, &extra, 1, &more, nullptr) && more != 0) ok = false;
    if (!ok) Wipe(*bytes);
  }
  CloseHandle(file);
  return ok;
}

// Turns the chosen file and password into one certificate record and sends it with a single
// command. The dialog closes only after a successful send; on refusal or failure it stays open
// with its entries, so the user can try again.
void ImportCertificate(HWND dialog) {
  if (PageMessage(dialog, L"This process cannot be reverted.\nAre you sure to execute?", L"Warning",
                  MB_ICONWARNING | MB_YESNO) != IDYES)
    return;
  const std::wstring path = WholeText(GetDlgItem(dialog, IDC_CERT_FILE));
  std::string password;
  // A failed conversion has already wiped `password`, so this return needs no wipe of its own.
  if (!AnsiText(GetDlgItem(dialog, IDC_CERT_PASSWORD), &password)) {
    PageMessage(dialog, kPasswordUnusable, L"Error", MB_ICONERROR);
    return;
  }
  std::vector<uint8_t> file;
  if (!ReadCertificateFile(path, &file)) {
    Wipe(password);
    PageMessage(dialog, L"Can't open file.", nullptr, MB_OK);
    return;
  }
  std::vector<uint8_t> record = BuildCertificateRecord(file, password);
  // From here the record is the only buffer needed, so the file, which as a .pfx can hold a
  // private key, and the password are wiped before the device is addressed.
  Wipe(file);
  Wipe(password);
  uint8_t cdb[10];
  stipage::SendCdb(cdb, devcmd::kTypeCertificate, devcmd::kNoQualifier, uint32_t(record.size()));
  // An empty record counts as a failed import and no command is run for it.
  const bool sent = !record.empty() && LockedRun(cdb, 10, record.data(), uint32_t(record.size()), stipage::kDataOut);
  Wipe(record);
  if (sent) {
    EndDialog(dialog, IDOK);
    return;
  }
  PageMessage(dialog, L"Failed to import the certificate.", nullptr, MB_OK);
}

void BrowseCertificate(HWND dialog) {
  // Must start empty, because the file dialog takes the buffer's contents as the initial file
  // name.
  wchar_t path[MAX_PATH] = {};
  // Kept in a variable because ofn.lpstrTitle only points at the text, which has to live until the
  // file dialog returns.
  const std::wstring title = LocalizeText(L"Import");
  OPENFILENAMEW ofn = {};
  ofn.lStructSize = sizeof ofn;
  ofn.hwndOwner = dialog;
  // Pairs of description and pattern, ended by an extra zero that the literal's own terminator
  // supplies.
  ofn.lpstrFilter = L"*.pfx\0*.pfx\0";
  ofn.lpstrFile = path;
  ofn.nMaxFile = MAX_PATH;
  ofn.lpstrTitle = title.c_str();
  ofn.Flags = OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST | OFN_HIDEREADONLY;
  if (GetOpenFileNameW(&ofn)) SetDlgItemTextW(dialog, IDC_CERT_FILE, path);
}

INT_PTR CALLBACK CertificateDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM) {
  switch (message) {
    case WM_INITDIALOG: {
      SetWindowTextW(dialog, LocalizeText(L"Import Certificate").c_str());
      const struct {
        int id;
        const wchar_t* text;
      } texts[] = {{IDC_CERT_FILE_LABEL, L"&Server certificate file :"},
                   {IDC_CERT_PASSWORD_LABEL, L"&Password setting :"},
                   {IDC_CERT_BROWSE, L"&Browse..."},
                   {IDOK, L"&Import"},
                   {IDCANCEL, L"Cancel"}};
      for (const auto& t : texts) SetDlgItemTextW(dialog, t.id, LocalizeText(t.text).c_str());
      // Both edits start empty, so Import stays disabled until the change notices below find text
      // in each.
      EnableWindow(GetDlgItem(dialog, IDOK), FALSE);
      return TRUE;
    }
    case WM_COMMAND: {
      const int id = LOWORD(wParam), code = HIWORD(wParam);
      if ((id == IDC_CERT_FILE || id == IDC_CERT_PASSWORD) && code == EN_CHANGE) {
        HWND password = GetDlgItem(dialog, IDC_CERT_PASSWORD);
        // Cuts a longer entry, such as a paste of 130 characters, to 128. Setting the text raises
        // EN_CHANGE again and re-enters this branch, which ends there because 128 is no longer
        // above the limit.
        if (GetWindowTextLengthW(password) > int(kMaxCertificatePassword)) {
          std::wstring text = WholeText(password);
          text.resize(kMaxCertificatePassword);
          SetWindowTextW(password, text.c_str());
          Wipe(text);
        }
        EnableWindow(GetDlgItem(dialog, IDOK),
                     GetWindowTextLengthW(GetDlgItem(dialog, IDC_CERT_FILE)) > 0 && GetWindowTextLengthW(password) > 0);
      } else if (id == IDC_CERT_BROWSE && code == BN_CLICKED) {
        BrowseCertificate(dialog);
      } else if (id == IDOK) {
        ImportCertificate(dialog);
      } else if (id == IDCANCEL) {
        // Esc and the close box also arrive as IDCANCEL, so the notification code is not tested.
        EndDialog(dialog, IDCANCEL);
      }
      return TRUE;
    }
    default:
      return FALSE;
  }
}

}  // namespace

bool NetworkSectionFilling() { return g_filling; }

bool HasCertificateImport() {
  if (!g_certificateKnown) {
    // Set before the device is asked, so that a failed read is not repeated at each call.
    g_certificateKnown = true;
    // The list is requested only when the feature page announces it; otherwise the answer stays
    // false.
    if (FeaturePage()[kFeatureCapabilitiesByte] & kFeatureCapabilityList) {
      std::vector<uint8_t> list(kCapabilityListSize + 1, 0);  // always ends with a zero byte
      if (ReadPage(devcmd::kTypeCapabilityList, devcmd::kNoQualifier, list.data(), kCapabilityListSize))
        g_certificateImport =
            IsFunctionEnabled(reinterpret_cast<const char*>(list.data()), "ImportSSLCertificateCmdSupported", false);
    }
  }
  return g_certificateImport;
}

// Runs one read command per index, so a name in the third record costs three commands. The name
// must match exactly, while the value is returned in lower case, "00:1A" as "00:1a". *value is
// written only on success.
bool FindDeviceParameter(const char* name, std::string* value) {
  for (uint8_t index = 0; index < 100; ++index) {
    uint8_t cdb[10];
    std::memcpy(cdb, kReadParameterRecord, sizeof cdb);
    // Only this local copy of the command is changed; the template keeps index 0.
    cdb[kParameterIndexByte] = index;
    uint8_t record[kParameterRecordSize] = {};
    if (!LockedRun(cdb, 10, record, kParameterRecordSize, stipage::kDataIn)) return false;
    std::string found, text;
    ParseParameterRecord(record, &found, &text);
    if (found.empty()) return false;
    if (found == name) {
      // The cast is needed because tolower is undefined for negative values, which a plain char
      // above 0x7F may have.
      for (char& c : text) c = char(std::tolower(static_cast<unsigned char>(c)));
      *value = text;
      return true;
    }
  }
  return false;
}

void SetUpNetworkSection(HWND page) {
  if (!kNetworkSectionOn) {
    bool inside = false;
    // The section is a run of neighbours in window order, not a range of ids, so labels and frames
    // between its first and last control are hidden too. The order of the controls in the dialog
    // template therefore matters.
    for (HWND child = GetWindow(page, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
      const int id = GetDlgCtrlID(child);
      if (id == IDC_NET_FIRST) inside = true;
      if (!inside) continue;
      EnableWindow(child, FALSE);
      ShowWindow(child, SW_HIDE);
      // Tested after the hiding, so the last control is hidden as well.
      if (id == IDC_NET_LAST) break;
    }
    return;
  }
  EnableWindow(GetDlgItem(page, IDC_NET_IMPORT), HasCertificateImport());
}

void RefreshNetworkSection(HWND page) {
  if (!kNetworkSectionOn || !IsWindowEnabled(GetDlgItem(page, IDC_NET_NAME))) return;
  g_filling = true;
  std::string mac;
  // The widened temporary lives until the end of the whole statement, so its pointer is still good
  // during the call. A parameter that is not found empties the box.
  SetDlgItemTextW(page, IDC_NET_MAC, FindDeviceParameter("ethaddr", &mac) ? Widened(mac).c_str() : L"");
  NetworkSettings s;
  // After a failed read these controls keep what they showed, while the password part below is
  // reset all the same.
  if (ReadNetworkSettings(&s)) {
    SetDlgItemTextW(page, IDC_NET_NAME, Widened(s.name).c_str());
    CheckDlgButton(page, IDC_NET_DHCP, s.dhcp ? BST_CHECKED : BST_UNCHECKED);
    SendDlgItemMessageW(page, IDC_NET_IP, IPM_SETADDRESS, 0, LPARAM(s.ip));
    SendDlgItemMessageW(page, IDC_NET_MASK, IPM_SETADDRESS, 0, LPARAM(s.mask));
    SendDlgItemMessageW(page, IDC_NET_GATEWAY, IPM_SETADDRESS, 0, LPARAM(s.gateway));
    CheckDlgButton(page, IDC_NET_FILTER, s.macFilter ? BST_CHECKED : BST_UNCHECKED);
    CheckDlgButton(page, IDC_NET_MDNS, s.mdns ? BST_CHECKED : BST_UNCHECKED);
    for (int k = 0; k < 5; ++k) {
      const auto& m = s.macs[size_t(k)];
      const bool empty = m == std::array<uint8_t, 6>{};
      SetDlgItemTextW(page, IDC_NET_MAC1 + k, empty ? L"" : Widened(FormatMacAddress(m.data())).c_str());
    }
    WipeSettings(s);
  }
  // The stored password is never shown, so a refresh drops any half-typed one. CheckDlgButton
  // raises no click notice, hence the edit is disabled here by hand.
  CheckDlgButton(page, IDC_NET_CHANGE_PASSWORD, BST_UNCHECKED);
  SetDlgItemTextW(page, IDC_NET_PASSWORD, L"");
  EnableWindow(GetDlgItem(page, IDC_NET_PASSWORD), FALSE);
  g_filling = false;
}

// Reads the record from the device at each call and compares it with a copy that has the controls
// laid over it.
bool NetworkSectionChanged(HWND page) {
  const bool newPassword = Checked(page, IDC_NET_CHANGE_PASSWORD);
  const bool fixed = !Checked(page, IDC_NET_DHCP), filter = Checked(page, IDC_NET_FILTER);
  EnableWindow(GetDlgItem(page, IDC_NET_PASSWORD), newPassword);
  for (int id : {IDC_NET_IP, IDC_NET_MASK, IDC_NET_GATEWAY}) EnableWindow(GetDlgItem(page, id), fixed);
  for (int id = IDC_NET_MAC1; id <= IDC_NET_MAC5; ++id) EnableWindow(GetDlgItem(page, id), filter);
  NetworkSettings read;
  // Without the device's values there is nothing to compare, so only a requested password change
  // counts.
  if (!ReadNetworkSettings(&read)) return newPassword;
  NetworkSettings wanted = read;
  // The result is ignored on purpose of the comparison: an invalid IP address is stored before it
  // is refused and so is compared, while the mask and gateway still hold the device's values.
  CheckNetworkInput(page, &wanted, true);
  const bool changed = newPassword || !SameNetworkSettings(read, wanted);
  WipeSettings(read);
  WipeSettings(wanted);
  return changed;
}

bool PrepareNetworkApply(HWND page, NetworkSettings* settings, bool* read) {
  *read = ReadNetworkSettings(settings);
  // The input is checked even when the read failed, so the user still gets the messages; *read
  // carries that failure on to FinishNetworkApply.
  return CheckNetworkInput(page, settings, false);
}

bool FinishNetworkApply(NetworkSettings* settings, bool read, bool* busy) {
  *busy = false;
  // A failed read skips the write and leaves *busy false, so the caller sees an ordinary failure.
  const bool written = read && WriteNetworkSettings(*settings, busy);
  WipeSettings(*settings);
  return written;
}

void DropNetworkApply(NetworkSettings* settings) { WipeSettings(*settings); }

bool InitialiseNetwork(HWND page) {
  // When the reservation is refused nothing is sent or released, and a message appears only if the
  // device reported another user.
  if (!LockedRun(kReserve10, 10, nullptr, 0, stipage::kNoData)) {
    if (LastFailureWasBusy()) ShowBusyMessage(page);
    return false;
  }
  uint8_t record[kNetworkInitSize];
  BuildNetworkInitRecord(record);
  SendPage(devcmd::kTypeNetworkSettings, devcmd::kNoQualifier, record, kNetworkInitSize);
  LockedRun(kRelease10, 10, nullptr, 0, stipage::kNoData);
  return true;
}

void RunCertificateDialog(HWND page) {
  DialogBoxParamW(g_instance, MAKEINTRESOURCEW(IDD_CERTIFICATE), page, CertificateDialogProc, 0);
}

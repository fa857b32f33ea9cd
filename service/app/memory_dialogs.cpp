// Direct access to the scanner's memory: the Hardware dialog, the Memory Dump listing and the
// memory range file.
#include <windows.h>

#include <string>
#include <utility>
#include <vector>

#include "loc_table.h"
#include "tech_dialogs.h"
#include "tool_services.h"
#include "tool_value_rules.h"

namespace {

// One row of the Hardware dialog: address edit, R, W, data edit, the width in bytes and the
// profile value (index into the eleven addresses) of its address.
struct HardwareRow {
  int address, read, write, data, width, item;
};
// Nine rows serve eleven stored addresses: items 1 and 6, WORD(0) and DWORD(0), have no row, so
// OnOK writes them back as they were loaded.
const HardwareRow kRows[] = {
    {1026, 1027, 1028, 1029, 1, 0},                                                                   // BYTE(0)
    {1030, 1031, 1032, 1033, 2, 2}, {1050, 1051, 1052, 1053, 2, 3}, {1054, 1055, 1056, 1057, 2, 4},  // WORD(1-3)
    {1058, 1059, 1060, 1061, 2, 5},                                                                   // WORD(4)
    {1034, 1035, 1036, 1037, 4, 7}, {1038, 1039, 1040, 1041, 4, 8}, {1042, 1043, 1044, 1045, 4, 9},  // DWORD(1-3)
    {1046, 1047, 1048, 1049, 4, 10},                                                                  // DWORD(4)
};
// The order must match HardwareRow::item. The texts are also the key names in the profile, so
// changing one loses the address saved under it.
const char* const kAddressKeys[11] = {
    "Address BYTE(0)",  "Address WORD(0)",  "Address WORD(1)",  "Address WORD(2)",
    "Address WORD(3)",  "Address WORD(4)",  "Address DWORD(0)", "Address DWORD(1)",
    "Address DWORD(2)", "Address DWORD(3)", "Address DWORD(4)",
};

std::string WindowText(HWND window) {
  char text[256] = {};
  GetWindowTextA(window, text, sizeof text);
  return text;
}

// Takes over the caught error and deletes it, so the caller must not use it afterwards.
void ShowCommandError(CCmdError* error) {
  ToolMessageBox(error->GetErrorMessage());
  delete error;
}

}  // namespace

// ---- Hardware ------------------------------------------------------------------------------------------

KT_BEGIN_MESSAGES(CHardwareDlg, CDialog)
  KT_ON_COMMAND_RANGE(1026, 1061, OnRow)
  KT_ON_COMMAND(1089, OnMemory)
KT_END_MESSAGES()

BOOL CHardwareDlg::OnInitDialog() {
  CDialog::OnInitDialog();
  // Taken before LocalizeWindow can change the title; otherwise the profile section would depend
  // on the user's language.
  m_section = WindowText(m_hWnd);
  LocalizeWindow(m_hWnd);
  for (int i = 0; i < 11; ++i) ReadProfileStringItem(m_addresses[i], m_section, kAddressKeys[i], "");
  for (const HardwareRow& row : kRows) SetItemText(row.address, m_addresses[row.item].Get().c_str());
  return TRUE;
}

void CHardwareDlg::OnOK() {
  // The texts are stored unchecked; an address is parsed only when its row's R or W is pressed.
  for (const HardwareRow& row : kRows) m_addresses[row.item].Set(GetItemText(row.address).c_str());
  for (const CProfileString& item : m_addresses) WriteProfileStringItem(item);
  EndDialog(IDOK);
}

// Finds the row whose R or W button has this id. Ids of the edits lie in the same command range
// but match no row, so they run through the loop without effect.
void CHardwareDlg::OnRow(UINT id) {
  for (const HardwareRow& row : kRows) {
    if (UINT(row.read) != id && UINT(row.write) != id) continue;
    uint32_t address = 0, value = 0;
    if (!tool_rules::ParseStrictHex(GetItemText(row.address).c_str(), &address)) {
      ToolMessageBox("Invalid param");
      return;
    }
    CScanner* scanner = GetScanner();
    try {
      if (UINT(row.read) == id) {
        if (row.width == 1) value = scanner->ReadMemoryByte(address);
        else if (row.width == 2) value = scanner->ReadMemoryWord(address);
        else value = scanner->ReadMemoryDWord(address);
        // Two hex digits per byte: 2, 4 or 8 for the three widths. A failed read throws before
        // this line, so the data edit keeps its text.
        SetItemText(row.data, tool_rules::HexText(value, 2 * row.width).c_str());
        return;
      }
      if (!tool_rules::ParseStrictHex(GetItemText(row.data).c_str(), &value)) {
        ToolMessageBox("Invalid param");
        return;
      }
      // The casts keep the low bytes: a parsed value of 0x1234 in a BYTE row writes 0x34.
      if (row.width == 1) scanner->WriteMemoryByte(address, uint8_t(value));
      else if (row.width == 2) scanner->WriteMemoryWord(address, uint16_t(value));
      else scanner->WriteMemoryDWord(address, value);
    } catch (CCmdError* error) {
      ShowCommandError(error);
    }
    return;
  }
}

void CHardwareDlg::OnMemory() {
  CMemoryDumpDlg dump;
  DoModalLocalized(dump, IDD_MEMORYDUMP);
}

// ---- Memory Dump ---------------------------------------------------------------------------------------

KT_BEGIN_MESSAGES(CMemoryDumpDlg, CDialog)
  KT_ON_COMMAND(1064, OnLoad)
  KT_ON_COMMAND(1065, OnSave)
  KT_ON_COMMAND(1052, OnCloseButton)
  KT_ON_SIZE(OnSize)
  {MessagePlain, WM_DESTROY, 0, 0, 0, KT_THUNK(self_->OnDestroyWindow(); return self_->Default();)},
KT_END_MESSAGES()

CMemoryDumpDlg::~CMemoryDumpDlg() {
  // WM_SETFONT does not hand the font over to the control, so the dialog deletes it itself.
  if (m_font) DeleteObject(m_font);
}

BOOL CMemoryDumpDlg::OnInitDialog() {
  CDialog::OnInitDialog();
  ReadProfileIntItem(m_size, "DumpDialog", "Dump Memory Size", 256);
  ReadProfileStringItem(m_start, "DumpDialog", "Start Address", "");
  LocalizeWindow(m_hWnd);
  SetItemText(1067, m_start.Get().c_str());
  RECT client;
  GetClientRect(m_hWnd, &client);
  // The size that OnSize measures changes against. Until it is set, cx is 0 and OnSize returns at
  // once.
  m_client.cx = client.right;
  m_client.cy = client.bottom;
  HDC dc = GetDC(m_hWnd);
  // A negative height asks for the character height without internal leading: 14 points at 96 dpi
  // give MulDiv(14, 96, 72) = 19, so -19.
  const int height = -MulDiv(14, GetDeviceCaps(dc, LOGPIXELSY), 72);
  ReleaseDC(m_hWnd, dc);
  m_font = CreateFontA(height, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                       CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, FIXED_PITCH | FF_DONTCARE, "FixedSys");
  if (m_font) ::SendMessageA(Item(1066), WM_SETFONT, reinterpret_cast<WPARAM>(m_font), TRUE);
  // OnLoad takes the address from edit 1067, so this has to follow the SetItemText above.
  OnLoad();
  return TRUE;
}

// Reads the dump at the typed address with the size from the profile. A text that is no address
// empties the listing, while a scanner error leaves the old one standing.
void CMemoryDumpDlg::OnLoad() {
  const uint32_t size = tool_rules::DumpSize(m_size.Get());
  const std::string text = GetItemText(1067).c_str();
  uint32_t address = 0;
  if (!tool_rules::ParseAddress(text, &address)) {
    SetItemText(1066, "");
    return;
  }
  std::vector<uint8_t> buffer(size);
  try {
    GetScanner()->ReadBuffer(address, buffer.data(), buffer.size());
  } catch (CCmdError* error) {
    delete error;  // the listing keeps its text
    return;
  }
  SetItemText(1066, tool_rules::DumpListing(buffer.data(), buffer.size()).c_str());
  // Reached only after a successful read, so the profile remembers the last address that could be
  // dumped.
  m_start.Set(text);
}

void CMemoryDumpDlg::OnSave() {
  CMemoryRangeDlg range;
  DoModalLocalized(range, IDD_MEMORYRANGE);
}

void CMemoryDumpDlg::OnSize(UINT type, int width, int height) {
  // Skipping the minimised state keeps the old m_client, so the change is still measured correctly
  // when the window is restored.
  if (type == SIZE_MINIMIZED || !m_client.cx) return;
  HWND listing = Item(1066);
  RECT r;
  GetWindowRect(listing, &r);
  // Converts the rectangle from screen to client coordinates as two points. The listing then grows
  // by the change of the client area: 600 to 650 wide makes it 50 wider.
  MapWindowPoints(nullptr, m_hWnd, reinterpret_cast<POINT*>(&r), 2);
  ::MoveWindow(listing, r.left, r.top, r.right - r.left + width - m_client.cx, r.bottom - r.top + height - m_client.cy,
               TRUE);
  m_client.cx = width;
  m_client.cy = height;
}

// Runs however the dialog is closed, so the start address is saved without an OK button.
void CMemoryDumpDlg::OnDestroyWindow() {
  WriteProfileIntItem(m_size);
  WriteProfileStringItem(m_start);
}

// ---- Memory range --------------------------------------------------------------------------------------

KT_BEGIN_MESSAGES(CMemoryRangeDlg, CDialog)
  KT_ON_COMMAND(1130, OnSave)
KT_END_MESSAGES()

BOOL CMemoryRangeDlg::OnInitDialog() {
  CDialog::OnInitDialog();
  m_section = WindowText(m_hWnd);
  SetItemText(1129, ReadProfileStringItem(m_startAddress, m_section, "StartAddress", "").c_str());
  SetItemText(1131, ReadProfileStringItem(m_endAddress, m_section, "EndAddress", "").c_str());
  // The key's spelling is part of the saved profile; another spelling would no longer find the
  // remembered folder.
  ReadProfileStringItem(m_initialDir, m_section, "InitalDir", "");
  return TRUE;
}

void CMemoryRangeDlg::OnSave() {
  uint32_t start = 0, end = 0;
  if (!tool_rules::ParseAddress(GetItemText(1129).c_str(), &start) ||
      !tool_rules::ParseAddress(GetItemText(1131).c_str(), &end)) {
    ToolMessageBox("Invalid param");
    return;
  }
  // The addresses may be typed in either order; from here on start is the lower one, also in the
  // file name and the profile.
  if (start > end) std::swap(start, end);
  // m_initialDir holds its trailing backslash, so the file name can simply be appended.
  const std::string name = m_initialDir.Get() + tool_rules::RangeFileName(start, end);
  // Pairs of description and pattern separated by bars; a translation has to keep the bars.
  const std::string filter = LocalizedText("Dat File(*.DAT)|*.Dat|All Files(*.*)|*.*||");
  FileDialog dialog(false, "DAT", name.c_str(), OFN_HIDEREADONLY, filter.c_str(), this);
  // Cancelling the file dialog returns to the range dialog with nothing saved.
  if (dialog.DoModal() != IDOK) return;
  const std::string path = dialog.GetPathName().c_str();
  // With equal addresses there is nothing to copy and no file is created, but the folder and
  // addresses are still saved.
  if (end - start != 0) {
    HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE) {
      // Reused for each step, so a step's readLength must stay within 256 bytes.
      std::vector<uint8_t> chunk(256);
      try {
        for (const tool_rules::RangeStep& step : tool_rules::RangeCopySteps(start, end)) {
          // Reading and writing have separate lengths, so a step can fetch more bytes than it
          // stores.
          GetScanner()->ReadBuffer(step.address, chunk.data(), step.readLength);
          DWORD written = 0;
          if (!WriteFile(file, chunk.data(), step.writeLength, &written, nullptr) || written != step.writeLength) break;
        }
      } catch (CCmdError* error) {
        delete error;  // the copy ends; what was written stays
      }
      // Placed behind the catch so that a finished copy, a short write and a scanner error all
      // close the file.
      CloseHandle(file);
    }
  }
  const size_t slash = path.find_last_of('\\');
  // Keeps the backslash: "C:\Dumps\a.DAT" is remembered as "C:\Dumps\".
  m_initialDir.Set(slash == std::string::npos ? std::string() : path.substr(0, slash + 1));
  m_startAddress.Set(tool_rules::HexText(start, 8));
  m_endAddress.Set(tool_rules::HexText(end, 8));
  WriteProfileStringItem(m_initialDir);
  WriteProfileStringItem(m_startAddress);
  WriteProfileStringItem(m_endAddress);
  EndDialog(IDOK);
}

/*
 * Holds the segments' settings in memory and shows one of them at a time. OnInitDialog fills
 * m_segments from the subfolders of the segment folder, and the position chosen in the list serves
 * as the index into that vector, which is how Selected finds the record to work on. Typed changes
 * stay in the controls until ApplyCurrentSegment copies them into the record, saves it and signals
 * the log service; UseDefaults goes the other way, from record to controls, and saves without a
 * signal. Text is UTF-16 in the controls and ANSI in the records, with Widen and Narrow converting
 * between them.
 */
#include "zor_log_preference_editor_dlg.h"

#include <shlobj.h>

#include "log_prefs_resource.h"

namespace {

// The settings files hold their texts in the ANSI code page, as the logger reads them (its dump
// folder goes to the system's ANSI calls): shown from it, written back in it. The log's own
// conversions, not base's Widen (text_util.h): the log's programs link none of the scanner's
// foundation library.
std::wstring Widen(const std::string& ansi) {
  // The conversion call treats a source length of 0 as an error, so empty text never reaches it.
  if (ansi.empty()) return std::wstring();
  // The first call has no buffer and only measures. The length is passed explicitly, so n counts
  // no terminator and the string ends up with exactly the converted characters.
  const int n = MultiByteToWideChar(CP_ACP, 0, ansi.data(), int(ansi.size()), nullptr, 0);
  std::wstring w(size_t(n), L'\0');
  MultiByteToWideChar(CP_ACP, 0, ansi.data(), int(ansi.size()), &w[0], n);
  return w;
}

// Mirrors Widen: measure, allocate, convert. n counts bytes, not characters, so on a double-byte
// code page it can exceed wide.size().
std::string Narrow(const std::wstring& wide) {
  if (wide.empty()) return std::string();
  const int n = WideCharToMultiByte(CP_ACP, 0, wide.data(), int(wide.size()), nullptr, 0, nullptr, nullptr);
  std::string s(size_t(n), '\0');
  WideCharToMultiByte(CP_ACP, 0, wide.data(), int(wide.size()), &s[0], n, nullptr, nullptr);
  return s;
}

// The folder picker calls this with BROWSEINFOW's lParam as data. The start folder can be selected
// only once the picker reports itself initialized; TRUE says that data is a path string rather
// than an item ID list.
int CALLBACK BrowseCallback(HWND window, UINT msg, LPARAM, LPARAM data) {
  if (msg == BFFM_INITIALIZED && data) SendMessageW(window, BFFM_SETSELECTIONW, TRUE, data);
  return 0;
}

}  // namespace

KT_BEGIN_MESSAGES(ZorLogPreferenceEditorDlg, CDialog)
  KT_ON_NOTIFICATION(CBN_SELCHANGE, IDC_SEGMENT_LIST, OnSelectionChanged)
  KT_ON_NOTIFICATION(EN_CHANGE, IDC_RECORD_COUNT, OnRecordCountChanged)
  KT_ON_COMMAND(IDC_APPLY, ApplyCurrentSegment)
  KT_ON_COMMAND(IDC_USE_DEFAULTS, UseDefaults)
  KT_ON_COMMAND(IDC_BROWSE, BrowseForDumpFolder)
  KT_ON_COMMAND(IDC_EXIT, OnExit)
  KT_ON_SYSCOMMAND_RANGE(IDM_ABOUTBOX, IDM_ABOUTBOX + 15, OnSysCommand)
  KT_ON_PAINT(OnPaint)
KT_END_MESSAGES()

ZorLogPreferenceEditorDlg::ZorLogPreferenceEditorDlg()
    : CDialog(IDD_ZORLOGPREFERENCEEDITOR_DIALOG), m_serviceWaitMs(logprefs::ServiceWaitBound()) {}

BOOL ZorLogPreferenceEditorDlg::OnInitDialog() {
  CDialog::OnInitDialog();
  // FALSE asks for this window's own copy of the system menu, which may be changed; TRUE would
  // reset it to the standard one.
  if (HMENU menu = GetSystemMenu(m_hWnd, FALSE)) {
    AppendMenuA(menu, MF_SEPARATOR, 0, nullptr);
    AppendMenuA(menu, MF_STRING, IDM_ABOUTBOX, "&About ZorLogPreferenceEditor...");
  }
  m_icon = LoadIconA(FrameResourceModule(), MAKEINTRESOURCEA(IDR_MAINFRAME));
  Send(WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(m_icon));
  Send(WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(m_icon));

  // Must be set before the search below, because LoadSegment reads m_segmentFolder as well.
  m_segmentFolder = logprefs::SegmentFolder();
  WIN32_FIND_DATAA entry;
  HANDLE find = FindFirstFileA((m_segmentFolder + "\\*").c_str(), &entry);
  if (find != INVALID_HANDLE_VALUE) {
    do {
      const std::string name = entry.cFileName;
      // Each subfolder is a candidate segment; plain files and the two dot entries are passed
      // over.
      if ((entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) && name != "." && name != "..") LoadSegment(name);
    } while (FindNextFileA(find, &entry));
    FindClose(find);
  }
  // A list position is the index of its record: the list keeps the order of discovery.
  for (const LogSegmentSettings& record : m_segments) {
    const std::wstring name = Widen(record.Name);
    // CB_ADDSTRING appends only while the list has no sorting style. Sorting it would separate
    // positions from vector indexes, and Selected would return the wrong record.
    SendMessageW(Item(IDC_SEGMENT_LIST), CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(name.c_str()));
  }
  if (!m_segments.empty()) {
    // Setting the selection from code raises no CBN_SELCHANGE, so the first record has to be shown
    // explicitly.
    SendMessageW(Item(IDC_SEGMENT_LIST), CB_SETCURSEL, 0, 0);
    ShowSegment(m_segments[0]);
  }
  return TRUE;
}

// A folder whose settings do not load is left out and uses up no number, so index matches the
// position in m_segments. With folders A, B and C where B fails, A gets 0 and C gets 1.
void ZorLogPreferenceEditorDlg::LoadSegment(const std::string& folderName) {
  LogSegmentSettings record;
  if (!logprefs::LoadSegmentFile(m_segmentFolder, folderName, &record)) return;
  record.index = m_nextIndex++;
  m_segments.push_back(record);
}

// Overwrites whatever was typed and not yet applied. Setting the text of a single-line record
// count field also raises EN_CHANGE, so OnRecordCountChanged refreshes the note without a call
// here.
void ZorLogPreferenceEditorDlg::ShowSegment(const LogSegmentSettings& record) {
  SetItemTextAnsi(IDC_SEGMENT_GROUP, record.Name);
  CheckDlgButton(m_hWnd, IDC_ENABLED, record.Enabled ? BST_CHECKED : BST_UNCHECKED);
  SetItemTextAnsi(IDC_RECORD_COUNT, record.NumberOfRecords);
  SetItemTextAnsi(IDC_RECORD_SIZE, record.LengthOfRecord);
  SetItemTextAnsi(IDC_AUTO_SAVE_PATH, record.AutoLogToDiskPath);
  CheckDlgButton(m_hWnd, IDC_AUTO_SAVE, record.AutoLogToDiskEnabled ? BST_CHECKED : BST_UNCHECKED);
}

void ZorLogPreferenceEditorDlg::SaveSegment(const LogSegmentSettings& record) { logprefs::SaveSegmentFile(record); }

// With nothing selected the list answers CB_ERR, which is -1, hence the signed test before the
// cast to size_t. The pointer goes into m_segments and is good only until the vector grows.
LogSegmentSettings* ZorLogPreferenceEditorDlg::Selected() {
  const LRESULT selection = SendMessageW(Item(IDC_SEGMENT_LIST), CB_GETCURSEL, 0, 0);
  if (selection < 0 || size_t(selection) >= m_segments.size()) return nullptr;
  return &m_segments[size_t(selection)];
}

// The logger keeps a record count within its range whatever the file says: the editor tells the
// user which count is used when it is not the one typed.
void ZorLogPreferenceEditorDlg::OnRecordCountChanged() {
  SetItemTextAnsi(IDC_RECORD_COUNT_NOTE, logprefs::RecordCountNote(ItemTextAnsi(IDC_RECORD_COUNT)));
}

void ZorLogPreferenceEditorDlg::OnSelectionChanged() {
  if (LogSegmentSettings* record = Selected()) ShowSegment(*record);
}

void ZorLogPreferenceEditorDlg::ApplyCurrentSegment() {
  LogSegmentSettings* record = Selected();
  if (!record) return;
  record->Enabled = IsChecked(IDC_ENABLED);
  record->NumberOfRecords = ItemTextAnsi(IDC_RECORD_COUNT);
  record->LengthOfRecord = ItemTextAnsi(IDC_RECORD_SIZE);
  // The old setting has to be read before the next line replaces it. The dump folder is filled in
  // only when auto-save goes from off to on with an empty path; if it was on already, an empty
  // path is kept.
  const bool wasOn = record->AutoLogToDiskEnabled;
  record->AutoLogToDiskEnabled = IsChecked(IDC_AUTO_SAVE);
  record->AutoLogToDiskPath = ItemTextAnsi(IDC_AUTO_SAVE_PATH);
  if (!wasOn && record->AutoLogToDiskEnabled && record->AutoLogToDiskPath.empty())
    record->AutoLogToDiskPath = logprefs::DumpFolder();
  // The file is written before the signal, so that a service reloading its settings finds the new
  // values.
  SaveSegment(*record);
  m_lastHandshake = logprefs::SignalLogService(m_serviceWaitMs);
}

void ZorLogPreferenceEditorDlg::UseDefaults() {
  LogSegmentSettings* record = Selected();
  if (!record) return;
  record->NumberOfRecords = logprefs::kDefaultRecordCount;
  record->Enabled = true;
  record->LengthOfRecord = logprefs::kDefaultRecordLength;
  // The dump folder is filled in although auto-save is turned off, so the path is already there if
  // the user switches it on later.
  record->AutoLogToDiskPath = logprefs::DumpFolder();
  record->AutoLogToDiskEnabled = false;
  ShowSegment(*record);
  SaveSegment(*record);
}

void ZorLogPreferenceEditorDlg::BrowseForDumpFolder() {
  const std::wstring start = Widen(ItemTextAnsi(IDC_AUTO_SAVE_PATH));
  wchar_t chosen[MAX_PATH] = {};
  BROWSEINFOW info = {};
  info.hwndOwner = m_hWnd;
  info.pszDisplayName = chosen;
  info.ulFlags = BIF_RETURNONLYFSDIRS | BIF_NEWDIALOGSTYLE;
  info.lpfn = BrowseCallback;
  // BrowseCallback gets this pointer while the picker is open, so start must stay alive and
  // unchanged until SHBrowseForFolderW returns.
  info.lParam = reinterpret_cast<LPARAM>(start.c_str());
  PIDLIST_ABSOLUTE list = SHBrowseForFolderW(&info);
  if (!list) return;
  // chosen first received the folder's display name and is now overwritten with its full path. The
  // result goes only into the control; the record and the file change on Apply.
  if (SHGetPathFromIDListW(list, chosen)) SetItemTextAnsi(IDC_AUTO_SAVE_PATH, Narrow(chosen));
  // The shell allocates the item list and the caller has to free it, even when no path could be
  // taken from it.
  CoTaskMemFree(list);
}

void ZorLogPreferenceEditorDlg::OnExit() { EndProgram(); }

// ExitProcess does not return, so neither DoModal nor the code after it in the application object
// gets to finish.
void ZorLogPreferenceEditorDlg::EndProgram() { ExitProcess(0); }

void ZorLogPreferenceEditorDlg::OnSysCommand(UINT command) {
  // The system uses the low four bits of a system command itself, so they are masked off:
  // IDM_ABOUTBOX + 3 still opens the box. This is why the message map takes a range of 16 values,
  // and it requires IDM_ABOUTBOX to be a multiple of 16.
  if ((command & 0xFFF0) == IDM_ABOUTBOX) {
    CAboutDlg about;
    about.SetParent(this);
    about.DoModal();
  } else {
    Default();
  }
}

void ZorLogPreferenceEditorDlg::OnPaint() {
  if (!PaintMinimizedIcon(m_hWnd, m_icon)) Default();
}

std::string ZorLogPreferenceEditorDlg::ItemTextAnsi(int id) const {
  HWND control = Item(id);
  const int n = GetWindowTextLengthW(control);
  std::wstring text(size_t(n) + 1, L'\0');
  // GetWindowTextW needs room for the terminator but does not count it in its result. For "100", n
  // is 3, the buffer holds 4 and the text is cut back to 3. The reported length may also exceed
  // the real one, so the returned count decides.
  text.resize(size_t(GetWindowTextW(control, &text[0], n + 1)));
  return Narrow(text);
}

void ZorLogPreferenceEditorDlg::SetItemTextAnsi(int id, const std::string& text) {
  SetWindowTextW(Item(id), Widen(text).c_str());
}

bool ZorLogPreferenceEditorDlg::IsChecked(int id) const { return IsDlgButtonChecked(m_hWnd, id) == BST_CHECKED; }

CAboutDlg::CAboutDlg() : CDialog(IDD_ABOUTBOX) {}

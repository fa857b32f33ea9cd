// The Scanning dialog (one 8-bit test scan into a BMP file) and the Scanner Configuration dialog
// with its two value views.
#include <windows.h>

#include <cstdio>
#include <string>

#include "image_writers.h"
#include "tech_dialogs.h"
#include "text_util.h"
#include "tool_services.h"
#include "tool_value_rules.h"

namespace {

// The worker's two messages to its dialog (above the dialog manager's own WM_USER range).
const UINT kWorkerDone = WM_APP + 0x101;
const UINT kWorkerFailed = WM_APP + 0x102;

// The length error's text, as wide text so that any code page shows it.
const wchar_t kLengthError[] =
    L"\u30B9\u30AD\u30E3\u30CA\u304B\u3089\u304D\u305F\u753B\u50CF\u30C7\u30FC\u30BF\u306E\u9577\u3055\u304C\u304A"
    L"\u304B\u3057\u3044\u3088";

}  // namespace

// ---- Scanning ------------------------------------------------------------------------------------------

KT_BEGIN_MESSAGES(CScanningDlg, CDialog)
  KT_ON_COMMAND(1165, OnCloseButton)
  KT_ON_MESSAGE(kWorkerDone, OnWorkerDone)
  KT_ON_MESSAGE(kWorkerFailed, OnWorkerFailed)
KT_END_MESSAGES()

CScanningDlg::CScanningDlg() = default;

// The thread works on this object's members, so the object must outlive it. After a normal Run the
// handle is already null and nothing is waited for.
CScanningDlg::~CScanningDlg() {
  if (m_worker) {
    WaitForSingleObject(m_worker, INFINITE);
    CloseHandle(m_worker);
  }
}

// Runs the dialog and returns its result. The worker is waited for once more after the dialog has
// closed, because it fills m_queue and the queue may be emptied only when the thread has ended.
INT_PTR CScanningDlg::Run() {
  m_colorText = m_colorMode == 1 ? "Gray" : "Color";
  m_sideText = m_side == 1 ? "Simplex" : "Duplex";
  const INT_PTR result = DoModalLocalized(*this, IDD_SCANNING);
  if (m_worker) {
    WaitForSingleObject(m_worker, INFINITE);
    CloseHandle(m_worker);
    m_worker = nullptr;
  }
  m_queue.RemoveAll();
  return result;
}

BOOL CScanningDlg::OnInitDialog() {
  CDialog::OnInitDialog();
  SetItemText(1267, m_colorText.c_str());
  SetItemText(1266, m_sideText.c_str());
  SetItemText(1265, std::to_string(m_resolution).c_str());
  // Created suspended so that m_worker is stored before any of the worker's code runs.
  m_worker = CreateThread(nullptr, 0, WorkerEntry, this, CREATE_SUSPENDED, nullptr);
  if (!m_worker) {
    // Without a thread there is nothing to wait for; the dialog closes with 3, which differs from
    // the 1 of a finished scan.
    EndDialog(3);
    return TRUE;
  }
  // The button can be disabled after the thread has started: the worker's failure message is
  // posted, so it is handled only after this method has returned and cannot be overtaken by the
  // disabling.
  ResumeThread(m_worker);
  ::EnableWindow(Item(1165), FALSE);
  return TRUE;
}

DWORD WINAPI CScanningDlg::WorkerEntry(LPVOID self) {
  static_cast<CScanningDlg*>(self)->Work();
  return 0;
}

// Runs on the worker thread: fills the scanner's setting record, sends the mode pages and windows,
// scans into m_queue and writes the file. The outcome goes back to the dialog as a posted message,
// with m_error holding the text.
void CScanningDlg::Work() {
  CScanner* scanner = GetScanner();
  std::wstring error;
  try {
    SettingRecord& s = scanner->Record();
    s.sideCode = 0;
    // 0 for simplex, 1 for duplex; WriteImage passes the same field on to BuildScanBitmap as part
    // of the format.
    s.bothSidesInLine = m_side == 1 ? 0 : 1;
    scanner->SetResolution(uint16_t(m_resolution));
    s.bitsPerSample = 8;
    if (m_colorMode == 0 || m_colorMode == 1) {
      // Three samples per pixel for colour, one for gray. The order of the next lines matters,
      // since the bytes in a line depend on the samples and the pixel width.
      s.samplesPerPixel = m_colorMode == 0 ? 3 : 1;
      scanner->SetPixelWidth(uint32_t(scanner->GetWindowPixelWidth()));
      scanner->SetLineCount(uint32_t(scanner->GetWindowLineCount()));
      s.bytesPerLine = scanner->GetBytesPerLine();
      s.scanModeByte = 3;
      s.windowOption = 0;
      s.noWait = 1;
      s.scanModeWord = 0;
    } else {
      SetDlgItemTextA(m_hWnd, 1264, "invalid color mode");
    }
    scanner->DefineScanModePage32();
    scanner->DefineScanModePage36();
    scanner->DefineScanModePage30();
    // Both windows are set whichever side mode was chosen.
    scanner->SetWindow(0);
    scanner->SetWindow(1);
    scanner->StartScan();
    scanner->ReadImageToQueue(m_queue);
    // With an empty output path the scan still runs, but no file is written.
    if (!m_outputPath.empty()) error = WriteImage(*scanner);
  } catch (CCmdError* e) {
    error = Widen(e->GetErrorMessage());
    // An empty text means success below, so an error without a message becomes a blank to be
    // reported as a failure all the same.
    if (error.empty()) error = L" ";
    delete e;
  }
  // Stored before the message is posted, because OnWorkerFailed reads it on the dialog's thread.
  m_error = error;
  PostMessageA(m_hWnd, error.empty() ? kWorkerDone : kWorkerFailed, 0, 0);
}

// Joins the queued data into one buffer, has it turned into bitmap rows and writes them. Returns
// an empty text on success, otherwise the text the dialog is to show.
std::wstring CScanningDlg::WriteImage(CScanner& scanner) {
  const SettingRecord& s = scanner.Record();
  CMsgBuffer data;
  m_queue.GetData(data);
  const tool_rules::ScanImageFormat format = {s.samplesPerPixel, s.bothSidesInLine, s.bytesPerLine, s.pixelWidth,
                                              s.lineCount};
  tool_rules::ScanBitmap bitmap;
  switch (tool_rules::BuildScanBitmap(data.GetData(), data.GetSize(), format, &bitmap)) {
    case tool_rules::kScanImageOk:
      break;
    case tool_rules::kScanImageInvalid:
      return L"invalid";
    case tool_rules::kScanImageLength:
      return kLengthError;
    case tool_rules::kScanImageNoMemory:
      return L"no memory";
  }
  if (WriteBmpFile(m_outputPath.c_str(), bitmap.rows.data(), bitmap.width, bitmap.height, s.xResolution,
                   bitmap.bitsPerPixel, bitmap.stride) != 0)
    return Widen(LocalizedText("The file could not be written:") + "\r\n" + m_outputPath);
  return std::wstring();
}

LRESULT CScanningDlg::OnWorkerDone(WPARAM, LPARAM) {
  EndDialog(1);
  return 0;
}

// Keeps the dialog open so that the error can be read, and enables the button that was disabled at
// the start.
LRESULT CScanningDlg::OnWorkerFailed(WPARAM, LPARAM) {
  SetDlgItemTextW(m_hWnd, 1264, m_error.c_str());
  ::EnableWindow(Item(1165), TRUE);
  return 0;
}

// ---- Register views --------------------------------------------------------------------------------------

KT_BEGIN_MESSAGES(CRegisterBytesView, CDialog)
  KT_ON_MESSAGE(kViewSetData, OnSetData)
  KT_ON_MESSAGE(kViewGetData, OnGetData)
  KT_ON_COMMAND(1085, OnRadix)
  KT_ON_COMMAND(1086, OnRadix)
  {MessageNotification, 0, EN_CHANGE, 1036, 1043, KT_THUNK(self_->OnEdit(); return 0;)},
KT_END_MESSAGES()

BOOL CRegisterBytesView::OnInitDialog() {
  CDialog::OnInitDialog();
  // Button 1085 stands for hexadecimal, 1086 for decimal, so the view starts in hexadecimal.
  CheckRadioButton(m_hWnd, 1085, 1086, 1085);
  return TRUE;
}

void CRegisterBytesView::Fill() {
  const bool hex = IsDlgButtonChecked(m_hWnd, 1085) == BST_CHECKED;
  // Setting an edit's text raises EN_CHANGE. Without this flag the first one would make OnEdit
  // read all eight edits back while the later ones still show old values, overwriting m_bytes.
  m_filling = true;
  for (size_t i = 0; i < 8; ++i) {
    const int id = 1036 + int(i);
    const bool used = i < m_bytes.size();
    SetItemText(id, used ? tool_rules::ByteText(m_bytes[i], hex).c_str() : "");
    ::EnableWindow(Item(id), used);
  }
  m_filling = false;
}

// Reads the edits in the radix that is checked now, so it may run only while the texts are in that
// radix.
void CRegisterBytesView::TakeEdits() {
  const bool hex = IsDlgButtonChecked(m_hWnd, 1085) == BST_CHECKED;
  for (size_t i = 0; i < m_bytes.size() && i < 8; ++i)
    m_bytes[i] = tool_rules::ByteValue(GetItemText(1036 + int(i)).c_str(), hex);
}

// Copies the bytes, so the sender's buffer is needed only during the call. Only the first eight
// are shown; later ones stay in m_bytes and go back unchanged through OnGetData.
LRESULT CRegisterBytesView::OnSetData(WPARAM length, LPARAM bytes) {
  const uint8_t* p = reinterpret_cast<const uint8_t*>(bytes);
  m_bytes.assign(p, p + length);
  Fill();
  return 0;
}

LRESULT CRegisterBytesView::OnGetData(WPARAM length, LPARAM buffer) {
  TakeEdits();
  uint8_t* out = reinterpret_cast<uint8_t*>(buffer);
  // Copies no more than the receiver's length, and leaves the rest of its buffer untouched when
  // the view holds fewer bytes.
  for (size_t i = 0; i < m_bytes.size() && i < length; ++i) out[i] = m_bytes[i];
  return 0;
}

// Only refills, as OnEdit has kept m_bytes current. Taking the edits here would read old text in
// the new radix: 16 shown as hexadecimal "10" would turn into decimal 10.
void CRegisterBytesView::OnRadix() { Fill(); }

void CRegisterBytesView::OnEdit() {
  if (!m_filling) TakeEdits();
}

KT_BEGIN_MESSAGES(CRegisterValueView, CDialog)
  KT_ON_MESSAGE(kViewSetData, OnSetData)
  KT_ON_MESSAGE(kViewGetData, OnGetData)
  KT_ON_COMMAND(1085, OnRadix)
  KT_ON_COMMAND(1086, OnRadix)
  KT_ON_NOTIFICATION(EN_CHANGE, 4000, OnEdit)
KT_END_MESSAGES()

BOOL CRegisterValueView::OnInitDialog() {
  CDialog::OnInitDialog();
  CheckRadioButton(m_hWnd, 1085, 1086, 1085);
  return TRUE;
}

namespace {
// The counterpart of Fill's formatting: both must use the same radix for a value to survive the
// round trip.
uint32_t ReadNumber(const std::string& text, bool hex) {
  return hex ? tool_rules::LenientHex(text) : tool_rules::UnsignedValue(text);
}
}  // namespace

void CRegisterValueView::Fill() {
  const bool hex = IsDlgButtonChecked(m_hWnd, 1085) == BST_CHECKED;
  // Keeps OnEdit from parsing the text that is being set here.
  m_filling = true;
  SetItemText(4000, hex ? tool_rules::HexText(m_value).c_str() : std::to_string(m_value).c_str());
  m_filling = false;
}

// Turns the bytes into one number for display; OnGetData reverses this with NumberToBytes, for the
// length its caller passes.
LRESULT CRegisterValueView::OnSetData(WPARAM length, LPARAM bytes) {
  m_value = tool_rules::BytesToNumber(reinterpret_cast<const uint8_t*>(bytes), length);
  Fill();
  return 0;
}

LRESULT CRegisterValueView::OnGetData(WPARAM length, LPARAM buffer) {
  m_value = ReadNumber(GetItemText(4000).c_str(), IsDlgButtonChecked(m_hWnd, 1085) == BST_CHECKED);
  tool_rules::NumberToBytes(m_value, reinterpret_cast<uint8_t*>(buffer), length);
  return 0;
}

// m_value already follows each edit, so changing the radix only formats it anew.
void CRegisterValueView::OnRadix() { Fill(); }

void CRegisterValueView::OnEdit() {
  if (!m_filling) m_value = ReadNumber(GetItemText(4000).c_str(), IsDlgButtonChecked(m_hWnd, 1085) == BST_CHECKED);
}

// ---- Scanner Configuration -------------------------------------------------------------------------------

KT_BEGIN_MESSAGES(CScannerConfigDlg, CDialog)
  KT_ON_NOTIFICATION(CBN_SELENDOK, 1234, OnSelect)
  KT_ON_COMMAND(3, OnGet)
  KT_ON_COMMAND(8, OnCloseButton)
  KT_ON_MESSAGE(WM_CLOSE, OnClose)
KT_END_MESSAGES()

CScannerConfigDlg::~CScannerConfigDlg() {
  // The list filled by GetSensorParameterList belongs to this dialog.
  for (CDeviceParameter* p : m_parameters) delete p;
}

BOOL CScannerConfigDlg::OnInitDialog() {
  CDialog::OnInitDialog();
  CScanner* scanner = GetScanner();
  scanner->GetSensorParameterList(m_parameters);
  m_bytesView.Create(IDD_REGISTERBYTES, this);
  m_valueView.Create(IDD_REGISTERVALUE, this);
  RECT frame;
  GetWindowRect(Item(1243), &frame);
  // The views are children of the dialog, so the frame's screen position is converted to client
  // coordinates before they are moved to its top left corner.
  MapWindowPoints(nullptr, m_hWnd, reinterpret_cast<POINT*>(&frame), 2);
  for (CDialog* view : {static_cast<CDialog*>(&m_bytesView), static_cast<CDialog*>(&m_valueView)})
    if (view->m_hWnd) SetWindowPos(view->m_hWnd, nullptr, frame.left, frame.top, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
  for (CDeviceParameter* p : m_parameters) {
    ::SendMessageA(Item(1234), CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(p->GetName().c_str()));
    // A parameter that cannot be read stays in the list without a message, and the loop goes on
    // with the next one.
    try {
      p->Read(*scanner);
    } catch (CCmdError* error) {
      delete error;
    }
  }
  ::SendMessageA(Item(1234), CB_SETCURSEL, 0, 0);
  // No second read is needed, as the loop has just fetched the data. With an empty list Selected
  // returns null and Show does nothing.
  Show(Selected(), false);
  return TRUE;
}

// Handles Escape before the base class sees the key, so it closes the dialog directly with
// IDCANCEL.
BOOL CScannerConfigDlg::PreTranslateMessage(MSG* msg) {
  if (msg->message == WM_KEYDOWN && msg->wParam == VK_ESCAPE) {
    EndDialog(IDCANCEL);
    return TRUE;
  }
  return CDialog::PreTranslateMessage(msg);
}

LRESULT CScannerConfigDlg::OnClose(WPARAM, LPARAM) {
  EndDialog(IDCANCEL);
  return 0;
}

// Looks the parameter up by the selected text, not by index, so the list box may order its entries
// differently from m_parameters. Of two equal names the first is found.
CDeviceParameter* CScannerConfigDlg::Selected() {
  HWND list = Item(1234);
  const LRESULT index = ::SendMessageA(list, CB_GETCURSEL, 0, 0);
  if (index == CB_ERR) return nullptr;
  const LRESULT length = ::SendMessageA(list, CB_GETLBTEXTLEN, WPARAM(index), 0);
  if (length == CB_ERR) return nullptr;
  // One character more for the terminator that CB_GETLBTEXT writes; the resize afterwards removes
  // it so that the names compare equal.
  std::string name(size_t(length) + 1, '\0');
  ::SendMessageA(list, CB_GETLBTEXT, WPARAM(index), reinterpret_cast<LPARAM>(&name[0]));
  name.resize(size_t(length));
  for (CDeviceParameter* p : m_parameters)
    if (p->GetName() == name) return p;
  return nullptr;
}

// Displays a parameter, after fetching it from the scanner when `read` is set. If fetching fails,
// the message is shown first and then whatever data the parameter holds.
void CScannerConfigDlg::Show(CDeviceParameter* parameter, bool read) {
  if (!parameter) return;
  if (read) {
    try {
      parameter->Read(*GetScanner());
    } catch (CCmdError* error) {
      ToolMessageBox(error->GetErrorMessage());
      delete error;
    }
  }
  // Display flag 1 selects the view with single bytes, other values the one with a number. The
  // unused view is disabled as well as hidden, so it cannot take input.
  CDialog& shown = parameter->GetDisplayFlag() == 1 ? static_cast<CDialog&>(m_bytesView) : m_valueView;
  CDialog& hidden = parameter->GetDisplayFlag() == 1 ? static_cast<CDialog&>(m_valueView) : m_bytesView;
  ::ShowWindow(hidden.m_hWnd, SW_HIDE);
  ::EnableWindow(hidden.m_hWnd, FALSE);
  ::EnableWindow(shown.m_hWnd, TRUE);
  ::ShowWindow(shown.m_hWnd, SW_SHOW);
  CMsgBuffer& data = parameter->GetData();
  ::SendMessageA(shown.m_hWnd, kViewSetData, WPARAM(data.GetSize()), reinterpret_cast<LPARAM>(data.GetData()));
  std::string info = parameter->GetName() + " : ";
  // Room for two hex digits, a space and the terminator; the bytes 0A and FF are listed as "0A FF
  // ".
  char cell[4];
  for (size_t i = 0; i < data.GetSize(); ++i) {
    std::snprintf(cell, sizeof cell, "%02X ", unsigned(data[i]));
    info += cell;
  }
  SetItemText(1020, info.c_str());
}

// Shows the data already held, without asking the scanner; OnGet is the one that reads it again.
void CScannerConfigDlg::OnSelect() { Show(Selected(), false); }

void CScannerConfigDlg::OnGet() { Show(Selected(), true); }

void CScannerConfigDlg::OnSet() {
  CDeviceParameter* parameter = Selected();
  if (!parameter) return;
  CDialog& shown = parameter->GetDisplayFlag() == 1 ? static_cast<CDialog&>(m_bytesView) : m_valueView;
  CMsgBuffer& data = parameter->GetData();
  ::SendMessageA(shown.m_hWnd, kViewGetData, WPARAM(data.GetSize()), reinterpret_cast<LPARAM>(data.GetData()));
  try {
    parameter->Write(*GetScanner());
  } catch (CCmdError* error) {
    ToolMessageBox(error->GetErrorMessage());
    delete error;
  }
  Show(parameter, false);
}

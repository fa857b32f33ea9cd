// The Double Feed Detection dialog: the DFD block and light level, the live A/D channels, the
// sensor values of a scanned sheet, the feed motor and the thickness calibration.
#include <windows.h>

#include <commctrl.h>

#include <cstring>

#include "tech_dialogs.h"
#include "tool_services.h"
#include "tool_value_rules.h"

namespace {
// Shows and edits the scanner's double-feed data, with a reader thread supplying live A/D values.
// The thread and the window's timer take turns on one buffer: the thread fills it, raises m_ready
// and waits on m_event, and the timer copies it and signals the event. The edits become members
// only through ReadEdits, which Set uses before writing to the scanner and Cal before showing the
// calibration text. Closing the window ends the thread before its event is closed, stops the motor
// if it runs and stores the calibration values in the profile.
const int kValueEdits[] = {1271, 1167, 1269, 1274, 1277, 1168, 1169};
}

KT_BEGIN_MESSAGES(CDoubleFeedDlg, CDialog)
  KT_ON_COMMAND(3, OnSet)
  KT_ON_COMMAND(1165, OnCal)
  KT_ON_COMMAND(1267, OnDec)
  KT_ON_COMMAND(1268, OnHex)
  KT_ON_COMMAND(1179, OnMotor)
  KT_ON_COMMAND(1166, OnScan)
  KT_ON_TIMER(OnTimer)
  KT_ON_NOTIFY(UDN_DELTAPOS, 1279, OnSpin)
  {MessagePlain, WM_DESTROY, 0, 0, 0, KT_THUNK(self_->OnDestroyWindow(); return self_->Default();)},
KT_END_MESSAGES()

CDoubleFeedDlg::CDoubleFeedDlg() = default;

CDoubleFeedDlg::~CDoubleFeedDlg() {
  // The thread waits on the event, so it has to end before the handle is closed. After
  // OnDestroyWindow both steps find nothing left to do.
  StopReader();
  if (m_event) CloseHandle(m_event);
}

// Takes over the error and deletes it, so a caller must not use the pointer afterwards.
void CDoubleFeedDlg::ShowError(CCmdError* error) {
  ToolMessageBox(error->GetErrorMessage());
  delete error;
}

BOOL CDoubleFeedDlg::OnInitDialog() {
  CDialog::OnInitDialog();
  std::memset(m_block, 0, sizeof m_block);
  char title[128] = {};
  GetWindowTextA(m_hWnd, title, sizeof title);
  m_section = title;
  ReadProfileIntItem(m_refThickness, m_section, "DFD Cal Thickness", 0);
  ReadProfileIntItem(m_refAd, m_section, "DFD Cal AD", 0);
  ReadProfileIntItem(m_gauge, m_section, "DFD Cal GAUGE", 0);
  CScanner* scanner = GetScanner();
  try {
    CMsgBuffer block(64);
    scanner->ReadDfdData(block);
    // At most 64 bytes are copied; after a shorter reply the rest of m_block keeps the zeros set
    // above.
    std::memcpy(m_block, block.GetData(), block.GetSize() < 64 ? block.GetSize() : 64);
    m_blockRead = true;
    m_daInit = block.GetWord(0);
    m_coefficient = block.GetWord(2);
    m_quotient = block.GetWord(4);
    m_thickness = int32_t(tool_rules::DfdThickness(uint16_t(m_coefficient), uint16_t(m_quotient)));
  } catch (CCmdError* error) {
    ShowError(error);
  }
  // A separate try, so the light level is still read when the block could not be.
  try {
    m_light = scanner->GetDfdParameter();
  } catch (CCmdError* error) {
    ShowError(error);
  }
  m_radix = 1;
  CheckRadioButton(m_hWnd, 1267, 1268, 1268);
  ::SendMessageA(Item(1279), UDM_SETRANGE32, 0, 0x7FFFFFFF);
  ShowValues();
  m_event = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  if (m_event) m_reader = CreateThread(nullptr, 0, ReaderEntry, this, 0, nullptr);
  StartTimer(100, ToolPeriod(100));
  ShowCalibration();
  return TRUE;
}

DWORD WINAPI CDoubleFeedDlg::ReaderEntry(LPVOID self) {
  static_cast<CDoubleFeedDlg*>(self)->ReadAdBlocks();
  return 0;
}

void CDoubleFeedDlg::ReadAdBlocks() {
  CScanner* scanner = GetScanner();
  // Held for the thread's whole life, not for one read. Code in another thread that took this lock
  // would block until the reader ends; OnTimer goes by m_ready instead.
  std::lock_guard<std::mutex> hold(m_adLock);
  while (!m_stop.load()) {
    bool read = false;
    try {
      CMsgBuffer values(16);
      scanner->ReadAdValues(values);
      std::memcpy(m_adBlock, values.GetData(), 16);
      read = true;
    } catch (CCmdError* error) {
      delete error;  // the next period tries again
    }
    if (read) {
      ++m_ready;
      // After a good read the buffer belongs to OnTimer until it signals, so it is not overwritten
      // while being copied. StopReader's signal also ends this wait.
      WaitForSingleObject(m_event, INFINITE);
    } else {
      WaitForSingleObject(m_event, ToolPeriod(100));
    }
  }
}

void CDoubleFeedDlg::OnTimer(UINT_PTR id) {
  if (id != 100 || m_ready.load() <= 0) return;
  uint8_t block[16];
  std::memcpy(block, m_adBlock, sizeof block);
  // Signalled only after the copy, because the reader may fill m_adBlock again from here on. If it
  // raises m_ready before the decrement below, the count passes through 2 and ends at 1, so the
  // new block is not lost.
  SetEvent(m_event);
  m_ad[0] = block[2];
  m_ad[1] = block[3];
  SetItemText(1273, tool_rules::RadixText(m_ad[0], m_radix).c_str());
  SetItemText(1272, tool_rules::RadixText(m_ad[1], m_radix).c_str());
  --m_ready;
}

void CDoubleFeedDlg::StopReader() {
  if (!m_reader) return;
  // The flag goes before the signal. The other way round, the thread could wake, see no stop, read
  // once more and wait for good. A signal sent during a read stays set until the next wait.
  m_stop = true;
  SetEvent(m_event);
  WaitForSingleObject(m_reader, INFINITE);
  CloseHandle(m_reader);
  m_reader = nullptr;
}

void CDoubleFeedDlg::ShowValues() {
  // The order must match kValueEdits: m_daInit goes to 1271 and m_gauge, the last, to 1169.
  const int32_t values[] = {m_daInit, m_coefficient, m_thickness, m_light, m_refThickness.Get(), m_refAd.Get(),
                            m_gauge.Get()};
  for (size_t i = 0; i < sizeof values / sizeof values[0]; ++i)
    SetItemText(kValueEdits[i], tool_rules::RadixText(values[i], m_radix).c_str());
  SetItemText(1273, tool_rules::RadixText(m_ad[0], m_radix).c_str());
  SetItemText(1272, tool_rules::RadixText(m_ad[1], m_radix).c_str());
  for (int i = 0; i < 4; ++i) SetItemText(1287 + i, tool_rules::RadixText(m_sensor[i], m_radix).c_str());
}

void CDoubleFeedDlg::ShowCalibration() {
  SetItemText(1276, tool_rules::DfdCalibrationText(m_refThickness.Get(), m_refAd.Get(), m_gauge.Get()).c_str());
}

bool CDoubleFeedDlg::ReadEdits() {
  auto value = [this](int id) { return tool_rules::RadixValue(GetItemText(id).c_str(), m_radix); };
  const int32_t da = value(1271), coefficient = value(1167), thickness = value(1269);
  // Tested before a member is changed, so a refused entry leaves the old values whole; it also
  // guards the division below.
  if (thickness == 0) {
    ToolMessageBox("Illegal Value");
    return false;
  }
  m_daInit = da;
  m_coefficient = coefficient;
  m_thickness = thickness;
  // The quotient has no edit of its own and follows from the two entered values: coefficient 1024
  // and thickness 8 give 128.
  m_quotient = int32_t(uint32_t(coefficient) / uint32_t(thickness));
  const int32_t light = value(1274);
  m_lightChanged = light != m_light;
  m_light = light;
  m_refThickness.Set(value(1277));
  m_refAd.Set(value(1168));
  m_gauge.Set(value(1169));
  return true;
}

void CDoubleFeedDlg::OnSet() {
  if (!ReadEdits()) return;  // nothing is written after "Illegal Value"
  CScanner* scanner = GetScanner();
  std::lock_guard<std::mutex> hold(m_writeLock);
  try {
    if (!m_blockRead) {  // the other bytes go back as the device holds them, never guessed
      CMsgBuffer block(64);
      scanner->ReadDfdData(block);
      std::memcpy(m_block, block.GetData(), block.GetSize() < 64 ? block.GetSize() : 64);
      m_blockRead = true;
    }
    CMsgBuffer block(64);
    std::memcpy(block.GetData(), m_block, 64);
    block.SetWord(0, uint16_t(m_daInit));
    block.SetWord(2, uint16_t(m_coefficient));
    block.SetWord(4, uint16_t(m_quotient));
    scanner->WriteDfdData(block);
    // The kept copy follows the device only once the write has gone through.
    std::memcpy(m_block, block.GetData(), 64);
    if (m_lightChanged) {
      scanner->SetDfdParameter(uint8_t(m_light));
      m_lightChanged = false;
    }
  } catch (CCmdError* error) {
    ShowError(error);
  }
}

void CDoubleFeedDlg::OnCal() {
  // When the thickness is refused, the text is built from the calibration values held before.
  ReadEdits();
  ShowCalibration();
}

void CDoubleFeedDlg::OnDec() {
  m_radix = 0;
  ShowValues();
}

void CDoubleFeedDlg::OnHex() {
  m_radix = 1;
  ShowValues();
}

void CDoubleFeedDlg::OnSpin(NMHDR* header, LRESULT* result) {
  const NMUPDOWN* change = reinterpret_cast<const NMUPDOWN*>(header);
  // The gauge is read and written in the current radix, so in hex a step of 1 from 0F gives the
  // value 16. It stays in the edit until ReadEdits takes it.
  const int32_t gauge = tool_rules::RadixValue(GetItemText(1169).c_str(), m_radix) + change->iDelta;
  SetItemText(1169, tool_rules::RadixText(gauge, m_radix).c_str());
  *result = 0;
}

void CDoubleFeedDlg::OnMotor() {
  std::lock_guard<std::mutex> hold(m_motorLock);
  const bool on = IsDlgButtonChecked(m_hWnd, 1179) == BST_CHECKED;
  CMsgBuffer data(3);
  data.Fill(0);
  if (on) {
    data.SetWord(0, 300);  // the speed word; direction 0, mode 1
    data.SetByte(2, 1);
  }
  try {
    GetScanner()->SendSwitch(VendorCode::kMainMotor, data);
    m_motorOn = on;
  } catch (CCmdError* error) {
    ShowError(error);
  }
  // The check follows m_motorOn, which changes only after a successful command, so a failed switch
  // puts the button back.
  CheckDlgButton(m_hWnd, 1179, m_motorOn ? BST_CHECKED : BST_UNCHECKED);
}

void CDoubleFeedDlg::OnScan() {
  CScanningDlg scanning;
  scanning.m_resolution = 200;
  scanning.m_side = 1;
  scanning.m_colorMode = 1;
  scanning.Run();
  try {
    CMsgBuffer values(16);
    GetScanner()->ReadDfdValues(values);
    // The four words start at byte 1 and follow each other, at offsets 1, 3, 5 and 7.
    for (int i = 0; i < 4; ++i) m_sensor[i] = values.GetWord(1 + 2 * size_t(i));
  } catch (CCmdError* error) {
    ShowError(error);
  }
  ShowValues();
}

void CDoubleFeedDlg::OnDestroyWindow() {
  // The work below is done once, even if the handler is entered again.
  if (m_closed) return;
  m_closed = true;
  StopReader();
  StopTimer(100);
  if (m_event) {
    CloseHandle(m_event);
    m_event = nullptr;
  }
  if (m_motorOn) {
    std::lock_guard<std::mutex> hold(m_motorLock);
    CMsgBuffer off(3);
    off.Fill(0);
    try {
      GetScanner()->SendSwitch(VendorCode::kMainMotor, off);
    } catch (CCmdError* error) {
      delete error;
    }
    m_motorOn = false;
  }
  WriteProfileIntItem(m_refThickness);
  WriteProfileIntItem(m_refAd);
  WriteProfileIntItem(m_gauge);
}

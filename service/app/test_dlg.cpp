// The Test dialog and its two small dialogs.
#include <windows.h>

#include <commctrl.h>

#include <atomic>
#include <cstdio>

#include "loc_table.h"
#include "tool_dialogs.h"
#include "tool_services.h"

namespace {
// The last LED state the scanner accepted. It lives outside the dialog, so it survives closing and
// reopening it, and GetBlinkState can read it at any time.
std::atomic<bool> g_blink{false};
}

bool GetBlinkState() { return g_blink.load(); }

KT_BEGIN_MESSAGES(CTestDlg, CDialog)
  KT_ON_COMMAND(8, OnCloseButton)
  KT_ON_COMMAND(1020, OnReconnectTest)
  KT_ON_COMMAND(1021, OnReselect4)
  KT_ON_COMMAND(1022, OnBoot4)
  KT_ON_COMMAND(1023, OnReselect)
  KT_ON_COMMAND(1024, OnBoot)
  KT_ON_COMMAND(9, OnTestUnitReady)
  KT_ON_COMMAND(10, OnInquiry)
  KT_ON_COMMAND(11, OnReadBuffer)
  KT_ON_COMMAND(12, OnTempDescriptor)
  KT_ON_COMMAND(13, OnRegistData)
  KT_ON_COMMAND(1165, OnBlink)
  KT_ON_COMMAND(1281, OnDfdWave)
KT_END_MESSAGES()

BOOL CTestDlg::OnInitDialog() {
  CDialog::OnInitDialog();
  ::SendMessageA(Item(1162), UDM_SETRANGE32, 0, 0x200000);
  ::SendMessageA(Item(1164), UDM_SETRANGE32, 0, 10000);
  SetItemText(1161, "");
  SetItemText(1163, "");
  return TRUE;
}

// Takes over the error: it is deleted once the box is closed, so a caller must not touch the
// pointer afterwards.
void CTestDlg::ShowError(CCmdError* error) {
  FrameMessageBox(error->GetErrorMessage().c_str());
  delete error;
}

void CTestDlg::OnCloseButton() { EndDialog(IDOK); }

namespace {
// Lives on OnReconnectTest's stack and reaches the worker by pointer, so it must outlive the
// thread's run. The worker fills the error and the opener reads it after RunThread returns.
struct ReconnectRun {
  CTestDlg* dialog;
  std::string error;  // the error to show once the wait box has closed
};
}  // namespace

// The restart test: reset, 6 s, then ten attempts to open the device, 1 s apart.
void CTestDlg::OnReconnectTest() {
  ReconnectRun run{this, std::string()};
  CWaitDlg wait;
  wait.SetText(LocalizedText("Wait..."));
  // The lambda captures nothing, so it can serve as a plain thread function; all it needs comes
  // through the argument.
  wait.RunThread(
      [](void* argument) -> int {
        ReconnectRun* run = static_cast<ReconnectRun*>(argument);
        CScanner* scanner = GetScanner();
        try {
          // The reset goes out while the device is still open. If either call throws, the run ends
          // here, without the wait or any attempt to open.
          scanner->ServiceReset();
          scanner->Close();
        } catch (CCmdError* error) {
          run->error = error->GetErrorMessage();
          delete error;
          return 0;
        }
        ToolSleep(6000);
        // The number shown is how many attempts remain after the current one: 9 during the first,
        // 0 during the tenth.
        for (int left = 9; left >= 0; --left) {
          char text[16];
          std::snprintf(text, sizeof text, "%d", left);
          SetDlgItemTextA(run->dialog->m_hWnd, 1138, text);
          try {
            // Only the result 1 ends the loop early; another result leads to the next attempt just
            // as an error does.
            if (scanner->OpenDevice(0) == 1) return 1;
          } catch (CCmdError* error) {
            // Failures are expected while the device restarts, so the first nine are dropped and
            // only the last attempt's text is kept, copied before the error is deleted.
            if (left == 0) run->error = error->GetErrorMessage();
            delete error;
          }
          // No pause follows the last attempt, so the pauses add up to 6 + 9 = 15 s at most,
          // besides the time the attempts take.
          if (left > 0) ToolSleep(1000);
        }
        return 0;
      },
      &run);
  if (!run.error.empty()) FrameMessageBox(run.error.c_str());
}

void CTestDlg::OnReselect4() {
  CScanner* scanner = GetScanner();
  try {
    scanner->ServiceReset();
    scanner->Close();
    ToolSleep(4000);
    scanner->OpenDevice(0);
  } catch (CCmdError* error) {
    ShowError(error);
  }
}

void CTestDlg::OnBoot4() {
  CScanner* scanner = GetScanner();
  try {
    // Same order as in the reset handlers, but the device is reopened with 3 instead of 0.
    scanner->ChangeBootMode();
    scanner->Close();
    ToolSleep(4000);
    scanner->OpenDevice(3);
  } catch (CCmdError* error) {
    ShowError(error);
  }
}

void CTestDlg::OnReselect() {
  CScanner* scanner = GetScanner();
  try {
    scanner->ServiceReset();
    scanner->Close();
    // The open box takes the place of OnReselect4's fixed 4 s: the device is reopened when the
    // user dismisses it.
    FrameMessageBox("reset");
    scanner->OpenDevice(0);
  } catch (CCmdError* error) {
    ShowError(error);
  }
}

void CTestDlg::OnBoot() {
  CScanner* scanner = GetScanner();
  try {
    scanner->ChangeBootMode();
    scanner->Close();
    FrameMessageBox("boot");
    scanner->OpenDevice(3);
  } catch (CCmdError* error) {
    ShowError(error);
  }
}

void CTestDlg::OnTestUnitReady() {
  // Cleared first, so that a failed command cannot leave the "OK" of an earlier one standing.
  SetItemText(1088, "");
  try {
    GetScanner()->TestUnitReady();
    SetItemText(1088, "OK");
  } catch (CCmdError* error) {
    ShowError(error);
  }
}

void CTestDlg::OnInquiry() {
  SetItemText(1089, "");
  try {
    CMsgBuffer data(InquiryData::kSize);
    GetScanner()->Inquiry(data, InquiryData::kSize);
    const char* text = reinterpret_cast<const char*>(data.GetData());
    // The explicit length stops the copy at the end of the identity field, which need not hold a
    // terminating zero.
    SetItemText(1089, std::string(text + InquiryData::kIdentity, InquiryData::kIdentitySize).c_str());
  } catch (CCmdError* error) {
    ShowError(error);
  }
}

// The device address the transfer-speed test reads from.
static const uint32_t kReadBufferTestAddress = 0x10000000;

void CTestDlg::OnReadBuffer() {
  uint32_t count = 0, size = 0;
  // Text that does not parse counts as 0; with a count of 0 the loop below sends nothing and the
  // time is still shown.
  if (!tool_rules::ParseUnsignedDecimal(GetItemText(1163).c_str(), &count)) count = 0;
  if (!tool_rules::ParseUnsignedDecimal(GetItemText(1161).c_str(), &size)) size = 0;
  LARGE_INTEGER frequency = {}, start = {}, end = {};
  if (!QueryPerformanceFrequency(&frequency) || frequency.QuadPart == 0) return;
  // Allocated before the clock starts, so that only the transfers are timed. Each pass overwrites
  // the same bytes.
  std::vector<uint8_t> buffer(size);
  try {
    QueryPerformanceCounter(&start);
    for (uint32_t i = 0; i < count; ++i) GetScanner()->ReadBuffer(kReadBufferTestAddress, buffer.data(), buffer.size());
    QueryPerformanceCounter(&end);
  } catch (CCmdError* error) {
    ShowError(error);
    return;
  }
  // Multiplying before dividing keeps the milliseconds: 25,000 ticks at 10,000,000 per second give
  // 25,000,000 / 10,000,000 = 2, the fraction cut off, where dividing first would give 0.
  const long long elapsed = (end.QuadPart - start.QuadPart) * 1000 / frequency.QuadPart;
  char message[64], caption[64];
  // Keeps the cast to int below within range.
  if (elapsed > 0x7FFFFFFFLL || elapsed < 0) std::snprintf(message, sizeof message, "Cannot display");
  else std::snprintf(message, sizeof message, "%d [msec]", int(elapsed));
  std::snprintf(caption, sizeof caption, "ReadBuffer %d[Bytes] x %d", int(size), int(count));
  FrameMessageBox(message, caption);
}

void CTestDlg::OnTempDescriptor() {
  CTempDescriptorDlg dialog;
  DoModalLocalized(dialog, IDD_TEMPDESCRIPTOR);
}

void CTestDlg::OnRegistData() {
  CRegistDataDlg dialog;
  DoModalLocalized(dialog, IDD_REGISTDATA);
}

void CTestDlg::OnBlink() {
  const bool wanted = !g_blink.load();
  try {
    GetScanner()->BlinkPowerLed(wanted);
    // Stored only after the command succeeded. After a failure the old state stays, so the next
    // click asks for the same change again.
    g_blink = wanted;
  } catch (CCmdError* error) {
    delete error;
  }
}

void CTestDlg::OnDfdWave() {
  CScanner* scanner = GetScanner();
  if (scanner->GetBootFlag()) return;
  CMsgBuffer data(1024);
  try {
    // Read before a file is chosen, so a failed read neither opens the file dialog nor empties an
    // existing file.
    scanner->ReadDeviceData(DeviceData::kType, DeviceData::kReadDfdWave, data);
  } catch (CCmdError* error) {
    ShowError(error);
    return;
  }
  FileDialog dialog(false, "dat", nullptr, OFN_HIDEREADONLY, "Dat File(*.dat)|*.dat|All Files(*.*)|*.*||", this);
  if (dialog.DoModal() != IDOK) return;
  // The chosen file by its full path, replaced whole.
  HANDLE file = CreateFileA(dialog.GetPathName().c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return;
  DWORD written = 0;
  WriteFile(file, data.GetData(), DWORD(data.GetSize()), &written, nullptr);
  CloseHandle(file);
}

// ---- Temp Descriptor ID, Regist Data -------------------------------------------------------------

BOOL CTempDescriptorDlg::OnInitDialog() {
  CDialog::OnInitDialog();
  ::SendMessageA(Item(1166), EM_LIMITTEXT, 8, 0);
  return TRUE;
}

void CTempDescriptorDlg::ExchangeData(DataExchange& dx) { ExchangeText(dx, 1166, m_id); }

BOOL CRegistDataDlg::OnInitDialog() {
  CDialog::OnInitDialog();
  try {
    uint16_t a = 0, b = 0;
    GetScanner()->GetResistData(a, b);
    // The words arrive unsigned; the cast restores the sign, so 0xFFF6 is shown as -10.
    m_value1 = int16_t(a);
    m_value2 = int16_t(b);
  } catch (CCmdError* error) {
    // After a failed read the dialog still opens, with the values the members already held.
    FrameMessageBox(error->GetErrorMessage().c_str());
    delete error;
  }
  char text[16];
  std::snprintf(text, sizeof text, "%d", m_value1);
  SetItemText(1275, text);
  std::snprintf(text, sizeof text, "%d", m_value2);
  SetItemText(1167, text);
  return TRUE;
}

// The log preference editor: which folders are segments, the defaults it holds, what Apply and Use
// Defaults write, the wait for the log service, and the dialog driven as a user would.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "log_prefs_resource.h"
#include "log_seams.h"
#include "log_segments.h"
#include "zor_log_preference_editor_dlg.h"
#include "dialog_driver.h"
#include "log_service_fixture.h"

using kt_test::AwaitedWindow;
using kt_test::Click;
using kt_test::UiThread;

FrameApp g_logprefsTestApp;

namespace {

// A common application data folder and a prefix of named objects of one test, shared with the
// log service stand-in it starts.
struct Editor : hc_test::LogServiceTest {
  Editor() : LogServiceTest("lpe") {}
  // A segment folder with its settings file (or, with an empty file name, without one).
  std::string Segment(const std::string& folder, const std::string& fileName, const std::string& text) {
    CreateDirectoryA((logging + "\\" + folder).c_str(), nullptr);
    if (fileName.empty()) return {};
    const std::string path = logging + "\\" + folder + "\\" + fileName;
    EXPECT_TRUE(hc_test::WriteFileBytes(path, text));
    return path;
  }
  // The stand-in in a mode, with the journal file in the test's folder.
  void StartService(const std::string& mode) { LogServiceTest::StartService(mode + " " + dir + "journal.txt"); }
  // The update request the editor sends, made here so that its state can be read.
  HANDLE UpdateEvent() {
    return CreateEventA(nullptr, TRUE, FALSE, ("Global\\" + prefix + "VarrowLogSegmentUpdateCall").c_str());
  }
};

// The editor dialog whose Exit ends only the dialog.
class TestEditorDlg : public ZorLogPreferenceEditorDlg {
 protected:
  void EndProgram() override { EndDialog(IDCANCEL); }
};

struct EditorRun {
  TestEditorDlg dialog;
  HWND hwnd = nullptr;
  UiThread thread{[this] { dialog.DoModal(); }};
  EditorRun() { EXPECT_TRUE(AwaitedWindow(thread.Id(), "Zor Log Preference Editor", &hwnd)); }
  ~EditorRun() {
    if (IsWindow(hwnd)) PostMessageA(hwnd, WM_COMMAND, IDCANCEL, 0);
  }
};

// Chooses an entry of the segment list as a click would, and waits until the dialog took it.
void Choose(HWND dlg, int index) {
  const HWND list = kt_test::Control(dlg, IDC_SEGMENT_LIST);
  SendMessageA(list, CB_SETCURSEL, WPARAM(index), 0);
  SendMessageA(dlg, WM_COMMAND, MAKEWPARAM(IDC_SEGMENT_LIST, CBN_SELCHANGE), reinterpret_cast<LPARAM>(list));
}

std::string ComboText(HWND dlg, int index) {
  char text[256] = {};
  SendMessageA(kt_test::Control(dlg, IDC_SEGMENT_LIST), CB_GETLBTEXT, WPARAM(index), LPARAM(text));
  return text;
}

std::string WideText(HWND dlg, int id) {
  wchar_t text[512] = {};
  GetWindowTextW(kt_test::Control(dlg, id), text, 512);
  const int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  std::string s(size_t(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, -1, &s[0], n, nullptr, nullptr);
  s.resize(size_t(n - 1));
  return s;
}

}  // namespace

TEST_F(Editor, OnlyFoldersWithTheirOwnNamedFileAndANameAreSegments) {
  struct Case {
    const char* folder;
    const char* file;
    const char* text;
    bool listed;
  } cases[] = {
      {"X", "X.ini", "[Logging]\r\nName=Varrow\r\nNumberOfRecords=500\r\nLengthOfRecord=128\r\n", true},
      {"Other", "Different.ini", "[Logging]\r\nName=Other\r\n", false},
      {"NoName", "NoName.ini", "[Logging]\r\nName=\r\nNumberOfRecords=5\r\n", false},
      {"NoSection", "NoSection.ini", "[Elsewhere]\r\nName=Lost\r\n", false},
      {"Empty", "", "", false},
  };
  for (const Case& c : cases) Segment(c.folder, c.file, c.text);
  ASSERT_TRUE(hc_test::WriteFileBytes(logging + "\\Loose.ini", "[Logging]\r\nName=Loose\r\n"));
  CreateDirectoryA((logging + "\\Loose").c_str(), nullptr);  // a folder whose file lies beside it

  const std::vector<LogSegmentSettings> found = logprefs::DiscoverSegments(logprefs::SegmentFolder());
  ASSERT_EQ(1u, found.size());
  EXPECT_EQ("Varrow", found[0].Name);
  EXPECT_EQ(0, found[0].index);
  EXPECT_EQ(logging + "\\X\\X.ini", found[0].filePath);
  EXPECT_EQ("500", found[0].NumberOfRecords);
  EXPECT_EQ("128", found[0].LengthOfRecord);
  EXPECT_FALSE(found[0].Enabled);

  // No segment folder at all: nothing, no failure.
  EXPECT_TRUE(logprefs::DiscoverSegments(dir + "missing\\Zor Labs\\Logging").empty());
}

TEST_F(Editor, DefaultsAreHeldInMemoryOnly) {
  struct Case {
    const char* text;
    const char* count;
    const char* length;
    bool enabled;
    const char* path;
  } cases[] = {
      // A missing count or length gives its default and turns the segment on.
      {"[Logging]\r\nName=A\r\nEnabled=false\r\nLengthOfRecord=64\r\n", "10000", "64", true, ""},
      {"[Logging]\r\nName=A\r\nEnabled=FALSE\r\nNumberOfRecords=9\r\n", "9", "256", true, ""},
      {"[Logging]\r\nName=A\r\nEnabled=yes\r\nNumberOfRecords=9\r\nLengthOfRecord=8\r\n", "9", "8", false, ""},
      {"[Logging]\r\nName=A\r\nEnabled=True\r\nNumberOfRecords= 7 \r\nLengthOfRecord=8\r\n", "7", "8", true, ""},
      // An empty dump path while dumps are on becomes the dump folder; off, it stays empty.
      {"[Logging]\r\nName=A\r\nNumberOfRecords=1\r\nLengthOfRecord=2\r\nAutoLogToDiskEnabled=true\r\n", "1", "2", false, "dump"},
      {"[Logging]\r\nName=A\r\nNumberOfRecords=1\r\nLengthOfRecord=2\r\nAutoLogToDiskEnabled=false\r\n", "1", "2", false, ""},
  };
  int i = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const std::string folder = "S" + std::to_string(i++);
    const std::string path = Segment(folder, folder + ".ini", c.text);
    LogSegmentSettings r;
    ASSERT_TRUE(logprefs::LoadSegmentFile(logging, folder, &r));
    EXPECT_EQ(c.count, r.NumberOfRecords);
    EXPECT_EQ(c.length, r.LengthOfRecord);
    EXPECT_EQ(c.enabled, r.Enabled);
    EXPECT_EQ(std::string(c.path) == "dump" ? appData + "\\Zor Labs\\Logging\\Logs" : std::string(c.path),
              r.AutoLogToDiskPath);
    EXPECT_EQ(c.text, hc_test::ReadFileBytes(path)) << "the file is not written";
  }
}

TEST_F(Editor, SaveWritesTheFiveKeysAndKeepsEveryOtherLine) {
  const std::string original =
      "; written by hand\r\n"
      "[Logging]\r\n"
      "Name = Varrow\r\n"
      "Meta=%USER%\r\n"
      "NumberOfRecords=10\r\n"
      "# a comment inside\r\n"
      "AutoLogToDiskPath=C:\\old\r\n"
      "[Other]\r\n"
      "Enabled=keep\r\n";
  const std::string path = Segment("V", "V.ini", original);
  LogSegmentSettings r;
  ASSERT_TRUE(logprefs::LoadSegmentFile(logging, "V", &r));
  r.Name = "Renamed";  // never written
  r.Enabled = false;
  r.NumberOfRecords = "x12";  // numbers are never converted
  r.LengthOfRecord = "512";
  r.AutoLogToDiskEnabled = true;
  r.AutoLogToDiskPath = "D:\\dumps";
  logprefs::SaveSegmentFile(r);
  const std::string written = hc_test::ReadFileBytes(path);
  EXPECT_EQ(
      "; written by hand\r\n"
      "[Logging]\r\n"
      "Name = Varrow\r\n"
      "Meta=%USER%\r\n"
      "NumberOfRecords=x12\r\n"
      "# a comment inside\r\n"
      "AutoLogToDiskPath=D:\\dumps\r\n"
      "Enabled=false\r\n"
      "LengthOfRecord=512\r\n"
      "AutoLogToDiskEnabled=true\r\n"
      "[Other]\r\n"
      "Enabled=keep\r\n",
      written);
  // An independent reader sees the five keys and the untouched ones (where Python is installed).
  std::string out;
  if (kt_test::RunHost("command -v python3", &out) != 0) return;
  const std::string script =
      "import configparser,sys\n"
      "c=configparser.ConfigParser(comment_prefixes=(';','#'),interpolation=None)\n"
      "c.read(sys.argv[1])\n"
      "l=c['Logging']\n"
      "print(l['Name'],l['Enabled'],l['NumberOfRecords'],l['LengthOfRecord'],l['AutoLogToDiskEnabled'],"
      "l['AutoLogToDiskPath'],l['Meta'],c['Other']['Enabled'])\n";
  ASSERT_TRUE(hc_test::WriteFileBytes(dir + "read.py", script));
  ASSERT_EQ(0, kt_test::RunHost("python3 '" + hc_test::HostPath(dir + "read.py") + "' '" + hc_test::HostPath(path) + "'", &out))
      << out;
  EXPECT_EQ("Varrow false x12 512 true D:\\dumps %USER% keep\n", out);
}

TEST_F(Editor, HandshakeWithoutServiceReturnsAtOnce) {
  HANDLE update = UpdateEvent();
  const ULONGLONG t0 = GetTickCount64();
  EXPECT_EQ(0, logprefs::SignalLogService(kt_test::HangGuardMs()));
  EXPECT_LT(GetTickCount64() - t0, kt_test::HangGuardMs() / 2);
  EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(update, 0)) << "no request without a service";
  CloseHandle(update);
}

TEST_F(Editor, HandshakeEndsAtTheAnswerOrAtTheBound) {
  StartService("now");
  EXPECT_EQ(1, logprefs::SignalLogService(kt_test::HangGuardMs()));
  // The answer was taken: the response event is reset.
  HANDLE response = CreateEventA(nullptr, TRUE, FALSE, ("Global\\" + prefix + "ServiceResponseCall").c_str());
  EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(response, 0));
  CloseHandle(response);
  const std::string journal = hc_test::ReadFileBytes(dir + "journal.txt");
  EXPECT_NE(std::string::npos, journal.find("update")) << journal;
}

TEST_F(Editor, HandshakeWithASilentServiceEndsAfterTheBound) {
  StartService("never");
  const ULONGLONG t0 = GetTickCount64();
  EXPECT_EQ(2, logprefs::SignalLogService(200));
  EXPECT_GE(GetTickCount64() - t0, 190u);
}

TEST_F(Editor, TheDefaultBoundIsTenSeconds) {
  EXPECT_EQ(10000u, logprefs::ServiceWaitBound());
}

// Two segments whose names sort the other way round from their folders; the dialog shows and saves
// each entry's own file, in discovery order.
TEST_F(Editor, DialogShowsAppliesAndResetsTheChosenSegment) {
  const std::string fileA = Segment("A", "A.ini",
                                    "[Logging]\r\nName=Zulu\r\nEnabled=true\r\nNumberOfRecords=11\r\nLengthOfRecord=22\r\n"
                                    "AutoLogToDiskEnabled=false\r\nExtra=stays\r\n");
  const std::string fileB = Segment("B", "B.ini", "[Logging]\r\nName=Alpha\r\nEnabled=false\r\nLengthOfRecord=33\r\n");
  const std::string originalB = hc_test::ReadFileBytes(fileB);
  HANDLE update = UpdateEvent();
  EditorRun run;
  ASSERT_NE(nullptr, run.hwnd);
  const HWND dlg = run.hwnd;
  ASSERT_EQ(2, int(SendMessageA(kt_test::Control(dlg, IDC_SEGMENT_LIST), CB_GETCOUNT, 0, 0)));
  const std::string first = ComboText(dlg, 0), second = ComboText(dlg, 1);
  const bool aFirst = first == "Zulu";  // the file system's order decides
  EXPECT_EQ(aFirst ? "Alpha" : "Zulu", second);
  // Choose Alpha: its record, with the count's default and the box ticked.
  Choose(dlg, aFirst ? 1 : 0);
  EXPECT_EQ("Alpha", kt_test::Text(dlg, IDC_SEGMENT_GROUP));
  EXPECT_EQ("10000", kt_test::Text(dlg, IDC_RECORD_COUNT));
  EXPECT_EQ("33", kt_test::Text(dlg, IDC_RECORD_SIZE));
  EXPECT_EQ(BST_CHECKED, kt_test::Checked(dlg, IDC_ENABLED));
  EXPECT_EQ(originalB, hc_test::ReadFileBytes(fileB));
  kt_test::CapturePng(dlg, "logprefs_segment");

  // Dumps turned on with an empty path: the dump folder is written, the field stays empty; no
  // service runs, so Apply returns at once.
  kt_test::SetText(dlg, IDC_RECORD_COUNT, "4096");
  SendMessageA(kt_test::Control(dlg, IDC_AUTO_SAVE), BM_SETCHECK, BST_CHECKED, 0);
  SendMessageA(dlg, WM_COMMAND, IDC_APPLY, 0);
  EXPECT_EQ(0, run.dialog.m_lastHandshake);
  EXPECT_EQ("", kt_test::Text(dlg, IDC_AUTO_SAVE_PATH));
  EXPECT_EQ(
      "[Logging]\r\nName=Alpha\r\nEnabled=true\r\nLengthOfRecord=33\r\nNumberOfRecords=4096\r\n"
      "AutoLogToDiskEnabled=true\r\nAutoLogToDiskPath=" + appData + "\\Zor Labs\\Logging\\Logs\r\n",
      hc_test::ReadFileBytes(fileB));

  // Zulu: Use Defaults writes its five keys, keeps the others, and asks no service.
  Choose(dlg, aFirst ? 0 : 1);
  EXPECT_EQ("Zulu", kt_test::Text(dlg, IDC_SEGMENT_GROUP));
  EXPECT_EQ("11", kt_test::Text(dlg, IDC_RECORD_COUNT));
  SendMessageA(dlg, WM_COMMAND, IDC_USE_DEFAULTS, 0);
  EXPECT_EQ("10000", kt_test::Text(dlg, IDC_RECORD_COUNT));
  EXPECT_EQ(
      "[Logging]\r\nName=Zulu\r\nEnabled=true\r\nNumberOfRecords=10000\r\nLengthOfRecord=256\r\n"
      "AutoLogToDiskEnabled=false\r\nExtra=stays\r\nAutoLogToDiskPath=" + appData + "\\Zor Labs\\Logging\\Logs\r\n",
      hc_test::ReadFileBytes(fileA));
  EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(update, 0));
  CloseHandle(update);

  // Text typed into the list's field that names no entry: Apply does nothing.
  const std::string beforeA = hc_test::ReadFileBytes(fileA);
  SetWindowTextA(kt_test::Control(dlg, IDC_SEGMENT_LIST), "Nothing");
  SendMessageA(kt_test::Control(dlg, IDC_SEGMENT_LIST), CB_SETCURSEL, WPARAM(-1), 0);
  SendMessageA(dlg, WM_COMMAND, IDC_APPLY, 0);
  EXPECT_EQ(beforeA, hc_test::ReadFileBytes(fileA));

  // The about box from the system menu.
  PostMessageA(dlg, WM_SYSCOMMAND, IDM_ABOUTBOX, 0);
  HWND about = nullptr;
  ASSERT_TRUE(AwaitedWindow(run.thread.Id(), "About ZorLogPreferenceEditor", &about));
  kt_test::CapturePng(about, "logprefs_about");
  Click(about, IDOK);
  ASSERT_TRUE(kt_test::AwaitedGone(about, "the about box"));
  // Exit ends it.
  Click(dlg, IDC_EXIT);
  ASSERT_TRUE(kt_test::AwaitedGone(dlg, "the editor"));
}

// The settings files hold their texts in the ANSI code page, as the logger reads them: the editor
// shows them from it and writes typed text in it.
TEST_F(Editor, NonAsciiTextInTheLoggersCodePage) {
  ASSERT_NE(UINT(CP_UTF8), GetACP());
  auto inCodePage = [](UINT page, const std::wstring& w) {
    const int n = WideCharToMultiByte(page, 0, w.c_str(), int(w.size()), nullptr, 0, nullptr, nullptr);
    std::string s(size_t(n), '\0');
    WideCharToMultiByte(page, 0, w.c_str(), int(w.size()), &s[0], n, nullptr, nullptr);
    return s;
  };
  const std::wstring name = L"Protokoll Gr\u00F6\u00DFe", path = L"C:\\Dumps\\\u00DCberall";
  const std::string file = Segment("U", "U.ini",
                                   "[Logging]\r\nName=" + inCodePage(CP_ACP, name) +
                                       "\r\nEnabled=true\r\nNumberOfRecords=1\r\nLengthOfRecord=2\r\n"
                                       "AutoLogToDiskEnabled=true\r\nAutoLogToDiskPath=" + inCodePage(CP_ACP, path) + "\r\n");
  const std::string original = hc_test::ReadFileBytes(file);
  StartService("now");
  EditorRun run;
  ASSERT_NE(nullptr, run.hwnd);
  EXPECT_EQ(inCodePage(CP_UTF8, name), WideText(run.hwnd, IDC_SEGMENT_GROUP));
  EXPECT_EQ(inCodePage(CP_UTF8, path), WideText(run.hwnd, IDC_AUTO_SAVE_PATH));
  SendMessageA(run.hwnd, WM_COMMAND, IDC_APPLY, 0);
  EXPECT_EQ(1, run.dialog.m_lastHandshake) << "the service answered";
  EXPECT_EQ(original, hc_test::ReadFileBytes(file));
  // A folder typed in: written as the logger will read it.
  const std::wstring typed = L"D:\\Pr\u00FCfung";
  SetWindowTextW(kt_test::Control(run.hwnd, IDC_AUTO_SAVE_PATH), typed.c_str());
  SendMessageA(run.hwnd, WM_COMMAND, IDC_APPLY, 0);
  EXPECT_NE(std::string::npos, hc_test::ReadFileBytes(file).find("AutoLogToDiskPath=" + inCodePage(CP_ACP, typed) + "\r\n"));
}

// The logger keeps between 1000 and 1000000 records whatever the file says: beside the count the
// editor says which count is used when it is not the one typed; the file keeps what was typed.
TEST_F(Editor, ARecordCountTheLoggerChangesIsNoted) {
  const std::string file = Segment("N", "N.ini", "[Logging]\r\nName=Noted\r\nNumberOfRecords=500\r\nLengthOfRecord=256\r\n");
  EditorRun run;
  ASSERT_NE(nullptr, run.hwnd);
  const HWND dlg = run.hwnd;
  EXPECT_EQ("The log keeps 1000 to 1000000 records: 1000 will be used.", kt_test::Text(dlg, IDC_RECORD_COUNT_NOTE));
  const struct {
    const char* typed;
    const char* note;
  } cases[] = {
      {"4096", ""},
      {"1000", ""},
      {"999", "The log keeps 1000 to 1000000 records: 1000 will be used."},
      {"2000000", "The log keeps 1000 to 1000000 records: 1000000 will be used."},
      {"abc", "The log keeps 1000 to 1000000 records: 1000 will be used."},
  };
  for (const auto& c : cases) {
    kt_test::SetText(dlg, IDC_RECORD_COUNT, c.typed);
    EXPECT_EQ(c.note, kt_test::Text(dlg, IDC_RECORD_COUNT_NOTE)) << c.typed;
  }
  kt_test::SetText(dlg, IDC_RECORD_COUNT, "999");
  SendMessageA(dlg, WM_COMMAND, IDC_APPLY, 0);
  EXPECT_NE(std::string::npos, hc_test::ReadFileBytes(file).find("NumberOfRecords=999\r\n"));
}

// The program itself (its test build, which reads this test's folders from the environment): it
// opens on the first segment, and Exit ends it with 0.
TEST_F(Editor, ProgramExitsWithZero) {
  Segment("P", "P.ini", "[Logging]\r\nName=Program\r\nNumberOfRecords=3\r\nLengthOfRecord=4\r\n");
  HANDLE p = hc_test::Start("ZorLogPreferenceEditorTestSeams.exe");
  ASSERT_NE(nullptr, p);
  started.push_back(p);
  HWND dlg = nullptr;
  ASSERT_TRUE(kt_test::AwaitedProcessWindow(GetProcessId(p), "Zor Log Preference Editor", &dlg));
  EXPECT_EQ("Program", kt_test::Text(dlg, IDC_SEGMENT_GROUP));
  EXPECT_EQ("3", kt_test::Text(dlg, IDC_RECORD_COUNT));
  Click(dlg, IDC_EXIT);
  ASSERT_TRUE(kt_test::Awaited(p, "the editor's end"));
  DWORD code = 99;
  GetExitCodeProcess(p, &code);
  EXPECT_EQ(0u, code);
}

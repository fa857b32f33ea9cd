// The certificate import of KTS1CPL's network section (test build KTS1CPLNET): files made by
// openssl on the host, imported through the dialog; what the page did with each, the record the
// emulated KT-S1 received, and that the password stays out of every file the system writes.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

#include "host_tools.h"
#include "page_session.h"
#include "resource.h"

namespace {

using namespace page_test;

const wchar_t kLibrary[] = L"KTS1CPLNET.dll";
const char kPassword[] = "Kt-Pfx-Secret-91";
const wchar_t kPasswordW[] = L"Kt-Pfx-Secret-91";

std::vector<uint8_t> ReadFileBytes(const std::wstring& path) {
  std::vector<uint8_t> bytes;
  if (FILE* f = _wfopen(path.c_str(), L"rb")) {
    uint8_t buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, f)) > 0) bytes.insert(bytes.end(), buffer, buffer + n);
    fclose(f);
  }
  return bytes;
}

void WriteFileBytes(const std::wstring& path, const std::vector<uint8_t>& bytes) {
  if (FILE* f = _wfopen(path.c_str(), L"wb")) {
    fwrite(bytes.data(), 1, bytes.size(), f);
    fclose(f);
  }
}

// A visible dialog of the page's thread with that caption, or null.
HWND FindDialog(DWORD thread, const wchar_t* caption) {
  struct Search {
    HWND found;
    const wchar_t* caption;
  } search = {nullptr, caption};
  EnumThreadWindows(
      thread,
      [](HWND w, LPARAM p) -> BOOL {
        auto* s = reinterpret_cast<Search*>(p);
        wchar_t cls[16] = {}, title[64] = {};
        GetClassNameW(w, cls, 16);
        GetWindowTextW(w, title, 64);
        if (wcscmp(cls, L"#32770") == 0 && wcscmp(title, s->caption) == 0 && IsWindowVisible(w)) {
          s->found = w;
          return FALSE;
        }
        return TRUE;
      },
      LPARAM(&search));
  return search.found;
}

std::string BoxText(HWND box) {
  wchar_t t[512] = {};
  GetDlgItemTextW(box, 0xFFFF, t, 512);
  char narrow[1024] = {};
  WideCharToMultiByte(CP_UTF8, 0, t, -1, narrow, sizeof narrow, nullptr, nullptr);
  return narrow;
}

// One import through the dialog: opened by the page's button, path and password typed, Import
// pressed and the warning answered Yes. `message` gets the text of the box that followed, or
// stays empty when the dialog closed. The dialog is cancelled when it stayed open.
testing::AssertionResult Import(PageSession& page, const std::wstring& path, const std::wstring& password,
                                std::string* message) {
  const DWORD thread = GetWindowThreadProcessId(page.Sheet(), nullptr);
  page.PressButton(IDC_NET_IMPORT);
  HWND dialog = nullptr;
  testing::AssertionResult r = kt_test::AwaitedState(
      [&] { return (dialog = FindDialog(thread, L"Import Certificate")) != nullptr; }, "the certificate dialog");
  if (!r) return r;
  if (IsWindowEnabled(GetDlgItem(dialog, IDOK))) return testing::AssertionFailure() << "Import enabled when empty";
  SetDlgItemTextW(dialog, IDC_CERT_FILE, path.c_str());
  SetDlgItemTextW(dialog, IDC_CERT_PASSWORD, password.c_str());
  if (!IsWindowEnabled(GetDlgItem(dialog, IDOK))) return testing::AssertionFailure() << "Import not enabled";
  PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), LPARAM(GetDlgItem(dialog, IDOK)));
  HWND warning = nullptr;
  r = kt_test::AwaitedState([&] { return (warning = FindDialog(thread, L"Warning")) != nullptr; }, "the warning");
  if (!r) return r;
  if (BoxText(warning) != "This process cannot be reverted.\nAre you sure to execute?")
    return testing::AssertionFailure() << "warning: " << BoxText(warning);
  PostMessageW(warning, WM_COMMAND, MAKEWPARAM(IDYES, BN_CLICKED), 0);
  HWND error = nullptr;
  r = kt_test::AwaitedState([&] { return !IsWindow(dialog) || (error = FindDialog(thread, L"Error")) != nullptr; },
                            "the dialog's end or its message");
  if (!r) return r;
  message->clear();
  if (error) {
    *message = BoxText(error);
    PostMessageW(error, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
    r = kt_test::AwaitedState([&] { return !IsWindow(error); }, "the message's end");
    if (!r) return r;
    if (!IsWindow(dialog)) return testing::AssertionFailure() << "the dialog closed after: " << *message;
    PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
    r = kt_test::AwaitedState([&] { return !IsWindow(dialog); }, "the dialog's end");
    if (!r) return r;
  }
  return page.Settled();
}

// The openssl files: a PKCS #12 file with key and certificate, one with the certificate only, one
// whose certificate expired, the certificate as PEM and DER, garbage, empty, 32768 and 32769 bytes.
class Kts1Certificate : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    UseOneStateFolder();
    SetEnvironmentVariableW(L"KT_INFOLOG_FILE", LogPath().c_str());
    // The password reaches openssl through its environment, never a command line or a file.
    SetEnvironmentVariableW(L"KT_CERT_PASSWORD", kPasswordW);
    Folder() = kt_test::MakeTempDir(L"kts1cert");
    const std::string dir = kt_test::UnixPath(Folder());
    std::string output;
    const int rc = kt_test::RunHost(
        "cd '" + dir +
            "' && openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout key.pem "
            "-out cert.pem -days 30 -subj /CN=kt-s1 && "
            "openssl pkcs12 -export -in cert.pem -inkey key.pem -out good.pfx -passout env:KT_CERT_PASSWORD && "
            "openssl pkcs12 -export -nokeys -in cert.pem -out certonly.pfx -passout env:KT_CERT_PASSWORD && "
            "openssl x509 -in cert.pem -outform DER -out cert.der && "
            "openssl req -new -key key.pem -out old.csr -subj /CN=kt-old && mkdir ca && touch ca/index.txt && "
            "echo 01 > ca/serial && printf '[ca]\\ndefault_ca=d\\n[d]\\ndir=ca\\ndatabase=ca/index.txt\\n"
            "new_certs_dir=ca\\nserial=ca/serial\\ndefault_md=sha256\\npolicy=p\\n[p]\\ncommonName=supplied\\n' > "
            "ca.cnf && openssl ca -batch -config ca.cnf -selfsign -keyfile key.pem -in old.csr "
            "-startdate 20200101000000Z -enddate 20200201000000Z -out old.pem && "
            "openssl pkcs12 -export -in old.pem -inkey key.pem -out expired.pfx -passout env:KT_CERT_PASSWORD && "
            "head -c 700 /dev/urandom > garbage.bin && : > empty.pfx && "
            "head -c 32768 /dev/urandom > full.pfx && head -c 32769 /dev/urandom > over.pfx && mkdir folder.pfx",
        &output);
    ASSERT_EQ(rc, 0) << output;
  }
  static std::wstring& Folder() {
    static std::wstring folder;
    return folder;
  }
  static const std::wstring& LogPath() {
    static std::wstring path = kt_test::MakeTempDir(L"kts1certlog") + L"\\page.log";
    return path;
  }
  // openssl's verdict on a PKCS #12 file with the password (its exit code).
  static int Judge(const std::wstring& file) {
    return kt_test::RunHost("openssl pkcs12 -in '" + kt_test::UnixPath(file) +
                            "' -passin env:KT_CERT_PASSWORD -nokeys -noout");
  }
  void SetUp() override {
    ASSERT_NE(Emulator(), nullptr);
    ASSERT_EQ(Emulator()->Profile().product, "KT-S1");
    DeviceState s = DeviceState::Defaults(Emulator()->Profile());
    ResetDevice(s);
    Emulator()->SetCapabilityList("");
  }
};

TEST_F(Kts1Certificate, EachFileAsThePageHandlesIt) {
  const char kCantOpen[] = "Can't open file.";
  struct Case {
    const wchar_t* file;
    const wchar_t* password;
    const char* message;  // empty: sent, the dialog closed
  } cases[] = {
      {L"good.pfx", kPasswordW, ""},
      {L"good.pfx", L"not-the-password", ""},  // the device judges the password, not the page
      {L"certonly.pfx", kPasswordW, ""},
      {L"expired.pfx", kPasswordW, ""},
      {L"cert.pem", kPasswordW, ""},
      {L"cert.der", kPasswordW, ""},
      {L"garbage.bin", kPasswordW, ""},
      {L"full.pfx", kPasswordW, ""},
      {L"empty.pfx", kPasswordW, kCantOpen},
      {L"over.pfx", kPasswordW, kCantOpen},
      {L"folder.pfx", kPasswordW, kCantOpen},
      {L"missing.pfx", kPasswordW, kCantOpen},
      {L"good.pfx", L"\x043F\x0430\x0440\x043E\x043B\x044C", "The password contains characters that cannot be used."},
  };
  PageSession page(kLibrary);
  ASSERT_TRUE(page.Loaded());
  ASSERT_TRUE(page.Enabled(IDC_NET_IMPORT));
  for (const Case& c : cases) {
    const std::wstring path = Folder() + L"\\" + c.file;
    SCOPED_TRACE(kt_test::UnixPath(path));
    Emulator()->Recorder().Clear();
    std::string message;
    ASSERT_TRUE(Import(page, path, c.password, &message));
    EXPECT_EQ(message, c.message);
    auto sent = Emulator()->Recorder().WithOpcode(0x2A);
    if (*c.message) {
      EXPECT_TRUE(sent.empty());
      continue;
    }
    const std::vector<uint8_t> file = ReadFileBytes(path);
    ASSERT_EQ(sent.size(), 1u);
    const std::vector<uint8_t>& r = sent[0].dataOut;
    std::string password;
    for (const wchar_t* p = c.password; *p; ++p) password += char(*p);
    ASSERT_EQ(r.size(), 4 + file.size() + 4 + password.size() + 1);
    EXPECT_EQ(Hex(sent[0].cdb), "2A 00 B1 00 00 00 " + Hex({uint8_t(r.size() >> 16), uint8_t(r.size() >> 8),
                                                           uint8_t(r.size())}) + " 00");
    EXPECT_EQ(GetBE(&r[0]), file.size());
    EXPECT_EQ(GetBE(&r[4 + file.size()]), password.size() + 1);
    EXPECT_EQ(std::string(r.begin() + 8 + long(file.size()), r.end() - 1), password);
    EXPECT_EQ(r.back(), 0);
    EXPECT_TRUE(Emulator()->LastCertificate() == file);
    // openssl judges what the device got as it judges the file.
    if (std::wstring(c.file).find(L".pfx") != std::wstring::npos) {
      const std::wstring received = Folder() + L"\\received.p12";
      WriteFileBytes(received, Emulator()->LastCertificate());
      EXPECT_EQ(Judge(received), Judge(path));
    }
  }
  EXPECT_EQ(Judge(Folder() + L"\\good.pfx"), 0);
  EXPECT_NE(Judge(Folder() + L"\\garbage.bin"), 0);
}

TEST_F(Kts1Certificate, TheDialogsOtherWays) {
  PageSession page(kLibrary);
  ASSERT_TRUE(page.Loaded());
  const DWORD thread = GetWindowThreadProcessId(page.Sheet(), nullptr);
  Emulator()->Recorder().Clear();
  page.PressButton(IDC_NET_IMPORT);
  HWND dialog = nullptr;
  ASSERT_TRUE(kt_test::AwaitedState([&] { return (dialog = FindDialog(thread, L"Import Certificate")) != nullptr; },
                                    "the certificate dialog"));
  wchar_t text[64] = {};
  GetDlgItemTextW(dialog, IDOK, text, 64);
  EXPECT_STREQ(text, L"&Import");
  // A password of more than 128 characters is cut to 128.
  SetDlgItemTextW(dialog, IDC_CERT_PASSWORD, std::wstring(130, L'p').c_str());
  EXPECT_EQ(GetWindowTextLengthW(GetDlgItem(dialog, IDC_CERT_PASSWORD)), 128);
  EXPECT_FALSE(IsWindowEnabled(GetDlgItem(dialog, IDOK)));  // no path yet
  SetDlgItemTextW(dialog, IDC_CERT_FILE, (Folder() + L"\\good.pfx").c_str());
  EXPECT_TRUE(IsWindowEnabled(GetDlgItem(dialog, IDOK)));
  // No to the warning keeps the dialog open and sends nothing.
  PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
  HWND warning = nullptr;
  ASSERT_TRUE(kt_test::AwaitedState([&] { return (warning = FindDialog(thread, L"Warning")) != nullptr; }, "warning"));
  PostMessageW(warning, WM_COMMAND, MAKEWPARAM(IDNO, BN_CLICKED), 0);
  ASSERT_TRUE(kt_test::AwaitedState([&] { return !IsWindow(warning); }, "the warning's end"));
  EXPECT_TRUE(IsWindow(dialog));
  // The device refusing the record: its message, the dialog stays.
  Emulator()->InjectSenseOnOpcode(0x2A, kt_emu::Sense::Make(5, 0x26, 0), 1, 0xB1);
  PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
  ASSERT_TRUE(kt_test::AwaitedState([&] { return (warning = FindDialog(thread, L"Warning")) != nullptr; }, "warning"));
  PostMessageW(warning, WM_COMMAND, MAKEWPARAM(IDYES, BN_CLICKED), 0);
  HWND error = nullptr;
  ASSERT_TRUE(kt_test::AwaitedState([&] { return (error = FindDialog(thread, L"Error")) != nullptr; }, "message"));
  EXPECT_EQ(BoxText(error), "Failed to import the certificate.");
  PostMessageW(error, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
  ASSERT_TRUE(kt_test::AwaitedState([&] { return !IsWindow(error); }, "the message's end"));
  EXPECT_TRUE(IsWindow(dialog));
  auto refused = Emulator()->Recorder().WithOpcode(0x2A);
  ASSERT_EQ(refused.size(), 1u);
  EXPECT_NE(refused[0].status, kt_emu::ExecStatus::Good);
  // Sent again: the whole 128-character password goes with it.
  PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
  ASSERT_TRUE(kt_test::AwaitedState([&] { return (warning = FindDialog(thread, L"Warning")) != nullptr; }, "warning"));
  PostMessageW(warning, WM_COMMAND, MAKEWPARAM(IDYES, BN_CLICKED), 0);
  ASSERT_TRUE(kt_test::AwaitedState([&] { return !IsWindow(dialog); }, "the dialog's end"));
  ASSERT_TRUE(page.Settled());
  auto sent = Emulator()->Recorder().WithOpcode(0x2A);
  ASSERT_EQ(sent.size(), 2u);
  const std::vector<uint8_t>& r = sent[1].dataOut;
  EXPECT_EQ(GetBE(&r[r.size() - 129 - 4]), 129u);
  EXPECT_EQ(std::string(r.end() - 129, r.end() - 1), std::string(128, 'p'));
  // Cancel closes it and sends nothing.
  Emulator()->Recorder().Clear();
  page.PressButton(IDC_NET_IMPORT);
  ASSERT_TRUE(kt_test::AwaitedState([&] { return (dialog = FindDialog(thread, L"Import Certificate")) != nullptr; },
                                    "the certificate dialog"));
  PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
  ASSERT_TRUE(kt_test::AwaitedState([&] { return !IsWindow(dialog); }, "the dialog's end"));
  ASSERT_TRUE(page.Settled());
  EXPECT_TRUE(Commands().empty());
}

// Runs last in this suite: after the imports above, the password is in no log, no temporary
// file, no registry file of the prefix and not in the emulator's stored state.
TEST_F(Kts1Certificate, ThePasswordIsWrittenNowhere) {
  PageSession page(kLibrary);
  ASSERT_TRUE(page.Loaded());
  std::string message;
  ASSERT_TRUE(Import(page, Folder() + L"\\good.pfx", kPasswordW, &message));
  EXPECT_EQ(message, "");
  wchar_t temp[MAX_PATH] = {}, prefix[MAX_PATH] = {}, state[MAX_PATH] = {};
  GetTempPathW(MAX_PATH, temp);
  GetEnvironmentVariableW(L"KT_EMULATOR_STATE", state, MAX_PATH);
  std::string prefixPath;
  if (GetEnvironmentVariableW(L"WINEPREFIX", prefix, MAX_PATH)) prefixPath = std::string(prefix, prefix + wcslen(prefix));
  std::string output;
  const std::string where = "'" + kt_test::UnixPath(temp) + "' '" + kt_test::UnixPath(state) + "'" +
                            (prefixPath.empty() ? "" : " '" + prefixPath + "'/*.reg");
  EXPECT_EQ(kt_test::RunHost("grep -rlF -e \"$KT_CERT_PASSWORD\" " + where, &output), 1) << output;
  EXPECT_NE(ReadFileBytes(LogPath()).size(), 0u);
}

}  // namespace

// The network section of KTS1CPL, through the page host with the test build whose network switch
// is on (KTS1CPLNET), against the emulated KT-S1: what it reads and shows, what Apply writes, the
// input rules' messages, the initialisation, the device-busy message and the certificate import.
#include <gtest/gtest.h>
#include <windows.h>
#include <commctrl.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "host_tools.h"
#include "page_session.h"
#include "resource.h"
#include "win_test_util.h"

// A namespace of its own: the maintenance page's tests, built in one unit with these, have
// helpers and commands of the same names.
namespace kts1cpl_network_test {

using namespace page_test;

// CDBs as the hex text that Commands() yields, so a test can compare a whole exchange as a list of
// strings. In the 28 and 2A commands byte 2 is the data type; NetworkSent() picks the network
// record by that byte.
const char kFeatures[] = "12 01 F0 00 30 00";
const char kReadInk[] = "28 00 96 00 00 00 00 00 20 00";
const char kReadList[] = "28 00 AA 00 00 00 00 80 00 00";
const char kReadParameter0[] = "FD 00 CF 02 00 00 00 00 50 00";
// Byte 8 holds the length: 0x5E is 94, the size the tests demand of a network record. The
// initialisation is sent with the same opcode and data type and differs from kSendNetwork only in
// this byte.
const char kReadNetwork[] = "28 00 B0 00 00 00 00 00 5E 00";
const char kSendNetwork[] = "2A 00 B0 00 00 00 00 00 5E 00";
const char kSendInit[] = "2A 00 B0 00 00 00 00 00 5F 00";
// Both forms of reserve and release are needed: Apply brackets its write with the 6-byte pair, the
// initialisation with the 10-byte pair.
const char kReserve6[] = "16 00 00 00 00 00";
const char kRelease6[] = "17 00 00 00 00 00";
const char kReserve10[] = "16 00 00 00 00 00 00 00 00 00";
const char kRelease10[] = "17 00 00 00 00 00 00 00 00 00";
const wchar_t kLibrary[] = L"KTS1CPLNET.dll";

// The refresh: count, ink, power-off, MSR, HID, the MAC address, the network record, then the
// change check (network record, settings).
const std::vector<std::string> kRefresh = {kReadCounters, kReadInk,     kReadSettings, kReadSettings, kReadSettings,
                                           kReadParameter0, kReadNetwork, kReadNetwork,  kReadSettings};

// Takes the first list by value, so the shared kRefresh can be appended to a test's own prefix
// without being changed.
std::vector<std::string> Joined(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The first part lands in the highest byte, as the IP address control packs it: Ip(10, 1, 2, 3) is
// 0x0A010203. Each part is widened to unsigned before the shift, since 192 << 24 does not fit a
// signed int.
uint32_t Ip(int a, int b, int c, int d) { return uint32_t(a) << 24 | uint32_t(b) << 16 | uint32_t(c) << 8 | uint32_t(d); }

// "scanner-7", a known digest, fixed 10.1.2.3/255.255.0.0 via 10.1.0.1, filter on with one MAC
// address in slot 2, mDNS off.
void PrepareDevice() {
  // Starts from the emulator's defaults and overrides only what the tests look at, so a field not
  // named here keeps its default.
  DeviceState s = DeviceState::Defaults(Emulator()->Profile());
  s.user[24] = 2;  // the settings as the page shows them: nothing to write there
  PutBE(&s.user[56], 14400000);
  s.user[60] = 0;
  // The whole record is cleared first because the copies below write no terminator: the name's 9
  // bytes end at the zero in byte 9, and the digest in bytes 16 to 47 ends at the zero in byte 48.
  // The MAC slots not filled below stay zero and show as empty edits.
  std::fill(s.network.begin(), s.network.end(), 0);
  std::memcpy(&s.network[0], "scanner-7", 9);
  std::memcpy(&s.network[16], "0123456789abcdef0123456789abcdef", 32);
  // Byte 49 is the DHCP switch, byte 62 the MAC filter and byte 63 mDNS; the three addresses lie
  // between them at 50, 54 and 58.
  s.network[49] = 0;
  PutBE(&s.network[50], Ip(10, 1, 2, 3));
  PutBE(&s.network[54], Ip(255, 255, 0, 0));
  PutBE(&s.network[58], Ip(10, 1, 0, 1));
  s.network[62] = 1;
  s.network[63] = 0;
  const uint8_t mac[6] = {0x00, 0x0A, 0xBC, 0xDE, 0xF0, 0x12};
  // The slots start at byte 64 and take 6 bytes each, so slot 2 is bytes 70 to 75.
  std::memcpy(&s.network[64 + 6], mac, 6);
  ResetDevice(s);
  // The capability list is set apart from the device state, so it is put back here too; a list
  // left by a test that ended early does not reach the next one.
  Emulator()->SetCapabilityList("");
}

// The control writes the address through the pointer in LPARAM, which works only because the
// page's window belongs to this process.
uint32_t Address(PageSession& page, int id) {
  DWORD address = 0;
  SendMessageW(page.Item(id), IPM_GETADDRESS, 0, LPARAM(&address));
  return address;
}

// Sets an edit's text as the user would (the page gets its change notice).
void Type(HWND edit, const std::wstring& text) { SendMessageW(edit, WM_SETTEXT, 0, LPARAM(text.c_str())); }

// The page is sent the change notice explicitly after the new address is in the control, so its
// handler reads the new value and updates Apply.
void SetAddress(PageSession& page, int id, uint32_t address) {
  SendMessageW(page.Item(id), IPM_SETADDRESS, 0, LPARAM(address));
  SendMessageW(page.Page(), WM_COMMAND, MAKEWPARAM(id, EN_CHANGE), LPARAM(page.Item(id)));
}

// 12321 is 0x3021, the id Windows gives the property sheet's own Apply button; it belongs to the
// sheet's window, not to the page.
bool ApplyEnabled(PageSession& page) { return IsWindowEnabled(GetDlgItem(page.Sheet(), 12321)) != FALSE; }

// Returns the data of the first SEND of type 0xB0 that the recorder holds, or an empty vector if
// there was none. Clear the recorder before the action under test, and assert the size before
// indexing into the result.
std::vector<uint8_t> NetworkSent() {
  auto sent = Emulator()->Recorder().WithOpcode(0x2A);
  for (const auto& e : sent)
    if (e.cdb[2] == 0xB0) return e.dataOut;
  return {};
}

class Kts1Network : public testing::Test {
 protected:
  // Runs once, before a test loads the page library, so the log path is already in the environment
  // when the page starts logging.
  static void SetUpTestSuite() {
    UseOneStateFolder();
    SetEnvironmentVariableW(L"KT_INFOLOG_FILE", LogPath().c_str());
  }
  // The function-local static makes the folder on the first call only; later calls return the same
  // path, so the test that reads the log opens the file the page was told to write.
  static const std::wstring& LogPath() {
    static std::wstring path = kt_test::MakeTempDir(L"kts1netlog") + L"\\page.log";
    return path;
  }
  // A fatal failure in SetUp skips the test body, so the tests may use the emulator without a null
  // check and may rely on the KT-S1 record layout. Each test starts from the state PrepareDevice()
  // sets.
  void SetUp() override {
    ASSERT_NE(Emulator(), nullptr);
    ASSERT_EQ(Emulator()->Profile().product, "KT-S1");
    PrepareDevice();
  }
};

TEST_F(Kts1Network, OpeningShowsTheDevicesNetworkSettings) {
  PageSession page(kLibrary);
  ASSERT_TRUE(page.Loaded());
  // The capability list is read once, ahead of the refresh, and is not part of the refresh itself;
  // what depends on it is settled when the page opens.
  EXPECT_EQ(Commands(), Joined({kTur, kFeatures, kReadList}, kRefresh));
  EXPECT_EQ(page.Text(IDC_NET_NAME), "scanner-7");
  // This is the device's own address, which comes from kReadParameter0. It is not one of the
  // allowed addresses in the network record, and PrepareDevice() does not set it.
  EXPECT_EQ(page.Text(IDC_NET_MAC), "00:1a:2b:3c:4d:5e");
  EXPECT_FALSE(page.Checked(IDC_NET_DHCP));
  EXPECT_EQ(Address(page, IDC_NET_IP), Ip(10, 1, 2, 3));
  EXPECT_EQ(Address(page, IDC_NET_MASK), Ip(255, 255, 0, 0));
  EXPECT_EQ(Address(page, IDC_NET_GATEWAY), Ip(10, 1, 0, 1));
  EXPECT_TRUE(page.Checked(IDC_NET_FILTER));
  EXPECT_FALSE(page.Checked(IDC_NET_MDNS));
  EXPECT_EQ(page.Text(IDC_NET_MAC1), "");
  // The MAC edits have consecutive ids, so slot n is IDC_NET_MAC1 + n - 1.
  EXPECT_EQ(page.Text(IDC_NET_MAC1 + 1), "00:0a:bc:de:f0:12");
  // The device holds only a digest, so there is no password to show; the edit stays closed until
  // the user asks to change it.
  EXPECT_FALSE(page.Checked(IDC_NET_CHANGE_PASSWORD));
  EXPECT_FALSE(page.Enabled(IDC_NET_PASSWORD));
  EXPECT_TRUE(page.Enabled(IDC_NET_IMPORT));
  for (int id : {IDC_NET_FIRST, IDC_NET_NAME, IDC_NET_IP, IDC_NET_INIT, IDC_NET_IMPORT, IDC_NET_LAST})
    EXPECT_TRUE(page.Shown(id)) << id;
  // Filling the controls while loading must not count as an edit.
  EXPECT_FALSE(ApplyEnabled(page));
  // The check boxes govern their edits.
  page.Click(IDC_NET_DHCP);
  EXPECT_FALSE(page.Enabled(IDC_NET_IP));
  EXPECT_FALSE(page.Enabled(IDC_NET_GATEWAY));
  EXPECT_TRUE(ApplyEnabled(page));
  // The second click brings the page back to the device's values and Apply goes grey again, so the
  // state of Apply follows a comparison with the device and is not just set by the first edit.
  page.Click(IDC_NET_DHCP);
  EXPECT_TRUE(page.Enabled(IDC_NET_MASK));
  EXPECT_FALSE(ApplyEnabled(page));
  page.Click(IDC_NET_FILTER);
  EXPECT_FALSE(page.Enabled(IDC_NET_MAC1));
  // The filter is put back before the password box is clicked, so the enabled Apply below is due
  // to the password alone.
  page.Click(IDC_NET_FILTER);
  page.Click(IDC_NET_CHANGE_PASSWORD);
  EXPECT_TRUE(page.Enabled(IDC_NET_PASSWORD));
  EXPECT_TRUE(ApplyEnabled(page));  // a new password counts as a change, even an empty one
}

TEST_F(Kts1Network, TheShippedBuildHidesTheSection) {
  PageSession page(L"KTS1CPL.dll");
  ASSERT_TRUE(page.Loaded());
  for (int id : {IDC_NET_FIRST, IDC_NET_NAME, IDC_NET_PASSWORD, IDC_NET_IP, IDC_NET_MAC, IDC_NET_MAC5, IDC_NET_INIT,
                 IDC_NET_IMPORT, IDC_NET_LAST}) {
    EXPECT_FALSE(page.Shown(id)) << id;
    EXPECT_FALSE(page.Enabled(id)) << id;
  }
  // The commands are matched by their leading bytes, whatever their length: this build must not
  // ask for the network record, the MAC address or the capability list.
  for (const std::string& c : Commands()) {
    EXPECT_EQ(c.find("28 00 B0"), std::string::npos);
    EXPECT_EQ(c.find("FD "), std::string::npos);
    EXPECT_EQ(c.find("28 00 AA"), std::string::npos);
  }
}

TEST_F(Kts1Network, ApplyWritesTheRecordUnderAReservation) {
  {
    // The inner scope ends the page before the device state, the child process and the log are
    // looked at.
    PageSession page(kLibrary);
    ASSERT_TRUE(page.Loaded());
    Type(page.Item(IDC_NET_NAME), L"Desk2");
    SetAddress(page, IDC_NET_IP, Ip(192, 168, 5, 20));
    // Edge values that must still pass: a mask of 31 set bits without a gap, and below it a
    // gateway in the last block before multicast. The invalid-input test refuses 224.0.0.1.
    SetAddress(page, IDC_NET_MASK, Ip(255, 255, 255, 254));
    SetAddress(page, IDC_NET_GATEWAY, Ip(223, 255, 255, 254));
    // Three groups of four digits are accepted like six pairs; the record gets the bytes A0 B1 C2
    // D3 E4 F5, and after the refresh the page shows them in its own form, lower case with a colon
    // between bytes.
    Type(page.Item(IDC_NET_MAC1), L"A0B1:C2D3:E4F5");
    Type(page.Item(IDC_NET_MAC1 + 1), L"");
    page.Click(IDC_NET_MDNS);
    page.Click(IDC_NET_CHANGE_PASSWORD);
    Type(page.Item(IDC_NET_PASSWORD), L"abc");
    EXPECT_TRUE(ApplyEnabled(page));
    // Drops the traffic of opening, so that the list below holds Apply's commands only.
    Emulator()->Recorder().Clear();
    page.PressApply();
    ASSERT_TRUE(page.Settled());
    // Apply reads the record and the settings first. The settings are not sent back, because
    // PrepareDevice() set them to what the page shows; only the changed record goes out, and the
    // reservation is held just around that SEND.
    EXPECT_EQ(Commands(), Joined({kReadNetwork, kReadSettings, kReserve6, kSendNetwork, kRelease6}, kRefresh));
    std::vector<uint8_t> r = NetworkSent();
    ASSERT_EQ(r.size(), 94u);
    // Zero is an expectation as well: DHCP off in byte 49, slot 2 emptied, and nothing left of the
    // old name. "Desk2" is shorter than "scanner-7", so a copy without clearing would leave "er-7"
    // behind it.
    std::vector<uint8_t> want(94, 0);
    std::memcpy(&want[0], "Desk2", 5);
    std::memcpy(&want[16], "900150983cd24fb0d6963f7d28e17f72", 32);  // MD5 of "abc"
    PutBE(&want[50], Ip(192, 168, 5, 20));
    PutBE(&want[54], Ip(255, 255, 255, 254));
    PutBE(&want[58], Ip(223, 255, 255, 254));
    want[62] = 1;
    want[63] = 1;
    const uint8_t mac[6] = {0xA0, 0xB1, 0xC2, 0xD3, 0xE4, 0xF5};
    std::memcpy(&want[64], mac, 6);
    // Compared as hex text, so a failure prints both records in readable form.
    EXPECT_EQ(Hex(r), Hex(want));
    // After Apply the page shows the device again: the password edit empty and disabled.
    EXPECT_FALSE(page.Checked(IDC_NET_CHANGE_PASSWORD));
    EXPECT_EQ(page.Text(IDC_NET_PASSWORD), "");
    EXPECT_EQ(page.Text(IDC_NET_MAC1), "a0:b1:c2:d3:e4:f5");
    EXPECT_FALSE(ApplyEnabled(page));
  }
  // The emulator keeps the record; no log line holds the password or its digest.
  DeviceState s = Emulator()->State();
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&s.network[0])), "Desk2");
  // Another process sees it.
  std::string output;
  ASSERT_EQ(emu_test::RunChild(L"ktemu.exe network", &output), 0) << output;
  // Only the first line of the output is compared, cut at the first line break of either kind.
  EXPECT_EQ(output.substr(0, output.find_first_of("\r\n")),
            "name Desk2, dhcp 0, ip 192.168.5.20, mask 255.255.255.254, gateway 223.255.255.254, mac filter 1, "
            "mdns 1, allowed a0:b1:c2:d3:e4:f5");
  std::string log;
  if (FILE* f = _wfopen(LogPath().c_str(), L"rb")) {
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, f)) > 0) log.append(buffer, n);
    fclose(f);
  }
  // These two lines must be present, so an empty or unopened log fails here and the absence checks
  // below cannot pass for want of text.
  EXPECT_NE(log.find("OnNotifyApply() end"), std::string::npos);
  EXPECT_NE(log.find("[UI]Change Password clicked."), std::string::npos);
  EXPECT_EQ(log.find("900150983cd24fb0"), std::string::npos);
  EXPECT_EQ(log.find("Desk2"), std::string::npos);
}

TEST_F(Kts1Network, NewPasswordsReachTheDeviceAsTheirDigest) {
  struct Case {
    const wchar_t* password;
    const char* digest;
  } cases[] = {
      {L"xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx", "dc8fe1d6497ebd23f5975d8d2a1c5e81"},  // 32 characters: accepted
      {L"", "d41d8cd98f00b204e9800998ecf8427e"},                                  // empty: its digest
      {L"p\xE4ssw\xF6rd", "2ca67a2dbf3a2f52ef5126a2ae8f8a2f"},                   // in the ANSI code page
  };
  // The device is prepared anew for each case, so the digest expected is never one left by the
  // case before. The digest is taken over the password's ANSI bytes, as the third case shows.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.digest);
    PrepareDevice();
    PageSession page(kLibrary);
    ASSERT_TRUE(page.Loaded());
    page.Click(IDC_NET_CHANGE_PASSWORD);
    Type(page.Item(IDC_NET_PASSWORD), c.password);
    Emulator()->Recorder().Clear();
    page.PressApply();
    ASSERT_TRUE(page.Settled());
    std::vector<uint8_t> r = NetworkSent();
    ASSERT_EQ(r.size(), 94u);
    // 33 bytes are compared: the 32 digits and the zero in byte 48 that ends them.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&r[16]), 33), std::string(c.digest) + '\0');
  }
}

TEST_F(Kts1Network, DhcpAndNoFilterKeepTheDevicesAddresses) {
  PageSession page(kLibrary);
  ASSERT_TRUE(page.Loaded());
  page.Click(IDC_NET_DHCP);
  page.Click(IDC_NET_FILTER);
  // The invalid values go in after DHCP is on and the filter is off; in the other order the fields
  // would still be in force.
  SetAddress(page, IDC_NET_IP, 0);             // would be refused, but DHCP keeps the device's
  Type(page.Item(IDC_NET_MAC1), L"garbage");  // the same for the filter
  Emulator()->Recorder().Clear();
  page.PressApply();
  ASSERT_TRUE(page.Settled());
  std::vector<uint8_t> r = NetworkSent();
  ASSERT_EQ(r.size(), 94u);
  EXPECT_EQ(r[49], 1);
  // The record sent carries the address the device had, not the 0 in the control. Likewise the
  // filter's slot 2 still begins 00 0A, although slot 1 holds text that is no address.
  EXPECT_EQ(GetBE(&r[50]), Ip(10, 1, 2, 3));
  EXPECT_EQ(r[62], 0);
  EXPECT_EQ(r[64 + 6], 0x00);
  EXPECT_EQ(r[64 + 7], 0x0A);
  // Without a click on the change box the old digest is sent back unchanged.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&r[16]), 32), "0123456789abcdef0123456789abcdef");
}

TEST_F(Kts1Network, InvalidInputStopsApplyWithItsMessage) {
  struct Case {
    const char* what;
    // Lambdas without captures convert to this plain function pointer, so each case can carry its
    // own edit of the page.
    void (*change)(PageSession&);
    const char* message;
  } cases[] = {
      {"name begins with a digit", [](PageSession& p) { Type(p.Item(IDC_NET_NAME), L"7abc"); },
       "Up to 15 characters may be used for the device name. The following range of characters may be used: 'a-z' "
       "'A-Z' '0-9,' and '-'. The device name must start with 'a-z' or 'A-Z' and cannot end with '-'."},
      {"name of 16 characters", [](PageSession& p) { Type(p.Item(IDC_NET_NAME), L"abcdefghijklmnop"); },
       "Up to 15 characters may be used for the device name. The following range of characters may be used: 'a-z' "
       "'A-Z' '0-9,' and '-'. The device name must start with 'a-z' or 'A-Z' and cannot end with '-'."},
      {"password of 33 characters",
       [](PageSession& p) {
         // The box comes first: the password edit is disabled until then, and its text is used
         // only while the box is checked.
         p.Click(IDC_NET_CHANGE_PASSWORD);
         // One more than the 32 characters that the digest test shows being accepted.
         Type(p.Item(IDC_NET_PASSWORD), std::wstring(33, L'x'));
       },
       "The password is too long. \nEnter the password within 32 characters."},
      {"password outside the ANSI code page",
       [](PageSession& p) {
         p.Click(IDC_NET_CHANGE_PASSWORD);
         Type(p.Item(IDC_NET_PASSWORD), L"\x043F\x0430\x0440\x043E\x043B\x044C");
       },
       "The password contains characters that cannot be used."},
      {"loopback address", [](PageSession& p) { SetAddress(p, IDC_NET_IP, Ip(127, 0, 0, 1)); }, "IP Address is incorrect."},
      {"mask with a gap", [](PageSession& p) { SetAddress(p, IDC_NET_MASK, Ip(255, 0, 255, 0)); },
       "Subnet Mask is incorrect."},
      {"multicast gateway", [](PageSession& p) { SetAddress(p, IDC_NET_GATEWAY, Ip(224, 0, 0, 1)); },
       "Default Gateway is incorrect."},
      {"five groups", [](PageSession& p) { Type(p.Item(IDC_NET_MAC1 + 4), L"00:11:22:33:44"); },
       "MAC address is incorrect."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PrepareDevice();
    PageSession page(kLibrary);
    ASSERT_TRUE(page.Loaded());
    c.change(page);
    // Bad input does not disable Apply; it is judged when the button is pressed.
    EXPECT_TRUE(ApplyEnabled(page));
    Emulator()->Recorder().Clear();
    page.PressApply();
    HWND box = nullptr;
    std::string text;
    ASSERT_TRUE(page.AwaitBox(&box, &text, L"Error"));
    EXPECT_EQ(text, c.message);
    ASSERT_TRUE(page.Answer(box, IDOK));
    // Apply has read the record by then, but must stop before the reservation and the SEND.
    EXPECT_EQ(Commands(), std::vector<std::string>{kReadNetwork});
    EXPECT_NE(PropSheet_GetCurrentPageHwnd(page.Sheet()), nullptr);  // the sheet stays open
  }
}

TEST_F(Kts1Network, InitialisationRestoresTheDefaults) {
  PageSession page(kLibrary);
  ASSERT_TRUE(page.Loaded());
  Emulator()->Recorder().Clear();
  page.PressButton(IDC_NET_INIT);
  ASSERT_TRUE(page.Settled());
  // The initialisation reads nothing beforehand and sends no edits from the page; the refresh
  // afterwards is what brings the defaults into the controls.
  EXPECT_EQ(Commands(), Joined({kReserve10, kSendInit, kRelease10}, kRefresh));
  // The whole record is compared, so fields without a check of their own below are covered too.
  EXPECT_TRUE(Emulator()->State().network == DeviceState::DefaultNetwork());
  EXPECT_EQ(page.Text(IDC_NET_NAME), "KTS1");
  EXPECT_TRUE(page.Checked(IDC_NET_DHCP));
}

// A device in use by another gets its message; another failure of Apply's write says that the
// settings were not changed.
TEST_F(Kts1Network, ABusyDeviceGetsItsMessage) {
  const char kBusy[] = "The device could not be locked.  Check that another application isn't using the device.";
  const char kCannot[] = "The settings cannot be changed.";
  struct Case {
    const char* what;
    uint8_t opcode;
    // -1 goes with the reservation cases; 0xB0 narrows the failure to the SEND of the network
    // record.
    int dataType;
    kt_emu::Sense sense;
    // Chooses the trigger: the initialisation button if true, otherwise a changed box and Apply.
    bool init;
    const char* message;  // none: no message
  } cases[] = {
      {"initialisation, reserved by another", 0x16, -1, kt_emu::Sense::Make(2, 0x80, 0), true, kBusy},
      {"initialisation, other failure", 0x16, -1, kt_emu::Sense::Make(5, 0x24, 0), true, nullptr},
      {"apply, reservation conflict", 0x16, -1, kt_emu::Sense::Make(5, 0x2C, 0), false, kBusy},
      {"apply, the record refused as busy", 0x2A, 0xB0, kt_emu::Sense::Make(2, 0x80, 0), false, kBusy},
      {"apply, the record refused otherwise", 0x2A, 0xB0, kt_emu::Sense::Make(5, 0x26, 0), false, kCannot},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PrepareDevice();
    PageSession page(kLibrary);
    ASSERT_TRUE(page.Loaded());
    // Injected after loading, with a count of 1, so one command of the action under test fails and
    // the commands after it are answered normally.
    Emulator()->InjectSenseOnOpcode(c.opcode, c.sense, 1, c.dataType);
    Emulator()->Recorder().Clear();
    if (c.init) {
      page.PressButton(IDC_NET_INIT);
    } else {
      // PrepareDevice() leaves mDNS off, so this click gives Apply a difference to write.
      page.Click(IDC_NET_MDNS);
      page.PressApply();
    }
    if (c.message) {
      HWND box = nullptr;
      std::string text;
      ASSERT_TRUE(page.AwaitBox(&box, &text, L"Error"));
      EXPECT_EQ(text, c.message);
      ASSERT_TRUE(page.Answer(box, IDOK));
      // A failed Apply keeps the sheet open with the user's edit.
      EXPECT_TRUE(page.Open());
      if (!c.init) {
        EXPECT_TRUE(page.Checked(IDC_NET_MDNS));
      }
    } else {
      // A failed initialisation without a message still has to come to rest before the commands
      // are counted.
      ASSERT_TRUE(page.Settled());
    }
    const std::vector<std::string> sent = Commands();
    const bool release = std::find(sent.begin(), sent.end(), c.init ? kRelease10 : kRelease6) != sent.end();
    // If the reservation succeeded and the SEND failed, the release must still follow, or the
    // device would stay reserved.
    EXPECT_EQ(release, c.opcode == 0x2A);  // a refused reservation sends nothing more
    EXPECT_EQ(Emulator()->State().network[63], 0);
  }
}

TEST_F(Kts1Network, TheImportButtonFollowsTheCapabilityList) {
  struct Case {
    const char* list;
    bool enabled;
  } cases[] = {
      {"", true},  // the emulator's default list offers it
      {"{}", false},
      {"{\"ScannerFunctions\":[{\"Name\":\"ImportSSLCertificateCmdSupported\",\"DataType\":\"Int\",\"ValueType\":"
       "\"Single\",\"Value\":0}]}",
       false},
      {"{\"ScannerFunctions\":[{\"Name\":\"ImportSSLCertificateCmdSupported\",\"DataType\":\"Int\",\"ValueType\":"
       "\"Single\",\"Value\":1.0}]}",
       false},
  };
  // The list has to be in place before the page opens, as it is not read again later. A list
  // without the name disables the button, and so does 1.0 where the type is Int.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.list);
    Emulator()->SetCapabilityList(c.list);
    PageSession page(kLibrary);
    ASSERT_TRUE(page.Loaded());
    EXPECT_EQ(page.Enabled(IDC_NET_IMPORT), c.enabled);
  }
  Emulator()->SetCapabilityList("");
}

}  // namespace kts1cpl_network_test

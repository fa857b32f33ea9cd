// The device queries, service commands and special parameters of the driver object, on the
// emulator: the command bytes the emulator recorded, written here from the device's layouts, and
// the values the device's pages give.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstring>
#include <string>
#include <vector>

#include "inprocess_driver.h"
#include "par_exports.h"
#include "registry_key.h"
#include "vdx_log.h"
#include "vdx_parameter_cache.h"
#include "recorder.h"

namespace {

// Drives a probed KT-70 driver against an emulated device and checks both the commands it sends
// and the values it answers. Tests alter the device by editing a copy of its state and putting it
// back, then call the driver through its methods or by parameter number. The recorder keeps the
// CDB and data of what was sent, and the set-up empties it after the probe so that a test starts
// with its own traffic. Device state and recorder carry over between the steps inside one test, so
// the order of those steps matters.
class DeviceQueries : public InProcessDriver {
 protected:
  void SetUp() override {
    InProcessDriver::SetUp();
    // A failed probe leaves SetUp here, and the test framework then skips the test body, so no
    // test goes on with a null driver.
    ASSERT_EQ(VdxProbeCore(NewDevice("KT-70", &device)), 0);
    driver = GetDriver();
    // The probe sends commands of its own; left in the recorder, they would come first in the next
    // Lines() call.
    device->Recorder().Clear();
  }
  // The whole state is read, changed and written back, so fields the change does not touch keep
  // their values. The parameter is a plain function pointer, so only lambdas without captures fit.
  void Edit(void (*change)(kt_emu::DeviceState&)) {
    kt_emu::DeviceState state = device->State();
    change(state);
    device->SetState(state);
  }
  // The recorded commands: CDB, then "<- n" for a read or "-> n" and the data for a write.
  std::vector<std::string> Lines() {
    std::vector<std::string> lines;
    for (const kt_emu::RecordedCommand& c : device->Recorder().Entries()) {
      std::string line = kt_emu::HexBytes(c.cdb.data(), c.cdb.size());
      // An 8-byte status read becomes "C5 00 00 00 08 00 <- 8"; a command without data, such as
      // the load command, stays the bare CDB.
      if (c.direction == kt_emu::Direction::In) line += " <- " + std::to_string(c.length);
      if (c.direction == kt_emu::Direction::Out) line += " -> " + std::to_string(c.length);
      lines.push_back(line);
    }
    // Reading the lines also empties the recorder, so the next call starts from here. LastDataOut
    // leaves the recorder as it is.
    device->Recorder().Clear();
    return lines;
  }
  // At least one command must have been recorded since the last clear, because back() on an empty
  // list is undefined. After a read followed by a write, this gives the data of the write.
  std::vector<uint8_t> LastDataOut() { return device->Recorder().Entries().back().dataOut; }
  std::shared_ptr<kt_emu::ScannerDevice> device;
  VdxOsprin* driver = nullptr;
};

// Both pages have code 8C and differ only in byte 5, 00 here and 01 for the user page. Bytes 6-8
// hold the length, high byte first: 00 00 80 is 128.
const char* const kReadService = "28 00 8C 00 00 00 00 00 80 00 <- 128";
const char* const kReadUser = "28 00 8C 00 00 01 00 00 80 00 <- 128";

}  // namespace

TEST_F(DeviceQueries, CommandBytesOfTheQueriesAndServiceCommands) {
  struct Case {
    const char* name;
    // Some cases also check the return code in here, so a case can fail although its command bytes
    // agree. Values written to the local variables are ignored.
    std::function<void(VdxOsprin*)> run;
    // The complete list in order, so an extra, missing or swapped command fails the case. The ink
    // reset has to read its 16-byte page before writing it, and the diagnostic query has to send
    // the 31 command before its 1C read. Ten-byte CDBs carry the length in bytes 6-8, so 00 01 40
    // is 320; six-byte ones carry it in byte 4, so 5A is 90.
    std::vector<std::string> expected;
  } cases[] = {
      {"panel keys", [](VdxOsprin* d) { d->GetPanelKeyState(); }, {"28 00 84 00 00 00 00 00 08 00 <- 8"}},
      {"feeder", [](VdxOsprin* d) { d->CheckOnFeederDocuments(); }, {"28 00 8B 00 00 00 00 00 01 00 <- 1"}},
      {"scanner status", [](VdxOsprin* d) { uint32_t v; d->GetScannerStatus(&v); }, {"C5 00 00 00 08 00 <- 8"}},
      {"load", [](VdxOsprin* d) { d->LoadDocumentStatus(); }, {"31 01 00 00 00 00 00 00 00 00"}},
      {"diagnostic", [](VdxOsprin* d) { char c[8]; d->GetDiagnosticCode(c, 8); },
       {"31 00 00 00 00 00 00 00 00 00", "1C 00 00 00 08 00 <- 8"}},
      {"cartridge", [](VdxOsprin* d) { int i, w; d->GetCartridgeStatus(&i, &w); }, {"28 00 96 00 00 00 00 00 10 00 <- 16"}},
      {"ink reset", [](VdxOsprin* d) { d->SetInkRemain(100); },
       {"28 00 96 00 00 00 00 00 10 00 <- 16", "2A 00 96 00 00 00 00 00 10 00 -> 16"}},
      {"counter layer", [](VdxOsprin* d) { d->SendCounterResetLayer(-1, "0042"); },
       {"E5 00 35 00 00 00 00 01 40 00 -> 320"}},
      {"counter page", [](VdxOsprin* d) { d->SendImprinterCounterPage(0, 7); }, {"D6 00 00 00 5A 00 -> 90"}},
      {"convey", [](VdxOsprin* d) { EXPECT_EQ(d->ParSet(176, 0), 0); }, {"E9 00 00 00 00 03 00 00 04 00 -> 4"}},
      {"serial", [](VdxOsprin* d) { EXPECT_EQ(d->ParSet(290, intptr_t("AB123456")), 0); },
       {kReadService, "2A 00 8C 00 00 00 00 00 80 00 -> 128"}},
      {"max length", [](VdxOsprin* d) { EXPECT_EQ(d->ParSet(425, 230), 0); },
       {kReadUser, "2A 00 8C 00 00 01 00 00 80 00 -> 128"}},
      {"service data", [](VdxOsprin* d) { d->ReadServiceData(); },
       {kReadService, "28 00 96 00 00 00 00 00 10 00 <- 16"}},
      {"absorb rate", [](VdxOsprin* d) { uint32_t v; EXPECT_EQ(d->ParGet(409, &v), 0); },
       {"28 00 96 00 00 00 00 00 20 00 <- 32"}},
      {"counter text", [](VdxOsprin* d) { char t[40]; EXPECT_EQ(d->ParGet(322, t), 0); },
       {"E4 00 35 00 00 00 00 01 40 00 <- 320"}},
      {"maximum length available", [](VdxOsprin* d) { uint32_t v; EXPECT_EQ(d->ParGet(424, &v), 0); }, {kReadUser}},
      {"device information", [](VdxOsprin* d) { d->ReadDeviceInformation(); },
       {"12 00 00 00 30 00 <- 48", "12 01 F0 00 20 00 <- 32", "28 00 8C 00 00 02 00 00 80 00 <- 128"}},
  };
  for (const Case& c : cases) {
    c.run(driver);
    // Lines() empties the recorder as well, which keeps the commands of one case out of the next.
    EXPECT_EQ(Lines(), c.expected) << c.name;
  }
}

TEST_F(DeviceQueries, DataOfTheServiceCommands) {
  // The counter reset layer: enable 1, resolution 96 by 96, timings 3/4/3/4, the string "[0042]".
  driver->SendCounterResetLayer(-1, "0042");
  // Starting from zeros and comparing all 320 bytes also catches a stray value in a byte that is
  // not set below.
  std::vector<uint8_t> layer(320, 0);
  layer[0] = 1;
  layer[2] = 0x60;
  layer[4] = 0x60;
  layer[12] = 3;
  layer[45] = 4;
  layer[79] = 3;
  layer[112] = 4;
  // The text field covers bytes 223 to 318, so byte 319 stays 0 and ends even a full field of 96
  // characters.
  std::memcpy(&layer[223], "[0042]", 6);
  EXPECT_EQ(LastDataOut(), layer);
  // A first argument of 1 ends in a thrown int instead of a return code; the calls that succeed
  // pass -1.
  EXPECT_THROW(driver->SendCounterResetLayer(1, "1"), int);
  // An empty counter text counts as 0; a long one is cut so that the field fits the 96 bytes.
  struct {
    const char* text;
    std::string field;
  } texts[] = {{"", "[0]"}, {nullptr, "[0]"}};
  for (const auto& t : texts) {
    driver->SendCounterResetLayer(-1, t.text);
    std::vector<uint8_t> sent = LastDataOut();
    // The size is asserted before the text is read, since indexing byte 223 of a shorter block
    // would run out of bounds.
    ASSERT_EQ(sent.size(), 320u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&sent[223])), t.field);
  }
  driver->SendCounterResetLayer(-1, std::string(100, '7').c_str());
  std::vector<uint8_t> sent = LastDataOut();
  ASSERT_EQ(sent.size(), 320u);
  // Two brackets and 100 digits would need 102 characters, so the digits are cut to 94 and the
  // closing bracket is kept. The explicit length of 96 reads the field without depending on a
  // terminator.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&sent[223]), 96), "[" + std::string(94, '7') + "]");
  // The imprinter counter page: 34 54 and "[7]".
  driver->SendImprinterCounterPage(0, 7);
  // 90 is the 5A of the D6 command. The text starts at byte 6, straight after the two bytes set
  // below.
  std::vector<uint8_t> page(90, 0);
  page[4] = 0x34;
  page[5] = 0x54;
  std::memcpy(&page[6], "[7]", 3);
  EXPECT_EQ(LastDataOut(), page);
  driver->ParSet(176, 0);
  EXPECT_EQ(LastDataOut(), std::vector<uint8_t>(4, 0));

  // A maximum document length of 230 writes 230000 into bytes 16-19 of the user page; every
  // other byte goes back as read. 500 is refused.
  kt_emu::DeviceState before = device->State();
  ASSERT_EQ(driver->ParSet(425, 230), 0);
  // The expected page starts from the state saved before the write, which is what shows that the
  // remaining bytes come back unchanged.
  std::vector<uint8_t> user(before.user.begin(), before.user.end());
  // 230 mm are 230000 micrometres, hexadecimal 00038270, stored with the high byte first.
  user[16] = 0x00;
  user[17] = 0x03;
  user[18] = 0x82;
  user[19] = 0x70;
  EXPECT_EQ(LastDataOut(), user);
  // 500 answers 5, while 230 above and 2000 in MaximumDocumentLength answer 0.
  EXPECT_EQ(driver->ParSet(425, 500), 5);
  // The serial number keeps its first 16 characters.
  ASSERT_EQ(driver->ParSet(290, intptr_t("ABCDEFGHIJKLMNOPQRST")), 0);
  // Of the 20 letters A to T the device keeps A to P. The same text is then read back through
  // parameter 290, so both directions are covered.
  EXPECT_EQ(device->State().Serial(), "ABCDEFGHIJKLMNOP");
  char serial[32] = {};
  ASSERT_EQ(driver->ParGet(290, serial), 0);
  EXPECT_STREQ(serial, "ABCDEFGHIJKLMNOP");
}

TEST_F(DeviceQueries, SpecialValuesFromTheDevice) {
  // The values all differ, so a getter that reads a neighbouring field gives a wrong number
  // instead of passing by chance.
  Edit([](kt_emu::DeviceState& s) {
    s.SetServiceValue(kt_emu::DeviceState::kFeedJams, 2);
    s.SetServiceValue(kt_emu::DeviceState::kTrackJams, 3);
    s.SetServiceValue(kt_emu::DeviceState::kTrackJams2, 4);
    s.SetServiceValue(kt_emu::DeviceState::kFrontLedTime, 3600);
    s.SetServiceValue(kt_emu::DeviceState::kTotalPrinted, 77);
    s.SetServiceValue(kt_emu::DeviceState::kDoubleFeeds, 5);
    s.SetServiceValue(kt_emu::DeviceState::kTotalScanningCount, 1234);
    s.cartridge[10] = 42;
    s.cartridge[11] = 17;
  });
  struct Case {
    int id;
    // 387 adds up the three jam counters, 2 + 3 + 4 = 9, and 395 only the two track counters, 3 +
    // 4 = 7. 392 comes from cartridge byte 10 and 409 from byte 11.
    uint32_t value;
  } cases[] = {{387, 9}, {394, 2}, {395, 7}, {396, 3600}, {397, 77}, {398, 5}, {399, 50},
               {392, 42}, {409, 17}};
  for (const Case& c : cases) {
    // The seed matches none of the expected values, so a call that answers 0 without writing the
    // value fails.
    uint32_t value = 0xDEADBEEF;
    EXPECT_EQ(driver->ParGet(c.id, &value), 0) << c.id;
    EXPECT_EQ(value, c.value) << c.id;
  }
  // Each service value is read with its own command.
  device->Recorder().Clear();
  uint32_t jams = 0;
  driver->ParGet(387, &jams);
  // The jam sum needs three counters and therefore sends three identical page reads; caching the
  // page would change this count.
  EXPECT_EQ(Lines(), std::vector<std::string>(3, kReadService));

  struct {
    // The caller states the structure's size in its first field. Two 4-byte fields make 8, and the
    // 7 tried below is refused with 5.
    uint32_t size, count;
  } maintenance = {8, 0};
  EXPECT_EQ(driver->ParGet(223, &maintenance), 0);
  EXPECT_EQ(maintenance.count, 1234u);
  maintenance.size = 7;
  EXPECT_EQ(driver->ParGet(223, &maintenance), 5);
  char version[16] = {};
  EXPECT_EQ(driver->ParGet(386, version), 0);
  EXPECT_STREQ(version, "1.018");
  // The cartridge: present gives 0 and leaves the value; absent gives 30, and 0 ink remain.
  uint32_t untouched = 99;
  EXPECT_EQ(driver->ParGet(412, &untouched), 0);
  EXPECT_EQ(untouched, 99u);
  Edit([](kt_emu::DeviceState& s) { s.cartridge[1] = 0; });
  EXPECT_EQ(driver->ParGet(412, &untouched), 30);
  uint32_t ink = 7;
  // The query itself still succeeds without a cartridge. Byte 10 still holds 42 from the first
  // edit, so the 0 comes from the missing cartridge and not from the stored level.
  EXPECT_EQ(driver->ParGet(392, &ink), 0);
  EXPECT_EQ(ink, 0u);
  // Ids the driver refuses.
  for (int id : {177, 209, 254, 255}) {
    // These ids are refused with 5 for reading and writing alike, whereas the id 9999 below
    // answers 27.
    EXPECT_EQ(driver->ParGet(id, &ink), 5) << id;
    EXPECT_EQ(driver->ParSet(id, 0), 5) << id;
  }
  EXPECT_EQ(driver->ParGet(9999, &ink), 27);
}

// The counter is the text between the first unescaped "[" and its "]", read up to the first
// character that is no digit, so "7.2" gives "7". Parameter 322 returns it as text with its
// leading zeros, and 320 returns it as a number. Twelve nines exceed the number's limit and are
// held at 999999999, while the text keeps all twelve.
TEST_F(DeviceQueries, ImprinterCounterText) {
  struct Case {
    const char* imprint;
    uint32_t number;
    const char* text;
  } cases[] = {{"No.[00012345]", 12345, "00012345"},
               {"[999999999999]", 999999999, "999999999999"},
               {"[000000000999999999]", 999999999, "000000000999999999"},
               // A[B]<C5> as the imprinter holds it: escaped brackets are no field.
               {"A\\[B\\][00005]", 5, "00005"},
               {"\\TIME[7.2]", 7, "7"}};
  for (const Case& c : cases) {
    kt_emu::DeviceState s = device->State();
    // The cases differ in length; without clearing, the end of a longer earlier text would remain
    // behind a shorter one.
    std::memset(&s.layer[223], 0, 96);
    std::memcpy(&s.layer[223], c.imprint, std::strlen(c.imprint));
    device->SetState(s);
    uint32_t number = 0;
    EXPECT_EQ(driver->ParGet(320, &number), 0) << c.imprint;
    EXPECT_EQ(number, c.number) << c.imprint;
    char text[64] = {};
    EXPECT_EQ(driver->ParGet(322, text), 0);
    EXPECT_STREQ(text, c.text);
  }
  EXPECT_EQ(Lines().front(), "E4 00 35 00 00 00 00 01 40 00 <- 320");
  // No brackets: the counter start parameter's text.
  kt_emu::DeviceState s = device->State();
  std::memset(&s.layer[223], 0, 96);
  device->SetState(s);
  ASSERT_EQ(VdxParSetAscii("VDXP_IMPRINTER", "1"), 0);  // the counter texts apply with the imprinter on
  // Both settings have to be in place before the query, because the cleared field leaves this text
  // as the only source of the counter.
  ASSERT_EQ(VdxParSetAscii("VDXP_IMPCRVS1", "000077"), 0);
  char text[64] = {};
  EXPECT_EQ(driver->ParGet(322, text), 0);
  EXPECT_STREQ(text, "000077");
}

TEST_F(DeviceQueries, CommandParametersReachTheDevice) {
  // 262 resets the imprinter counter with a layer "[" + counter start + "]", only with the
  // imprinter on and a value of 0 or 1.
  EXPECT_EQ(VdxParSet(262, 0), 5);
  ASSERT_EQ(VdxParSetAscii("VDXP_IMPRINTER", "1"), 0);
  ASSERT_EQ(VdxParSetAscii("VDXP_IMPCRVS1", "000100"), 0);
  EXPECT_EQ(VdxParSet(262, 2), 5);
  // Cleared after the settings and the refused call, so the count of one below belongs to the
  // accepted call alone.
  device->Recorder().Clear();
  EXPECT_EQ(VdxParSet(262, 1), 0);
  std::vector<kt_emu::RecordedCommand> sent = device->Recorder().WithOpcode(0xE5, 0x35);
  // Exactly one layer must have gone out; the assertion also protects the access to sent[0] that
  // follows.
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&sent[0].dataOut[223])), "[000100]");
  EXPECT_EQ(device->State().layer[223], '[');
  // 176 conveys the document; 347 marks the add-on counter for a reset.
  device->Recorder().Clear();
  EXPECT_EQ(VdxParSet(176, 0), 0);
  EXPECT_EQ(device->Recorder().WithOpcode(0xE9).size(), 1u);
  EXPECT_EQ(VdxParSet(347, 0), 0);
  EXPECT_EQ(driver->GetMemberLong("bAddonUpdate"), 1);
  EXPECT_EQ(driver->GetMemberLong("bAddonResetCounter"), 1);
  // 413 refills the ink.
  Edit([](kt_emu::DeviceState& s) { s.cartridge[10] = 3; });
  EXPECT_EQ(VdxParSet(413, 0), 0);
  // The call passes 0, yet the level rises from 3 to 100, so the value is not taken as the new
  // level.
  EXPECT_EQ(device->State().cartridge[10], 100);
}

TEST_F(DeviceQueries, MaximumDocumentLength) {
  // Without the setting bit (bit 31 of bytes 56-59) the maximum length cannot be read.
  Edit([](kt_emu::DeviceState& s) { s.user[56] &= 0x7F; });
  // The 9 shows that parameter 424 really writes its 0. That query succeeds even when the length
  // is unavailable; only 425 then fails, with 27.
  uint32_t length = 0, bit = 9;
  EXPECT_EQ(driver->ParGet(424, &bit), 0);
  EXPECT_EQ(bit, 0u);
  EXPECT_EQ(driver->ParGet(425, &length), 27);
  Edit([](kt_emu::DeviceState& s) { s.user[56] |= 0x80; });
  // The length is set and read back in the same unit, so the conversion for the page has to be
  // undone on reading.
  ASSERT_EQ(driver->ParSet(425, 2000), 0);
  uint32_t available = 0;
  EXPECT_EQ(driver->ParGet(424, &available), 0);
  EXPECT_EQ(available, 1u);
  EXPECT_EQ(driver->ParGet(425, &length), 0);
  EXPECT_EQ(length, 2000u);
}

TEST_F(DeviceQueries, JamPositionText) {
  struct Case {
    const char* code;
    const char* added;
  } cases[] = {{"P001", "\r\nJam position : P001(Front Cover)"},
               {"P004", "\r\nJam position : P004(Back Cover)"},
               {"P020", "\r\nJam position : P020(Side Cover)"},
               {"P099", ""}};
  for (const Case& c : cases) {
    kt_emu::DeviceState s = device->State();
    // Only the four characters of the code are replaced, without a terminator; the rest of the
    // diagnostic data stays.
    std::memcpy(s.diagnostic.data(), c.code, 4);
    device->SetState(s);
    char text[256] = {};
    int length = sizeof text;
    ASSERT_EQ(VdxFormatString(7, text, &length), 0) << c.code;
    // P099 has no cover assigned to it, so the message stays bare instead of showing the unknown
    // code.
    EXPECT_EQ(std::string(text), "Paper jammed in scanner; clear paper and continue." + std::string(c.added)) << c.code;
  }
  // A failing diagnostic read adds nothing.
  device->InjectSenseOnOpcode(0x1C, kt_emu::Sense::Make(4, 0x44, 0x00));
  char text[256] = {};
  int length = sizeof text;
  ASSERT_EQ(VdxFormatString(7, text, &length), 0);
  EXPECT_STREQ(text, "Paper jammed in scanner; clear paper and continue.");
}

TEST_F(DeviceQueries, PanelKeysAndFeeder) {
  // The first key is bit 0 and the second bit 1, so the states below read as 1 and 2.
  device->SetPanelKeys(true, false);
  EXPECT_EQ(driver->GetPanelKeyState(), 1u);
  EXPECT_TRUE(driver->PanelKey(0));
  device->SetPanelKeys(false, true);
  EXPECT_EQ(driver->GetPanelKeyState(), 2u);
  device->SetPanelKeys(false, false);
  EXPECT_EQ(driver->WaitPanelKeyRelease(), 0u);
  device->LoadHopper({});
  EXPECT_EQ(driver->CheckOnFeederDocuments(), 0);
  device->LoadHopper(std::vector<kt_emu::DocumentSpec>(1));
  EXPECT_EQ(driver->CheckOnFeederDocuments(), 1);
  uint32_t status = 0xFF;
  driver->GetScannerStatus(&status);
  EXPECT_EQ(status, 0u);
  // A device error leaves the status as it was.
  device->InjectSenseOnOpcode(0xC5, kt_emu::Sense::Make(4, 0x44, 0x00));
  // 0x55 differs from the 0 of a good answer, so an overwritten status would show.
  status = 0x55;
  driver->GetScannerStatus(&status);
  EXPECT_EQ(status, 0x55u);
  // Loading: 0, then the no-paper code once the hopper is empty.
  EXPECT_EQ(driver->LoadDocumentStatus(), 0);
  // The single document put in the hopper above serves all these steps: the load takes it, 179
  // leaves it staged, the diagnostic query sends it out, and 198 then finds no paper and answers
  // 6. Changing the order changes the answers.
  uint32_t unused = 0;
  EXPECT_EQ(driver->ParGet(179, &unused), 0);  // the staged document stays
  char code[8];
  driver->GetDiagnosticCode(code, 8);  // unloads it
  EXPECT_EQ(driver->ParGet(198, &unused), 6);
}

// Device queries and service commands: the pages as their layouts give them, what a SEND keeps,
// the persistent state, and each injected fault's sense.
#include <gtest/gtest.h>

#include <cstdio>
#include <array>
#include <cstring>
#include <mutex>

#include "device.h"
#include "emu_test_util.h"
#include "imprint_print.h"
#include "host_tools.h"
#include "text_convert.h"

using namespace kt_emu;
using namespace emu_test;

namespace {

const std::vector<uint8_t> kReadService = B({0x28, 0, 0x8C, 0, 0, 0, 0, 0, 0x80, 0});
const std::vector<uint8_t> kReadUser = B({0x28, 0, 0x8C, 0, 0, 1, 0, 0, 0x80, 0});
const std::vector<uint8_t> kReadFeature = B({0x28, 0, 0x8C, 0, 0, 2, 0, 0, 0x80, 0});
const std::vector<uint8_t> kSendService = B({0x2A, 0, 0x8C, 0, 0, 0, 0, 0, 0x80, 0});
const std::vector<uint8_t> kSendUser = B({0x2A, 0, 0x8C, 0, 0, 1, 0, 0, 0x80, 0});
const std::vector<uint8_t> kReadCartridge = B({0x28, 0, 0x96, 0, 0, 0, 0, 0, 0x10, 0});
const std::vector<uint8_t> kReadImprinterInfo = B({0x28, 0, 0x96, 0, 0, 0, 0, 0, 0x20, 0});
const std::vector<uint8_t> kSendCartridge = B({0x2A, 0, 0x96, 0, 0, 0, 0, 0, 0x10, 0});
const std::vector<uint8_t> kLoad = B({0x31, 1, 0, 0, 0, 0, 0, 0, 0, 0});
const std::vector<uint8_t> kUnload = B({0x31, 0, 0, 0, 0, 0, 0, 0, 0, 0});
const std::vector<uint8_t> kDiagnostic = B({0x1C, 0, 0, 0, 8, 0});
const std::vector<uint8_t> kServiceInquiry = B({0xFF, 0, 0xCF, 0, 0, 0, 0, 0, 0x18, 0});
const std::vector<uint8_t> kTur = B({0, 0, 0, 0, 0, 0});


}  // namespace

TEST(EmulatorPages, ServicePageOfANewDevice) {
  ScannerDevice d(*FindProfile("KT-70"));
  Reply run = In(d, kReadService, 128);
  ASSERT_TRUE(run.r.Good());
  ASSERT_EQ(run.data.size(), 128u);
  EXPECT_EQ(Slice(run.data, 0, 16), B({0, 0, 0x05, 0xDC, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
  std::vector<uint8_t> serial = Text("K70A000001");
  serial.resize(16, 0);
  EXPECT_EQ(Slice(run.data, 108, 16), serial);
}

TEST(EmulatorPages, UserAndFeaturePages) {
  ScannerDevice d(*FindProfile("KT-40"));
  Reply user = In(d, kReadUser, 128);
  ASSERT_TRUE(user.r.Good());
  EXPECT_EQ(Slice(user.data, 12, 8), B({0x00, 0x00, 0x27, 0x10, 0x00, 0x03, 0x82, 0x70}));  // 10000, 230000
  // Power-off after 4 hours (14400000 ms), and bit 31: the device has these settings.
  EXPECT_EQ(Slice(user.data, 56, 4), B({0x80, 0xDB, 0xBA, 0x00}));
  // The user page comes back as it was sent, every byte.
  std::vector<uint8_t> page = user.data;
  PutBE(&page[12], 4, 720000);
  page[100] = 0x5A;
  ASSERT_TRUE(Out(d, kSendUser, page).Good());
  EXPECT_EQ(In(d, kReadUser, 128).data, page);
  Reply feature = In(d, kReadFeature, 128);
  ASSERT_TRUE(feature.r.Good());
  EXPECT_EQ(Slice(feature.data, 0, 8), B({0, 0, 0, 3, 0, 0, 0, 3}));
  // The feature page cannot be sent; a SEND shorter than its transfer length is refused.
  EXPECT_EQ(Vec(Out(d, B({0x2A, 0, 0x8C, 0, 0, 2, 0, 0, 0x80, 0}), page).sense), SenseBytes(5, 0x24, 0));
  EXPECT_EQ(Vec(Out(d, kSendUser, std::vector<uint8_t>(100)).sense), SenseBytes(5, 0x1A, 0));
}


// A new device switches itself off after 4 hours; only the KT-40 and KT-70 flag the setting's
// presence in bit 31, the KT-S1's field is the time alone (its page writes it so).
TEST(EmulatorPages, NewDevicesPowerOffAfterFourHours) {
  const struct {
    const char* model;
    uint32_t powerOff;
  } cases[] = {{"KT-40", 0x80DBBA00u}, {"KT-70", 0x80DBBA00u}, {"KT-S1", 14400000u}};
  for (const auto& c : cases) {
    ScannerDevice d(*FindProfile(c.model));
    Reply user = In(d, kReadUser, 128);
    ASSERT_TRUE(user.r.Good()) << c.model;
    std::vector<uint8_t> expected(4);
    PutBE(&expected[0], 4, c.powerOff);
    EXPECT_EQ(Slice(user.data, 56, 4), expected) << c.model;
  }
}

TEST(EmulatorPages, SendingTheServicePageSetsCountersAndSerialNumber) {
  ScannerDevice d(*FindProfile("KT-70"));
  std::vector<uint8_t> page = In(d, kReadService, 128).data;
  std::vector<uint8_t> sent = page;
  ASSERT_EQ(sent.size(), 128u);
  PutBE(&sent[4], 4, 999);  // the service tool clears and sets counters
  std::vector<uint8_t> serial = Text("AB123456");
  serial.resize(16, 0);
  std::copy(serial.begin(), serial.end(), sent.begin() + 108);
  ASSERT_TRUE(Out(d, kSendService, sent).Good());
  std::vector<uint8_t> now = In(d, kReadService, 128).data;
  EXPECT_EQ(now, sent);
  EXPECT_EQ(d.State().ServiceValue(4), 999u);
  EXPECT_EQ(d.State().Serial(), "AB123456");
}

TEST(EmulatorPages, CartridgeAndImprinterInformation) {
  ScannerDevice d(*FindProfile("KT-S1"));
  Reply info = In(d, kReadImprinterInfo, 32);
  ASSERT_TRUE(info.r.Good());
  EXPECT_EQ(info.data, B({0x02, 0x01, 0, 0, 0, 0, 0, 0, 0x00, 0x60, 100, 0, 0, 0x00, 0x60, 0x00, 0x0C,
                          0x00, 0x0C, 0x01, 0x80, 0, 0x11, 0, 0x00, 0x01, 0, 0, 0, 0, 0, 0}));
  Reply cartridge = In(d, kReadCartridge, 16);
  ASSERT_TRUE(cartridge.r.Good());
  EXPECT_EQ(cartridge.data, Slice(info.data, 0, 16));
  // A SEND sets the ink remain (byte 10), limited to 100; the other bytes are the device's.
  std::vector<uint8_t> sent = cartridge.data;
  sent[10] = 42;
  sent[1] = 0;
  ASSERT_TRUE(Out(d, kSendCartridge, sent).Good());
  Reply after = In(d, kReadCartridge, 16);
  EXPECT_EQ(after.data[10], 42);
  EXPECT_EQ(after.data[1], 0x01);
  sent[10] = 250;
  ASSERT_TRUE(Out(d, kSendCartridge, sent).Good());
  EXPECT_EQ(In(d, kReadCartridge, 16).data[10], 100);
}

TEST(EmulatorPages, ImprinterLayer) {
  ScannerDevice d(*FindProfile("KT-70"));
  const std::vector<uint8_t> get = B({0xE4, 0, 0x35, 0, 0, 0, 0, 0x01, 0x40, 0});
  Reply layer = In(d, get, 320);
  ASSERT_TRUE(layer.r.Good());
  std::vector<uint8_t> expected(320, 0);
  expected[2] = 0x60, expected[4] = 0x60;
  expected[12] = 3, expected[45] = 4, expected[79] = 3, expected[112] = 4;
  EXPECT_EQ(layer.data, expected);
  std::vector<uint8_t> sent = expected;
  sent[0] = 1;
  std::memcpy(&sent[223], "No.[00012345]", 13);
  ASSERT_TRUE(Out(d, B({0xE5, 0, 0x35, 0, 0, 0, 0, 0x01, 0x40, 0}), sent).Good());
  EXPECT_EQ(In(d, get, 320).data, sent);
}

// The imprinter prints the layer's string with escapes resolved, the time filled in and the
// counter field's digits; the field then counts on by the layer's step.
TEST(EmulatorPages, TheImprinterPrintsItsLayerAndCountsOn) {
  std::array<uint8_t, 320> layer{};
  layer[0] = 1;
  std::memcpy(&layer[13], std::string(31, '0').append("2").data(), 32);  // step 2
  const char text[] = "No.\\[[0097]\\] \\TIME \\YMD";
  std::memcpy(&layer[223], text, sizeof text - 1);
  const uint64_t ms = (366 + 31 + 2) * 86400000ull + 3723000;  // 3 February 2001, 01:02:03
  EXPECT_EQ(PrintImprintLayer(layer, ms), "No.[0097] 01:02:03 2001/02/03");
  EXPECT_EQ(PrintImprintLayer(layer, ms), "No.[0099] 01:02:03 2001/02/03");
  EXPECT_EQ(PrintImprintLayer(layer, ms), "No.[0101] 01:02:03 2001/02/03");
  // The device keeps the counter for the next document; the field wraps at its width.
  EXPECT_EQ(Slice(std::vector<uint8_t>(layer.begin(), layer.end()), 223, 13), Text("No.\\[[0103]\\]"));
  std::memcpy(&layer[223], "[99]", 5);
  EXPECT_EQ(PrintImprintLayer(layer, 0), "99");
  EXPECT_EQ(PrintImprintLayer(layer, 0), "01");
  // A doubled backslash prints one; the arrow bytes print as the arrows they stand for.
  std::memcpy(&layer[223], "a\\\\b\x1C\x1D\x1E\x1F", 9);
  EXPECT_EQ(PrintImprintLayer(layer, 0), "a\\b\x1C\x1D\x1E\x1F");
}

// A document drawn in to wait for the batch is not printed yet.
TEST(EmulatorPages, ADocumentWaitingToBeScannedIsNotImprintedYet) {
  ScannerDevice d(*FindProfile("KT-70"));
  d.LoadHopper({DocumentSpec()});
  std::vector<uint8_t> options(20, 0);
  options[4] = 0x30;
  options[5] = 14;
  options[6] = 0x01;  // imprint
  ASSERT_TRUE(Out(d, B({0xD6, 0x10, 0, 0, 20, 0}), options).Good());
  std::vector<uint8_t> layer(320, 0);
  layer[0] = 1;
  std::memcpy(&layer[223], "[5]", 3);
  ASSERT_TRUE(Out(d, B({0xE5, 0, 0x35, 0, 0, 0, 0, 0x01, 0x40, 0}), layer).Good());
  ASSERT_TRUE(None(d, kLoad).Good());
  Reply printed = In(d, B({0x28, 0, 0x8E, 0, 0, 0, 0, 0, 0x62, 0}), 98);
  ASSERT_TRUE(printed.r.Good());
  EXPECT_EQ(Slice(printed.data, 0, 2), B({0, 0}));
  EXPECT_EQ(Slice(In(d, B({0xE4, 0, 0x35, 0, 0, 0, 0, 0x01, 0x40, 0}), 320).data, 223, 3), Text("[5]"));
}

TEST(EmulatorPages, KeysFeederAndScannerStatus) {
  ScannerDevice d(*FindProfile("KT-70"));
  const std::vector<uint8_t> keys = B({0x28, 0, 0x84, 0, 0, 0, 0, 0, 8, 0});
  const std::vector<uint8_t> feeder = B({0x28, 0, 0x8B, 0, 0, 0, 0, 0, 1, 0});
  const std::vector<uint8_t> status = B({0xC5, 0, 0, 0, 8, 0});
  EXPECT_EQ(In(d, keys, 8).data, B({0, 0, 0, 0, 0, 0, 0, 0}));
  d.SetPanelKeys(true, false);
  EXPECT_EQ(In(d, keys, 8).data[0], 0x80);
  d.SetPanelKeys(false, true);
  EXPECT_EQ(In(d, keys, 8).data[0], 0x40);
  EXPECT_EQ(In(d, feeder, 1).data, B({1}));
  EXPECT_EQ(In(d, status, 8).data, B({0, 0, 0, 0, 0, 0, 0, 0}));
  // A feed moves paper for the model's rated time (80 documents a minute: 750 ms) of the
  // device's time: its clock, and 10 ms for every command it carried out.
  auto clock = std::make_shared<ManualClock>(5000);
  d.SetClock(clock);
  ASSERT_TRUE(None(d, kLoad).Good());                 // from 0 to 10 ms
  EXPECT_EQ(In(d, status, 8).data[0], 0x01);          // at 10 ms
  clock->Advance(729);
  EXPECT_EQ(In(d, status, 8).data[0], 0x01);          // at 749 ms
  EXPECT_EQ(In(d, status, 8).data[0], 0x00);          // at 759 ms
  ASSERT_TRUE(None(d, kUnload).Good());
  // With the clock standing still the transport settles as the host polls: the 75th status
  // after the feed finds it at rest.
  ASSERT_TRUE(None(d, kLoad).Good());
  int moving = 0;
  while (moving < 100 && In(d, status, 8).data[0] == 0x01) ++moving;
  EXPECT_EQ(74, moving);
  ASSERT_TRUE(None(d, kUnload).Good());
  d.LoadHopper({});
  EXPECT_EQ(In(d, feeder, 1).data, B({0}));
  EXPECT_EQ(In(d, status, 8).data, B({0, 0, 0, 1, 0, 0, 0, 0}));
}

TEST(EmulatorPages, ObjectPositionFeedsAndEjects) {
  ScannerDevice d(*FindProfile("KT-70"));
  ASSERT_EQ(d.HopperCount(), 3u);
  EXPECT_TRUE(None(d, kLoad).Good());
  EXPECT_EQ(d.HopperCount(), 2u);
  EXPECT_TRUE(None(d, kLoad).Good());  // a document is already in place
  EXPECT_EQ(d.HopperCount(), 2u);
  EXPECT_TRUE(None(d, kUnload).Good());
  EXPECT_TRUE(None(d, kUnload).Good());  // nothing to eject is no error
  EXPECT_TRUE(None(d, kLoad).Good());
  EXPECT_TRUE(None(d, kUnload).Good());
  EXPECT_TRUE(None(d, kLoad).Good());
  EXPECT_TRUE(None(d, kUnload).Good());
  EXPECT_EQ(d.HopperCount(), 0u);
  EXPECT_EQ(Vec(None(d, kLoad).sense), SenseBytes(5, 0x3A, 0));  // no paper
  EXPECT_EQ(d.State().ServiceValue(DeviceState::kTotalScanningCount), 3u);
  EXPECT_TRUE(None(d, B({0xD8, 0, 0, 0, 0, 0})).Good());  // STOP BATCH
}

TEST(EmulatorPages, ServiceInquiryLoaderAndReset) {
  ScannerDevice d(*FindProfile("KT-70"));
  std::vector<uint8_t> main = Text("MAIN");
  main.resize(16, 0);
  std::vector<uint8_t> version = Text("1.20");
  version.resize(8, 0);
  std::vector<uint8_t> expected = main;
  expected.insert(expected.end(), version.begin(), version.end());
  EXPECT_EQ(In(d, kServiceInquiry, 24).data, expected);
  ASSERT_TRUE(None(d, B({0xFF, 0, 0x65, 0, 0, 0, 0, 0, 0, 0})).Good());
  EXPECT_TRUE(d.LoaderMode());
  std::memcpy(expected.data(), "BOOT", 4);
  EXPECT_EQ(In(d, kServiceInquiry, 24).data, expected);
  // The loader does not scan; its INQUIRY revision begins with "B" and it has no vendor page.
  EXPECT_EQ(Vec(In(d, kReadService, 128).r.sense), SenseBytes(2, 0x04, 0x01));
  EXPECT_EQ(Slice(In(d, B({0x12, 0, 0, 0, 0x24, 0}), 36).data, 32, 4), Text("BOOT"));
  EXPECT_EQ(Vec(In(d, B({0x12, 1, 0xF0, 0, 0x20, 0}), 32).r.sense), SenseBytes(2, 0x04, 0x01));
  EXPECT_TRUE(None(d, kTur).Good());
  // A service reset restarts the device: main firmware again, after a unit attention.
  ASSERT_TRUE(None(d, B({0xFF, 0, 0xC7, 0, 0, 0, 0, 0, 0, 0})).Good());
  EXPECT_EQ(Vec(None(d, kTur).sense), SenseBytes(6, 0x29, 0));
  std::memcpy(expected.data(), "MAIN", 4);
  EXPECT_EQ(In(d, kServiceInquiry, 24).data, expected);
  EXPECT_EQ(Slice(In(d, B({0x12, 0, 0, 0, 0x24, 0}), 36).data, 32, 4), Text("1.20"));
  EXPECT_TRUE(None(d, B({0x16, 0, 0, 0, 0, 0})).Good());  // RESERVE UNIT
  EXPECT_TRUE(None(d, B({0x17, 0, 0, 0, 0, 0})).Good());  // RELEASE UNIT
}

TEST(EmulatorPages, ModeSelectChecksItsPage) {
  ScannerDevice d(*FindProfile("KT-70"));
  const std::vector<uint8_t> cdb = B({0x15, 0x10, 0, 0, 0x0C, 0});
  EXPECT_TRUE(Out(d, cdb, B({0, 0, 0, 0, 3, 6, 0, 0, 0x02, 0x58, 0, 0})).Good());
  EXPECT_EQ(d.MeasurementDivisor(), 600);
  EXPECT_EQ(Vec(Out(d, cdb, B({0, 0, 0, 0, 4, 6, 0, 0, 0x02, 0x58, 0, 0})).sense), SenseBytes(5, 0x26, 0));
  EXPECT_EQ(Vec(Out(d, cdb, B({0, 0, 0, 0, 3, 6, 0, 0, 0, 0, 0, 0})).sense), SenseBytes(5, 0x26, 0));
  EXPECT_EQ(Vec(Out(d, B({0x15, 0x10, 0, 0, 0x08, 0}), B({0, 0, 0, 0, 3, 6, 0, 0})).sense), SenseBytes(5, 0x1A, 0));
  EXPECT_EQ(d.MeasurementDivisor(), 600);
}

TEST(EmulatorFaults, EachInjectedFaultGivesItsSense) {
  ScannerDevice d(*FindProfile("KT-70"));
  // Any sense on the n-th command (counting from the device's first command).
  d.InjectSenseOnCommand(3, Sense::Make(4, 0x44, 0x00));
  EXPECT_TRUE(None(d, kTur).Good());
  EXPECT_TRUE(None(d, kTur).Good());
  EXPECT_EQ(Vec(None(d, kTur).sense), SenseBytes(4, 0x44, 0));
  EXPECT_TRUE(None(d, kTur).Good());
  // Any sense on an operation code (and data type), a given number of times.
  d.InjectSenseOnOpcode(0x28, Sense::Make(3, 0x60, 0x00), 2, 0x8C);
  EXPECT_TRUE(In(d, kReadCartridge, 16).r.Good());
  EXPECT_EQ(Vec(In(d, kReadService, 128).r.sense), SenseBytes(3, 0x60, 0));
  EXPECT_EQ(Vec(In(d, kReadUser, 128).r.sense), SenseBytes(3, 0x60, 0));
  EXPECT_TRUE(In(d, kReadUser, 128).r.Good());
  // No paper, although the hopper holds documents.
  d.InjectNoPaper();
  EXPECT_EQ(Vec(None(d, kLoad).sense), SenseBytes(5, 0x3A, 0));
  EXPECT_EQ(d.HopperCount(), 3u);
  // A jam with its diagnostic code: the document is lost, the feed-jam counter grows.
  uint32_t jams = d.State().ServiceValue(DeviceState::kFeedJams);
  d.InjectJam("P004");
  EXPECT_EQ(Vec(None(d, kLoad).sense), SenseBytes(3, 0x80, 0));
  EXPECT_EQ(d.HopperCount(), 2u);
  EXPECT_EQ(In(d, kDiagnostic, 8).data, B({0x80, 0, 0, 4, 'P', '0', '0', '4'}));
  EXPECT_EQ(d.State().ServiceValue(DeviceState::kFeedJams), jams + 1);
  // Unit attention (power-on reset).
  d.InjectUnitAttention();
  EXPECT_EQ(Vec(In(d, kReadUser, 128).r.sense), SenseBytes(6, 0x29, 0));
  // A device that disappears answers nothing; when it comes back it has restarted.
  d.SetGone(true);
  EXPECT_EQ(None(d, kTur).status, ExecStatus::NoDevice);
  EXPECT_EQ(In(d, B({0x12, 0, 0, 0, 0x24, 0}), 36).r.status, ExecStatus::NoDevice);
  d.SetGone(false);
  EXPECT_EQ(Vec(None(d, kTur).sense), SenseBytes(6, 0x29, 0));
  EXPECT_TRUE(None(d, kTur).Good());
  // The recorder saw every command, the failed ones with their sense.
  std::vector<RecordedCommand> failed;
  for (const RecordedCommand& e : d.Recorder().Entries())
    if (e.status != ExecStatus::Good) failed.push_back(e);
  ASSERT_EQ(failed.size(), 9u);
  EXPECT_EQ(failed[0].index, 3u);
  EXPECT_EQ(failed[6].status, ExecStatus::NoDevice);
}

TEST(EmulatorFaults, JamAndDoubleFeedFromTheBatch) {
  ScannerDevice d(*FindProfile("KT-40"));
  std::vector<DocumentSpec> docs;
  ASSERT_TRUE(ParseBatch("count 3\ndocument\nfault doublefeed\ndocument\nfault jam P010\n", "", docs));
  d.LoadHopper(docs);
  EXPECT_EQ(Vec(None(d, kLoad).sense), SenseBytes(3, 0x81, 0x01));
  EXPECT_EQ(d.State().ServiceValue(DeviceState::kDoubleFeeds), 1u);
  EXPECT_EQ(Vec(None(d, kLoad).sense), SenseBytes(3, 0x80, 0));
  EXPECT_EQ(In(d, kDiagnostic, 8).data, B({0x80, 0, 0, 4, 'P', '0', '1', '0'}));
  EXPECT_TRUE(None(d, kLoad).Good());
}

// With the door or the sensor cover open nothing is fed: a feed ends in cover open 3/80 01 and
// the documents stay in the hopper; closed, the batch goes on from where it was.
TEST(EmulatorFaults, AnOpenCoverStopsEveryFeed) {
  for (const uint32_t bit : {1u << 26, 1u << 2}) {
    SCOPED_TRACE(bit);
    ScannerDevice d(*FindProfile("KT-70"));
    std::vector<DocumentSpec> docs;
    ASSERT_TRUE(ParseBatch("count 3\n", "", docs));
    d.LoadHopper(docs);
    d.SetSensorBits(bit | 1u << 8);
    EXPECT_EQ(Vec(None(d, kLoad).sense), SenseBytes(3, 0x80, 0x01));
    EXPECT_EQ(Vec(None(d, kLoad).sense), SenseBytes(3, 0x80, 0x01));
    EXPECT_EQ(d.HopperCount(), 3u);
    d.SetSensorBits(1u << 8);  // the loop bit alone is no open cover
    EXPECT_TRUE(None(d, kLoad).Good());
    EXPECT_EQ(d.HopperCount(), 2u);
  }
}

// A document that takes the device away as it is fed: that feed and every command after it find
// no device; brought back, the device restarts (unit attention) and feeds the next document.
TEST(EmulatorFaults, TheDeviceGoesWithADocumentOfTheBatch) {
  ScannerDevice d(*FindProfile("KT-70"));
  std::vector<DocumentSpec> docs;
  ASSERT_TRUE(ParseBatch("count 2\ndocument\nfault gone\n", "", docs));
  ASSERT_TRUE(docs[0].gone);
  EXPECT_FALSE(docs[1].gone);
  d.LoadHopper(docs);
  EXPECT_EQ(None(d, kLoad).status, ExecStatus::NoDevice);
  EXPECT_TRUE(d.Gone());
  EXPECT_EQ(None(d, kTur).status, ExecStatus::NoDevice);
  EXPECT_EQ(d.HopperCount(), 1u);
  d.SetGone(false);
  EXPECT_EQ(Vec(None(d, kTur).sense), SenseBytes(6, 0x29, 0));
  EXPECT_TRUE(None(d, kLoad).Good());
  EXPECT_EQ(d.HopperCount(), 0u);
  std::vector<DocumentSpec> bad;
  EXPECT_FALSE(ParseBatch("fault gone now\n", "", bad));
}

TEST(EmulatorState, TextFormRoundTripAndMalformedFiles) {
  DeviceState s = DeviceState::Defaults(*FindProfile("KT-S1"));
  s.SetSerial("SERIAL-XYZ");
  s.AddServiceValue(DeviceState::kTotalScanningCount, 77);
  DeviceState back;
  ASSERT_TRUE(back.FromText(s.ToText()));
  EXPECT_TRUE(back == s);
  std::string good = s.ToText();
  std::string cases[] = {
      "",
      "KT-EMULATOR-STATE 2\n" + good.substr(good.find('\n') + 1),
      good.substr(0, good.find("layer")),                       // a field missing
      good.substr(0, good.size() - 3) + "\n",                   // a field cut short
      good + "extra 00\n",                                      // an unknown field
      [&] { std::string t = good; t[t.find("service ") + 8] = 'G'; return t; }(),  // not hex
  };
  for (const std::string& text : cases) {
    DeviceState t = DeviceState::Defaults(*FindProfile("KT-70"));
    DeviceState before = t;
    EXPECT_FALSE(t.FromText(text)) << text.substr(0, 40);
    EXPECT_TRUE(t == before);
  }
}

TEST(EmulatorState, TwoDevicesShareOneStateFile) {
  std::wstring dir = kt_test::MakeTempDir(L"emu-state");
  std::string path = kt_test::Narrow(dir) + "\\KT-70.state";
  std::mutex m;
  ScannerDevice a(*FindProfile("KT-70")), b(*FindProfile("KT-70"));
  a.AttachStore(std::make_unique<StateStore>(path, std::make_unique<MemoryLock>(m)));
  b.AttachStore(std::make_unique<StateStore>(path, std::make_unique<MemoryLock>(m)));
  std::vector<uint8_t> page = In(a, kReadService, 128).data;
  std::memset(&page[108], 0, 16);
  std::memcpy(&page[108], "SHARED0001", 10);
  ASSERT_TRUE(Out(a, kSendService, page).Good());
  Reply seen = In(b, kReadService, 128);
  EXPECT_EQ(Slice(seen.data, 108, 10), Text("SHARED0001"));
  // Counters written by one device's feeds are seen by the other.
  ASSERT_TRUE(None(b, kLoad).Good());
  EXPECT_EQ(a.State().ServiceValue(DeviceState::kTotalScanningCount), 1u);
  // A corrupt file does not corrupt the devices: they keep their state and rewrite it.
  ASSERT_TRUE(WriteFileBytes(path, Text("garbage")));
  EXPECT_EQ(Slice(In(a, kReadService, 128).data, 108, 10), Text("SHARED0001"));
}

// The results of the document in the device, read with READ and their data types.
TEST(EmulatorPages, ResultsOfTheDocumentInTheDevice) {
  ScannerDevice d(*FindProfile("KT-70"));
  DocumentSpec doc;
  doc.codeLine = "T123456789T";
  doc.widthInch = 6.0;
  doc.heightInch = 2.75;
  d.LoadHopper({doc});
  // Without a document there are no results.
  EXPECT_FALSE(In(d, B({0x28, 0, 0x99, 0, 0, 0, 0, 0, 0x10, 0}), 16).r.Good());
  ASSERT_TRUE(None(d, kLoad).Good());

  Reply micr = In(d, B({0x28, 0, 0x86, 0, 0, 0x03, 0, 0x01, 0x21, 0}), 289);
  ASSERT_TRUE(micr.r.Good());
  EXPECT_EQ(micr.data[0], 1);
  EXPECT_EQ(micr.data[4], 11);
  EXPECT_EQ(Slice(micr.data, 5, 12), Text(std::string(":123456789:") + '\0'));  // symbols as ":;<="
  Reply present = In(d, B({0x28, 0, 0x86, 0, 0x01, 0x03, 0, 0, 1, 0}), 1);
  ASSERT_TRUE(present.r.Good());
  EXPECT_EQ(present.data[0], 1);
  // The waveform (three tracks of 6 inches at 50 micrometres) is shorter than the 64 KiB asked:
  // an incorrect-length end with the residue.
  Reply wave = In(d, B({0x28, 0, 0x86, 0, 0, 0x80, 0x01, 0x00, 0x00, 0}), 65536);
  EXPECT_EQ(wave.r.sense.bytes[2] & 0x20, 0x20);
  EXPECT_EQ(wave.r.transferred, 3u * 3048);

  Reply thickness = In(d, B({0x28, 0, 0x99, 0, 0, 0, 0, 0, 0x10, 0}), 16);
  ASSERT_TRUE(thickness.r.Good());
  EXPECT_EQ(Slice(thickness.data, 0, 7), B({0, 0, 100, 0, 110, 0, 90}));

  Reply slant = In(d, B({0x28, 0, 0x80, 0, 0, 0x05, 0, 0, 0x28, 0}), 40);
  ASSERT_TRUE(slant.r.Good());
  EXPECT_EQ(Slice(slant.data, 8, 4), B({0, 0, 0x1C, 0x20}));   // right top x: 7200
  EXPECT_EQ(Slice(slant.data, 36, 4), B({0, 0, 0, 1}));        // b

  Reply count = In(d, B({0x28, 0, 0xA0, 0, 0, 0, 0, 0, 4, 0}), 4);
  ASSERT_TRUE(count.r.Good());
  EXPECT_EQ(count.data, B({4, 0, 0, 0}));  // little-endian
  Reply points = In(d, B({0x28, 0, 0xA0, 0, 0, 0, 0, 0, 40, 0}), 40);
  ASSERT_TRUE(points.r.Good());
  EXPECT_EQ(points.r.transferred, 36u);  // 4 unused bytes and 4 points of 8 bytes
  EXPECT_EQ(Slice(points.data, 12, 4), B({0, 0, 0x1C, 0x20}));

  // No imprinting: an empty imprinted string.
  Reply imprinted = In(d, B({0x28, 0, 0x8E, 0, 0, 0, 0, 0, 0x62, 0}), 98);
  ASSERT_TRUE(imprinted.r.Good());
  EXPECT_EQ(Slice(imprinted.data, 0, 2), B({0, 0}));
  EXPECT_TRUE(In(d, B({0x28, 0, 0x94, 0, 0, 0, 0, 0, 3, 0}), 3).r.Good());
  EXPECT_FALSE(In(d, B({0x28, 0, 0x80, 0, 0, 0x01, 0, 0, 0x28, 0}), 40).r.Good());  // wrong qualifier
}

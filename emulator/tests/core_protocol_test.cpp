// The device core answering the probe's commands: bytes as the command and page layouts give
// them, sense data, residues, and the recorder.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <thread>
#include <vector>

#include "device.h"
#include "emu_test_util.h"

using namespace kt_emu;

using namespace emu_test;

TEST(EmulatorProtocol, StandardInquiryOfEachModel) {
  struct Case {
    const char* model;
    const char* product16;
    const char* revision;
  } cases[] = {{"KT-S1", "KT-S1           ", "2.10"}, {"KT-70", "KT-70           ", "1.20"},
               {"KT-40", "KT-40           ", "1.10"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.model);
    ScannerDevice d(*FindProfile(c.model));
    // The driver's INQUIRY asks 48 bytes; the ASPI search asks 36.
    Reply run = In(d, B({0x12, 0, 0, 0, 0x30, 0}), 48);
    ASSERT_TRUE(run.r.Good());
    std::vector<uint8_t> expected = B({0x06, 0x00, 0x02, 0x02, 0x2B, 0x00, 0x00, 0x00});
    for (char ch : std::string("BRENVIK ")) expected.push_back(ch);
    for (const char* p = c.product16; *p; ++p) expected.push_back(*p);
    for (const char* p = c.revision; *p; ++p) expected.push_back(*p);
    expected.resize(48, 0);
    EXPECT_EQ(run.data, expected);
    Reply shortRun = In(d, B({0x12, 0, 0, 0, 0x24, 0}), 36);
    ASSERT_TRUE(shortRun.r.Good());  // a shorter allocation is no error for INQUIRY
    EXPECT_EQ(shortRun.data, std::vector<uint8_t>(expected.begin(), expected.begin() + 36));
  }
}

TEST(EmulatorProtocol, VendorInquiryPageF0) {
  ScannerDevice s1(*FindProfile("KT-S1"));
  Reply run = In(s1, B({0x12, 0x01, 0xF0, 0, 0x20, 0}), 32);
  ASSERT_TRUE(run.r.Good());
  EXPECT_EQ(run.data, B({0x06, 0xF0, 0x00, 0x2C, 0x00,
                         0x04, 0xB0,              // basic X 1200
                         0x04, 0xB0,              // basic Y 1200
                         0x00,
                         0x01, 0x2C, 0x01, 0x2C,  // maximum X, Y 300
                         0x00, 0x64, 0x00, 0x64,  // minimum X, Y 100
                         0x00, 0x00,
                         0x00, 0x00, 0x13, 0xEC,  // window width 5100
                         0x00, 0x00, 0x2A, 0x30,  // window length 10800
                         0x01, 0x04, 0x80, 0x00}));  // function, options: UV sensor (bit 2), MSR and HID (bit 7)
  // The page is 48 bytes long; shorter allocations (the driver's 32, 30) take its start.
  EXPECT_EQ(In(s1, B({0x12, 0x01, 0xF0, 0, 0x30, 0}), 48).data.size(), 48u);
  EXPECT_EQ(In(s1, B({0x12, 0x01, 0xF0, 0, 0x1E, 0}), 48).data, Slice(run.data, 0, 30));
  ScannerDevice k70(*FindProfile("KT-70"));
  run = In(k70, B({0x12, 0x01, 0xF0, 0, 0x20, 0}), 32);
  ASSERT_TRUE(run.r.Good());
  EXPECT_EQ(run.data[29], 0x00);  // no UV sensor
  // The supported-pages page.
  EXPECT_EQ(In(k70, B({0x12, 0x01, 0x00, 0, 0x10, 0}), 16).data, B({0x06, 0x00, 0x00, 0x02, 0x00, 0xF0}));
}

TEST(EmulatorProtocol, TestUnitReadyAndUnitAttention) {
  ScannerDevice d(*FindProfile("KT-70"));
  EXPECT_TRUE(None(d, B({0, 0, 0, 0, 0, 0})).Good());
  d.InjectUnitAttention();
  // INQUIRY passes a pending unit attention; the next other command reports it once.
  EXPECT_TRUE(In(d, B({0x12, 0, 0, 0, 0x24, 0}), 36).r.Good());
  ExecResult r = None(d, B({0, 0, 0, 0, 0, 0}));
  ASSERT_EQ(r.status, ExecStatus::CheckCondition);
  EXPECT_EQ(Vec(r.sense), SenseBytes(6, 0x29, 0x00));
  EXPECT_TRUE(None(d, B({0, 0, 0, 0, 0, 0})).Good());
}

TEST(EmulatorProtocol, RequestSenseReturnsTheLastFailureOnce) {
  ScannerDevice d(*FindProfile("KT-70"));
  ExecResult r = None(d, B({0x0B, 0, 0, 0, 0, 0}));  // an operation code the device does not know
  ASSERT_EQ(r.status, ExecStatus::CheckCondition);
  EXPECT_EQ(Vec(r.sense), SenseBytes(5, 0x20, 0x00));
  Reply sense = In(d, B({0x03, 0, 0, 0, 0x0E, 0}), 14);
  ASSERT_TRUE(sense.r.Good());
  EXPECT_EQ(sense.data, SenseBytes(5, 0x20, 0x00));
  sense = In(d, B({0x03, 0, 0, 0, 0x0E, 0}), 14);
  EXPECT_EQ(sense.data, SenseBytes(0, 0, 0));  // cleared: no sense
  // A pending unit attention is what REQUEST SENSE reports.
  d.InjectUnitAttention();
  sense = In(d, B({0x03, 0, 0, 0, 0x0E, 0}), 14);
  EXPECT_EQ(sense.data, SenseBytes(6, 0x29, 0x00));
  EXPECT_TRUE(None(d, B({0, 0, 0, 0, 0, 0})).Good());
}

TEST(EmulatorProtocol, InvalidCommandBlocks) {
  ScannerDevice d(*FindProfile("KT-40"));
  struct Case {
    std::vector<uint8_t> cdb;
    std::vector<uint8_t> sense;
  } cases[] = {
      {B({0x12, 0x00, 0xF0, 0, 0x20, 0}), SenseBytes(5, 0x24, 0)},           // page code without EVPD
      {B({0x12, 0x01, 0xF1, 0, 0x20, 0}), SenseBytes(5, 0x24, 0)},           // unknown vital product page
      {B({0x28, 0, 0x8C, 0, 0, 0x07, 0, 0, 0x80, 0}), SenseBytes(5, 0x24, 0)},  // unknown qualifier
      {B({0x28, 0, 0x55, 0, 0, 0, 0, 0, 0x10, 0}), SenseBytes(5, 0x24, 0)},     // unknown data type
      {B({0x01, 0, 0, 0, 0, 0}), SenseBytes(5, 0x20, 0)},                       // unknown operation code
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(HexBytes(c.cdb.data(), c.cdb.size()));
    std::vector<uint8_t> buf(256);
    ExecResult r = d.Execute(c.cdb.data(), c.cdb.size(), Direction::In, buf.data(), buf.size());
    ASSERT_EQ(r.status, ExecStatus::CheckCondition);
    EXPECT_EQ(Vec(r.sense), c.sense);
    EXPECT_EQ(r.transferred, 0u);
  }
  // A command block shorter than its operation code needs.
  uint8_t shortRead[6] = {0x28, 0, 0x8C, 0, 0, 0};
  std::vector<uint8_t> buf(128);
  ExecResult r = d.Execute(shortRead, 6, Direction::In, buf.data(), buf.size());
  EXPECT_EQ(Vec(r.sense), SenseBytes(5, 0x24, 0));
}

TEST(EmulatorProtocol, ShortTransferResidue) {
  ScannerDevice d(*FindProfile("KT-70"));
  // 200 bytes asked of a 128-byte page: 128 arrive, then the incorrect-length sense with 72.
  Reply run = In(d, B({0x28, 0, 0x8C, 0, 0, 0, 0, 0, 0xC8, 0}), 200);
  ASSERT_EQ(run.r.status, ExecStatus::CheckCondition);
  EXPECT_EQ(run.r.transferred, 128u);
  std::vector<uint8_t> expected = SenseBytes(0, 0, 0);
  expected[2] = 0x20;                       // ILI
  expected[3] = 0, expected[4] = 0, expected[5] = 0, expected[6] = 72;  // residue
  EXPECT_EQ(Vec(run.r.sense), expected);
  // Cartridge information: 16 of 32 bytes is a complete transfer; 40 leaves a residue of 8.
  EXPECT_TRUE(In(d, B({0x28, 0, 0x96, 0, 0, 0, 0, 0, 0x10, 0}), 16).r.Good());
  EXPECT_TRUE(In(d, B({0x28, 0, 0x96, 0, 0, 0, 0, 0, 0x20, 0}), 32).r.Good());
  run = In(d, B({0x28, 0, 0x96, 0, 0, 0, 0, 0, 0x28, 0}), 40);
  EXPECT_TRUE(run.r.sense.Ili());
  EXPECT_EQ(run.r.sense.Information(), 8u);
  // A host buffer smaller than the transfer length is never overrun.
  std::vector<uint8_t> small(10, 0xEE);
  small.resize(20, 0x55);
  uint8_t cdb[10] = {0x28, 0, 0x8C, 0, 0, 0, 0, 0, 0x80, 0};
  ExecResult r = d.Execute(cdb, 10, Direction::In, small.data(), 10);
  EXPECT_EQ(r.transferred, 10u);
  EXPECT_EQ(small[10], 0x55);
}

TEST(EmulatorProtocol, RecorderKeepsEveryCommand) {
  auto clock = std::make_shared<ManualClock>(1000);
  ScannerDevice d(*FindProfile("KT-70"));
  d.SetClock(clock);
  None(d, B({0, 0, 0, 0, 0, 0}));
  clock->Advance(5);
  In(d, B({0x12, 0, 0, 0, 0x30, 0}), 48);
  Out(d, B({0x15, 0x10, 0, 0, 0x0C, 0}), B({0, 0, 0, 0, 3, 6, 0, 0, 0x04, 0xB0, 0, 0}));
  None(d, B({0x0B, 0, 0, 0, 0, 0}));
  std::vector<RecordedCommand> e = d.Recorder().Entries();
  ASSERT_EQ(e.size(), 4u);
  EXPECT_EQ(e[0].index, 1u);
  EXPECT_EQ(e[0].timeMs, 1000u);
  EXPECT_EQ(e[1].timeMs, 1005u);
  EXPECT_EQ(e[1].cdb, B({0x12, 0, 0, 0, 0x30, 0}));
  EXPECT_EQ(e[1].direction, Direction::In);
  EXPECT_EQ(e[1].dataIn, 48u);
  EXPECT_EQ(e[2].dataOut, B({0, 0, 0, 0, 3, 6, 0, 0, 0x04, 0xB0, 0, 0}));
  EXPECT_EQ(e[3].status, ExecStatus::CheckCondition);
  EXPECT_EQ(Vec(e[3].sense), SenseBytes(5, 0x20, 0));
  EXPECT_EQ(d.Recorder().Lines(),
            (std::vector<std::string>{"00 00 00 00 00 00 good", "12 00 00 00 30 00 -> 48 good",
                                      "15 10 00 00 0C 00 <- 12 good", "0B 00 00 00 00 00 check 5/20 00"}));
  EXPECT_EQ(d.Counters().commands, 4u);
  EXPECT_EQ(d.Counters().checkConditions, 1u);
  EXPECT_EQ(d.MeasurementDivisor(), 1200);
}

TEST(EmulatorProtocol, CommandsFromSeveralThreads) {
  // A layer's worker threads send commands too: each one is recorded once, with its own index.
  ScannerDevice d(*FindProfile("KT-70"));
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&d] {
      for (int i = 0; i < 200; ++i) {
        uint8_t page[128];
        const uint8_t cdb[10] = {0x28, 0, 0x8C, 0, 0, 1, 0, 0, 0x80, 0};
        ExecResult r = d.Execute(cdb, 10, Direction::In, page, sizeof page);
        EXPECT_TRUE(r.Good());
      }
    });
  for (std::thread& t : threads) t.join();
  std::set<uint64_t> indices;
  for (const RecordedCommand& e : d.Recorder().Entries()) indices.insert(e.index);
  EXPECT_EQ(indices.size(), 800u);
  EXPECT_EQ(*indices.rbegin(), 800u);
}

TEST(EmulatorProtocol, NetworkSideOfTheKtS1) {
  ScannerDevice s1(*FindProfile("KT-S1"));
  // The feature page offers the MSR/HID settings and the capability list.
  Reply features = In(s1, B({0x12, 0x01, 0xF0, 0, 0x30, 0}), 48);
  ASSERT_TRUE(features.r.Good());
  EXPECT_EQ(features.data[30] & 0x80, 0x80);
  EXPECT_EQ(features.data[32] & 0x04, 0x04);

  // The network record: defaults, written, and the 95-byte initialisation.
  Reply network = In(s1, B({0x28, 0, 0xB0, 0, 0, 0, 0, 0, 94, 0}), 94);
  ASSERT_TRUE(network.r.Good());
  EXPECT_EQ(std::string(network.data.begin(), network.data.begin() + 4), "KTS1");
  std::vector<uint8_t> record(94, 0);
  record[0] = 'n';
  record[49] = 0;
  ASSERT_TRUE(Out(s1, B({0x2A, 0, 0xB0, 0, 0, 0, 0, 0, 94, 0}), record).Good());
  EXPECT_EQ(In(s1, B({0x28, 0, 0xB0, 0, 0, 0, 0, 0, 94, 0}), 94).data, record);
  std::vector<uint8_t> init(95, 0);
  init[94] = 1;
  ASSERT_TRUE(Out(s1, B({0x2A, 0, 0xB0, 0, 0, 0, 0, 0, 95, 0}), init).Good());
  EXPECT_EQ(In(s1, B({0x28, 0, 0xB0, 0, 0, 0, 0, 0, 94, 0}), 94).data, network.data);

  // The certificate record must fill its transfer length.
  const std::vector<uint8_t> cert = {0, 0, 0, 3, 'a', 'b', 'c', 0, 0, 0, 3, 'p', 'w', 0};
  ASSERT_TRUE(Out(s1, B({0x2A, 0, 0xB1, 0, 0, 0, 0, 0, 14, 0}), cert).Good());
  EXPECT_EQ(s1.LastCertificate(), B({'a', 'b', 'c'}));
  std::vector<uint8_t> longer = cert;
  longer.push_back(0);
  EXPECT_FALSE(Out(s1, B({0x2A, 0, 0xB1, 0, 0, 0, 0, 0, 15, 0}), longer).Good());
  std::vector<uint8_t> unterminated = cert;
  unterminated.back() = 'x';
  EXPECT_FALSE(Out(s1, B({0x2A, 0, 0xB1, 0, 0, 0, 0, 0, 14, 0}), unterminated).Good());

  // The capability list, zero-padded to 32768 bytes.
  Reply list = In(s1, B({0x28, 0, 0xAA, 0, 0, 0, 0, 0x80, 0, 0}), 32768);
  ASSERT_TRUE(list.r.Good());
  ASSERT_EQ(list.data.size(), 32768u);
  EXPECT_NE(std::string(reinterpret_cast<const char*>(list.data.data())).find("ImportSSLCertificateCmdSupported"),
            std::string::npos);
  EXPECT_EQ(list.data.back(), 0);

  // The parameter records: "ethaddr" first, then an empty name ends the list.
  Reply first = In(s1, B({0xFD, 0, 0xCF, 0x02, 0, 0, 0, 0, 0x50, 0}), 80);
  ASSERT_TRUE(first.r.Good());
  EXPECT_STREQ(reinterpret_cast<const char*>(first.data.data()), "ethaddr");
  EXPECT_STREQ(reinterpret_cast<const char*>(first.data.data() + 16), "00:1A:2B:3C:4D:5E");
  Reply end = In(s1, B({0xFD, 0, 0xCF, 0x02, 0, 50, 0, 0, 0x50, 0}), 80);
  ASSERT_TRUE(end.r.Good());
  EXPECT_EQ(end.data[0], 0);

  // RESERVE and RELEASE with six- and ten-byte blocks.
  EXPECT_TRUE(s1.Execute(B({0x16, 0, 0, 0, 0, 0}).data(), 6, Direction::None, nullptr, 0).Good());
  EXPECT_TRUE(s1.Execute(B({0x17, 0, 0, 0, 0, 0, 0, 0, 0, 0}).data(), 10, Direction::None, nullptr, 0).Good());

  // Other models refuse the network pages.
  ScannerDevice k70(*FindProfile("KT-70"));
  EXPECT_FALSE(In(k70, B({0x28, 0, 0xB0, 0, 0, 0, 0, 0, 94, 0}), 94).r.Good());
}

TEST(EmulatorProtocol, AnswerMutatorChangesChosenAnswersRepeatably) {
  const std::vector<uint8_t> inquiry = B({0x12, 0, 0, 0, 0x30, 0});
  ScannerDevice plain(*FindProfile("KT-70"));
  const std::vector<uint8_t> clean = In(plain, inquiry, 64).data;
  ASSERT_EQ(48u, clean.size());

  // Each kind alone: a flip keeps the length and changes bits; a cut shortens; lengthening adds
  // bytes up to the allocation. The status stays good.
  for (unsigned kinds : {1u, 2u, 4u}) {
    SCOPED_TRACE(kinds);
    for (uint64_t seed = 1; seed <= 20; ++seed) {
      ScannerDevice d(*FindProfile("KT-70"));
      d.SetAnswerMutation({seed, 0x12, -1, kinds, 1});
      Reply run = In(d, inquiry, 64);
      ASSERT_TRUE(run.r.Good());
      if (kinds == 1) {
        ASSERT_EQ(clean.size(), run.data.size());
        EXPECT_NE(clean, run.data);
      } else if (kinds == 2) {
        EXPECT_LT(run.data.size(), clean.size());
        EXPECT_EQ(Slice(clean, 0, run.data.size()), run.data);
      } else {
        EXPECT_GT(run.data.size(), clean.size());
        EXPECT_LE(run.data.size(), 64u);
        EXPECT_EQ(clean, Slice(run.data, 0, clean.size()));
      }
      EXPECT_EQ(1u, d.MutatedAnswers());
    }
  }

  // The same seed gives the same answers; other commands and data types are left alone.
  auto answers = [&](uint64_t seed) {
    ScannerDevice d(*FindProfile("KT-70"));
    d.SetAnswerMutation({seed, 0x12, 0xF0, 7, 2});
    std::vector<std::vector<uint8_t>> all;
    for (int i = 0; i < 12; ++i) all.push_back(In(d, B({0x12, 0x01, 0xF0, 0, 0x20, 0}), 40).data);
    EXPECT_EQ(clean, In(d, inquiry, 64).data);  // page code 0: not chosen
    d.ClearAnswerMutation();
    EXPECT_EQ(In(plain, B({0x12, 0x01, 0xF0, 0, 0x20, 0}), 40).data, In(d, B({0x12, 0x01, 0xF0, 0, 0x20, 0}), 40).data);
    return all;
  };
  EXPECT_EQ(answers(7), answers(7));
  EXPECT_NE(answers(7), answers(8));
}

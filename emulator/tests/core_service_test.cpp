// The KT-40/KT-70's service commands as the service tool sends them: vendor parameters and
// blocks, switches, sensor word, imprinter, device memory at any address, the flash and what
// of it all outlives the process.
#include <gtest/gtest.h>

#include <cstring>
#include <mutex>

#include "device.h"
#include "emu_test_util.h"
#include "firmware_image.h"
#include "host_tools.h"
#include "text_convert.h"

using namespace kt_emu;
using namespace emu_test;

namespace {

// FF 00 sub with a selector (bytes 3-5) and a length (6-8).
std::vector<uint8_t> V(int sub, uint32_t selector, uint32_t length) {
  return B({0xFF, 0, sub, int(selector >> 16) & 0xFF, int(selector >> 8) & 0xFF, int(selector) & 0xFF,
            int(length >> 16) & 0xFF, int(length >> 8) & 0xFF, int(length) & 0xFF, 0});
}

// A 10-byte block with a 32-bit address and a 24-bit length (memory and flash).
std::vector<uint8_t> A(int opcode, uint32_t address, uint32_t length) {
  return B({opcode, 0, int(address >> 24), int(address >> 16) & 0xFF, int(address >> 8) & 0xFF, int(address) & 0xFF,
            int(length >> 16) & 0xFF, int(length >> 8) & 0xFF, int(length) & 0xFF, 0});
}

const std::vector<uint8_t> kBadField = SenseBytes(5, 0x24, 0);
const std::vector<uint8_t> kBadLength = SenseBytes(5, 0x1A, 0);
const std::vector<uint8_t> kSequence = SenseBytes(5, 0x2C, 0);
const std::vector<uint8_t> kLoader = B({0xFF, 0, 0x65, 0, 0, 0, 0, 0, 0, 0});
const std::vector<uint8_t> kRestart = B({0xFF, 0, 0xC7, 0, 0, 0, 0, 0, 0, 0});

uint32_t Word(const std::vector<uint8_t>& v) { return GetBE(v.data(), 4); }

TEST(EmulatorService, ParametersByNumber) {
  ScannerDevice d(*FindProfile("KT-70"));
  // A write number stores what its read number returns; lengths are the parameter's own.
  struct Case {
    uint32_t read, write;
    std::vector<uint8_t> value;
  } cases[] = {
      {80, 81, B({0x5C})},
      {190, 191, B({0, 0, 1, 0x2C})},
      {192, 193, B({0, 0, 0, 1})},
      {158, 168, B({0x03, 0x10})},
      {167, 177, B({0, 0x99})},
      {180, 181, B({1, 2, 3, 4, 5, 6, 7, 8})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.read);
    const uint32_t n = uint32_t(c.value.size());
    Reply before = In(d, V(0x80, c.read, n), n);
    ASSERT_TRUE(before.r.Good());
    ASSERT_TRUE(Out(d, V(0x80, c.write, n), c.value).Good());
    EXPECT_EQ(In(d, V(0x80, c.read, n), n).data, c.value);
    EXPECT_EQ(Vec(Out(d, V(0x80, c.write, n + 1), std::vector<uint8_t>(n + 1, 0)).sense), kBadLength);
  }
  EXPECT_EQ(In(d, V(0x80, 255, 1024), 1024).data.size(), 1024u);  // the double-feed wave
  EXPECT_EQ(Vec(Out(d, V(0x80, 255, 1), B({0})).sense), kBadField);
  EXPECT_EQ(Vec(In(d, V(0x80, 79, 1), 1).r.sense), kBadField);
  EXPECT_EQ(Vec(In(d, V(0x80, 0, 1), 1).r.sense), kBadField);
  // The light the double-feed sensor receives falls as the DA value rises.
  ASSERT_TRUE(Out(d, V(0x80, 81, 1), B({100})).Good());
  EXPECT_EQ(140, In(d, V(0x55, 0, 16), 16).data[2]);
  ASSERT_TRUE(Out(d, V(0x80, 81, 1), B({40})).Good());
  EXPECT_EQ(200, In(d, V(0x55, 0, 16), 16).data[2]);
}

// The double-feed sensor's reading of a sheet in the device (READ 99, bytes 7-8) follows the
// double-feed block's target as A/D byte 3 shows it: the thickness at 0x80 (also while no target
// is written), one step less for every two steps higher, one more for every two lower.
TEST(EmulatorService, TheDoubleFeedReadingFollowsTheTarget) {
  ScannerDevice d(*FindProfile("KT-70"));
  DocumentSpec sheet;
  sheet.thickness = 100;
  d.LoadHopper({sheet});
  ASSERT_TRUE(None(d, B({0x31, 1, 0, 0, 0, 0, 0, 0, 0, 0})).Good());
  const struct Case {
    int written, inForce, reading;
  } cases[] = {{0, 0x80, 100}, {0x80, 0x80, 100}, {176, 176, 76}, {114, 114, 107}, {0x81, 0x81, 99},
               {255, 255, 36}, {1, 1, 163}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.written);
    std::vector<uint8_t> block(64, 0);
    block[7] = uint8_t(c.written);
    ASSERT_TRUE(Out(d, V(0x21, 0, 64), block).Good());
    EXPECT_EQ(c.inForce, In(d, V(0x55, 0, 16), 16).data[3]);
    Reply values = In(d, B({0x28, 0, 0x99, 0, 0, 0, 0, 0, 0x10, 0}), 16);
    ASSERT_TRUE(values.r.Good());
    EXPECT_EQ(Slice(values.data, 1, 6), B({0, 100, 0, 110, 0, 90}));
    EXPECT_EQ(c.reading, int(GetBE(&values.data[7], 2)));
    EXPECT_EQ(c.reading, DfdThicknessReading(100, c.inForce));
  }
  // A thin sheet at a high target reads 0, not below.
  EXPECT_EQ(0, DfdThicknessReading(30, 255));
}

// A new unit's double-feed block holds the service tool's defaults in the tool's layout
// (big-endian words: light, coefficient, thickness, target), so its target is in force before
// the tool has written a block: A/D byte 3 shows it and a sheet reads against it.
TEST(EmulatorService, ANewUnitsDoubleFeedBlockIsInTheToolsLayout) {
  for (const char* model : {"KT-70", "KT-40"}) {
    SCOPED_TRACE(model);
    ScannerDevice d(*FindProfile(model));
    Reply block = In(d, V(0x20, 0, 64), 64);
    ASSERT_TRUE(block.r.Good());
    ASSERT_EQ(64u, block.data.size());
    const struct Word {
      size_t at;
      uint32_t value;
      const char* what;
    } words[] = {{0, 0, "light"}, {2, 16050, "coefficient: paper 150 x receive light 107"}, {4, 100, "thickness"},
                 {6, 176, "target"}};
    for (const Word& w : words) EXPECT_EQ(w.value, GetBE(&block.data[w.at], 2)) << w.what;
    EXPECT_EQ(std::vector<uint8_t>(56, 0), Slice(block.data, 8, 56));
    EXPECT_EQ(176, In(d, V(0x55, 0, 16), 16).data[3]);
    // A 100-micrometre sheet reads 76 against the target 176: (2 x 100 + 128 - 176) / 2.
    DocumentSpec sheet;
    d.LoadHopper({sheet});
    ASSERT_TRUE(None(d, B({0x31, 1, 0, 0, 0, 0, 0, 0, 0, 0})).Good());
    Reply values = In(d, B({0x28, 0, 0x99, 0, 0, 0, 0, 0, 0x10, 0}), 16);
    ASSERT_TRUE(values.r.Good());
    EXPECT_EQ(B({0, 76}), Slice(values.data, 7, 2));
  }
}

TEST(EmulatorService, BlocksAndResistPairs) {
  ScannerDevice d(*FindProfile("KT-40"));
  std::vector<uint8_t> adjust(176);
  for (size_t i = 0; i < adjust.size(); ++i) adjust[i] = uint8_t(i * 7 + 1);
  EXPECT_EQ(In(d, V(0x1E, 0, 176), 176).data.size(), 176u);
  ASSERT_TRUE(Out(d, V(0x1F, 0, 176), adjust).Good());
  EXPECT_EQ(In(d, V(0x1E, 0, 176), 176).data, adjust);
  EXPECT_EQ(Vec(Out(d, V(0x1F, 0, 100), std::vector<uint8_t>(100)).sense), kBadLength);

  std::vector<uint8_t> dfd(64, 0);
  dfd[0] = 1, dfd[7] = 9, dfd[63] = 0x63;
  ASSERT_TRUE(Out(d, V(0x21, 0, 64), dfd).Good());
  EXPECT_EQ(In(d, V(0x20, 0, 64), 64).data, dfd);

  // One pair per selector.
  ASSERT_TRUE(Out(d, V(0x48, 0, 4), B({0, 11, 0, 22})).Good());
  ASSERT_TRUE(Out(d, V(0x48, 1, 4), B({0xFF, 0xF6, 0, 3})).Good());
  EXPECT_EQ(In(d, V(0x47, 0, 4), 4).data, B({0, 11, 0, 22}));
  EXPECT_EQ(In(d, V(0x47, 1, 4), 4).data, B({0xFF, 0xF6, 0, 3}));
  EXPECT_EQ(Vec(In(d, V(0x47, 2, 4), 4).r.sense), kBadField);

  // The 32-byte page: GET answers what SET gave.
  std::vector<uint8_t> page(32);
  for (size_t i = 0; i < page.size(); ++i) page[i] = uint8_t(i + 1);
  ASSERT_TRUE(Out(d, B({0xE1, 0, 0, 0, 0, 0, 0, 0, 0x20, 0}), page).Good());
  EXPECT_EQ(In(d, B({0xE0, 0, 0, 0, 0, 0, 0, 0, 0x20, 0}), 32).data, page);
}

TEST(EmulatorService, SwitchesSensorWordAndImprinter) {
  ScannerDevice d(*FindProfile("KT-70"));
  ASSERT_TRUE(Out(d, V(0x50, 0, 3), B({0, 0xC8, 1})).Good());
  ASSERT_TRUE(Out(d, V(0x5E, 0, 3), B({1, 0x2C, 2})).Good());
  ASSERT_TRUE(Out(d, V(0x53, 0, 5), B({0x44, 0, 1, 0, 0})).Good());
  ASSERT_TRUE(Out(d, V(0xC9, 0, 1), B({1})).Good());
  ASSERT_TRUE(Out(d, V(0xCC, 0, 1), B({0x8F})).Good());
  ASSERT_TRUE(Out(d, B({0x2A, 0, 0x84, 0, 0, 0, 0, 0, 8, 0}), B({0, 0, 2, 0, 0, 0, 0, 0})).Good());
  EXPECT_EQ(Vec(Out(d, V(0x50, 0, 2), B({0, 0})).sense), kBadLength);
  ScannerDevice::ServiceSwitches s = d.Switches();
  EXPECT_EQ(s.motor, (std::array<uint8_t, 3>{0, 0xC8, 1}));
  EXPECT_EQ(s.pickMotor, (std::array<uint8_t, 3>{1, 0x2C, 2}));
  EXPECT_EQ(s.leds, (std::array<uint8_t, 5>{0x44, 0, 1, 0, 0}));
  EXPECT_EQ(s.dfdAdjustMode, 1);
  EXPECT_EQ(s.dischargeMode, 0x0F);
  EXPECT_TRUE(s.powerLedBlinking);
  // Initialising stops everything.
  ASSERT_TRUE(None(d, V(0xFC, 0, 0)).Good());
  s = d.Switches();
  EXPECT_EQ(s.motor, (std::array<uint8_t, 3>{}));
  EXPECT_EQ(s.leds, (std::array<uint8_t, 5>{}));

  // The sensor word: paper in the feeder (bit 24), a sheet at the regist sensor (bit 25) after
  // the sheet feed, gone after paper out. The imprint test needs the sheet and prints on it.
  EXPECT_EQ(Word(In(d, V(0x52, 0, 4), 4).data), 0x01000000u);
  EXPECT_EQ(Vec(None(d, B({0xC2, 0, 0, 0, 0, 0})).sense), kSequence);
  ASSERT_TRUE(None(d, B({0x31, 5, 0, 0, 0, 0, 0, 0, 0, 0})).Good());
  EXPECT_EQ(Word(In(d, V(0x52, 0, 4), 4).data), 0x03000000u);
  ASSERT_TRUE(None(d, B({0x31, 4, 0, 0, 0, 0, 0, 0, 0, 0})).Good());
  EXPECT_EQ(Word(In(d, V(0x52, 0, 4), 4).data), 0x01000000u);
  const uint32_t printed = d.State().ServiceValue(DeviceState::kTotalPrinted);
  ASSERT_TRUE(None(d, B({0x31, 5, 0, 0, 0, 0, 0, 0, 0, 0})).Good());
  ASSERT_TRUE(None(d, B({0xC2, 0, 0, 0, 0, 0})).Good());
  EXPECT_EQ(d.State().ServiceValue(DeviceState::kTotalPrinted), printed + 1);
  EXPECT_EQ(Word(In(d, V(0x52, 0, 4), 4).data) & 0x02000000u, 0u);

  // Imprinter status: byte 3 bit 5 set without a cartridge.
  EXPECT_EQ(In(d, V(0xD6, 0, 10), 10).data[3] & 0x20, 0);
  DeviceState st = d.State();
  st.cartridge[1] = 0;
  d.SetState(st);
  EXPECT_EQ(In(d, V(0xD6, 0, 10), 10).data[3] & 0x20, 0x20);

  // The units by qualifier: the firmware (the driver's service inquiry), two more, then none.
  EXPECT_EQ(Slice(In(d, V(0xCF, 0, 24), 24).data, 0, 4), Text("MAIN"));
  EXPECT_EQ(Slice(In(d, V(0xCF, 1, 24), 24).data, 0, 6), Text("LOADER"));
  EXPECT_EQ(Slice(In(d, V(0xCF, 2, 24), 24).data, 0, 9), Text("IMPRINTER"));
  EXPECT_EQ(In(d, V(0xCF, 3, 24), 24).data, std::vector<uint8_t>(24, 0));
  EXPECT_EQ(Vec(In(d, V(0x99, 0, 4), 4).r.sense), kBadField);  // an unknown sub-code
}

TEST(EmulatorService, MemoryAtAnyAddress) {
  ScannerDevice d(*FindProfile("KT-70"));
  std::vector<uint8_t> pattern;
  for (uint32_t a = 0x10000000; a < 0x10000010; ++a) pattern.push_back(ScannerDevice::MemoryPattern(a));
  EXPECT_EQ(In(d, A(0x3B, 0x10000000, 16), 16).data, pattern);
  ASSERT_TRUE(Out(d, A(0x3C, 0x10000004, 3), B({1, 2, 3})).Good());
  pattern[4] = 1, pattern[5] = 2, pattern[6] = 3;
  EXPECT_EQ(In(d, A(0x3B, 0x10000000, 16), 16).data, pattern);
  // A range across the adjustment block's end reads the block, then memory.
  ASSERT_TRUE(Out(d, A(0x3C, 0x8FFFE, 4), B({9, 8, 7, 6})).Good());
  EXPECT_EQ(In(d, A(0x3B, 0x8FFFE, 4), 4).data, B({9, 8, 7, 6}));
  EXPECT_EQ(d.Sensor()->Block()[0xFFFE], 9);
  EXPECT_EQ(Vec(In(d, A(0x3B, 0xFFFFFFFF, 2), 2).r.sense), kBadField);  // past the address space
  EXPECT_EQ(In(d, A(0x3B, 0xFFFFFFFF, 1), 1).data, B({ScannerDevice::MemoryPattern(0xFFFFFFFF)}));
}

TEST(EmulatorService, FlashInTheLoader) {
  ScannerDevice d(*FindProfile("KT-70"));
  EXPECT_EQ(Vec(None(d, A(0x2C, 0x70000, 0)).sense), kSequence);  // the firmware refuses it
  EXPECT_EQ(Vec(In(d, A(0x2E, 0x70000, 4), 4).r.sense), kSequence);
  ASSERT_TRUE(None(d, kLoader).Good());
  EXPECT_EQ(In(d, A(0x2E, 0x70000, 4), 4).data, Text("KTFW"));  // a new device's firmware
  EXPECT_EQ(In(d, A(0x2E, 0x6FFFC, 4), 4).data, B({0xFF, 0xFF, 0xFF, 0xFF}));
  // Programming only clears bits: a second write without an erase ANDs.
  ASSERT_TRUE(Out(d, A(0x2D, 0x7FFFE, 4), B({0xF0, 0x0F, 0x12, 0x34})).Good());
  ASSERT_TRUE(Out(d, A(0x2D, 0x7FFFE, 2), B({0x3C, 0x3C})).Good());
  EXPECT_EQ(In(d, A(0x2E, 0x7FFFE, 4), 4).data, B({0x30, 0x0C, 0x12, 0x34}));
  // An erase sets its whole block (0x70000-0x7FFFF here) to 0xFF and no other.
  ASSERT_TRUE(None(d, A(0x2C, 0x70000, 0)).Good());
  EXPECT_EQ(In(d, A(0x2E, 0x7FFFE, 4), 4).data, B({0xFF, 0xFF, 0x12, 0x34}));
  // Block 8 is the adjustment block that 3B reads.
  EXPECT_EQ(d.Sensor()->Block()[1], 0x34);
  // The small blocks and the second region.
  ASSERT_TRUE(Out(d, A(0x2D, 0x0FA000, 2), B({0, 0})).Good());
  ASSERT_TRUE(Out(d, A(0x2D, 0x0F9FFF, 1), B({0})).Good());
  ASSERT_TRUE(None(d, A(0x2C, 0x0FA800, 0)).Good());  // the 8 KiB block at 0xFA000
  EXPECT_EQ(In(d, A(0x2E, 0x0F9FFF, 3), 3).data, B({0, 0xFF, 0xFF}));
  ASSERT_TRUE(Out(d, A(0x2D, 0x4003FFFF, 1), B({0x42})).Good());
  EXPECT_EQ(d.FlashContents(0x4003FFFF, 1), B({0x42}));
  // Outside the map.
  EXPECT_EQ(Vec(Out(d, A(0x2D, 0x10FFFF, 2), B({0, 0})).sense), kBadField);
  EXPECT_EQ(Vec(None(d, A(0x2C, 0x110000, 0)).sense), kBadField);
  EXPECT_EQ(Vec(In(d, A(0x2E, 0x40040000, 1), 1).r.sense), kBadField);
  EXPECT_EQ(Vec(In(d, A(0x2E, 0x3FFFFFFF, 2), 2).r.sense), kBadField);
  // Back in the firmware (written again), memory reads of block 8 see what the loader wrote.
  ASSERT_TRUE(Out(d, A(0x2D, 0x70000, 32), MakeFirmwareImage("1.20", B({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14,
                                                                      15, 16}))).Good());
  ASSERT_TRUE(None(d, kRestart).Good());
  None(d, B({0, 0, 0, 0, 0, 0}));  // the restart's unit attention
  EXPECT_EQ(In(d, A(0x3B, 0x80000, 2), 2).data, B({0x12, 0x34}));
}

// Writes `bytes` at `address` in blocks of 1024, the way a firmware upload does.
void Program(ScannerDevice& d, uint32_t address, const std::vector<uint8_t>& bytes) {
  for (size_t at = 0; at < bytes.size(); at += 1024) {
    const size_t n = std::min<size_t>(1024, bytes.size() - at);
    ASSERT_TRUE(Out(d, A(0x2D, address + uint32_t(at), uint32_t(n)),
                    std::vector<uint8_t>(bytes.begin() + at, bytes.begin() + at + n)).Good());
  }
}

std::vector<uint8_t> InquiryRevision(ScannerDevice& d) {
  return Slice(In(d, B({0x12, 0, 0, 0, 0x24, 0}), 36).data, 32, 4);
}

TEST(EmulatorService, TheFlashImageDecidesWhatRunsAfterARestart) {
  const std::vector<uint8_t> good = MakeFirmwareImage("1.31", FirmwareTestBody("1.31", 3000));
  std::string revision;
  ASSERT_TRUE(FirmwareImageRevision(good.data(), good.size(), revision));
  EXPECT_EQ(revision, "1.31");
  EXPECT_EQ(Slice(good, 0, 16), B({'K', 'T', 'F', 'W', '1', '.', '3', '1', 0, 0, 0x0B, 0xB8, int(good[12]),
                                   int(good[13]), int(good[14]), int(good[15])}));
  EXPECT_EQ(FirmwareCrc32(reinterpret_cast<const uint8_t*>("123456789"), 9), 0xCBF43926u);  // the check value

  struct Case {
    const char* name;
    std::vector<uint8_t> image;  // written at 0x70000 after its block's erase
    const char* runs;            // INQUIRY revision after the restart
  };
  std::vector<uint8_t> flipped = good, longer = good, cut(good.begin(), good.begin() + 2000);
  flipped[100] ^= 0x01;
  longer[11] += 1;  // one byte more than the body
  const Case cases[] = {
      {"valid", good, "1.31"},
      {"erased", {}, "BOOT"},
      {"interrupted", cut, "BOOT"},
      {"a body byte changed", flipped, "BOOT"},
      {"length past the body", longer, "BOOT"},
      {"header only", Slice(good, 0, 16), "BOOT"},
      {"short revision", MakeFirmwareImage("1.9", B({7})), "1.9 "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScannerDevice d(*FindProfile("KT-70"));
    EXPECT_EQ(InquiryRevision(d), Text("1.20"));
    ASSERT_TRUE(None(d, kLoader).Good());
    ASSERT_TRUE(None(d, A(0x2C, 0x70000, 0)).Good());
    Program(d, 0x70000, c.image);
    ASSERT_TRUE(None(d, kRestart).Good());
    None(d, B({0, 0, 0, 0, 0, 0}));  // the restart's unit attention
    EXPECT_EQ(InquiryRevision(d), Text(c.runs));
    const bool loader = std::string(c.runs) == "BOOT";
    EXPECT_EQ(d.LoaderMode(), loader);
    // The loader refuses scanner commands and still takes the flash commands.
    EXPECT_EQ(In(d, A(0x2E, 0x70000, 4), 4).r.Good(), loader);
    EXPECT_EQ(In(d, B({0x12, 1, 0xF0, 0, 0x20, 0}), 32).r.Good(), !loader);
    // Every restart decides again: a device coming back runs what the flash holds.
    d.SetGone(true);
    d.SetGone(false);
    None(d, B({0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(d.LoaderMode(), loader);
  }
}

TEST(EmulatorService, AStuckCellKeepsItsValueUntilTheFaultsAreCleared) {
  ScannerDevice d(*FindProfile("KT-70"));
  d.InjectStuckCell(0x60010, 0x5A);
  ASSERT_TRUE(None(d, kLoader).Good());
  ASSERT_TRUE(None(d, A(0x2C, 0x60000, 0)).Good());
  ASSERT_TRUE(Out(d, A(0x2D, 0x6000F, 3), B({0x00, 0xFF, 0x00})).Good());
  EXPECT_EQ(In(d, A(0x2E, 0x6000F, 3), 3).data, B({0x00, 0x5A, 0x00}));
  EXPECT_EQ(d.FlashContents(0x60010, 1), B({0x5A}));
  d.ClearFaults();
  ASSERT_TRUE(None(d, A(0x2C, 0x60000, 0)).Good());
  EXPECT_EQ(In(d, A(0x2E, 0x6000F, 3), 3).data, B({0xFF, 0xFF, 0xFF}));
}

TEST(EmulatorService, ADeviceStartsInItsLoaderOnAFlashWithoutFirmware) {
  std::wstring dir = kt_test::MakeTempDir(L"emu-firmware-state");
  const std::string path = kt_test::Narrow(dir) + "\\KT-40.state";
  std::mutex m;
  auto attached = [&](ScannerDevice& d) { d.AttachStore(std::make_unique<StateStore>(path, std::make_unique<MemoryLock>(m))); };
  {
    ScannerDevice a(*FindProfile("KT-40"));
    attached(a);
    EXPECT_FALSE(a.LoaderMode());
    EXPECT_EQ(a.FirmwareRevision(), "1.10");
    ASSERT_TRUE(None(a, kLoader).Good());
    ASSERT_TRUE(None(a, A(0x2C, 0x70000, 0)).Good());  // an upload stopped after its erase
  }
  {
    ScannerDevice b(*FindProfile("KT-40"));
    attached(b);
    EXPECT_TRUE(b.LoaderMode());
    EXPECT_EQ(InquiryRevision(b), Text("BOOT"));
    Program(b, 0x70000, MakeFirmwareImage("1.12", FirmwareTestBody("1.12", 1500)));
  }
  ScannerDevice c(*FindProfile("KT-40"));
  attached(c);
  EXPECT_FALSE(c.LoaderMode());
  EXPECT_EQ(InquiryRevision(c), Text("1.12"));
  std::vector<uint8_t> page = In(c, B({0xFF, 0, 0xCF, 0, 0, 0, 0, 0, 24, 0}), 24).data;
  EXPECT_EQ(Slice(page, 0, 4), Text("MAIN"));
  EXPECT_EQ(Slice(page, 16, 5), B({'1', '.', '1', '2', 0}));
}

TEST(EmulatorService, WhatTheDeviceStoresOutlivesIt) {
  std::wstring dir = kt_test::MakeTempDir(L"emu-service-state");
  const std::string path = kt_test::Narrow(dir) + "\\KT-70.state";
  std::mutex m;
  std::vector<uint8_t> adjust(176, 0x5A);
  {
    ScannerDevice a(*FindProfile("KT-70"));
    a.AttachStore(std::make_unique<StateStore>(path, std::make_unique<MemoryLock>(m)));
    ASSERT_TRUE(Out(a, V(0x1F, 0, 176), adjust).Good());
    ASSERT_TRUE(Out(a, V(0x80, 191, 4), B({0, 0, 0, 77})).Good());
    ASSERT_TRUE(Out(a, V(0x48, 1, 4), B({0, 1, 0, 2})).Good());
    ASSERT_TRUE(Out(a, A(0x3C, 0x20000000, 2), B({0xAB, 0xCD})).Good());
    ASSERT_TRUE(None(a, kLoader).Good());
    ASSERT_TRUE(None(a, A(0x2C, 0x80000, 0)).Good());
    ASSERT_TRUE(Out(a, A(0x2D, 0x80000, 3), B({1, 2, 3})).Good());
    ASSERT_TRUE(Out(a, A(0x2D, 0x40000000, 1), B({0x11})).Good());
    // A second device on the same state sees the flash as the first writes it.
    ScannerDevice b(*FindProfile("KT-70"));
    b.AttachStore(std::make_unique<StateStore>(path, std::make_unique<MemoryLock>(m)));
    ASSERT_TRUE(Out(a, A(0x2D, 0x80003, 1), B({4})).Good());
    EXPECT_EQ(b.FlashContents(0x80000, 5), B({1, 2, 3, 4, 0xFF}));
  }
  ScannerDevice c(*FindProfile("KT-70"));
  c.AttachStore(std::make_unique<StateStore>(path, std::make_unique<MemoryLock>(m)));
  EXPECT_EQ(In(c, V(0x1E, 0, 176), 176).data, adjust);
  EXPECT_EQ(In(c, V(0x80, 190, 4), 4).data, B({0, 0, 0, 77}));
  EXPECT_EQ(In(c, V(0x47, 1, 4), 4).data, B({0, 1, 0, 2}));
  EXPECT_EQ(In(c, A(0x3B, 0x1FFFFFFF, 4), 4).data,
            B({ScannerDevice::MemoryPattern(0x1FFFFFFF), 0xAB, 0xCD, ScannerDevice::MemoryPattern(0x20000002)}));
  EXPECT_EQ(In(c, A(0x3B, 0x80000, 4), 4).data, B({1, 2, 3, 4}));
  EXPECT_EQ(c.FlashContents(0x40000000, 2), B({0x11, 0xFF}));

  // The text form keeps parameters and memory; a damaged line refuses the file.
  DeviceState s = c.State();
  DeviceState back;
  ASSERT_TRUE(back.FromText(s.ToText()));
  EXPECT_TRUE(back == s);
  for (const char* bad : {"parameter x 00\n", "memory 0x10 0\n", "parameter 5000000000 00\n", "parameter 81 00\n",
                          "parameter 80 0000\n"}) {
    DeviceState t = s;
    EXPECT_FALSE(t.FromText(s.ToText() + bad)) << bad;
  }
}

}  // namespace

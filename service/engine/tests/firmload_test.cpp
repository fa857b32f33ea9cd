// Loading firmware files made by srec_cat into the emulator's flash: what the flash holds after
// (checked by srec_cmp), the progress counts, the order of erases, the files refused before
// anything is erased, and the failures of the write and compare phases.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "firm_loader.h"
#include "scanner.h"
#include "device.h"
#include "emulated_sti.h"
#include "firmware_image.h"
#include "host_tools.h"
#include "ktsvc_run.h"
#include "test_files.h"

using kt_emu::ScannerDevice;

namespace {

typedef std::vector<uint8_t> Bytes;

Bytes Random(size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  Bytes b(n);
  for (uint8_t& v : b) v = uint8_t(rng());
  return b;
}

struct FirmLoadTest : ::testing::Test {
  CScanner scanner;
  ScannerDevice* device = nullptr;
  svc_test::Scratch dir{L"firmload"};
  std::vector<std::string> boxes;
  // The emulator's device lives as long as its DLL: kept loaded over the close and reopen of the
  // loader change, as a device keeps running its loader.
  HMODULE pin = LoadLibraryA("sti.dll");
  ~FirmLoadTest() override { FreeLibrary(pin); }
  void SetUp() override {
    scanner.AddDeviceName("STI\\BRENVIK KT-70 USB");
    scanner.AddDeviceName("STI\\BRENVIK KT-40 USB");
    ASSERT_EQ(1, scanner.OpenDevice(0));
    device = kt_test::EmulatedStiDevice();
    ASSERT_NE(nullptr, device);
    scanner.SetWaitFunction([](uint32_t) {});
  }
  void TearDown() override {
    if (!device) return;
    device->ClearFaults();
    RestoreFirmware();
    scanner.ServiceReset();
    scanner.TestUnitReadyQuiet();
  }
  // The test's loads leave other bytes at the firmware image's place: a whole image of the
  // model's revision goes back there, so the next restart runs the firmware again.
  void RestoreFirmware() {
    auto run = [this](std::vector<uint8_t> cdb, std::vector<uint8_t> data) {
      device->Execute(cdb.data(), cdb.size(), data.empty() ? kt_emu::Direction::None : kt_emu::Direction::Out,
                      data.empty() ? nullptr : data.data(), data.size());
    };
    auto at = [](uint8_t opcode, uint32_t address, uint32_t length) {
      return std::vector<uint8_t>{opcode, 0, uint8_t(address >> 24), uint8_t(address >> 16), uint8_t(address >> 8),
                                  uint8_t(address), uint8_t(length >> 16), uint8_t(length >> 8), uint8_t(length), 0};
    };
    run({0xFF, 0, 0x65, 0, 0, 0, 0, 0, 0, 0}, {});
    run(at(0x2C, kt_emu::kFirmwareImageAddress, 0), {});
    const std::string revision = device->Profile().revision;
    const Bytes image = kt_emu::MakeFirmwareImage(revision, kt_emu::FirmwareTestBody(revision, 4096));
    for (size_t done = 0; done < image.size(); done += 1024) {
      const size_t n = std::min<size_t>(1024, image.size() - done);
      run(at(0x2D, kt_emu::kFirmwareImageAddress + uint32_t(done), uint32_t(n)),
          Bytes(image.begin() + long(done), image.begin() + long(done + n)));
    }
  }
  void Host(const std::string& command) {
    std::string out;
    ASSERT_EQ(0, kt_test::RunHost("cd " + dir.H("") + " && " + command, &out)) << command << "\n" << out;
  }
  // A loader in the scanner's flash loader, its message boxes collected.
  std::unique_ptr<CFirmLoader> Loader() {
    std::unique_ptr<CFirmLoader> loader(new CFirmLoader(scanner));
    loader->SetMessageBox([this](const std::string& text) { boxes.push_back(text); });
    EXPECT_EQ(1, loader->EnterLoader());
    device = kt_test::EmulatedStiDevice();  // the device was closed and opened again: a new emulator object
    return loader;
  }
  // The firmware file: 300 random bytes from 0x6FF07 in records of 40 bytes (one spans the blocks
  // at 0x60000 and 0x70000), 100 bytes at 0x40000010, an S0 header, an S5 count and an S8 end.
  void MakeFirm() {
    const Bytes a = Random(300, 1), b = Random(100, 2);
    ASSERT_TRUE(svc_test::WriteBytes(dir.W("a.bin"), a.data(), a.size()));
    ASSERT_TRUE(svc_test::WriteBytes(dir.W("b.bin"), b.data(), b.size()));
    Host("srec_cat a.bin -binary -offset 0x6FF07 b.bin -binary -offset 0x40000010 -o firm.mot -motorola -obs=40 "
         "-execution-start-address=0x70000 2>/dev/null");
  }
};

TEST_F(FirmLoadTest, LoadsEveryTouchedBlockAndComparesIt) {
  MakeFirm();
  const Bytes untouched0 = device->FlashContents(0x00000, 0x10000);
  const Bytes untouched8 = device->FlashContents(0x80000, 0x10000);
  auto loader = Loader();
  device->Recorder().Clear();
  ASSERT_EQ(1, loader->Run(dir.W("firm.mot")));
  EXPECT_TRUE(boxes.empty());
  EXPECT_EQ(0x21000u, loader->GetTotal());  // blocks 0x60000, 0x70000 and 0x40000000
  EXPECT_EQ(loader->GetTotal(), loader->GetWritten());
  EXPECT_EQ(loader->GetTotal(), loader->GetCompared());
  EXPECT_EQ("Write data completed.", loader->GetLoadingText());
  EXPECT_EQ("Compare data completed.", loader->GetCompareText());
  EXPECT_FALSE(loader->HasProducer());

  // The firmware ran at the last full identification: the first erase block goes first.
  std::vector<uint32_t> erased;
  for (const auto& c : device->Recorder().WithOpcode(0x2C))
    erased.push_back(uint32_t(c.cdb[2]) << 24 | uint32_t(c.cdb[3]) << 16 | uint32_t(c.cdb[4]) << 8 | c.cdb[5]);
  EXPECT_EQ((std::vector<uint32_t>{0x70000, 0x60000, 0x70000, 0x40000000}), erased);
  EXPECT_EQ(2u * 64 + 4, device->Recorder().WithOpcode(0x2D).size());
  EXPECT_EQ(2u * 64 + 4, device->Recorder().WithOpcode(0x2E).size());

  // srec_cmp finds the file in the flash; the rest of each touched block is erased; the other
  // blocks are as they were.
  const Bytes low = device->FlashContents(0x60000, 0x20000), high = device->FlashContents(0x40000000, 0x1000);
  ASSERT_TRUE(svc_test::WriteBytes(dir.W("f1.bin"), low.data(), low.size()));
  ASSERT_TRUE(svc_test::WriteBytes(dir.W("f2.bin"), high.data(), high.size()));
  Host("srec_cat f1.bin -binary -offset 0x60000 f2.bin -binary -offset 0x40000000 -o flash.mot 2>/dev/null");
  Host("srec_cmp firm.mot flash.mot -crop -within firm.mot 2>/dev/null");
  Host("srec_cat firm.mot -fill 0xFF 0x60000 0x80000 -crop 0x60000 0x80000 -offset -0x60000 -o e1.bin -binary 2>/dev/null");
  Host("srec_cat firm.mot -fill 0xFF 0x40000000 0x40001000 -crop 0x40000000 0x40001000 -offset -0x40000000 -o e2.bin "
       "-binary 2>/dev/null");
  EXPECT_EQ(svc_test::ReadBytes(dir.W("e1.bin")), low);
  EXPECT_EQ(svc_test::ReadBytes(dir.W("e2.bin")), high);
  EXPECT_EQ(untouched0, device->FlashContents(0x00000, 0x10000));
  EXPECT_EQ(untouched8, device->FlashContents(0x80000, 0x10000));
  scanner.GetProgressQueue().RemoveAll();
}

TEST_F(FirmLoadTest, BadFilesFailBeforeAnythingIsErased) {
  struct Case {
    const char* name;
    const char* text;
  } cases[] = {
      {"checksum.mot", "S00600004844521B\nS1130000285F245F2212226A000424290008237C2B\nS9030000FC\n"},
      {"odd.mot", "S1130000285F245F2212226A000424290008237C2\nS9030000FC\n"},
      {"garbage.mot", "S1130000285F245F2212226A000424290008237C2A\nthis is no record\n"},
      {"outside.mot", "S1130000285F245F2212226A000424290008237C2A\nS214200000285F245F2212226A000424290008237C09\n"},
      {"past the end.mot", "S30F40040000000102030405060708097F\n"},
      {"straddling.mot", "S3153FFFFFF8000102030405060708090A0B0C0D0E0F3D\n"},
      {"empty.mot", ""},
      {"header-only.mot", "S00600004844521B\nS9030000FC\n"},
  };
  auto loader = Loader();
  const Bytes low = device->FlashContents(0x00000, 0x20000);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(svc_test::WriteBytes(dir.W(c.name), c.text, std::strlen(c.text)));
    boxes.clear();
    device->Recorder().Clear();
    CFirmLoader one(scanner);
    one.SetMessageBox([this](const std::string& text) { boxes.push_back(text); });
    EXPECT_EQ(0, one.Run(dir.W(c.name)));
    EXPECT_EQ((std::vector<std::string>{"Failure Loading"}), boxes);
    EXPECT_TRUE(device->Recorder().WithOpcode(0x2C).empty());
    EXPECT_TRUE(device->Recorder().WithOpcode(0x2D).empty());
  }
  // A file that cannot be opened ends the same way.
  boxes.clear();
  EXPECT_EQ(0, loader->Run(dir.W("none.mot")));
  EXPECT_EQ((std::vector<std::string>{"Failure Loading"}), boxes);
  EXPECT_EQ(low, device->FlashContents(0x00000, 0x20000));
}

TEST_F(FirmLoadTest, WriteAndCompareFailures) {
  MakeFirm();
  // The third write piece fails: the writer stops, its error is shown once.
  auto loader = Loader();
  device->Recorder().Clear();
  // TEST UNIT READY of the reopening, the two erases, then the pieces.
  device->InjectSenseOnCommand(device->CommandCount() + 6, kt_emu::Sense::Make(4, 0x44, 0));
  EXPECT_EQ(0, loader->Run(dir.W("firm.mot")));
  EXPECT_EQ((std::vector<std::string>{"Scanner hardware problem."}), boxes);
  EXPECT_EQ(3u, device->Recorder().WithOpcode(0x2D).size());
  EXPECT_TRUE(device->Recorder().WithOpcode(0x2E).empty());
  EXPECT_EQ(2048u, loader->GetWritten());
  EXPECT_FALSE(loader->HasProducer());

  // A cell that will not program: "Data Compare Error" in the compare phase.
  boxes.clear();
  const Bytes a = Random(300, 1);
  size_t cell = 9;
  while (a[cell] == 0xFF) ++cell;  // a byte the cell would have to program
  device->InjectFlashCellFault(0x6FF07 + uint32_t(cell));
  CFirmLoader again(scanner);
  again.SetMessageBox([this](const std::string& text) { boxes.push_back(text); });
  EXPECT_EQ(0, again.Run(dir.W("firm.mot")));
  EXPECT_EQ((std::vector<std::string>{"Data Compare Error"}), boxes);
  EXPECT_EQ(again.GetTotal(), again.GetWritten());
  EXPECT_LT(again.GetCompared(), again.GetTotal());
  scanner.GetProgressQueue().RemoveAll();
}

// A firmware image goes through the loader: Auto Reset runs its revision; a load cut off after
// its first pieces leaves the loader running at the next restart, and loading again brings the
// firmware back.
TEST_F(FirmLoadTest, RestartRunsTheLoadedImageOnlyWhenWhole) {
  const std::string revision = "7.31";
  ASSERT_NE(revision, device->Profile().revision);
  const Bytes image = kt_emu::MakeFirmwareImage(revision, kt_emu::FirmwareTestBody(revision, 6000));
  ASSERT_TRUE(svc_test::WriteBytes(dir.W("image.bin"), image.data(), image.size()));
  Host("srec_cat image.bin -binary -offset 0x70000 -o image.mot -motorola -obs=32 2>/dev/null");
  auto noWait = [](std::function<void()>) {};
  struct Restart {
    const char* name;
    bool autoReset;  // through the loader's Auto Reset, else SERVICE RESET and a reopening
  };
  for (const Restart r : {Restart{"auto reset", true}, Restart{"service reset", false}}) {
    SCOPED_TRACE(r.name);
    // The whole image: the restart runs it.
    {
      auto loader = Loader();
      ASSERT_EQ(1, loader->Run(dir.W("image.mot")));
      ASSERT_EQ(1, loader->RestartScanner(noWait));
      device = kt_test::EmulatedStiDevice();
      EXPECT_FALSE(device->LoaderMode());
      EXPECT_EQ(revision, device->FirmwareRevision());
      EXPECT_EQ(revision, scanner.GetRevision());
    }
    // Cut off at the third piece: the header is in the flash, its body is not whole.
    {
      auto loader = Loader();
      device->Recorder().Clear();
      device->InjectSenseOnCommand(device->CommandCount() + 6, kt_emu::Sense::Make(4, 0x44, 0));
      EXPECT_EQ(0, loader->Run(dir.W("image.mot")));
      EXPECT_EQ(2u, device->Recorder().WithOpcode(0x2C).size());
      EXPECT_EQ(3u, device->Recorder().WithOpcode(0x2D).size());
      ASSERT_EQ(Bytes(image.begin(), image.begin() + 16), device->FlashContents(0x70000, 16));
      if (r.autoReset) {
        // The restart finds the loader still running: a failed load, said as such.
        boxes.clear();
        EXPECT_EQ(0, loader->RestartScanner(noWait));
        EXPECT_EQ((std::vector<std::string>{"The scanner runs its loader after the restart: the firmware did not start."}),
                  boxes);
      } else {
        scanner.ServiceReset();
        scanner.Close();
        ASSERT_EQ(1, scanner.OpenDevice(0));
      }
      device = kt_test::EmulatedStiDevice();
      EXPECT_TRUE(device->LoaderMode());
      EXPECT_EQ("BOOT", scanner.GetRevision());
      scanner.GetProgressQueue().RemoveAll();
    }
    // A second load from the loader (no FF 00 65 needed) brings the firmware back.
    {
      CFirmLoader again(scanner);
      again.SetMessageBox([this](const std::string& text) { boxes.push_back(text); });
      boxes.clear();
      ASSERT_EQ(1, again.Run(dir.W("image.mot")));
      EXPECT_TRUE(boxes.empty());
      ASSERT_EQ(1, again.RestartScanner(noWait));
      device = kt_test::EmulatedStiDevice();
      EXPECT_FALSE(device->LoaderMode());
      EXPECT_EQ(revision, device->FirmwareRevision());
      EXPECT_EQ(revision, scanner.GetRevision());
      scanner.GetProgressQueue().RemoveAll();
    }
  }
}

// The harness loads the same file in another process and restarts the scanner: its random bytes
// over the firmware's header leave the loader running, which the harness reports as a failure.
TEST_F(FirmLoadTest, Harness) {
  MakeFirm();
  scanner.Close();
  EXPECT_EQ(1u, svc_test::RunKtsvc("firmload \"" + dir.W("firm.mot") + "\" --auto-reset"));
  EXPECT_EQ(1u, svc_test::RunKtsvc("firmload \"" + dir.W("none.mot") + "\""));
  ASSERT_EQ(1, scanner.OpenDevice(0));
  device = kt_test::EmulatedStiDevice();
  const Bytes a = Random(300, 1);
  EXPECT_EQ(a, device->FlashContents(0x6FF07, 300));
}

}  // namespace

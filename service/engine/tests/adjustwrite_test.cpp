// Writing the adjust data file into the emulator's flash: the commands, the waits, the refusals
// before anything is erased, and a flash cell that will not program.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "adjust_data_check.h"
#include "scanner.h"
#include "device.h"
#include "emulated_sti.h"
#include "ktsvc_run.h"
#include "test_files.h"

using kt_emu::ScannerDevice;

namespace {

typedef std::vector<uint8_t> Bytes;

void Put32(Bytes& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = uint8_t(v >> (8 * i));
}

// An adjust data file of `size` bytes (at least 68): time, format mark, one section of four lines
// and the end mark.
Bytes AdjustFile(size_t size, uint8_t seed = 1) {
  Bytes b(size, 0);
  Put32(b, 0, 1700000000);
  Put32(b, 4, 0x0F0C0001);
  Put32(b, 8, (8u << 16) | 200);
  const size_t lines = size - 68;
  size_t at = 48;
  for (int i = 0; i < 4; ++i) {
    const size_t n = i < 3 ? lines / 4 : lines - 3 * (lines / 4);
    Put32(b, at, uint32_t(n));
    for (size_t k = 0; k < n; ++k) b[at + 4 + k] = uint8_t(seed + i * 7 + k * 3);
    at += 4 + n;
  }
  Put32(b, 12, uint32_t(at));
  for (size_t k = 16; k < 48; ++k) b[k] = uint8_t(k * seed);
  return b;
}

TEST(AdjustDataFile, Layout) {
  EXPECT_TRUE(IsAdjustDataFile(AdjustFile(300).data(), 300));
  EXPECT_TRUE(IsAdjustDataFile(AdjustFile(68).data(), 68));  // four empty lines
  Bytes noSection(12, 0);
  Put32(noSection, 4, 0x0F0C0001);
  EXPECT_TRUE(IsAdjustDataFile(noSection.data(), noSection.size()));

  struct Case {
    const char* what;
    size_t at;  // the 32-bit field changed, or the new size when `cut`
    uint32_t value;
    bool cut;
  } cases[] = {
      {"format mark", 4, 0x0F0C0002, false},
      {"next offset off by one", 12, 300 - 4 + 1, false},
      {"next offset backwards", 12, 8, false},
      {"line length past the end", 48, 0x7FFFFFF0, false},
      {"line length wraps the offset", 48, 0xFFFFFFF0, false},
      {"no end mark", 296, 0x00010001, false},
      {"cut in the section", 200, 0, true},
      {"cut before the end mark", 298, 0, true},
      {"header only", 8, 0, true},
  };
  for (const Case& c : cases) {
    Bytes b = AdjustFile(300);
    if (c.cut) b.resize(c.at);
    else Put32(b, c.at, c.value);
    EXPECT_FALSE(IsAdjustDataFile(b.data(), b.size())) << c.what;
  }
  // A second section that points back at the first: refused, not a loop.
  Bytes twice = AdjustFile(300);
  Bytes loop(twice.begin(), twice.end() - 4);
  loop.insert(loop.end(), twice.begin() + 8, twice.end());
  Put32(loop, 296 + 4, 8);
  EXPECT_FALSE(IsAdjustDataFile(loop.data(), loop.size()));
  EXPECT_FALSE(IsAdjustDataFile(nullptr, 300));
}

struct AdjustWriteTest : ::testing::Test {
  CScanner scanner;
  ScannerDevice* device = nullptr;
  std::vector<uint32_t> waits;
  svc_test::Scratch dir{L"adjwrite"};
  // The emulator's device lives as long as its DLL: kept loaded over the close and reopen of the
  // loader change, as a device keeps running its loader.
  HMODULE pin = LoadLibraryA("sti.dll");
  ~AdjustWriteTest() override { FreeLibrary(pin); }
  void SetUp() override {
    scanner.AddDeviceName("STI\\BRENVIK KT-70 USB");
    scanner.AddDeviceName("STI\\BRENVIK KT-40 USB");
    ASSERT_EQ(1, scanner.OpenDevice(0));
    device = kt_test::EmulatedStiDevice();
    ASSERT_NE(nullptr, device);
    scanner.SetWaitFunction([this](uint32_t ms) { waits.push_back(ms); });
    scanner.GetProgressQueue().RemoveAll();
  }
  void TearDown() override {
    if (!device) return;
    device->ClearFaults();
    // Back to the firmware for the next test.
    scanner.ServiceReset();
    scanner.TestUnitReadyQuiet();
  }
  std::string Texts() {
    std::string all;
    while (CMessage* m = scanner.GetProgressQueue().Get(false)) {
      if (m->GetMessageType() == kMsgText) {
        const std::string& t = static_cast<CTextMessage*>(m)->GetText();
        if (t.find(':') == std::string::npos) all += t + "|";  // the step texts, not the pieces'
      }
      delete m;
    }
    return all;
  }
};

TEST_F(AdjustWriteTest, WritesTheFileIntoTheAdjustBlock) {
  const Bytes file = AdjustFile(300, 5);
  ASSERT_TRUE(svc_test::WriteBytes(dir.W("TarnData.dat"), file.data(), file.size()));
  device->Recorder().Clear();
  scanner.WriteAdjustDataToScanner(dir.W("TarnData.dat").c_str());
  EXPECT_EQ((std::vector<uint32_t>{2000, 4000}), waits);
  EXPECT_EQ("Change Boot Mode...|Touch Scanner...|Write Flash ...|Read Flash ...|Compare data...|", Texts());
  std::vector<Bytes> cdbs;
  for (const auto& c : device->Recorder().Entries()) cdbs.push_back(c.cdb);
  // Boot mode, the touch, the block as it was (64 reads of 1 KiB), erase, write, read back.
  ASSERT_EQ(2u + 64u + 3u, cdbs.size());
  EXPECT_EQ((Bytes{0xFF, 0, 0x65, 0, 0, 0, 0, 0, 0, 0}), cdbs[0]);
  EXPECT_EQ((Bytes{0, 0, 0, 0, 0, 0}), cdbs[1]);
  for (size_t k = 0; k < 64; ++k)
    EXPECT_EQ((Bytes{0x2E, 0, 0, 0x08, uint8_t(k * 4), 0, 0, 0x04, 0, 0}), cdbs[2 + k]) << k;
  EXPECT_EQ((Bytes{0x2C, 0, 0, 0x08, 0, 0, 0, 0, 0, 0}), cdbs[66]);
  EXPECT_EQ((Bytes{0x2D, 0, 0, 0x08, 0, 0, 0, 0x01, 0x2C, 0}), cdbs[67]);
  EXPECT_EQ((Bytes{0x2E, 0, 0, 0x08, 0, 0, 0, 0x01, 0x2C, 0}), cdbs[68]);
  EXPECT_EQ(file, device->Recorder().Entries()[67].dataOut);
  EXPECT_EQ(Bytes(100, 0xFF), device->FlashContents(0x80000 + 300, 100));  // the rest stays erased
  // Restarted, the firmware's memory at the block gives the file.
  scanner.ServiceReset();
  scanner.TestUnitReadyQuiet();
  Bytes memory(300);
  scanner.ReadBuffer(0x80000, memory.data(), memory.size());
  EXPECT_EQ(file, memory);

  // Already in the loader: no boot mode change and no wait before the write.
  scanner.ChangeBootMode();
  scanner.ReadDeviceInformation(0);
  ASSERT_EQ(1, scanner.GetBootFlag());
  waits.clear();
  device->Recorder().Clear();
  const Bytes other = AdjustFile(300, 9);
  ASSERT_TRUE(svc_test::WriteBytes(dir.W("second.dat"), other.data(), other.size()));
  scanner.WriteAdjustDataToScanner(dir.W("second.dat").c_str());
  EXPECT_EQ((std::vector<uint32_t>{4000}), waits);
  EXPECT_TRUE(device->Recorder().WithOpcode(0xFF, 0x65).empty());
  EXPECT_EQ(other, device->FlashContents(0x80000, 300));
}

TEST_F(AdjustWriteTest, RefusedFilesLeaveTheBlockUntouched) {
  // The file is checked first: a scanner running its application stays in it.
  device->Recorder().Clear();
  try {
    scanner.WriteAdjustDataToScanner(dir.W("none.dat").c_str());
    ADD_FAILURE() << "no error";
  } catch (CCmdError* error) {
    delete error;
  }
  EXPECT_TRUE(device->Recorder().Entries().empty()) << "a command was sent";
  EXPECT_EQ(0, scanner.GetBootFlag());

  scanner.ChangeBootMode();
  scanner.ReadDeviceInformation(0);
  const Bytes before = device->FlashContents(0x80000, 0x10000);
  char platform[256] = {};
  FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, ERROR_FILE_NOT_FOUND, 0, platform,
                 sizeof platform, nullptr);
  std::string missing = platform;
  while (!missing.empty() && (missing.back() == '\n' || missing.back() == '\r')) missing.pop_back();
  Bytes broken = AdjustFile(300);
  Put32(broken, 12, 200);
  Bytes big = AdjustFile(65537);
  struct Case {
    const char* name;
    Bytes bytes;
    bool create;
    std::string error;
  } cases[] = {
      {"missing.dat", {}, false, missing},
      {"empty.dat", {}, true, "no memory"},
      {"big.dat", big, true, "adjust data file is broken"},
      {"broken.dat", broken, true, "adjust data file is broken"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.create) {
      ASSERT_TRUE(svc_test::WriteBytes(dir.W(c.name), c.bytes.data(), c.bytes.size()));
    }
    device->Recorder().Clear();
    try {
      scanner.WriteAdjustDataToScanner(dir.W(c.name).c_str());
      ADD_FAILURE() << "no error";
    } catch (CCmdError* error) {
      EXPECT_EQ(c.error, error->GetErrorMessage());
      delete error;
    }
    EXPECT_TRUE(device->Recorder().WithOpcode(0x2C).empty());
    EXPECT_TRUE(device->Recorder().WithOpcode(0x2D).empty());
  }
  EXPECT_EQ(before, device->FlashContents(0x80000, 0x10000));
  // The largest file the block holds is written.
  const Bytes full = AdjustFile(65536, 3);
  ASSERT_TRUE(svc_test::WriteBytes(dir.W("full.dat"), full.data(), full.size()));
  scanner.WriteAdjustDataToScanner(dir.W("full.dat").c_str());
  EXPECT_EQ(full, device->FlashContents(0x80000, 0x10000));
}

// A scanner whose n-th flash write (0x2D) ends with a hardware error.
class FailingWriteScanner : public CScanner {
 public:
  int failAt = 0;
  int Write(const CCdb& cdb, const void* data, size_t length) override {
    if (cdb.GetSize() && cdb.GetByte(0) == 0x2D && ++m_writes == failAt)
      kt_test::EmulatedStiDevice()->InjectSenseOnOpcode(0x2D, kt_emu::Sense::Make(0x04, 0x44, 0x00));
    return CScanner::Write(cdb, data, length);
  }

 private:
  int m_writes = 0;
};

// A new block that does not get in whole (a write that fails part way, a cell that will not
// program): the block is erased again and the calibration it held before is written back, and
// the error is passed on.
TEST_F(AdjustWriteTest, AFailedWriteLeavesThePreviousBlock) {
  const Bytes previous = AdjustFile(200, 2);
  ASSERT_TRUE(svc_test::WriteBytes(dir.W("previous.dat"), previous.data(), previous.size()));
  const Bytes file = AdjustFile(6000, 5);
  ASSERT_NE(0xFF, file[5999]);
  ASSERT_TRUE(svc_test::WriteBytes(dir.W("TarnData.dat"), file.data(), file.size()));
  struct Case {
    const char* what;
    int failAt;
    uint32_t stuckCell;
    const char* error;
  } cases[] = {
      {"the fifth write fails", 5, 0, "Scanner hardware problem."},
      {"a cell that will not program", 0, 0x80000 + 5999, "adjust data file doesn't correspond with read data"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    scanner.ReadDeviceInformation(0);
    scanner.WriteAdjustDataToScanner(dir.W("previous.dat").c_str());
    ASSERT_EQ(previous, device->FlashContents(0x80000, previous.size()));
    scanner.Close();
    FailingWriteScanner failing;
    failing.failAt = c.failAt;
    failing.AddDeviceName("STI\\BRENVIK KT-70 USB");
    failing.SetWaitFunction([](uint32_t) {});
    ASSERT_EQ(1, failing.OpenDevice(0));
    if (c.stuckCell) kt_test::EmulatedStiDevice()->InjectFlashCellFault(c.stuckCell);
    device->Recorder().Clear();
    try {
      failing.WriteAdjustDataToScanner(dir.W("TarnData.dat").c_str());
      ADD_FAILURE() << "no error";
    } catch (CCmdError* error) {
      EXPECT_EQ(c.error, error->GetErrorMessage());
      delete error;
    }
    Bytes expected = previous;
    expected.resize(0x10000, 0xFF);
    EXPECT_TRUE(expected == device->FlashContents(0x80000, 0x10000)) << "the block is not the one before";
    EXPECT_EQ(2u, device->Recorder().WithOpcode(0x2C).size());  // the new block's erase and the old one's
    EXPECT_EQ(1, failing.GetBootFlag());                          // the caller restarts it
    device->ClearFaults();
    failing.ServiceReset();
    failing.Close();
    ASSERT_EQ(1, scanner.OpenDevice(0));
  }
}

// The harness: the same through another process on the same device state.
TEST_F(AdjustWriteTest, Harness) {
  const Bytes file = AdjustFile(1000, 7);
  ASSERT_TRUE(svc_test::WriteBytes(dir.W("TarnData.dat"), file.data(), file.size()));
  scanner.Close();
  EXPECT_EQ(0u, svc_test::RunKtsvc("write-adjust \"" + dir.W("TarnData.dat") + "\""));
  EXPECT_EQ(1u, svc_test::RunKtsvc("write-adjust \"" + dir.W("none.dat") + "\""));
  ASSERT_EQ(1, scanner.OpenDevice(3));
  device = kt_test::EmulatedStiDevice();  // opened again: a new emulator object on the same state
  EXPECT_EQ(file, device->FlashContents(0x80000, 1000));
}

}  // namespace

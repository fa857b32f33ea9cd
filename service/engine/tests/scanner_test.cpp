// The scanner object against the emulator: identification, service data, vendor values, flash
// pieces and command errors, with the command bytes taken from the emulator's recorder.
#include "scanner.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "device.h"
#include "emulated_sti.h"
#include "ktsvc_run.h"
#include "test_files.h"

using kt_emu::RecordedCommand;
using kt_emu::ScannerDevice;

namespace {

// The identification test builds its expected names from this variable, so it has to be set to the
// model being emulated. When it is unset the zeroed array gives an empty string.
std::string Model() {
  char model[32] = {};
  GetEnvironmentVariableA("KT_EMULATOR_MODEL", model, sizeof model);
  return model;
}

typedef std::vector<uint8_t> Bytes;

// The command blocks the device received since the recorder was cleared.
std::vector<Bytes> Cdbs(ScannerDevice* device) {
  // The command blocks are copied out, so a test can keep the list and compare it after the
  // recorder has been cleared or has taken in more commands.
  std::vector<Bytes> out;
  for (const RecordedCommand& c : device->Recorder().Entries()) out.push_back(c.cdb);
  return out;
}

// Both models are offered by name and the scanner opens the one that is there. The device pointer
// is fetched only after OpenDevice has succeeded; through it a test reads the recorder, injects
// errors and changes the stored state behind the scanner's back.
struct ScannerTest : ::testing::Test {
  CScanner scanner;
  ScannerDevice* device = nullptr;
  void SetUp() override {
    scanner.AddDeviceName("STI\\BRENVIK KT-70 USB");
    scanner.AddDeviceName("STI\\BRENVIK KT-40 USB");
    ASSERT_EQ(1, scanner.OpenDevice(0));
    device = kt_test::EmulatedStiDevice();
    ASSERT_NE(nullptr, device);
  }
};

TEST_F(ScannerTest, IdentifiesAndReadsTheWholeSequence) {
  const std::string model = Model();
  EXPECT_EQ("STI\\BRENVIK " + model + " USB", scanner.GetDeviceName());
  // Only the vendor and model are compared: 8 characters for the vendor with its space, plus the
  // model's length. Whatever follows in the inquiry text is cut off.
  EXPECT_EQ("BRENVIK " + model, scanner.GetInquiryText().substr(0, 8 + model.size()));
  EXPECT_EQ(0, scanner.GetBootFlag());
  EXPECT_EQ(1, scanner.GetApplicationFlag());
  EXPECT_EQ(500, scanner.Record().recordLength);
  EXPECT_NE(0u, scanner.Record().baseXResolution);
  EXPECT_EQ(600, scanner.Record().xResolution);
  EXPECT_EQ(5104u, scanner.Record().bytesPerLine);
  ASSERT_NE(nullptr, scanner.GetFlashMap());

  // Opening the device has already sent commands of its own. The recorder is cleared so that the
  // list below holds a single pass of ReadDeviceInformation, in its exact order.
  device->Recorder().Clear();
  scanner.ReadDeviceInformation(0);
  const std::vector<Bytes> expected = {
      {0x00, 0x00, 0x00, 0x00, 0x00, 0x00},
      {0x12, 0x00, 0x00, 0x00, 0x24, 0x00},
      {0x12, 0x01, 0xF0, 0x00, 0x1E, 0x00},
      {0x12, 0x01, 0xF0, 0x00, 0x1E, 0x00},
      {0xFF, 0x00, 0x1E, 0x00, 0x00, 0x00, 0x00, 0x00, 0xB0, 0x00},
      {0x15, 0x10, 0x00, 0x00, 0x0C, 0x00},
  };
  EXPECT_EQ(expected, Cdbs(device));
  const auto select = device->Recorder().WithOpcode(0x15);
  ASSERT_EQ(1u, select.size());
  // The last value, 0x04B0, is 1200: the measurement divisor. The window fields in CommandBytes
  // are converted to the same 1200 units an inch, so the two must change together.
  EXPECT_EQ((Bytes{0, 0, 0, 0, 0x03, 0x06, 0, 0, 0x04, 0xB0, 0, 0}), select[0].dataOut);
}

TEST_F(ScannerTest, OpenDeviceFlagsAgainstBootState) {
  device->Recorder().Clear();
  // The argument is a set of flags. With 3 the boot flag is set on the caller's word and a single
  // TEST UNIT READY goes out; with 1 the flag returns to 0 and one INQUIRY is sent, where 0 sends
  // three.
  scanner.ReadDeviceInformation(3);  // boot state marked, nothing asked
  EXPECT_EQ(1, scanner.GetBootFlag());
  EXPECT_EQ((std::vector<Bytes>{{0, 0, 0, 0, 0, 0}}), Cdbs(device));

  device->Recorder().Clear();
  scanner.ReadDeviceInformation(1);  // no INQUIRY, yet the vital product data is read
  EXPECT_EQ(0, scanner.GetBootFlag());
  EXPECT_TRUE(device->Recorder().WithOpcode(0x12).size() == 1);
  EXPECT_EQ(1u, device->Recorder().WithOpcode(0x15).size());

  // The flash loader: revision "B...", no page F0, no MODE SELECT, no adjustment read.
  scanner.ChangeBootMode();
  // With flags 0 the scanner has to find out for itself that the loader is running. The checks
  // show it by the boot flag, by the revision letter and by the commands left out: two INQUIRYs in
  // place of three, and neither a MODE SELECT nor the 0x1E read.
  device->Recorder().Clear();
  scanner.ReadDeviceInformation(0);
  EXPECT_EQ(1, scanner.GetBootFlag());
  EXPECT_EQ('B', scanner.GetRevision()[0]);
  EXPECT_TRUE(device->Recorder().WithOpcode(0x15).empty());
  EXPECT_TRUE(device->Recorder().WithOpcode(0xFF, 0x1E).empty());
  EXPECT_EQ(2u, device->Recorder().WithOpcode(0x12).size());
  // The reset takes the unit from the loader back to its firmware. The quiet ready test has to
  // come before the next identification, because the first command after a restart is answered
  // with the unit attention.
  scanner.ServiceReset();
  scanner.TestUnitReadyQuiet();  // the restart's unit attention
  scanner.ReadDeviceInformation(0);
  EXPECT_EQ(0, scanner.GetBootFlag());
}

TEST_F(ScannerTest, CountersAndSerialRoundTrip) {
  device->Recorder().Clear();
  scanner.SetSerialNumber("ABCDEFGHIJKLMNOPQRS");  // at most 16 characters
  EXPECT_EQ("ABCDEFGHIJKLMNOP", scanner.GetSerialNumber());
  // A short number after a long one shows that the old tail is cleared: if it stayed, the number
  // would read back as SN-0042HIJKLMNOP.
  scanner.SetSerialNumber("SN-0042");
  EXPECT_EQ("SN-0042", scanner.GetSerialNumber());
  const auto cdbs = Cdbs(device);
  ASSERT_GE(cdbs.size(), 2u);
  // The first call reads the 128-byte block (0x80) and then writes it back. The serial number
  // shares that block with the counters, so writing without the read would lose them.
  EXPECT_EQ((Bytes{0x28, 0, 0x8C, 0, 0, 0, 0, 0, 0x80, 0}), cdbs[0]);
  EXPECT_EQ((Bytes{0x2A, 0, 0x8C, 0, 0, 0, 0, 0, 0x80, 0}), cdbs[1]);

  // The block is read before it is changed, so the serial number in it survives the write. Each
  // counter gets a value made from its own offset, for example 1004 at offset 4, so a total taken
  // from the wrong place would show. The 77 at offset 8 must outlive ClearCounters, which may zero
  // only the listed offsets.
  CMsgBuffer block(128);
  scanner.ReadServiceData(block);
  const size_t counters[13] = {4, 28, 32, 36, 40, 48, 56, 68, 72, 76, 80, 84, 88};
  for (size_t offset : counters) block.SetDWord(offset, 1000 + uint32_t(offset));
  block.SetDWord(8, 77);  // not a counter
  scanner.WriteServiceData(block);
  EXPECT_EQ(1004u, scanner.GetTotalCounter());
  scanner.ClearCounters();
  scanner.ReadServiceData(block);
  for (size_t offset : counters) EXPECT_EQ(0u, block.GetDWord(offset)) << offset;
  EXPECT_EQ(77u, block.GetDWord(8));
  EXPECT_EQ("SN-0042", scanner.GetSerialNumber());

  device->Recorder().Clear();
  scanner.SetAutoPowerOffTime(30);
  EXPECT_EQ(30u, scanner.GetAutoPowerOffTime());
  // The power-off time lives in a second 128-byte block, chosen by the 1 in byte 5; the counters
  // and the serial number use block 0. This setter also begins with a read.
  EXPECT_EQ((Bytes{0x28, 0, 0x8C, 0, 0, 1, 0, 0, 0x80, 0}), Cdbs(device)[0]);
}

// A hardware error on TEST UNIT READY makes the scanner ask for the diagnostic data and add the
// cause to the message. A known code gives its name, an unknown one its hex digits, and 0 adds
// nothing, though the request is still sent.
TEST_F(ScannerTest, HardwareErrorDetail) {
  struct Case {
    uint32_t code;
    const char* text;
  } cases[] = {
      {0xE20, "Scanner hardware problem. - Main Motor Error"},
      {0xE30, "Scanner hardware problem. - Pickup Motor Error"},
      {0xE35, "Scanner hardware problem. - FlatBet Motor Error"},
      {0xE44, "Scanner hardware problem. - USS Non Response Error"},
      {0x1234, "Scanner hardware problem. - 1234"},
      {0, "Scanner hardware problem."},
  };
  for (const Case& c : cases) {
    device->InjectHardwareError(0x00, c.code);
    device->Recorder().Clear();
    try {
      scanner.TestUnitReady();
      ADD_FAILURE() << "no throw";
    } catch (CCmdError* error) {
      EXPECT_EQ(c.text, error->GetErrorMessage());
      // Command errors are thrown as pointers, and whoever catches one owns it and has to delete
      // it.
      delete error;
    }
    // One diagnostic request, no re-entry.
    EXPECT_EQ(1u, device->Recorder().WithOpcode(0x1C).size());
    EXPECT_EQ((Bytes{0x1C, 0, 0, 0, 8, 0}), device->Recorder().WithOpcode(0x1C)[0].cdb);
  }
  // The diagnostic request itself failing with the same error passes it on unchanged.
  device->InjectHardwareError(0x00, 0xE20);
  // With the diagnostic request failing too, the code 0xE20 cannot be fetched, so the message
  // stays without a cause. Trying again from inside the handler would ask for the diagnosis of a
  // failed diagnosis.
  device->InjectHardwareError(0x1C, 0xE20);
  try {
    scanner.TestUnitReady();
    ADD_FAILURE() << "no throw";
  } catch (CCmdError* error) {
    EXPECT_EQ("Scanner hardware problem.", error->GetErrorMessage());
    delete error;
  }
  // Both injected errors have been used up by the call above, so the next ready test succeeds.
  EXPECT_EQ(1, scanner.TestUnitReady());
}

TEST_F(ScannerTest, VendorParameters) {
  device->Recorder().Clear();
  // The device may refuse either call. That does not matter here, since the recorder keeps the
  // command block even when the answer is an error.
  try {
    scanner.GetImprinterRegist();
  } catch (CCmdError* error) {
    delete error;
  }
  try {
    scanner.SetFeatureSelect(1);
  } catch (CCmdError* error) {
    delete error;
  }
  const auto cdbs = device->Recorder().WithOpcode(0xFF);
  ASSERT_EQ(2u, cdbs.size());
  // Byte 5 carries the parameter number and byte 8 the length. Reading and writing use the same
  // command with different numbers, which is why each parameter in the list below has a read
  // number and a write number.
  EXPECT_EQ((Bytes{0xFF, 0, 0x80, 0, 0, 190, 0, 0, 4, 0}), cdbs[0].cdb);
  EXPECT_EQ((Bytes{0xFF, 0, 0x80, 0, 0, 193, 0, 0, 4, 0}), cdbs[1].cdb);
  EXPECT_EQ((Bytes{0, 0, 0, 1}), cdbs[1].dataOut);

  std::vector<CDeviceParameter*> list;
  scanner.GetSensorParameterList(list);
  ASSERT_EQ(12u, list.size());
  EXPECT_EQ("SR_SLICE", list[0]->GetName());
  EXPECT_EQ(158u, list[0]->GetReadNumber());
  EXPECT_EQ(177u, list[9]->GetWriteNumber());
  EXPECT_EQ(1u, list[10]->GetData().GetSize());
  EXPECT_EQ(8u, list[11]->GetData().GetSize());
  EXPECT_EQ(1u, list[11]->GetDisplayFlag());
  // The list hands over its parameters: the caller deletes them.
  for (CDeviceParameter* p : list) delete p;
}

// A block written in the loader in pieces of 1024 bytes over an erased block; read back here
// and by another process.
TEST_F(ScannerTest, FlashWrittenByOneProcessIsReadByAnother) {
  // 2500 bytes make two full pieces of 1024 and a last one of 452, so the test covers both the
  // step between pieces and a short end.
  std::vector<uint8_t> bytes(2500);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = uint8_t(i * 13);
  CMemoryBlock block(0x80000, bytes.data(), bytes.size());
  scanner.ChangeBootMode();
  // The unit is in the loader now. Flags 3 bring the scanner's boot flag in line with it without a
  // full identification.
  scanner.ReadDeviceInformation(3);
  device->Recorder().Clear();
  scanner.WriteFlashBlock(8, block);
  const std::vector<Bytes> cdbs = Cdbs(device);
  ASSERT_EQ(4u, cdbs.size());
  // The erase has to come first, as the pieces are written over an erased block. The address
  // stands in bytes 2 to 5 and the length in bytes 6 to 8: the pieces go to 0x80000, 0x80400 and
  // 0x80800, and the last length, 0x1C4, is 452.
  EXPECT_EQ((Bytes{0x2C, 0, 0x00, 0x08, 0x00, 0x00, 0, 0, 0, 0}), cdbs[0]);
  EXPECT_EQ((Bytes{0x2D, 0, 0x00, 0x08, 0x00, 0x00, 0x00, 0x04, 0x00, 0}), cdbs[1]);
  EXPECT_EQ((Bytes{0x2D, 0, 0x00, 0x08, 0x04, 0x00, 0x00, 0x04, 0x00, 0}), cdbs[2]);
  EXPECT_EQ((Bytes{0x2D, 0, 0x00, 0x08, 0x08, 0x00, 0x00, 0x01, 0xC4, 0}), cdbs[3]);
  EXPECT_EQ(Bytes(bytes.begin() + 2048, bytes.end()), device->Recorder().Entries()[3].dataOut);
  std::vector<std::string> texts;
  // Get(false) does not wait and gives null once the queue is empty, which ends the loop. Each
  // message taken belongs to the caller, including those that are not text.
  while (CMessage* m = scanner.GetProgressQueue().Get(false)) {
    if (m->GetMessageType() == kMsgText) texts.push_back(static_cast<CTextMessage*>(m)->GetText());
    delete m;
  }
  // Each text is posted with the count reached before its piece, so the last one says 2048 and not
  // 2500. The wording is compared letter by letter.
  EXPECT_EQ((std::vector<std::string>{"Write Flash :addres 0x80000 , write 0/2500[byte]",
                                      "Write Flash :addres 0x80400 , write 1024/2500[byte]",
                                      "Write Flash :addres 0x80800 , write 2048/2500[byte]"}),
            texts);

  // With a null source the block is only a buffer to read into. Asking for 100 bytes more than
  // were written lets the check see the erased bytes behind the data.
  CMemoryBlock back(0x80000, nullptr, 2600);
  scanner.ReadFlashWithProgress(back);
  Bytes expected = bytes;
  expected.resize(2600, 0xFF);  // the rest of the erased block
  EXPECT_EQ(expected, Bytes(back.GetData(), back.GetData() + back.GetLength()));
  scanner.GetProgressQueue().RemoveAll();

  // Another process (the harness, with a device of its own on the same state) reads it.
  svc_test::Scratch dir(L"svcflash");
  // The scanner lets go of the device before the harness opens its own. The fixture's device
  // pointer dates from before this close and is not used again in this test.
  scanner.Close();
  ASSERT_EQ(0u, svc_test::RunKtsvc("boot flash-read 0x80000 2500 \"" + dir.W("flash.bin") + "\""));
  EXPECT_EQ(bytes, svc_test::ReadBytes(dir.W("flash.bin")));
  // Back to the firmware, which reads its adjustment block where the loader wrote it.
  ASSERT_EQ(1, scanner.OpenDevice(3));
  scanner.ServiceReset();
  scanner.TestUnitReadyQuiet();
  // The four bytes form a big-endian number. They are 0, 13, 26 and 39 here, so 0x000D1A27 is
  // expected.
  EXPECT_EQ(uint32_t(bytes[0]) << 24 | uint32_t(bytes[1]) << 16 | uint32_t(bytes[2]) << 8 | bytes[3],
            scanner.ReadMemoryDWord(0x80000));
}

// Valid block numbers run from 0 to 31. Outside that range a size is simply 0, while an address
// throws an int, so a caller can test a number by its size but has to guard the address call.
TEST(FlashMap, Table) {
  CFlashMap map;
  EXPECT_EQ(0u, map.GetBlockSize(-1));
  EXPECT_EQ(0u, map.GetBlockSize(32));
  EXPECT_EQ(0u, map.GetBlockSize(33));
  EXPECT_THROW(map.GetBlockAddress(32), int);
  EXPECT_EQ(0x0F0000u, map.GetBlockAddress(15));
  EXPECT_EQ(0x8000u, map.GetBlockSize(15));
  EXPECT_EQ(0x0FC000u, map.GetBlockAddress(18));
  EXPECT_EQ(0x40007000u, map.GetBlockAddress(27));
  EXPECT_EQ(0x40030000u, map.GetBlockAddress(31));
  EXPECT_EQ(0x70000u, map.GetFirstEraseBlockAddress());
  EXPECT_TRUE(map.IsInFirstEraseBlock(0x80000));
  EXPECT_TRUE(map.IsInFirstEraseBlock(0x70000));
  EXPECT_FALSE(map.IsInFirstEraseBlock(0x6FFFF));
  // The blocks follow one another without gaps up to the two regions.
  for (int i = 1; i < 32; ++i) {
    // Block 20 opens the second region, near 0x40000000, so its address does not follow from the
    // end of block 19.
    if (i == 20) continue;
    EXPECT_EQ(map.GetBlockAddress(i - 1) + map.GetBlockSize(i - 1), map.GetBlockAddress(i)) << i;
  }
}

// An image of exactly one block: the first read brings all of it, the next one ends the image
// with the incorrect length and an empty block.
TEST_F(ScannerTest, ExactOneMebibyteImageEndsOnTheNextRead) {
  // The window comes from a setting of its own, so the scanner's record keeps its values. 1024
  // pixels by 1024 lines at one byte each are 1048576 bytes, exactly kImageBlockSize.
  CSetting window;
  SettingRecord& w = window.Record();
  w.xResolution = w.yResolution = 200;
  w.samplesPerPixel = 1;
  w.bitsPerSample = 8;
  w.pixelWidth = 1024;
  w.lineCount = 1024;
  w.dataFormat = 0;  // finished grey lines
  scanner.SetWindow(0, &window);
  // The end flag is left over from any earlier image and has to be cleared before the scan; a loop
  // that reads until the end would otherwise stop at once.
  scanner.ResetImageEnd();
  scanner.Scan(0, 0);
  std::unique_ptr<CMsgBuffer> first(scanner.ReadImageBlock());
  EXPECT_EQ(CScanner::kImageBlockSize, first->GetSize());
  // A full block says nothing about the end of the image, so the flag must still be 0. Only the
  // next read, which comes back short, can set it.
  EXPECT_EQ(0, scanner.IsImageEnd());
  std::unique_ptr<CMsgBuffer> second(scanner.ReadImageBlock());
  EXPECT_EQ(0u, second->GetSize());
  EXPECT_EQ(1, scanner.IsImageEnd());
  scanner.EjectPaper();
}

TEST_F(ScannerTest, ImprintTestFeedsTheSheetThenPrints) {
  device->Recorder().Clear();
  scanner.ImprintTestScan();
  // The first command is the one FeedPaper sends, 0x31 with 5. The print command 0xC2 must follow
  // it, since it needs a sheet in place.
  EXPECT_EQ((std::vector<Bytes>{{0x31, 5, 0, 0, 0, 0, 0, 0, 0, 0}, {0xC2, 0, 0, 0, 0, 0}}), Cdbs(device));
}

// The 176-byte block: each field into the setting and back out to the same place, the
// red-emphasis LED words at 56-60 both ways; the YG values of the drop-out colours and of emboss
// are read but written as 0.
TEST_F(ScannerTest, AdjustmentBlockRoundTrip) {
  // Offset and size of each field in use. Bytes that belong to no field stay 0 and have to come
  // back as 0.
  struct Field {
    size_t offset, size;
  } fields[] = {{0, 2}, {2, 2}, {4, 2}, {6, 2}, {8, 2}, {10, 2}, {12, 1}, {14, 1}, {16, 1}, {18, 1},
                {20, 2}, {22, 2}, {24, 2}, {26, 2}, {28, 2}, {30, 2}, {32, 1}, {36, 1}, {40, 1}, {44, 1},
                {48, 1}, {52, 1}, {56, 2}, {58, 2}, {60, 2}, {68, 1}, {72, 1}, {116, 2}, {118, 2}, {120, 2},
                {128, 1}, {132, 1}, {144, 1}, {146, 1}, {148, 1}, {150, 1}, {152, 1}, {160, 1}, {166, 1}};
  Bytes block(176, 0);
  for (const Field& f : fields) {
    // Values follow from the offset, so a field read from the wrong place shows. The word at 10
    // becomes 0x02 0x1A, since 10 % 3 is 1 and 0x10 + 10 is 0x1A; the single byte at 12 becomes
    // 0x4C.
    block[f.offset] = uint8_t(f.size == 2 ? 0x01 + f.offset % 3 : 0x40 + f.offset);
    if (f.size == 2) block[f.offset + 1] = uint8_t(0x10 + f.offset);
  }
  // The whole state is fetched, changed in its adjustment block only and put back, so the device's
  // other values stay as they were.
  kt_emu::DeviceState state = device->State();
  std::memcpy(state.adjust.data(), block.data(), 176);
  device->SetState(state);

  scanner.ReadAdjustData();
  const SettingRecord& r = scanner.Record();
  EXPECT_EQ(0x0110, r.adjustLed[0][0]);  // grey front red
  EXPECT_EQ(0x0116, r.adjustLed[1][0]);  // grey back red
  EXPECT_EQ(0x021A, r.adjustLed[1][2]);  // grey back blue
  // Reading the block also loads the grey LED values into the ones used for scanning, so both sets
  // have to agree afterwards.
  EXPECT_EQ(0x0110, r.led[0][0]);        // and the current LED values
  EXPECT_EQ(0x021A, r.led[1][2]);
  EXPECT_EQ(0x40 + 12, r.gains[0][0]);   // grey gains and offsets are the scan's
  EXPECT_EQ(0x40 + 14, r.gains[0][1]);
  EXPECT_EQ(0x40 + 18, r.offsets[0][1]);

  device->Recorder().Clear();
  scanner.WriteAdjustData(0);
  const auto writes = device->Recorder().WithOpcode(0xFF, 0x1F);
  ASSERT_EQ(1u, writes.size());
  EXPECT_EQ((Bytes{0xFF, 0, 0x1F, 0, 0, 0, 0, 0, 0xB0, 0}), writes[0].cdb);
  Bytes expected = block;
  for (size_t zero : {148, 150, 152, 166}) expected[zero] = 0;
  EXPECT_EQ(expected, writes[0].dataOut);
}

TEST_F(ScannerTest, ProfileDefaultsWhenTheAdjustmentReadFails) {
  // Sense 5/24 is an illegal request for an invalid field. The last argument limits it to the 0x1E
  // read and the 1 to a single time, so the other vendor commands still work.
  device->InjectSenseOnOpcode(0xFF, kt_emu::Sense::Make(5, 0x24, 0), 1, 0x1E);
  device->Recorder().Clear();
  scanner.ReadDeviceInformation(0);
  const SettingRecord& r = scanner.Record();
  for (int c = 0; c < 3; ++c) EXPECT_EQ(15, r.gains[0][c]);
  EXPECT_EQ(3, r.offsets[0][0]);
  EXPECT_EQ(3, r.offsets[0][1]);
  for (int side = 0; side < 2; ++side) {
    for (int w = 0; w < 3; ++w) {
      EXPECT_EQ(1023, r.adjustLed[side][w]);
      EXPECT_EQ(1023, r.led[side][w]);
    }
  }
  // MODE SELECT comes after the adjustment read in the sequence, so finding it here proves that
  // the refusal was swallowed and the default values took its place.
  EXPECT_EQ(1u, device->Recorder().WithOpcode(0x15).size());  // identification went on
  EXPECT_EQ(600, r.xResolution);
}

// What the tool writes to the device, it reads back; the device keeps it (see the flash test for
// another process).
TEST_F(ScannerTest, VendorValuesRoundTrip) {
  std::vector<CDeviceParameter*> list;
  scanner.GetSensorParameterList(list);
  for (size_t i = 0; i < list.size(); ++i) {
    CMsgBuffer& data = list[i]->GetData();
    // Byte k of parameter i gets i * 16 + k + 1. With at most 8 bytes each, no two parameters
    // share a value and none is 0. All are written before the first is read back, so one that
    // overwrote another would be found.
    for (size_t k = 0; k < data.GetSize(); ++k) data[k] = uint8_t(i * 16 + k + 1);
    list[i]->Write(scanner);
  }
  for (size_t i = 0; i < list.size(); ++i) {
    SCOPED_TRACE(list[i]->GetName());
    // The buffer still holds what was written. Without clearing it, a Read that did nothing would
    // pass.
    list[i]->GetData().Fill(0);
    list[i]->Read(scanner);
    for (size_t k = 0; k < list[i]->GetData().GetSize(); ++k) EXPECT_EQ(uint8_t(i * 16 + k + 1), list[i]->GetData()[k]);
    delete list[i];
  }
  scanner.SetDfdParameter(0x33);
  EXPECT_EQ(0x33, scanner.GetDfdParameter());
  scanner.SetImprinterRegist(0x12345678);
  EXPECT_EQ(0x12345678u, scanner.GetImprinterRegist());
  scanner.SetFeatureSelect(1);
  EXPECT_EQ(1u, scanner.GetFeatureSelect());
  scanner.SetFeatureSelect(0);

  uint16_t a = 0, b = 0;
  scanner.SetResistData(12, 34);
  scanner.GetResistData(a, b);
  EXPECT_EQ(12, a);
  EXPECT_EQ(34, b);
  int16_t ia = 0, ib = 0;
  scanner.SetImprinterResistData(-5, 7);
  scanner.GetImprinterResistData(ia, ib);
  EXPECT_EQ(-5, ia);
  EXPECT_EQ(7, ib);
  scanner.GetResistData(a, b);  // the other selector is untouched
  EXPECT_EQ(12, a);

  // The coefficient is the product 150 * 107 = 16050. The target of 176 also matters further down,
  // where the thickness reading is worked out against it.
  scanner.SetDfdData(0, 150 * 107, 100, 176);  // light, coefficient, thickness, target
  CMsgBuffer dfd;
  scanner.ReadDfdData(dfd);
  EXPECT_EQ(64u, dfd.GetSize());
  EXPECT_EQ(100, dfd.GetWord(4));
  EXPECT_EQ(176, dfd.GetWord(6));
  EXPECT_EQ(0, dfd.GetWord(8));

  // The 32-byte block: what SET ADJUST DATA sends, GET ADJUST DATA reads.
  CMsgBuffer page(32);
  for (size_t k = 0; k < 32; ++k) page[k] = uint8_t(k * 3 + 1);
  scanner.SetAdjustData(page);
  CMsgBuffer read;
  scanner.GetAdjustData(read);
  EXPECT_EQ(Bytes(page.GetData(), page.GetData() + 32), Bytes(read.GetData(), read.GetData() + 32));

  // The units of the Check Device list: read until the first empty answer.
  std::vector<std::string> names;
  std::string name, version;
  // The number q selects the unit, and a false return marks the end of the list. The limit of 100
  // keeps the loop finite if an empty answer never comes.
  for (int q = 0; q < 100 && scanner.ReadImprinterInfo(q, name, version); ++q) names.push_back(name);
  EXPECT_EQ((std::vector<std::string>{"MAIN", "LOADER", "IMPRINTER"}), names);

  // A sheet fed in shows at the regist sensor; its thickness comes from byte 7 on this firmware:
  // the double-feed sensor's reading of the 100-micrometre sheet against the target written above.
  scanner.FeedPaper();
  // The regist sensor is bit 25 of the status. It has to be set while the sheet is in and clear
  // again after the eject.
  EXPECT_EQ(0x02000000u, scanner.GetSensorStatus() & 0x02000000u);
  EXPECT_EQ(kt_emu::DfdThicknessReading(100, kt_emu::DfdTargetInForce(device->State())), scanner.GetDfdThickness());
  scanner.EjectPaper();
  EXPECT_EQ(0u, scanner.GetSensorStatus() & 0x02000000u);
  CMsgBuffer status;
  scanner.GetImprinterStatus(status);
  EXPECT_EQ(0, status.GetByte(3) & 0x20);  // a cartridge in place
}

// The double-feed block as the tool reads it (big-endian words: light, coefficient, thickness,
// target): a new unit holds what the tool's DFD adjustment writes from its default settings, so
// the target in force (A/D byte 3) is the default target before the tool has written anything;
// a block the tool writes reads back word for word and sets the target in force (0x80 for 0).
TEST_F(ScannerTest, DoubleFeedBlockInTheToolsLayout) {
  // The state is kept here and put back at the end, because the test replaces everything stored in
  // the device with a new unit's values.
  const kt_emu::DeviceState before = device->State();
  device->SetState(kt_emu::DeviceState::Defaults(device->Profile()));
  const ScannerSettings defaults;
  auto targetInForce = [&] {
    CMsgBuffer values;
    scanner.ReadAdValues(values);
    return int(values.GetByte(3));
  };
  CMsgBuffer block;
  scanner.ReadDfdData(block);
  ASSERT_EQ(64u, block.GetSize());
  // Each word is checked twice: the fixed number against the device, and the same number against
  // the tool's default settings. A change on one side alone therefore fails, and the failing line
  // tells which side moved.
  const struct Word {
    size_t at;
    int value, tools;
    const char* what;
  } words[] = {
      {0, 0, 0, "light"},
      {2, 16050, defaults.dfdPaper.Get() * defaults.dfdReceiveLight.Get(), "coefficient"},
      {4, 100, defaults.dfdThickness.Get(), "thickness"},
      {6, 176, defaults.dfdTarget.Get(), "target"},
  };
  for (const Word& w : words) {
    SCOPED_TRACE(w.what);
    EXPECT_EQ(w.value, block.GetWord(w.at));
    EXPECT_EQ(w.value, w.tools);
  }
  for (size_t k = 8; k < 64; ++k) EXPECT_EQ(0, block.GetByte(k)) << k;
  EXPECT_EQ(176, targetInForce());

  // The cases repeat the default, change only the target, go to the largest coefficient and
  // target, and end with a target of 0, which is stored as 0 while 0x80 takes effect.
  const struct Written {
    uint16_t light, coefficient, thickness, target;
    int inForce;
  } written[] = {{0, 16050, 100, 176, 176}, {0, 16050, 100, 114, 114}, {7, 65535, 999, 255, 255},
                 {0, 16050, 100, 0, 0x80}};
  for (const Written& w : written) {
    SCOPED_TRACE(w.target);
    device->Recorder().Clear();
    scanner.SetDfdData(w.light, w.coefficient, w.thickness, w.target);
    const auto sent = device->Recorder().WithOpcode(0xFF, 0x21);
    ASSERT_EQ(1u, sent.size());
    CMsgBuffer read;
    scanner.ReadDfdData(read);
    ASSERT_EQ(64u, read.GetSize());
    // The bytes read back are compared with the bytes sent, all 64 of them, so the unused part of
    // the block is covered as well as the four words.
    EXPECT_EQ(sent[0].dataOut, Bytes(read.GetData(), read.GetData() + 64));
    EXPECT_EQ(w.light, read.GetWord(0));
    EXPECT_EQ(w.coefficient, read.GetWord(2));
    EXPECT_EQ(w.thickness, read.GetWord(4));
    EXPECT_EQ(w.target, read.GetWord(6));
    EXPECT_EQ(w.inForce, targetInForce());
  }
  device->SetState(before);
}

}  // namespace

namespace {

// One row of the command table: a call on the scanner and the first command block it must produce,
// with the data sent along where that is fixed.
struct Golden {
  const char* what;
  std::function<void(CScanner&)> call;
  Bytes cdb;
  Bytes dataOut;  // empty: not checked
};

// The first command a call sent (a REQUEST SENSE or diagnostic that follows a refusal is not it).
RecordedCommand FirstCommand(ScannerDevice* device) {
  // When nothing was sent, a default-constructed record is returned, so the comparison fails with
  // a message and no entry of an empty list is touched.
  for (const RecordedCommand& c : device->Recorder().Entries())
    if (c.Opcode() != 0x03 && c.Opcode() != 0x1C) return c;
  return RecordedCommand();
}

TEST_F(ScannerTest, CommandBytes) {
  CSetting colour;
  colour.Record().xResolution = 300;
  colour.Record().yResolution = 300;
  colour.Record().samplesPerPixel = 3;
  colour.Record().bitsPerSample = 8;
  colour.Record().windowX = 30;
  colour.Record().windowY = 50;
  colour.Record().pixelWidth = 1200;
  colour.Record().lineCount = 400;
  colour.Record().dataFormat = 32;
  colour.Record().windowOption = 1;
  // The 52 bytes (0x34) are an 8-byte header and the 44 bytes it announces. For this colour
  // setting the vertical resolution goes out as 100, not 300, and the vertical fields use it too:
  // 400 lines become 400 * 1200 / 100 = 4800, or 0x12C0.
  const Bytes window = {0, 0, 0, 0, 0, 0, 0, 44,                  // header
                        3, 0, 0x01, 0x2C, 0x00, 0x64,             // id, X 300, Y 100
                        0, 0, 0, 120, 0, 0, 2, 0x58,              // 30*1200/300, 50*1200/100
                        0, 0, 0x12, 0xC0, 0, 0, 0x12, 0xC0,       // 1200*1200/300, 400*1200/100
                        0, 0, 0, 5, 8, 0, 0, 32,                  // composition, bits, data format
                        0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 8, 0};  // window flag at 50
  // The rows run in order on one scanner. Some pass values outside the range on purpose to show
  // what is left of them: position 9 goes out as 1, and discharge 0x85 as 5.
  const Golden cases[] = {
      {"inquiry", [](CScanner& s) { CMsgBuffer b; s.Inquiry(b, 36); }, {0x12, 0, 0, 0, 0x24, 0}, {}},
      {"scan 510", [](CScanner& s) { s.Scan(0, 510); }, {0x1B, 0, 0, 0, 1, 0}, {254}},
      {"scan 511 duplex", [](CScanner& s) { s.Scan(1, 511); }, {0x1B, 0, 0, 0, 2, 0}, {254, 254}},
      {"scan 0 duplex", [](CScanner& s) { s.Scan(1, 0); }, {0x1B, 0, 0, 0, 2, 0}, {0, 1}},
      {"set window", [&](CScanner& s) { s.SetWindow(3, &colour); }, {0x24, 0, 0, 0, 0, 0, 0, 0, 0x34, 0}, window},
      {"page 30", [](CScanner& s) { s.DefineScanModePage30(); }, {0xD6, 0x10, 0, 0, 0x14, 0},
       {0, 0, 0, 0, 0x30, 0x0E, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {"image block", [](CScanner& s) { delete s.ReadImageBlock(); }, {0x28, 0, 0, 0, 0, 0, 0x10, 0, 0, 0}, {}},
      {"feed", [](CScanner& s) { s.FeedPaper(); }, {0x31, 5, 0, 0, 0, 0, 0, 0, 0, 0}, {}},
      {"eject", [](CScanner& s) { s.EjectPaper(); }, {0x31, 4, 0, 0, 0, 0, 0, 0, 0, 0}, {}},
      {"position masked", [](CScanner& s) { s.ObjectPosition(9); }, {0x31, 1, 0, 0, 0, 0, 0, 0, 0, 0}, {}},
      {"blink", [](CScanner& s) { s.BlinkPowerLed(true); }, {0x2A, 0, 0x84, 0, 0, 0, 0, 0, 8, 0}, {0, 0, 2, 0, 0, 0, 0, 0}},
      {"transfer reset", [](CScanner& s) { s.TransferReset(); }, {0xE9, 0, 0, 0, 0, 3, 0, 0, 4, 0}, {0, 0, 0, 0}},
      {"get adjust", [](CScanner& s) { CMsgBuffer b; s.GetAdjustData(b); }, {0xE0, 0, 0, 0, 0, 0, 0, 0, 0x20, 0}, {}},
      {"memory dword", [](CScanner& s) { s.ReadMemoryDWord(0x80000); }, {0x3B, 0, 0, 8, 0, 0, 0, 0, 4, 0}, {}},
      {"memory word write", [](CScanner& s) { s.WriteMemoryWord(0x12345678, 0xABCD); },
       {0x3C, 0, 0x12, 0x34, 0x56, 0x78, 0, 0, 2, 0}, {0xAB, 0xCD}},
      {"adjust block", [](CScanner& s) { CMsgBuffer b; s.ReadAdjustBlock(b); }, {0xFF, 0, 0x1E, 0, 0, 0, 0, 0, 176, 0}, {}},
      {"dfd data", [](CScanner& s) { s.SetDfdData(1, 2, 0x300, 4); }, {0xFF, 0, 0x21, 0, 0, 0, 0, 0, 64, 0}, {}},
      {"resist", [](CScanner& s) { s.SetResistData(0x102, 0x304); }, {0xFF, 0, 0x48, 0, 0, 0, 0, 0, 4, 0}, {1, 2, 3, 4}},
      {"imprinter resist", [](CScanner& s) { int16_t a, b; s.GetImprinterResistData(a, b); },
       {0xFF, 0, 0x47, 0, 0, 1, 0, 0, 4, 0}, {}},
      {"sensor status", [](CScanner& s) { s.GetSensorStatus(); }, {0xFF, 0, 0x52, 0, 0, 0, 0, 0, 4, 0}, {}},
      {"ad values", [](CScanner& s) { CMsgBuffer b; s.ReadAdValues(b); }, {0xFF, 0, 0x55, 0, 0, 0, 0, 0, 16, 0}, {}},
      {"dfd mode", [](CScanner& s) { s.SetDfdAdjustMode(1); }, {0xFF, 0, 0xC9, 0, 0, 0, 0, 0, 1, 0}, {1}},
      {"discharge", [](CScanner& s) { s.DischargeImprinter(0x85); }, {0xFF, 0, 0xCC, 0, 0, 0, 0, 0, 1, 0}, {5}},
      {"imprinter info", [](CScanner& s) { std::string a, b; s.ReadImprinterInfo(2, a, b); },
       {0xFF, 0, 0xCF, 0, 0, 2, 0, 0, 24, 0}, {}},
      {"imprinter status", [](CScanner& s) { CMsgBuffer b; s.GetImprinterStatus(b); }, {0xFF, 0, 0xD6, 0, 0, 0, 0, 0, 10, 0}, {}},
      {"initialise", [](CScanner& s) { s.InitializeDevice(); }, {0xFF, 0, 0xFC, 0, 0, 0, 0, 0, 0, 0}, {}},
      {"dfd values", [](CScanner& s) { CMsgBuffer b; s.ReadDfdValues(b); }, {0x28, 0, 0x99, 0, 0, 0, 0, 0, 16, 0}, {}},
      {"dfd parameter", [](CScanner& s) { s.SetDfdParameter(0x44); }, {0xFF, 0, 0x80, 0, 0, 81, 0, 0, 1, 0}, {0x44}},
      {"page 36", [](CScanner& s) {
         // The mode byte 2 appears at byte 7 of the page data and the first two option pairs at
         // bytes 11 to 14. The record keeps these values for the rows that follow.
         SettingRecord& r = s.Record();
         r.scanModeByte = 2;
         const uint8_t options[3][2] = {{1, 2}, {3, 4}, {1, 0}};
         std::memcpy(r.optionBytes, options, sizeof options);
         s.DefineScanModePage36();
       }, {0xD6, 0x10, 0, 0, 0x14, 0},
       {0, 0, 0, 0, 0x36, 0x0E, 0, 2, 0, 0, 0, 1, 2, 3, 4, 0, 0, 64, 4, 0}},
      {"status words", [](CScanner& s) { s.GetStatusWords(); }, {0xC5, 0, 0, 0, 8, 0}, {}},
      {"erase", [](CScanner& s) { s.EraseFlashBlock(8); }, {0x2C, 0, 0, 8, 0, 0, 0, 0, 0, 0}, {}},
      {"flash read", [](CScanner& s) { CMemoryBlock b(0x40000000, nullptr, 16); s.ReadFlashWithProgress(b); },
       {0x2E, 0, 0x40, 0, 0, 0, 0, 0, 16, 0}, {}},
  };
  for (const Golden& c : cases) {
    SCOPED_TRACE(c.what);
    // Cleared for each row, or FirstCommand would keep finding the command of the first row.
    device->Recorder().Clear();
    try {
      c.call(scanner);
    } catch (CCmdError* error) {
      delete error;  // a command the emulator refuses still shows its bytes
    }
    const RecordedCommand sent = FirstCommand(device);
    EXPECT_EQ(c.cdb, sent.cdb);
    // An empty dataOut in a row means that the data is left open, either because the command reads
    // or because only its block matters.
    if (!c.dataOut.empty()) {
      EXPECT_EQ(c.dataOut, sent.dataOut);
    }
  }
}

}  // namespace

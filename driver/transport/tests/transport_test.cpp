// The still-image and ASPI transports on our sti.dll and wnaspi32.dll, with the emulated scanner
// behind them.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

#include "aspi_obj.h"
#include "command_object.h"
#include "driver_module.h"
#include "sti_obj.h"
#include "sti_proxy.h"
#include "vdx_error.h"
#include "device.h"
#include "export_table.h"
#include "host_tools.h"

namespace {

// The emulated device behind one of our service modules.
kt_emu::ScannerDevice* ServiceDevice(const wchar_t* module) {
  // The lambda runs once per process, before the first module is loaded, so both service modules
  // start with the same state directory and model. Later calls skip it and keep that directory.
  static const bool stateSet = [] {
    SetEnvironmentVariableW(L"KT_EMULATOR_STATE", kt_test::MakeTempDir(L"transport-state").c_str());
    SetEnvironmentVariableW(L"KT_EMULATOR_MODEL", L"KT-70");
    return true;
  }();
  (void)stateSet;
  // A failed load and a missing export both end as null, which SetUp turns into a failed
  // assertion. The module is not freed here, so the returned device pointer stays usable through
  // the test.
  HMODULE m = LoadLibraryW(kt_test::BinPath(module).c_str());
  auto get = m ? reinterpret_cast<void*(__stdcall*)()>(GetProcAddress(m, "KtEmulatorDevice")) : nullptr;
  return get ? static_cast<kt_emu::ScannerDevice*>(get()) : nullptr;
}

// The command layer's owner role: the accepted device names of the KT models.
class Owner : public CCommandObject {
 public:
  // Hands out names until the index reaches the limit, then null to end the list. A limit of 0
  // accepts nothing, 3 accepts the STI names and 4 adds the ASPI name; the array has four entries,
  // so the limit must not exceed 4.
  const char* GetDeviceName(unsigned index) override {
    static const char* const kNames[] = {"STI\\BRENVIK KT-70 USB", "STI\\BRENVIK KT-40 USB", "STI\\BRENVIK KT-S1 USB",
                                         "ASPI\\BRENVIK KT-70"};
    return index < names ? kNames[index] : nullptr;
  }
  // The remaining overrides are stubs that make the class concrete: the owner only supplies names,
  // and commands go straight to the transport under test.
  int Open() override { return 1; }
  void Close() override {}
  void ExecRead(const uint8_t*, unsigned, void*, unsigned) override {}
  void ExecWrite(const uint8_t*, unsigned, const void*, unsigned) override {}
  void ExecNone(const uint8_t*, unsigned) override {}
  void Reopen() override {}
  unsigned names = 3;
};

// A SCSI INQUIRY asking for 0x24 = 36 bytes, the size of the data buffers the tests pass with it.
const uint8_t kInquiry[6] = {0x12, 0, 0, 0, 0x24, 0};

// Runs a command and reduces both ways of failing, a CVdxError pointer and a plain int, to one
// number; 0 means it returned normally. The error object is on the heap and belongs to whoever
// catches it, so it is deleted here after its code is read.
int CodeOf(const std::function<void()>& command) {
  try {
    command();
  } catch (CVdxError* e) {
    int code = e->GetErrorCode();
    delete e;
    return code;
  } catch (int code) {
    return code;
  }
  return 0;
}

// The devices live in the loaded modules and outlast a test, so SetUp empties the command
// recorders; without that the exact counts the tests check would include commands of earlier
// tests.
class Transports : public testing::Test {
 protected:
  void SetUp() override {
    sti = ServiceDevice(L"sti.dll");
    aspi = ServiceDevice(L"wnaspi32.dll");
    ASSERT_TRUE(sti && aspi) << "the emulator's service modules were not loaded";
    sti->ClearFaults();
    sti->Recorder().Clear();
    aspi->Recorder().Clear();
  }
  // The override is static and would carry over from the test that sets it to 1. TearDown also
  // runs when an ASSERT ends the test body early.
  void TearDown() override { CCommand::SetWow64Override(-1); }
  kt_emu::ScannerDevice* sti = nullptr;
  kt_emu::ScannerDevice* aspi = nullptr;
  Owner owner;
};

}  // namespace

TEST_F(Transports, StillImageFindsTheScannerByItsFriendlyName) {
  CStiObj transport;
  transport.SetOwner(&owner);
  ASSERT_EQ(transport.Open(), 1);
  EXPECT_STREQ(transport.GetPortName(), "STI\\KtEmulator\\0000");
  uint8_t data[36] = {};
  transport.ExecRead(kInquiry, 6, data, sizeof data);
  // Inquiry data holds the eight-byte vendor field at offset 8 and the product name after it:
  // "BRENVIK " and "KT-70" make the 13 characters compared.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(data + 8), 13), "BRENVIK KT-70");
  EXPECT_EQ(transport.GetMaxTransferSize(), 4194304u);
  // A name the owner does not accept opens nothing.
  owner.names = 0;
  CStiObj none;
  none.SetOwner(&owner);
  EXPECT_EQ(none.Open(), 0);
}

TEST_F(Transports, StillImageFailureSendsRequestSenseAndRaisesItsCode) {
  CStiObj transport;
  transport.SetOwner(&owner);
  ASSERT_EQ(transport.Open(), 1);
  sti->InjectSenseOnOpcode(0x12, kt_emu::Sense::Make(5, 0x24, 0x00));
  uint8_t data[36];
  EXPECT_EQ(CodeOf([&] { transport.ExecRead(kInquiry, 6, data, sizeof data); }), 102);
  std::vector<kt_emu::RecordedCommand> commands = sti->Recorder().Entries();
  // The count is exact: the failed inquiry and the sense request that follows it. Open must
  // therefore leave nothing in the recorder.
  ASSERT_EQ(commands.size(), 2u);
  // REQUEST SENSE for 0x0E = 14 bytes, which is also the transfer length checked next.
  EXPECT_EQ(commands[1].cdb, (std::vector<uint8_t>{0x03, 0, 0, 0, 0x0E, 0}));
  EXPECT_EQ(commands[1].length, 14u);
  // The next command works on the same transport.
  transport.ExecRead(kInquiry, 6, data, sizeof data);
}

// Uses the same sense key and code that give 102 in the test above, but with bit 7 of the first
// byte clear (0x70, then 0x00). The transport must then ignore the key and code and raise 2.
TEST_F(Transports, SenseWithoutItsValidBitRaises2) {
  CStiObj transport;
  transport.SetOwner(&owner);
  ASSERT_EQ(transport.Open(), 1);
  for (uint8_t first : {uint8_t(0x70), uint8_t(0x00)}) {
    kt_emu::Sense sense = kt_emu::Sense::Make(5, 0x24, 0x00);
    sense.bytes[0] = first;
    sti->InjectSenseOnOpcode(0x12, sense);
    uint8_t data[36];
    EXPECT_EQ(CodeOf([&] { transport.ExecRead(kInquiry, 6, data, sizeof data); }), 2) << int(first);
  }
}

TEST_F(Transports, StillImageLostDeviceRaises2AndIsSearchedAgain) {
  CStiObj transport;
  transport.SetOwner(&owner);
  ASSERT_EQ(transport.Open(), 1);
  sti->SetGone(true);
  uint8_t data[36];
  EXPECT_EQ(CodeOf([&] { transport.ExecRead(kInquiry, 6, data, sizeof data); }), 2);
  sti->SetGone(false);
  // The transport closed itself; the next command opens the device again.
  EXPECT_EQ(CodeOf([&] { transport.ExecRead(kInquiry, 6, data, sizeof data); }), 0);
}

TEST_F(Transports, PackedBlocksUnder64BitWindows) {
  // Set before the transport is constructed and opened, so the whole life of the transport runs
  // under the override.
  CCommand::SetWow64Override(1);
  CStiObj64 transport;
  transport.SetOwner(&owner);
  ASSERT_EQ(transport.Open(), 1);
  uint8_t data[36] = {};
  transport.ExecRead(kInquiry, 6, data, sizeof data);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(data + 8), 13), "BRENVIK KT-70");
  const uint8_t modeSelect[6] = {0x15, 0x10, 0, 0, 0x0C, 0};
  // Twelve bytes, matching the 0x0C in the command: a four-byte mode header of zeros, then page 3
  // with its length of 6 and six bytes of content.
  const uint8_t page[12] = {0, 0, 0, 0, 3, 6, 0, 0, 0x04, 0xB0, 0, 0};
  transport.ExecWrite(modeSelect, 6, page, sizeof page);
  sti->InjectSenseOnOpcode(0x12, kt_emu::Sense::Make(3, 0x3A, 0x00));
  EXPECT_EQ(CodeOf([&] { transport.ExecRead(kInquiry, 6, data, sizeof data); }), 6);
  std::vector<kt_emu::RecordedCommand> commands = sti->Recorder().Entries();
  // In order: the inquiry, the mode select, the failed inquiry and its sense request. Index 1
  // shows that the written data arrived unchanged, index 3 that the failure was followed by opcode
  // 0x03.
  ASSERT_EQ(commands.size(), 4u);
  EXPECT_EQ(commands[1].dataOut, std::vector<uint8_t>(page, page + 12));
  EXPECT_EQ(commands[3].Opcode(), 0x03);
}

TEST_F(Transports, TwoStillImageTransportsShareOneThread) {
  {
    // The inner block makes both destructors run before the final check. The first transport gives
    // up its share explicitly, and its later destruction must not take away the share the second
    // still holds.
    CStiObj first, second;
    first.SetOwner(&owner);
    second.SetOwner(&owner);
    ASSERT_EQ(first.Open(), 1);
    ASSERT_EQ(second.Open(), 1);
    EXPECT_TRUE(CStiInstance::Exists());
    first.UnloadSti();
    EXPECT_TRUE(CStiInstance::Exists());  // the second keeps it
    uint8_t data[36];
    second.ExecRead(kInquiry, 6, data, sizeof data);
  }
  EXPECT_FALSE(CStiInstance::Exists());  // the last release ends the thread
}

TEST_F(Transports, AspiSearchesEveryTargetAndSendsRequests) {
  owner.names = 3;
  CAspiObj stiNamesOnly;
  stiNamesOnly.SetOwner(&owner);
  EXPECT_EQ(stiNamesOnly.Open(), 0);  // the scanner answers, but with no accepted ASPI name
  // One recorded command shows that the search did reach the scanner and turned it down by name.
  EXPECT_EQ(aspi->Recorder().Size(), 1u);

  owner.names = 4;
  CAspiObj transport;
  transport.SetOwner(&owner);
  ASSERT_EQ(transport.Open(), 1);
  EXPECT_STREQ(transport.GetPortName(), "BRENVIK KT-70");
  EXPECT_EQ(transport.GetHostAdapterId(), 0);
  EXPECT_EQ(transport.GetTargetId(), 0);
  // Version 4.60 with 17 units: (17 - 1) x 4096.
  EXPECT_EQ(transport.GetMaxTransferSize(), 65536u);
  aspi->InjectSenseOnOpcode(0x12, kt_emu::Sense::Make(3, 0x80, 0x01));
  uint8_t data[36];
  EXPECT_EQ(CodeOf([&] { transport.ExecRead(kInquiry, 6, data, sizeof data); }), 8);
  // Six zero bytes are TEST UNIT READY, a command without a data phase. It must succeed straight
  // after the failed inquiry, so an error does not spoil the transport.
  const uint8_t tur[6] = {};
  EXPECT_EQ(CodeOf([&] { transport.ExecNone(tur, 6); }), 0);
  transport.Reopen();  // a bus rescan
  transport.Close();
  // The id is -1 when closed because 0, seen above, is a valid adapter.
  EXPECT_EQ(transport.GetHostAdapterId(), -1);
}

// A request that times out is completed late by the layer: what it writes never reaches the
// caller's buffer, which may be gone by then.
TEST_F(Transports, AspiLateCompletionLeavesTheCallersBufferAlone) {
  owner.names = 4;
  CAspiObj transport;
  transport.SetOwner(&owner);
  ASSERT_EQ(transport.Open(), 1);
  // Finds the module SetUp already loaded from the same path. This takes no reference, so there is
  // nothing to free.
  HMODULE layer = GetModuleHandleW(kt_test::BinPath(L"wnaspi32.dll").c_str());
  ASSERT_NE(layer, nullptr);
  auto holdNext = reinterpret_cast<void(__stdcall*)()>(GetProcAddress(layer, "KtAspiHoldNext"));
  auto completeHeld = reinterpret_cast<DWORD(__stdcall*)()>(GetProcAddress(layer, "KtAspiCompleteHeld"));
  ASSERT_TRUE(holdNext && completeHeld);
  // GetWaits returns the shared settings by reference, so a copy is kept to put back after the
  // zero timeout.
  VdxWaits saved = GetWaits();
  GetWaits().aspiTimeoutMs = 0;
  holdNext();
  // The fill pattern makes a stray write visible: had the late completion reached this buffer,
  // inquiry data would replace the 0xAA bytes.
  std::vector<uint8_t> caller(36, 0xAA);
  EXPECT_EQ(CodeOf([&] { transport.ExecRead(kInquiry, 6, caller.data(), 36); }), 35);
  EXPECT_EQ(completeHeld(), DWORD(SS_COMP));  // the late completion
  EXPECT_EQ(caller, std::vector<uint8_t>(36, 0xAA));
  // Restored before the next read, which would otherwise run with the zero timeout too.
  GetWaits() = saved;
  // The transport goes on with a request of its own.
  EXPECT_EQ(CodeOf([&] { transport.ExecRead(kInquiry, 6, caller.data(), 36); }), 0);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&caller[8]), 7), "BRENVIK");
}

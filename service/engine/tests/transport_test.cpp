// The still-image and ASPI transports against the emulator's sti.dll and wnaspi32.dll.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "aspi_device.h"
#include "scanner.h"
#include "sti_device.h"
#include "host_tools.h"

namespace {

// Registered while the program's globals are built, so the emulator's state folder and model are
// set before the first test opens a device. googletest owns and deletes the object.
struct Emulated : ::testing::Environment {
  void SetUp() override {
    const std::wstring folder = kt_test::MakeTempDir(L"svcstate");
    SetEnvironmentVariableW(L"KT_EMULATOR_STATE", folder.c_str());
    // With no buffer the call returns the size needed, and 0 when the variable does not exist, so
    // a model already chosen in the environment is kept.
    if (!GetEnvironmentVariableW(L"KT_EMULATOR_MODEL", nullptr, 0))
      SetEnvironmentVariableW(L"KT_EMULATOR_MODEL", L"KT-70");
  }
};
::testing::Environment* const g_emulated = ::testing::AddGlobalTestEnvironment(new Emulated);

// Replaces the device's source of wanted names with a list from the test, for either transport. An
// index past the end gives an empty name.
template <typename Base>
struct Named : Base {
  std::vector<std::string> names;
  explicit Named(std::vector<std::string> n) : names(std::move(n)) {}
  std::string GetDeviceName(int index) override {
    return index < int(names.size()) ? names[size_t(index)] : std::string();
  }
};

// INQUIRY asking for 0x24 = 36 bytes, the size of the buffers that the tests pass with it.
const uint8_t kInquiry[6] = {0x12, 0, 0, 0, 0x24, 0};

// In standard inquiry data the vendor takes bytes 8 to 15 and the product starts at byte 16. The
// text returned begins at byte 8, so callers find the product at its offset 8.
std::string Product(CScsiDevice& device) {
  CMsgBuffer data(36);
  data.Fill(0);
  device.ReadData(CCdb(kInquiry, 6), data);
  return std::string(reinterpret_cast<const char*>(data.GetData()) + 8, 24);
}

TEST(StiDevice, NameMatching) {
  // The expected result serves both FindDevice and Open, which must agree: 1 for a match, 0 for
  // none. Names of another model, with another prefix or with no prefix do not match, and neither
  // does an empty list.
  struct Case {
    std::vector<std::string> names;
    int opens;
  } cases[] = {
      {{"STI\\BRENVIK KT-70"}, 1},                        // a prefix of the local name
      {{"STI\\BRENVIK OSPRIN USB", "STI\\BRENVIK KT-70 USB"}, 1},
      {{"STI\\BRENVIK KT-40 USB"}, 0},
      {{"ASPI\\BRENVIK KT-70"}, 0},
      {{"BRENVIK KT-70 USB"}, 0},
      {{}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.names.empty() ? std::string("none") : c.names[0]);
    Named<CStiDevice> device(c.names);
    EXPECT_EQ(c.opens, device.FindDevice());
    ASSERT_EQ(c.opens, device.Open());
    if (c.opens) {
      EXPECT_TRUE(device.IsLocked());
      EXPECT_TRUE(device.UsesUsbCommandSequence());
      // In both opening cases the last name of the list is the one that matches. The device
      // reports the wanted name as it was given, even when that is only a prefix.
      EXPECT_EQ(c.names.back(), device.GetOpenDeviceName());
      EXPECT_EQ("KT-70", Product(device).substr(8, 5));
      EXPECT_EQ(1, device.Close());
      EXPECT_FALSE(device.IsLocked());
      EXPECT_EQ("", device.GetOpenDeviceName());
    }
  }
}

TEST(StiDevice, FailedCommandThrowsItsSense) {
  Named<CStiDevice> device({"STI\\BRENVIK KT-70 USB"});
  ASSERT_EQ(1, device.Open());
  const uint8_t bad[6] = {0xEE, 0, 0, 0, 0, 0};
  try {
    device.ExecNone(CCdb(bad, 6));
    FAIL() << "no throw";
  } catch (CCmdError* error) {
    EXPECT_TRUE(error->IsRequestImage());
    EXPECT_EQ(5, error->GetSenseKey());
    // The additional sense code and its qualifier in one number: 0x24 in the high byte, 0x00 in
    // the low.
    EXPECT_EQ(0x2400, error->GetAscAscq());
    EXPECT_EQ("Invalid cdb", error->GetErrorMessage());
    delete error;
  }
  // The device still works, and a reset opens it again.
  EXPECT_EQ(1, device.ExecNone(CCdb(6)));
  EXPECT_EQ(1, device.Reset());
  EXPECT_EQ(1, device.ExecNone(CCdb(6)));
}

TEST(AspiDevice, OpensByInquiryName) {
  // The STI name comes first to show that this transport passes over it and goes on to the ASPI
  // name.
  Named<CAspiDevice> device({"STI\\BRENVIK KT-70 USB", "ASPI\\BRENVIK KT-70"});
  ASSERT_EQ(1, device.Open());
  // Here the reported name has lost its "ASPI\" prefix, whereas the still-image device keeps its
  // "STI\".
  EXPECT_EQ("BRENVIK KT-70", device.GetOpenDeviceName());
  EXPECT_EQ(0, device.GetHostAdapterId());
  EXPECT_EQ(0, device.GetTargetId());
  EXPECT_EQ("KT-70", Product(device).substr(8, 5));
  const uint8_t bad[6] = {0xEE, 0, 0, 0, 0, 0};
  try {
    device.ExecNone(CCdb(bad, 6));
    FAIL() << "no throw";
  } catch (CCmdError* error) {
    EXPECT_TRUE(error->IsRequestImage());
    // Status 4 is ASPI's SS_ERR: the request completed with an error.
    EXPECT_EQ(4, error->GetRequestStatus());
    // The error carries the bytes of the request block, and in the 32-bit ASPI layout the command
    // starts at offset 48, so this is the opcode that was sent.
    EXPECT_EQ(0xEE, error->GetByte(48));
    EXPECT_EQ(5, error->GetSenseKey());
    EXPECT_EQ("Invalid cdb", error->GetErrorMessage());
    delete error;
  }
  EXPECT_EQ(1, device.Reset());
  EXPECT_EQ(1, device.Close());
  // Closing puts the target back to -1, the value that also marks a device that never opened.
  EXPECT_EQ(-1, device.GetTargetId());

  Named<CAspiDevice> other({"ASPI\\BRENVIK KT-40", "STI\\BRENVIK KT-70 USB"});
  EXPECT_EQ(0, other.Open());
  EXPECT_EQ(-1, other.GetHostAdapterId());
}

TEST(AspiDevice, HeldRequestEndsInACommandErrorAndCompletesLater) {
  Named<CAspiDevice> device({"ASPI\\BRENVIK KT-70"});
  ASSERT_EQ(1, device.Open());
  // Opening the device has already loaded the layer, so its handle can be looked up without taking
  // another reference.
  HMODULE layer = GetModuleHandleA("wnaspi32.dll");
  ASSERT_NE(nullptr, layer);
  auto hold = reinterpret_cast<void(__stdcall*)()>(GetProcAddress(layer, "KtAspiHoldNext"));
  auto complete = reinterpret_cast<DWORD(__stdcall*)()>(GetProcAddress(layer, "KtAspiCompleteHeld"));
  ASSERT_TRUE(hold && complete);
  // Static, so that the wait function can count its calls without capturing anything.
  static int waits = 0;
  device.SetWaitFunction([](HANDLE, DWORD timeout) {
    ++waits;
    return timeout == 0 ? false : true;
  });
  // With a timeout of 0 the wait function above answers false, as an elapsed wait would, and the
  // test needs no real delay.
  device.SetCompletionTimeout(0);
  hold();
  CMsgBuffer data(36);
  // The 0x5A pattern would show any byte that the late completion wrote into the caller's buffer.
  std::vector<uint8_t> before(36, 0x5A);
  data.SetData(before.data(), before.size());
  try {
    device.ReadData(CCdb(kInquiry, 6), data);
    FAIL() << "no throw";
  } catch (CCmdError* error) {
    EXPECT_EQ(1, waits);
    EXPECT_EQ(0x12, error->GetByte(48));
    EXPECT_NE(std::string::npos, error->GetErrorMessage().find("Unknown error."));
    delete error;
  }
  // The late completion writes into the request's own buffer, not the caller's.
  EXPECT_EQ(DWORD(1), complete());
  EXPECT_EQ(before, std::vector<uint8_t>(data.GetData(), data.GetData() + 36));
  // Both settings go back to normal before the last inquiry, which shows that the device still
  // works after an abandoned request.
  device.SetWaitFunction(nullptr);
  device.SetCompletionTimeout(CAspiDevice::kDefaultCompletionTimeoutMs);
  EXPECT_EQ("KT-70", Product(device).substr(8, 5));
}

// The Config dialog's names: an "ASPI\" name opens the device over ASPI, an "STI\" name over the
// still-image service; the name joins the wanted list.
TEST(ScannerOpen, ByName) {
  {
    CScanner scanner;
    ASSERT_EQ(1, scanner.OpenDeviceByName("ASPI\\BRENVIK KT-70"));
    EXPECT_FALSE(scanner.IsSti());
    EXPECT_EQ("BRENVIK KT-70", scanner.GetDeviceName());
    EXPECT_EQ("ASPI\\BRENVIK KT-70", scanner.GetDeviceNameAt(0));
    EXPECT_EQ("", scanner.GetDeviceNameAt(1));
    EXPECT_EQ(0, scanner.GetBootFlag());
    EXPECT_NE("", scanner.GetSerialNumber());
  }
  CScanner scanner;
  EXPECT_EQ(0, scanner.OpenDeviceByName("ASPI\\BRENVIK KT-40"));
  ASSERT_EQ(1, scanner.OpenDeviceByName("STI\\BRENVIK KT-70"));
  EXPECT_TRUE(scanner.IsSti());
  EXPECT_EQ("STI\\BRENVIK KT-70", scanner.GetDeviceName());
  // The name that failed to open stays in the wanted list at index 0, so this one is at index 1.
  EXPECT_EQ("STI\\BRENVIK KT-70", scanner.GetDeviceNameAt(1));
}

// Without an ASPI layer (this program runs once more with the layer disabled): opening over ASPI
// gives 0 at once, and a scanner wanted only by an ASPI name is not found.
TEST(AspiDevice, WithoutALayerOpenIsZero) {
  // Loading the library tells whether a layer can be found at all. The reference is released again
  // before the test is skipped.
  HMODULE layer = LoadLibraryA("WNASPI32");
  if (layer) {
    FreeLibrary(layer);
    GTEST_SKIP() << "an ASPI layer is installed in this run";
  }
  Named<CAspiDevice> device({"ASPI\\BRENVIK KT-70"});
  EXPECT_EQ(0, device.Open());
  EXPECT_EQ(-1, device.GetTargetId());
  // Closing a device that never opened also counts as success.
  EXPECT_EQ(1, device.Close());
  CScanner scanner;
  scanner.AddDeviceName("ASPI\\BRENVIK KT-70");
  EXPECT_EQ(0, scanner.OpenDevice(0));
}

}  // namespace

// The driver object in this process, on the emulator's IQelSti: terminate and re-probe waiting
// for the driver's threads, the model's capabilities and transfer size, the loader, the ink
// reset handler.
#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <memory>
#include <string>

#include "device_commands.h"
#include "driver_module.h"
#include "driver_process.h"
#include "par_exports.h"
#include "vdx_driver.h"
#include "vdx_exports.h"
#include "vdx_thread.h"
#include "emulator_host.h"
#include "export_table.h"
#include "fakes.h"
#include "inprocess_driver.h"
#include "host_tools.h"
#include "emulated_qelsti.h"
#include "test_wait.h"


// Runs the driver core in this process against emulated devices and checks it from the inside. The
// fixture tests hand a device from NewDevice to VdxProbeCore; after a 0 result GetDriver answers
// the driver object, until a terminate clears it. The thread tests park a thread on a gate and
// read from its done counter whether it finished while the driver was still there. The others
// compare the driver's members and answers with the emulator's state and its recorder of commands.
// The short-name test needs no driver.
TEST_F(InProcessDriver, TerminateWaitsForTheDriverThreads) {
  ASSERT_EQ(VdxProbeCore(NewDevice("KT-70")), 0);
  std::atomic<int> done{0};
  ASSERT_NE(VdxCreateThread(&Blocked, &done, THREAD_PRIORITY_NORMAL, 0, 0, nullptr, true), nullptr);
  EXPECT_EQ(VdxTerminate(), 0);
  EXPECT_EQ(done.load(), 1);  // the thread ended, and saw its driver, before the driver went
  EXPECT_GE(s_sleeps, 1);
  EXPECT_EQ(GetDriver(), nullptr);
}

TEST_F(InProcessDriver, ASecondProbeDrainsTheFirstDriversThreads) {
  ASSERT_EQ(VdxProbeCore(NewDevice("KT-70")), 0);
  std::atomic<int> done{0};
  ASSERT_NE(VdxCreateThread(&Blocked, &done, THREAD_PRIORITY_NORMAL, 0, 0, nullptr, true), nullptr);
  VdxOsprin* first = GetDriver();
  // No terminate comes between the probes, so done being 1 afterwards shows that the second probe
  // itself waited for the first driver's thread.
  ASSERT_EQ(VdxProbeCore(NewDevice("KT-S1")), 0);
  EXPECT_EQ(done.load(), 1);
  EXPECT_NE(GetDriver(), nullptr);
  (void)first;
}

TEST_F(InProcessDriver, ADriverWhoseThreadsDoNotEndIsNotFreed) {
  ASSERT_EQ(VdxProbeCore(NewDevice("KT-70")), 0);
  std::atomic<int> done{0};
  // Unlike the tests above, this one leaves out the final true, keeps the thread object, waits on
  // its handle and deletes it at the end.
  CVdxThread* t = VdxCreateThread(&Blocked, &done, THREAD_PRIORITY_NORMAL, 0, 0, nullptr);
  ASSERT_NE(t, nullptr);
  s_openOnSleep = false;
  // With s_openOnSleep off the gate stays shut, so terminate's wait has to run out; 300 ms keeps
  // that short.
  GetWaits().threadsTimeoutMs = 300;
  EXPECT_EQ(VdxTerminate(), 0);
  EXPECT_EQ(GetDriver(), nullptr);  // terminate returns; the object is left to the thread
  EXPECT_EQ(done.load(), 0);
  SetEvent(s_gate);
  EXPECT_TRUE(kt_test::Awaited(t->GetHandle(), "the released driver thread's end"));
  // 2 rather than 1: the thread passed the gate only after GetDriver had already become null.
  EXPECT_EQ(done.load(), 2);
  delete t;
}

TEST_F(InProcessDriver, CapabilitiesOfEachModel) {
  struct Case {
    const char* model;
    long cpm, color300;
    const char* shortName;
  } cases[] = {{"KT-S1", 45, 1, "KTS1"}, {"KT-70", 80, 0, "KT70"}, {"KT-40", 50, 0, "KT40"}};
  for (const Case& c : cases) {
    std::shared_ptr<kt_emu::ScannerDevice> device;
    ASSERT_EQ(VdxProbeCore(NewDevice(c.model, &device)), 0) << c.model;
    EXPECT_EQ(Member("nMaxCPM"), c.cpm) << c.model;
    // These four members share one expected value, 1 for the KT-S1 and 0 for the other two.
    for (const char* member : {"bSupportColor300", "bSupportLongDocumentTag", "bImageProcesVer", "bHasOcrWeight"})
      EXPECT_EQ(Member(member), c.color300) << c.model << " " << member;
    EXPECT_EQ(Member("nFeederLimit"), 50);
    EXPECT_EQ(Member("nMaxLoadingPages"), 50);
    EXPECT_EQ(Member("bFrontDropoutAvailable"), 0);
    EXPECT_EQ(Member("bMicrE13BAvailable"), 1);
    EXPECT_EQ(Member("bSupportImprinter"), 1);
    EXPECT_EQ(Member("lInkRemain"), long(device->State().cartridge[10]));
    char name[32] = {};
    EXPECT_EQ(GetDriver()->GetShortScannerName(name, sizeof name), 1);
    EXPECT_STREQ(name, c.shortName);
    char text[256] = {};
    ASSERT_EQ(VdxParGet(10312, text), 0);  // strScannerName: vendor and product of INQUIRY
    // INQUIRY pads the product to 16 characters, and the driver keeps the padding: "KT-70" is
    // followed by 11 spaces.
    EXPECT_EQ(std::string(text), std::string("BRENVIK ") + c.model + std::string(16 - std::strlen(c.model), ' '));
  }
}

TEST_F(InProcessDriver, ADeviceInItsLoaderStopsTheInitialisation) {
  std::shared_ptr<kt_emu::ScannerDevice> device;
  IQelSti* qel = NewDevice("KT-70", &device);
  const uint8_t loader[10] = {0xFF, 0, 0x65, 0, 0, 0, 0, 0, 0, 0};
  ASSERT_EQ(qel->ExecNone(loader, 10), 0);
  // Drops the loader command sent just above, so that entry 0 is the probe's first command.
  device->Recorder().Clear();
  // No firmware file lies beside the driver to upload: the probe answers 16 and the driver ends.
  ASSERT_EQ(VdxProbeCore(qel), 16);
  EXPECT_EQ(GetDriver(), nullptr);
  std::vector<kt_emu::RecordedCommand> commands = device->Recorder().Entries();
  // TUR, INQUIRY, TUR, SERVICE INQUIRY, the user page, then the service page of the maintenance
  // file (which the loader refuses); what follows is the look for a firmware file to upload.
  ASSERT_GE(commands.size(), 6u);
  EXPECT_EQ(commands[0].Opcode(), 0x00);
  EXPECT_EQ(commands[1].Opcode(), 0x12);
  EXPECT_EQ(commands[3].Opcode(), 0xFF);
  EXPECT_EQ(commands[4].cdb[2], 0x8C);
  EXPECT_EQ(commands[5].cdb[2], 0x8C);
  // Both page reads carry 0x8C in byte 2, so byte 5 is checked as well for the service page.
  EXPECT_EQ(commands[5].cdb[5], 0x00);
}

TEST_F(InProcessDriver, TransferSizeOfTheModel) {
  ASSERT_EQ(VdxProbeCore(NewDevice("KT-70")), 0);
  VdxOsprin* driver = GetDriver();
  EXPECT_EQ(driver->GetMaxTransferSize(), 65504u);  // IQelSti answers 65536
  // Another real transport behind the layer: 4194304 stays.
  FakeTransport* big = new FakeTransport;
  big->maxTransfer = 4194304;
  CCommandObject* real = driver->GetPreviousTransport();
  ASSERT_NE(real, nullptr);
  // The layer comes off first, so that SetTransport exchanges the transport beneath it. The call
  // hands back the old transport, which the test deletes; the driver goes on with the fake one.
  driver->RemoveLayer();
  delete driver->SetTransport(big);
  EXPECT_EQ(driver->GetMaxTransferSize(), 4194304u);
  // One below the limit: 72053 falls back to 65504, as 65536 did above, while 72054 is taken as it
  // is.
  big->maxTransfer = 72053;
  EXPECT_EQ(driver->GetMaxTransferSize(), 65504u);
  big->maxTransfer = 72054;
  EXPECT_EQ(driver->GetMaxTransferSize(), 72054u);
}

namespace {
int g_answer = IDNO;
std::string g_question;
// Takes the place of the message box, so the test runs without a user: it keeps caption and text
// for the check and returns the button set in g_answer.
int Answer(void*, const char* text, const char* caption, unsigned) {
  g_question = std::string(caption) + ": " + text;
  return g_answer;
}
}  // namespace

TEST_F(InProcessDriver, InkResetHandlerAsksAndResets) {
  std::shared_ptr<kt_emu::ScannerDevice> device;
  ASSERT_EQ(VdxProbeCore(NewDevice("KT-70", &device)), 0);
  SetMessageBoxHook(&Answer);
  kt_emu::DeviceState state = device->State();
  // Any level other than 100 would do; it makes the later reset visible.
  state.cartridge[10] = 12;
  device->SetState(state);
  device->Recorder().Clear();
  g_answer = IDNO;
  EXPECT_EQ(ResetInkRemainFunc(0, nullptr, 0), 0);
  EXPECT_EQ(g_question, "Confirmation: Did you change the ink cartridge?");
  EXPECT_EQ(device->Recorder().Size(), 0u);  // No changes nothing
  g_answer = IDYES;
  // The handler returns 0 for Yes as for No, so only the device, the driver's member and the
  // recorded send tell the two apart.
  EXPECT_EQ(ResetInkRemainFunc(0, nullptr, 0), 0);
  EXPECT_EQ(device->State().cartridge[10], 100);
  EXPECT_EQ(Member("lInkRemain"), 100);
  std::vector<kt_emu::RecordedCommand> sends = device->Recorder().WithOpcode(0x2A, 0x96);
  ASSERT_EQ(sends.size(), 1u);
  EXPECT_EQ(sends[0].dataOut.size(), 16u);
  // The hook outlives this test's driver, so it is taken out for the tests that follow.
  SetMessageBoxHook(nullptr);
}

TEST(ShortNames, OfTheDriverAndTheDevice) {
  EXPECT_EQ(devcmd::ShortDriverName("Brenvik KT-70"), "KT70");
  EXPECT_EQ(devcmd::ShortDriverName("Brenvik"), "");
  EXPECT_EQ(devcmd::ShortScannerName("BRENVIK KT-40           0100"), "KT40");
  // A vendor name repeated inside the product is dropped too, along with the hyphens and the
  // revision.
  EXPECT_EQ(devcmd::ShortScannerName("BRENVIK BRENVIK-KT-S1   0100"), "KTS1");
  uint8_t inquiry[36] = {};
  // Vendor and product fill bytes 8 to 31 of the INQUIRY data; runs of spaces shrink to one and
  // trailing ones go.
  std::memcpy(inquiry + 8, "BRENVIK KT-70           ", 24);
  EXPECT_EQ(devcmd::CollapseDeviceName(inquiry, 36), "BRENVIK KT-70");
  std::memcpy(inquiry + 8, "BRENVIK   KT - S1       ", 24);
  EXPECT_EQ(devcmd::CollapseDeviceName(inquiry, 36), "BRENVIK KT - S1");
  std::memset(inquiry, 0, sizeof inquiry);
  EXPECT_EQ(devcmd::CollapseDeviceName(inquiry, 36), "");
}

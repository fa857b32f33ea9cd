// The front-ends as programs reach them: IQelSti in process, our sti.dll and wnaspi32.dll
// loaded by name (this test runs with WINEDLLOVERRIDES="sti,wnaspi32=n", so ours beside the
// program win over Wine's), and the device state shared by two processes.
#include <gtest/gtest.h>
#include <windows.h>

#include <dbt.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <thread>

#include "emu_test_util.h"
#include "emulator_host.h"
#include "export_table.h"
#include "host_tools.h"
#include "test_wait.h"
#include "emulated_qelsti.h"
#include "win_test_util.h"
#include "aspi_records.h"
#include "sti_command_block.h"
#include "sti_interfaces.h"

using namespace kt_emu;
using namespace emu_test;

namespace {

const BYTE kInquiry[6] = {0x12, 0, 0, 0, 0x30, 0};
const BYTE kInquiryF0[6] = {0x12, 1, 0xF0, 0, 0x20, 0};
const BYTE kReadService[10] = {0x28, 0, 0x8C, 0, 0, 0, 0, 0, 0x80, 0};
const BYTE kUnknown[6] = {0x0B, 0, 0, 0, 0, 0};
const BYTE kRequestSense[6] = {0x03, 0, 0, 0, 0x0E, 0};
const BYTE* kReadUserPage() {
  static const BYTE cdb[10] = {0x28, 0, 0x8C, 0, 0, 1, 0, 0, 0x80, 0};
  return cdb;
}

// The state folder of every emulated device of this test program (the DLLs read it when they
// make their device).
const std::wstring& StateFolder() {
  static const std::wstring folder = [] {
    std::wstring f = kt_test::MakeTempDir(L"emu-frontends");
    SetEnvironmentVariableW(L"KT_EMULATOR_STATE", f.c_str());
    SetEnvironmentVariableW(L"KT_EMULATOR_MODEL", L"KT-70");
    return f;
  }();
  return folder;
}

std::shared_ptr<ScannerDevice> ReferenceDevice() {
  StateFolder();
  return CreateDevice(SettingsFromEnvironment());
}

// One command through IQelSti: the data, or the sense of a failure.
struct QelReply {
  LONG result;
  std::vector<uint8_t> data;
  std::vector<uint8_t> sense;
};
QelReply QelRead(IQelSti* q, const BYTE* cdb, DWORD length) {
  QelReply r;
  r.data.assign(length, 0);
  r.result = q->ExecRead(cdb, r.data.data(), length);
  if (r.result) {
    r.sense.assign(14, 0);
    q->GetSense(r.sense.data(), 14);
  }
  return r;
}

class Library {
 public:
  explicit Library(const wchar_t* name) : h_(LoadLibraryW(name)) {}
  ~Library() {
    if (h_) FreeLibrary(h_);
  }
  HMODULE get() const { return h_; }
  template <typename F>
  F Get(const char* name) const {
    return reinterpret_cast<F>(GetProcAddress(h_, name));
  }

 private:
  HMODULE h_;
};

std::wstring Quoted(const std::wstring& s) { return L"\"" + s + L"\""; }

}  // namespace

TEST(EmulatorQelSti, CommandsAndSense) {
  auto device = std::make_shared<ScannerDevice>(*FindProfile("KT-S1"));
  IQelSti* q = CreateEmulatedQelSti(device);
  ASSERT_NE(q, nullptr);
  EXPECT_EQ(q->Lock(5000), 0);
  QelReply inquiry = QelRead(q, kInquiry, 48);
  ASSERT_EQ(inquiry.result, 0);
  EXPECT_EQ(Slice(inquiry.data, 8, 13), Text("BRENVIK KT-S1"));
  // A failure: nonzero, and GetSense gives the fixed-format sense.
  QelReply bad = QelRead(q, kUnknown, 0);
  EXPECT_EQ(bad.result, kQelStiCheckCondition);
  EXPECT_EQ(bad.sense, SenseBytes(5, 0x20, 0));
  // The CDB length of a read follows from the operation code; ExecNone carries it.
  EXPECT_EQ(q->ExecNone(kUnknown, 6), kQelStiCheckCondition);
  const BYTE tur[6] = {0};
  EXPECT_EQ(q->ExecNone(tur, 6), 0);
  EXPECT_EQ(device->Recorder().Entries().back().cdb, B({0, 0, 0, 0, 0, 0}));
  BYTE window[52] = {};
  const BYTE setWindow[10] = {0x24, 0, 0, 0, 0, 0, 0, 0, 52, 0};
  EXPECT_EQ(q->ExecWrite(setWindow, window, 52), kQelStiCheckCondition);  // a zero window is refused
  BYTE sense[14];
  q->GetSense(sense, 14);
  EXPECT_EQ(std::vector<uint8_t>(sense, sense + 14), SenseBytes(5, 0x26, 0));
  // A device that is gone: failure, with a not-ready sense.
  device->SetGone(true);
  QelReply gone = QelRead(q, kInquiry, 48);
  EXPECT_EQ(gone.result, kQelStiNoDevice);
  EXPECT_EQ(gone.sense, SenseBytes(2, 0x04, 0x01));
  EXPECT_EQ(q->ExecRead(nullptr, sense, 14), kQelStiBadArgument);
  EXPECT_EQ(q->Unlock(), 0);
  q->Release();
}

TEST(EmulatorSti, DeviceListCreateLockAndEscape) {
  StateFolder();
  Library sti(L"sti.dll");
  ASSERT_NE(sti.get(), nullptr);
  ASSERT_NE(sti.Get<void*>("KtEmulatorDevice"), nullptr) << "Wine's own sti.dll was loaded";
  auto create = sti.Get<HRESULT(__stdcall*)(HINSTANCE, DWORD, IStillImageW**, LPUNKNOWN)>("StiCreateInstanceW");
  ASSERT_NE(create, nullptr);
  IStillImageW* still = nullptr;
  ASSERT_EQ(create(GetModuleHandleW(nullptr), 2, &still, nullptr), S_OK);
  DWORD count = 0;
  void* list = nullptr;
  ASSERT_EQ(still->GetDeviceList(0, 0, &count, &list), S_OK);
  ASSERT_EQ(count, 1u);
  auto* info = static_cast<STI_DEVICE_INFORMATION_W*>(list);
  EXPECT_EQ(std::wstring(info->pszLocalName), L"BRENVIK KT-70 USB");
  std::wstring internalName = info->szDeviceInternalName;
  LocalFree(list);
  IStiDeviceW* dev = nullptr;
  EXPECT_NE(still->CreateDevice(const_cast<LPWSTR>(L"NoSuchDevice"), 3, &dev, nullptr), S_OK);
  ASSERT_EQ(still->CreateDevice(&internalName[0], 3, &dev, nullptr), S_OK);
  ASSERT_EQ(dev->LockDevice(60000), S_OK);

  // The reference: the same model through IQelSti.
  IQelSti* q = CreateEmulatedQelSti(ReferenceDevice());
  // Native command block: INQUIRY, the vendor page, the service page.
  for (const BYTE* cdb : {kInquiry, kInquiryF0, kReadService}) {
    DWORD length = cdb[0] == 0x28 ? 128 : cdb[4];
    std::vector<uint8_t> data(length, 0);
    DWORD status[17] = {0};
    STI_CDB_BLOCK block{};
    block.direction = 1;
    std::memcpy(block.cdb, cdb, CdbLengthOf(cdb[0]));
    block.cdbLength = static_cast<WORD>(CdbLengthOf(cdb[0]));
    block.dataLength = length;
    block.data = data.data();
    block.statusArea = status;
    ASSERT_EQ(dev->Escape(STI_ESC_EXEC_CDB, &block, 0, nullptr, 0, nullptr), S_OK);
    EXPECT_EQ(status[0], STI_STATUS_DONE);
    QelReply ref = QelRead(q, cdb, length);
    ASSERT_EQ(ref.result, 0);
    EXPECT_EQ(data, ref.data) << HexBytes(cdb, 6);
  }
  // Packed form: input block of 28 bytes for a read, output of 68 + the data.
  std::vector<uint8_t> in(28, 0), out(68 + 48, 0x62);
  in[0] = 1;
  std::memcpy(&in[4], kInquiry, 6);
  in[14] = 6;
  in[20] = 48;
  DWORD actual = 0;
  ASSERT_EQ(dev->Escape(STI_ESC_EXEC_CDB, in.data(), 28, out.data(), static_cast<DWORD>(out.size()), &actual), S_OK);
  EXPECT_EQ(actual, 68u + 48);
  EXPECT_EQ(out[0], 1);
  EXPECT_EQ(std::vector<uint8_t>(out.begin() + 68, out.end()), QelRead(q, kInquiry, 48).data);
  // Packed writes: the data follows the 24-byte header (a block of 28 bytes for up to 4 bytes).
  std::vector<uint8_t> user = QelRead(q, kReadUserPage(), 128).data;
  user[100] = 0xA5;
  std::vector<uint8_t> write(24 + 128, 0);
  write[0] = 2;
  const BYTE sendUser[10] = {0x2A, 0, 0x8C, 0, 0, 1, 0, 0, 0x80, 0};
  std::memcpy(&write[4], sendUser, 10);
  write[14] = 10;
  write[20] = 128;
  std::memcpy(&write[24], user.data(), 128);
  std::vector<uint8_t> status72(72, 0);
  ASSERT_EQ(dev->Escape(STI_ESC_EXEC_CDB, write.data(), static_cast<DWORD>(write.size()), status72.data(), 72, &actual),
            S_OK);
  EXPECT_EQ(status72[0], 1);
  EXPECT_EQ(QelRead(q, kReadUserPage(), 128).data, user);  // the reference device shares the state
  std::vector<uint8_t> discard(28, 0);
  discard[0] = 2;
  discard[4] = 0xC4, discard[8] = 1;
  discard[14] = 6;
  discard[20] = 1;
  ASSERT_EQ(dev->Escape(STI_ESC_EXEC_CDB, discard.data(), 28, status72.data(), 72, &actual), S_OK);
  EXPECT_EQ(status72[0], 1);
  // A failing command: status 2, then REQUEST SENSE (as the driver sends it) has the sense.
  DWORD status[17] = {0};
  STI_CDB_BLOCK block{};
  std::memcpy(block.cdb, kUnknown, 6);
  block.cdbLength = 6;
  block.statusArea = status;
  ASSERT_EQ(dev->Escape(STI_ESC_EXEC_CDB, &block, 0, nullptr, 0, nullptr), S_OK);
  EXPECT_EQ(status[0], STI_STATUS_CHECK_CONDITION);
  std::vector<uint8_t> sense(14, 0);
  block = STI_CDB_BLOCK{};
  block.direction = 1;
  std::memcpy(block.cdb, kRequestSense, 6);
  block.cdbLength = 6;
  block.dataLength = 14;
  block.data = sense.data();
  block.statusArea = status;
  ASSERT_EQ(dev->Escape(STI_ESC_EXEC_CDB, &block, 0, nullptr, 0, nullptr), S_OK);
  EXPECT_EQ(status[0], STI_STATUS_DONE);
  EXPECT_EQ(sense, SenseBytes(5, 0x20, 0));
  EXPECT_EQ(sense, QelRead(q, kUnknown, 0).sense);
  // The other escapes of the open: interface type, set value, device path; no interrupt pipe.
  DWORD type = 0;
  EXPECT_EQ(dev->Escape(STI_ESC_GET_INTERFACE_TYPE, &type, 0, nullptr, 0, nullptr), S_OK);
  EXPECT_EQ(type, 1u);
  EXPECT_EQ(dev->Escape(STI_ESC_SET_VALUE, reinterpret_cast<void*>(1), 0, nullptr, 0, nullptr), S_OK);
  char path[64] = {};
  EXPECT_EQ(dev->Escape(STI_ESC_GET_DEVICE_INFO, nullptr, 0, path, 64, &actual), S_OK);
  EXPECT_STRNE(path, "");
  DWORD record[5] = {4, 0, 0, 0, 0};
  EXPECT_NE(dev->Escape(STI_ESC_INTERRUPT_IN, record, 0, nullptr, 0, nullptr), S_OK);
  // The device as the DLL holds it: its recorder saw the commands.
  auto* inner = static_cast<ScannerDevice*>(sti.Get<void*(__stdcall*)()>("KtEmulatorDevice")());
  ASSERT_NE(inner, nullptr);
  EXPECT_EQ(inner->Recorder().WithOpcode(0x12).size(), 3u);
  // A device that disappears: the escape fails and the list is empty.
  inner->SetGone(true);
  EXPECT_EQ(dev->Escape(STI_ESC_EXEC_CDB, &block, 0, nullptr, 0, nullptr),
            HRESULT_FROM_WIN32(ERROR_DEVICE_NOT_CONNECTED));
  ASSERT_EQ(still->GetDeviceList(0, 0, &count, &list), S_OK);
  EXPECT_EQ(count, 0u);
  LocalFree(list);
  inner->SetGone(false);
  EXPECT_EQ(dev->UnLockDevice(), S_OK);
  dev->Release();
  still->Release();
  q->Release();
}

// A program that lets the still-image service go and takes it again (the driver ended and
// probed anew) finds the hopper as it was left: what was fed stays fed.
TEST(EmulatorSti, TheHopperKeepsWhatWasLeftWhenTheServiceComesBack) {
  StateFolder();
  if (GetModuleHandleW(L"sti.dll")) GTEST_SKIP() << "sti.dll is held loaded by this program";
  const uint8_t load[10] = {0x31, 1, 0, 0, 0, 0, 0, 0, 0, 0}, unload[10] = {0x31, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  size_t left = 0;
  {
    Library sti(L"sti.dll");
    auto* device = static_cast<ScannerDevice*>(sti.Get<void*(__stdcall*)()>("KtEmulatorDevice")());
    ASSERT_NE(device, nullptr);
    device->LoadHopper(std::vector<DocumentSpec>(4));
    ASSERT_EQ(device->Execute(load, 10, Direction::None, nullptr, 0).status, ExecStatus::Good);
    ASSERT_EQ(device->Execute(unload, 10, Direction::None, nullptr, 0).status, ExecStatus::Good);
    left = device->HopperCount();
    EXPECT_EQ(left, 3u);
  }
  if (GetModuleHandleW(L"sti.dll")) GTEST_SKIP() << "sti.dll stayed loaded";
  Library sti(L"sti.dll");
  auto* device = static_cast<ScannerDevice*>(sti.Get<void*(__stdcall*)()>("KtEmulatorDevice")());
  ASSERT_NE(device, nullptr);
  EXPECT_EQ(device->HopperCount(), left);
}

TEST(EmulatorSti, DeviceLockIsSharedBetweenObjects) {
  StateFolder();
  Library sti(L"sti.dll");
  auto create = sti.Get<HRESULT(__stdcall*)(HINSTANCE, DWORD, IStillImageW**, LPUNKNOWN)>("StiCreateInstanceW");
  ASSERT_NE(create, nullptr);
  IStillImageW* still = nullptr;
  ASSERT_EQ(create(nullptr, 2, &still, nullptr), S_OK);
  IStiDeviceW *a = nullptr, *b = nullptr;
  wchar_t name[] = L"KtEmulator\\0000";
  ASSERT_EQ(still->CreateDevice(name, 3, &a, nullptr), S_OK);
  ASSERT_EQ(still->CreateDevice(name, 3, &b, nullptr), S_OK);
  ASSERT_EQ(a->LockDevice(1000), S_OK);
  ASSERT_EQ(a->LockDevice(1000), S_OK);  // nested
  // Another thread (the way another process would) cannot take the lock while it is held.
  HRESULT other = S_OK;
  std::thread t([&] { other = b->LockDevice(0); });
  t.join();
  EXPECT_EQ(other, HRESULT_FROM_WIN32(ERROR_SHARING_VIOLATION));
  EXPECT_EQ(a->UnLockDevice(), S_OK);
  EXPECT_EQ(a->UnLockDevice(), S_OK);
  std::thread t2([&] {
    other = b->LockDevice(0);
    if (other == S_OK) b->UnLockDevice();
  });
  t2.join();
  EXPECT_EQ(other, S_OK);
  a->Release();
  b->Release();
  still->Release();
}

TEST(EmulatorAspi, SupportInfoInquiryAndCommands) {
  StateFolder();
  Library aspi(L"wnaspi32.dll");
  ASSERT_NE(aspi.get(), nullptr);
  ASSERT_NE(aspi.Get<void*>("KtEmulatorDevice"), nullptr) << "Wine's own wnaspi32.dll was loaded";
  auto support = aspi.Get<DWORD(__cdecl*)()>("GetASPI32SupportInfo");
  auto send = aspi.Get<DWORD(__cdecl*)(void*)>("SendASPI32Command");
  ASSERT_TRUE(support && send);
  EXPECT_EQ(support(), 0x0101u);  // completed, one adapter
  SRB_HAInquiry ha{};
  ha.SRB_Cmd = SC_HA_INQUIRY;
  EXPECT_EQ(send(&ha), SS_COMP);
  DWORD maxTransfer, units;
  std::memcpy(&maxTransfer, ha.HA_Unique + 4, 4);
  std::memcpy(&units, ha.HA_Unique + 8, 4);
  EXPECT_EQ(maxTransfer, 65536u);
  EXPECT_EQ((units - 1) * 4096, 65536u);
  // The file version the transport compares with "4.50".
  wchar_t path[MAX_PATH];
  GetModuleFileNameW(aspi.get(), path, MAX_PATH);
  DWORD handle = 0, size = GetFileVersionInfoSizeW(path, &handle);
  ASSERT_GT(size, 0u);
  std::vector<BYTE> version(size);
  ASSERT_TRUE(GetFileVersionInfoW(path, 0, size, version.data()));
  wchar_t* text = nullptr;
  UINT len = 0;
  ASSERT_TRUE(VerQueryValueW(version.data(), L"\\StringFileInfo\\040904B0\\FileVersion", reinterpret_cast<void**>(&text), &len));
  EXPECT_EQ(std::wstring(text), L"4.60");

  IQelSti* q = CreateEmulatedQelSti(ReferenceDevice());
  HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  auto exec = [&](BYTE target, const BYTE* cdb, std::vector<uint8_t>& data, BYTE dir) {
    SRB_ExecSCSICmd s{};
    s.SRB_Cmd = SC_EXEC_SCSI_CMD;
    s.SRB_Flags = static_cast<BYTE>(dir | SRB_EVENT_NOTIFY);
    s.SRB_Target = target;
    s.SRB_BufLen = static_cast<DWORD>(data.size());
    s.SRB_BufPointer = data.empty() ? nullptr : data.data();
    s.SRB_SenseLen = 14;
    s.SRB_CDBLen = static_cast<BYTE>(CdbLengthOf(cdb[0]) ? CdbLengthOf(cdb[0]) : 6);
    s.SRB_PostProc = event;
    std::memcpy(s.CDBByte, cdb, s.SRB_CDBLen);
    ResetEvent(event);
    DWORD r = send(&s);
    EXPECT_EQ(r, s.SRB_Status);
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);
    return s;
  };
  for (const BYTE* cdb : {kInquiry, kInquiryF0, kReadService}) {
    std::vector<uint8_t> data(cdb[0] == 0x28 ? 128 : cdb[4]);
    SRB_ExecSCSICmd s = exec(0, cdb, data, SRB_DIR_IN);
    EXPECT_EQ(s.SRB_Status, SS_COMP);
    EXPECT_EQ(s.SRB_HaStat, 0);
    EXPECT_EQ(data, QelRead(q, cdb, static_cast<DWORD>(data.size())).data) << HexBytes(cdb, 6);
  }
  std::vector<uint8_t> none;
  SRB_ExecSCSICmd s = exec(0, kUnknown, none, SRB_DIR_IN);
  EXPECT_EQ(s.SRB_Status, SS_ERR);
  EXPECT_EQ(std::vector<uint8_t>(s.SenseArea, s.SenseArea + 14), QelRead(q, kUnknown, 0).sense);
  const BYTE tur[6] = {0};
  EXPECT_EQ(exec(0, tur, none, SRB_DIR_IN).SRB_Status, SS_COMP);
  // Only target 0 of adapter 0 answers: the transport's search meets empty addresses.
  std::vector<uint8_t> data(36);
  EXPECT_EQ(exec(1, kInquiry, data, SRB_DIR_IN).SRB_Status, SS_NO_DEVICE);
  auto* inner = static_cast<ScannerDevice*>(aspi.Get<void*(__stdcall*)()>("KtEmulatorDevice")());
  inner->SetGone(true);
  EXPECT_EQ(exec(0, kInquiry, data, SRB_DIR_IN).SRB_Status, SS_NO_DEVICE);
  inner->SetGone(false);
  EXPECT_EQ(exec(0, tur, none, SRB_DIR_IN).SRB_Status, SS_ERR);  // restarted: unit attention
  EXPECT_EQ(exec(0, tur, none, SRB_DIR_IN).SRB_Status, SS_COMP);
  BYTE rescan[8] = {SC_RESCAN_SCSI_BUS, 0, 0};
  EXPECT_EQ(send(rescan), SS_COMP);
  rescan[2] = 3;
  EXPECT_EQ(send(rescan), SS_INVALID_HA);
  CloseHandle(event);
  q->Release();
}

TEST(EmulatorState, TwoProcessesShareTheDeviceState) {
  // Each process has its own emulated device; the serial number and the counters live in the
  // state folder.
  std::wstring folder = kt_test::MakeTempDir(L"emu-two-processes");
  HostSettings settings{"KT-40", "", folder};
  SetEnvironmentVariableW(L"KT_EMULATOR_STATE", folder.c_str());
  SetEnvironmentVariableW(L"KT_EMULATOR_MODEL", L"KT-40");
  std::wstring tool = Quoted(kt_test::BinPath(L"ktemu.exe"));
  std::string out;
  ASSERT_EQ(RunChild(tool + L" serial WRITTEN-BY-A", &out), 0) << out;
  EXPECT_EQ(out.substr(0, 12), "WRITTEN-BY-A");
  // This process reads it through IQelSti.
  IQelSti* q = CreateEmulatedQelSti(CreateDevice(settings));
  QelReply page = QelRead(q, kReadService, 128);
  EXPECT_EQ(Slice(page.data, 108, 13), Text(std::string("WRITTEN-BY-A\0", 13)));
  // And the other way round.
  page.data[108] = 'B';
  const BYTE send[10] = {0x2A, 0, 0x8C, 0, 0, 0, 0, 0, 0x80, 0};
  ASSERT_EQ(q->ExecWrite(send, page.data.data(), 128), 0);
  ASSERT_EQ(RunChild(tool + L" serial", &out), 0);
  EXPECT_EQ(out.substr(0, 12), "BRITTEN-BY-A");
  // Two processes feeding at once: the named mutex keeps every count.
  uint32_t before = GetBE(QelRead(q, kReadService, 128).data.data() + 4, 4);
  std::string out1, out2;
  std::thread a([&] { RunChild(tool + L" feed 40", &out1); });
  std::thread b([&] { RunChild(tool + L" feed 40", &out2); });
  a.join();
  b.join();
  EXPECT_EQ(out1.substr(0, 7), "fed 40\r");
  EXPECT_EQ(out2.substr(0, 7), "fed 40\r");
  EXPECT_EQ(GetBE(QelRead(q, kReadService, 128).data.data() + 4, 4), before + 80);
  q->Release();
  SetEnvironmentVariableW(L"KT_EMULATOR_STATE", StateFolder().c_str());
  SetEnvironmentVariableW(L"KT_EMULATOR_MODEL", L"KT-70");
}

namespace {
// The device-change messages a top-level window of this process receives.
struct ChangeLog {
  kt_test::Monitor monitor;
  std::vector<std::pair<WPARAM, std::string>> seen;
};
ChangeLog* g_changes = nullptr;

LRESULT CALLBACK ChangeWindowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg == WM_DEVICECHANGE && g_changes) {
    std::string name;
    const auto* header = reinterpret_cast<const DEV_BROADCAST_HDR*>(lParam);
    if (wParam == DBT_DEVICEARRIVAL && header && header->dbch_devicetype == DBT_DEVTYP_DEVICEINTERFACE)
      name = reinterpret_cast<const DEV_BROADCAST_DEVICEINTERFACE_A*>(lParam)->dbcc_name;
    g_changes->monitor.Update([&] { g_changes->seen.emplace_back(wParam, name); });
    return TRUE;
  }
  return DefWindowProcA(hwnd, msg, wParam, lParam);
}

uint32_t SensorWord(IStiDeviceW* dev) {
  BYTE data[4] = {};
  DWORD status[17] = {0};
  STI_CDB_BLOCK block{};
  const BYTE cdb[10] = {0xFF, 0, 0x52, 0, 0, 0, 0, 0, 4, 0};
  block.direction = 1;
  std::memcpy(block.cdb, cdb, 10);
  block.cdbLength = 10;
  block.dataLength = 4;
  block.data = data;
  block.statusArea = status;
  if (dev->Escape(STI_ESC_EXEC_CDB, &block, 0, nullptr, 0, nullptr) != S_OK || status[0] != STI_STATUS_DONE) return ~0u;
  return GetBE(data, 4);
}
}  // namespace

// What `ktemu` writes to the state folder's line file reaches the still-image front-end of
// another process: the door bit, the device pulled out, and its arrival when plugged in again.
TEST(EmulatorSti, TheLineFileDrivesTheSensorsAndTheConnection) {
  StateFolder();
  // From here on the still-image service of this program stays loaded and announces arrivals.
  SetEnvironmentVariableW(L"KT_EMULATOR_ANNOUNCE", L"1");
  Library sti(L"sti.dll");
  auto create = sti.Get<HRESULT(__stdcall*)(HINSTANCE, DWORD, IStillImageW**, LPUNKNOWN)>("StiCreateInstanceW");
  ASSERT_NE(create, nullptr);
  IStillImageW* still = nullptr;
  ASSERT_EQ(create(GetModuleHandleW(nullptr), 2, &still, nullptr), S_OK);
  IStiDeviceW* dev = nullptr;
  ASSERT_EQ(still->CreateDevice(const_cast<LPWSTR>(L"KtEmulator\\0000"), 3, &dev, nullptr), S_OK);
  ChangeLog changes;
  g_changes = &changes;
  HWND window = nullptr;
  HANDLE ready = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  std::thread ui([&] {
    WNDCLASSA wc = {};
    wc.lpfnWndProc = ChangeWindowProc;
    wc.hInstance = GetModuleHandleA(nullptr);
    wc.lpszClassName = "KtLineProbe";
    RegisterClassA(&wc);
    window = CreateWindowA("KtLineProbe", "probe", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr, wc.hInstance, nullptr);
    SetEvent(ready);
    MSG msg;
    while (GetMessageA(&msg, nullptr, 0, 0) > 0) DispatchMessageA(&msg);
    DestroyWindow(window);
  });
  ASSERT_TRUE(kt_test::Awaited(ready, "the probe window"));
  ASSERT_NE(nullptr, window);
  const std::wstring tool = Quoted(kt_test::BinPath(L"ktemu.exe"));
  std::string out;
  ASSERT_EQ(RunChild(tool + L" door open", &out), 0) << out;
  EXPECT_TRUE(kt_test::AwaitedState([&] { return (SensorWord(dev) & (1u << 26)) != 0; }, "the door open"));
  ASSERT_EQ(RunChild(tool + L" cover open", &out), 0) << out;
  ASSERT_EQ(RunChild(tool + L" door closed", &out), 0) << out;
  EXPECT_TRUE(kt_test::AwaitedState([&] { return (SensorWord(dev) & ((1u << 26) | (1u << 2))) == (1u << 2); },
                                    "the door closed, the cover open"));
  ASSERT_EQ(RunChild(tool + L" cover closed", &out), 0) << out;
  ASSERT_EQ(RunChild(tool + L" unplug", &out), 0) << out;
  auto listed = [&] {
    DWORD count = 0;
    void* list = nullptr;
    if (still->GetDeviceList(0, 0, &count, &list) != S_OK) return ~0u;
    LocalFree(list);
    return unsigned(count);
  };
  EXPECT_TRUE(kt_test::AwaitedState([&] { return listed() == 0; }, "the device pulled out"));
  ASSERT_EQ(RunChild(tool + L" plug 1a7c 0040", &out), 0) << out;
  // Our arrival, with the ids, then the change of the device nodes (the window may hear others).
  EXPECT_TRUE(changes.monitor.Await(
      [&] {
        bool arrival = false;
        for (const auto& change : changes.seen) {
          if (change.first == DBT_DEVICEARRIVAL && change.second.find("Vid_1a7c&Pid_0040") != std::string::npos)
            arrival = true;
          else if (arrival && change.first == DBT_DEVNODES_CHANGED)
            return true;
        }
        return false;
      },
      "the arrival"));
  EXPECT_EQ(1u, listed());
  ASSERT_EQ(RunChild(tool + L" plug 1a7c 0", &out), 0) << out;  // the model's ids again
  PostMessageA(window, WM_QUIT, 0, 0);
  ui.join();
  g_changes = nullptr;
  CloseHandle(ready);
  dev->Release();
  still->Release();
}

namespace {
// One command through the still-image device: its status word (STI_STATUS_DONE when good).
DWORD StiExec(IStiDeviceW* dev, const std::vector<uint8_t>& cdb, DWORD direction, std::vector<uint8_t>* data) {
  DWORD status[17] = {0};
  STI_CDB_BLOCK block{};
  block.direction = direction;
  std::memcpy(block.cdb, cdb.data(), cdb.size());
  block.cdbLength = static_cast<WORD>(cdb.size());
  block.dataLength = data ? static_cast<DWORD>(data->size()) : 0;
  block.data = data ? data->data() : nullptr;
  block.statusArea = status;
  if (dev->Escape(STI_ESC_EXEC_CDB, &block, 0, nullptr, 0, nullptr) != S_OK) return ~0u;
  return status[0];
}

// "aa bb ...\n" lines, 16 bytes each, as `ktemu bank1` and `ktemu parameter` print them.
std::string HexLines(const std::vector<uint8_t>& bytes) {
  std::string out;
  char two[4];
  for (size_t i = 0; i < bytes.size(); ++i) {
    std::snprintf(two, sizeof two, "%02x", bytes[i]);
    out += two;
    out += (i % 16 == 15 || i + 1 == bytes.size()) ? "\r\n" : " ";
  }
  return out;
}
}  // namespace

// What `ktemu` reads back is what the device holds after another process changed it, and what it
// sets (the 16 V supply) is what the device then reports: the power LED's blinking, the user
// settings page, a vendor parameter, the imprinter's supply.
TEST(EmulatorSti, TheCommandLineToolReadsBackAndSets) {
  StateFolder();
  Library sti(L"sti.dll");
  auto create = sti.Get<HRESULT(__stdcall*)(HINSTANCE, DWORD, IStillImageW**, LPUNKNOWN)>("StiCreateInstanceW");
  ASSERT_NE(create, nullptr);
  IStillImageW* still = nullptr;
  ASSERT_EQ(create(GetModuleHandleW(nullptr), 2, &still, nullptr), S_OK);
  IStiDeviceW* dev = nullptr;
  ASSERT_EQ(still->CreateDevice(const_cast<LPWSTR>(L"KtEmulator\\0000"), 3, &dev, nullptr), S_OK);
  const std::wstring tool = Quoted(kt_test::BinPath(L"ktemu.exe"));
  std::string out;
  const DWORD in = 1, outgoing = 2;
  StiExec(dev, {0, 0, 0, 0, 0, 0}, 0, nullptr);  // a unit attention left by an earlier test, if any
  ASSERT_EQ(StiExec(dev, {0, 0, 0, 0, 0, 0}, 0, nullptr), DWORD(STI_STATUS_DONE));
  // Blinking: set and cleared by the LED command, told by `ktemu blink`.
  struct Blink {
    uint8_t bits;
    const char* told;
  } blinks[] = {{0x02, "blinking\r\n"}, {0x00, "steady\r\n"}, {0x02, "blinking\r\n"}, {0x00, "steady\r\n"}};
  for (const Blink& b : blinks) {
    std::vector<uint8_t> led = {0, 0, b.bits, 0, 0, 0, 0, 0};
    ASSERT_EQ(StiExec(dev, {0x2A, 0, 0x84, 0, 0, 0, 0, 0, 8, 0}, outgoing, &led), DWORD(STI_STATUS_DONE));
    ASSERT_EQ(RunChild(tool + L" blink", &out), 0) << out;
    EXPECT_EQ(b.told, out);
  }
  // The user settings page: one byte changed, the whole page printed.
  std::vector<uint8_t> user(128, 0);
  ASSERT_EQ(StiExec(dev, {0x28, 0, 0x8C, 0, 0, 1, 0, 0, 0x80, 0}, in, &user), DWORD(STI_STATUS_DONE));
  user[77] = uint8_t(user[77] ^ 0x5A);
  ASSERT_EQ(StiExec(dev, {0x2A, 0, 0x8C, 0, 0, 1, 0, 0, 0x80, 0}, outgoing, &user), DWORD(STI_STATUS_DONE));
  ASSERT_EQ(RunChild(tool + L" bank1", &out), 0) << out;
  EXPECT_EQ(HexLines(user), out);
  // A parameter written under its write number is read back under its read number.
  std::vector<uint8_t> regist = {0x12, 0x34, 0x56, 0x78};
  ASSERT_EQ(StiExec(dev, {0xFF, 0, 0x80, 0, 0, 191, 0, 0, 4, 0}, outgoing, &regist), DWORD(STI_STATUS_DONE));
  ASSERT_EQ(RunChild(tool + L" parameter 190", &out), 0) << out;
  EXPECT_EQ("12 34 56 78\r\n", out);
  EXPECT_EQ(1, RunChild(tool + L" parameter 191", &out));  // a write number holds nothing
  EXPECT_EQ("no such parameter\r\n", out);
  // The 16 V supply: byte 2 bit 7 of the imprinter status while it is off.
  auto noSupply = [&] {
    std::vector<uint8_t> status(10, 0);
    if (StiExec(dev, {0xFF, 0, 0xD6, 0, 0, 0, 0, 0, 10, 0}, in, &status) != STI_STATUS_DONE) return -1;
    return (status[2] & 0x80) ? 1 : 0;
  };
  EXPECT_EQ(0, noSupply());
  ASSERT_EQ(RunChild(tool + L" 16v off", &out), 0) << out;
  EXPECT_TRUE(kt_test::AwaitedState([&] { return noSupply() == 1; }, "the supply off"));
  ASSERT_EQ(RunChild(tool + L" 16v", &out), 0) << out;
  EXPECT_EQ("off\r\n", out);
  ASSERT_EQ(RunChild(tool + L" 16v on", &out), 0) << out;
  EXPECT_TRUE(kt_test::AwaitedState([&] { return noSupply() == 0; }, "the supply on"));
  ASSERT_EQ(RunChild(tool + L" 16v", &out), 0) << out;
  EXPECT_EQ("on\r\n", out);
  EXPECT_EQ(2, RunChild(tool + L" 16v maybe", &out));
  dev->Release();
  still->Release();
}

TEST(EmulatorExports, DeliverablesOfBothTrees) {
  const std::map<std::wstring, std::map<std::string, uint16_t>> expected = {
      {L"KtPassThroughVS.dll",
       {{"ExecWrite", 1}, {"ExecRead", 2}, {"ExecNone", 3}, {"CreateVirtualScan", 4}, {"DestroyVirtualScan", 5},
        {"SetDriverInformation", 6}, {"SetSenseData", 7}, {"GetSenseData", 8}, {"SetSimulationMode", 9},
        {"IsSimulationMode", 10}, {"SetNotifyErrorInfo", 11}, {"_SetDriverInformationEx@4", 12}}},
  };
  for (const auto& dll : expected) {
    for (const std::wstring& path : {kt_test::BinPath(dll.first), kt_test::X86BinPath(dll.first)}) {
      if (path.empty()) continue;
      std::vector<kt_test::ExportEntry> entries;
      std::string error;
      ASSERT_TRUE(kt_test::ReadExportTable(path, entries, &error)) << error;
      EXPECT_EQ(kt_test::ExportsByName(entries), dll.second);
    }
  }
  for (const wchar_t* dll : {L"sti.dll", L"wnaspi32.dll"}) {
    for (const std::wstring& path : {kt_test::BinPath(dll), kt_test::X86BinPath(dll)}) {
      if (path.empty()) continue;
      std::vector<kt_test::ExportEntry> entries;
      ASSERT_TRUE(kt_test::ReadExportTable(path, entries));
      std::map<std::string, uint16_t> names = kt_test::ExportsByName(entries);
      if (std::wstring(dll) == L"sti.dll") EXPECT_TRUE(names.count("StiCreateInstanceW"));
      else EXPECT_TRUE(names.count("SendASPI32Command") && names.count("GetASPI32SupportInfo"));
    }
  }
  for (const wchar_t* dll : {L"KtPassThroughVS.dll", L"sti.dll", L"wnaspi32.dll"})
    if (kt_test::X86BinPath(dll).empty()) GTEST_SKIP() << kt_test::kNoX86Build;
}

// Shared by the tests of both layer libraries (KT-S1 and KT-40/KT-70): loading a layer under the
// emulator's layer host, the commands that ready it, the records it is sent, and a batch of
// documents read the way the driver's scan thread reads them.
#pragma once

#include <gtest/gtest.h>
#include <windows.h>
#include <shlobj.h>
#include <tlhelp32.h>

#include <cstdio>
#include <initializer_list>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "emu_test_util.h"
#include "export_table.h"
#include "host_tools.h"
#include "layer_host.h"
#include "win_test_util.h"
#include "window_page.h"

namespace layer_test {

using kt_emu::LayerHost;
using kt_emu::ScannerDevice;

const DWORD kMaxTransfer = 0x10000;
const BYTE kLoad[10] = {0x31, 0x01, 0, 0, 0, 0, 0, 0, 0, 0};
const BYTE kUnload[10] = {0x31, 0, 0, 0, 0, 0, 0, 0, 0, 0};
const BYTE kSetWindow[10] = {0x24, 0, 0, 0, 0, 0, 0, 0, 52, 0};
const BYTE kDefineScanMode[6] = {0xD6, 0x10, 0, 0, 20, 0};

// The driver stand-in run on `layer` (a library of the test's folder) with `args`, over an
// emulated `model` whose state lives in a fresh folder; its exit code, its output in `out`.
inline int RunDriverStandIn(const wchar_t* model, const wchar_t* layer, const wchar_t* args, std::string* out) {
  wchar_t folder[MAX_PATH] = L"", savedModel[32] = L"";
  GetEnvironmentVariableW(L"KT_EMULATOR_STATE", folder, MAX_PATH);
  GetEnvironmentVariableW(L"KT_EMULATOR_MODEL", savedModel, 32);
  const std::wstring state = kt_test::MakeTempDir(L"layer-standin");
  SetEnvironmentVariableW(L"KT_EMULATOR_STATE", state.c_str());
  SetEnvironmentVariableW(L"KT_EMULATOR_MODEL", model);
  const std::wstring cmd = L"\"" + kt_test::BinPath(L"KtDriverStandIn.exe") + L"\" \"" + kt_test::BinPath(layer) +
                           L"\" " + args;
  const int code = emu_test::RunChild(cmd, out);
  SetEnvironmentVariableW(L"KT_EMULATOR_STATE", folder[0] ? folder : nullptr);
  SetEnvironmentVariableW(L"KT_EMULATOR_MODEL", savedModel[0] ? savedModel : nullptr);
  return code;
}

// The layer library `dll` of the test's folder loaded over `device`; with `bind`, the layer that
// `bind` gives the host's entry points instead (a layer linked into the test).
inline std::unique_ptr<LayerHost> LoadLayer(std::shared_ptr<ScannerDevice> device, const wchar_t* dll,
                                            void (*bind)(LayerHost&) = nullptr) {
  auto host = std::make_unique<LayerHost>(std::move(device));
  if (bind) {
    bind(*host);
    return host;
  }
  std::string error;
  EXPECT_TRUE(host->Load(kt_test::BinPath(dll), &error)) << error;
  return host;
}

// Both builds of `dll` export the layer's twelve entry points under their names and ordinals.
inline void ExpectLayerExports(const wchar_t* dll) {
  const std::map<std::string, uint16_t> expected = {
      {"ExecWrite", 1},         {"ExecRead", 2},          {"ExecNone", 3},          {"CreateVirtualScan", 4},
      {"DestroyVirtualScan", 5}, {"SetDriverInformation", 6}, {"SetSenseData", 7},   {"GetSenseData", 8},
      {"SetSimulationMode", 9}, {"IsSimulationMode", 10}, {"SetNotifyErrorInfo", 11}, {"_SetDriverInformationEx@4", 12}};
  int checked = 0;
  for (const std::wstring& path : {kt_test::BinPath(dll), kt_test::X86BinPath(dll)}) {
    if (path.empty()) continue;
    std::vector<kt_test::ExportEntry> entries;
    std::string error;
    ASSERT_TRUE(kt_test::ReadExportTable(path, entries, &error)) << error;
    EXPECT_EQ(kt_test::ExportsByName(entries), expected);
    ++checked;
  }
  EXPECT_GE(checked, 1);
  if (kt_test::X86BinPath(dll).empty()) GTEST_SKIP() << kt_test::kNoX86Build;
}

// Registers and sends the measurement unit (1200), then forgets what the device saw so far.
inline void Ready(ScannerDevice& device, LayerHost& host) {
  ASSERT_EQ(host.Register(kMaxTransfer), 1);
  const BYTE modeSelect[6] = {0x15, 0x10, 0, 0, 12, 0};
  const BYTE unit[12] = {0, 0, 0, 0, 0x03, 6, 0, 0, 0x04, 0xB0, 0, 0};
  ASSERT_EQ(host.Write(modeSelect, unit, 12).code, 0);
  device.Recorder().Clear();
}

// A window record: `width` in 1/1200 inch, 3300 long, 200 dpi both ways.
inline std::vector<BYTE> Window(int id, int width, int composition = 2, int bits = 8) {
  return kt_test::WindowPage(static_cast<uint8_t>(id), 200, static_cast<uint32_t>(width), 3300,
                             static_cast<uint8_t>(composition), static_cast<uint8_t>(bits));
}

// A scan mode page `code` with the given bytes set.
inline std::vector<BYTE> ScanModePage(BYTE code, std::initializer_list<std::pair<int, BYTE>> bytes = {}) {
  std::vector<BYTE> p(20, 0);
  p[4] = code;
  p[5] = 14;
  for (auto& b : bytes) p[b.first] = b.second;
  return p;
}

// The KT-40/KT-70 layer's copy of a device's stored adjustment block with identifier `id`.
inline std::string StoredBlockCopy(uint32_t id) {
  char folder[MAX_PATH] = {0};
  SHGetSpecialFolderPathA(nullptr, folder, CSIDL_APPDATA, TRUE);
  char name[64];
  std::snprintf(name, sizeof name, "\\Brenvik Electronics\\QelVSOsprin\\ShadingAdj%08X.dat", id);
  return std::string(folder) + name;
}

// A KT-40/KT-70 that holds a stored calibration (block `id`, made from its sensor), so that the
// layer's SCAN goes to the documents without calibration scans; an earlier copy is removed.
inline void GiveStoredCalibration(ScannerDevice& device, uint32_t id) {
  DeleteFileA(StoredBlockCopy(id).c_str());
  device.Sensor()->MakeFactoryBlock(id, {200}, 5100, 1200);
}

// A layer over a device of `model` ready for a batch: registered, unit 1/1200 inch, window 0 grey
// at 200 dpi, `docs` documents in the hopper and page 0x32 asking for up to `maxDoc` documents in
// one batch. `beforeRegister` runs on the loaded layer first.
struct LayerBatch {
  std::shared_ptr<ScannerDevice> device;
  std::unique_ptr<LayerHost> host;

  LayerBatch(const char* model, const wchar_t* dll, int docs, int maxDoc, void (*beforeRegister)(LayerHost&) = nullptr,
             void (*bind)(LayerHost&) = nullptr)
      : device(std::make_shared<ScannerDevice>(*kt_emu::FindProfile(model))) {
    host = LoadLayer(device, dll, bind);
    if (beforeRegister) beforeRegister(*host);
    EXPECT_EQ(host->Register(kMaxTransfer), 1);
    const BYTE modeSelect[6] = {0x15, 0x10, 0, 0, 12, 0};
    const BYTE unit[12] = {0, 0, 0, 0, 0x03, 6, 0, 0, 0x04, 0xB0, 0, 0};
    EXPECT_EQ(host->Write(modeSelect, unit, 12).code, 0);
    std::vector<BYTE> w = Window(0, 2400);
    EXPECT_EQ(host->Write(kSetWindow, w.data(), 52).code, 0);
    std::vector<BYTE> page = ScanModePage(0x32, {{10, 0x40}});  // more than one document
    kt_emu::PutBE(&page[12], 2, static_cast<uint32_t>(maxDoc));
    EXPECT_EQ(host->Write(kDefineScanMode, page.data(), 20).code, 0);
    std::vector<kt_emu::DocumentSpec> hopper(docs);
    for (int i = 0; i < docs; ++i) hopper[i].number = i + 1;
    device->LoadHopper(hopper);
    device->Recorder().Clear();
  }

  LayerHost::Outcome Scan() {
    const BYTE scan[6] = {0x1B, 0, 0, 0, 1, 0}, ids[1] = {0};
    return host->Write(scan, ids, 1);
  }

  // Reads one picture the way the driver's scan thread does: READs to the incorrect-length end.
  LayerHost::Outcome ReadPicture(std::vector<BYTE>& picture) {
    picture.clear();
    std::vector<BYTE> buffer(kMaxTransfer);
    for (int i = 0; i < 1000; ++i) {
      BYTE cdb[10] = {0x28, 0, 0, 0, 0, 0, 0, 0, 0, 0};
      kt_emu::PutBE(&cdb[6], 3, kMaxTransfer);
      LayerHost::Outcome o = host->Read(cdb, buffer.data(), kMaxTransfer);
      if (o.code == 0) {
        picture.insert(picture.end(), buffer.begin(), buffer.end());
        continue;
      }
      if (o.Ili()) picture.insert(picture.end(), buffer.begin(), buffer.begin() + (kMaxTransfer - o.sense.Information()));
      return o;
    }
    return LayerHost::Outcome();
  }
};

// Threads of this process, to see that a batch leaves none behind.
inline size_t ThreadCount() {
  HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
  if (snap == INVALID_HANDLE_VALUE) return 0;
  THREADENTRY32 t{};
  t.dwSize = sizeof t;
  size_t n = 0;
  for (BOOL more = Thread32First(snap, &t); more; more = Thread32Next(snap, &t))
    if (t.th32OwnerProcessID == GetCurrentProcessId()) ++n;
  CloseHandle(snap);
  return n;
}

}  // namespace layer_test

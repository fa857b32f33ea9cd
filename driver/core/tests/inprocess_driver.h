// The driver object in this process on the emulator's IQelSti: a fixture with the driver
// library's folder (the unit texts and the emulator's pass-through layer under both layer names),
// injected waits, and emulated devices that live as long as the test.
#pragma once
#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "driver_module.h"
#include "driver_process.h"
#include "vdx_driver.h"
#include "vdx_exports.h"
#include "emulator_host.h"
#include "export_table.h"
#include "host_tools.h"
#include "emulated_qelsti.h"
#include "thread_waits.h"
#include "hang_guard.h"

// The driver library's folder for these tests: the unit texts and the emulator's pass-through
// layer under both layer names.
class InProcessDriver : public testing::Test {
 protected:
  void SetUp() override {
    folder = kt_test::MakeTempDir(L"driver-inproc");
    CopyFileW(kt_test::BinPath(L"kt_test_layer.dll").c_str(), (folder + L"\\anchor.dll").c_str(), FALSE);
    for (const wchar_t* name : {L"QelVSOsprin.DLL", L"QelVSSkerin.DLL"})
      CopyFileW(kt_test::BinPath(L"KtPassThroughVS.dll").c_str(), (folder + L"\\" + name).c_str(), FALSE);
    anchor = LoadLibraryW((folder + L"\\anchor.dll").c_str());
    ASSERT_NE(anchor, nullptr);
    SetDriverModule(anchor);
    saved = GetWaits();
    GetWaits().sleep = &SleepHook;
    s_gate = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    s_openOnSleep = true;
    s_sleeps = 0;
  }
  void TearDown() override {
    SetEvent(s_gate);
    VdxTerminate();
    GetWaits() = saved;
    SetDriverModule(nullptr);
    FreeLibrary(anchor);
    for (IQelSti* q : devices) q->Release();
    CloseHandle(s_gate);
    kt_test::RemoveTree(folder);
    for (const std::wstring& f : folders) kt_test::RemoveTree(f);
  }
  IQelSti* NewDevice(const char* model, std::shared_ptr<kt_emu::ScannerDevice>* out = nullptr) {
    std::wstring state = kt_test::MakeTempDir(L"inproc-state");
    folders.push_back(state);
    kt_emu::HostSettings settings{model, "", state};
    std::shared_ptr<kt_emu::ScannerDevice> device = kt_emu::CreateDevice(settings);
    if (out) *out = device;
    IQelSti* q = kt_emu::CreateEmulatedQelSti(device);
    devices.push_back(q);
    return q;
  }
  long Member(const char* name) { return GetDriver()->GetMemberLong(name); }

  static void SleepHook(DWORD) {
    ++s_sleeps;
    // The sleep that opens the gate gives the threads it releases their time to end.
    if (!s_openOnSleep || WaitForSingleObject(s_gate, 0) == WAIT_OBJECT_0) return;
    SetEvent(s_gate);
    LetCountedThreadsEnd();
  }
  static DWORD Blocked(void* done) {
    WaitForSingleObject(s_gate, kt_test::HangGuardMs());
    // The driver object is still there for a thread of the driver.
    static_cast<std::atomic<int>*>(done)->store(GetDriver() ? 1 : 2);
    return 0;
  }

  std::wstring folder;
  HMODULE anchor = nullptr;
  VdxWaits saved;
  std::vector<IQelSti*> devices;
  std::vector<std::wstring> folders;
  static inline HANDLE s_gate = nullptr;
  static inline bool s_openOnSleep = true;
  static inline int s_sleeps = 0;
};


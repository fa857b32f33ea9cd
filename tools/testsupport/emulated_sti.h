// The emulated scanner of the emulator's sti.dll when that library is loaded in this process.
#pragma once
#include <windows.h>

namespace kt_emu {
class ScannerDevice;
}

namespace kt_test {

// The device behind the loaded sti.dll (its KtEmulatorDevice export); null without the library.
inline kt_emu::ScannerDevice* EmulatedStiDevice() {
  HMODULE sti = GetModuleHandleA("sti.dll");
  if (!sti) return nullptr;
  auto get = reinterpret_cast<void*(__stdcall*)()>(reinterpret_cast<void*>(GetProcAddress(sti, "KtEmulatorDevice")));
  return get ? static_cast<kt_emu::ScannerDevice*>(get()) : nullptr;
}

}  // namespace kt_test

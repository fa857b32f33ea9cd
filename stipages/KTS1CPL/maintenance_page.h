// KTS1CPL's "Maintenance" page: total count, residual ink and its reset, automatic power-off, and
// the MSR language and HID switch on devices that have them.
#pragma once
#include <windows.h>
#include <prsht.h>

#include "sti_interfaces.h"

extern HINSTANCE g_instance;

BOOL EnumMaintenancePage(STI_DEVICE_INFORMATION_W* info, LPFNADDPROPSHEETPAGE addPage, LPARAM argument);
INT_PTR CALLBACK MaintenancePageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam);

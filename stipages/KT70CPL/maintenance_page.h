// KT70CPL's "Maintenance" page: total count, residual ink and its reset, automatic power-off and
// the maximum document length of a KT-40 or KT-70.
#pragma once
#include <windows.h>
#include <prsht.h>

#include <string>

#include "sti_interfaces.h"

extern HINSTANCE g_instance;

// Adds the page for the device to a property sheet through `addPage`.
BOOL EnumMaintenancePage(STI_DEVICE_INFORMATION_W* info, LPFNADDPROPSHEETPAGE addPage, LPARAM argument);
INT_PTR CALLBACK MaintenancePageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam);

// Text of a string resource in the page's language order: the user's default language, its
// primary language with the default sublanguage, 1033, then the plain lookup. Empty when none.
std::wstring LoadPageString(UINT id);

// The settings dialogs' exports and the driver's dialog operations.
#pragma once
#include <windows.h>

#include "prop_sheet.h"
#include "vdx_api.h"

class VdxDriver;

// The generic driver's settings dialog ("SETDIALOGEX" with the registry switch "ExtendDialog",
// else "SETDIALOG") and a named dialog, modal on the driver's parameters: 0 (OK) or 29 (Cancel);
// any other result throws 27.
int GenericShowSettingsDialog(VdxDriver* driver, HWND parent);
int ShowNamedDialog(VdxDriver* driver, HWND parent, const char* name);
// The model's property sheet, modal or modeless: 0 or 29; other results are thrown.
int ShowSettingsDialog(VdxDriver* driver, HWND parent, const tagDRVDIALOGINFO* info, bool noBasicPage);
int ShowModelessSettings(VdxDriver* driver, HWND parent, tagDRVDIALOGINFO* info, bool noBasicPage);

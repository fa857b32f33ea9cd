// The button functions and event handlers that the settings dialogs' templates name, exported by
// the driver library (the dialogs find them by name).
#pragma once
#include <windows.h>

#include <cstdint>

#include "vdx_api.h"

class CVdxSetting;

// Every window's parameters to their defaults (selector back to 0), then the INI file's
// "Default" section when the file exists.
void SetAllDefaultsAndIni(CVdxSetting* setting);

// The choice of the special-token menu (tests answer it): the command chosen, 0 for none.
typedef int (*VdxMenuChoiceHook)(HMENU menu, HWND button);
void SetMenuChoiceHook(VdxMenuChoiceHook hook);
// The save-file dialog of the imprint bitmap (tests answer it): true with a path.
typedef bool (*VdxFileChoiceHook)(HWND owner, char* path, unsigned size);
void SetFileChoiceHook(VdxFileChoiceHook hook);

// The About callback a modal sheet with a record left behind (fnVersionProc), and its value.
void SetVersionProc(void* function, intptr_t userData);
void* GetVersionProc(intptr_t* userData);

// The gamma factor as the fraction it is written back as: × 10000 truncated, then reduced.
void GammaFactorToFraction(float factor, int32_t* numerator, int32_t* denominator);

extern "C" {
int __stdcall TagSetAllDefaultFunc(CVdxSetting* setting, HWND dialog, HWND button);
int __stdcall TagSetDefaultFunc(CVdxSetting* setting, HWND dialog, HWND button);
int __stdcall TagSetAllDefaultChildrenFunc(CVdxSetting* setting, HWND dialog, HWND button);
int __stdcall TagSetDefaultChildrenFunc(CVdxSetting* setting, HWND dialog, HWND button);
int __stdcall AboutDialog(CVdxSetting* setting, HWND dialog, HWND button);
int __stdcall AddonSpecialFunc(CVdxSetting* setting, HWND dialog, HWND button);
int __stdcall TagSetStrImpBmpFileDialog(CVdxSetting* setting, HWND dialog, HWND button);
int __stdcall IMPRINTERDIALOG_OnOK(CVdxSetting* setting, HWND dialog, const char* templateName);
int __stdcall IMPRINTERPAGE_OnOK(CVdxSetting* setting, HWND dialog, const char* templateName);
int __stdcall ADDONDIALOG_OnOK(CVdxSetting* setting, HWND dialog, const char* templateName);
int __stdcall ADDONPAGE_OnOK(CVdxSetting* setting, HWND dialog, const char* templateName);
int __stdcall ADDONDIALOG_OnCancel(CVdxSetting* setting, HWND dialog, const char* templateName);
int __stdcall ABOUTDIALOG_OnInitDialog(CVdxSetting* setting, HWND dialog, const char* templateName);
int __stdcall SETDIALOG_OnInitDialog(CVdxSetting* setting, HWND dialog, const char* templateName);
}

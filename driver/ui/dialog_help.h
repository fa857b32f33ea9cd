// The settings dialogs' help: the help context of a page, the help file of a language, and the
// call into the maker's help library (or the system's help engine).
#pragma once
#include <windows.h>

class CVdxSetting;

// The model's help context of a page template, or -1.
int GetHelpContext(const char* pageName);
int GetHelpContextOfCaption(HWND window);
int GetHelpContextOfWindow(HWND window, int flag);
// The help file of `name` for a locale: "<program files>\Brenvik Electronics\Help\<lang>\name.HLP"
// for the first of the full locale, its primary language and 9 that exists, else "name.HLP".
// False only for a null name.
bool HelpFilePath(const char* name, int locale, char* buffer, int size);

extern "C" {
int __stdcall SETDIALOG_OnHelp(CVdxSetting* setting, HWND dialog, const char* templateName);
int __stdcall SETPAGE_OnHelp(CVdxSetting* setting, HWND dialog, const char* templateName);
int __stdcall MICRPAGE_OnHelp(CVdxSetting* setting, HWND dialog, const char* templateName);
int __stdcall IMPRINTERPAGE_OnHelp(CVdxSetting* setting, HWND dialog, const char* templateName);
int __stdcall ADDONPAGE_OnHelp(CVdxSetting* setting, HWND dialog, const char* templateName);
int __stdcall OCRPAGE_OnHelp(CVdxSetting* setting, HWND dialog, const char* templateName);
int __stdcall OTHERPAGE_OnHelp(CVdxSetting* setting, HWND dialog, const char* templateName);
}

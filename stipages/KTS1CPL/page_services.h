// KTS1CPL's texts and diagnostic lines: every text goes through the localiser, every line to the
// info log. Without a localiser the English text (the lookup key) is shown; without an info log
// nothing is written.
#pragma once
#include <windows.h>

#include <string>

// The info-log library, loaded at process attach and released at detach.
void StartInfoLog(HMODULE self);
void StopInfoLog();
bool InfoLogOn();

// The page's localiser: made (replacing an earlier one) by EnumStiPropPages, destroyed with the page.
void CreateLocalizer(HMODULE self);
void DestroyLocalizer();

std::wstring LocalizeText(const wchar_t* text);
LCID GetLocale();
void WriteLogLine(const wchar_t* format, ...);

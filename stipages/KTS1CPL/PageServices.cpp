#include "PageServices.h"

// The localiser and the info-log library are not loaded by this build: English texts, no log.
std::wstring LocalizeText(const wchar_t* text) { return text ? text : L""; }

LCID GetLocale() { return GetSystemDefaultLCID(); }

void WriteLogLine(const wchar_t*, ...) {}

// The binding of the maker's localizer library ("vdxloc.dll", else "qelloc.dll"): ten entries,
// each optional. Without a localizer every text is its English key and the locale is 1033.
#pragma once
#include <windows.h>

#include <string>

bool LocalizerLoad();
void LocalizerUnload();
bool LocalizerIsLoaded();

void LocalizerSetLocale(int locale);
int LocalizerGetLocale();
void LocalizerAddFileA(const char* path);
// A reference to the translation of a key, or null; `size` receives the bytes the ANSI text
// needs (2 x key length + 2 without a localizer).
void* LocalizerLookupAW(const char* key, int* size);
char* LocalizerW2A(char* buffer, void* reference, int size);
void LocalizerDialog(HWND window);

// The localised text of a key: its translation, or else the key itself without a "~key" suffix.
std::string LocalizeText(const char* key);

// The maker folders: 0 the maker folder, 1 its shared-files folder, 2 its help folder, each
// ending with a backslash. 0, a registry error code, or 87 for another number.
int GetMakerFolder(int which, std::string* folder);

// Guarded text functions, double-byte aware character search and code-page conversions.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

// The code page whose lead bytes the double-byte aware functions (and CStr) use: the system's
// ANSI code page (0) unless set. Tests select a double-byte code page here; returns the previous.
unsigned SetTextCodePage(unsigned codePage);
unsigned GetTextCodePage();
// True when c starts a double-byte character in the text code page.
bool IsTextLeadByte(char c);
// The byte length (1 or 2) of the character at p; a lead byte before the terminator counts 1.
int TextCharLength(const char* p);

// First / last occurrence of a single-byte character, stepping by characters; null when absent.
const char* StrFindChar(const char* text, char c);
const char* StrFindLastChar(const char* text, char c);

// Length of a text, 0 for null.
int SafeStrLen(const char* text);
// lstrcpyA / lstrcatA, only when both pointers are non-null; return the target.
char* SafeStrCpy(char* target, const char* source);
char* SafeStrCat(char* target, const char* source);
// Copy / overlapping move of n bytes, only when both pointers are non-null.
void SafeCopy(void* target, const void* source, size_t n);
void SafeMove(void* target, const void* source, size_t n);

// Converts into a caller buffer of `size` bytes (wide characters for AnsiToWide), cutting at a
// whole character and always terminating. Returns the units written with the terminator; with a
// null buffer, the units needed; 0 when nothing could be written (size 0, or a null text).
int WideToAnsi(const wchar_t* wide, char* buffer, int size);
int AnsiToWide(const char* text, wchar_t* buffer, int count);
// The whole text in wide characters, read in the system's ANSI code page (0) or in `codePage`
// (whatever SetTextCodePage chose does not count here); empty when it cannot be converted. The
// emulator, the stand-ins and the log's programs link none of this library and keep their own.
std::wstring Widen(const std::string& text, unsigned codePage = 0);

// Non-null and readable (or writable when asked) for the given size; a length of -1 means up to
// and including the terminator.
bool IsValidString(const char* text, int length = -1);
bool IsValidWideString(const wchar_t* text, int length = -1);
bool IsValidAddress(const void* p, size_t size, bool writable = true);

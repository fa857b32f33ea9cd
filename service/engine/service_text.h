// Services the engine takes from the service tool's application: the log, the localisation
// table and the application's profile. The application defines them; the harness and the tests link a small stand-in.
#pragma once
#include <string>

// Appends one entry to the tool's log when logging is on; the number of characters formatted.
int WriteLog(const char* format, ...);

// The length of the translation of an English text (0: no text), and the translation itself,
// written with its terminating NUL into a buffer of at least that length plus one.
int GetLocalizedTextLength(const char* text);
char* GetLocalizedText(char* buffer, const char* text);

// The translation as a string (the English text when there is none).
std::string LocalizedText(const std::string& text);

// The application's profile (the tool's registry key, then the section): a value, or the default
// when there is none; and writing one.
int GetProfileIntValue(const char* section, const char* key, int defaultValue);
std::string GetProfileStringValue(const char* section, const char* key, const char* defaultValue);
void WriteProfileIntValue(const char* section, const char* key, int value);
void WriteProfileStringValue(const char* section, const char* key, const char* value);

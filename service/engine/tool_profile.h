// The service tool's profile in the registry, the key
// HKEY_CURRENT_USER\Software\Brenvik Electronics Inc.\KT-40/70-ServiceTool\PROGRAM\SECTION (PROGRAM:
// the running program's file name without its extension); integers as DWORD values, texts as
// string values. The profile services of service_text.h come here where no application profile
// serves them (the application without a profile key of its framework, the harness, the tests).
#pragma once
#include <string>

int ReadToolProfileInt(const char* section, const char* key, int defaultValue);
std::string ReadToolProfileString(const char* section, const char* key, const char* defaultValue);
void WriteToolProfileInt(const char* section, const char* key, int value);
void WriteToolProfileString(const char* section, const char* key, const char* value);

// The exported parameter calls.
#pragma once
#include <cstdint>

extern "C" {
// May be called before the driver exists for the ids the parameter cache holds; VdxParGet has no
// such path and needs the driver.
int __stdcall VdxParSet(int id, intptr_t value);
int __stdcall VdxParGet(int id, void* buffer);
// The type pointer is checked for null only for the two firmware update ids.
int __stdcall VdxParGetType(int id, int* type);
int __stdcall VdxParGetChoice(int id, int index, void* buffer);
int __stdcall VdxParGetChoiceCount(int id, int* count);
int __stdcall VdxParGetChoiceFlags(int id, int* flags);
int __stdcall VdxParGetChoiceLen(int id, int index, int* length);
int __stdcall VdxParGetDefault(int id, void* buffer);
int __stdcall VdxParSetDefault(int id);
int __stdcall VdxParSaveValue(int id);
int __stdcall VdxParRestoreValue(int id);
int __stdcall VdxParFlushValue(int id);
int __stdcall VdxParSaveFile(const char* path);
int __stdcall VdxParRestoreFile(const char* path);
int __stdcall VdxParSetAscii(const char* idName, const char* value);
}

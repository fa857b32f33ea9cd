// The Windows C runtime's shared opening of <share.h>, natively (no sharing modes).
#pragma once
#include <cstdio>

#define _SH_DENYNO 0x40
inline FILE* _fsopen(const char* path, const char* mode, int) { return std::fopen(path, mode); }

// Whole-block writes through the library's file classes, whose Write results differ: the disk
// file answers the bytes written, the large memory file 1 for a complete write.
#pragma once
#include <cstdint>

class CQelFile;

// Writes n bytes at the file's position; true when all of them were taken. Never throws.
bool WriteAll(CQelFile* file, const void* data, uint32_t n);

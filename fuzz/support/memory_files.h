// The in-memory files behind the fuzzing tree's Win32 file calls.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

// Puts (replacing) a file of these bytes under the name.
void FuzzPutFile(const char* path, const uint8_t* data, size_t size);
// The bytes of a file, or null when there is none.
const std::vector<uint8_t>* FuzzGetFile(const char* path);
// Forgets every file (between inputs).
void FuzzClearFiles();

// The driver INI file in the fuzzing tree: files of sections of "key=value" lines in memory.
#pragma once
#include <string>
#include <utility>
#include <vector>

using FuzzIniSection = std::vector<std::pair<std::string, std::string>>;

void FuzzIniClear();
// Replaces (or adds at the end) the key's value.
void FuzzIniSet(const char* file, const char* section, const char* key, const char* value);
// A section's lines in order; empty when missing.
FuzzIniSection FuzzIniGetSection(const char* file, const char* section);
// While on, every key read is noted (the keys a load asks for).
void FuzzIniRecordReads(std::vector<std::string>* keys);

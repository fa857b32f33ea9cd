// Small routines of the KT-S1 model: folders and files, time, units, ranges of samples, system
// error texts, and bit strings with the most significant bit first.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

namespace vsl {
namespace util {

// Makes a folder and every missing folder above it; a folder that is already there succeeds.
bool CreateDirectoryTree(const std::string& path);
// Whether a file or folder of that name exists.
bool PathExists(const std::string& path);
// The local time in whole seconds since 1 January 1601.
uint64_t LocalSeconds();
// A length in 1/1200 inch in 1/512 inch, to the nearest unit.
int64_t Units1200To512(int64_t v);
// The largest and smallest value of each component of `count` 16-bit values taken as RGB triples
// (count a positive multiple of 3); false for any other count.
bool RgbRange(const uint16_t* triples, size_t count, uint16_t high[3], uint16_t low[3]);
// The largest and smallest of `count` (at least 1) 16-bit values; false for none.
bool WordRange(const uint16_t* words, size_t count, uint16_t& high, uint16_t& low);
// The system's text for an error number (empty when it has none).
std::string SystemErrorText(uint32_t code);

// Bit n of a byte string, the most significant bit of the first byte being bit 0.
void ClearBit(uint8_t* bytes, size_t n);
void SetBit(uint8_t* bytes, size_t n);
bool TestBit(const uint8_t* bytes, size_t n);
// Reverses the order of the first n bits.
void ReverseBits(uint8_t* bytes, size_t n);
// Reverses the first n bits of each of `count` entries that lie `spacing` bytes apart.
void ReverseBitsOfEntries(uint8_t* bytes, size_t count, size_t spacing, size_t n);
// Copies `count` entries of `size` bytes lying `from` bytes apart into slots `to` bytes apart
// (to >= size), each slot's bytes after its entry 0.
void CopySpaced(const uint8_t* source, size_t count, size_t size, size_t from, uint8_t* target, size_t to);

}  // namespace util
}  // namespace vsl

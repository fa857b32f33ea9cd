// Line routines of the scan and the adjustments: shading, colour plane order, 12-bit unpacking
// and the split of lines that carry both sides. Every routine does nothing when a pointer is
// null or the count is 0. No Windows headers.
#pragma once
#include <cstddef>
#include <cstdint>

// Each non-zero value v becomes (target x 256) / v; zeros stay 0.
void ComputeShadingGains(uint32_t* values, size_t count, uint32_t target);
// Each sample s (a 32-bit word) becomes ((s - black, at least 0) x gain) >> 8, clipped to 0..4095,
// in the word's low 16 bits.
void ApplyShading(uint32_t* samples, const uint32_t* gains, const uint32_t* blacks, size_t count);
// A line of three planes of count/3 samples (R, G, B) into R, G, B triples in pixel order.
void SplitPlanarRgb(uint16_t* dst, const uint16_t* src, size_t count);
// Three planes of two half-lines of count/6 samples each: first the triples of the first
// halves, then those of the second halves.
void SplitPlanarRgbHalves(uint16_t* dst, const uint16_t* src, size_t count);
// 12-bit samples packed two in three bytes (first = bytes 0-1 little-endian, low 12 bits; second
// = bytes 1-2 little-endian shifted right by 4) into 16-bit words, the first sample into *last
// and on backwards.
void Unpack12Mirrored(uint16_t* last, const uint8_t* src, size_t count);
// The same unpacking of both sides in one line: even samples fill the first half of the line,
// odd samples the second half, each half from its end backwards.
void Unpack12SplitMirrored(uint16_t* line, const uint8_t* src, size_t count);
// One line of both sides, byte by byte alternating: byte 2k to dst[k], byte 2k+1 to dst[n/2 + k]
// (n the line's bytes, even).
void SplitSidesLine(uint8_t* dst, const uint8_t* src, size_t bytes);

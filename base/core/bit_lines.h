// Byte and bit line utilities of the image code. Lines are byte runs; in 1-bit lines the first
// pixel is the most significant bit of the first byte. Every function does nothing for a null
// pointer or a zero count.
#pragma once
#include <array>
#include <cstdint>

namespace bitlines {
// Bit x of a byte (0x80 >> x); the first n bits of a byte (0, 0x80, 0xC0 ... 0xFF); bit x to the
// end of a byte (0xFF >> x); a byte with its bits reversed; the number of set bits of a byte.
extern const std::array<uint8_t, 8> kBitMask;
extern const std::array<uint8_t, 9> kFirstBitsMask;
extern const std::array<uint8_t, 8> kFromBitMask;
extern const std::array<uint8_t, 256> kReversed;
extern const std::array<uint8_t, 256> kBitCount;
}  // namespace bitlines

void SwapBytes(uint8_t* a, uint8_t* b);
void ReverseBytes(uint8_t* run, uint32_t length);
// Reverses the order of the 3-byte groups in a run of `length` bytes.
void ReversePixels24(uint8_t* run, uint32_t length);
// Reverses the bytes inside each of length / elementSize elements.
void ReverseElements(uint8_t* run, uint32_t length, uint32_t elementSize);
// Mirrors one 1-bit line: byte order and the bit order of each byte reversed.
void MirrorBits(uint8_t* run, uint32_t length);
void MirrorBitLines(uint8_t* run, uint32_t length, uint32_t lineBytes);
// Swaps the two bytes of each of byteCount / 2 words.
void Swap16(void* words, uint32_t byteCount);
void InvertWords(uint32_t* words, uint32_t count);
void InvertBytes(void* run, uint32_t length);
void CopyInvertWords(const uint32_t* source, uint32_t* target, uint32_t count);
void CopyInvertBytes(uint8_t* target, const uint8_t* source, uint32_t length);

// Moves every line `bits` towards its start (whole bytes first, then the remaining bits); the
// bytes vacated at the end of a line keep their old content.
void ShiftLinesLeftBits(uint8_t* firstLine, uint32_t bits, uint32_t lineBytes, uint32_t lines);
// Moves a run n bytes towards its end (n > 0) or start (n < 0), zeroing the vacated bytes.
void ShiftBytes(uint8_t* run, int32_t n, uint32_t length);
// Moves a 1-bit line of `length` bytes n bits towards its end (n > 0) or start (n < 0), zero
// filling.
void ShiftBits(uint8_t* line, int32_t n, uint32_t length);
// Moves every line n bytes towards its start; the tail bytes keep their content.
void ShiftLinesLeftBytes(uint8_t* firstLine, uint32_t n, uint32_t lineBytes, uint32_t lines);

void SetBitColumn(uint8_t* firstLine, uint32_t x, uint32_t lineBytes, uint32_t lines);
void ClearBitColumn(uint8_t* firstLine, uint32_t x, uint32_t lineBytes, uint32_t lines);
void SetBitRun(uint8_t* line, uint32_t firstBit, uint32_t count);
void ClearBitRun(uint8_t* line, uint32_t firstBit, uint32_t count);

// Copies count bits from the source's first bit into the target from targetBit on.
void CopyBits(uint8_t* target, uint32_t targetBit, const uint8_t* source, uint32_t count);
void CopyBits(uint8_t* target, const uint8_t* source, uint32_t count);
// Sets target bit i when source bit (sourceBit + i) is set.
void OrBits(uint8_t* target, const uint8_t* source, uint32_t sourceBit, uint32_t count);
void CopyBitsAt(uint8_t* target, uint32_t targetBit, const uint8_t* source, uint32_t sourceBit,
                uint32_t count);

void AndBytes(uint8_t* target, const uint8_t* source, uint32_t length);
void OrBytes(uint8_t* target, const uint8_t* source, uint32_t length);
void XorBytes(uint8_t* target, const uint8_t* source, uint32_t length);
// Sets each byte of an 8-bit line to 0 whose bit is set in the 1-bit mask.
void ClearMaskedBytes(uint8_t* line, const uint8_t* mask, uint32_t pixels);
// Set bits among the first bitCount bits.
uint32_t CountBits(const uint8_t* line, uint32_t bitCount);

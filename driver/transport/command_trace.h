// Text of the command trace that the command layer writes to the driver log.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

enum : size_t { VDX_TRACE_DATA_LIMIT = 196 };

// Each byte as two upper-case hexadecimal digits and a blank.
std::string TraceHex(const uint8_t* bytes, size_t count);

// The command block in hexadecimal, padded to the width of ten bytes for 6- and 8-byte blocks.
std::string TraceCdb(const uint8_t* cdb, size_t cdbLength);

// The lines of a command that succeeded: a read or write (`hasData`) gives the CDB line and the
// data line with at most 196 bytes; a command without data one line.
std::string TraceCommandLines(const uint8_t* cdb, size_t cdbLength, bool hasData, const uint8_t* data,
                              size_t length);

// The lines of a command that failed with sense data: the CDB line with the sense key as status,
// the data line for a read or write, and the sense line.
std::string TraceErrorLines(const uint8_t* cdb, size_t cdbLength, bool hasData, const uint8_t* data,
                            size_t length, const uint8_t* sense14);

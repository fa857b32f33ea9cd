/*
 * Builds the text lines for the command trace. TraceHex renders the bytes, TraceCdb aligns command
 * blocks, and the two line builders combine them for success or failure.
 */
#include "command_trace.h"

#include <cstdio>

std::string TraceHex(const uint8_t* bytes, size_t count) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string text;
  // A null buffer gives empty text, whatever the count.
  if (!bytes) return text;
  text.reserve(count * 3);
  for (size_t i = 0; i < count; ++i) {
    text += kDigits[bytes[i] >> 4];
    text += kDigits[bytes[i] & 0x0F];
    text += ' ';
  }
  return text;
}

std::string TraceCdb(const uint8_t* cdb, size_t cdbLength) {
  std::string text = TraceHex(cdb, cdbLength);
  // A byte takes three characters, so 6 bytes give 18 plus 12 blanks: the 30 of a 10-byte block.
  if (cdbLength == 6) text.append(12, ' ');
  else if (cdbLength == 8) text.append(6, ' ');
  return text;
}

namespace {

std::string Format(const char* format, const std::string& a, unsigned status) {
  char buffer[160];
  std::snprintf(buffer, sizeof buffer, format, a.c_str(), status);
  return std::string(buffer);
}

std::string DataLine(const uint8_t* data, size_t length) {
  // A 500-byte transfer shows its first 196 bytes, which is 588 characters.
  size_t shown = length < VDX_TRACE_DATA_LIMIT ? length : size_t(VDX_TRACE_DATA_LIMIT);
  return "\tData :  " + TraceHex(data, shown) + "\n";
}

}  // namespace

std::string TraceCommandLines(const uint8_t* cdb, size_t cdbLength, bool hasData, const uint8_t* data,
                              size_t length) {
  std::string cdbText = TraceCdb(cdb, cdbLength);
  if (!hasData) return Format("CDB : %s\tStatus : %02X\tData :  \n", cdbText, 0);
  return Format("CDB : %s\tStatus : %02X\n", cdbText, 0) + DataLine(data, length);
}

std::string TraceErrorLines(const uint8_t* cdb, size_t cdbLength, bool hasData, const uint8_t* data,
                            size_t length, const uint8_t* sense14) {
  // The low four bits of sense byte 2 are the sense key: 0x25 is logged as status 05.
  std::string text = Format("CDB : %s\tStatus : %02X\n", TraceCdb(cdb, cdbLength), sense14[2] & 0x0Fu);
  if (hasData) text += DataLine(data, length);
  text += "\tSense : " + TraceHex(sense14, 14) + "\n";
  return text;
}

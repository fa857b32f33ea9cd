#include "CdbLength.h"

#include <array>

namespace {

std::array<uint8_t, 256> MakeTable() {
  std::array<uint8_t, 256> table{};
  for (uint8_t op : {0x00, 0x03, 0x12, 0x15, 0x16, 0x17, 0x1A, 0x1B, 0x1C, 0x1D, 0xC3, 0xC4, 0xC5, 0xD5, 0xD6,
                     0xD8, 0xD9})
    table[op] = 6;
  for (uint8_t op : {0x24, 0x25, 0x28, 0x2A, 0x31, 0x3B, 0x3C}) table[op] = 10;
  for (unsigned op = 0xE0; op <= 0xFF; ++op) table[op] = 10;
  return table;
}

const std::array<uint8_t, 256> kTable = MakeTable();

}  // namespace

unsigned VsCdbLength(uint8_t opcode) { return kTable[opcode]; }

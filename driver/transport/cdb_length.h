// Length of a command block by its operation code, as the driver's side of the virtual scanner
// layer passes it to the real transport: 6, 10, or 0 for an operation code it does not list.
#pragma once
#include <cstdint>

unsigned VsCdbLength(uint8_t opcode);

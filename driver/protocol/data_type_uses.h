// The READ(10) and SEND(10) transfers the driver issues, each with the driver's page it fills or
// sends (the data types and qualifiers are those of device_commands.h).
#pragma once
#include <cstdint>

#include "device_commands.h"

namespace devcmd {

// One READ(10) or SEND(10) the driver issues: data type, qualifier and transfer length (0 when
// the length is the receiving buffer's).
struct DataTypeUse {
  uint8_t opcode;
  uint8_t type;
  uint16_t qualifier;
  uint32_t length;
  const char* page;
};
extern const DataTypeUse kDataTypes[];
extern const unsigned kDataTypeCount;

}  // namespace devcmd

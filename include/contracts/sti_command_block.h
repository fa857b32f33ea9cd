// The command escape block of the scanner's still-image driver (escape code 1), in its two forms:
// the native block for a 32-bit process on 32-bit Windows, and the packed blocks used under 64-bit
// Windows, which carry command and data by value. Shared by the driver, the service tool, the
// property pages and the emulator's still-image service. No <windows.h>.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

// Escape codes of IStiDevice::Escape.
enum : uint32_t {
  STI_ESC_EXEC_CDB = 1,
  STI_ESC_GET_INTERFACE_TYPE = 2,
  STI_ESC_SET_VALUE = 3,
  STI_ESC_SET_VALUE_EX = 0x8000,
  STI_ESC_QUERY_VALUE = 0x8001,
  STI_ESC_INTERRUPT_IN = 0x8002,
  STI_ESC_GET_DEVICE_INFO = 0x8003,
};

// Directions of the data phase.
enum : uint32_t { STI_DIR_NONE = 0, STI_DIR_READ = 1, STI_DIR_WRITE = 2 };

// Status area: u32 status (1 = completed) and 64 bytes the driver does not interpret.
enum : size_t { STI_STATUS_AREA_SIZE = 68 };
// The first u32 of the status area: 1 when the command completed, 2 (written by the emulated
// device) when it ended with a check condition.
enum : uint32_t { STI_STATUS_DONE = 1, STI_STATUS_CHECK_CONDITION = 2 };

// Native block. The two pointers make it 32 bytes in a 32-bit process; a 64-bit build of the same
// code (tests, the 64-bit emulator service) has the same fields with 8-byte pointers at their
// natural alignment.
struct STI_CDB_BLOCK {
  uint32_t direction;     // 0
  uint8_t cdb[10];        // 4
  uint16_t cdbLength;     // 14
  uint32_t dataLength;    // 16
  void* data;             // 20
  void* statusArea;       // 24: STI_STATUS_AREA_SIZE bytes
  uint32_t reserved;      // 28
};

// Interrupt-in control record of escape 0x8002.
struct STI_INTIN_CONTROL {
  uint32_t controlType;   // 1 open, 2 close, 3 read, 4 information, 5 cancel, 6 clear stall
  void* buffer;
  uint32_t size;          // for type 4 the answer (the maximum packet size) is written at `buffer`'s place
  uint32_t reserved;
  void* overlapped;
};

static_assert(sizeof(void*) != 4 || sizeof(STI_CDB_BLOCK) == 32, "native command block is 32 bytes");
static_assert(offsetof(STI_CDB_BLOCK, dataLength) == 16, "native block layout");
static_assert(sizeof(void*) != 4 || offsetof(STI_CDB_BLOCK, statusArea) == 24, "native block layout");
static_assert(sizeof(void*) != 4 || sizeof(STI_INTIN_CONTROL) == 20, "interrupt control record is 20 bytes");
static_assert(sizeof(void*) != 8 || (offsetof(STI_CDB_BLOCK, data) == 24 && sizeof(STI_CDB_BLOCK) == 48),
              "64-bit native block");

enum : uint32_t { STI_INTIN_OPEN = 1, STI_INTIN_CLOSE = 2, STI_INTIN_READ = 3, STI_INTIN_INFO = 4,
                  STI_INTIN_CANCEL = 5, STI_INTIN_CLEAR_STALL = 6 };

// Packed input block: u32 type, CDB[10], u16 CDB length, u32 0, u32 data length, write data.
enum : size_t { STI_PACKED_HEADER = 24, STI_PACKED_MIN_INPUT = 28, STI_PACKED_MIN_OUTPUT = 72 };
// Offsets of the fields in the packed input block.
enum : size_t { STI_PACKED_TYPE = 0, STI_PACKED_CDB = 4, STI_PACKED_CDB_LENGTH = 14, STI_PACKED_LENGTH = 20 };
enum : uint8_t { STI_PACKED_FILL = 0x62 };

// Whether this process is a 32-bit one under 64-bit Windows, whose still-image driver takes the
// packed blocks. A test may fix the answer (1 yes, 0 no; -1 asks the system again).
bool StiProcessIsWow64();
void StiSetWow64Override(int answer);

size_t StiPackedInputSize(bool write, uint32_t length);
size_t StiPackedOutputSize(uint32_t readLength);

// Builds the packed input block. `write` marks a block that carries data (a write, or a no-data
// command given a buffer); type is 0 without a data buffer. False when memory cannot be had.
bool StiBuildPackedInput(std::vector<uint8_t>& block, const uint8_t* cdb, size_t cdbLength, bool write,
                         const void* data, uint32_t length);

// Builds the packed output block for a read of `readLength` bytes: the status area, then the
// read-data area, zero except the marker bytes. False when memory cannot be had.
bool StiBuildPackedOutput(std::vector<uint8_t>& block, uint32_t readLength);

// Fields of a packed input block, for the service side.
struct StiPackedCommand {
  uint32_t type = 0;
  uint8_t cdb[10] = {};
  uint16_t cdbLength = 0;
  uint32_t dataLength = 0;
  const uint8_t* data = nullptr;  // write data inside the block, or null
};
// False when the block is shorter than its header or than the write data it announces.
bool StiParsePackedInput(const uint8_t* block, size_t size, StiPackedCommand* out);

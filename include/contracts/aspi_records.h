// The ASPI for Win32 request records the driver sends through "WNASPI32", with the layouts of the
// ASPI interface. No <windows.h>: handles and pointers are carried as void*. One declaration for
// the driver and the emulator's ASPI layer.
#pragma once
#include <cstddef>
#include <cstdint>

enum : uint8_t {
  SC_HA_INQUIRY = 0x00,
  SC_EXEC_SCSI_CMD = 0x02,
  SC_RESCAN_SCSI_BUS = 0x07,
};
enum : uint8_t {
  SS_PENDING = 0x00,
  SS_COMP = 0x01,
  SS_ERR = 0x04,
  SS_INVALID_CMD = 0x80,
  SS_INVALID_HA = 0x81,
  SS_NO_DEVICE = 0x82,
};
// Target status of a command that ended with a check condition.
enum : uint8_t { STATUS_CHKCOND = 0x02 };
enum : uint8_t {
  SRB_DIR_IN = 0x08,
  SRB_DIR_OUT = 0x10,
  SRB_EVENT_NOTIFY = 0x40,
};
enum : uint8_t { ASPI_SENSE_LEN = 14 };

// Execute request, 80 bytes in a 32-bit process; a 64-bit build has the same fields with 8-byte
// pointers at their natural alignment.
struct SRB_ExecSCSICmd {
  uint8_t SRB_Cmd;          // 0
  uint8_t SRB_Status;       // 1
  uint8_t SRB_HaId;         // 2
  uint8_t SRB_Flags;        // 3
  uint32_t SRB_Hdr_Rsvd;    // 4
  uint8_t SRB_Target;       // 8
  uint8_t SRB_Lun;          // 9
  uint16_t SRB_Rsvd1;       // 10
  uint32_t SRB_BufLen;      // 12
  void* SRB_BufPointer;     // 16
  uint8_t SRB_SenseLen;     // 20
  uint8_t SRB_CDBLen;       // 21
  uint8_t SRB_HaStat;       // 22
  uint8_t SRB_TargStat;     // 23
  void* SRB_PostProc;       // 24: the event handle with SRB_EVENT_NOTIFY
  void* SRB_Rsvd2;          // 28
  uint8_t SRB_Rsvd3[16];    // 32
  uint8_t CDBByte[16];      // 48
  uint8_t SenseArea[16];    // 64
};

#pragma pack(push, 1)
// The header every request begins with, 8 bytes; a bus rescan request is the header alone.
struct SRB_Header {
  uint8_t SRB_Cmd;
  uint8_t SRB_Status;
  uint8_t SRB_HaId;
  uint8_t SRB_Flags;
  uint32_t SRB_Hdr_Rsvd;
};
typedef SRB_Header SRB_RescanPort;

// Host adapter inquiry, 60 bytes.
struct SRB_HAInquiry {
  uint8_t SRB_Cmd;          // 0
  uint8_t SRB_Status;       // 1
  uint8_t SRB_HaId;         // 2
  uint8_t SRB_Flags;        // 3
  uint32_t SRB_Hdr_Rsvd;    // 4
  uint8_t HA_Count;         // 8
  uint8_t HA_SCSI_ID;       // 9
  uint8_t HA_ManagerId[16]; // 10
  uint8_t HA_Identifier[16];// 26
  uint8_t HA_Unique[16];    // 42: bytes 4-7 maximum transfer length, 8-11 a further count
  uint16_t HA_Rsvd1;        // 58
};
#pragma pack(pop)

static_assert(sizeof(void*) != 4 || sizeof(SRB_ExecSCSICmd) == 80, "execute request is 80 bytes");
static_assert(sizeof(void*) != 4 || offsetof(SRB_ExecSCSICmd, CDBByte) == 48, "execute request layout");
static_assert(sizeof(void*) != 4 || offsetof(SRB_ExecSCSICmd, SenseArea) == 64, "execute request layout");
static_assert(offsetof(SRB_ExecSCSICmd, SRB_BufLen) == 12 && offsetof(SRB_ExecSCSICmd, SRB_BufPointer) == 16,
              "execute request layout");
static_assert(sizeof(SRB_HAInquiry) == 60 && offsetof(SRB_HAInquiry, HA_Unique) == 42, "inquiry layout");
static_assert(sizeof(SRB_RescanPort) == 8, "rescan layout");

// Entry points of WNASPI32.
typedef uint32_t (__cdecl* PFN_SendASPI32Command)(void* srb);
typedef uint32_t (__cdecl* PFN_GetASPI32SupportInfo)(void);

// The largest transfer of a layer: `haMaxTransfer` (HA_Unique bytes 4-7, top bit set counts as
// 65536); with a version text that compares greater than "4.50", (haCount - 1) x 4096 instead (a
// count of 0 keeps the first value); never more than 65536. `versionGreater` is the result of that text
// comparison, or false when the layer has no version text.
uint32_t AspiMaxTransferSize(uint32_t haMaxTransfer, uint32_t haCount, bool versionGreater);

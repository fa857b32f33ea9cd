/*
 * Maps a sense key and ASC/ASCQ pair to a status code by a linear search of a constant table,
 * where the first matching row wins.
 */
#include "vdx_sense.h"

#include "vdx_status_codes.h"

namespace {

struct SenseRow {
  unsigned key;
  int ascAscq;  // -1: any
  int code;
};

const SenseRow kSenseRows[] = {
    {2, 0x0401, VDX_NOTREADY},
    {3, 0x3600, VDX_NOCARTRIDGE},
    {3, 0x3A00, VDX_NOPAPER},
    {3, 0x6000, VDX_HARDERROR},
    {3, 0x8000, VDX_JAM},
    {3, 0x8002, VDX_JAM},
    {3, 0x8001, VDX_COVEROPEN},
    {3, 0x8101, VDX_DOUBLEFEED},
    {4, -1, VDX_HARDERROR},
    {5, 0x1A00, VDX_DEV_PARAMLIST_LENGTH},
    {5, 0x2000, VDX_DEV_INVALID_OPCODE},
    {5, 0x2400, VDX_DEV_INVALID_CDB},
    {5, 0x2600, VDX_DEV_INVALID_PARAMLIST},
    {5, 0x2C00, VDX_DEV_SEQUENCE_ERROR},
    {5, 0x3A00, VDX_NOPAPER},
    {5, 0x5500, VDX_NOMEM},
    {5, 0x8000, VDX_SOFTWARE},
    {11, 0x0000, VDX_DEV_SCAN_ABORTED},
};

}  // namespace

bool VdxSenseToStatus(unsigned senseKey, unsigned ascAscq, int* code) {
  for (const SenseRow& row : kSenseRows) {
    if (row.key != senseKey) continue;
    // A negative entry skips this comparison, so key 4 with 0x4400 gives VDX_HARDERROR, while key
    // 3 with 0x4400 matches no row and returns false.
    if (row.ascAscq >= 0 && unsigned(row.ascAscq) != ascAscq) continue;
    *code = row.code;
    return true;
  }
  return false;
}

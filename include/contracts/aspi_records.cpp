/*
 * Computes one transfer limit in 64 bits, so a huge adapter count cannot wrap before the clamp.
 */
#include "aspi_records.h"

uint32_t AspiMaxTransferSize(uint32_t haMaxTransfer, uint32_t haCount, bool versionGreater) {
  const uint32_t kLimit = 0x10000;
  uint64_t value = (haMaxTransfer & 0x80000000u) ? kLimit : haMaxTransfer;
  if (versionGreater && haCount > 0) value = uint64_t(haCount - 1) * 4096u;
  return value > kLimit ? kLimit : uint32_t(value);
}

/*
 * Reads the three MICR channels from the device and joins them into one raster, one channel after
 * another. ReadMicrChannel collects a channel in pieces sized by MicrChunkSize until the device
 * ends early or the buffer is full; ReadMicrWaveforms calls it three times and trims the channels
 * to a common length.
 */
#include "qel_micr_channels.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "device_commands.h"
#include "qel_trace.h"
#include "qel_results.h"

namespace vsl {
namespace osp {

uint32_t MicrChunkSize(int32_t length) {
  if (length < 1) return 3584;
  // The added 19050000 is half the divisor, so the quotient rounds to nearest: a length of 10000
  // gives 4267, which the last step raises to 4608, the next multiple of 512, if the buffer limit
  // allows it.
  uint64_t chunk = (uint64_t(uint32_t(length)) * 16256000u + 19050000u) / 38100000u;
  chunk = std::min<uint64_t>(std::max<uint64_t>(chunk, 3584), kMicrChannelBuffer);
  return static_cast<uint32_t>((chunk + 511) / 512 * 512);
}

int ReadMicrChannel(IQelMicrDevice& device, rst::CQelRaster& raster, uint16_t qualifier, int32_t micrDataLength,
                    uint32_t pageCounter, bool writeLog) {
  std::vector<uint8_t> buffer(kMicrChannelBuffer);
  const uint32_t chunk = MicrChunkSize(micrDataLength);
  uint32_t size = 0;
  while (size < kMicrChannelBuffer) {
    // The last piece shrinks to the room left, so a read cannot run past the buffer.
    const uint32_t piece = std::min(chunk, kMicrChannelBuffer - size);
    CQelReadCDB cdb;
    if (!cdb.InitRead(devcmd::kTypeMicr, qualifier) || !cdb.SetValue(ReadCdb::TransferLength, piece))
      return QEL_INVALID;
    const int r = device.Read(cdb, buffer.data() + size, piece);
    if (r == QEL_INCORRECT_LENGTH) {
      // The device ended the transfer early: the data ends at what it sent. A residue larger
      // than the piece counts as nothing sent.
      size += piece - std::min(device.Residue(), piece);
      break;
    }
    if (r != 0) {
      QelTrace("ReadMicrChannel(%02x) read failed : %d", unsigned(qualifier), r);
      return r;
    }
    size += piece;
  }
  if (!raster.SetSize(size) || (size && !raster.GetPtr())) return QEL_NO_MEMORY;
  if (size) std::memcpy(raster.GetPtr(), buffer.data(), size);
  if (writeLog) {
    char name[64];
    std::snprintf(name, sizeof name, "MicrData%04X_%04u.dat", unsigned(qualifier), unsigned(pageCounter));
    WriteMicrLogFile(name, buffer.data(), size);
  }
  return 0;
}

int ReadMicrWaveforms(IQelMicrDevice& device, rst::CQelRaster& joined, int32_t micrDataLength, uint32_t pageCounter,
                      bool writeLog) {
  rst::CQelRaster channel[3];
  // Starts at the largest value so that the first channel always lowers it.
  size_t n = ~size_t(0);
  for (int i = 0; i < 3; ++i) {
    const int r = ReadMicrChannel(device, channel[i], static_cast<uint16_t>(devcmd::kMicrPlaneFirst + i),
                                  micrDataLength, pageCounter, writeLog);
    if (r != 0) return r;
    // The shortest channel sets the length of all three: sizes 4000, 3990 and 4000 put the
    // channels at 0, 3990 and 7980, and the longer ones lose their tails.
    n = std::min(n, channel[i].GetSize());
  }
  if (!joined.SetSize(3 * n) || (n && !joined.GetPtr())) return QEL_NO_MEMORY;
  for (int i = 0; i < 3; ++i)
    if (n) std::memcpy(joined.GetPtr() + i * n, channel[i].GetPtr(), n);
  if (writeLog) {
    char name[64];
    std::snprintf(name, sizeof name, "MicrData_%04u.dat", unsigned(pageCounter));
    WriteMicrLogFile(name, joined.GetPtr(), 3 * n);
  }
  return 0;
}

}  // namespace osp
}  // namespace vsl

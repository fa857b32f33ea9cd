// The KT-40/KT-70 model's read of a document's MICR waveform after its front image: the three
// channels, each read with READ 0x86 (qualifiers 0x81 to 0x83) in chunks sized from the MICR
// data length until the device ends the transfer short, cut to the shortest and joined. No
// <windows.h>: the log files go through WriteMicrLogFile (qel_micr_waveform.cpp).
#pragma once
#include <cstddef>
#include <cstdint>

#include "qel_cdb_data.h"
#include "qel_raster.h"

namespace vsl {
namespace osp {

// The device as these reads see it: a READ into a buffer (0, -4700 when the transfer ended
// short, or another result) and the residue of the last short transfer.
class IQelMicrDevice {
 public:
  virtual int Read(CQelReadCDB& cdb, void* buffer, uint32_t length) = 0;
  virtual uint32_t Residue() = 0;

 protected:
  ~IQelMicrDevice() = default;
};

// The most one channel holds.
const uint32_t kMicrChannelBuffer = 10240;

// The chunk of one READ: 3584 for a MICR data length below 1; otherwise the length scaled to
// the waveform's bytes, at least 3584, at most the buffer, rounded up to 512.
uint32_t MicrChunkSize(int32_t micrDataLength);

// One channel into `raster`; "WriteMicrLog" (`writeLog`) also writes it to
// "MicrData%04X_%04d.dat" (qualifier, page counter) in the temporary folder. 0 or the device's
// result (-4997 when the raster cannot be sized).
int ReadMicrChannel(IQelMicrDevice& device, rst::CQelRaster& raster, uint16_t qualifier, int32_t micrDataLength,
                    uint32_t pageCounter, bool writeLog);

// The three channels cut to the shortest and joined, 0x81 first, into `joined`; with `writeLog`
// also written to "MicrData_%04d.dat". The first channel's error ends it.
int ReadMicrWaveforms(IQelMicrDevice& device, rst::CQelRaster& joined, int32_t micrDataLength, uint32_t pageCounter,
                      bool writeLog);

// Replaces the file of that name in the temporary folder; a failure only loses the dump.
void WriteMicrLogFile(const char* name, const uint8_t* data, size_t size);

}  // namespace osp
}  // namespace vsl

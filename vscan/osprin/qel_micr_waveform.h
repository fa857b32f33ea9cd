// The KT-40/KT-70 model's MICR waveform: the channel reads (qel_micr_channels.h) and the driver's
// READ 0x86 answered by the layer.
#pragma once
#include <cstdint>

#include "qel_micr_channels.h"
#include "qel_older_process.h"

namespace vsl {
namespace osp {

// The driver's READ 0x86 answered by the driver process: qualifiers 0 to 3 the code line,
// 0x80 to 0x83 the waveform, any other qualifier 0 without data; -4996 without a command block.
int ReadMicrForDriver(CQelOsprinDriverProcess& process, const uint8_t* cdb, void* data, uint32_t length);

}  // namespace osp
}  // namespace vsl

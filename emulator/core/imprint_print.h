// What the imprinter prints from the device imprint string of its text layer.
#pragma once
#include <array>
#include <cstdint>
#include <string>

namespace kt_emu {

// Prints the layer's string (320-byte text layer, string at 223): "\[", "\]" and "\\" stand for
// the character, "\TIME", "\MDY", "\DMY" and "\YMD" become the time and date of `nowMs` (from
// 1 January 2000), the counter field "[digits]" becomes its digits. The field then counts on by
// the layer's step (its 32-character text at 13; a layer without one counts by 1), wrapping at
// the field's width, as the device keeps it for the next document.
std::string PrintImprintLayer(std::array<uint8_t, 320>& layer, uint64_t nowMs);

}  // namespace kt_emu

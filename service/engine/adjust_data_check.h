// Whether bytes are an adjust data file: the format mark at byte 4, then sections from byte 8,
// each inside the file, moving forward, its next-section offset matching its four line lengths,
// up to the zero end mark. No Windows headers.
#pragma once
#include <cstddef>
#include <cstdint>

bool IsAdjustDataFile(const uint8_t* bytes, size_t size);

// Counting the black pixels of a region of a grey or bi-level page (no Windows headers).
#pragma once
#include <cstddef>
#include <cstdint>

// Black pixels of the region (x, y, width, height) of an image of rows `sync` bytes apart:
// 1 bit per pixel, black when the bit is 1 (the top bit the leftmost pixel); 4 bits, black
// below 8 (the high half the left pixel); 8 bits, black below 128. The caller has checked that
// the region and its rows lie inside the image. 0 for an empty region or another depth.
uint64_t CountBlackPixels(const uint8_t* image, ptrdiff_t sync, int32_t bps, int64_t x, int64_t y, int64_t width,
                          int64_t height);

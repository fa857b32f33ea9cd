// The view's image arithmetic (no Windows headers): the fit rule, the spreading of items over
// slots, the conversion to 8 bits and the resampling into the display image.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

// Fits a w x h image into a cw x ch client area keeping its aspect ratio (integer arithmetic).
void FitDisplaySize(int64_t cw, int64_t ch, int64_t w, int64_t h, int32_t* dw, int32_t* dh);

// Distributes n items over s slots (both at least 1) by a digital line walk; the counts add up
// to n, and with s <= n none is 0.
void SpreadCounts(int32_t s, int32_t n, std::vector<int32_t>& counts);

// One source row to 8-bit grey: 1 bit (a set bit black, 0; a clear bit white, 255) or 4 bits
// (value x 17); `width` pixels.
void RowTo8Bit(const uint8_t* source, int32_t bps, int32_t width, uint8_t* target);

// Work arrays of the resampling, kept between pages.
struct ScaleWork {
  std::vector<int32_t> columns, rows;
  std::vector<uint32_t> sums;
  std::vector<uint8_t> line;
};

// Resamples a source of w x h pixels of `bytesPerPixel` (1 or 3) into a display image of W x H,
// replicating when W >= w and H >= h, else averaging. `sourceRow(y)` gives source row y (8-bit
// samples); display row r is written to `target + rowOffset(r)`. For 3 samples the first and
// third byte of every pixel are exchanged on output when `swapRedBlue`.
template <class SourceRow>
void ScaleImage(uint8_t* target, const ptrdiff_t* rowOffsets, int32_t W, int32_t H, SourceRow sourceRow, int32_t w,
                int32_t h, int bytesPerPixel, bool swapRedBlue, ScaleWork& work);

#include "view_scale.inl"

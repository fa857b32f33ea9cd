// The calibration formulas of the KT-40/KT-70 model and the level statistics of its calibration
// scans.
#pragma once
#include <cstdint>

#include "qel_cdb_data.h"
#include "qel_image_raster.h"

namespace vsl {

// The offset and gain that bring a level to its target, for the analog stage's response
// 335 / (335 - gain) and an offset step of 4095/1020 (feeder) or 4095/1700 (flatbed) levels
// before the gain; results clamped to 0..255.
int32_t ComputeFeederOffset(int32_t min, int32_t gain, int32_t offset, int32_t target);
int32_t ComputeFlatbedOffset(int32_t min, int32_t gain, int32_t offset, int32_t target);
int32_t ComputeGain(int32_t max, int32_t gain, int32_t target);

// Level statistics of a raster of 16-bit samples (a colour raster in plane order holds three
// planes of one line-bytes each per line). `planes` receives the per-plane results (red, green,
// blue; 0 for a raster that is not colour in plane order) when not null.
int32_t MaxOfPlanes(CQelImageRaster& raster, int32_t* planes);
int32_t MinOfPlanes(CQelImageRaster& raster, int32_t* planes);
int32_t MinOfRaster(CQelImageRaster& raster);
int32_t MaxOfRaster(CQelImageRaster& raster);
// Extremes of red, green and blue of interleaved samples; false (nothing written) unless the
// count is a non-zero multiple of 3.
bool ChannelExtremes(const uint16_t* samples, int64_t count, bool maximum, int32_t out[3]);
// Extremes of the samples at even (first, third ... pixel: "odd") and odd positions ("even").
bool OddEvenExtremes(const uint16_t* samples, int64_t count, bool maximum, int32_t& odd, int32_t& even);

}  // namespace vsl

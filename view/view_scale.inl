// Template bodies of view_scale.h.
#include <cstring>

namespace view_detail {
inline void PutPixel(uint8_t* out, const uint8_t* in, int bpp, bool swap) {
  if (bpp == 1) {
    out[0] = in[0];
  } else if (swap) {
    out[0] = in[2];
    out[1] = in[1];
    out[2] = in[0];
  } else {
    out[0] = in[0];
    out[1] = in[1];
    out[2] = in[2];
  }
}
}  // namespace view_detail

template <class SourceRow>
void ScaleImage(uint8_t* target, const ptrdiff_t* rowOffsets, int32_t W, int32_t H, SourceRow sourceRow, int32_t w,
                int32_t h, int bpp, bool swap, ScaleWork& work) {
  if (W <= 0 || H <= 0 || w <= 0 || h <= 0) return;
  if (W >= w && H >= h) {
    // Enlarge: each source pixel repeated its column count, each built row written its row count.
    SpreadCounts(w, W, work.columns);
    SpreadCounts(h, H, work.rows);
    work.line.resize(size_t(W) * size_t(bpp));
    int32_t r = 0;
    for (int32_t y = 0; y < h && r < H; ++y) {
      const uint8_t* src = sourceRow(y);
      uint8_t* out = work.line.data();
      for (int32_t x = 0; x < w; ++x)
        for (int32_t k = 0; k < work.columns[size_t(x)]; ++k, out += bpp)
          view_detail::PutPixel(out, src + size_t(x) * size_t(bpp), bpp, swap);
      for (int32_t k = 0; k < work.rows[size_t(y)] && r < H; ++k, ++r)
        std::memcpy(target + rowOffsets[r], work.line.data(), size_t(W) * size_t(bpp));
    }
    return;
  }
  // Reduce: sums of the source rows of each display row, then of its columns, each division
  // rounding to the nearest.
  SpreadCounts(W, w, work.columns);
  SpreadCounts(H, h, work.rows);
  const size_t rowBytes = size_t(w) * size_t(bpp);
  work.sums.resize(rowBytes);
  int32_t y = 0;
  for (int32_t r = 0; r < H; ++r) {
    const uint32_t count = uint32_t(work.rows[size_t(r)]);
    uint8_t* out = target + rowOffsets[r];
    if (count == 0) {
      if (r > 0) std::memcpy(out, target + rowOffsets[r - 1], size_t(W) * size_t(bpp));
      continue;
    }
    uint32_t* sums = work.sums.data();
    std::memset(sums, 0, rowBytes * sizeof(uint32_t));
    for (uint32_t k = 0; k < count && y < h; ++k, ++y) {
      const uint8_t* src = sourceRow(y);
      for (size_t i = 0; i < rowBytes; ++i) sums[i] += src[i];
    }
    const uint32_t* column = sums;
    uint8_t pixel[3];
    for (int32_t c = 0; c < W; ++c) {
      const uint32_t n = uint32_t(work.columns[size_t(c)]);
      if (n == 0) {  // cannot happen with the fit rule; the pixel before is repeated
        if (c > 0) std::memcpy(out + size_t(c) * size_t(bpp), out + size_t(c - 1) * size_t(bpp), size_t(bpp));
        continue;
      }
      for (int ch = 0; ch < bpp; ++ch) {
        uint32_t s = 0;
        for (uint32_t k = 0; k < n; ++k) s += column[size_t(k) * size_t(bpp) + size_t(ch)];
        s = (s + n / 2) / n;
        s = (s + count / 2) / count;
        pixel[ch] = uint8_t(s);
      }
      view_detail::PutPixel(out + size_t(c) * size_t(bpp), pixel, bpp, swap);
      column += size_t(n) * size_t(bpp);
    }
  }
}

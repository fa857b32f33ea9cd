/*
 * Resamples scan lines one at a time to a new width and line count. Two maps drive it: each entry
 * tells how many outputs a source pixel or line yields, and 0 means it is held back and averaged
 * into the output that the next non-zero entry closes. The type and both ratios must be set before
 * lines are fed to ConvertLine. Without line reduction, ConvertLine writes a resampled line and
 * repeats it as needed; with reduction, it gathers lines in shared sums and counts until the map
 * closes the group.
 */
#include "qel_skerin_res_con.h"

#include <algorithm>
#include <cstring>

#include "qel_resolution_map.h"
#include "qel_trace.h"

namespace vsl {

// An unsupported combination returns false and leaves the previous mode in force.
bool CQelResCon::SetType(int32_t bits, int32_t samples) {
  if (bits == 8 && samples == 3) mode = kColour;
  else if (bits == 8 && samples == 1) mode = kGrey;
  else if (bits == 1 && samples == 1) mode = kBilevel;
  else return false;
  return true;
}

bool CQelResCon::SetXRatio(int32_t target, int32_t source) {
  QelTrace("CQelResCon::SetXRatio(%d, %d)", target, source);
  if (target < 1 || source < 1) return false;
  if (!BuildResolutionMap(m_xMap, source, target)) return false;
  try {
    // Three slots per target pixel cover colour as well as grey, so the buffers fit whichever mode
    // is set.
    m_sums.assign(size_t(target) * 3, 0);
    m_counts.assign(size_t(target) * 3 + 1, 0);
  } catch (...) {
    return false;
  }
  targetWidth = target;
  sourceWidth = source;
  // The walk of LineAccumulate, once: pending elements join the box their closing element ends;
  // a repeated element adds to each of its outputs.
  try {
    m_pairSource.clear();
    m_pairTarget.clear();
    m_pairsPerTarget.assign(size_t(target), 0);
    int32_t o = 0;
    std::vector<int32_t> pending;
    for (int32_t j = 0; j < source; ++j) {
      const int32_t e = m_xMap[size_t(j)];
      if (e == 0) {
        pending.push_back(j);
        continue;
      }
      // A closing element yields exactly one output, whatever its own entry says. A map of 0, 1, 2
      // gives the pairs 0-0, 1-0, 2-1, 2-2 (source-target), with 2, 1 and 1 pairs per target.
      if (!pending.empty()) {
        if (o < target) {
          pending.push_back(j);
          for (int32_t p : pending) {
            m_pairSource.push_back(p);
            m_pairTarget.push_back(o);
          }
          m_pairsPerTarget[size_t(o)] += uint32_t(pending.size());
          ++o;
        }
        pending.clear();
        continue;
      }
      for (int32_t k = 0; k < e && o < target; ++k, ++o) {
        m_pairSource.push_back(j);
        m_pairTarget.push_back(o);
        m_pairsPerTarget[size_t(o)] += 1;
      }
    }
  } catch (...) {
    return false;
  }
  return true;
}

bool CQelResCon::SetYRatio(int32_t target, int32_t source) {
  QelTrace("CQelResCon::SetYRatio(%d, %d)", target, source);
  if (target < 1 || source < 1) return false;
  if (!BuildResolutionMap(m_yMap, source, target)) return false;
  targetLines = target;
  sourceLines = source;
  return true;
}

// Returns to the first map line and drops any half-gathered group. The ratios, maps and output
// pointer stay, and SetYRatio does not rewind the position itself.
bool CQelResCon::Reset() {
  linesConverted = 0;
  linesHeld = 0;
  std::fill(m_sums.begin(), m_sums.end(), 0u);
  std::fill(m_counts.begin(), m_counts.end(), 0u);
  return true;
}

bool CQelResCon::NextOutputLine() {
  if (!m_output) return false;
  m_output += m_stride;
  return true;
}

bool CQelResCon::Advance() {
  if (m_limited) --m_outputLeft;
  return NextOutputLine();
}

// Adds up the map entries of the next `lines` source lines without moving the position; lines past
// the end of the map add nothing.
int64_t CQelResCon::MaxOutputLines(int64_t lines) const {
  int64_t n = 0;
  for (int64_t i = linesConverted; i < linesConverted + lines && i < int64_t(m_yMap.size()); ++i)
    n += m_yMap[size_t(i)];
  return n;
}

void CQelResCon::LineDirect(const uint8_t* line, uint8_t* out) const {
  const int32_t n = std::min<int32_t>(sourceWidth, int32_t(m_xMap.size()));
  if (mode == kBilevel) {
    // The loop below only sets bits, so the line has to start at zero.
    std::memset(out, 0, size_t((targetWidth + 7) / 8));
    int32_t o = 0, pending = 0, set = 0;
    for (int32_t j = 0; j < n; ++j) {
      bool bit = (line[j >> 3] >> (7 - (j & 7))) & 1;
      int32_t e = m_xMap[size_t(j)];
      if (e == 0) {
        ++pending;
        set += bit;
        continue;
      }
      // The closing bit counts double, yet the strict comparison turns the output on only if the
      // whole box is set. With two held pixels, one of them set, and a set closing pixel, 1 + 2 >
      // 3 fails and the output stays off.
      bool on = pending > 0 ? set + 2 * int32_t(bit) > pending + 1 : bit;
      int32_t times = pending > 0 ? 1 : e;
      for (int32_t k = 0; k < times && o < targetWidth; ++k, ++o)
        if (on) out[o >> 3] |= uint8_t(0x80 >> (o & 7));
      pending = set = 0;
    }
    return;
  }
  const int32_t spp = Samples();
  uint32_t sum[3] = {0, 0, 0};
  int32_t pending = 0;
  uint8_t* o = out;
  uint8_t* end = out + size_t(targetWidth) * spp;
  for (int32_t j = 0; j < n; ++j, line += spp) {
    int32_t e = m_xMap[size_t(j)];
    if (e == 0) {
      for (int32_t s = 0; s < spp; ++s) sum[s] += line[s];
      ++pending;
    } else if (pending > 0) {
      // The mean is truncated: 10 and 13 give 11. Held pixels with no closing element after them
      // are dropped.
      if (o < end)
        for (int32_t s = 0; s < spp; ++s) *o++ = uint8_t((sum[s] + line[s]) / uint32_t(pending + 1));
      sum[0] = sum[1] = sum[2] = 0;
      pending = 0;
    } else if (spp == 1) {
      for (int32_t k = 0; k < e && o < end; ++k) *o++ = line[0];
    } else {
      for (int32_t k = 0; k < e && o < end; ++k, o += 3) {
        o[0] = line[0];
        o[1] = line[1];
        o[2] = line[2];
      }
    }
  }
}

// Adds one line to the running sums without writing output. The counts grow with the sums, so the
// later division averages over columns and lines alike.
void CQelResCon::LineAccumulate(const uint8_t* line) {
  const int32_t spp = Samples();
  if (sourceWidth == int32_t(m_xMap.size())) {
    // A whole line: every pair adds its source sample to its target.
    const size_t n = m_pairSource.size();
    const int32_t* src = m_pairSource.data();
    const int32_t* tgt = m_pairTarget.data();
    uint32_t* sums = m_sums.data();
    if (spp == 1) {
      for (size_t k = 0; k < n; ++k) sums[tgt[k]] += line[src[k]];
    } else {
      for (size_t k = 0; k < n; ++k) {
        const uint8_t* p = line + 3 * src[k];
        uint32_t* q = sums + 3 * tgt[k];
        q[0] += p[0];
        q[1] += p[1];
        q[2] += p[2];
      }
    }
    for (int32_t o = 0; o < targetWidth; ++o)
      for (int32_t s = 0; s < spp; ++s) m_counts[size_t(o) * spp + s] += m_pairsPerTarget[size_t(o)];
    ++linesHeld;
    return;
  }
  // A narrowed line can't use the prepared pairs, which cover the full map, so the map is walked
  // again up to the given width.
  const int32_t n = std::min<int32_t>(sourceWidth, int32_t(m_xMap.size()));
  uint32_t sum[3] = {0, 0, 0};
  uint32_t pending = 0;
  size_t o = 0;
  const size_t end = size_t(targetWidth);
  for (int32_t j = 0; j < n; ++j, line += spp) {
    int32_t e = m_xMap[size_t(j)];
    if (e == 0) {
      for (int32_t s = 0; s < spp; ++s) sum[s] += line[s];
      ++pending;
      continue;
    }
    if (pending > 0) {
      if (o < end) {
        for (int32_t s = 0; s < spp; ++s) {
          m_sums[o * spp + s] += sum[s] + line[s];
          m_counts[o * spp + s] += pending + 1;
        }
        ++o;
      }
      sum[0] = sum[1] = sum[2] = 0;
      pending = 0;
      continue;
    }
    for (int32_t k = 0; k < e && o < end; ++k, ++o)
      for (int32_t s = 0; s < spp; ++s) {
        m_sums[o * spp + s] += line[s];
        m_counts[o * spp + s] += 1;
      }
  }
  ++linesHeld;
}

// Returns the number of lines written, 0 when the line is only held or lies past the map, and -1
// on failure, which leaves linesConverted where it was.
int32_t CQelResCon::ConvertLine(const uint8_t* line, int32_t width) {
  if (!m_output || !line) return -1;
  // A line narrower than the map: only its pixels are read (the map's tail gives nothing).
  const int32_t saved = sourceWidth;
  // LineDirect and LineAccumulate take their limit from sourceWidth, so it is lowered for this
  // call. Once past this point, every path must reach the restore at the end, which is why
  // failures set result instead of returning.
  if (width < sourceWidth) sourceWidth = width < 0 ? 0 : width;
  int32_t result = 0;
  if (targetLines >= sourceLines) {
    if (linesConverted < int32_t(m_yMap.size())) {
      int32_t n = m_yMap[size_t(linesConverted)];
      if (n > 0 && !CanWrite()) {
        result = -1;
      } else if (n > 0) {
        LineDirect(line, m_output);
        // The line is resampled once and then copied from the row just written. An entry of 3
        // means one conversion, two copies and three advances, leaving m_output on the next free
        // row.
        for (int32_t k = 1; k < n && result >= 0; ++k) {
          uint8_t* previous = m_output;
          if (!Advance() || !CanWrite()) {
            result = -1;
            break;
          }
          std::memcpy(m_output, previous, size_t(m_stride));
        }
        if (result >= 0) result = Advance() ? n : -1;
      }
    }
    if (result >= 0) ++linesConverted;
  } else if (linesConverted >= int32_t(m_yMap.size())) {
    ++linesConverted;
  } else if (mode == kBilevel) {
    // Bilevel lines have no averaging between lines, so a reduced line count is refused in this
    // mode.
    result = -1;
  } else {
    LineAccumulate(line);
    if (m_yMap[size_t(linesConverted)] != 0 && !CanWrite()) {
      result = -1;
    } else if (m_yMap[size_t(linesConverted)] != 0) {
      const size_t n = size_t(targetWidth) * Samples();
      // Stops at the first target no pixel reached, which also avoids dividing by zero; after
      // narrow lines the rest of the output row is left as it was. Four samples 10, 20, 30 and 41
      // give 101 / 4 = 25.
      for (size_t i = 0; i < n && m_counts[i] != 0; ++i) m_output[i] = uint8_t(m_sums[i] / m_counts[i]);
      std::fill(m_sums.begin(), m_sums.end(), 0u);
      std::fill(m_counts.begin(), m_counts.end(), 0u);
      linesHeld = 0;
      result = Advance() ? 1 : -1;
    }
    if (result >= 0) ++linesConverted;
  }
  sourceWidth = saved;
  return result;
}

}  // namespace vsl

/*
 * Scales an image to another size while its lines arrive one by one. Two maps steer the work: when
 * reducing, an entry of 0 folds a source pixel or line into the next, and a larger one ends the
 * box; with no box open, the entry says how often to repeat. ConvertLine passes a line straight
 * through ConvertX unless the line count shrinks; then AccumulateX adds it to running sums, which
 * WriteAccumulated divides when the box ends. The format must be set before the X ratio, because
 * the sums are sized from it.
 */
#include "qel_osprin_res_con.h"

#include <cstring>
#include <new>

#include "qel_resolution_map.h"
#include "qel_trace.h"

namespace vsl {
namespace osp {

bool CQelResCon::SetFormat(int32_t bits, int32_t samples) {
  if (bits == 8 && samples == 3) m_format = kColor;
  else if (bits == 8 && samples == 1) m_format = kGray;
  else if (bits == 1 && samples == 1) m_format = kBinary;
  else return false;
  return true;
}

bool CQelResCon::SetXRatio(int32_t source, int32_t target) {
  QelTrace("CQelResCon::SetXRatio(%d, %d)", source, target);
  if (source < 1 || target < 1) return false;
  if (!BuildResolutionMap(m_xMap, source, target)) return false;
  try {
    m_sums.assign(size_t(target) * Samples(), 0);
    m_counts.assign(size_t(target) * Samples() + 1, 0);
  } catch (const std::bad_alloc&) {
    return false;
  }
  sourceWidth = source;
  targetWidth = target;
  return true;
}

bool CQelResCon::SetYRatio(int32_t source, int32_t target) {
  QelTrace("CQelResCon::SetYRatio(%d, %d)", source, target);
  if (source < 1 || target < 1) return false;
  if (!BuildResolutionMap(m_yMap, source, target)) return false;
  sourceLines = source;
  targetLines = target;
  return true;
}

// Format, maps, output pointer and room are kept; the progress and the sums start again.
void CQelResCon::Reset() {
  linesConverted = 0;
  m_accumulated = 0;
  for (uint32_t& v : m_sums) v = 0;
  for (uint32_t& v : m_counts) v = 0;
}

bool CQelResCon::NextOutputLine() {
  if (!m_out) return false;
  m_out += m_stride;
  // A room of -1 stays -1 and so never runs out, while a limit counts down to 0, where Room()
  // refuses.
  if (m_room > 0) --m_room;
  return true;
}

int64_t CQelResCon::OutputLineBytes() const {
  // Bi-level lines round up to whole bytes: 10 pixels take (10 + 7) / 8 = 2.
  return m_format == kBinary ? (int64_t(targetWidth) + 7) / 8 : int64_t(targetWidth) * Samples();
}

namespace {
// Pixel 0 is the top bit of byte 0; pixel 10 is mask 0x20 of byte 1.
inline int Bit(const uint8_t* line, int64_t i) { return (line[i >> 3] >> (7 - (i & 7))) & 1; }
inline void SetBit(uint8_t* line, int64_t i) { line[i >> 3] |= uint8_t(0x80 >> (i & 7)); }
}  // namespace

void CQelResCon::ConvertX(const uint8_t* line, uint8_t* out) const {
  const int samples = Samples();
  // SetBit can only turn bits on, so the line has to start as zeros.
  if (m_format == kBinary) std::memset(out, 0, size_t(OutputLineBytes()));
  int64_t o = 0;
  uint32_t pending = 0, run[3] = {0, 0, 0};
  for (int32_t j = 0; j < sourceWidth; ++j) {
    const uint32_t n = m_xMap[j];
    if (m_format == kBinary) {
      const int b = Bit(line, j);
      if (n == 0) {
        run[0] += b;
        ++pending;
      } else if (pending > 0) {
        // Black counts more than half of the box (the last bit counts twice, as a tie-break).
        if (run[0] + 2 * uint32_t(b) > pending + 1) SetBit(out, o);
        ++o;
        pending = run[0] = 0;
      } else {
        for (uint32_t r = 0; r < n; ++r, ++o)
          if (b) SetBit(out, o);
      }
      continue;
    }
    const uint8_t* p = line + int64_t(j) * samples;
    if (n == 0) {
      for (int c = 0; c < samples; ++c) run[c] += p[c];
      ++pending;
    } else if (pending > 0) {
      // The closing pixel belongs to its box, hence pending + 1. The division rounds down: 10, 20
      // and 25 give 55 / 3 = 18.
      for (int c = 0; c < samples; ++c) out[o * samples + c] = uint8_t((run[c] + p[c]) / (pending + 1));
      ++o;
      pending = run[0] = run[1] = run[2] = 0;
    } else {
      for (uint32_t r = 0; r < n; ++r, ++o) std::memcpy(out + o * samples, p, size_t(samples));
    }
  }
}

// Walks the map as ConvertX does but keeps sums and counts, so that the division happens once,
// over the whole box of pixels and lines. Two pixels by two lines leave a count of 4 per sample.
void CQelResCon::AccumulateX(const uint8_t* line) {
  const int samples = Samples();
  int64_t o = 0;
  uint32_t pending = 0, run[3] = {0, 0, 0};
  for (int32_t j = 0; j < sourceWidth; ++j) {
    const uint32_t n = m_xMap[j];
    const uint8_t* p = line + int64_t(j) * samples;
    if (n == 0) {
      for (int c = 0; c < samples; ++c) run[c] += p[c];
      ++pending;
      continue;
    }
    if (pending > 0) {
      for (int c = 0; c < samples; ++c) {
        m_sums[o * samples + c] += run[c] + p[c];
        m_counts[o * samples + c] += pending + 1;
      }
      ++o;
      pending = run[0] = run[1] = run[2] = 0;
      continue;
    }
    for (uint32_t r = 0; r < n; ++r, ++o)
      for (int c = 0; c < samples; ++c) {
        m_sums[o * samples + c] += p[c];
        m_counts[o * samples + c] += 1;
      }
  }
  ++m_accumulated;
}

void CQelResCon::WriteAccumulated(uint8_t* out) {
  const size_t n = size_t(targetWidth) * Samples();
  // Output pixels fill from the left, so the first count of 0 ends the data; stopping there avoids
  // a division by zero and leaves the rest of the line untouched.
  for (size_t i = 0; i < n && m_counts[i] != 0; ++i) out[i] = uint8_t(m_sums[i] / m_counts[i]);
  for (size_t i = 0; i < n; ++i) m_sums[i] = m_counts[i] = 0;
  m_accumulated = 0;
}

int CQelResCon::ConvertLine(const uint8_t* line, int32_t width) {
  if (!m_out || !line || width < sourceWidth || m_xMap.empty() || m_yMap.empty()) return -1;
  if (linesConverted >= sourceLines) {  // past the end of the map: dropped
    ++linesConverted;
    return 0;
  }
  const uint32_t n = m_yMap[linesConverted];
  if (targetLines >= sourceLines) {
    if (n > 0) {
      if (!Room()) return -1;
      ConvertX(line, m_out);
      for (uint32_t r = 1; r < n; ++r) {
        uint8_t* previous = m_out;
        if (!NextOutputLine() || !Room()) return -1;
        // The copy covers a full stride, so the buffer must hold the padding of its last line too.
        std::memcpy(m_out, previous, size_t(m_stride));
      }
      if (!NextOutputLine()) return -1;
    }
    ++linesConverted;
    return int(n);
  }
  // AccumulateX would read the packed bits as grey bytes.
  if (m_format == kBinary) return -1;
  AccumulateX(line);
  ++linesConverted;
  if (n == 0) return 0;
  // The line is already in the sums here; without room they stay, and Flush can write them once
  // SetOutput has given space.
  if (!Room()) return -1;
  WriteAccumulated(m_out);
  return NextOutputLine() ? 1 : -1;
}

int CQelResCon::Flush() {
  if (m_accumulated == 0) return 0;
  if (!Room()) return -1;
  WriteAccumulated(m_out);
  return NextOutputLine() ? 1 : -1;
}

}  // namespace osp
}  // namespace vsl

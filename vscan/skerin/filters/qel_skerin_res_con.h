// Resolution conversion of an image that arrives line by line: the pixels of every line and the
// number of lines change from a source size to a target size, with integers only. Reduction
// averages boxes of source pixels (and lines); enlargement repeats them.
#pragma once
#include <cstdint>
#include <vector>

namespace vsl {

class CQelResCon {
 public:
  enum Mode { kBilevel = 0, kGrey = 1, kColour = 2 };

  CQelResCon() = default;
  virtual ~CQelResCon() = default;
  CQelResCon(const CQelResCon&) = delete;
  CQelResCon& operator=(const CQelResCon&) = delete;

  virtual void SetOutput(uint8_t* line) { m_output = line; }
  virtual uint8_t* GetOutput() const { return m_output; }
  // Advances to the next output line; false without an output or past its end.
  virtual bool NextOutputLine();
  virtual void SetStride(int32_t bytes) { m_stride = bytes; }

  // 8 and 3 colour, 8 and 1 grey, 1 and 1 bilevel; false for anything else.
  bool SetType(int32_t bitsPerSample, int32_t samplesPerPixel);
  bool SetXRatio(int32_t targetWidth, int32_t sourceWidth);
  bool SetYRatio(int32_t targetLines, int32_t sourceLines);
  bool Reset();
  // The output lines written for one source line (0 or more), or -1.
  int32_t ConvertLine(const uint8_t* line, int32_t width);
  // Bounds the output: at most `lines` more lines are written from the current output on; a
  // line past them is refused (-1) instead of written.
  void SetOutputLimit(int64_t lines) {
    m_limited = true;
    m_outputLeft = lines;
  }
  // Output lines that `sourceLines` more source lines can give at most (enlargement, from the Y
  // map, counting the lines already fed; reduction: their boxes).
  int64_t MaxOutputLines(int64_t sourceLines) const;

  // The maps as built (tests and the filter's sizing).
  const std::vector<int32_t>& XMap() const { return m_xMap; }
  const std::vector<int32_t>& YMap() const { return m_yMap; }

  int32_t targetWidth = 0, sourceWidth = 1;
  int32_t targetLines = 0, sourceLines = 1;
  int32_t mode = kGrey;
  int32_t linesConverted = 0;  // source lines fed since the last reset
  int32_t linesHeld = 0;       // lines accumulated and not yet output

 private:
  int32_t Samples() const { return mode == kColour ? 3 : 1; }
  void LineDirect(const uint8_t* line, uint8_t* out) const;
  void LineAccumulate(const uint8_t* line);
  bool Advance();
  bool CanWrite() const { return !m_limited || m_outputLeft > 0; }

  uint8_t* m_output = nullptr;
  int32_t m_stride = 0;
  bool m_limited = false;
  int64_t m_outputLeft = 0;
  std::vector<int32_t> m_xMap, m_yMap;
  std::vector<uint32_t> m_sums, m_counts;
  // The X map as (source pixel, target pixel) pairs, each source sample adding to that target,
  // and how many pairs each target has: the accumulation of a whole line without the map walk.
  std::vector<int32_t> m_pairSource, m_pairTarget;
  std::vector<uint32_t> m_pairsPerTarget;
};

}  // namespace vsl

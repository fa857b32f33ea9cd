// The KT-40/KT-70 layer's resolution converter: changes the pixel count of every line and the
// number of lines of an image that arrives line by line, from a source size to a target size, in
// integer arithmetic. Reduction averages boxes of source pixels (and lines; bi-level boxes give
// black when black counts more than half), enlargement repeats them. Output lines are written
// through the line sink (output pointer, stride), which a subclass may replace.
#pragma once
#include <cstdint>
#include <vector>

namespace vsl {
namespace osp {

class CQelResCon {
 public:
  enum Format { kBinary = 0, kGray = 1, kColor = 2 };

  CQelResCon() = default;
  virtual ~CQelResCon() = default;
  CQelResCon(const CQelResCon&) = delete;
  CQelResCon& operator=(const CQelResCon&) = delete;

  // 8 and 3 colour (pixel order), 8 and 1 grey, 1 and 1 bi-level; anything else false.
  bool SetFormat(int32_t bits, int32_t samples);
  // Pixels per line and lines, from `source` to `target`; both at least 1.
  bool SetXRatio(int32_t source, int32_t target);
  bool SetYRatio(int32_t source, int32_t target);
  // A new image: no line fed, nothing accumulated.
  void Reset();

  // The line sink.
  // The sink's next line; `lines` output lines fit from there (-1: no limit).
  virtual void SetOutput(uint8_t* line, int64_t lines = -1) {
    m_out = line;
    m_room = lines;
  }
  virtual uint8_t* GetOutput() const { return m_out; }
  virtual bool NextOutputLine();
  virtual void SetStride(int64_t bytes) { m_stride = bytes; }

  // Feeds one source line of `width` pixels (at least the source width is read); the number of
  // output lines written, or -1 (no output line set, or a line reduction of bi-level data).
  int ConvertLine(const uint8_t* line, int32_t width);
  // Writes a line still partly accumulated at the end of an image: 1 when one was written.
  int Flush();
  // Bytes of one output line.
  int64_t OutputLineBytes() const;

  int32_t sourceWidth = 0, targetWidth = 0;
  int32_t sourceLines = 0, targetLines = 0;
  int32_t linesConverted = 0;  // source lines fed since Reset

 private:
  void ConvertX(const uint8_t* line, uint8_t* out) const;
  void AccumulateX(const uint8_t* line);
  void WriteAccumulated(uint8_t* out);
  int Samples() const { return m_format == kColor ? 3 : 1; }

  Format m_format = kGray;
  std::vector<uint32_t> m_xMap, m_yMap;
  std::vector<uint32_t> m_sums, m_counts;
  int32_t m_accumulated = 0;
  bool Room() const { return m_out && m_room != 0; }

  uint8_t* m_out = nullptr;
  int64_t m_room = -1;
  int64_t m_stride = 0;
};

}  // namespace osp
}  // namespace vsl

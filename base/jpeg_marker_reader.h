// Walks the markers of a JFIF stream in a file: the frame size and component count of its SOF0
// frame header, its restart interval and the density of its APP0 segment. Only SOF0 counts as a
// frame; the walk scans the whole file, entropy-coded data included.
#pragma once
#include <cstdint>
#include <memory>

class CQelFile;

class CJpegMarkerReader {
 public:
  // Reads `file` (not owned), or the file at `path` (owned).
  explicit CJpegMarkerReader(CQelFile* file);
  explicit CJpegMarkerReader(const char* path);
  ~CJpegMarkerReader();
  CJpegMarkerReader(const CJpegMarkerReader&) = delete;
  CJpegMarkerReader& operator=(const CJpegMarkerReader&) = delete;

  // 1 when a SOF0 frame header was seen. Read errors end the walk as the end of the file does.
  int Walk();

  int32_t GetWidth() const { return m_width; }
  int32_t GetHeight() const { return m_height; }
  int32_t GetComponents() const { return m_components; }
  int32_t GetRestartInterval() const { return m_restartInterval; }
  int32_t GetXDensity() const { return m_xDensity; }  // dots per inch
  int32_t GetYDensity() const { return m_yDensity; }
  bool FrameFound() const { return m_frameFound; }

 private:
  bool Refill();
  int NextByte();  // -1 at the end
  bool ReadBytes(uint8_t* out, uint32_t n);
  void Skip(uint32_t n);

  CQelFile* m_file;
  bool m_ownsFile;
  std::unique_ptr<uint8_t[]> m_buffer;
  uint32_t m_fill = 0, m_pos = 0;
  int m_marker = 0;
  uint32_t m_segmentLength = 0;
  int32_t m_width = 0, m_height = 0, m_restartInterval = 0, m_xDensity = 0, m_yDensity = 0, m_components = 0;
  bool m_frameFound = false;
};

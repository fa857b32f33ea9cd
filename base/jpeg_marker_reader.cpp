/*
 * Collects a few header values from a JFIF stream without decoding it. Walk drives the other
 * methods: NextByte, ReadBytes and Skip consume one shared window, m_buffer from m_pos to m_fill,
 * and Refill loads the next block once the window is used up. The getters report what Walk stored,
 * so Walk has to run first.
 */
#include "jpeg_marker_reader.h"

#include <new>

#include "qel_file.h"

namespace {

const uint32_t kBufferSize = 65536;

// 118 dots per centimetre become (29972 + 50) / 100 = 300. Unit 0 of JFIF states only an aspect
// ratio, so the density already held stays.
int32_t FromDensity(int unit, int32_t value, int32_t previous) {
  if (unit == 1) return value;
  if (unit == 2) return int32_t((value * 254 + 50) / 100);  // dots per centimetre, x 2.54 rounded
  return previous;
}

}  // namespace

CJpegMarkerReader::CJpegMarkerReader(CQelFile* file) : m_file(file), m_ownsFile(false) {}

CJpegMarkerReader::CJpegMarkerReader(const char* path) : m_file(new (std::nothrow) CQelFile), m_ownsFile(true) {
  if (m_file) {
    // Set before Open, since a CQelFile by default also asks for write access and creates a
    // missing file.
    m_file->SetAccessRead();
    m_file->SetModeOpenExisting();
    if (!m_file->Open(path)) {
      delete m_file;
      m_file = nullptr;
    }
  }
}

CJpegMarkerReader::~CJpegMarkerReader() {
  if (m_ownsFile) delete m_file;
}

bool CJpegMarkerReader::Refill() {
  m_pos = 0;
  m_fill = m_file ? m_file->Read(m_buffer.get(), kBufferSize) : 0;
  if (m_fill > kBufferSize) m_fill = 0;
  return m_fill > 0;
}

int CJpegMarkerReader::NextByte() {
  if (m_pos == m_fill && !Refill()) return -1;
  return m_buffer[m_pos++];
}

bool CJpegMarkerReader::ReadBytes(uint8_t* out, uint32_t n) {
  for (uint32_t i = 0; i < n; ++i) {
    int b = NextByte();
    if (b < 0) return false;
    out[i] = uint8_t(b);
  }
  return true;
}

void CJpegMarkerReader::Skip(uint32_t n) {
  while (n > 0) {
    if (m_pos == m_fill && !Refill()) return;
    // With 100 bytes left in the window and n = 300, one round passes 100 and the next, after a
    // Refill, 200.
    uint32_t step = m_fill - m_pos < n ? m_fill - m_pos : n;
    m_pos += step;
    n -= step;
  }
}

int CJpegMarkerReader::Walk() {
  m_frameFound = false;
  if (!m_file) return 0;
  if (!m_buffer) m_buffer.reset(new (std::nothrow) uint8_t[kBufferSize]);
  if (!m_buffer) return 0;
  m_fill = m_pos = 0;
  if (m_file->Seek(0, FILE_BEGIN) == INVALID_SET_FILE_POINTER) return 0;
  int b = NextByte();
  for (;;) {
    // The next marker: 0xFF, any fill 0xFF bytes, then a code other than 0 (stuffing).
    while (b >= 0 && b != 0xFF) b = NextByte();
    if (b < 0) break;
    do {
      b = NextByte();
    } while (b == 0xFF);
    if (b < 0) break;
    if (b == 0) {
      b = NextByte();
      continue;
    }
    m_marker = b;
    m_segmentLength = 0;
    // Restart markers and the start and end of the image stand alone, with no length field.
    if (m_marker < 0xD0 || m_marker > 0xD9) {
      uint8_t len[2];
      if (!ReadBytes(len, 2)) break;
      m_segmentLength = uint32_t(len[0] << 8 | len[1]);
      // The length counts its own two bytes: 16 means 14 bytes of payload.
      uint32_t payload = m_segmentLength >= 2 ? m_segmentLength - 2 : 0;
      uint8_t data[14];
      if (m_marker == 0xC0 && payload >= 6) {
        if (!ReadBytes(data, 6)) break;
        m_height = data[1] << 8 | data[2];
        m_width = data[3] << 8 | data[4];
        m_components = data[5];
        m_frameFound = true;
        payload -= 6;
      } else if (m_marker == 0xDD && payload >= 2) {
        if (!ReadBytes(data, 2)) break;
        m_restartInterval = data[0] << 8 | data[1];
        payload -= 2;
      } else if (m_marker == 0xE0 && payload >= 12) {
        if (!ReadBytes(data, 12)) break;
        int unit = data[7];
        m_xDensity = FromDensity(unit, data[8] << 8 | data[9], m_xDensity);
        m_yDensity = FromDensity(unit, data[10] << 8 | data[11], m_yDensity);
        payload -= 12;
      }
      // Passing the rest unread keeps 0xFF bytes inside a segment from being taken for markers.
      Skip(payload);
    }
    b = NextByte();
  }
  return m_frameFound ? 1 : 0;
}

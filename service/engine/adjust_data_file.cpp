/*
 * Builds the adjust data file: lines are split by side and packed to twelve bits, then appended
 * section by section behind a header. A caller opens the file, sets the mode word, adjust block
 * and four lines, writes a section, repeats this for each mode and closes the file. The set values
 * stay in the object between sections, so whatever is not set again is written again. Close must
 * end the sequence, because it alone adds the end mark that IsAdjustDataFile requires.
 */
#include "adjust_data_file.h"

#include <cstring>
#include <ctime>

#include "line_profile.h"

// For example, 0xABC and 0xDEF become the bytes BC FA DE. Higher bits are dropped, so 4096 packs
// as 0.
std::vector<uint8_t> Pack16To12Bit(const uint32_t* values, size_t n) {
  std::vector<uint8_t> out;
  out.reserve(n / 2 * 3 + 2);
  size_t i = 0;
  for (; i + 1 < n; i += 2) {
    const uint32_t a = values[i] & 0x0FFF, b = values[i + 1] & 0x0FFF;
    out.push_back(uint8_t(a));
    out.push_back(uint8_t((a >> 8) | (b & 0x0F) << 4));
    out.push_back(uint8_t(b >> 4));
  }
  if (i < n) {
    const uint32_t a = values[i] & 0x0FFF;
    out.push_back(uint8_t(a));
    out.push_back(uint8_t(a >> 8));
  }
  return out;
}

void SplitColorBySide(const CLineProfile& line, CLineProfile& front, CLineProfile& back) {
  CLineProfile planes[3], halves[2];
  line.SplitThirds(planes[0], planes[1], planes[2]);
  CLineProfile f, b;
  f.SetLineCount(line.GetLineCount());
  b.SetLineCount(line.GetLineCount());
  for (const CLineProfile& plane : planes) {
    plane.SplitHalves(halves[0], halves[1]);
    CLineProfile joined;
    joined.Concatenate(f, halves[0]);
    f = joined;
    joined.Concatenate(b, halves[1]);
    b = joined;
  }
  // The outputs are written only after the line has been read, so either may be the line itself.
  front = f;
  back = b;
}

// Closes the handle without an end mark.
CAdjustDataFile::~CAdjustDataFile() {
  if (IsOpen()) CloseHandle(m_file);
}

bool CAdjustDataFile::Append(const void* data, size_t size) {
  if (size == 0) return true;
  LARGE_INTEGER zero = {};
  DWORD written = 0;
  if (!SetFilePointerEx(m_file, zero, nullptr, FILE_END) ||
      !WriteFile(m_file, data, DWORD(size), &written, nullptr) || written != size) {
    m_error = GetLastError();
    // A short write may leave no error code; this keeps a failure from being reported as 0.
    if (m_error == 0) m_error = ERROR_WRITE_FAULT;
    return false;
  }
  return true;
}

bool CAdjustDataFile::AppendWord(uint32_t value) {
  const uint8_t b[4] = {uint8_t(value), uint8_t(value >> 8), uint8_t(value >> 16), uint8_t(value >> 24)};
  return Append(b, 4);
}

int CAdjustDataFile::Open(const std::string& path) {
  if (IsOpen()) CloseHandle(m_file);
  m_error = 0;
  m_file = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                       nullptr);
  if (m_file == INVALID_HANDLE_VALUE) {
    m_error = GetLastError();
    return -1;
  }
  const uint32_t now = m_clock ? m_clock() : uint32_t(std::time(nullptr));
  if (!AppendWord(now) || !AppendWord(kFormatMark)) return -1;
  return 0;
}

// With 3 samples, 12 bits and resolution 300 the word is 36 << 16 | 300 = 0x0024012C. It must not
// come out as 0, which a reader takes for the end mark.
void CAdjustDataFile::SetModeWord(uint32_t samples, uint32_t bits, uint32_t resolution) {
  m_mode = ((samples * bits) << 16) | (resolution & 0xFFFF);
}

void CAdjustDataFile::SetAdjustBlock(const uint8_t* bytes) { std::memcpy(m_block, bytes, sizeof m_block); }

void CAdjustDataFile::SetBlackData(const std::vector<uint8_t>& bytes, int side) {
  if (side == 0 || side == 1) m_black[side] = bytes;
}

void CAdjustDataFile::SetWhiteData(const std::vector<uint8_t>& bytes, int side) {
  if (side == 0 || side == 1) m_white[side] = bytes;
}

int CAdjustDataFile::WriteSection() {
  if (!IsOpen()) return -1;
  LARGE_INTEGER zero = {}, end = {};
  if (!SetFilePointerEx(m_file, zero, &end, FILE_END)) {
    m_error = GetLastError();
    return -1;
  }
  // The offset precedes the lines, so it is worked out beforehand. A first section at byte 8 with
  // four lines of 100 bytes gives 8 + 56 + 400 = 464.
  uint64_t next = uint64_t(end.QuadPart) + kSectionHeader;
  for (int side = 0; side < 2; ++side) next += m_black[side].size() + m_white[side].size();
  bool ok = AppendWord(m_mode) && AppendWord(uint32_t(next)) && Append(m_block, sizeof m_block);
  for (int side = 0; side < 2 && ok; ++side)
    ok = AppendWord(uint32_t(m_black[side].size())) && Append(m_black[side].data(), m_black[side].size()) &&
         AppendWord(uint32_t(m_white[side].size())) && Append(m_white[side].data(), m_white[side].size());
  return ok ? 0 : -1;
}

int CAdjustDataFile::Close() {
  if (!IsOpen()) return 0;
  const bool marked = AppendWord(0);
  const bool closed = CloseHandle(m_file) != 0;
  // Reset even when closing failed, so the destructor does not close the handle again.
  m_file = INVALID_HANDLE_VALUE;
  return marked && closed ? 1 : 0;
}

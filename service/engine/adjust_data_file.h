// The adjust data file of the full sensor adjustment ("TarnData.dat"): a creation time, the format
// mark 0x0F0C0001, one section per adjusted scan mode (mode word, next-section offset, the 32-byte
// adjust block, four 12-bit packed lines: front black, front white, back black, back white) and an
// end mark 0. All of the file's own numbers are 32-bit little-endian. The flash's adjust data
// block holds the file as it is, and the KT-40/KT-70 layer reads it from there.
#pragma once
#include <windows.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class CLineProfile;

// The platform's text of an error code ("File error N" when it has none).
std::string SystemMessage(DWORD code);

// Packs the low 12 bits of n values two in three bytes (the 24-bit little-endian a + 4096 b); an
// odd last value takes two little-endian bytes.
std::vector<uint8_t> Pack16To12Bit(const uint32_t* values, size_t n);
// A colour line of three planes into its sides: front = the first halves of the planes joined in
// plane order, back = their second halves.
void SplitColorBySide(const CLineProfile& line, CLineProfile& front, CLineProfile& back);

class CAdjustDataFile {
 public:
  static const uint32_t kFormatMark = 0x0F0C0001;
  static const uint32_t kSectionHeader = 56;  // a section's bytes besides its four lines

  CAdjustDataFile() = default;
  ~CAdjustDataFile();
  CAdjustDataFile(const CAdjustDataFile&) = delete;
  CAdjustDataFile& operator=(const CAdjustDataFile&) = delete;

  // Creates (or truncates) the file and writes the creation time and the format mark. 0, or -1
  // when the file cannot be created or written (GetError gives the platform's error code).
  int Open(const std::string& path);
  void SetModeWord(uint32_t samples, uint32_t bits, uint32_t resolution);
  uint32_t GetModeWord() const { return m_mode; }
  void SetAdjustBlock(const uint8_t* bytes);
  // The packed line of side 0 (front) or 1 (back); another side is ignored.
  void SetBlackData(const std::vector<uint8_t>& bytes, int side);
  void SetWhiteData(const std::vector<uint8_t>& bytes, int side);
  // Appends one section at the end from the current values. 0, or -1 when no file is open or
  // the section could not be written (GetError).
  int WriteSection();
  // Appends the end mark when a file is open and closes it. 1 when closed well, 0 otherwise.
  int Close();
  bool IsOpen() const { return m_file != INVALID_HANDLE_VALUE; }
  DWORD GetError() const { return m_error; }
  // The clock of the creation time (seconds since 1970); tests replace it.
  void SetClock(std::function<uint32_t()> clock) { m_clock = std::move(clock); }

 private:
  bool Append(const void* data, size_t size);
  bool AppendWord(uint32_t value);

  HANDLE m_file = INVALID_HANDLE_VALUE;
  DWORD m_error = 0;
  std::function<uint32_t()> m_clock;
  uint32_t m_mode = 0;
  uint8_t m_block[32] = {};
  std::vector<uint8_t> m_black[2], m_white[2];
};

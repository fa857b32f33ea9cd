// ITU-T T.6 (Group 4) coder for bi-level pages: a set bit is black, pixel 0 is the most
// significant bit of byte 0, a line is (width + 7) / 8 bytes. Lines are coded two-dimensionally
// against the previous line (the first against an all-white line), with no EOL and no byte
// alignment; Finish appends EOFB and pads the stream with zero bits to a 16-bit boundary. The
// stream leaves the coder most significant bit first (TIFF FillOrder 1).
#pragma once
#include <cstdint>
#include <memory>

// Where the coder's finished bytes go: false when they could not be stored.
class CG4Sink {
 public:
  virtual ~CG4Sink() = default;
  virtual bool Write(const void* data, unsigned long count) = 0;
};

class CG4Encoder {
 public:
  CG4Encoder();
  ~CG4Encoder();
  CG4Encoder(const CG4Encoder&) = delete;
  CG4Encoder& operator=(const CG4Encoder&) = delete;

  // Codes `count` lines of `width` pixels, `lineStep` bytes apart (0: (width + 7) / 8), and
  // writes the finished bytes to `sink`, always a whole number of 16-bit words, adding their
  // number to *byteCount. The work area is made at a page's first line; every later call of
  // the page must give the same width. Returns 0, or -1 for a width outside 1..20000, another
  // width within the page, no memory, or a failing write.
  int CodeLines(long width, const unsigned char* lines, long count, long lineStep,
                CG4Sink& sink, unsigned long* byteCount);

  // Ends the page: EOFB, then the unfinished word padded with zero bits. The next CodeLines
  // starts a new page. Returns 0, or -1 when the write fails.
  int Finish(CG4Sink& sink, unsigned long* byteCount);

  // True between a page's first line and its Finish.
  bool InPage() const { return m_area != nullptr; }

 private:
  bool StartPage(long width);
  void CodeLine(const unsigned char* line);
  void PutRun(int colour, long run);
  void Put(uint32_t bits, int length) {
    m_acc |= uint64_t(bits) << (64 - m_bitCount - length);
    m_bitCount += length;
    if (m_bitCount >= 32) {
      uint32_t top = uint32_t(m_acc >> 32);
      unsigned char* o = m_out + m_outCount;
      o[0] = uint8_t(top >> 24);
      o[1] = uint8_t(top >> 16);
      o[2] = uint8_t(top >> 8);
      o[3] = uint8_t(top);
      m_outCount += 4;
      m_acc <<= 32;
      m_bitCount -= 32;
    }
  }
  void FlushWholeBytes();
  bool WriteOut(CG4Sink& sink, unsigned long* byteCount);

  long m_width = 0;
  std::unique_ptr<unsigned char[]> m_area;  // line tail, two change lists, output
  unsigned char* m_line = nullptr;            // the current line's last bytes, zero-padded
  int32_t* m_changes[2] = {nullptr, nullptr};
  unsigned char* m_out = nullptr;
  unsigned long m_outCount = 0;
  unsigned long m_outFlushAt = 0;
  int m_parity = 0;  // which change list holds the reference line
  uint64_t m_acc = 0;  // pending bits, most significant first
  int m_bitCount = 0;
};

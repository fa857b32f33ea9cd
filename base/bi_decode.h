// Decoder of CCITT bi-level data read from a file: modified Huffman (one-dimensional lines,
// each starting on a byte boundary), T.4 one-dimensional lines each led by an EOL, and T.6
// (Group 4). Uncompressed mode is accepted inside a line when it runs to the line's end. A set
// bit of the result is black; pixel 0 is the most significant bit of byte 0.
//
// Each decode starts at the file's current position and reads it through a 40000-byte window,
// refilled 20000 bytes on once a line ends past the window's middle; a line's code must lie in
// the window. Afterwards the file stands just behind the last byte used.
#pragma once
#include <cstdint>
#include <memory>

class CQelFile;

class CBiDecode {
 public:
  CBiDecode();
  virtual ~CBiDecode();
  CBiDecode(const CBiDecode&) = delete;
  CBiDecode& operator=(const CBiDecode&) = delete;

  // Through the file's Read: the bytes read, 0 at the end or on failure.
  virtual long Read(void* buffer, long count);
  // A negative offset from the current position becomes an absolute seek; every other seek is
  // passed on. The new position, or -1.
  virtual long Seek(long offset, int origin);

  void SetFile(CQelFile* file) { m_file = file; }
  CQelFile* GetFile() const { return m_file; }

  // Each decodes `count` lines of `width` pixels (1..20000) into `dest`, one `bytesPerLine`
  // apart; a line fills min(bytesPerLine, (width + 7) / 8) bytes and clears the rest. Returns 0,
  // or -1 at the first bad line (bad code, a position past the width, a line not within the
  // window, a failing read or seek); the lines before it stay decoded.
  int DecodeMH(long width, long count, unsigned char* dest, long bytesPerLine);
  int DecodeT4(long width, long count, unsigned char* dest, long bytesPerLine);
  int DecodeT6(long width, long count, unsigned char* dest, long bytesPerLine);

  static const long kWindowSize = 40000;
  static const long kRefillPoint = 20000;
  static const long kLineBytes = 2500;
  static const long kMaxChanges = 20020;

 private:
  enum Kind { kMH, kT4, kT6 };
  int Decode(Kind kind, long width, long count, unsigned char* dest, long bytesPerLine);
  bool Allocate();
  bool Fill();
  bool Refill();
  void Reposition();
  int DecodeLine1D(long width, int32_t* cur);
  int DecodeLine2D(long width, const int32_t* ref, int32_t* cur);
  bool SkipEol();
  void Render(const int32_t* changes, long width, unsigned char* line);

  CQelFile* m_file = nullptr;
  std::unique_ptr<unsigned char[]> m_window;  // window, then zero padding
  std::unique_ptr<unsigned char[]> m_line;
  std::unique_ptr<int32_t[]> m_lists;         // two change lists
  long m_valid = 0;       // bytes of the window read from the file
  bool m_full = false;    // the last read filled the window
  uint64_t m_bitPos = 0;  // read cursor in the window, in bits
};

// The imprint language expanded into printable text (the add-on text uses it), and the 32-digit
// decimal counter of its counter tokens.
#pragma once

#include <cstdint>
#include <ctime>
#include <mutex>

// A decimal number in a fixed number of 32-bit limbs of base 100000000, most significant first.
class CImpDwordArray {
 public:
  explicit CImpDwordArray(int count);
  virtual ~CImpDwordArray();
  CImpDwordArray(const CImpDwordArray&) = delete;
  CImpDwordArray& operator=(const CImpDwordArray&) = delete;

  // Each limb as "%08u", most significant first; the text length (the buffer is always ended).
  virtual int ToText(char* buffer, int size) const;
  // The last 32 characters at most, in groups of 8 from the right, each read up to its first
  // non-digit; the length taken.
  virtual int FromText(const char* text);
  virtual int GetWords(uint32_t* words, int n) const;
  virtual int SetWords(const uint32_t* words, int n);
  // Adds an array of the same limb count (0 otherwise), wrapping past the top limb; 1.
  virtual int Add(const CImpDwordArray& other);
  virtual const uint32_t* GetData() const { return m_words; }
  virtual int GetCount() const { return m_count; }

 protected:
  virtual void Changed() {}

 private:
  uint32_t* m_words;
  int m_count;
};

// The counter: 4 limbs, 32 decimal digits.
class CImpCounter : public CImpDwordArray {
 public:
  CImpCounter() : CImpDwordArray(4) {}

  // 1, or 0 for an empty (or null) text, which leaves the counter at 0.
  int Set(const char* text);
  void Assign(const CImpCounter& counter);
  void AddCounter(const CImpCounter& counter) { Add(counter); }
  // Significant digits; 0 counts as 1.
  int GetDigitCount() const;
  // The last n characters (1 to 32) of the 32-digit text with leading zeros; null otherwise.
  const char* GetLastDigits(int n) const;
  // The 32-digit text.
  const char* GetText() const { return GetLastDigits(32); }

 protected:
  void Changed() override { m_cached = false; }

 private:
  mutable char m_text[33] = {};
  mutable bool m_cached = false;
};

class CImpStrMaker {
 public:
  enum ERR { OK = 0, TOO_LONG = -1, DIGIT_OVER = -2, INVALID_FORMAT = -3, NO_MEMORY = -4 };

  CImpStrMaker(int lineWidth, int lineCount) : m_lineWidth(lineWidth), m_lineCount(lineCount) {}
  virtual ~CImpStrMaker() = default;

  // Expands `text` into `output` (always ended by a zero byte): <C> and <Cn> the counter's last 9
  // or n digits, <U> <D> <R> <L> the arrow glyphs, <DMY> <MDY> <YMD> the date, <TIME> the time.
  int Make(char* output, int size, const char* text, const CImpCounter* counter);
  // The clock of the date and time tokens (tests fix it); null is the local time.
  static void SetClock(void (*clock)(std::tm* now));

 private:
  // Writes one character; false when the expansion stops.
  bool Put(char c);
  void Record(int code) { m_result = code; }

  std::mutex m_lock;
  char* m_start = nullptr;
  char* m_cursor = nullptr;
  char* m_last = nullptr;
  int m_lineWidth;
  int m_lineCount;
  int m_lineChars = 0;
  std::tm m_now = {};
  int m_linesLeft = 0;
  int m_result = OK;
  bool m_stopped = false;
};

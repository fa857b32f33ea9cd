/*
 * Keeps a decimal number as base-100000000 limbs and expands imprint text that can print it. The
 * array does the arithmetic and calls Changed after each write; the counter uses that call to drop
 * its cached 32-digit text, which is rebuilt when digits are next asked for. The maker takes the
 * text left to right, turns tokens into their expansion and sends every character through Put,
 * which enforces the line and buffer limits. Its cursor and counts are members, so a lock covers a
 * whole expansion.
 */
#include "imp_str_maker.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

const uint32_t kLimb = 100000000u;

void LocalNow(std::tm* now) {
  const std::time_t t = std::time(nullptr);
  const std::tm* local = std::localtime(&t);
  if (local) *now = *local;
}

std::atomic<void (*)(std::tm*)> g_clock{&LocalNow};

}  // namespace

CImpDwordArray::CImpDwordArray(int count) : m_words(new uint32_t[size_t(count > 0 ? count : 1)]()), m_count(count) {}

CImpDwordArray::~CImpDwordArray() { delete[] m_words; }

int CImpDwordArray::ToText(char* buffer, int size) const {
  std::string text;
  char limb[16];
  for (int i = 0; i < m_count; ++i) {
    std::snprintf(limb, sizeof limb, "%08u", unsigned(m_words[i]));
    text += limb;
  }
  if (buffer && size > 0) {
    const size_t n = text.size() < size_t(size) ? text.size() : size_t(size) - 1;
    std::memcpy(buffer, text.data(), n);
    buffer[n] = '\0';
  }
  // The full length is returned even when the copy was cut to the buffer.
  return int(text.size());
}

int CImpDwordArray::FromText(const char* text) {
  const size_t length = text ? std::strlen(text) : 0;
  const size_t n = length < 32 ? length : 32;
  if (length > n) text += length - n;  // a longer text: its last 32 characters
  for (int i = 0; i < m_count; ++i) m_words[i] = 0;
  int limb = m_count - 1;
  for (size_t end = n; end > 0 && limb >= 0; --limb) {
    // Groups are cut from the right: "1234567890" gives 34567890 in the last limb and 12 in the
    // one before it.
    const size_t begin = end > 8 ? end - 8 : 0;
    char group[9] = {};
    std::memcpy(group, text + begin, end - begin);
    // The remainder keeps the limb below the base even for a group such as "-1", which strtoul
    // turns into a huge number.
    m_words[limb] = uint32_t(std::strtoul(group, nullptr, 10) % kLimb);
    end = begin;
  }
  Changed();
  return int(n);
}

int CImpDwordArray::GetWords(uint32_t* words, int n) const {
  const int k = n < m_count ? n : m_count;
  for (int i = 0; words && i < k; ++i) words[i] = m_words[i];
  return k;
}

int CImpDwordArray::SetWords(const uint32_t* words, int n) {
  const int k = n < m_count ? n : m_count;
  // Words are stored unreduced, so each must be below 100000000 for ToText to give 8 digits per
  // limb.
  for (int i = 0; words && i < k; ++i) m_words[i] = words[i];
  Changed();
  return k;
}

int CImpDwordArray::Add(const CImpDwordArray& other) {
  if (other.m_count != m_count) return 0;
  uint64_t carry = 0;
  for (int i = m_count - 1; i >= 0; --i) {
    // Works from the last limb up: 99999999 plus 1 leaves 0 here and carries 1 into the limb
    // before.
    const uint64_t sum = uint64_t(m_words[i]) + other.m_words[i] + carry;
    m_words[i] = uint32_t(sum % kLimb);
    carry = sum / kLimb;
  }
  Changed();
  return 1;
}

int CImpCounter::Set(const char* text) {
  FromText(text);
  return text && *text ? 1 : 0;
}

void CImpCounter::Assign(const CImpCounter& counter) {
  uint32_t words[4];
  counter.GetWords(words, 4);
  // Goes through SetWords so that the cached text is dropped too.
  SetWords(words, 4);
}

const char* CImpCounter::GetLastDigits(int n) const {
  if (n < 1 || n > 32) return nullptr;
  if (!m_cached) {
    ToText(m_text, sizeof m_text);
    m_cached = true;
  }
  // The result points into m_text, which is rewritten by the first call after a change; copy it to
  // keep it.
  return m_text + 32 - n;
}

int CImpCounter::GetDigitCount() const {
  const char* text = GetLastDigits(32);
  int digits = 32;
  while (digits > 1 && *text == '0') ++text, --digits;
  return digits;
}

void CImpStrMaker::SetClock(void (*clock)(std::tm* now)) { g_clock = clock ? clock : &LocalNow; }

bool CImpStrMaker::Put(char c) {
  // m_last is kept for the closing zero, so a buffer of size 1 takes no character.
  if (m_cursor >= m_last) {
    *m_cursor = '\0';
    m_result = NO_MEMORY;
    return false;
  }
  if (c == '\n') {
    // With 4 lines, three line feeds are accepted and the fourth ends the expansion.
    if (--m_linesLeft <= 0) {
      *m_cursor = '\0';
      m_result = TOO_LONG;
      return false;
    }
    *m_cursor++ = c;
    m_lineChars = 0;
  } else if (c == '\r') {
    *m_cursor++ = c;
  } else if (m_lineChars >= m_lineWidth) {
    // The excess is lost but the expansion goes on, so later lines are still made.
    Record(TOO_LONG);  // dropped
  } else {
    *m_cursor++ = c;
    ++m_lineChars;
  }
  return true;
}

int CImpStrMaker::Make(char* output, int size, const char* text, const CImpCounter* counter) {
  std::lock_guard<std::mutex> guard(m_lock);
  if (!output || !text || size <= 0 || !counter) return INVALID_FORMAT;
  std::string source(text);
  while (!source.empty() && std::strchr("\r\n\t ", source.back())) source.pop_back();
  // The clock is read once, so the date and time tokens of one text agree.
  g_clock.load()(&m_now);
  m_start = m_cursor = output;
  m_last = output + size - 1;
  m_linesLeft = m_lineCount;
  m_lineChars = 0;
  m_result = OK;
  bool stopped = false;
  auto put = [&](const char* s, size_t n) {
    for (size_t k = 0; k < n && !stopped; ++k) stopped = !Put(s[k]);
  };
  for (size_t i = 0; i < source.size() && !stopped;) {
    const unsigned char c = static_cast<unsigned char>(source[i]);
    // Only the source is checked here; the arrow codes 0x7F to 0x82 come from tokens and skip this
    // test.
    if ((c < 0x20 || c > 0x7E) && c != '\r' && c != '\n') {
      m_result = INVALID_FORMAT;
      stopped = true;
      break;
    }
    if (c == '<') {
      const size_t close = source.find('>', i + 1);
      if (close != std::string::npos) {
        const std::string token = source.substr(i + 1, close - i - 1);
        std::string expansion;
        bool isToken = true;
        char buffer[32];
        if (token == "C" || (token.size() >= 2 && token.size() <= 3 && token[0] == 'C')) {
          unsigned long width = 9;
          if (token.size() > 1) {
            char* end = nullptr;
            width = std::strtoul(token.c_str() + 1, &end, 0);
            if (end != token.c_str() + token.size() || width < 1 || width > 32) {
              Record(INVALID_FORMAT);
              // A bad width leaves the token in the output as plain text, besides the recorded
              // error.
              isToken = false;
            }
          }
          if (isToken) {
            // Counter 123 in a C2 token prints 23 and records DIGIT_OVER without stopping.
            if (counter->GetDigitCount() > int(width)) Record(DIGIT_OVER);
            expansion = counter->GetLastDigits(int(width));
          }
        } else if (token == "U" || token == "D" || token == "R" || token == "L") {
          expansion = std::string(1, char(token == "U" ? 0x7F : token == "D" ? 0x80 : token == "R" ? 0x81 : 0x82));
        } else if (token == "DMY" || token == "MDY" || token == "YMD") {
          const int d = m_now.tm_mday, m = m_now.tm_mon + 1, y = m_now.tm_year + 1900;
          if (token == "DMY") std::snprintf(buffer, sizeof buffer, "%02d/%02d/%02d", d, m, y);
          else if (token == "MDY") std::snprintf(buffer, sizeof buffer, "%02d/%02d/%02d", m, d, y);
          else std::snprintf(buffer, sizeof buffer, "%02d/%02d/%02d", y, m, d);
          expansion = buffer;
        } else if (token == "TIME") {
          std::snprintf(buffer, sizeof buffer, "%02d:%02d:%02d", m_now.tm_hour, m_now.tm_min, m_now.tm_sec);
          expansion = buffer;
        } else {
          isToken = false;
        }
        if (isToken) {
          put(expansion.data(), expansion.size());
          i = close + 1;
          continue;
        }
      }
    }
    put(source.data() + i, 1);
    ++i;
  }
  *m_cursor = '\0';
  return m_result;
}

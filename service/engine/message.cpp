/*
 * Provides bounds-checked big-endian access to byte buffers and, built on it, the decoding and
 * wording of command errors. The size of a CCmdError tells its kind: 80 bytes are a request image,
 * 4 bytes a code, and a text error has no bytes. The sense getters read through SenseByte, which
 * yields 0 for anything but a request image, so they can be called on every kind. GetErrorMessage
 * combines status, sense, message text and detail into one line for the user.
 */
#include "message.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "service_text.h"

void CMsgBuffer::Fill(uint8_t value) { std::fill(m_bytes.begin(), m_bytes.end(), value); }

void CMsgBuffer::SetData(const void* data, size_t length) {
  // With a null pointer only the size changes: old bytes up to the new length stay and added ones
  // are 0. The data must not lie in this buffer, since resizing can move it.
  m_bytes.resize(length);
  if (length && data) std::memcpy(m_bytes.data(), data, length);
}

void CMsgBuffer::Append(const CMsgBuffer& other) {
  // The other buffer must not be this one, as insert may not read from the vector it grows.
  m_bytes.insert(m_bytes.end(), other.m_bytes.begin(), other.m_bytes.end());
}

uint8_t CMsgBuffer::GetByte(size_t offset) const {
  return offset < m_bytes.size() ? m_bytes[offset] : 0;
}

uint16_t CMsgBuffer::GetWord(size_t offset) const {
  // A word that straddles the end keeps its high byte: at offset 2 of the bytes 12 34 56 (hex) it
  // reads 0x5600.
  return uint16_t(GetByte(offset) << 8 | GetByte(offset + 1));
}

uint32_t CMsgBuffer::GetDWord(size_t offset) const {
  return uint32_t(GetWord(offset)) << 16 | GetWord(offset + 2);
}

void CMsgBuffer::Put(size_t offset, uint32_t value, int bytes) {
  // Runs from the last byte back, taking the low byte each time, so higher bytes of the value are
  // dropped: SetTriple of 0x01020304 stores 02 03 04. The end is tested per byte, so a field
  // across it is written in part.
  for (int i = bytes - 1; i >= 0; --i, value >>= 8) {
    if (offset + i < m_bytes.size()) m_bytes[offset + i] = uint8_t(value);
  }
}

void CMsgBuffer::SetByte(size_t offset, uint32_t value) { Put(offset, value, 1); }
void CMsgBuffer::SetWord(size_t offset, uint32_t value) { Put(offset, value, 2); }
void CMsgBuffer::SetTriple(size_t offset, uint32_t value) { Put(offset, value, 3); }
void CMsgBuffer::SetDWord(size_t offset, uint32_t value) { Put(offset, value, 4); }

uint32_t CMsgBuffer::GetSum() const {
  uint32_t sum = 0;
  for (uint8_t b : m_bytes) sum += b;
  return sum;
}

void CMsgBuffer::GetColumnAverages(CMsgBuffer& row) const {
  const size_t width = row.GetSize();
  if (width == 0) return;
  // An incomplete last row is left out. With no whole row the row buffer keeps its contents.
  const size_t rows = m_bytes.size() / width;
  if (rows == 0) return;
  for (size_t x = 0; x < width; ++x) {
    uint64_t sum = 0;
    for (size_t y = 0; y < rows; ++y) sum += m_bytes[y * width + x];
    // Rounds to nearest: 10, 11, 11 give (32 + 1) / 3 = 11.
    row[x] = uint8_t((sum + rows / 2) / rows);
  }
}

void CMsgBuffer::SwapBytes16() {
  // The last byte of an odd-sized buffer stays in place.
  for (size_t i = 0; i + 1 < m_bytes.size(); i += 2) std::swap(m_bytes[i], m_bytes[i + 1]);
}

CCmdError::CCmdError(const std::string& text) : m_text(text) {}

CCmdError::CCmdError(const uint8_t* request) { SetData(request, kRequestSize); }

CCmdError::CCmdError(uint32_t code) : CMsgBuffer(4) {
  // Copied in the processor's order, not with the big-endian SetDWord, because GetCode reads it
  // back the same way.
  std::memcpy(GetData(), &code, 4);
}

CCmdError::CCmdError(const uint8_t* sense, size_t length) : CMsgBuffer(kRequestSize) {
  Fill(0);
  // GetErrorMessage looks at the sense only for status 1 or 4; with 0 here the sense given would
  // never reach the message.
  SetByte(1, 4);
  if (sense) {
    // At most the 16 bytes from the sense offset to the end of the image are taken.
    std::memcpy(GetData() + kSenseOffset, sense, std::min(length, kRequestSize - kSenseOffset));
  }
}

void CCmdError::GetSense(uint8_t sense[kSenseSize]) const {
  for (size_t i = 0; i < kSenseSize; ++i) sense[i] = SenseByte(i);
}

// The upper bits of sense byte 2 are flags, among them the one IsIncorrectLength tests, and have
// to be masked off.
uint8_t CCmdError::GetSenseKey() const { return SenseByte(2) & 0x0F; }
uint8_t CCmdError::GetAsc() const { return SenseByte(12); }
uint8_t CCmdError::GetAscq() const { return SenseByte(13); }

bool CCmdError::IsSense(uint8_t key, uint8_t asc, uint8_t ascq) const {
  return GetSenseKey() == key && GetAsc() == asc && GetAscq() == ascq;
}

bool CCmdError::IsSense(uint8_t key, uint16_t ascAscq) const {
  return GetSenseKey() == key && GetAscAscq() == ascAscq;
}

bool CCmdError::IsIncorrectLength() const { return (SenseByte(2) & 0x20) != 0; }

uint32_t CCmdError::GetResidue() const {
  // The information field of the sense data, bytes 3 to 6, most significant first.
  return uint32_t(SenseByte(3)) << 24 | uint32_t(SenseByte(4)) << 16 |
         uint32_t(SenseByte(5)) << 8 | SenseByte(6);
}

uint32_t CCmdError::GetCode() const {
  uint32_t code = 0;
  if (GetSize() == 4) std::memcpy(&code, GetData(), 4);
  return code;
}

namespace {

// With anyPair set, the row matches on the key alone and its asc and ascq are ignored.
struct SenseText {
  uint8_t key;
  uint8_t asc;
  uint8_t ascq;
  bool anyPair;
  const char* text;
};

// Searched from the top with the first match winning, so a row for a particular pair has to stand
// before an anyPair row of the same key.
const SenseText kSenseTexts[] = {
    {3, 0x3A, 0x00, false, "No page was found in the feeder."},
    {3, 0x60, 0x00, false, "Lamp was over."},
    {3, 0x80, 0x00, false, "Paper jammed in scanner; clear paper and continue."},
    {3, 0x80, 0x01, false, "Scanner cover is open."},
    {3, 0x80, 0x02, false, "Paper jammed in scanner; clear paper and continue."},
    {4, 0x00, 0x00, true, "Scanner hardware problem."},
    {5, 0x1A, 0x00, false, "Paramater list length error."},
    {5, 0x20, 0x00, false, "Invalid operation code"},
    {5, 0x24, 0x00, false, "Invalid cdb"},
    {5, 0x26, 0x00, false, "Invalid field in parameter list."},
    {5, 0x2C, 0x00, false, "Command sequence error."},
    {5, 0x2C, 0x01, false, "Too many Windows specified."},
    {5, 0x3A, 0x00, false, "No page was found in the feeder."},
};

const char kUnknownError[] = "Unknown error.";

}  // namespace

std::string CCmdError::GetErrorMessage() const {
  std::string message;
  if (IsRequestImage()) {
    const uint8_t status = GetRequestStatus();
    const uint8_t key = GetSenseKey();
    if (status != 1 && status != 4) {
      message = LocalizedText(kUnknownError);
    } else {
      for (const SenseText& t : kSenseTexts) {
        if (t.key == key && (t.anyPair || (t.asc == GetAsc() && t.ascq == GetAscq()))) {
          message = LocalizedText(t.text);
          break;
        }
      }
      if (message.empty()) {
        // For these two keys an unlisted pair is shown in decimal: key 3, asc 0x11, ascq 0 adds "
        // 3-17-0". Other keys get the plain text.
        if (key == 3 || key == 5) {
          char text[64];
          std::snprintf(text, sizeof text, " %d-%d-%d", key, GetAsc(), GetAscq());
          message = LocalizedText(kUnknownError) + text;
        } else {
          message = LocalizedText(kUnknownError);
        }
      }
    }
  } else {
    // An error made from a 4-byte code has no text of its own, so it reads as unknown here; the
    // number is available through GetCode.
    message = m_text.empty() ? LocalizedText(kUnknownError) : m_text;
  }
  // The detail is added to every kind of error, after the text has been chosen.
  if (!m_detail.empty()) message += " - " + m_detail;
  return message;
}

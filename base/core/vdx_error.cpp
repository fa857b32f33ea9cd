/*
 * Holds a status code or raw sense bytes, and turns the second into the first on demand. The kind
 * field tells which one counts. GetErrorCode looks the sense up in the sense table and, on a hit,
 * stores the code and switches the kind, while the sense bytes stay readable.
 */
#include "vdx_error.h"

#include <cstdlib>
#include <cstring>

#include "vdx_sense.h"

CVdxError::CVdxError() : m_kind(KIND_NONE), m_code(0), m_senseLength(0), m_message(nullptr) {
  std::memset(m_sense, 0, sizeof m_sense);
}

CVdxError::CVdxError(int code) : CVdxError() {
  m_kind = KIND_CODE;
  m_code = code;
}

CVdxError::~CVdxError() { std::free(m_message); }

void CVdxError::SetCode(int code) {
  m_kind = KIND_CODE;
  m_code = code;
}

void CVdxError::SetSense(const void* sense, int length) {
  if (length < 0) length = 0;
  if (length > int(sizeof m_sense)) length = int(sizeof m_sense);
  // Clearing first means a block shorter than 14 bytes leaves zeros where the ASC/ASCQ is read.
  std::memset(m_sense, 0, sizeof m_sense);
  if (sense && length) std::memcpy(m_sense, sense, size_t(length));
  m_senseLength = sense ? length : 0;
  m_kind = KIND_SENSE;
}

const unsigned char* CVdxError::GetSense(unsigned char* out) const {
  if (out) std::memcpy(out, m_sense, VDX_SENSE_LENGTH);
  return m_sense;
}

// Key 5 with 0x2C00 gives VDX_DEV_SEQUENCE_ERROR and makes the object kind 2; a miss keeps kind 1,
// so the next call searches again.
int CVdxError::GetErrorCode() {
  if (m_kind == KIND_CODE) return m_code;
  if (m_kind != KIND_SENSE) return VDX_UNKNOWN;
  int code = VDX_UNKNOWN;
  if (VdxSenseToStatus(VdxSenseKey(m_sense), VdxSenseAscAscq(m_sense), &code)) {
    m_code = code;
    m_kind = KIND_CODE;
    return code;
  }
  m_code = VDX_UNKNOWN;
  return VDX_UNKNOWN;
}

uint32_t CVdxError::GetSenseInformation() const { return VdxSenseInformation(m_sense); }

bool CVdxError::IsSense(unsigned senseKey, unsigned ascAscq) const {
  return m_senseLength == int(VDX_SENSE_LENGTH) && VdxSenseKey(m_sense) == senseKey &&
         VdxSenseAscAscq(m_sense) == ascAscq;
}

bool CVdxError::IsIncorrectLength() const {
  return m_senseLength == int(VDX_SENSE_LENGTH) && VdxSenseIncorrectLength(m_sense);
}

void CVdxError::SetMessage(const char* text) {
  std::free(m_message);
  m_message = text ? _strdup(text) : nullptr;
}

/*
 * Keeps the driver's error state: a status code counts only once the kind is KIND_CODE, and an
 * object without one reports VDX_UNKNOWN.
 */
#include "VdxError.h"

#include <cstdlib>
#include <cstring>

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

int CVdxError::GetErrorCode() {
  if (m_kind == KIND_CODE) return m_code;
  return VDX_UNKNOWN;
}

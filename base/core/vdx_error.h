// The driver's error object: a status code, or the sense data of a failed device command that
// maps to a status code. Created with new and thrown as a pointer; whoever catches it takes its
// code and deletes it.
#pragma once
#include <cstdint>

#include "vdx_status_codes.h"

class CVdxError {
 public:
  enum Kind : int { KIND_NONE = 0, KIND_SENSE = 1, KIND_CODE = 2 };

  CVdxError();                    // kind 0; the creator then stores sense data
  explicit CVdxError(int code);   // kind 2 with that code
  virtual ~CVdxError();

  void SetCode(int code);
  // Keeps up to 64 bytes of sense data; kind 1.
  void SetSense(const void* sense, int length);
  // Copies the first 14 bytes of the sense data to `out` when given; the sense data.
  const unsigned char* GetSense(unsigned char* out = nullptr) const;
  int GetSenseLength() const { return m_senseLength; }
  // The status code: the code of a kind-2 object; for sense data the code of its key and
  // ASC/ASCQ (stored, the object then being of kind 2), 27 for a pair without a code; 27 for
  // kind 0.
  int GetErrorCode();
  // The big-endian information field (sense bytes 3 to 6).
  uint32_t GetSenseInformation() const;
  // True when exactly 14 bytes of sense are held with that key and ASC/ASCQ (ASC in the high byte).
  bool IsSense(unsigned senseKey, unsigned ascAscq) const;
  bool IsCommandSequenceError() const { return IsSense(5, 0x2C00); }
  bool IsNoPaper() const { return IsSense(5, 0x3A00); }
  // With 14 bytes of sense, the incorrect-length indicator.
  bool IsIncorrectLength() const;
  int GetKind() const { return m_kind; }
  // An optional text carried with the error (owned).
  void SetMessage(const char* text);
  const char* GetMessage() const { return m_message; }

 private:
  CVdxError(const CVdxError&) = delete;
  CVdxError& operator=(const CVdxError&) = delete;

  int m_kind;
  int m_code;
  unsigned char m_sense[64];
  int m_senseLength;
  char* m_message;  // owned
};

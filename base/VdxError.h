// The driver's error object, as far as the base library throws it: the image-file classes create
// one with new and throw the pointer; whoever catches it takes its code and deletes it.
#pragma once

// Status codes that the base library raises.
enum : int {
  VDX_BADFILE = 4,
  VDX_BADPARM = 5,
  VDX_NOMEM = 26,
  VDX_UNKNOWN = 27,
};

class CVdxError {
 public:
  enum Kind : int { KIND_NONE = 0, KIND_SENSE = 1, KIND_CODE = 2 };

  CVdxError();                    // kind 0; the creator then stores sense data
  explicit CVdxError(int code);   // kind 2 with that code
  virtual ~CVdxError();

  void SetCode(int code);
  // The status code: the code of a kind-2 object; 27 for any other.
  int GetErrorCode();
  int GetKind() const { return m_kind; }

 private:
  CVdxError(const CVdxError&) = delete;
  CVdxError& operator=(const CVdxError&) = delete;

  int m_kind;
  int m_code;
  unsigned char m_sense[64];
  int m_senseLength;
  char* m_message;  // owned
};

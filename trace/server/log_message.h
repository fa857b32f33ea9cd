// The messages between the trace server's two threads: a text to write, or the close message that
// ends the writer.
#pragma once
#include <cstdint>

class CLogMessage {
 public:
  CLogMessage() = default;
  virtual int Kind() const { return 0; }
  virtual ~CLogMessage();
  CLogMessage(const CLogMessage&) = delete;
  CLogMessage& operator=(const CLogMessage&) = delete;

  // Stores a copy of the text (raises CQelException for none or without memory); zeroes the flag.
  void SetMessage(const char* text);
  const char* GetMessage() const { return m_lpMessage; }
  void SetFlag(uint32_t flag) { m_flag = flag; }
  uint32_t GetFlag() const { return m_flag; }

 private:
  char* m_lpMessage = nullptr;
  uint32_t m_flag = 0;
};

class CCloseMessage : public CLogMessage {
 public:
  int Kind() const override { return 1; }
};

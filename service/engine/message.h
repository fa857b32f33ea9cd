// Messages that travel between the service tool's threads and its dialogs, the byte buffer that
// also holds every command block and data page, and the command error thrown by pointer when a
// device command fails. No Windows headers: these are plain data classes.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

enum MessageType {
  kMsgStart = 0,
  kMsgEnd = 1,
  kMsgParam = 2,
  kMsgCmdError = 4,
  kMsgBuffer = 5,
  kMsgMemoryBlock = 6,
  kMsgImage = 7,
  kMsgPageStart = 8,
  kMsgPageEnd = 9,
  kMsgNextPage = 10,
  kMsgText = 11,
  kMsgUserRequest = 12,
};

// Id of progress texts.
const uint32_t kProgressTextId = 56;

class CMessage {
 public:
  virtual ~CMessage() = default;
  virtual int GetMessageType() const = 0;
};

class CStartMessage : public CMessage {
 public:
  int GetMessageType() const override { return kMsgStart; }
};

class CEndMessage : public CMessage {
 public:
  int GetMessageType() const override { return kMsgEnd; }
};

class CParamMessage : public CStartMessage {
 public:
  CParamMessage(uint32_t id, uint32_t value) : m_id(id), m_value(value) {}
  int GetMessageType() const override { return kMsgParam; }
  virtual uint32_t GetId() const { return m_id; }
  uint32_t GetValue() const { return m_value; }

 private:
  uint32_t m_id;
  uint32_t m_value;
};

class CPageStartMessage : public CStartMessage {
 public:
  int GetMessageType() const override { return kMsgPageStart; }
};

class CPageEndMessage : public CMessage {
 public:
  int GetMessageType() const override { return kMsgPageEnd; }
};

class CNextPageMessage : public CMessage {
 public:
  int GetMessageType() const override { return kMsgNextPage; }
};

class CIdMessage : public CMessage {
 public:
  virtual uint32_t GetId() const = 0;
};

class CTextMessage : public CIdMessage {
 public:
  CTextMessage(const std::string& text, uint32_t id = kProgressTextId) : m_text(text), m_id(id) {}
  int GetMessageType() const override { return kMsgText; }
  uint32_t GetId() const override { return m_id; }
  const std::string& GetText() const { return m_text; }

 private:
  std::string m_text;
  uint32_t m_id;
};

// A request the scanner object carries out between pages: its id says which.
class CUserRequestMessage : public CIdMessage {
 public:
  enum : uint32_t {
    kShowMessage = 59,  // the text in a message box
    kFeedSheet = 60,
  };
  CUserRequestMessage(uint32_t id, const std::string& text, const std::string& caption)
      : m_id(id), m_text(text), m_caption(caption) {}
  int GetMessageType() const override { return kMsgUserRequest; }
  uint32_t GetId() const override { return m_id; }
  const std::string& GetText() const { return m_text; }
  const std::string& GetCaption() const { return m_caption; }

 private:
  uint32_t m_id;
  std::string m_text;
  std::string m_caption;
};

// A byte array; multi-byte accessors are big-endian, as every command block and data page is.
class CMsgBuffer : public CMessage {
 public:
  CMsgBuffer() = default;
  explicit CMsgBuffer(size_t size) : m_bytes(size) {}
  CMsgBuffer(const void* data, size_t length) { SetData(data, length); }
  int GetMessageType() const override { return kMsgBuffer; }

  uint8_t* GetData() { return m_bytes.data(); }
  const uint8_t* GetData() const { return m_bytes.data(); }
  size_t GetSize() const { return m_bytes.size(); }
  void SetSize(size_t size) { m_bytes.resize(size); }
  std::vector<uint8_t>& Bytes() { return m_bytes; }
  const std::vector<uint8_t>& Bytes() const { return m_bytes; }
  uint8_t& operator[](size_t i) { return m_bytes[i]; }
  uint8_t operator[](size_t i) const { return m_bytes[i]; }

  void Fill(uint8_t value);
  void SetData(const void* data, size_t length);
  void Append(const CMsgBuffer& other);

  // Offsets past the end read as 0 and are not written.
  uint8_t GetByte(size_t offset) const;
  uint16_t GetWord(size_t offset) const;
  uint32_t GetDWord(size_t offset) const;
  void SetByte(size_t offset, uint32_t value);
  void SetWord(size_t offset, uint32_t value);
  void SetTriple(size_t offset, uint32_t value);
  void SetDWord(size_t offset, uint32_t value);

  uint32_t GetSum() const;
  // Takes this buffer as whole rows of the row buffer's length and stores the rounded average of
  // each column into the row buffer.
  void GetColumnAverages(CMsgBuffer& row) const;
  void SwapBytes16();

 private:
  void Put(size_t offset, uint32_t value, int bytes);
  std::vector<uint8_t> m_bytes;
};

// The service tool's command blocks are byte buffers too.
typedef CMsgBuffer CCdb;

// A failed command. Its bytes are an 80-byte ASPI execute request (status at byte 1, command
// block from byte 48, sense from byte 64), a 4-byte code, or nothing with a message text.
class CCmdError : public CMsgBuffer {
 public:
  static const size_t kRequestSize = 80;
  static const size_t kCdbOffset = 48;
  static const size_t kSenseOffset = 64;
  static const size_t kSenseSize = 14;

  explicit CCmdError(const std::string& text);
  explicit CCmdError(const uint8_t* request);  // 80 bytes, copied
  explicit CCmdError(uint32_t code);
  CCmdError(const uint8_t* sense, size_t length);
  int GetMessageType() const override { return kMsgCmdError; }

  bool IsRequestImage() const { return GetSize() == kRequestSize; }
  uint8_t GetRequestStatus() const { return IsRequestImage() ? GetByte(1) : 0; }
  // The 14 sense bytes; zeros when the bytes are not a request image.
  void GetSense(uint8_t sense[kSenseSize]) const;
  uint8_t GetSenseKey() const;
  uint8_t GetAsc() const;
  uint8_t GetAscq() const;
  uint16_t GetAscAscq() const { return uint16_t(GetAsc() << 8 | GetAscq()); }
  bool IsSense(uint8_t key, uint8_t asc, uint8_t ascq) const;
  bool IsSense(uint8_t key, uint16_t ascAscq) const;
  bool IsIncorrectLength() const;
  uint32_t GetResidue() const;
  // The code of a 4-byte error (0 otherwise), in the processor's order.
  uint32_t GetCode() const;

  const std::string& GetMessageText() const { return m_text; }
  const std::string& GetDetailText() const { return m_detail; }
  void SetDetailText(const std::string& detail) { m_detail = detail; }
  std::string GetErrorMessage() const;

 private:
  uint8_t SenseByte(size_t i) const { return IsRequestImage() ? GetByte(kSenseOffset + i) : 0; }
  std::string m_text;
  std::string m_detail;
};


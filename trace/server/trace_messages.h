// The messages of the trace pipe: a 32-bit message id, then the payload its family gives, every
// number 32-bit little-endian and every field read whole. The reader decodes one message at a
// time from a byte source; what the server does with it, and the errors it raises for a payload
// that cannot be read or is refused, are the server's. Standard C++ only.
#pragma once
#include <cstdint>
#include <string>

enum : uint32_t {
  QEL_TRACE_ID_CLOSE = 0,
  QEL_TRACE_ID_INVALID = 0xFFFFFFFFu,
  QEL_TRACE_ID_LOGMODE = 0x40000000u,
  QEL_TRACE_ID_MAXFILESIZE_MSG = 0x40000001u,
  QEL_TRACE_ID_MAXFILEINDEX_MSG = 0x40000002u,
  QEL_TRACE_ID_MESSAGEA = 0x20000001u,
  QEL_TRACE_ID_SIMPLEMESSAGEA = 0x20000002u,
  QEL_TRACE_ID_FILEPATHW_MSG = 0x10000000u,
};

// Where the bytes come from: exactly `size` bytes, or false when the stream failed or ended first.
class ITraceByteSource {
 public:
  virtual bool ReadExact(void* buffer, uint32_t size) = 0;

 protected:
  ~ITraceByteSource() = default;
};

struct TraceMessage {
  enum Kind {
    kEnd,            // no whole id could be read: the stream ended
    kClose,          // id 0
    kInvalid,        // id 0xFFFFFFFF
    kUnknownFamily,  // an id of no family: nothing follows it
    kLong,           // bit 30: `value`
    kText,           // bit 29: `text` up to its first zero byte, and for the text message `flag`
    kWideText,       // bit 28: `wide` up to its first zero character
    kFault,          // the payload could not be read or is refused: `fault`
  };
  enum Fault {
    kNoFault,
    kLongUnread,       // the value of a long setting
    kTextLengthUnread,
    kTextLengthRange,  // negative, or longer than the longest text taken
    kTextNoMemory,
    kTextUnread,
    kFlagUnread,
    kWideLengthUnread,
    kWideLengthRange,
    kWideNoMemory,
    kWideUnread,
  };
  Kind kind = kEnd;
  Fault fault = kNoFault;
  uint32_t id = 0;
  int32_t value = 0;
  std::string text;
  uint32_t flag = 0;
  std::u16string wide;
};

// Reads the next message. Texts and wide texts longer than `maxTextBytes` bytes are refused
// before anything is allocated for them. An 8-bit text of another id than the text message is
// read whole but its flag is not (that id has none).
void ReadTraceMessage(ITraceByteSource& source, uint32_t maxTextBytes, TraceMessage* message);

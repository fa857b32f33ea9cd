/*
 * Decodes one pipe message per call: the id selects the family, the family fixes which fields are
 * read, and the outcome is left in the message's kind. After a fault the rest of the payload stays
 * unread, so the source no longer stands at a message border.
 */
#include "trace_messages.h"

#include <new>

void ReadTraceMessage(ITraceByteSource& source, uint32_t maxTextBytes, TraceMessage* m) {
  *m = TraceMessage();
  auto fail = [m](TraceMessage::Fault fault) {
    m->kind = TraceMessage::kFault;
    m->fault = fault;
  };
  if (!source.ReadExact(&m->id, sizeof m->id)) return;  // kEnd
  const uint32_t id = m->id;
  // The two whole-id values come before the bit tests: 0xFFFFFFFF has bit 30 set and would
  // otherwise be read as a long setting.
  if (id == QEL_TRACE_ID_CLOSE) {
    m->kind = TraceMessage::kClose;
  } else if (id == QEL_TRACE_ID_INVALID) {
    m->kind = TraceMessage::kInvalid;
  } else if (id & 0x40000000u) {
    if (!source.ReadExact(&m->value, sizeof m->value)) return fail(TraceMessage::kLongUnread);
    m->kind = TraceMessage::kLong;
  } else if (id & 0x20000000u) {
    int32_t length = 0;
    if (!source.ReadExact(&length, sizeof length)) return fail(TraceMessage::kTextLengthUnread);
    // The sign is tested before the cast, which would turn -5 into 4294967291.
    if (length < 0 || uint32_t(length) > maxTextBytes) return fail(TraceMessage::kTextLengthRange);
    try {
      m->text.assign(size_t(length), '\0');
    } catch (const std::bad_alloc&) {
      return fail(TraceMessage::kTextNoMemory);
    }
    if (length > 0 && !source.ReadExact(&m->text[0], uint32_t(length))) return fail(TraceMessage::kTextUnread);
    // The sent length includes the closing zero, so "A" arrives as 2 bytes and is cut back to 1.
    m->text.resize(m->text.find('\0') == std::string::npos ? m->text.size() : m->text.find('\0'));
    m->kind = TraceMessage::kText;
    if (id == QEL_TRACE_ID_MESSAGEA && !source.ReadExact(&m->flag, sizeof m->flag))
      return fail(TraceMessage::kFlagUnread);
  } else if (id & 0x10000000u) {
    int32_t length = 0;
    if (!source.ReadExact(&length, sizeof length)) return fail(TraceMessage::kWideLengthUnread);
    // The product is taken in 64 bits: 0x40000001 gives 0x80000002, where a signed 32-bit product
    // would overflow.
    if (length < 0 || uint64_t(length) * 2 > maxTextBytes) return fail(TraceMessage::kWideLengthRange);
    try {
      m->wide.assign(size_t(length), u'\0');
    } catch (const std::bad_alloc&) {
      return fail(TraceMessage::kWideNoMemory);
    }
    if (length > 0 && !source.ReadExact(&m->wide[0], uint32_t(length) * 2)) return fail(TraceMessage::kWideUnread);
    m->wide.resize(m->wide.find(u'\0') == std::u16string::npos ? m->wide.size() : m->wide.find(u'\0'));
    m->kind = TraceMessage::kWideText;
  } else {
    m->kind = TraceMessage::kUnknownFamily;
  }
}

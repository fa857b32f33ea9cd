/*
 * Gives the pipeline's messages their copying, their value output and their clean-up. CreateCopy
 * makes a new object of the same kind and fills it; where bytes, pixels or a setting cannot be
 * copied, the half-made object is dropped and null is returned. CopyValue writes through an
 * untyped pointer and is told no size, so the caller must know the message's type and supply
 * enough room for its value.
 */
#include "vdx_message.h"

#include <cstring>
#include <new>

#include "vdx_error.h"
#include "vdx_log.h"
#include "vdx_status_codes.h"

// The type number is the index, so the table must keep the order of the enum: 5 gives
// "MSG_PAGE_START". Types 3, 4 and 10 hold null entries, and -1 or 21 falls outside the table and
// also gives null.
const char* VdxMessageTypeName(int32_t type) {
  static const char* const kNames[] = {
      "MSG_START",      "MSG_END",          "MSG_CMD",        nullptr,          nullptr,
      "MSG_PAGE_START", "MSG_PAGE_END",     "MSG_WINDOW_START", "MSG_WINDOW_END", "MSG_DATA",
      nullptr,          "MSG_ERROR",        "MSG_VAL",        "MSG_VAL_LONG",   "MSG_VAL_RAT",
      "MSG_VAL_ERROR",  "MSG_VAL_BUFFER",   "MSG_VAL_IMAGE",  "MSG_VAL_STRING", "MSG_VAL_SETTING",
      "MSG_VAL_RECT"};
  return type >= 0 && type < int32_t(sizeof kNames / sizeof kNames[0]) ? kNames[type] : nullptr;
}

// Reached by the kinds that do not override it, such as markers and images. The code is thrown as
// a plain int, the form that a stage's ProcLoop catches as a status.
int CVdxMessage::CopyValue(void*) const { throw int(VDX_UNKNOWN); }

template <int32_t kType>
CVdxMessage* CVdxMarker<kType>::CreateCopy() const {
  return new (std::nothrow) CVdxMarker<kType>;
}
// The body of CreateCopy is visible only here, so a marker type needs its own instantiation below
// or its users will not link.
template class CVdxMarker<MSG_START>;
template class CVdxMarker<MSG_END>;
template class CVdxMarker<MSG_PAGE_START>;
template class CVdxMarker<MSG_PAGE_END>;
template class CVdxMarker<MSG_WINDOW_START>;
template class CVdxMarker<MSG_WINDOW_END>;

CVdxMessage* CVdxMessageData::CreateCopy() const {
  CVdxMessageData* copy = new (std::nothrow) CVdxMessageData;
  if (!copy) return nullptr;
  // A result other than the source's size counts as a failed copy; an empty source skips the call.
  if (m_buffer.GetSize() != 0 && copy->m_buffer.Copy(m_buffer) != m_buffer.GetSize()) {
    delete copy;
    return nullptr;
  }
  return copy;
}

VdxMessageEventHandle::VdxMessageEventHandle(HANDLE handle) : m_handle(handle) {
  if (VdxLogEnabled()) VdxLogPrintf("CVdxMessageHandle::CVdxMessageHandle(%08X)\n", unsigned(uintptr_t(handle)));
}

VdxMessageEventHandle::~VdxMessageEventHandle() {
  if (!m_handle) return;
  // The event must be set before CloseHandle, after which the handle can no longer be used.
  // Deleting the message anywhere is therefore enough to release the waiter.
  SetEvent(m_handle);  // whoever waits learns that the message was consumed
  if (VdxLogEnabled()) VdxLogPrintf("CVdxMessageHandle CloseHandle %08X\n", unsigned(uintptr_t(m_handle)));
  CloseHandle(m_handle);
}

CVdxMessage* VdxMessageEventHandle::CreateCopy() const {
  HANDLE duplicate = nullptr;
  // The duplicate is a second handle to the same event: each message closes its own, and the first
  // one deleted already signals the event.
  if (m_handle && !DuplicateHandle(GetCurrentProcess(), m_handle, GetCurrentProcess(), &duplicate, 0, FALSE,
                                   DUPLICATE_SAME_ACCESS)) {
    duplicate = nullptr;
  }
  VdxMessageEventHandle* copy = new (std::nothrow) VdxMessageEventHandle(duplicate);
  // No message took the duplicate over, so it is closed here, without a signal.
  if (!copy && duplicate) CloseHandle(duplicate);
  return copy;
}

// Takes ownership of the error object, which the caller must not use afterwards.
CVdxMessageError::CVdxMessageError(CVdxError* error) : m_code(VDX_UNKNOWN) {
  if (!error) return;
  m_code = error->GetErrorCode();
  delete error;
}

CVdxMessage* CVdxMessageError::CreateCopy() const { return new (std::nothrow) CVdxMessageError(m_code); }

CVdxMessage* CVdxMessageValLong::CreateCopy() const {
  return new (std::nothrow) CVdxMessageValLong(GetId(), GetValue());
}

int CVdxMessageValLong::CopyValue(void* destination) const {
  const int32_t value = GetValue();
  std::memcpy(destination, &value, sizeof value);
  return 1;
}

CVdxMessage* CVdxMessageValRat::CreateCopy() const {
  return new (std::nothrow) CVdxMessageValRat(GetId(), GetValue());
}

int CVdxMessageValRat::CopyValue(void* destination) const {
  const tagRATVAL& value = GetValue();
  std::memcpy(destination, &value, sizeof value);
  return 1;
}

bool CVdxMessageBuffer::CopyBytesInto(CVdxMessageBuffer& copy) const {
  return GetSize() == 0 || copy.Copy(*this) == GetSize();
}

CVdxMessage* CVdxMessageBuffer::CreateCopy() const {
  CVdxMessageBuffer* copy = new (std::nothrow) CVdxMessageBuffer(GetId());
  if (copy && !CopyBytesInto(*copy)) {
    delete copy;
    copy = nullptr;
  }
  return copy;
}

// Writes exactly GetSize() bytes and no length, so the receiver must learn the size elsewhere.
int CVdxMessageBuffer::CopyValue(void* destination) const {
  if (GetSize()) std::memcpy(destination, GetData(), GetSize());
  return 1;
}

CVdxMessage* CVdxMessageImage::CreateCopy() const {
  CVdxMessageImage* copy = new (std::nothrow) CVdxMessageImage;
  if (!copy) return nullptr;
  copy->SetId(GetId());
  // An image without pixels copies as an empty image.
  if (GetImage() && !copy->CopyFrom(*this)) {
    delete copy;
    return nullptr;
  }
  return copy;
}

CVdxMessage* CVdxMessageStr::CreateCopy() const {
  return new (std::nothrow) CVdxMessageStr(GetId(), static_cast<const char*>(GetText()));
}

// The terminating zero is copied too: "abc" needs 4 bytes at the destination.
int CVdxMessageStr::CopyValue(void* destination) const {
  std::memcpy(destination, static_cast<const char*>(GetText()), size_t(GetText().GetLength()) + 1);
  return 1;
}

CVdxMessage* CVdxMessageSetting::CreateCopy() const {
  // Building the copied setting may throw; that becomes the null which callers of CreateCopy
  // expect.
  try {
    return new CVdxMessageSetting(this, GetId());
  } catch (...) {
    return nullptr;
  }
}

CVdxMessage* CVdxMessageValRect::CreateCopy() const {
  return new (std::nothrow) CVdxMessageValRect(GetId(), GetRect());
}

int CVdxMessageValRect::CopyValue(void* destination) const {
  const CRectangle& r = GetRect();
  // The destination receives 16 bytes in this fixed order: x, y, width, height.
  const int32_t words[4] = {r.GetX(), r.GetY(), r.GetWidth(), r.GetHeight()};
  std::memcpy(destination, words, sizeof words);
  return 1;
}

CVdxMessage* CVdxSkewResult::CreateCopy() const {
  if (GetSize() < 24) return nullptr;
  CVdxSkewResult* copy = new (std::nothrow) CVdxSkewResult;
  if (copy && !CopyBytesInto(*copy)) {
    delete copy;
    copy = nullptr;
  }
  return copy;
}

// Rewrites only the two pointers; the counts stay. With firstCount 4 the second list starts at 48
// + 4 * 8 = 80, or at 60 if the buffer ends there. A negative count is taken as 0, and the 64-bit
// sum keeps a large count from wrapping.
void CVdxOutlineResult::PointIntoSelf() {
  if (GetSize() < kHeaderSize) return;
  VDXOUTLINEHEADER header;
  std::memcpy(&header, GetData(), sizeof header);
  header.firstList = GetData() + kHeaderSize;
  // The second list starts behind the first one's points, at most at the end of the bytes.
  const uint64_t behind = kHeaderSize + uint64_t(header.firstCount > 0 ? header.firstCount : 0) * 8;
  header.secondList = GetData() + (behind < GetSize() ? behind : GetSize());
  std::memcpy(GetData(), &header, sizeof header);
}

CVdxMessage* CVdxOutlineResult::CreateCopy() const {
  if (GetSize() < kHeaderSize) return nullptr;
  CVdxOutlineResult* copy = new (std::nothrow) CVdxOutlineResult;
  if (copy && !CopyBytesInto(*copy)) {
    delete copy;
    return nullptr;
  }
  // The copied header still points into the source's bytes, which may be freed before the copy is.
  if (copy) copy->PointIntoSelf();
  return copy;
}

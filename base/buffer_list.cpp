/*
 * Queues heap buffers and hands their bytes out again from the front, cutting a buffer where a
 * read ends inside it. m_dwTotal follows the used sizes of the queued buffers as they are added
 * and taken out here, so a buffer must not change its size while queued. The fixed-unit list moves
 * one buffer at a time from the queue into m_current and reads on from m_dwOffset; those bytes
 * have left m_dwTotal, and its GetTotalSize adds them back.
 */
#include "buffer_list.h"

#include <algorithm>
#include <cstring>
#include <new>

// --- CBufferList ---

CBufferList::~CBufferList() {
  if (m_bAutoDelete) CBufferList::RemoveAll();
}

int CBufferList::Add(CBuffer* buffer) {
  if (buffer == nullptr) return 1;
  AddTail(buffer);
  m_dwTotal += buffer->GetSize();
  return 0;
}

int CBufferList::AddHead(CBuffer* buffer) {
  if (buffer == nullptr) return 1;
  CQelList<CBuffer*>::AddHead(buffer);
  m_dwTotal += buffer->GetSize();
  return 0;
}

uint32_t CBufferList::GetTotalSize() const { return m_dwTotal; }

int CBufferList::Read(CBuffer& dst) {
  const uint32_t wanted = dst.GetSize();
  if (m_dwTotal < wanted) return 0;
  uint32_t done = 0;
  while (done < wanted) {
    CBuffer* head = RemoveHead();
    if (head == nullptr) return 0;
    m_dwTotal -= head->GetSize();
    const uint32_t need = wanted - done;
    if (head->GetSize() > need) {
      memcpy(dst.GetData() + done, head->GetData(), need);
      const uint32_t rest = head->GetSize() - need;
      // The unread tail moves to the front of its block and goes back as the new head. With 10
      // bytes in the head and 4 needed, m_dwTotal drops by 10 above and AddHead returns 6 to it, a
      // net loss of 4.
      memmove(head->GetData(), head->GetData() + need, rest);
      if (!head->SetSize(rest)) {
        delete head;
        return 0;
      }
      AddHead(head);
      return 1;
    }
    if (head->GetSize() > 0) memcpy(dst.GetData() + done, head->GetData(), head->GetSize());
    done += head->GetSize();
    delete head;
  }
  return 1;
}

CBuffer* CBufferList::ReadBuffer(uint32_t n) {
  if (m_dwTotal < n) return nullptr;
  CBuffer* buffer = new (std::nothrow) CBuffer;
  if (buffer == nullptr) return nullptr;
  // Read takes the byte count from the buffer's used size, so SetSize comes first; if it fails,
  // nothing has been consumed yet.
  if (!buffer->SetSize(n) || !Read(*buffer)) {
    delete buffer;
    return nullptr;
  }
  return buffer;
}

int CBufferList::ReadAll(CBuffer& dst) {
  const uint32_t total = GetTotalSize();
  if (total == 0) {
    dst.SetSize(0);
    return 1;
  }
  if (!dst.SetSize(total)) return 0;
  return Read(dst);
}

void CBufferList::RemoveAll() {
  // The queued buffers only: a subclass may count more than its nodes.
  while (m_nCount > 0) {
    CBuffer* buffer = RemoveHead();
    if (buffer) {
      m_dwTotal -= buffer->GetSize();
      delete buffer;
    }
  }
  m_dwTotal = 0;
}

// --- CFixBufferList ---

CFixBufferList::CFixBufferList(uint32_t unit) : m_dwUnit(unit == 0 ? 1 : unit) {}

CFixBufferList::~CFixBufferList() {
  DiscardCurrent();
  if (m_bAutoDelete) CBufferList::RemoveAll();
  m_bAutoDelete = 0;  // done here; the base destructor only frees the nodes
}

int CFixBufferList::GetCount() const { return m_nCount + (GetCurrentLeft() > 0 ? 1 : 0); }

uint32_t CFixBufferList::GetTotalSize() const { return m_dwTotal + GetCurrentLeft(); }

uint8_t* CFixBufferList::GetReadPointer() const {
  return m_current.GetData() ? m_current.GetData() + m_dwOffset : nullptr;
}

// Cannot wrap: ReadCurrent clips its advance to this value, and DiscardCurrent zeroes the offset
// together with the block.
uint32_t CFixBufferList::GetCurrentLeft() const { return m_current.GetSize() - m_dwOffset; }

void CFixBufferList::DiscardCurrent() {
  m_dwOffset = 0;
  m_current.Free();
}

uint32_t CFixBufferList::ReadCurrent(void* p, uint32_t n) {
  if (m_current.GetData() == nullptr || p == nullptr) return 0;
  const uint32_t count = std::min(n, GetCurrentLeft());
  memcpy(p, m_current.GetData() + m_dwOffset, count);
  m_dwOffset += count;
  if (GetCurrentLeft() == 0) DiscardCurrent();
  return count;
}

uint32_t CFixBufferList::ReadCurrent(CBuffer& dst) { return ReadCurrent(dst.GetData(), dst.GetSize()); }

void CFixBufferList::NextBlock() {
  if (m_current.GetData() != nullptr && GetCurrentLeft() == 0) DiscardCurrent();
  if (m_current.GetData() == nullptr && m_nCount > 0) {
    CBuffer* head = RemoveHead();
    m_dwTotal -= head->GetSize();
    m_current.TakeOver(*head);
    m_dwOffset = 0;
    delete head;
  }
}

CBuffer* CFixBufferList::ReadBuffer(uint32_t n) {
  const uint32_t available = GetTotalSize();
  const uint32_t wanted = (n != 0 && available >= n) ? n : available;
  // Rounds down to whole units: with unit 4 and 10 bytes available, n = 7 gives 4 bytes, and n = 0
  // or n = 20 gives 8. Less than one unit gives an empty buffer, not null.
  const uint32_t size = wanted / m_dwUnit * m_dwUnit;
  CBuffer* result = new (std::nothrow) CBuffer;
  if (result == nullptr) return nullptr;
  if (!result->SetSize(size)) {
    delete result;
    return nullptr;
  }
  uint32_t done = 0;
  while (done < size) {
    NextBlock();
    done += ReadCurrent(result->GetData() + done, size - done);
  }
  return result;
}

int CFixBufferList::ReadAll(CBuffer& dst) {
  const uint32_t total = GetTotalSize();
  // Less than one unit stays queued and dst comes back empty; from one unit on, everything is
  // read, without rounding to units.
  if (total < m_dwUnit || total == 0) {
    dst.SetSize(0);
    return 1;
  }
  if (!dst.SetSize(total)) return 0;
  // The current block's bytes come first, then the queued buffers.
  const uint32_t fromCurrent = ReadCurrent(dst.GetData(), GetCurrentLeft());
  if (fromCurrent == total) return 1;
  // Read fills a buffer from its start, so the queued part needs a buffer of its own before it is
  // copied in behind the current block's bytes.
  CBuffer rest;
  if (!rest.SetSize(total - fromCurrent) || !Read(rest)) return 0;
  memcpy(dst.GetData() + fromCurrent, rest.GetData(), rest.GetSize());
  return 1;
}

void CFixBufferList::RemoveAll() {
  DiscardCurrent();
  CBufferList::RemoveAll();
}

/*
 * Messages travel as raw pointers from Post to Get under one mutex, and whoever takes one out must
 * delete it, as WaitForType and GetData do here. Both call Get once per message instead of holding
 * the lock for the whole loop, so the other thread can keep posting while they drain the queue.
 */
#include "msg_queue.h"

#include <algorithm>
#include <cstring>

CMsgQueue::~CMsgQueue() {
  if (m_owns) RemoveAll();
}

void CMsgQueue::Post(CMessage* message) {
  {
    std::lock_guard<std::mutex> hold(m_lock);
    m_messages.push_back(message);
  }
  m_posted.notify_all();
}

CMessage* CMsgQueue::Get(bool wait) {
  std::unique_lock<std::mutex> hold(m_lock);
  if (wait) m_posted.wait(hold, [this] { return !m_messages.empty(); });
  if (m_messages.empty()) return nullptr;
  CMessage* message = m_messages.front();
  m_messages.pop_front();
  return message;
}

// Swaps the messages out under the lock and deletes them after releasing it, so no message
// destructor runs while a Post waits. It deletes whatever m_owns says; only the destructor looks
// at that flag.
void CMsgQueue::RemoveAll() {
  std::deque<CMessage*> taken;
  {
    std::lock_guard<std::mutex> hold(m_lock);
    taken.swap(m_messages);
  }
  for (CMessage* m : taken) delete m;
}

void CMsgQueue::WaitForType(int type) {
  for (;;) {
    CMessage* message = Get(true);
    const bool found = message->GetMessageType() == type;
    delete message;
    if (found) return;
  }
}

void CMsgQueue::PostText(const std::string& text) { Post(new CTextMessage(text, kProgressTextId)); }

size_t CMsgQueue::GetDataSize() {
  std::lock_guard<std::mutex> hold(m_lock);
  size_t size = 0;
  for (CMessage* m : m_messages) {
    if (m->GetMessageType() == kMsgBuffer) size += static_cast<CMsgBuffer*>(m)->GetSize();
  }
  return size;
}

size_t CMsgQueue::GetCount() {
  std::lock_guard<std::mutex> hold(m_lock);
  return m_messages.size();
}

int CMsgQueue::GetData(CMsgBuffer& data) {
  const size_t total = GetDataSize();
  data.SetSize(total);
  size_t filled = 0;
  // With blocks of 100 and 50 bytes around a parameter message, total is 150 and three messages
  // are taken; whatever lies behind the last counted block stays queued.
  while (filled < total) {
    CMessage* message = Get(true);
    if (message->GetMessageType() == kMsgBuffer) {
      const CMsgBuffer* block = static_cast<CMsgBuffer*>(message);
      const size_t n = std::min(block->GetSize(), total - filled);
      if (n) std::memcpy(data.GetData() + filled, block->GetData(), n);
      filled += n;
    }
    delete message;
  }
  return 1;
}

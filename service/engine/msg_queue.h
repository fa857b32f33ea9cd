// A locked queue of messages between two threads. A waiting Get sleeps until a message is
// posted instead of polling.
#pragma once
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>

#include "message.h"

class CMsgQueue {
 public:
  explicit CMsgQueue(bool ownsMessages = true) : m_owns(ownsMessages) {}
  ~CMsgQueue();
  CMsgQueue(const CMsgQueue&) = delete;
  CMsgQueue& operator=(const CMsgQueue&) = delete;

  void Post(CMessage* message);
  // The head message, which then belongs to the caller; with wait, blocks until there is one,
  // otherwise null when the queue is empty.
  CMessage* Get(bool wait);
  void RemoveAll();
  // Takes and deletes messages, waiting, up to and including the first of the given type.
  void WaitForType(int type);
  void PostText(const std::string& text);
  // Bytes of the data messages (type 5) now in the queue.
  size_t GetDataSize();
  // Sizes the buffer to GetDataSize and fills it from the data messages in queue order, deleting
  // every message it takes. One reader per queue.
  int GetData(CMsgBuffer& data);
  size_t GetCount();

 private:
  std::mutex m_lock;
  std::condition_variable m_posted;
  std::deque<CMessage*> m_messages;
  bool m_owns;
};

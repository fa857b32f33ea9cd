// Helpers of the pipeline tests: a message that counts the live ones, and queue contents by type.
#pragma once
#include <atomic>
#include <new>
#include <vector>

#include "VdxMessageQueue.h"

namespace pipeline_test {

// A data message that counts how many of its kind are alive.
class CountedMessage : public CVdxMessageData {
 public:
  static std::atomic<long> live;
  explicit CountedMessage(int32_t tag = 0) : m_tag(tag) { ++live; }
  ~CountedMessage() override { --live; }
  CVdxMessage* CreateCopy() const override { return new (std::nothrow) CountedMessage(m_tag); }
  int32_t Tag() const { return m_tag; }

 private:
  int32_t m_tag;
};

// Takes every message of a queue, returning their types and deleting them.
inline std::vector<int32_t> DrainTypes(CVdxMessageQueue& q) {
  std::vector<int32_t> types;
  while (q.GetCount() > 0) {
    CVdxMessage* m = q.Get(0);
    types.push_back(m->GetType());
    delete m;
  }
  return types;
}

}  // namespace pipeline_test

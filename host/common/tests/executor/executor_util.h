// The executor tests' fake clock, event recorder and log set-up.
#pragma once
#include <windows.h>

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "independent_thread_executor.h"
#include "hang_guard.h"

namespace ex_test {

// Time that moves only when the test steps it. A worker's wait returns when its due time is
// reached by a step or when it is notified; the clock tells when the worker is blocked again.
class FakeClock : public Zor::Thread::ExecutorClock {
 public:
  int64_t Now() override {
    std::lock_guard<std::mutex> g(m_);
    ++nowCalls_;
    changed_.notify_all();
    return now_;
  }
  void WaitUntil(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, int64_t due) override {
    {
      std::lock_guard<std::mutex> g(m_);
      if (due != kForever && due <= now_) return;
      waiters_.push_back({lock.mutex(), &cv});
      ++entered_;
      ++blocked_;
      changed_.notify_all();
    }
    cv.wait(lock);
    std::lock_guard<std::mutex> g(m_);
    --blocked_;
    for (size_t i = 0; i < waiters_.size(); ++i) {
      if (waiters_[i].second == &cv) {
        waiters_.erase(waiters_.begin() + ptrdiff_t(i));
        break;
      }
    }
  }

  // Moves the time on and wakes the blocked worker.
  void Advance(int64_t ns) {
    std::vector<std::pair<std::mutex*, std::condition_variable*>> w;
    {
      std::lock_guard<std::mutex> g(m_);
      now_ += ns;
      w = waiters_;
    }
    for (auto& p : w) {
      { std::lock_guard<std::mutex> g(*p.first); }
      p.second->notify_all();
    }
  }

  uint64_t Mark() {
    std::lock_guard<std::mutex> g(m_);
    return entered_;
  }
  // Waits until the worker has blocked again after `mark`.
  bool SettleAfter(uint64_t mark) {
    std::unique_lock<std::mutex> g(m_);
    return changed_.wait_for(g, std::chrono::milliseconds(kt_test::HangGuardMs()),
                             [&] { return blocked_ > 0 && entered_ > mark; });
  }
  // Waits until the worker is blocked (idle).
  bool WaitBlocked() {
    std::unique_lock<std::mutex> g(m_);
    return changed_.wait_for(g, std::chrono::milliseconds(kt_test::HangGuardMs()), [&] { return blocked_ > 0; });
  }
  uint64_t NowCalls() {
    std::lock_guard<std::mutex> g(m_);
    return nowCalls_;
  }
  // Waits until Now() has been read more than `mark` times (an element was queued).
  bool WaitNowCalls(uint64_t mark) {
    std::unique_lock<std::mutex> g(m_);
    return changed_.wait_for(g, std::chrono::milliseconds(kt_test::HangGuardMs()), [&] { return nowCalls_ > mark; });
  }
  int64_t NowMs() {
    std::lock_guard<std::mutex> g(m_);
    return now_ / 1000000;
  }

 private:
  std::mutex m_;
  std::condition_variable changed_;
  int64_t now_ = 1000000000000;  // an arbitrary start
  uint64_t entered_ = 0, nowCalls_ = 0;
  int blocked_ = 0;
  std::vector<std::pair<std::mutex*, std::condition_variable*>> waiters_;
};

// Events in the order they happened.
class Recorder {
 public:
  void Add(const std::string& e) {
    std::lock_guard<std::mutex> g(m_);
    events_.push_back(e);
    changed_.notify_all();
  }
  std::string Joined() {
    std::lock_guard<std::mutex> g(m_);
    std::string s;
    for (const std::string& e : events_) s += (s.empty() ? "" : " ") + e;
    return s;
  }
  bool WaitCount(size_t n) {
    std::unique_lock<std::mutex> g(m_);
    return changed_.wait_for(g, std::chrono::milliseconds(kt_test::HangGuardMs()), [&] { return events_.size() >= n; });
  }
  size_t Count() {
    std::lock_guard<std::mutex> g(m_);
    return events_.size();
  }

 private:
  std::mutex m_;
  std::condition_variable changed_;
  std::vector<std::string> events_;
};

// A one-time signal.
class Gate {
 public:
  void Open() {
    std::lock_guard<std::mutex> g(m_);
    open_ = true;
    cv_.notify_all();
  }
  bool Wait() {
    std::unique_lock<std::mutex> g(m_);
    return cv_.wait_for(g, std::chrono::milliseconds(kt_test::HangGuardMs()), [&] { return open_; });
  }
  bool IsOpen() {
    std::lock_guard<std::mutex> g(m_);
    return open_;
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  bool open_ = false;
};

const int64_t kMs = 1000000;

}  // namespace ex_test

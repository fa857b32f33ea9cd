// Test doubles of the driver core: a scripted transport that records what it is asked.
#pragma once
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "command_object.h"
#include "vdx_error.h"

// Stands in for a device beneath the driver core. Each Exec call first appends a RecordedCall to
// calls, a read may then fill the caller's buffer, and last a set failNext runs once and may
// throw, so a failing command is recorded too. Tests script the data, the failure, the transfer
// size and the result of Open.
struct RecordedCall {
  std::string op;  // "read", "write", "none"
  std::vector<uint8_t> cdb;
  unsigned cdbLength = 0;
  unsigned length = 0;
};

// Builds fixed-format sense data, with ILI as bit 0x20 beside the key: key 3 with ili gives 0x23.
// The caller receives a heap object.
inline CVdxError* SenseError(uint8_t key, uint8_t asc, uint8_t ascq, bool ili = false) {
  uint8_t sense[14] = {0xF0, 0, uint8_t(key | (ili ? 0x20 : 0)), 0, 0, 0, 0, 6, 0, 0, 0, 0, asc, ascq};
  CVdxError* e = new CVdxError();
  e->SetSense(sense, 14);
  return e;
}

class FakeTransport : public CCommandObject {
 public:
  explicit FakeTransport(int openResult = 1) : m_openResult(openResult) {}
  int Open() override { return m_openResult; }
  void Close() override {}
  void Reopen() override { ++reopens; }
  void Lock() override { ++locks; }
  void Unlock() override { ++unlocks; }
  unsigned GetMaxTransferSize() override { return maxTransfer; }
  void ExecRead(const uint8_t* cdb, unsigned cdbLength, void* data, unsigned length) override {
    Record("read", cdb, cdbLength, length);
    if (fill && data) fill(static_cast<uint8_t*>(data), length);
    Fail();
  }
  void ExecWrite(const uint8_t* cdb, unsigned cdbLength, const void*, unsigned length) override {
    Record("write", cdb, cdbLength, length);
    Fail();
  }
  void ExecNone(const uint8_t* cdb, unsigned cdbLength) override {
    Record("none", cdb, cdbLength, 0);
    Fail();
  }

  std::vector<RecordedCall> calls;
  std::function<void(uint8_t*, unsigned)> fill;
  std::function<void()> failNext;  // throws when set (once)
  unsigned maxTransfer = 0x10000;
  int reopens = 0, locks = 0, unlocks = 0;

 private:
  void Record(const char* op, const uint8_t* cdb, unsigned cdbLength, unsigned length) {
    RecordedCall c;
    c.op = op;
    // A cdbLength of 0 copies 10 bytes, so cdb must hold that many; the record still keeps the 0.
    size_t n = cdbLength ? cdbLength : 10;
    if (cdb) c.cdb.assign(cdb, cdb + n);
    c.cdbLength = cdbLength;
    c.length = length;
    calls.push_back(c);
  }
  void Fail() {
    if (failNext) {
      auto f = failNext;
      // Cleared before the call, because a throw from f would skip anything after it.
      failNext = nullptr;
      f();
    }
  }
  int m_openResult;
};

// Helpers of the emulator's tests: command blocks as byte lists, and one call per direction.
#pragma once
#include <initializer_list>
#include <mutex>
#include <string>
#include <vector>

#include "device.h"

namespace emu_test {

using kt_emu::Direction;
using kt_emu::ExecResult;
using kt_emu::ScannerDevice;

// The state file's lock of one process, for devices that share a state within a test.
class MemoryLock : public kt_emu::StateLock {
 public:
  explicit MemoryLock(std::mutex& m) : m_(m) {}
  void Lock() override { m_.lock(); }
  void Unlock() override { m_.unlock(); }

 private:
  std::mutex& m_;
};

inline std::vector<uint8_t> B(std::initializer_list<int> v) {
  std::vector<uint8_t> out;
  for (int x : v) out.push_back(static_cast<uint8_t>(x));
  return out;
}

inline std::vector<uint8_t> Text(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }

struct Reply {
  ExecResult r;
  std::vector<uint8_t> data;
};

inline Reply In(ScannerDevice& d, std::vector<uint8_t> cdb, size_t size) {
  Reply run;
  run.data.assign(size, 0xEE);
  run.r = d.Execute(cdb.data(), cdb.size(), Direction::In, run.data.data(), run.data.size());
  run.data.resize(run.r.transferred);
  return run;
}

inline ExecResult Out(ScannerDevice& d, std::vector<uint8_t> cdb, std::vector<uint8_t> data) {
  return d.Execute(cdb.data(), cdb.size(), Direction::Out, data.data(), data.size());
}

inline ExecResult None(ScannerDevice& d, std::vector<uint8_t> cdb) {
  return d.Execute(cdb.data(), cdb.size(), Direction::None, nullptr, 0);
}

inline std::vector<uint8_t> SenseBytes(int key, int asc, int ascq) {
  std::vector<uint8_t> s(14, 0);
  s[0] = 0xF0;
  s[2] = static_cast<uint8_t>(key);
  s[7] = 6;
  s[12] = static_cast<uint8_t>(asc);
  s[13] = static_cast<uint8_t>(ascq);
  return s;
}

inline std::vector<uint8_t> Vec(const kt_emu::Sense& s) { return std::vector<uint8_t>(s.bytes.begin(), s.bytes.end()); }

// Bytes [from, from + n) of a buffer.
inline std::vector<uint8_t> Slice(const std::vector<uint8_t>& v, size_t from, size_t n) {
  return std::vector<uint8_t>(v.begin() + from, v.begin() + from + n);
}

}  // namespace emu_test

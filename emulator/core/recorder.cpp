/*
 * Keeps a log of commands in memory behind one mutex, so one thread can add while others read.
 * Readers get copies, which stay usable after a later Add or Clear.
 */
#include "recorder.h"

#include <cstdio>
#include <string>

namespace kt_emu {

void CommandRecorder::Add(RecordedCommand entry) {
  std::lock_guard<std::mutex> g(mutex_);
  // The flag is read under the same lock that SetEnabled takes. Nothing is numbered here: the
  // index must already be in the entry.
  if (enabled_) entries_.push_back(std::move(entry));
}

std::vector<RecordedCommand> CommandRecorder::Entries() const {
  std::lock_guard<std::mutex> g(mutex_);
  return entries_;
}

size_t CommandRecorder::Size() const {
  std::lock_guard<std::mutex> g(mutex_);
  return entries_.size();
}

void CommandRecorder::Clear() {
  std::lock_guard<std::mutex> g(mutex_);
  entries_.clear();
}

void CommandRecorder::SetEnabled(bool on) {
  std::lock_guard<std::mutex> g(mutex_);
  enabled_ = on;
}

std::vector<RecordedCommand> CommandRecorder::WithOpcode(uint8_t opcode, int dataType) const {
  std::lock_guard<std::mutex> g(mutex_);
  std::vector<RecordedCommand> out;
  for (const RecordedCommand& e : entries_) {
    if (e.Opcode() != opcode) continue;
    // A negative dataType matches everything; otherwise byte 2 must equal it, and a block shorter
    // than 3 bytes is left out.
    if (dataType >= 0 && (e.cdb.size() < 3 || e.cdb[2] != dataType)) continue;
    out.push_back(e);
  }
  return out;
}

bool CommandRecorder::Last(RecordedCommand* entry) const {
  std::lock_guard<std::mutex> lock(mutex_);
  if (entries_.empty()) return false;
  *entry = entries_.back();
  return true;
}

std::vector<std::string> CommandRecorder::Lines() const {
  std::vector<std::string> lines;
  // Works on a copy from Entries(), which takes the lock itself. Holding mutex_ here as well would
  // deadlock, as std::mutex is not recursive.
  for (const RecordedCommand& e : Entries()) {
    std::string line = HexBytes(e.cdb.data(), e.cdb.size());
    char buf[64];
    if (e.direction == Direction::In) {
      std::snprintf(buf, sizeof buf, " -> %u", e.dataIn);
      line += buf;
    } else if (e.direction == Direction::Out) {
      std::snprintf(buf, sizeof buf, " <- %u", static_cast<unsigned>(e.dataOut.size()));
      line += buf;
    }
    if (e.status == ExecStatus::Good) line += " good";
    else if (e.status == ExecStatus::NoDevice) line += " no device";
    else line += " check " + e.sense.ToString();
    lines.push_back(line);
  }
  return lines;
}

}  // namespace kt_emu

// Every command the device received, for tests that compare command sequences, and the
// device's counters.
#pragma once
#include <cstdint>
#include <mutex>
#include <vector>

#include "scsi.h"

namespace kt_emu {

struct RecordedCommand {
  uint64_t index = 0;    // 1-based, in the order the device received the commands
  uint64_t timeMs = 0;   // device clock when it arrived
  std::vector<uint8_t> cdb;
  Direction direction = Direction::None;
  uint32_t length = 0;   // the data-phase length the host offered
  std::vector<uint8_t> dataOut;
  uint32_t dataIn = 0;   // bytes the device returned
  ExecStatus status = ExecStatus::Good;
  Sense sense;           // for CheckCondition

  uint8_t Opcode() const { return cdb.empty() ? 0 : cdb[0]; }
};

struct DeviceCounters {
  uint64_t commands = 0;
  uint64_t checkConditions = 0;
  uint64_t documentsFed = 0;
  uint64_t imagesDelivered = 0;  // windows read to their end
  uint64_t imageBytes = 0;
};

class CommandRecorder {
 public:
  void Add(RecordedCommand entry);
  std::vector<RecordedCommand> Entries() const;
  // The latest entry (false when there is none).
  bool Last(RecordedCommand* entry) const;
  size_t Size() const;
  void Clear();
  // Entries with this operation code (and, for READ/SEND, this data type code when >= 0).
  std::vector<RecordedCommand> WithOpcode(uint8_t opcode, int dataType = -1) const;
  // The commands as text lines "CDB hex [-> data-in length | <- data-out length] status".
  std::vector<std::string> Lines() const;
  // Recording can be switched off for long runs; the index still advances.
  void SetEnabled(bool on);

 private:
  mutable std::mutex mutex_;
  bool enabled_ = true;
  std::vector<RecordedCommand> entries_;
};

}  // namespace kt_emu

// The transport of simulation mode: opens always, accepts every command and does nothing (a read
// leaves the caller's buffer as it was).
#pragma once
#include "command_object.h"

class CSimulationModeObj : public CCommandObject {
 public:
  int Open() override { return 1; }
  void Close() override {}
  void ExecRead(const uint8_t*, unsigned, void*, unsigned) override {}
  void ExecWrite(const uint8_t*, unsigned, const void*, unsigned) override {}
  void ExecNone(const uint8_t*, unsigned) override {}
  void Reopen() override {}
};

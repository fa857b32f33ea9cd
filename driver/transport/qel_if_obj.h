// The transport over a device interface the caller handed to VdxProbeEx.
#pragma once
#include "command_object.h"

struct IQelSti;

class CQelIfObj : public CCommandObject {
 public:
  explicit CQelIfObj(IQelSti* device) : m_device(device) {}

  int Open() override { return 1; }
  void Close() override {}
  void Reopen() override {}
  void Lock() override;
  void Unlock() override;
  void ExecRead(const uint8_t* cdb, unsigned cdbLength, void* data, unsigned length) override;
  void ExecWrite(const uint8_t* cdb, unsigned cdbLength, const void* data, unsigned length) override;
  void ExecNone(const uint8_t* cdb, unsigned cdbLength) override;

 private:
  [[noreturn]] void RaiseFromSense();

  IQelSti* m_device;  // not owned
};

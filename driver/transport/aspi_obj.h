// The ASPI transport: finds a SCSI scanner through "WNASPI32" by INQUIRY on every adapter and
// target and sends each command as an ASPI execute request.
#pragma once
#include <windows.h>

#include <memory>
#include <mutex>
#include <vector>

#include "aspi_records.h"
#include "command_object.h"
#include "library.h"

class CAspiObj : public CCommandObject {
 public:
  CAspiObj() = default;
  ~CAspiObj() override;

  int Open() override;
  void Close() override;
  void ExecRead(const uint8_t* cdb, unsigned cdbLength, void* data, unsigned length) override;
  void ExecWrite(const uint8_t* cdb, unsigned cdbLength, const void* data, unsigned length) override;
  void ExecNone(const uint8_t* cdb, unsigned cdbLength) override;
  void Reopen() override;
  unsigned GetMaxTransferSize() override;

  int GetHostAdapterId() const { return m_haId; }
  int GetTargetId() const { return m_targetId; }

 private:
  bool Load();
  void Exec(uint8_t direction, const uint8_t* cdb, unsigned cdbLength, void* data, unsigned length);
  bool InquireAdapter(int haId, SRB_HAInquiry* inquiry);
  // Waits for a pending request: its event, or polling its status (bounded either way).
  bool WaitForRequest(HANDLE event, volatile uint8_t* status);

  // One request with its own data buffer, reused while requests complete; a request that times
  // out is left to the layer with its buffer, so a late completion never writes into the
  // caller's memory.
  struct Request {
    SRB_ExecSCSICmd srb;
    std::vector<uint8_t> data;
  };
  std::unique_ptr<Request> m_request;
  std::recursive_mutex m_lock;
  CLibrary m_library;
  uint32_t m_supportInfo = 0;
  int m_targetId = -1;
  int m_haId = -1;
  PFN_SendASPI32Command m_send = nullptr;
  PFN_GetASPI32SupportInfo m_supportInfoFn = nullptr;
};

// The service tool's device: executes command blocks with or without a data phase. Every failed
// command throws a CCmdError pointer; the catcher deletes it.
#pragma once
#include <cstddef>
#include <string>

#include "Message.h"

class CScsiDevice {
 public:
  virtual ~CScsiDevice() = default;
  // The index-th wanted device name; an empty text ends the list.
  virtual std::string GetDeviceName(int index) = 0;
  virtual int Open() = 0;
  virtual int Close() = 0;
  virtual int ReadData(const CCdb& cdb, CMsgBuffer& data) { return Read(cdb, data.GetData(), data.GetSize()); }
  virtual int Read(const CCdb& cdb, void* data, size_t length) = 0;
  virtual int WriteData(const CCdb& cdb, const CMsgBuffer& data) { return Write(cdb, data.GetData(), data.GetSize()); }
  virtual int Write(const CCdb& cdb, const void* data, size_t length) = 0;
  virtual int ExecNone(const CCdb& cdb) = 0;
  virtual int Reset() = 0;
  virtual int FindDevice() { return 0; }

 protected:
  // Whether a wanted name starts with the prefix and its rest is the start of `text`; the rest
  // is returned.
  static bool MatchName(const std::string& wanted, const char* prefix, const std::string& text, std::string* rest);
};

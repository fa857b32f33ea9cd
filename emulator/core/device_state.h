// What a scanner keeps across power cycles (and what the emulator keeps across processes): the
// service, user and feature pages, the imprinter cartridge and layer, the last diagnostic code.
#pragma once
#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "profile.h"

namespace kt_emu {

struct DeviceState {
  std::array<uint8_t, 128> service{};    // READ/SEND 8C qualifier 0
  std::array<uint8_t, 128> user{};       // qualifier 1
  std::array<uint8_t, 128> feature{};    // qualifier 2
  std::array<uint8_t, 32> cartridge{};   // READ 96 (16 or 32 bytes), SEND 96 (16 bytes)
  std::array<uint8_t, 320> layer{};      // GET/SET IMPRINTER type 35
  std::array<uint8_t, 4> diagnostic{};   // RECEIVE DIAGNOSTIC error code, e.g. "P004"
  std::array<uint8_t, 94> network{};     // the KT-S1's network record, READ/SEND B0
  // What the service tool stores in a KT-40/KT-70: the 176-byte adjustment block (FF 00 1E/1F),
  // the double-feed block (FF 00 20/21), the resist pairs of both selectors (FF 00 47/48), the
  // vendor parameters by read number (FF 00 00) and the bytes written to device memory (3C)
  // outside the adjustment block.
  std::array<uint8_t, 176> adjust{};
  std::array<uint8_t, 64> dfd{};
  std::array<uint8_t, 8> resist{};
  std::map<uint32_t, std::vector<uint8_t>> parameters;
  std::map<uint32_t, uint8_t> memory;

  // The network record of a new (or initialised) KT-S1: name "KTS1", the digest of an empty
  // password, DHCP, 192.168.0.10/24 via 192.168.0.1, no MAC filter, mDNS on.
  static std::array<uint8_t, 94> DefaultNetwork();
  // The service data a new KT-40/KT-70 holds: a factory adjustment block, the double-feed block,
  // resist pairs and every vendor parameter.
  static void DefaultServiceData(DeviceState& s);

  static DeviceState Defaults(const ModelProfile& profile);

  // Service page fields.
  enum ServiceOffset {
    kFrontBackOffset = 0,
    kTotalScanningCount = 4,
    kFrontLedTime = 8,
    kBackLedTime = 12,
    kFeedJams = 32,
    kTrackJams = 36,
    kTrackJams2 = 40,
    kTotalPrinted = 48,
    kDoubleFeeds = 56,
    kSerial = 108,  // 16 characters, zero padded
  };
  uint32_t ServiceValue(int offset) const;
  void SetServiceValue(int offset, uint32_t value);
  void AddServiceValue(int offset, uint32_t delta) { SetServiceValue(offset, ServiceValue(offset) + delta); }
  std::string Serial() const;
  void SetSerial(const std::string& serial);

  // Text form: one "name hex" line per field. Parse returns false (and leaves *this unchanged)
  // for text that is not a complete, well-formed state.
  std::string ToText() const;
  bool FromText(const std::string& text);

  bool operator==(const DeviceState& o) const;
};

// A lock shared by every process that uses one state file.
class StateLock {
 public:
  virtual ~StateLock() = default;
  virtual void Lock() = 0;
  virtual void Unlock() = 0;
};

// The state file of one model in a state folder, read and written under the lock.
class StateStore {
 public:
  StateStore(std::string filePath, std::unique_ptr<StateLock> lock);
  ~StateStore();
  StateStore(const StateStore&) = delete;
  StateStore& operator=(const StateStore&) = delete;

  const std::string& Path() const { return path_; }
  void Lock();
  void Unlock();
  // Under the lock: false when there is no valid file yet (the caller keeps its state).
  bool Load(DeviceState& state);
  bool Save(const DeviceState& state);
  // The flash file beside the state file ("KT-70.flash"): a generation number that every write
  // increases, then the flash image. LoadFlash reads the image only when the file's generation
  // differs from `known` (false: no file, or the same generation); SaveFlash writes the
  // generation and `length` bytes of the image from `offset` (the whole image when the file is
  // not there yet). Both under the lock.
  bool LoadFlash(uint64_t known, uint64_t& generation, std::vector<uint8_t>& image);
  bool SaveFlash(uint64_t generation, const std::vector<uint8_t>& image, size_t offset, size_t length);

 private:
  std::string FlashPath() const;
  std::string path_;
  std::unique_ptr<StateLock> lock_;
};

// The state file name of a model inside a state folder ("KT-70.state").
std::string StateFileName(const ModelProfile& profile);

}  // namespace kt_emu

// The scanner: one device core that answers command blocks the way a KT-S1, KT-70 or KT-40
// does. Every front-end (the in-process device object, the still-image service, the ASPI layer)
// hands its command blocks to Execute. Pure C++; safe to call from several threads.
#pragma once
#include <array>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "clock.h"
#include "device_state.h"
#include "document.h"
#include "micr_readout.h"
#include "profile.h"
#include "recorder.h"
#include "scsi.h"
#include "sensor_lines.h"
#include "sensor_model.h"

namespace kt_emu {

// One window descriptor of SET WINDOW, as the device keeps it.
struct WindowDescriptor {
  uint8_t id = 0;
  uint16_t xResolution = 0;
  uint16_t yResolution = 0;
  int32_t x = 0, y = 0, width = 0, length = 0;  // in 1/divisor inch (MODE SELECT), y may be negative
  uint8_t brightness = 0, threshold = 0, contrast = 0;
  uint8_t composition = 0;   // 0 bi-level, 2 grey, 5 colour
  uint8_t bitsPerPixel = 8;
  uint8_t grc = 0;
  std::vector<uint8_t> raw;  // the descriptor as sent

  // Pixels per line and lines of the window's image at its resolution.
  int PixelWidth(uint16_t divisor) const;
  int PixelLength(uint16_t divisor) const;
  // Bytes of one line as the device sends it: packed bits for 1 bit per pixel, one byte per
  // sample otherwise; colour lines hold the red, green and blue planes one after the other.
  size_t LineBytes(uint16_t divisor) const;
};

// Bytes of one sample plane of a line of `pixels`, padded to 32 bits.
size_t PaddedPlaneBytes(int pixels, int bitsPerPixel);

// The KT-40/KT-70's double-feed sensor. The target in force is the double-feed block's target
// byte (byte 7, the low byte of its fourth word; 0x80 while it is 0), what A/D byte 3 shows. A sheet `thickness` micrometres thick
// reads one step per micrometre (READ 99, bytes 7-8) with the target at 0x80, one step less for
// every two steps the target stands higher and one more for every two lower (never below 0): the
// service tool's thickness loop, whose first correction is doubled, lands on its reading there,
// and a sheet of its default paper (100 micrometres) is within the target's reach.
uint8_t DfdTargetInForce(const DeviceState& s);
int DfdThicknessReading(int thickness, int target);

class ScannerDevice {
 public:
  explicit ScannerDevice(const ModelProfile& profile);
  ~ScannerDevice();
  ScannerDevice(const ScannerDevice&) = delete;
  ScannerDevice& operator=(const ScannerDevice&) = delete;

  // Runs one command block. `cdbLength` 0 means "take it from the operation code"; `buffer`
  // receives data (In) or holds it (Out), `size` bytes long.
  ExecResult Execute(const uint8_t* cdb, size_t cdbLength, Direction direction, uint8_t* buffer, size_t size);
  // The sense data of the last check condition (what REQUEST SENSE answers next).
  Sense PendingSense() const;

  const ModelProfile& Profile() const { return profile_; }
  CommandRecorder& Recorder() { return recorder_; }
  // For benchmarks: with a clock set (the calling thread's processor time, in seconds), the time
  // the device spends drawing the pictures of its windows and making magnetic waveforms is summed
  // over the commands; null stops it. What the rest of a command takes is its answering.
  struct PartTimes {
    double drawing = 0, waveform = 0;
    long drawings = 0, waveforms = 0;  // the calls timed (each reads the clock twice)
  };
  void SetPartClock(double (*clock)()) { partClock_ = clock; }
  PartTimes Parts() const { return parts_; }
  DeviceCounters Counters() const;

  // Documents.
  void LoadHopper(std::vector<DocumentSpec> docs);
  size_t HopperCount() const;
  std::vector<DocumentSpec> Hopper() const;
  // Panel keys: the two bits of the key status byte (bit 7 and bit 6).
  void SetPanelKeys(bool first, bool second);

  // Persistent state. Without a store the state lives in this object only.
  void AttachStore(std::unique_ptr<StateStore> store);
  DeviceState State();                 // the current state (read from the store)
  void SetState(const DeviceState& s); // written through to the store

  // The KT-40/KT-70 sensors' per-pixel response behind the raw lines (sensor_lines.h); null
  // restores the default.
  void SetSensorResponse(std::shared_ptr<const SensorResponse> response);

  // Time: a manual clock by default.
  void SetClock(std::shared_ptr<Clock> clock);
  Clock& GetClock() const { return *clock_; }

  // Faults on demand.
  void InjectSenseOnCommand(uint64_t commandIndex, const Sense& sense);  // 1-based command index
  void InjectSenseOnOpcode(uint8_t opcode, const Sense& sense, int times = 1, int dataType = -1);
  void InjectNoPaper();                     // the next feed finds the hopper empty
  void InjectJam(const std::string& pcode); // the next feed jams
  void InjectUnitAttention();               // a power-on reset
  // The next command of this opcode ends with a hardware error 4/80/04 whose RECEIVE DIAGNOSTIC
  // code is the number (big-endian).
  void InjectHardwareError(uint8_t opcode, uint32_t code);
  void InjectCorruptImage();                // the next compressed picture is not a JPEG
  // A flash cell that holds `value` whatever is erased or programmed (a failing write shows
  // when the host reads it back).
  void InjectStuckCell(uint32_t address, uint8_t value);
  // A flash cell that fails to program: FF 00 2D reports success but the cell keeps its erased
  // bits (a cell stuck at 0xFF).
  void InjectFlashCellFault(uint32_t address) { InjectStuckCell(address, 0xFF); }
  void SetGone(bool gone);                  // the device disappears; coming back is a restart
  bool Gone() const;
  // Waits until the device is present (at once when it is), at most `ms`; true when it is.
  bool AwaitPresent(uint32_t ms);
  // With `away`, the device is gone after each restart (FF 00 C7 or 65) until SetGone(false).
  void SetAwayAfterRestart(bool away);
  // Bits the sensor word (FF 00 52) reports besides the paper: 26 door open, 8 loop, 2 sensor
  // cover open. With the door or the cover open every feed ends in a cover-open error 3/80/01.
  void SetSensorBits(uint32_t bits);
  // Without the imprinter's 16 V supply the imprinter status (FF 00 D6) reports byte 2 bit 7.
  void SetImprinterPowerMissing(bool missing);
  void ClearFaults();
  uint64_t CommandCount() const;

  // The answer mutator, for fuzzing the host's side of the protocol: an answer with data to a
  // command of `opcode` (any when negative) whose byte 2, the data type of READ, is `dataType`
  // (any when negative) is changed, one in `every` of them, by a generator seeded with `seed`:
  // bits flipped, the data cut short, or lengthened with arbitrary bytes up to the allocation
  // (`kinds`: 1 flip, 2 cut, 4 lengthen), the status left good. The same seed and commands give
  // the same answers.
  struct AnswerMutation {
    uint64_t seed = 0;
    int opcode = -1;
    int dataType = -1;
    unsigned kinds = 7;
    unsigned every = 1;
  };
  void SetAnswerMutation(const AnswerMutation& mutation);
  void ClearAnswerMutation();
  uint64_t MutatedAnswers() const;

  // What the host has set up.
  std::map<int, WindowDescriptor> Windows() const;
  std::vector<uint8_t> ScanModePage(uint8_t pageCode) const;  // empty when never sent
  uint16_t MeasurementDivisor() const;
  bool LoaderMode() const;
  // The KT-40/KT-70's sensor, analog settings and adjustment memory (null for the KT-S1); set
  // its faults or block before the commands that use them.
  SensorModel* Sensor() { return sensorModel_.get(); }

  // Held feeds, for tests that need to know how far a read-ahead got: while held, an OBJECT
  // POSITION load that would take a new document from the hopper waits in the device until the
  // test lets that document in or ends the load as no paper, or until STOP BATCH arrives (the
  // KT-S1's load, as its layer drives it, then finds no paper: the stop came before the feed). Not holding lets every waiting load
  // go on. AwaitHeldFeed returns true once a load waits (false after `timeoutMs`, a hang guard).
  void HoldFeeds(bool hold);
  bool AwaitHeldFeed(uint32_t timeoutMs);
  void LetHeldFeedIn();  // the next held load takes its document
  void EndHeldFeed();    // the next held load finds no paper

  // The KT-S1's preset commands (device_skerin.cpp): the records of the last stream accepted,
  // each its CDB followed by its data, and how many preset records were refused so far.
  std::vector<std::vector<uint8_t>> PresetStream() const;
  size_t RefusedPresetRecords() const;

  // The KT-S1's network side (device_network.cpp): the capability list READ AA answers (JSON;
  // a default list offers the certificate import), and the file bytes of the last certificate
  // record accepted by SEND B1 (its password is not kept).
  void SetCapabilityList(const std::string& json);
  std::vector<uint8_t> LastCertificate() const;

  // The service tool's side of a KT-40/KT-70 (device_service.cpp). The switches as the last
  // FF 00 50 (motor), 5E (pick motor) and 53 (LEDs) set them, the double-feed adjustment mode
  // (C9), the last imprinter discharge mode (CC) and the power LED's blinking (SEND 84).
  struct ServiceSwitches {
    std::array<uint8_t, 3> motor{};
    std::array<uint8_t, 3> pickMotor{};
    std::array<uint8_t, 5> leds{};
    uint8_t dfdAdjustMode = 0;
    int dischargeMode = -1;  // -1: never discharged
    bool powerLedBlinking = false;
  };
  ServiceSwitches Switches() const;
  // The flash memory (two regions: 0x000000-0x10FFFF and 0x40000000-0x4003FFFF, erased to 0xFF;
  // block 8 at 0x80000 is the KT-40/KT-70's adjustment block). Erase, program and read work in
  // the loader only; programming clears bits and never sets them. Kept in the state folder.
  std::vector<uint8_t> FlashContents(uint32_t address, size_t length);
  // The byte that device memory holds at an address nobody has written.
  static uint8_t MemoryPattern(uint32_t address);
  // The revision of the firmware that runs (or ran before the loader took over): the flash's
  // image (firmware_image.h) decides it at every restart. A new flash holds a valid image of the
  // profile's revision.
  std::string FirmwareRevision() const;

 private:
  struct Image {
    int windowId = 0;
    std::vector<uint8_t> data;
    size_t pos = 0;
  };
  // Big blocks of finished documents and windows, kept for the next ones: their memory is
  // already mapped, so a document does not pay for fresh pages.
  class SpareBlocks {
   public:
    // The largest block kept, or an empty one.
    std::vector<uint8_t> Take();
    void Give(std::vector<uint8_t>&& block);

   private:
    std::vector<std::vector<uint8_t>> blocks_;
  };
  // The queued and current images' blocks back to the spares.
  void DropImages();
  struct LoadedDocument {
    explicit LoadedDocument(SpareBlocks* s) : spares(s) {}
    ~LoadedDocument();
    LoadedDocument(const LoadedDocument&) = delete;
    LoadedDocument& operator=(const LoadedDocument&) = delete;
    DocumentSpec spec;
    bool discarded[3] = {false, false, false};
    std::map<std::pair<int, std::pair<int, int>>, Raster> renders;
    SpareBlocks* spares;  // where its renders' blocks go when it leaves the device
  };
  struct OpcodeFault {
    uint8_t opcode;
    int dataType;
    int times;
    Sense sense;
  };
  class StateTxn;

  ExecResult Dispatch(const uint8_t* cdb, Direction dir, uint8_t* buf, size_t size);
  ExecResult Fail(const Sense& s);
  ExecResult DataIn(const uint8_t* src, size_t avail, uint32_t requested, bool iliOnShort, uint8_t* buf, size_t size);
  bool DataOut(uint32_t need, const uint8_t* buf, size_t size, ExecResult& fail);

  ExecResult Inquiry(const uint8_t* cdb, uint8_t* buf, size_t size);
  ExecResult RequestSense(const uint8_t* cdb, uint8_t* buf, size_t size);
  ExecResult ModeSelect(const uint8_t* cdb, const uint8_t* buf, size_t size);
  ExecResult SetWindow(const uint8_t* cdb, const uint8_t* buf, size_t size);
  ExecResult DefineScanMode(const uint8_t* cdb, const uint8_t* buf, size_t size);
  ExecResult GetScanMode(const uint8_t* cdb, uint8_t* buf, size_t size);
  ExecResult Scan(const uint8_t* cdb, const uint8_t* buf, size_t size);
  ExecResult Read(const uint8_t* cdb, uint8_t* buf, size_t size);
  ExecResult ReadImage(uint32_t length, uint8_t* buf, size_t size);
  // The results of the document in the device (MICR, imprinted string, thickness, slant,
  // outline), from the device's side of their layouts.
  ExecResult ReadResult(uint8_t type, uint16_t qualifier, uint32_t length, uint8_t* buf, size_t size);
  const DocumentSpec* ResultDocument() const;
  ExecResult Send(const uint8_t* cdb, const uint8_t* buf, size_t size);
  ExecResult ObjectPosition(const uint8_t* cdb);
  ExecResult Rescan(const uint8_t* cdb, const uint8_t* buf, size_t size);
  ExecResult Discard(const uint8_t* cdb, const uint8_t* buf, size_t size);
  ExecResult Imprinter(const uint8_t* cdb, Direction dir, uint8_t* buf, size_t size);
  ExecResult Vendor(const uint8_t* cdb, uint8_t* buf, size_t size);
  // READ B0 and AA, SEND B0 and B1, and the parameter records FD 00 CF 02 (device_network.cpp).
  ExecResult NetworkRead(uint8_t type, uint16_t qualifier, uint32_t length, uint8_t* buf, size_t size);
  ExecResult NetworkSend(uint8_t type, uint16_t qualifier, uint32_t length, const uint8_t* buf, size_t size);
  ExecResult NetworkParameter(const uint8_t* cdb, uint8_t* buf, size_t size);

  // Takes the next document into the device; false with the sense of a failed feed.
  bool Feed(ExecResult& fail);
  bool DocumentPresent() const;
  const std::vector<uint8_t>& PageOf(uint8_t code) const;
  bool HostRescan() const;
  bool ReadAheadCanFeed() const;
  bool QueueImage(int windowId, Side side, ExecResult& fail);
  bool DrawImage(int windowId, Side side, ExecResult& fail);
  // `firstLine` moves the window down (negative: up) by that many lines; `lines` < 0 is the
  // window's own length.
  bool WindowSamples(const WindowDescriptor& w, Side side, std::vector<uint8_t>& out, int64_t firstLine = 0,
                     int lines = -1);
  // Lines by which the back head trails the front one (the service page's front/back offset;
  // negative when the front trails).
  int64_t HeadLeadLines(uint16_t yResolution);
  bool RawSensorJpeg(const WindowDescriptor& w, std::vector<uint8_t>& out);
  // The KT-40/KT-70 raw face (sensor_lines.cpp).
  bool RawLinesWanted(const WindowDescriptor& w) const;
  bool RawDuplex() const;
  bool RawWindowLines(const WindowDescriptor& w, Side side, std::vector<uint8_t>& out);
  // The picture of a window in the device's feed path (feed_path.cpp).
  bool FeedPathImage(const WindowDescriptor& w, Side side, std::vector<uint8_t>& out);
  // The outline page of the document in the last such picture (false without one).
  bool FeedPathOutline(std::vector<uint8_t>& page);
  // The document's corners in that picture's pixels: left top, right top, left bottom, right
  // bottom (its top is the leading edge), each x and y.
  bool FeedPathCorners(double corners[4][2]);
  // The same picture as WindowSamples gives its samples: `lines` lines from `firstLine`, unpadded,
  // colour planes one after the other in each line (the KT-40/KT-70 raw lines).
  // `firstColumn` is the path column (at the window's X resolution) of the lines' first sample.
  bool FeedPathSamples(const WindowDescriptor& w, Side side, std::vector<uint8_t>& out, int64_t firstColumn,
                       int64_t firstLine, int lines);
  // `pixel`(line, x, rgb) for each sample; with `grey` (a straight document), grey samples are
  // written there instead, in lines of the window's width.
  template <class Pixel>
  bool WalkFeedPath(const WindowDescriptor& w, Side side, int64_t firstColumn, int64_t firstLine, int lines,
                    Pixel pixel, uint8_t* grey = nullptr);
  // The path column of a raw window's first sample: the device counts its upper-left X from the
  // sensor's other edge (sensor_lines.cpp).
  int RawFirstColumn(const WindowDescriptor& w) const;
  void ResetTransient();
  // The KT-40/KT-70's own commands (device_sensor.cpp): SET ADJUST DATA of the 32-byte page
  // and the calibration scans (window ids 0xFE light, 0xFF dark).
  ExecResult SensorAdjustPage(const uint8_t* buf, size_t size);
  ExecResult CalibrationScan(const uint8_t* ids, uint32_t count);
  // The unload that ends a calibration scan: the sensor leaves its reference and a document
  // loaded before stays where it waits (false when the last scan was no calibration scan).
  bool EndCalibrationScan();

  // The KT-S1's own face (device_skerin.cpp): the preset records and stream, its SCAN with
  // windows 0x10, 0x11 and 0x30, RESCAN and DISCARD of a window, and the per-document reads.
  struct PresetState;
  PresetState& Preset();
  bool IsPresetCommand(const uint8_t* cdb, const uint8_t* buf, size_t size) const;
  ExecResult PresetCommand(const uint8_t* cdb, Direction dir, uint8_t* buf, size_t size);
  ExecResult PresetRead(uint8_t type, uint16_t qualifier, uint32_t length, uint8_t* buf, size_t size);
  bool PresetLoad(ExecResult& fail);
  // The unload that ends the KT-S1's batch: a STOP BATCH after it finds the device idle.
  void EndPresetScan();
  // Waits while feeds are held and `cdb` is a KT-S1 load that would take a new document; false
  // when the test ended the load as no paper.
  bool PassFeedGate(const uint8_t* cdb, std::unique_lock<std::mutex>& lock);
  bool PresetPicture(uint8_t windowId, std::vector<uint8_t>& out);
  std::shared_ptr<PresetState> preset_;

  const ModelProfile profile_;
  mutable std::mutex mutex_;
  CommandRecorder recorder_;
  DeviceCounters counters_;
  bool staging_ = false;  // a feed that only draws the document in to wait (no imprint yet)
  std::shared_ptr<Clock> clock_;
  DeviceState state_;
  std::unique_ptr<StateStore> store_;
  std::shared_ptr<const SensorResponse> sensor_;

  Sense pendingSense_;
  bool unitAttention_ = false;
  bool gone_ = false;
  bool awayAfterRestart_ = false;
  uint32_t sensorBits_ = 0;
  bool imprinterPowerMissing_ = false;
  bool backInLoader_ = false;  // gone from the loader (65): it comes back in the loader
  bool mutating_ = false;
  AnswerMutation mutation_;
  uint64_t mutationState_ = 0;
  uint64_t mutatedAnswers_ = 0;
  void MutateAnswer(uint8_t* buffer, size_t size, ExecResult& r);
  bool loader_ = false;
  std::string revision_;  // of the firmware image last booted
  std::map<uint64_t, Sense> commandFaults_;
  std::vector<OpcodeFault> opcodeFaults_;
  bool noPaperFault_ = false;
  bool corruptImageFault_ = false;
  std::string jamFault_;
  MicrReadout micr_;                             // the waveform reads of the document in the device
  // The waveform read of `q` from the document in the device, its time summed as the waveform's.
  bool MicrNext(const DocumentSpec& doc, bool kts1, uint16_t q, uint32_t length, std::vector<uint8_t>& out);
  double (*partClock_)() = nullptr;
  PartTimes parts_;

  uint16_t divisor_ = 1200;
  std::map<int, WindowDescriptor> windows_;
  std::map<uint8_t, std::vector<uint8_t>> scanPages_;
  std::map<uint16_t, std::vector<uint8_t>> gamma_;
  std::map<uint8_t, std::vector<uint8_t>> vendorBlocks_;  // adjust data, long document, imprinter bitmap
  uint8_t keys_ = 0;

  std::deque<DocumentSpec> hopper_;
  std::optional<DocumentSpec> staged_;           // fed by OBJECT POSITION (load), not yet scanned
  SpareBlocks spares_;                           // (declared before the documents that give to it)
  std::vector<uint8_t> frontSamples_, backSamples_;  // the raw lines' rendered sides, reused
  std::unique_ptr<LoadedDocument> doc_;          // the document in the device's memory
  std::deque<Image> images_;                     // windows waiting to be read
  std::optional<Image> current_;                 // the window being read
  bool scanIssued_ = false;
  bool readAhead_ = false;
  int batchRemaining_ = 0;                       // documents the read-ahead batch may still feed; -1 unlimited
  bool stopRequested_ = false;
  std::condition_variable feedGate_;             // held feeds (HoldFeeds)
  std::condition_variable present_;              // the device came back (SetGone(false))
  bool holdFeeds_ = false;
  bool feedWaiting_ = false;
  int feedsLetIn_ = 0, feedsEnded_ = 0;
  uint64_t movingUntil_ = 0;                     // device time when the last feed ends
  // The device's own time: its clock plus the time its commands took. Every command takes
  // kCommandMs, so a sheet in motion comes to rest after a reproducible number of commands
  // even when nobody steps the clock (a host polling the status sees the transport settle).
  static constexpr uint64_t kCommandMs = 10;
  uint64_t commandTimeMs_ = 0;
  uint64_t DeviceTimeMs() const { return clock_->NowMs() + commandTimeMs_; }
  std::unique_ptr<SensorModel> sensorModel_;
  std::unique_ptr<SensorModelResponse> modelResponse_;  // the raw lines' default on the KT-40/KT-70
  bool calibrationScanned_ = false;              // the last SCAN was a calibration scan
  int feedWindow_ = -1;                          // the window of the last feed-path picture
  Side feedSide_ = Side::Front;
  std::string capabilityList_;
  std::vector<uint8_t> lastCertificate_;

  // The service tool's commands (device_service.cpp): the vendor family FF 00 beyond the
  // loader and restart codes, device memory (3B read, 3C write at any address), the flash
  // (2C erase, 2D program, 2E read), the imprint test (C2).
  ExecResult ServiceVendor(const uint8_t* cdb, Direction dir, uint8_t* buf, size_t size);
  // The paper path as the service tool drives the motors by hand, stepped at each reading of the
  // sensor word: the main motor carries a sheet that a load or a scan left in the path out of it;
  // with both motors running a sheet comes from the hopper into the path (regist and loop
  // sensors); with the main motor running alone it leaves the path at the third reading after that.
  void StepHandPath();
  std::optional<DocumentSpec> handSheet_;
  int handPolls_ = 0;
  ExecResult Parameter(const uint8_t* cdb, Direction dir, uint8_t* buf, size_t size);
  ExecResult Memory(const uint8_t* cdb, Direction dir, uint8_t* buf, size_t size);
  ExecResult Flash(const uint8_t* cdb, Direction dir, uint8_t* buf, size_t size);
  ExecResult ImprintTest();
  // The byte of the flash at `address` (null outside both regions); the image is made on first use.
  uint8_t* FlashByte(uint32_t address);
  // Under the store's lock: the image as the flash file holds it (read when another process
  // changed it), and the changed range written back.
  void FlashLoad();
  void FlashSave(uint32_t address, size_t length);
  // A restart (power-on, SERVICE RESET, a device that comes back): the firmware runs when the
  // flash holds a valid image, else the loader does. With the store's lock taken or not.
  void Boot(bool storeLocked);
  ServiceSwitches switches_;
  std::vector<uint8_t> flash_;
  uint64_t flashGeneration_ = 0;
  std::map<uint32_t, uint8_t> stuckCells_;
  void KeepStuckCells();
};

}  // namespace kt_emu

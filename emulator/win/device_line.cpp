/*
 * Keeps a process's emulated scanner in step with a small text file that other processes can
 * change, and tells the process's windows when the scanner comes back. The constructor applies the
 * file once; the first Use applies it again and starts a thread that rereads it on folder changes
 * and passes the differences to Apply. BeforeCommand arms configured faults, and AfterCommand
 * notices a restart, records the command and stores the LED state in the file. The thread and the
 * commands share Impl's state under its mutex, while useLock guards the user count and the thread
 * handle.
 */
#include "device_line.h"

#include <windows.h>

#include <dbt.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <sstream>
#include <vector>

#include "emulator_host.h"
#include "named_lock.h"
#include "raster.h"

namespace kt_emu {

// Besides being the file format, this text is what operator== compares, so ids that differ only
// above their low 16 bits count as equal.
std::string LineState::ToText() const {
  char text[256];
  std::snprintf(text, sizeof text,
                "sensor %08lx\r\nno16v %d\r\nunplugged %d\r\nabsence %lu\r\nvid %04x\r\npid %04x\r\nblinking %d\r\n",
                static_cast<unsigned long>(sensorBits), no16V ? 1 : 0, unplugged ? 1 : 0,
                static_cast<unsigned long>(absenceMs), vendorId & 0xFFFF, productId & 0xFFFF, blinking ? 1 : 0);
  return text;
}

// Pairs are split at white space, so line endings do not matter. If a name occurs twice the later
// value wins, and a name without a value ends the loop.
void LineState::FromText(const std::string& text) {
  std::istringstream in(text);
  std::string name, value;
  while (in >> name >> value) {
    // The base depends on the name: "10" is ten for absence but sixteen for vid. A value that is
    // not a number reads as 0.
    const bool decimal = name == "absence" || name == "no16v" || name == "unplugged" || name == "blinking";
    const unsigned long v = std::strtoul(value.c_str(), nullptr, decimal ? 10 : 16);
    if (name == "sensor") sensorBits = uint32_t(v);
    else if (name == "no16v") no16V = v != 0;
    else if (name == "unplugged") unplugged = v != 0;
    else if (name == "absence") absenceMs = uint32_t(v);
    else if (name == "vid") vendorId = unsigned(v & 0xFFFF);
    else if (name == "pid") productId = unsigned(v & 0xFFFF);
    else if (name == "blinking") blinking = v != 0;
  }
}

std::wstring LineFile(const std::wstring& stateFolder) { return stateFolder + L"\\line.txt"; }

LineState ReadLineState(const std::wstring& stateFolder) {
  const std::wstring file = LineFile(stateFolder);
  // The mutex name is derived from the file's path, so readers and writers of the same file meet
  // on the same lock.
  NamedMutex lock(MutexNameFor(L"Line", file));
  lock.Acquire();
  std::vector<uint8_t> bytes;
  LineState line;
  if (ReadFileBytes(Narrow(file), bytes)) line.FromText(std::string(bytes.begin(), bytes.end()));
  lock.Release();
  return line;
}

bool WriteLineState(const std::wstring& stateFolder, const LineState& line) {
  // Written in place: every reader holds the same lock, so none sees half a file, and Wine
  // refuses to rename a file over one that a process has open.
  const std::wstring file = LineFile(stateFolder);
  // The result is ignored because the folder usually exists already; if it cannot be made, the
  // write below fails and that is what the caller sees.
  CreateDirectoryW(stateFolder.c_str(), nullptr);
  NamedMutex lock(MutexNameFor(L"Line", file));
  lock.Acquire();
  const std::string text = line.ToText();
  const bool ok = WriteFileBytes(Narrow(file), std::vector<uint8_t>(text.begin(), text.end()));
  lock.Release();
  return ok;
}

// Any product other than the two named gets the KT-70's id.
unsigned ModelProductId(const ModelProfile& profile) {
  if (profile.product == "KT-40") return 0x0040;
  if (profile.product == "KT-S1") return 0x0051;
  return 0x0070;
}

std::string InterfaceName(unsigned vendorId, unsigned productId) {
  char name[128];
  // The GUID in this text must stay the same as dbcc_classguid in PostArrival, since both describe
  // one interface.
  std::snprintf(name, sizeof name, "\\\\?\\USB#Vid_%04x&Pid_%04x#KT0000001#{6bdd1fc6-810f-11d0-bec7-08002be2092f}",
                vendorId & 0xFFFF, productId & 0xFFFF);
  return name;
}

namespace {

std::wstring EnvW(const wchar_t* name) {
  wchar_t value[1024];
  const DWORD n = GetEnvironmentVariableW(name, value, 1024);
  // For a value that does not fit, n is the size needed, 1024 or more, so an overlong value is
  // treated like an unset one.
  return n > 0 && n < 1024 ? std::wstring(value, n) : std::wstring();
}

std::string Hex(const std::vector<uint8_t>& bytes) {
  std::string text;
  char b[4];
  for (size_t i = 0; i < bytes.size(); ++i) {
    std::snprintf(b, sizeof b, i ? " %02X" : "%02X", bytes[i]);
    text += b;
  }
  return text;
}

// One configured fault. seen counts the matching commands, and the fault is armed once, when seen
// reaches nth.
struct Fault {
  int opcode;
  int subCode;  // byte 2, or -1 for any
  uint64_t nth;
  Sense sense;
  uint64_t seen = 0;
};

// "OP[.SUB]@N=KEY/ASC/ASCQ;..." (hex but N).
std::vector<Fault> ParseFaults(const std::string& text) {
  std::vector<Fault> faults;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find(';', at);
    if (end == std::string::npos) end = text.size();
    const std::string entry = text.substr(at, end - at);
    at = end + 1;
    unsigned op = 0, sub = 0, key = 0, asc = 0, ascq = 0;
    unsigned long long nth = 0;
    Fault f{};
    // The form with a sub-code is tried first. "24@2=5/26/0" stops at the missing dot and falls to
    // the second pattern: opcode 0x24, any sub-code, second occurrence, sense 5/26/00. An entry
    // that fits neither is skipped without affecting the others.
    if (std::sscanf(entry.c_str(), " %x.%x@%llu=%x/%x/%x", &op, &sub, &nth, &key, &asc, &ascq) == 6) {
      f.subCode = int(sub & 0xFF);
    } else if (std::sscanf(entry.c_str(), " %x@%llu=%x/%x/%x", &op, &nth, &key, &asc, &ascq) == 5) {
      f.subCode = -1;
    } else {
      continue;
    }
    f.opcode = int(op & 0xFF);
    // Counting starts at 1, so "@0" is taken as the first occurrence.
    f.nth = nth ? nth : 1;
    f.sense = Sense::Make(uint8_t(key), uint8_t(asc), uint8_t(ascq));
    faults.push_back(f);
  }
  return faults;
}

}  // namespace

struct DeviceLine::Impl {
  std::shared_ptr<ScannerDevice> device;
  std::wstring folder;
  std::mutex mutex;
  LineState line;
  bool away = false;  // gone for its absence after a restart
  ULONGLONG backAt = 0;
  // wake resets itself when the wait returns. stop stays set until reset by hand, which is why Use
  // clears it before starting a thread.
  HANDLE wake = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  HANDLE stop = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  HANDLE thread = nullptr;
  int users = 0;
  bool announcing = false;  // KT_EMULATOR_ANNOUNCE: the thread runs to the process's end
  std::mutex useLock;
  std::vector<Fault> faults;
  std::wstring recordFile;
  uint64_t recorded = 0;
  std::deque<std::vector<char>> arrivals;  // posted records stay valid for the process's life

  // The changes from `line` to `next` reach the device; true when it came back.
  bool Apply(const LineState& next, bool first) {
    // The caller holds mutex. With first set, the switches are pushed to the device even if they
    // equal the defaults in line; later calls push only what changed.
    bool arrived = false;
    if (first || next.sensorBits != line.sensorBits) device->SetSensorBits(next.sensorBits);
    if (first || next.no16V != line.no16V) device->SetImprinterPowerMissing(next.no16V);
    if (first || next.absenceMs != line.absenceMs) device->SetAwayAfterRestart(next.absenceMs > 0);
    if (first ? next.unplugged : next.unplugged != line.unplugged) {
      if (next.unplugged) {
        device->SetGone(true);
      } else if (!away && device->Gone()) {
        // Plugging in does not cut a restart's absence short: while away is set the device stays
        // gone, and Watch brings it back at backAt.
        device->SetGone(false);
        arrived = true;
      }
    }
    line = next;
    return arrived;
  }

  // Call it without holding mutex: it takes the lock itself, and a window that receives the
  // message may send a command, whose BeforeCommand and AfterCommand need the same lock.
  void PostArrival() {
    const unsigned product = line.productId ? line.productId : ModelProductId(device->Profile());
    const std::string name = InterfaceName(line.vendorId, product);
    std::vector<char> record(sizeof(DEV_BROADCAST_DEVICEINTERFACE_A) + name.size() + 1, 0);
    auto* arrival = reinterpret_cast<DEV_BROADCAST_DEVICEINTERFACE_A*>(record.data());
    arrival->dbcc_size = DWORD(record.size());
    arrival->dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
    arrival->dbcc_classguid = {0x6BDD1FC6, 0x810F, 0x11D0, {0xBE, 0xC7, 0x08, 0x00, 0x2B, 0xE2, 0x09, 0x2F}};
    std::memcpy(arrival->dbcc_name, name.c_str(), name.size() + 1);
    LPARAM data;
    {
      std::lock_guard<std::mutex> hold(mutex);
      arrivals.push_back(std::move(record));
      data = reinterpret_cast<LPARAM>(arrivals.back().data());
    }
    struct Post {
      LPARAM data;
      static BOOL CALLBACK Each(HWND window, LPARAM self) {
        DWORD process = 0;
        GetWindowThreadProcessId(window, &process);
        // EnumWindows visits the top-level windows of other processes too, but the record's
        // address means something only in this one.
        if (process == GetCurrentProcessId()) {
          // A record by pointer cannot be posted: it is sent (bounded, and the record outlives a
          // late delivery), the change of the device nodes posted after it.
          DWORD_PTR result = 0;
          SendMessageTimeoutA(window, WM_DEVICECHANGE, DBT_DEVICEARRIVAL, reinterpret_cast<Post*>(self)->data,
                              SMTO_NORMAL | SMTO_ABORTIFHUNG, 5000, &result);
          PostMessageA(window, WM_DEVICECHANGE, DBT_DEVNODES_CHANGED, 0);
        }
        return TRUE;
      }
    } post{data};
    EnumWindows(&Post::Each, reinterpret_cast<LPARAM>(&post));
  }

  void Watch() {
    HANDLE change = FindFirstChangeNotificationW(
        folder.c_str(), FALSE, FILE_NOTIFY_CHANGE_LAST_WRITE | FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_SIZE);
    for (;;) {
      DWORD timeout = change == INVALID_HANDLE_VALUE ? 200 : INFINITE;  // no notification: look now and then
      {
        std::lock_guard<std::mutex> hold(mutex);
        if (away) {
          const ULONGLONG now = GetTickCount64();
          // The wait is cut to the rest of the absence. With backAt 3000 ms ahead, INFINITE
          // becomes 3000, or stays at 200 when polling; once backAt has passed, it is 0.
          const DWORD left = backAt > now ? DWORD(backAt - now) : 0;
          if (left < timeout) timeout = left;
        }
      }
      // The order matters. When several handles are signalled the lowest index is reported, so
      // stop wins, and change comes last so that a count of 2 leaves it out when it is invalid.
      HANDLE handles[3] = {stop, wake, change};
      const DWORD r = WaitForMultipleObjects(change == INVALID_HANDLE_VALUE ? 2 : 3, handles, FALSE, timeout);
      if (r == WAIT_OBJECT_0) break;
      // Re-armed before the file is read, so a write that lands during the read causes another
      // round.
      if (r == WAIT_OBJECT_0 + 2) FindNextChangeNotification(change);
      // Read before mutex is taken, so commands do not wait for the file or its cross-process
      // lock.
      const LineState next = ReadLineState(folder);
      bool arrived = false;
      {
        std::lock_guard<std::mutex> hold(mutex);
        arrived = Apply(next, false);
        // Checked on each pass, whatever ended the wait. If the device was unplugged meanwhile,
        // only away is cleared, and a later Apply brings it back when unplugged is cleared.
        if (away && GetTickCount64() >= backAt) {
          away = false;
          if (!line.unplugged && device->Gone()) {
            device->SetGone(false);
            arrived = true;
          }
        }
      }
      if (arrived) PostArrival();
    }
    if (change != INVALID_HANDLE_VALUE) FindCloseChangeNotification(change);
  }
};

namespace {
DWORD WINAPI WatchEntry(LPVOID impl) {
  static_cast<DeviceLine::Impl*>(impl)->Watch();
  return 0;
}
}  // namespace

DeviceLine& DeviceLine::ForProcess() {
  static DeviceLine line;
  return line;
}

// Only the first user gets past the count. useLock is taken before mutex here, an order to keep
// wherever both are needed.
void DeviceLine::Use() {
  Impl& d = *impl_;
  if (!d.device) return;
  std::lock_guard<std::mutex> hold(d.useLock);
  if (d.users++ > 0) return;
  {
    std::lock_guard<std::mutex> state(d.mutex);
    d.Apply(ReadLineState(d.folder), false);  // what changed while nobody watched
  }
  // An announcing thread is never stopped by EndUse, so a later first user finds it still running
  // and must not start a second.
  if (d.thread) return;  // announcing: it runs on
  wchar_t announce[8] = {};
  const DWORD n = GetEnvironmentVariableW(L"KT_EMULATOR_ANNOUNCE", announce, 8);
  // Any value of one to seven characters that does not begin with 0 turns announcing on.
  if (n > 0 && n < 8 && announce[0] != L'0') {
    // The module stays loaded from now on, its thread watching for the process's life.
    HMODULE self = nullptr;
    // announcing is set only if the pin succeeds. Otherwise EndUse still stops the thread, so it
    // cannot outlive the module's code.
    d.announcing = GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN,
                                      reinterpret_cast<LPCWSTR>(&WatchEntry), &self) != 0;
  }
  // stop is still set from the last EndUse; without this the new thread would leave its loop at
  // once.
  ResetEvent(d.stop);
  d.thread = CreateThread(nullptr, 0, &WatchEntry, &d, 0, nullptr);
}

void DeviceLine::EndUse() {
  Impl& d = *impl_;
  if (!d.device) return;
  std::lock_guard<std::mutex> hold(d.useLock);
  // A call without a matching Use is ignored, so the count never drops below zero.
  if (d.users == 0 || --d.users > 0 || d.announcing) return;
  SetEvent(d.stop);
  if (d.thread) {
    // The wait happens under useLock, so a concurrent Use cannot start a new thread until the old
    // one has ended and its handle is closed.
    WaitForSingleObject(d.thread, INFINITE);
    CloseHandle(d.thread);
    d.thread = nullptr;
  }
}

DeviceLine::DeviceLine() : impl_(new Impl) {
  Impl& d = *impl_;
  d.device = ProcessDevice();
  d.folder = SettingsFromEnvironment().stateFolder;
  d.faults = ParseFaults(Narrow(EnvW(L"KT_EMULATOR_FAULTS")));
  d.recordFile = EnvW(L"KT_EMULATOR_RECORD");
  // Without a device the line stays inert: the public methods test for it and return.
  if (!d.device) return;
  std::lock_guard<std::mutex> hold(d.mutex);
  d.Apply(ReadLineState(d.folder), true);
}

void DeviceLine::BeforeCommand(const uint8_t* cdb, size_t length) {
  Impl& d = *impl_;
  if (!d.device || !cdb || !length) return;
  std::lock_guard<std::mutex> hold(d.mutex);
  for (Fault& f : d.faults) {
    // A sub-code is compared only when the command has a third byte; a shorter command does not
    // match such an entry and is not counted.
    if (cdb[0] != f.opcode || (f.subCode >= 0 && (length < 3 || cdb[2] != f.subCode))) continue;
    // Armed just before the matching command runs: for "24@2" the first 0x24 only raises seen to
    // 1, and the second makes it 2 and injects the sense.
    if (++f.seen == f.nth) d.device->InjectSenseOnOpcode(uint8_t(f.opcode), f.sense, 1, f.subCode);
  }
}

void DeviceLine::AfterCommand(const uint8_t*, size_t) {
  Impl& d = *impl_;
  if (!d.device) return;
  bool blinkChanged = false;
  {
    std::lock_guard<std::mutex> hold(d.mutex);
    // Gone after a restart: back when its absence is over.
    if (d.device->Gone() && !d.away && !d.line.unplugged && d.line.absenceMs) {
      d.away = true;
      d.backAt = GetTickCount64() + d.line.absenceMs;
      // The thread may be waiting without limit; waking it makes it work out its timeout again
      // from the new backAt.
      SetEvent(d.wake);
    }
    const bool blinking = d.device->Switches().powerLedBlinking;
    blinkChanged = blinking != d.line.blinking;
    d.line.blinking = blinking;
    if (!d.recordFile.empty()) {
      RecordedCommand e;
      // The index check keeps an entry from being written twice when a command added nothing to
      // the recorder.
      if (d.device->Recorder().Last(&e) && e.index > d.recorded) {
        d.recorded = e.index;
        std::string text = Hex(e.cdb);
        // Data sent out is written in full, data read only as its number: a six-byte inquiry with
        // dataIn 36 gives "12 00 00 00 24 00 -> 36 good".
        if (e.direction == Direction::Out) text += " <- " + Hex(e.dataOut);
        else if (e.direction == Direction::In) text += " -> " + std::to_string(e.dataIn);
        if (e.status == ExecStatus::Good) text += " good";
        else if (e.status == ExecStatus::NoDevice) text += " no device";
        else text += " check " + e.sense.ToString();
        text += "\r\n";
        // Opened and closed for each command, so the line is handed to the system before the next
        // command starts.
        if (FILE* f = _wfopen(d.recordFile.c_str(), L"ab")) {
          std::fwrite(text.data(), 1, text.size(), f);
          std::fclose(f);
        }
      }
    }
  }
  if (blinkChanged) {
    // The file is read afresh rather than written from d.line, which may lag behind settings
    // another process has just stored.
    LineState stored = ReadLineState(d.folder);
    stored.blinking = d.device->Switches().powerLedBlinking;
    WriteLineState(d.folder, stored);
  }
}

}  // namespace kt_emu

// ktsvc: runs the service tool's device engine against a scanner (the emulator), one engine
// operation per command; several commands in one run share the open device.
//   ktsvc identify | boot | reset | counters | clear-counters | serial [TEXT] | params
//         | flash-read ADDR LEN FILE | mot2bin FILE.mot OUT.bin | scan FILE.bmp
//         | write-adjust FILE | firmload FILE.mot [--auto-reset]
//         | adjust full|sensor|led|anapro|shading|regist|dfd [--colour] [--dpi N] | connect-check
//         | raw-scan NAME | monitor-line FILE
// Adjustments run on a worker thread, as the progress dialog runs them; their progress texts are
// printed as they come. After "adjust full" the scanner is restarted and opened again.
// The device procedures' waits (restart, flash) are skipped: the emulator needs none.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "firm_loader.h"
#include "image_writers.h"
#include "memory_block.h"
#include "scan_image.h"
#include "scanner.h"

namespace {

// Handed to AddDeviceName in this order, the STI names before the ASPI ones. The double backslash
// is one character in the string itself.
const char* const kWantedNames[] = {"STI\\BRENVIK OSPRIN USB", "STI\\BRENVIK KT-70 USB", "STI\\BRENVIK KT-40 USB",
                                    "ASPI\\BRENVIK KT-70", "ASPI\\BRENVIK KT-40"};

// True from a successful open until Adjust clears it for the restart after a full adjustment. It
// is what lets several commands in one run share the device, so code that closes the scanner in
// mid-run must clear it too, or EnsureOpen would report a closed device as open.
bool g_open = false;

// Opens the device for the first command that needs one and returns at once for the later ones.
// The names are registered before OpenDevice is called. On failure it prints the reason itself, so
// callers only have to end with an error.
bool EnsureOpen(CScannerDevice& scanner) {
  if (g_open) return true;
  for (const char* name : kWantedNames) scanner.AddDeviceName(name);
  if (!scanner.OpenDevice(0)) {
    std::printf("no scanner found\n");
    return false;
  }
  g_open = true;
  return true;
}

// Empties the progress queue without waiting: Get(false) gives null once nothing is left, which
// ends the loop. Each message taken belongs to this function and is deleted, and messages other
// than texts are dropped unprinted. It serves operations that ran on the calling thread, so their
// texts appear after the operation; RunWithProgress prints them live instead.
void PrintProgress(CScannerDevice& scanner) {
  while (CMessage* m = scanner.GetProgressQueue().Get(false)) {
    if (m->GetMessageType() == kMsgText) std::printf("  %s\n", static_cast<CTextMessage*>(m)->GetText().c_str());
    delete m;
  }
}

// Reads the device information first, since the lines below print what the scanner object then
// holds. The vital product data and the service data are printed only when the boot flag is zero.
void Identify(CScanner& scanner) {
  scanner.ReadDeviceInformation(0);
  std::printf("device: %s (%s)\n", scanner.GetDeviceName().c_str(), scanner.IsSti() ? "still-image" : "ASPI");
  std::printf("inquiry: \"%s\"\n", scanner.GetInquiryText().c_str());
  std::printf("revision: \"%s\"\n", scanner.GetRevision().c_str());
  std::printf("boot flag: %d\n", scanner.GetBootFlag());
  if (!scanner.GetBootFlag()) {
    const SettingRecord& s = scanner.Record();
    std::printf("vital product data: base resolution %u x %u, maximum window %u x %u, capability 0x%02X\n",
                s.baseXResolution, s.baseYResolution, s.maxWindowWidth, s.maxWindowLength, s.capability);
  }
  if (scanner.GetBootFlag()) return;  // the flash loader has no service data
  // A failure to read the service data is reported in its place and not passed on to main, so
  // identify still counts as successful and the next command of the run goes ahead.
  try {
    std::printf("serial: \"%s\"\n", scanner.GetSerialNumber().c_str());
    std::printf("total counter: %u\n", scanner.GetTotalCounter());
  } catch (CCmdError* error) {
    std::printf("service data: %s\n", error->GetErrorMessage().c_str());
    delete error;
  }
}

// Reads one service data block and picks 32-bit values out of it by byte offset. The highest
// offset, 88, ends at byte 92, inside the 128 bytes; an offset added here must stay at or below
// 124. A read error goes up to main.
void Counters(CScannerDevice& scanner) {
  CMsgBuffer block(128);
  scanner.ReadServiceData(block);
  std::printf("total counter: %u\n", block.GetDWord(4));
  const size_t others[12] = {28, 32, 36, 40, 48, 56, 68, 72, 76, 80, 84, 88};
  for (size_t offset : others) std::printf("counter at %u: %u\n", unsigned(offset), block.GetDWord(offset));
}

// The list is filled with parameter objects that this function owns and deletes one by one. The
// try block is inside the loop so that a parameter that cannot be read prints its error on its own
// line and the rest are still read.
void Params(CScannerDevice& scanner) {
  std::vector<CDeviceParameter*> list;
  scanner.GetSensorParameterList(list);
  for (CDeviceParameter* p : list) {
    try {
      p->Read(scanner);
      std::printf("%-20s", p->GetName().c_str());
      for (size_t i = 0; i < p->GetData().GetSize(); ++i) std::printf(" %02X", p->GetData()[i]);
      std::printf("\n");
    } catch (CCmdError* error) {
      std::printf("%-20s %s\n", p->GetName().c_str(), error->GetErrorMessage().c_str());
      delete error;
    }
    delete p;
  }
}

// Reads the whole range into memory before the file is created, so a read error, which goes up to
// main, leaves no file behind and does not touch an existing one.
int FlashRead(CScannerDevice& scanner, uint32_t address, size_t length, const char* path) {
  CMemoryBlock block(address, nullptr, length);
  scanner.ReadFlashWithProgress(block);
  PrintProgress(scanner);
  FILE* f = std::fopen(path, "wb");
  if (!f) {
    std::printf("cannot create %s\n", path);
    return 1;
  }
  // Written data may still sit in the stream's buffer, so the result of fclose counts as much as
  // that of fwrite. fclose comes first in the condition below so that the file is closed even
  // after a short write; only then can the incomplete file be removed.
  const bool ok = std::fwrite(block.GetData(), 1, length, f) == length;
  if (std::fclose(f) != 0 || !ok) {
    std::remove(path);
    std::printf("cannot write %s\n", path);
    return 1;
  }
  std::printf("read %u bytes at 0x%X into %s\n", unsigned(length), unsigned(address), path);
  return 0;
}

// The data of an S-record file as one binary image from its lowest to its highest address, gaps
// filled with 0xFF; a bad record refuses the whole file.
int MotToBin(const char* motPath, const char* binPath) {
  // Works in two passes: the first decodes each record and finds the address range, the second
  // copies the data into place. The output file is opened after both, so a bad record leaves an
  // existing output as it was.
  CMemoryBlockList list;
  try {
    LoadMotFile(motPath, list);
  } catch (int error) {
    std::printf("cannot open %s (error %d)\n", motPath, error);
    return 1;
  }
  // The range is half open, with high one past the last byte, and kept in 64 bits so that data
  // ending at address 0xFFFFFFFF gives 0x100000000 and does not wrap to 0. For 16 bytes at 0x1000
  // and 16 at 0x1020, low is 0x1000 and high 0x1030: an image of 48 bytes whose middle 16 stay
  // 0xFF.
  uint64_t low = UINT64_MAX, high = 0;
  int line = 0;
  for (auto& block : list) {
    ++line;
    try {
      block->DecodeData();
    } catch (int) {
      std::printf("%s: line %d is not a valid record\n", motPath, line);
      return 1;
    }
    // A record without data must not widen the range: its address may lie far from the data.
    if (block->GetLength() == 0) continue;
    low = std::min<uint64_t>(low, block->GetAddress());
    high = std::max<uint64_t>(high, uint64_t(block->GetAddress()) + block->GetLength());
  }
  // No record held any data: the range becomes empty, and an empty output file is written as a
  // success.
  if (low == UINT64_MAX) low = high = 0;
  // Two small records at distant addresses could otherwise ask for an image of gigabytes. A span
  // of exactly 64 MiB is still accepted.
  if (high - low > 64u * 1024 * 1024) {
    std::printf("%s: the data spans more than 64 MiB\n", motPath);
    return 1;
  }
  std::vector<uint8_t> image(size_t(high - low), 0xFF);
  for (auto& block : list) {
    if (block->GetLength()) std::memcpy(&image[size_t(block->GetAddress() - low)], block->GetData(), block->GetLength());
  }
  FILE* f = std::fopen(binPath, "wb");
  if (!f) {
    std::printf("cannot create %s\n", binPath);
    return 1;
  }
  // An empty image has nothing to write and counts as written, so fwrite is not called with its
  // data pointer.
  const bool ok = image.empty() || std::fwrite(image.data(), 1, image.size(), f) == image.size();
  if (std::fclose(f) != 0 || !ok) {
    std::remove(binPath);
    std::printf("cannot write %s\n", binPath);
    return 1;
  }
  std::printf("0x%X-0x%X: %u bytes\n", unsigned(low), unsigned(high), unsigned(image.size()));
  return 0;
}

// One raw page (8-bit grey, both sides in one line, 200 dpi, the whole window) through the scan
// job's threads, saved as an 8-bit BMP of both sides side by side.
int ScanPage(CScanner& scanner, const char* path) {
  // This is the scanner's own record and not a copy, so the values set here stay in force for
  // later commands of the same run.
  SettingRecord& s = scanner.Record();
  s.bitsPerSample = 8;
  s.samplesPerPixel = 1;
  s.bothSidesInLine = 1;
  s.dataFormat = 16;
  s.composition = 2;
  s.sideCode = 0;
  s.windowX = s.windowY = 0;
  scanner.SetResolution(200);
  // The device powers on with its LEDs off: the unit's stored gains, offsets and LED values
  // (read at identification) go to it first, as before every scan of the tool.
  try {
    CMsgBuffer page;
    scanner.BuildAdjustBlock(page);
    scanner.SetAdjustData(page);
  } catch (CCmdError* error) {
    std::printf("scan: %s\n", error->GetErrorMessage().c_str());
    delete error;
    return 1;
  }
  if (!scanner.StartThreads()) {
    std::printf("cannot start the scan threads\n");
    return 1;
  }
  // The scan runs by messages: a start request goes in, image pieces come back on the image queue,
  // and the end of the page is answered with an end request. Only the end message on the image
  // queue leaves the loop, so an error is noted and the loop goes on reading until that message
  // comes.
  scanner.GetRequestQueue().Post(new CStartMessage);
  std::vector<uint8_t> pixels;
  int width = 0, stride = 0, height = 0, pieces = 0;
  std::string error;
  for (bool end = false; !end;) {
    CMessage* m = scanner.GetImageQueue().Get(true);
    switch (m->GetMessageType()) {
      case kMsgImage: {
        CImage& image = static_cast<CImageMessage*>(m)->GetImage();
        width = image.GetWidth();
        stride = image.GetLineStride();
        const uint8_t* data = static_cast<const uint8_t*>(image.GetImage());
        // The lines are copied out here because the image goes away with its message at the end of
        // the round. Whole strides are kept, padding included, so pieces join without gaps as long
        // as they share one stride; pieces of 100, 100 and 50 lines give a height of 250.
        if (image.GetHeight() > 0) pixels.insert(pixels.end(), data, data + size_t(stride) * image.GetHeight());
        height += image.GetHeight();
        ++pieces;
        break;
      }
      case kMsgPageEnd: scanner.GetRequestQueue().Post(new CEndMessage); break;
      case kMsgCmdError: error = static_cast<CCmdError*>(m)->GetErrorMessage(); break;
      case kMsgEnd: end = true; break;
      default: break;
    }
    delete m;
  }
  // The threads are waited for on the error path too, before the result is looked at.
  scanner.WaitForThreads();
  if (!error.empty()) {
    std::printf("scan: %s\n", error.c_str());
    return 1;
  }
  // The stride goes along with the width because the collected lines still carry their padding.
  if (WriteBmpFile(path, pixels.data(), width, height, 200, 8, stride) != 0) {
    std::printf("cannot write %s\n", path);
    return 1;
  }
  std::printf("%d x %d pixels in %d pieces into %s\n", width, height, pieces, path);
  return 0;
}

// Catches the error here and not in main so that the progress texts queued before the failure are
// printed ahead of the error line.
int WriteAdjust(CScanner& scanner, const char* path) {
  try {
    scanner.WriteAdjustDataToScanner(path);
  } catch (CCmdError* error) {
    PrintProgress(scanner);
    std::printf("write-adjust: %s\n", error->GetErrorMessage().c_str());
    delete error;
    return 1;
  }
  PrintProgress(scanner);
  std::printf("adjust data written\n");
  return 0;
}

// Three steps, each needed for the next: enter the loader, write and compare the file, and with
// autoReset restart into the new firmware. A failure in any of them gives 1, which stops the run.
int FirmLoad(CScannerDevice& scanner, const char* path, bool autoReset) {
  CFirmLoader loader(scanner);
  loader.SetMessageBox([](const std::string& text) { std::printf("message: %s\n", text.c_str()); });
  if (!loader.EnterLoader()) return 1;
  const int result = loader.Run(path);
  // The progress messages are thrown away in favour of the totals below, and later commands do not
  // find them in the queue. The totals are printed before the result is checked, so a failed load
  // shows how far it got.
  scanner.GetProgressQueue().RemoveAll();
  std::printf("written %u / %u, compared %u / %u\n", loader.GetWritten(), loader.GetTotal(), loader.GetCompared(),
              loader.GetTotal());
  if (result != 1) return 1;
  // With the restart, loaded means the firmware runs.
  if (autoReset) {
    // The revision is printed whether or not the restart worked; the result is checked after it.
    const int started = loader.RestartScanner();
    std::printf("revision: \"%s\"\n", scanner.GetRevision().c_str());
    if (!started) return 1;
  }
  std::printf("loaded %s\n", path);
  return 0;
}

// Runs one engine operation on a worker thread and prints its progress texts as they come; the
// operation's failure text, if any, at the end.
int RunWithProgress(CScannerDevice& scanner, const char* what, const std::function<void()>& operation) {
  std::string failure;
  bool failed = false;
  CMsgQueue& queue = scanner.GetProgressQueue();
  std::thread worker([&] {
    // The error is caught on the worker itself, because an exception that leaves a thread's
    // function ends the program. Its text is copied before the error object is deleted.
    try {
      operation();
    } catch (CCmdError* error) {
      // The message text is preferred; the general error message stands in when it is empty.
      failure = error->GetMessageText().empty() ? error->GetErrorMessage() : error->GetMessageText();
      failed = true;
      delete error;
    }
    // Posted after success and failure alike: it is what ends the reading loop below, which would
    // otherwise wait forever.
    queue.Post(new CEndMessage);
  });
  for (;;) {
    std::unique_ptr<CMessage> m(queue.Get(true));
    if (!m || m->GetMessageType() == kMsgEnd) break;
    if (m->GetMessageType() == kMsgText) {
      std::printf("  %s\n", static_cast<CTextMessage*>(m.get())->GetText().c_str());
      // Output into a pipe or file is buffered in blocks, so without the flush the texts would not
      // show up as they come.
      std::fflush(stdout);
    }
  }
  // After the join the worker no longer runs, so failed and failure can be read without a lock.
  worker.join();
  if (failed) {
    std::printf("%s: %s\n", what, failure.c_str());
    return 1;
  }
  std::printf("%s: done\n", what);
  return 0;
}

// Returns -1 for an unknown kind, before the scanner is touched; main turns that into the usage
// text and exit code 2. Other results are 0 or 1.
int Adjust(CScanner& scanner, const std::string& kind, bool colour, int dpi) {
  static const char* const kKinds[] = {"full", "sensor", "led", "anapro", "shading", "regist", "dfd"};
  bool known = false;
  for (const char* k : kKinds) known = known || kind == k;
  if (!known) return -1;
  // These two kinds return from here, before the adjust mode is set, so colour and dpi have no
  // effect on them.
  if (kind == "regist" || kind == "dfd") {
    const int regist = kind == "regist";
    const int rc = RunWithProgress(scanner, ("adjust " + kind).c_str(), [&] { scanner.AdjustRegistAndDfd(regist); });
    if (regist && rc == 0) {
      uint16_t off = 0, on = 0;
      scanner.GetResistData(off, on);
      // The values arrive as unsigned words but are signed: 0xFFFE is printed as -2 and not as
      // 65534.
      std::printf("registration values %d, %d\n", int(int16_t(off)), int(int16_t(on)));
    }
    return rc;
  }
  // A full adjustment is run without a mode set from here, so colour and dpi do not reach it
  // either.
  if (kind != "full") scanner.SetAdjustMode(colour ? 3 : 1, 12, uint16_t(dpi));
  const std::string what = "adjust " + kind;
  int rc = 0;
  if (kind == "full") rc = RunWithProgress(scanner, what.c_str(), [&] { scanner.RunFullSensorAdjustment(); });
  else if (kind == "sensor") rc = RunWithProgress(scanner, what.c_str(), [&] { scanner.RunSensorAdjustment(); });
  else if (kind == "led") rc = RunWithProgress(scanner, what.c_str(), [&] { scanner.AdjustLed(); });
  else if (kind == "anapro") rc = RunWithProgress(scanner, what.c_str(), [&] { scanner.AdjustGainOffset(); });
  else rc = RunWithProgress(scanner, what.c_str(), [&] { scanner.AdjustShading(); });
  // Printed after a failed adjustment too; the record then shows whatever values it holds at that
  // point.
  const SettingRecord& s = scanner.Record();
  for (int side = 0; side < 2; ++side)
    std::printf("%s LEDs %u %u %u %u %u %u, gain %u, offset %u\n", side ? "back " : "front", s.savedLed[side][0],
                s.savedLed[side][1], s.savedLed[side][2], s.savedLed[side][3], s.savedLed[side][4],
                s.savedLed[side][5], s.gains[1][side], s.offsets[1][side]);
  if (kind == "full" && rc == 0) {
    // As the progress dialog: the scanner restarts from its loader and is opened again.
    scanner.ServiceReset();
    scanner.TestUnitReadyQuiet();
    scanner.Close();
    // Without this EnsureOpen would take the device just closed for open and return at once. The
    // information is read again after the reopening so that the revision printed is that of the
    // restarted scanner.
    g_open = false;
    if (!EnsureOpen(scanner)) return 1;
    scanner.ReadDeviceInformation(0);
    std::printf("the scanner restarted: revision \"%s\"\n", scanner.GetRevision().c_str());
  }
  return rc;
}

int MonitorLine(CScanner& scanner, const char* path) {
  CLineProfile line;
  scanner.ReadMonitorLine(line);
  if (!line.SaveAsText(path)) {
    std::printf("cannot write %s\n", path);
    return 1;
  }
  std::printf("%u values into %s\n", unsigned(line.GetSize()), path);
  return 0;
}

// Besides naming the commands, this table decides whether the word after "serial" is its text. A
// new command needs an entry here and a branch in main.
const char* const kCommands[] = {"identify", "boot", "reset", "counters", "clear-counters", "serial",
                                 "params", "flash-read", "mot2bin", "scan", "write-adjust", "firmload",
                                 "adjust", "connect-check", "raw-scan", "monitor-line"};

bool IsCommand(const char* text) {
  for (const char* c : kCommands)
    if (std::strcmp(c, text) == 0) return true;
  return false;
}

void Usage() {
  std::printf("ktsvc identify | boot | reset | counters | clear-counters | serial [TEXT] | params\n"
              "      | flash-read ADDR LEN FILE | mot2bin FILE.mot OUT.bin | scan FILE.bmp\n"
              "      | write-adjust FILE | firmload FILE.mot [--auto-reset]\n"
              "      | adjust full|sensor|led|anapro|shading|regist|dfd [--colour] [--dpi N] | connect-check\n"
              "      | raw-scan NAME | monitor-line FILE   (several in one run)\n");
}

}  // namespace

// Walks the arguments with i on the current command; each branch moves i past the arguments it
// used and the loop steps to the next command. The first command with a nonzero result ends the
// run. The exit code is 0 for success, 1 for a failed operation and 2 for wrong usage.
int main(int argc, char** argv) {
  if (argc < 2) {
    Usage();
    return 2;
  }
  // The emulator's device lives as long as its DLL: kept loaded over the close and reopen of the
  // loader change, as a device keeps running its loader.
  HMODULE pin = LoadLibraryA("sti.dll");
  CScanner scanner;
  scanner.SetWaitFunction([](uint32_t) {});
  int rc = 0;
  for (int i = 1; i < argc && rc == 0; ++i) {
    const std::string cmd = argv[i];
    // Gives the argument n places after the current command, or null past the end. It sees i by
    // reference, so it must be used before i is moved on.
    auto arg = [&](int n) -> const char* { return i + n < argc ? argv[i + n] : nullptr; };
    try {
      // Handled before EnsureOpen because the conversion needs no scanner.
      if (cmd == "mot2bin") {
        if (!arg(1) || !arg(2)) return Usage(), 2;
        rc = MotToBin(arg(1), arg(2));
        i += 2;
        continue;
      }
      if (!IsCommand(cmd.c_str())) {
        Usage();
        return 2;
      }
      if (!EnsureOpen(scanner)) return 1;
      if (cmd == "identify") {
        Identify(scanner);
      } else if (cmd == "boot") {
        scanner.ChangeBootMode();
        std::printf("the scanner runs its flash loader\n");
      } else if (cmd == "reset") {
        scanner.ServiceReset();
        scanner.TestUnitReadyQuiet();  // the restart's unit attention
        std::printf("the scanner restarted\n");
      } else if (cmd == "counters") {
        Counters(scanner);
      } else if (cmd == "clear-counters") {
        scanner.ClearCounters();
        std::printf("counters cleared\n");
      } else if (cmd == "serial") {
        // The text is optional: in "serial params" the next word is a command, so the number is
        // only read and params runs next, while "serial A123" sets it. The number printed is read
        // back through the scanner object in both cases.
        if (arg(1) && !IsCommand(arg(1))) {
          scanner.SetSerialNumber(arg(1));
          ++i;
        }
        std::printf("serial: \"%s\"\n", scanner.GetSerialNumber().c_str());
      } else if (cmd == "params") {
        Params(scanner);
      } else if (cmd == "flash-read") {
        if (!arg(1) || !arg(2) || !arg(3)) return Usage(), 2;
        // Base 0 lets the prefix choose the notation: 0x100 is 256, 100 is one hundred and 0100 is
        // octal, 64.
        rc = FlashRead(scanner, uint32_t(std::strtoul(arg(1), nullptr, 0)), size_t(std::strtoul(arg(2), nullptr, 0)),
                       arg(3));
        i += 3;
      } else if (cmd == "scan") {
        if (!arg(1)) return Usage(), 2;
        rc = ScanPage(scanner, arg(1));
        i += 1;
      } else if (cmd == "write-adjust") {
        if (!arg(1)) return Usage(), 2;
        rc = WriteAdjust(scanner, arg(1));
        i += 1;
      } else if (cmd == "adjust") {
        if (!arg(1)) return Usage(), 2;
        const std::string kind = arg(1);
        bool colour = false;
        int dpi = 200;
        // Counts the arguments taken, starting with the kind. For "adjust sensor --colour --dpi
        // 300" it goes from 1 to 2 to 4, and adding it to i leaves i on 300, from where the loop
        // steps to the next command. The options may come in either order.
        int used = 1;
        for (;;) {
          if (arg(used + 1) && std::strcmp(arg(used + 1), "--colour") == 0) {
            colour = true, ++used;
          } else if (arg(used + 1) && std::strcmp(arg(used + 1), "--dpi") == 0 && arg(used + 2)) {
            dpi = std::atoi(arg(used + 2)), used += 2;
          } else {
            break;
          }
        }
        rc = Adjust(scanner, kind, colour, dpi);
        if (rc < 0) return Usage(), 2;
        i += used;
      } else if (cmd == "connect-check") {
        rc = RunWithProgress(scanner, "connect-check", [&] { scanner.CheckSensorConnection(); });
      } else if (cmd == "raw-scan") {
        if (!arg(1)) return Usage(), 2;
        // Replaces the message box by a printed line and the fixed answer 1, so the scan does not
        // stop for a user.
        scanner.SetMessageBoxFunction([](const char* text) { return std::printf("message: %s\n", text), 1; });
        const std::string name = arg(1);
        rc = RunWithProgress(scanner, "raw-scan", [&] { scanner.ScanRawImage(name.c_str()); });
        i += 1;
      } else if (cmd == "monitor-line") {
        if (!arg(1)) return Usage(), 2;
        rc = MonitorLine(scanner, arg(1));
        i += 1;
      } else if (cmd == "firmload") {
        if (!arg(1)) return Usage(), 2;
        // The option is recognised only directly after the file name.
        const bool autoReset = arg(2) && std::strcmp(arg(2), "--auto-reset") == 0;
        rc = FirmLoad(scanner, arg(1), autoReset);
        i += autoReset ? 2 : 1;
      }
    } catch (CCmdError* error) {
      std::printf("%s: %s\n", cmd.c_str(), error->GetErrorMessage().c_str());
      delete error;
      rc = 1;
    }
  }
  // Closed before the pin is released, while the DLL is sure to be loaded.
  scanner.Close();
  if (pin) FreeLibrary(pin);
  return rc;
}

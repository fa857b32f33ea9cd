// Writing the adjust data file into the scanner's flash (the end of the full sensor adjustment).
#include <windows.h>

#include <vector>

#include "adjust_data_check.h"
#include "scanner.h"
#include "service_text.h"

namespace {

const uint32_t kAdjustBlockAddress = 0x80000;
const int kAdjustBlockIndex = 8;

}  // namespace

std::string SystemMessage(DWORD code) {
  char text[256] = {};
  const DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0, text,
                                 sizeof text - 1, nullptr);
  std::string message(text, n);
  while (!message.empty() && (message.back() == '\n' || message.back() == '\r')) message.pop_back();
  if (message.empty()) message = "File error " + std::to_string(code);
  return message.substr(0, 255);
}

namespace {

// The file's bytes, checked before anything is sent to the scanner; a failure throws the text the
// write reports for it.
std::vector<uint8_t> ReadAdjustDataFile(const char* path, size_t blockSize) {
  HANDLE file = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) throw new CCmdError(SystemMessage(GetLastError()));
  WriteLog("AdjDataFile read OK\r\n");
  LARGE_INTEGER size = {};
  GetFileSizeEx(file, &size);
  if (size.QuadPart == 0) {
    CloseHandle(file);
    throw new CCmdError(std::string("no memory"));
  }
  // The block is 64 KiB; the next one is not erased.
  if (size.QuadPart > int64_t(blockSize)) {
    CloseHandle(file);
    throw new CCmdError(std::string("adjust data file is broken"));
  }
  std::vector<uint8_t> bytes(size_t(size.QuadPart));
  WriteLog("make AdjData OK\r\n");
  DWORD got = 0;
  const BOOL read = ReadFile(file, bytes.data(), DWORD(bytes.size()), &got, nullptr);
  CloseHandle(file);
  if (!read || got != bytes.size()) throw new CCmdError(std::string("adjust data file is not be read"));
  if (!IsAdjustDataFile(bytes.data(), bytes.size())) throw new CCmdError(std::string("adjust data file is broken"));
  WriteLog("read AdjDataFile OK\r\n");
  return bytes;
}

}  // namespace

void CScanner::WriteAdjustDataToScanner(const char* path) {
  WriteLog("CScanner::WriteAdjustDataToScanner Start\r\n");
  const size_t blockSize = GetFlashMap() ? GetFlashMap()->GetBlockSize(kAdjustBlockIndex) : 0x10000;
  // A missing, empty or broken file leaves the scanner running its application.
  const std::vector<uint8_t> bytes = ReadAdjustDataFile(path, blockSize);

  if (!GetBootFlag()) {
    WriteLog("change boot mode\r\n");
    ReportProgress(LocalizedText("Change Boot Mode..."));
    ChangeBootMode();
    SetBootFlag(1);
    Wait(2000);
    WriteLog("change boot mode OK\r\n");
  }
  ReportProgress(LocalizedText("Touch Scanner..."));
  TestUnitReadyQuiet();
  WriteLog("touch scanner OK\r\n");

  // The calibration the scanner holds now, written back when the new one does not get in whole.
  CMemoryBlock previous(kAdjustBlockAddress, nullptr, blockSize);
  ReadFlashWithProgress(previous);
  WriteLog("read previous AdjData OK\r\n");

  CMemoryBlock written(kAdjustBlockAddress, bytes.data(), bytes.size());
  try {
    ReportProgress(LocalizedText("Write Flash ..."));
    WriteFlashBlock(kAdjustBlockIndex, written);
    WriteLog("write flash OK\r\n");

    ReportProgress(LocalizedText("Read Flash ..."));
    CMemoryBlock back(kAdjustBlockAddress, nullptr, bytes.size());
    Wait(4000);
    ReadFlashWithProgress(back);
    WriteLog("read flash OK\r\n");

    ReportProgress(LocalizedText("Compare data..."));
    if (!CMemoryBlock::IsEqual(written, back))
      throw new CCmdError(std::string("adjust data file doesn't correspond with read data"));
  } catch (CCmdError* error) {
    WriteLog("write AdjData NG : %s\r\n", error->GetErrorMessage().c_str());
    RestoreAdjustBlock(previous);
    throw;
  }
  WriteLog("CScanner::WriteAdjustDataToScanner End\r\n");
}

bool CScanner::RestoreAdjustBlock(CMemoryBlock& previous) {
  ReportProgress(LocalizedText("Restore Adjust Data..."));
  // Only what was written: the rest of the block stays erased.
  const uint8_t* data = previous.GetData();
  size_t used = previous.GetLength();
  while (used > 0 && data[used - 1] == 0xFF) --used;
  try {
    EraseFlashBlock(kAdjustBlockIndex);
    if (used > 0) {
      CMemoryBlock old(kAdjustBlockAddress, data, used);
      WriteFlashWithProgress(old);
      CMemoryBlock back(kAdjustBlockAddress, nullptr, used);
      Wait(4000);
      ReadFlashWithProgress(back);
      if (!CMemoryBlock::IsEqual(old, back)) {
        WriteLog("restore AdjData NG : the block read back differs\r\n");
        return false;
      }
    }
  } catch (CCmdError* error) {
    WriteLog("restore AdjData NG : %s\r\n", error->GetErrorMessage().c_str());
    delete error;
    return false;
  }
  WriteLog("restore AdjData OK (%d bytes)\r\n", int(used));
  return true;
}

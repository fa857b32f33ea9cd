/*
 * Turns settings files on disk into editable records and back. DiscoverSegments walks the
 * subfolders and leaves it to LoadSegmentFile to decide which of them count, so a returned record
 * has a name and the path of its file. SaveSegmentFile writes to that path and needs it set. A
 * caller saves first and then calls SignalLogService, since the service is asked to reload what is
 * on disk.
 */
#include "log_segments.h"

#include <windows.h>

#include <cstdlib>
#include <string>

#include "host_ini_file.h"
#include "log_seams.h"
#include "log_setup.h"
#include "memory_logger.h"
#include "shared_memory.h"

namespace logprefs {

const char* const kDefaultRecordCount = "10000";
const char* const kDefaultRecordLength = "256";

std::string SegmentFolder() { return GetCommonAppDataPath() + "\\Zor Labs\\Logging"; }

std::string DumpFolder() { return GetCommonAppDataPath() + "\\Zor Labs\\Logging\\Logs"; }

bool LoadSegmentFile(const std::string& segmentFolder, const std::string& folderName, LogSegmentSettings* record) {
  const std::string path = segmentFolder + "\\" + folderName + "\\" + folderName + ".ini";
  const DWORD attributes = GetFileAttributesA(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY)) return false;
  Zor::IniFile::IniFile file(path);
  LogSegmentSettings r;
  r.Name = file.GetString("Logging", "Name", "");
  r.Enabled = file.GetBool("Logging", "Enabled", false);
  r.NumberOfRecords = file.GetString("Logging", "NumberOfRecords", "");
  r.LengthOfRecord = file.GetString("Logging", "LengthOfRecord", "");
  r.AutoLogToDiskEnabled = file.GetBool("Logging", "AutoLogToDiskEnabled", false);
  r.AutoLogToDiskPath = file.GetString("Logging", "AutoLogToDiskPath", "");
  if (r.Name.empty()) return false;
  // A missing count or length also overrides Enabled: a file with Enabled=false and no
  // NumberOfRecords loads as "10000" and enabled. The file itself changes only when the record is
  // saved.
  if (r.NumberOfRecords.empty()) {
    r.NumberOfRecords = kDefaultRecordCount;
    r.Enabled = true;
  }
  if (r.LengthOfRecord.empty()) {
    r.LengthOfRecord = kDefaultRecordLength;
    r.Enabled = true;
  }
  if (r.AutoLogToDiskPath.empty() && r.AutoLogToDiskEnabled) r.AutoLogToDiskPath = DumpFolder();
  r.filePath = path;
  *record = r;
  return true;
}

std::vector<LogSegmentSettings> DiscoverSegments(const std::string& segmentFolder) {
  std::vector<LogSegmentSettings> records;
  WIN32_FIND_DATAA entry;
  HANDLE find = FindFirstFileA((segmentFolder + "\\*").c_str(), &entry);
  if (find == INVALID_HANDLE_VALUE) return records;
  do {
    if (!(entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) continue;
    const std::string name = entry.cFileName;
    // The search lists these two as directories as well; they are the folder itself and its
    // parent, not segments.
    if (name == "." || name == "..") continue;
    LogSegmentSettings record;
    if (!LoadSegmentFile(segmentFolder, name, &record)) continue;
    // Taken before the append, so index equals the record's place in the vector and skipped
    // folders leave no gap.
    record.index = int(records.size());
    records.push_back(record);
  } while (FindNextFileA(find, &entry));
  FindClose(find);
  return records;
}

std::string RecordCountNote(const std::string& count) {
  // As the logger reads it: the leading decimal number (0 for none), taken as unsigned 32 bits,
  // then held within the logger's range.
  const uint32_t asRead = uint32_t(int32_t(atoi(count.c_str())));
  // A negative count wraps to a large unsigned number and ends at the maximum: "-1" is read as
  // 4294967295.
  const uint32_t used = asRead < Zor::Logging::kMinRecordCount   ? uint32_t(Zor::Logging::kMinRecordCount)
                        : asRead > Zor::Logging::kMaxRecordCount ? uint32_t(Zor::Logging::kMaxRecordCount)
                                                                 : asRead;
  if (std::to_string(used) == count) return std::string();
  // Digits with leading zeros, such as "04096", are used as typed and need no note, while "4096x"
  // gets one although 4096 is used.
  if (used == asRead && !count.empty() && count.find_first_not_of("0123456789") == std::string::npos) return std::string();
  return "The log keeps " + std::to_string(Zor::Logging::kMinRecordCount) + " to " +
         std::to_string(Zor::Logging::kMaxRecordCount) + " records: " + std::to_string(used) + " will be used.";
}

void SaveSegmentFile(const LogSegmentSettings& record) {
  Zor::IniFile::IniFile file(record.filePath);
  file.SetBool("Logging", "Enabled", record.Enabled);
  file.SetString("Logging", "NumberOfRecords", record.NumberOfRecords);
  file.SetString("Logging", "LengthOfRecord", record.LengthOfRecord);
  file.SetBool("Logging", "AutoLogToDiskEnabled", record.AutoLogToDiskEnabled);
  file.SetString("Logging", "AutoLogToDiskPath", record.AutoLogToDiskPath);
}

int SignalLogService(uint32_t boundMs) {
  // Made before the service is asked, so that an early answer is not lost.
  HANDLE response = CreateEventA(LogObjectSecurity(), TRUE, FALSE,
                                 Zor::Logging::LogObjectName("Global\\ServiceResponseCall").c_str());
  if (!NotifyLogService()) {
    if (response) CloseHandle(response);
    return 0;
  }
  // The service has been notified but there is no event to wait on, so the result is the same as
  // for a wait that ran out.
  if (!response) return 2;
  const bool answered = WaitForSingleObject(response, boundMs) == WAIT_OBJECT_0;
  // The event is manual-reset and stays set until cleared; while another process keeps it open,
  // the next handshake would take this answer for its own.
  if (answered) ResetEvent(response);
  CloseHandle(response);
  return answered ? 1 : 2;
}

uint32_t ServiceWaitBound() {
  return Zor::Logging::GetLogSeams().editorWaitMs;
}

}  // namespace logprefs

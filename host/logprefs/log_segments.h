// The log segments of the host-side logging as the preference editor sees them: one settings file
// per segment folder below the common application data folder, read into records, defaults
// filled in memory, written back key by key, and the log service asked to reload them.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

struct LogSegmentSettings {
  std::string Name;
  bool Enabled = false;
  std::string NumberOfRecords;  // as in the file
  std::string LengthOfRecord;   // as in the file
  bool AutoLogToDiskEnabled = false;
  std::string AutoLogToDiskPath;
  int index = 0;
  std::string filePath;
};

namespace logprefs {

extern const char* const kDefaultRecordCount;   // "10000"
extern const char* const kDefaultRecordLength;  // "256"

// The common application data folder + "\Zor Labs\Logging" (and "\Zor Labs\Logging\Logs").
std::string SegmentFolder();
std::string DumpFolder();

// Reads F\D\D.ini of the folder D into `record` with the defaults filled in; false when there is
// no such file or its name is empty (the folder is then no segment).
bool LoadSegmentFile(const std::string& segmentFolder, const std::string& folderName, LogSegmentSettings* record);

// Every segment of the folder, in the order the file system lists its entries, indexed from 0.
std::vector<LogSegmentSettings> DiscoverSegments(const std::string& segmentFolder);

// What the logger makes of a record count as the file holds it, when that is not the count
// itself: "The log keeps 1000 to 1000000 records: N will be used." (N the count used); empty
// when the count is kept.
std::string RecordCountNote(const std::string& count);

// Writes the five keys of [Logging] (never Name) through one INI file object.
void SaveSegmentFile(const LogSegmentSettings& record);

// The handshake after a save: the response event made first, then the log service notified; when
// it runs, waits for its answer at most `boundMs`. Answers 0 when the service does not run, 1
// when it answered, 2 when the bound passed.
int SignalLogService(uint32_t boundMs);

// The bound of that wait: the host logging's setting for it (10 s).
uint32_t ServiceWaitBound();

}  // namespace logprefs

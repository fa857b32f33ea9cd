// Rules of the service tool that need no window: user levels and their verifiers, value formats
// of the service dialogs, the lot's auto power-off rule, the arrival match of the next unit, the
// launcher's command line, the log text and the dialog font specification.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace tool_rules {

// User levels.
enum UserLevel { kLevelNone = 0, kLevelCustomer = 1, kLevelService = 2, kLevelFactory = 4, kLevelAdmin = 5 };
// The name a level has in the log ("USER_CUSTOMER", "SERVICE", "FACTORY", "ADMIN"), or null.
const char* LevelLogName(int level);

// One stored access-word verifier: the level it opens, and PBKDF2-SHA256 over the upper-cased
// word with its salt and iteration count. Text form: "LEVEL,ITERATIONS,SALTHEX,HASHHEX".
struct Verifier {
  int level = 0;
  uint32_t iterations = 0;
  std::vector<uint8_t> salt;
  std::vector<uint8_t> hash;
};
bool ParseVerifier(const std::string& text, Verifier* verifier);
// The verifiers of the six default access words, in comparison order.
const std::vector<std::string>& DefaultVerifierTexts();
// Upper-cases an entry in place (ASCII letters; other bytes unchanged).
void UpperCase(std::string& text);
// Overwrites a text's bytes before it is let go.
void Wipe(std::string& text);
bool ParseHex(const std::string& text, std::vector<uint8_t>* bytes);

// A whole text that is an unsigned decimal number of 32 bits (no sign, no blank, no other
// character); false leaves the value alone.
bool ParseUnsignedDecimal(const std::string& text, uint32_t* value);

// Auto power-off words (bit 31 valid, bits 0-30 the time in ms).
constexpr uint32_t kPowerOffValid = 0x80000000u;
constexpr uint32_t kPowerOffFourHours = 0x80DBBA00u;
constexpr uint32_t kPowerOffThreeMinutes = 0x8002BF20u;
// The value the Auto Power Off dialog writes for its choices.
uint32_t PowerOffValue(bool valid, int minutes);
// Minutes shown for a stored time (bit 31 removed, rounded down).
uint32_t PowerOffMinutes(uint32_t stored);

// The sleep time the Set Sleep Mode dialog writes for an entry in seconds; false: nothing.
bool SleepTimeFromEntry(const std::string& text, uint32_t* milliseconds);

// The lot's rule: the auto power-off time to write for a lot value and a serial number; false:
// nothing is written.
bool LotPowerOffTime(const std::string& lot, const std::string& serial, uint32_t* value);

// Whether a device-interface name carries one of the vendor ids and one of the product ids
// ("Vid_%04x", "Pid_%04x", case-sensitive substrings).
bool IsKnownDevice(const std::string& interfaceName, const std::vector<uint16_t>& vendorIds,
                   const std::vector<uint16_t>& productIds);
// A list of 16-bit hexadecimal ids separated by commas or blanks ("1a2b,1a2c"); bad items are
// skipped.
std::vector<uint16_t> ParseIdList(const std::string& text);

// The application program's value as the select step stores it: the path (extension removed)
// in quotes.
std::string StoredApplication(const std::string& pathWithoutExtension);
// What the launcher starts for a stored value: the program's full path (with ".exe") and the
// command line (the program quoted, then the stored arguments). A relative name resolves in the
// tool's folder. `exists` says whether a file is there. Empty program: nothing to start.
struct LaunchCommand {
  std::string program;
  std::string commandLine;
};
LaunchCommand MakeLaunchCommand(const std::string& stored, const std::string& toolFolder,
                                bool (*exists)(const std::string& path));

// A log entry's text: every line feed not after a carriage return becomes CR LF; the result is
// cut to fit a buffer of `capacity` bytes with its terminating zero (never between CR and LF).
std::string LogText(const std::string& formatted, size_t capacity = 1024);

// The dialog font specification "Face/points": the face (cut at the first '/') and the size
// (decimal after it; 8 without '/').
std::string FontFaceName(const std::string& spec);
int FontPointSize(const std::string& spec);

}  // namespace tool_rules

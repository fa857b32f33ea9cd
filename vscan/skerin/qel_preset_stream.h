// The KT-S1's preset commands: the built-in table of 43 SET WINDOW and SET PARAMETER records
// that configures the device before every scan, the settings each scan patches into a copy of
// them, and the stream of all records that the vendor command 0xF0 carries. Pure logic.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

namespace vsl {
namespace preset {

const unsigned kRecordCount = 43;
const size_t kRecordSize = 38432;  // the table's stride: CDB, data, zero padding
const size_t kCdbSize = 10;
const size_t kPrintTextMax = 96;

// One record as the table holds it.
struct RecordDesc {
  uint8_t opcode;   // 0x24 SET WINDOW, 0xE5 SET PARAMETER
  uint8_t page;     // SET PARAMETER page (CDB byte 2); for SET WINDOW the window (data byte 8)
  uint8_t window;   // SET PARAMETER: the window the page applies to (CDB byte 5)
  uint8_t subCode;  // CDB byte 4
  uint32_t length;  // data bytes (CDB bytes 6 to 8)
};
const RecordDesc& Record(unsigned index);
// The table record `index` as CDB followed by its data (padding left out).
std::vector<uint8_t> TableRecord(unsigned index);

// What a scan patches into the records, read from the layer's kept pages before the walk.
struct Settings {
  bool layerOn = false;         // the imprinter text layer is kept and enabled
  bool tableOn = false;         // the kept SET PARAMETER 0x36 data has bit 0 of byte 0 set
  bool uvOn = false;            // page 0x30 as sent has MicrSpace
  bool dfdByThickness = false;  // the device copy of page 0x30 has DfdByThickness
  bool imprinter = false;       // the device copy of page 0x30 has Imprinter
  uint16_t maxDoc = 0;          // MaxDoc of the device copy of page 0x32
  uint32_t limitValue = 0;
  uint16_t positionX = 0, positionY = 0;
  uint16_t xResolution = 200, yResolution = 200;  // the front device window
  bool singleSample = true;                       // the front device window is grey or bi-level
  std::vector<uint8_t> layer;                     // the 320-byte imprinter text layer as kept
  std::vector<uint8_t> table36;                   // the kept SET PARAMETER 0x36 data
  uint16_t year = 2000;
  uint8_t month = 1, day = 1, hour = 0, minute = 0, second = 0;
};

// The limit value of the kept SET PARAMETER 0x02 data (32 bits at byte 8; 0 when the data is
// too short or the value is not above 230000; capped at 1,000,000 for a colour front window
// above 200 dpi).
uint32_t LimitValue(const std::vector<uint8_t>& param02, bool singleSample, uint16_t xResolution);
// The print position of the kept page 0x31 (16 bits at bytes 6 and 8; both 0 unless the page
// holds them).
void PrintPosition(const std::vector<uint8_t>& page31, uint16_t& x, uint16_t& y);
// The print text with "+count" put before the closing bracket of every counter field, as long
// as the text stays within 96 characters.
std::vector<uint8_t> InsertCountUp(const std::vector<uint8_t>& text, const std::vector<uint8_t>& countUp);

// Patches one record (CDB and data, as TableRecord gives it) for the settings.
void Patch(std::vector<uint8_t>& record, const Settings& settings);
// The 43 patched records in table order.
std::vector<std::vector<uint8_t>> PatchedRecords(const Settings& settings);
// The vendor command that carries `streamBytes` bytes of records.
std::vector<uint8_t> StreamCdb(size_t streamBytes);

}  // namespace preset
}  // namespace vsl

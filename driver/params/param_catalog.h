// The catalogue of the driver's parameters: for each of the 321 parameters, in container order,
// its id, id-name, member name (also its key in the driver INI file), value type, array size and
// the flags in which it differs from the framework's defaults; and the API's names of parameter
// ids. Plain data with lookups: the driver, the plug-ins and the tracer read the same table
// through this header, which needs nothing of the tag classes.
#pragma once

#include <cstddef>
#include <cstdint>

// Value types (GetType).
enum : int32_t {
  VDX_TYPE_TEXT = 2,
  VDX_TYPE_LONG = 4,
  VDX_TYPE_RAT = 5,
};

// Flags that differ from the framework's default answers.
enum : uint32_t {
  VDXF_NOT_PERSISTENT = 0x001,  // not written to / read from the driver INI file
  VDXF_NOT_STRICT = 0x002,      // a set keeps whatever validation leaves
  VDXF_BOOLEAN = 0x004,         // a set value becomes 0 or 1
  VDXF_SET_WHILE_BUSY = 0x008,  // may be set while the driver scans
  VDXF_ARRAY = 0x010,           // integer array of arraySize elements per cell
  VDXF_PER_WINDOW = 0x020,      // one value cell per window
  VDXF_CAPABILITY = 0x040,      // reads a capability value the driver core stores
  VDXF_READ_ONLY = 0x080,       // left alone by the reset of all parameters
  VDXF_IDENTITY_TEXT = 0x100,   // text that reads an identity text the driver core stores
  VDXF_NO_DEFAULT = 0x200,      // its reset to the default changes nothing
  VDXF_ADDRESS = 0x400,         // the value is a code or data address: set by the program only
};

enum : size_t { VDX_PARAMETER_COUNT = 321 };

struct VdxParamInfo {
  int32_t id;              // 0 for an internal parameter
  const char* idName;      // the VDXP_ name, digits or a sum; "0" for an internal parameter
  const char* memberName;  // unique; also the INI key
  int32_t type;            // VDX_TYPE_LONG, VDX_TYPE_RAT or VDX_TYPE_TEXT
  uint32_t flags;          // VDXF_...
  int32_t arraySize;       // elements of an array cell (VDXF_ARRAY), else 1

  bool Has(uint32_t flag) const { return (flags & flag) != 0; }
};

// The rows of the catalogue: index 0 is list position 1. Null past the end.
size_t VdxParamCount();
const VdxParamInfo* VdxParamAt(size_t index);

// The first row in list order with that id (null for id 0 or an id no parameter carries), id-name
// or member name (exact, case-sensitive comparison; null for a null text).
const VdxParamInfo* VdxParamById(int32_t id);
const VdxParamInfo* VdxParamByIdName(const char* idName);
const VdxParamInfo* VdxParamByMemberName(const char* memberName);

// A name of the API's id table: an id with one of its names.
struct VdxApiIdName {
  int32_t id;
  const char* name;
};

// The API's names of the ids that no parameter answers by its VDXP_ id-name: the capability
// parameters, the pre-probe ids, the further names of ids that have two, and the ids that the
// driver object answers or refuses. In the table's order.
const VdxApiIdName* VdxApiIdNames(size_t* count);

// The API's name of an id: the id-name of the first parameter with that id when it is an API name
// (begins with "VDX"), else the first name in VdxApiIdNames; null when the API names the id not.
const char* VdxApiName(int32_t id);

// True for a parameter whose value is a code or data address (a callback or procedure): only the
// calling program sets it with VdxParSet; settings files and VdxParSetAscii never do. Null: false.
bool VdxIsAddressParameter(const char* memberName);

// Ids that the driver takes also before the first probe (kept in its pre-probe record).
bool VdxIsPreProbeId(int32_t id);

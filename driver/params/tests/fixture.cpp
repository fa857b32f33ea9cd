/*
 * Supplies the parameter tests with a container built from one table of made-up tags, a capture of
 * trace lines, and a shortcut from a set call to its result code. TestSetting and FixtureTable
 * hand out the same kTable, so a changed row reaches both. While a LogCapture lives, the parameter
 * log calls Collect, which appends to the list that Lines returns.
 */
#include "fixture.h"

#include <mutex>

#include "vdx_status.h"

namespace params_test {
namespace {

const VdxLongC kList124[] = {1, 2, 4};
const VdxLongC kFlag[] = {0, 1};
const char* const kKinds[] = {"A", "Custom"};
// The denominator comes first in the braces: {4, 3} is 3/4, and {254, 2300} in the table below is
// 2300/254.
const tagRATVAL kRatList[] = {{2, 1}, {4, 3}};

// Rows strInfo and lWindowCountBack share id 0, so reach them by member name rather than by id.
const VdxTagDesc kTable[] = {
    {0, "0", "strInfo", VDX_TYPE_TEXT, VDXF_NOT_PERSISTENT | VDXF_IDENTITY_TEXT, 1, VdxAnyChoice()},
    {VDXP_WINDOW, "VDXP_WINDOW", "lWindow", VDX_TYPE_LONG, VDXF_NOT_PERSISTENT, 1, VdxAnyChoice()},
    {184, "VDXP_WINDOWCOUNT_FRONT", "lWindowCountFront", VDX_TYPE_LONG, 0, 1,
     VdxLongRange(1, 2, 1, 1)},
    {0, "0", "lWindowCountBack", VDX_TYPE_LONG, 0, 1, VdxLongRange(0, 2, 1, 1)},
    {ID_RANGE, "VDXP_T_RANGE", "nRange", VDX_TYPE_LONG, 0, 1, VdxLongRange(0, 10, 3, 0)},
    {ID_LIST, "VDXP_T_LIST", "nList", VDX_TYPE_LONG, 0, 1, VdxLongList(kList124, 2)},
    {ID_LOOSE, "VDXP_T_LOOSE", "nLoose", VDX_TYPE_LONG, VDXF_NOT_STRICT, 1,
     VdxLongList(kList124, 2)},
    {ID_FLAG, "VDXP_T_FLAG", "bFlag", VDX_TYPE_LONG, VDXF_BOOLEAN, 1, VdxLongList(kFlag, 0)},
    {ID_PERWIN, "VDXP_T_PERWIN", "nPerWin", VDX_TYPE_LONG, VDXF_PER_WINDOW, 1,
     VdxLongRange(0, 255, 1, 7)},
    {ID_TABLE, "VDXP_T_TABLE", "nTable", VDX_TYPE_LONG, VDXF_ARRAY | VDXF_PER_WINDOW, 4,
     VdxAnyChoice()},
    {ID_RAT, "VDXP_T_RAT", "ratRange", VDX_TYPE_RAT, 0, 1,
     VdxRatRange({1, 0}, {254, 2300}, {1, 1}, {1, 1})},
    {ID_RATWIN, "VDXP_T_RATWIN", "ratWin", VDX_TYPE_RAT, VDXF_PER_WINDOW, 1, VdxAnyChoice()},
    {ID_TEXT, "VDXP_T_TEXT", "strName", VDX_TYPE_TEXT, 0, 1, VdxAnyChoice()},
    {ID_TEXTLIST, "VDXP_T_TEXTLIST", "strKind", VDX_TYPE_TEXT, 0, 1, VdxTextList(kKinds, "A")},
    {ID_CAPABLE, "20", "bCapable", VDX_TYPE_LONG, VDXF_CAPABILITY | VDXF_NOT_PERSISTENT, 1,
     VdxAnyChoice()},
    {ID_ALWAYS, "VDXP_T_ALWAYS", "nAlways", VDX_TYPE_LONG, VDXF_SET_WHILE_BUSY, 1,
     VdxAnyChoice()},
    {ID_READONLY, "VDXP_T_READONLY", "nReadOnly", VDX_TYPE_LONG,
     VDXF_READ_ONLY | VDXF_PER_WINDOW, 1, VdxLongRange(0, 99, 1, 42)},
    {ID_EVEN, "VDXP_T_EVEN", "nEven", VDX_TYPE_LONG, 0, 1, VdxLongRange(0, 10, 2, 0)},
    {ID_RATLIST, "VDXP_T_RATLIST", "ratList", VDX_TYPE_RAT, 0, 1,
     VdxRatList(kRatList, {2, 1})},
    {ID_CURVE, "VDXP_T_CURVE", "nCurve", VDX_TYPE_LONG, VDXF_ARRAY, 8, VdxAnyChoice()},
    {ID_BLOCK, "VDXP_BLOCK_MULTIPLECALLBACK", "bBlockCallback", VDX_TYPE_LONG, VDXF_BOOLEAN, 1,
     VdxLongList(kFlag, 1)},
};

std::mutex g_logMutex;

void Collect(const char* line) {
  std::lock_guard<std::mutex> lock(g_logMutex);
  LogCapture::Lines().push_back(line);
}

}  // namespace

const VdxTagDesc* FixtureTable(size_t* count) {
  *count = sizeof kTable / sizeof kTable[0];
  return kTable;
}

TestSetting::TestSetting() : CVdxSetting(kTable, sizeof kTable / sizeof kTable[0]) {}

// Clearing before the sink is installed makes a capture start empty.
LogCapture::LogCapture() {
  Lines().clear();
  VdxSetParamLogSink(&Collect);
}

// Removes the sink outright instead of restoring an earlier one, so captures must not be nested.
// The collected lines stay until the next capture.
LogCapture::~LogCapture() { VdxSetParamLogSink(nullptr); }

std::vector<std::string>& LogCapture::Lines() {
  static std::vector<std::string> lines;
  return lines;
}

// The last error is fetched only after a failed set, so a stale code cannot turn a success into a
// failure.
int32_t SetCode(CVdxSetting& s, int32_t id, VdxParValue value) {
  return s.SetById(id, value) ? VDX_OK : VdxGetLastError();
}

}  // namespace params_test

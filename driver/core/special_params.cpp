// The parameters that VdxParSet and VdxParGet hand to the driver object because the parameter
// container does not hold them: device queries, service counters, commands. A failure is the
// calling thread's last error and the result 0; nothing is raised.
#include <windows.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <iterator>
#include <cstddef>
#include <cstring>
#include <new>
#include <string>

#include "command_blocks.h"
#include "device_commands.h"
#include "device_pages.h"
#include "driver_module.h"
#include "driver_process.h"
#include "vdx_driver.h"
#include "vdx_error.h"
#include "vdx_last_error.h"
#include "vdx_log.h"
#include "vdx_status_codes.h"
#include "imprint_text.h"

using namespace devcmd;

// The record of parameter 229: the windows in which the front and back views are made. Its
// fields have their natural places (the handles 8 bytes wide in a 64-bit build).
struct VDXVIEWINFO {
  uint32_t cbSize;
  HWND hwndFront;
  HWND hwndBack;
};
// In a 64-bit build the size field is followed by 4 bytes of padding, so the handles lie at 8 and
// 16 and the record takes 24 bytes; with 4-byte handles it takes 12.
static_assert(sizeof(void*) != 4 || sizeof(VDXVIEWINFO) == 12, "the view record is three 32-bit fields");
static_assert(sizeof(void*) != 8 || sizeof(VDXVIEWINFO) == 24, "the view record has its natural 64-bit layout");

// Its size: at least the record's in the 32-bit build; exactly the natural record's in a 64-bit
// build (a record of 32-bit fields, or one packed to 4 bytes, would put the handles elsewhere).
static bool ViewRecordSizeAccepted(uint32_t size) {
  // A 32-bit caller may pass 12 or more, so a longer record is accepted. A 64-bit caller must pass
  // 24: 12 would mean 32-bit fields and 20 a packed record.
  return sizeof(void*) == 4 ? size >= sizeof(VDXVIEWINFO) : size == sizeof(VDXVIEWINFO);
}

namespace {

// Runs one special parameter operation in the failure form.
template <class Op>
int Special(Op op) {
  try {
    return op();
  } catch (CVdxError* error) {
    // The error is thrown as a pointer and belongs to this handler, so its code is read before it
    // is deleted.
    VdxSetLastError(error->GetErrorCode());
    delete error;
  } catch (int code) {
    VdxSetLastError(code);
  } catch (const std::bad_alloc&) {
    VdxSetLastError(VDX_NOMEM);
  }
  return 0;
}

// Works only inside an operation run by Special, which catches the int and makes it the last
// error.
[[noreturn]] void Fail(int code) { throw int(code); }

// Copies four bytes instead of assigning through a cast pointer, so the caller's buffer needs no
// particular alignment.
void PutLong(void* value, uint32_t v) { std::memcpy(value, &v, sizeof v); }

// The terminator is copied too. No buffer size is passed, so the caller must provide room for the
// whole text and one more byte.
void PutText(void* value, const std::string& text) {
  std::memcpy(value, text.c_str(), text.size() + 1);
}

}  // namespace

// The counter text of the imprint string on the device (at most 32 characters).
static std::string ImprinterCounterText(VdxDriver& driver) {
  ImprinterPageLayer layer;
  driver.CmdReadPage(GetImprinterCDB(), layer);
  char digits[33] = {};
  // The device's imprint string is searched first. When the search returns 0, the configured start
  // value stands in for the counter, cut to the same 32 characters that fit in digits beside the
  // terminator.
  if (VdxFindImprintCounterField(layer.String().c_str(), digits, sizeof digits, nullptr, 0) == 0) {
    std::string start = driver.GetMemberText("strImpCounterStart");
    if (start.size() > 32) start.resize(32);
    return start;
  }
  return digits;
}

int VdxDriver::ParGetSpecial(int id, void* value) {
  return Special([&]() -> int {
    // An id that no read answers is unknown whatever the output; a known one needs its output,
    // except the status reads and the next page, which write none.
    static const int kReadIds[] = {199, 223, 274, 290, 320, 322, 386, 424, 425};
    // A case added below that writes through value needs its number in this list, or a null output
    // is reported as an unknown id.
    if (!value && id != VDXP_SCANNER_STATUS && id != VDXP_FEEDER_LOADED && id != VDXP_GET_NEXT_PAGE)
      Fail(std::find(std::begin(kReadIds), std::end(kReadIds), id) != std::end(kReadIds) ? VDX_BADPARM : VDX_UNKNOWN);
    switch (id) {
      case VDXP_SCANNER_STATUS:
      case VDXP_FEEDER_LOADED: {
        // The answer is the outcome itself: 1 when the status is good, otherwise 0 with the status
        // code as the last error. Nothing is written to value.
        int code = LoadDocumentStatus();
        if (code) Fail(code);
        return 1;
      }
      case VDXP_COUNT_DOCUMENTS: {
        if (!GetScanHooks().countOnly) Fail(VDX_UNKNOWN);
        int32_t count = 0;
        const int code = GetScanHooks().countOnly(&count);
        if (code) Fail(code);
        PutLong(value, uint32_t(count));
        return 1;
      }
      case VDXP_GET_PAGE_NUMBER: {  // {size, file, argument, page number}
        struct Record {
          uint32_t size;
          const char* path;
          int32_t argument;
          int32_t pageNumber;
        };
        Record* record = static_cast<Record*>(value);
        // The page number field starts at byte 12 in a 32-bit build and at byte 20 in a 64-bit
        // one; a record that stops there has no place for the answer and is refused.
        if (!record || record->size <= offsetof(Record, pageNumber) || !GetScanHooks().pageNumber) Fail(VDX_UNKNOWN);
        int32_t pages = 0;
        const int code = GetScanHooks().pageNumber(record->path, &pages, record->argument);
        if (code) Fail(code);
        // Written only after the hook succeeds, so a failed call leaves the caller's record as it
        // was.
        record->pageNumber = pages;
        return 1;
      }
      case VDXP_GET_NEXT_PAGE: {
        const int code = GetScanHooks().nextPage ? GetScanHooks().nextPage() : int(VDX_NOPAPER);
        if (code) Fail(code);
        return 1;
      }
      case VDXP_GET_MAINTENANCE_INFORMATION: {
        uint32_t size;
        std::memcpy(&size, value, sizeof size);
        // The count goes into bytes 4 to 7, so the record must be at least 8 bytes long.
        if (size <= 7) Fail(VDX_BADPARM);
        ReadServiceData();
        PutLong(static_cast<uint8_t*>(value) + 4, uint32_t(GetMemberLong("dwTotalScanningCount")));
        return 1;
      }
      case VDXP_GET_POCKET_STATUS: {
        uint32_t status = 0;
        GetScannerStatus(&status);
        PutLong(value, status);
        return 1;
      }
      case VDXP_SERIAL_NUMBER: {
        ::ReadServiceData page;
        // The page type is written with a leading :: because within this class the plain name is
        // the member function.
        CmdReadPage(ReadServiceCDB(kServicePage), page);
        PutText(value, page.Serial());
        return 1;
      }
      case VDXP_CURRENT_IMPCOUNTER1: {
        std::string text = ImprinterCounterText(*this);
        // The text can have up to 32 digits, so it is compared as text before it is converted:
        // 123456789012 gives 999999999, while 4711 is converted as it is.
        PutLong(value, VdxCompareDecimalStrings(text.c_str(), "999999999") > 0 ? 999999999u : uint32_t(std::strtoul(text.c_str(), nullptr, 10)));
        return 1;
      }
      case VDXP_CURRENT_IMPCOUNTERS1:
        PutText(value, ImprinterCounterText(*this));
        return 1;
      case VDXP_APIVERSION:
        PutText(value, "1.018");
        return 1;
      case VDXP_MAXDOCUMENT_AVAILABLE:
        PutLong(value, 0);
        return 1;
      case VDXP_MAXDOCUMENT_LENGTH: {
        if (GetMemberLong("bImageProcesVer")) {
          PutLong(value, uint32_t(GetMemberLong("lCurrentLongPaperLength")));
          return 1;
        }
        uint32_t available = 0;
        // The inner query must both succeed and give a nonzero value; otherwise the failure is
        // VDX_UNKNOWN, whatever code the inner query left.
        if (!ParGetSpecial(VDXP_MAXDOCUMENT_AVAILABLE, &available) || !available) Fail(VDX_UNKNOWN);
        ReadUserData page;
        CmdReadPage(ReadServiceCDB(kUserPage), page);
        // The page holds the length times 1000, so 238000 is reported as 238; a remainder is
        // dropped.
        PutLong(value, page.Field32(ReadUserData::kMaximumPaperLength) / 1000);
        return 1;
      }
      default:
        Fail(VDX_UNKNOWN);
    }
  });
}

int VdxDriver::ParSetSpecial(int id, intptr_t value) {
  return Special([&]() -> int {
    switch (id) {
      case VDXP_START_VIEW: {  // record {size, front window, back window}
        const VDXVIEWINFO* record = reinterpret_cast<const VDXVIEWINFO*>(value);
        if (!record || !ViewRecordSizeAccepted(record->cbSize)) Fail(VDX_BADPARM);
        // Both view objects are made before a window is attached to either. Create replaces a view
        // already held, so starting again discards the earlier ones.
        if (!m_frontView.Create(GetDriverModule()) || !m_backView.Create(GetDriverModule())) Fail(VDX_NOTFINDMODULE);
        CQelViewPtr* views[2] = {&m_frontView, &m_backView};
        for (int side = 0; side < 2; ++side) {
          HWND window = side ? record->hwndBack : record->hwndFront;
          // A null window leaves that side without one, though its view object exists.
          if (!window) continue;
          int code = views[side]->Get()->Create(window);
          if (code) Fail(code);
        }
        return 1;
      }
      case VDXP_CLOSE_VIEW:
      case VDXP_REFRESH_VIEW:
        // Closing does not release the view objects: they stay held, and a later display call
        // still reaches them.
        for (CQelViewPtr* view : {&m_frontView, &m_backView}) {
          if (!view->Get()) continue;
          if (id == VDXP_CLOSE_VIEW) view->Get()->Close();
          else view->Get()->Refresh();
        }
        return 1;
      case VDXP_DISPLAY_VIEW_FRONT:  // an image record
      case VDXP_DISPLAY_VIEW_BACK: {
        CQelView* view = (id == VDXP_DISPLAY_VIEW_FRONT ? m_frontView : m_backView).Get();
        // Without a view there is nothing to show and the call succeeds, even with a null image
        // record, because this test comes first.
        if (!view) return 1;
        if (!value) Fail(VDX_BADPARM);
        int code = view->Display(reinterpret_cast<const QELIMAGEINFO*>(value));
        if (code) Fail(code);
        return 1;
      }
      case VDXP_IMPRESETCOUNTER: {
        // Both 0 and 1 lead to the same reset; other values are refused, as is the call when
        // imprinting is off.
        if (!GetMemberLong("bImprint") || (value != 0 && value != 1)) Fail(VDX_BADPARM);
        if (VdxLogEnabled()) VdxLogPrintf("Imprinter String = %s\n", GetMemberText("strImprint").c_str());
        SendCounterResetLayer(-1, GetMemberText("strImpCounterStart").c_str());
        return 1;
      }
      case VDXP_SERIAL_NUMBER: {
        const char* text = reinterpret_cast<const char*>(value);
        if (!text) Fail(VDX_BADPARM);
        ::ReadServiceData page;
        // The page is read first and only the serial number changed, so the write sends the other
        // service fields back as they were.
        CmdReadPage(ReadServiceCDB(kServicePage), page);
        page.SetSerial(text);
        CmdWritePage(SendServiceCDB(kServicePage), page);
        return 1;
      }
      case VDXP_TRACE_WRITEA: {
        const char* text = reinterpret_cast<const char*>(value);
        if (!text) Fail(VDX_BADPARM);
        // The log gets the whole text; only the tracer's copy is cut.
        VdxLogWriteText(0x100, text);
        // The tracer takes at most 256 characters of it.
        const std::string cut(text, strnlen(text, VDX_TRACE_TEXT_LIMIT));
        GetTraceLib().GetTracer()->WriteText(cut.c_str(), VDX_TRACE_TEXT_CODE);
        return 1;
      }
      case VDXP_MAXDOCUMENT_LENGTH: {
        if (GetMemberLong("bImageProcesVer")) {
          // Zero selects the default of 238.
          SetMemberLong("lCurrentLongPaperLength", value ? long(value) : 238);
          return 1;
        }
        ReadUserData page;
        CmdReadPage(ReadServiceCDB(kUserPage), page);
        // Stored times 1000, the reverse of the division in ParGetSpecial: 230 becomes 230000. The
        // rest of the user page is written back as read.
        page.SetField32(ReadUserData::kMaximumPaperLength, uint32_t(value) * 1000u);
        CmdWritePage(SendServiceCDB(kUserPage), page);
        return 1;
      }
      default:
        Fail(VDX_UNKNOWN);
    }
  });
}

// Handles or refuses this scanner's own ids and passes the others to VdxDriver::ParSetSpecial. As
// there, 1 is success and 0 a failure with its code in the last error.
int VdxOsprin::ParSetSpecial(int id, intptr_t value) {
  switch (id) {
    case VDXP_CONVEY_DOCUMENT:
      return Special([&] {
        const uint8_t data[4] = {0, 0, 0, 0};
        CmdWriteCdb(RunSubsidiaryCDB(), data, sizeof data);
        return 1;
      });
    // Refused here, so these ids give VDX_BADPARM and never reach the base class.
    case VDXP_JOGDOCUMENT:
    case VDXP_SORT_METHOD:
    case VDXP_MICR_CHECK_DIGIT:
    case VDXP_REJECT_MICR_DECODE_ERROR:
      VdxSetLastError(VDX_BADPARM);
      return 0;
    case VDXP_ADDONRESETCOUNTER:
      return Special([&] {
        const std::string start = GetMemberText("strAddonCounterStart");
        // With an empty start text the counter keeps its value, but both flags below are still
        // set.
        if (!start.empty()) {
          CImpCounter counter;
          counter.Set(start.c_str());
          // The new counter is prepared before the lock is taken, so the lock covers only the
          // assignment. The same lock guards the two counter reads in ParGetSpecial.
          std::lock_guard<std::mutex> guard(m_addonLock);
          m_addonCounter.Assign(counter);
        }
        SetMemberLong("bAddonUpdate", 1);
        SetMemberLong("bAddonResetCounter", 1);
        return 1;
      });
    case VDXP_TRACE_WRITEW: {  // the text as UTF-8
      const wchar_t* text = reinterpret_cast<const wchar_t*>(value);
      if (!text) {
        VdxSetLastError(VDX_BADPARM);
        return 0;
      }
      return Special([&] {
        // The length -1 makes the conversion include the terminator, so n counts it as well. If
        // the conversion fails, n is 0 and an empty text is written instead.
        int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
        std::string utf8(size_t(n > 0 ? n : 1), '\0');
        if (n > 0) WideCharToMultiByte(CP_UTF8, 0, text, -1, &utf8[0], n, nullptr, nullptr);
        // The base class does the writing, so its tracer limit counts UTF-8 bytes here. The call
        // ends before utf8 is destroyed, which keeps the pointer valid.
        return VdxDriver::ParSetSpecial(VDXP_TRACE_WRITEA, reinterpret_cast<intptr_t>(utf8.c_str()));
      });
    }
    case VDXP_RESET_INKREMAIN:
      return Special([&] {
        SetInkRemain(100);
        return 1;
      });
    case VDXP_MAXDOCUMENT_LENGTH:  // 0, 230 and 2000 only
      // An accepted value goes on to the base class, which stores it; there 0 may still become
      // 238.
      if (value != 0 && value != 230 && value != 2000) {
        VdxSetLastError(VDX_BADPARM);
        return 0;
      }
      break;
    default:
      break;
  }
  return VdxDriver::ParSetSpecial(id, value);
}

int VdxOsprin::ParGetSpecial(int id, void* value) {
  // Adds up service counters, with one ReadServiceValue call for each offset.
  auto service = [this](std::initializer_list<unsigned> offsets) {
    uint32_t sum = 0;
    for (unsigned offset : offsets) sum += ReadServiceValue(offset);
    return sum;
  };
  switch (id) {
    case VDXP_JOGDOCUMENT:
    case VDXP_SORT_METHOD:
    case VDXP_MICR_CHECK_DIGIT:
    case VDXP_REJECT_MICR_DECODE_ERROR:
      VdxSetLastError(VDX_BADPARM);
      return 0;
    // This list and the inner switch must agree: an id added here without a case of its own would
    // fall into the inner default and get the answer meant for 424.
    case VDXP_POCKETNUM:
    case VDXP_CURRENT_ADDONCOUNTER1:
    case VDXP_CURRENT_ADDONCOUNTERS1:
    case VDXP_DIAGNOSTIC_CODE:
    case VDXP_JAMCOUNT:
    case VDXP_IMPINKREMAIN:
    case VDXP_JAMCOUNT_FEEDJAM:
    case VDXP_JAMCOUNT_TRACKJAM:
    case VDXP_LEDTIME:
    case VDXP_TOTAL_PRINTED_DOCUMENT:
    case VDXP_TOTAL_DFD_COUNT:
    case VDXP_SORTPOCKET1_LIMIT:
    case VDXP_IMPABSORB_RATE:
    case VDXP_CARTRIDGE_STATUS:
    case VDXP_MAXDOCUMENT_AVAILABLE:
      break;
    default:
      return VdxDriver::ParGetSpecial(id, value);
  }
  return Special([&]() -> int {
    // One null check serves the whole list, including the cartridge status, which writes nothing.
    if (!value) Fail(VDX_BADPARM);
    switch (id) {
      case VDXP_POCKETNUM: PutLong(value, 1); return 1;
      case VDXP_CURRENT_ADDONCOUNTER1: {  // the counter's text as a signed number, at most 2147483647
        std::lock_guard<std::mutex> guard(m_addonLock);
        int64_t number = 0;
        // Capping after every digit keeps the 64-bit product from overflowing however long the
        // text is. For 3000000000 the tenth digit passes the limit and the result stays at
        // 2147483647. The text must hold digits only.
        for (const char* p = m_addonCounter.GetText(); *p; ++p) number = std::min<int64_t>(number * 10 + (*p - '0'), INT32_MAX);
        PutLong(value, uint32_t(number));
        return 1;
      }
      case VDXP_CURRENT_ADDONCOUNTERS1: {
        std::lock_guard<std::mutex> guard(m_addonLock);
        PutText(value, m_addonCounter.GetText());
        return 1;
      }
      case VDXP_DIAGNOSTIC_CODE: GetDiagnosticCode(static_cast<char*>(value), 4); return 1;
      // The sum of the two separate jam counts that follow: feed jams plus both track counters.
      case VDXP_JAMCOUNT: PutLong(value, service({ReadServiceData::kFeedJams, ReadServiceData::kTrackJams1, ReadServiceData::kTrackJams2})); return 1;
      case VDXP_JAMCOUNT_FEEDJAM: PutLong(value, service({ReadServiceData::kFeedJams})); return 1;
      case VDXP_JAMCOUNT_TRACKJAM: PutLong(value, service({ReadServiceData::kTrackJams1, ReadServiceData::kTrackJams2})); return 1;
      case VDXP_LEDTIME: PutLong(value, service({ReadServiceData::kFrontLedTimeSec})); return 1;
      case VDXP_TOTAL_PRINTED_DOCUMENT: PutLong(value, service({ReadServiceData::kPrinted})); return 1;
      case VDXP_TOTAL_DFD_COUNT: PutLong(value, service({ReadServiceData::kDoubleFeeds})); return 1;
      case VDXP_SORTPOCKET1_LIMIT: PutLong(value, 50); return 1;
      case VDXP_IMPINKREMAIN: {
        int ink = -1;
        GetCartridgeStatus(&ink, nullptr);
        // A level still negative after the call is reported as 0 here, whereas the cartridge
        // status turns it into a failure.
        PutLong(value, uint32_t(ink < 0 ? 0 : ink));
        return 1;
      }
      case VDXP_IMPABSORB_RATE: {
        ReadImprinterInfoData page;
        CmdReadPage(ReadImprinterInfoCDB(), page);
        PutLong(value, page.AbsorbRate());
        return 1;
      }
      case VDXP_CARTRIDGE_STATUS: {
        int ink = -1;
        GetCartridgeStatus(&ink, nullptr);
        // Success is the result 1 alone; the ink level is not passed on.
        if (ink < 0) Fail(VDX_NOCARTRIDGE);
        return 1;
      }
      default: {  // 424
        if (GetMemberLong("bImageProcesVer")) {
          PutLong(value, 1);
          return 1;
        }
        ReadUserData page;
        CmdReadPage(ReadServiceCDB(kUserPage), page);
        // Only the top bit of the 32-bit field counts: 0x80000000 gives 1 and 0x7FFFFFFF gives 0.
        PutLong(value, page.Field32(ReadUserData::kPowerOffTime) >> 31);
        return 1;
      }
    }
  });
}

/*
 * Finds the English text of a status code by a linear search through a constant table.
 * VdxFormatString passes that text to the localizer, so changing a wording here also changes the
 * key looked up there.
 */
#include "vdx_status_text.h"

#include "vdx_status_codes.h"

namespace {

struct StatusText {
  int code;
  const char* text;
};

// Two codes may share a text, as VDX_CANCEL and VDX_ABORTED do, so a text does not lead back to
// one code. New entries go before the closing one.
const StatusText kStatusTexts[] = {
    {VDX_OK, "OK"},
    {VDX_CANCEL, "User cancelled operation."},
    {VDX_NOTSELECTED, "Driver is not started."},
    {VDX_NODEVICE, "No Devices Found."},
    {VDX_NOTREADY, "Scanner is not ready. Try operation again."},
    {VDX_BADPARM, "Parameters are incorrect."},
    {VDX_HARDERROR, "Scanner hardware problem."},
    {VDX_JAM, "Paper jammed in scanner; clear paper and continue."},
    {VDX_COVEROPEN, "Scanner cover is open."},
    {VDX_UNKNOWN, "Unknown error."},
    {VDX_NOPAPER, "No page was found in the feeder."},
    {VDX_DEV_PARAMLIST_LENGTH, "Paramater list length error."},
    {VDX_DEV_SEQUENCE_ERROR, "Command sequence error."},
    {VDX_DEV_INVALID_PARAMLIST, "Invalid field in parameter list."},
    {VDX_DEV_INVALID_CDB, "Invalid cdb"},
    {VDX_DEV_INVALID_OPCODE, "Invalid Operation Code"},
    {VDX_NOMEM, "Not enough memory."},
    {VDX_BADFILE, "File not found."},
    {VDX_DOUBLEFEED,
     "A double paper-feed has occured. Please check the document and the scanned image on the display "
     "and scan the document again."},
    {VDX_NOCARTRIDGE, "No ink cartridge in imprinter socket."},
    {VDX_TIMEOUT, "Scanner timed out, check paper feeder."},
    {VDX_ABORTED, "User cancelled operation."},
    {VDX_NOTFINDMODULE, "A required .DLL file was not found."},
    {VDX_SOFTWARE, "Software trouble."},
    {VDX_DRIVERBUSY, "Driver busy."},
    {VDX_DELIVERYFULL, "Eject Pocket becomes full.\nPlease take the documents away from the pocket."},
    {0, nullptr},
};

}  // namespace

const char* VdxFindStatusText(int code) {
  // The null text ends the search, not the code: the closing entry's 0 is never compared. The
  // result points to a literal that callers must not free.
  for (const StatusText* entry = kStatusTexts; entry->text; ++entry)
    if (entry->code == code) return entry->text;
  return nullptr;
}

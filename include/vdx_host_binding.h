// The driver exports the cheque host's plug-ins bind, in their binding order (the never-bound
// VdxCreateImage after VdxCreateImageEx), and the name each is bound by.
#pragma once
#include "vdx_api.h"

// Pairs the driver calls that the plug-ins know with the strings to look them up by. An Entry
// value is an index into kExportNames, so eVdxScan, which is 29, finds its name in element 29.
// Nothing but the order ties the two lists together: a swap in one list alone would bind a pointer
// to another function, perhaps one with different parameters.
struct VdxHostBinding {
  enum Entry {
    eVdxGetDriverName, eVdxGetScannerName, eVdxCreateImageEx, eVdxCreateImage, eVdxReleaseImage, eVdxSaveImage,
    eVdxSaveImageEx, eVdxLoadImage, eVdxLoadImageEx, eVdxCompImage, eVdxDecompImage, eVdxGetPageNumber,
    eVdxGetLastError, eVdxSetLastError, eVdxProbe, eVdxTerminate, eVdxCountOnly, eVdxCountOnlyStart, eVdxParGet,
    eVdxParSet, eVdxParGetType, eVdxParGetChoiceFlags, eVdxParGetChoiceCount, eVdxParGetChoice, eVdxParGetChoiceLen,
    eVdxParSaveFile, eVdxParRestoreFile, eVdxFormatString, eVdxScanOnePage, eVdxScan, eVdxStartScan, eVdxReadPage,
    // Element 37, for eVdxDrvDialog, holds the decorated name listed for VdxDrvDialogStd and not
    // the plain export name.
    eVdxReadPageStart, eVdxReadBuffer, eVdxFlashScannedImage, eVdxGetStatus, eVdxDrvSetDialog, eVdxDrvDialog,
    // kEntryCount comes to 41 because numbering starts at 0, and it has to stay last since it
    // sizes the table. A name too many fails to compile, but a name too few leaves a null at the
    // end.
    eVdxStopScan, eVdxAbortScan, eVdxUploadFirmware, kEntryCount
  };
  // Null for VdxCreateImage, which is never bound.
  static constexpr const char* kExportNames[kEntryCount] = {
      VdxExportName::VdxGetDriverName, VdxExportName::VdxGetScannerName, VdxExportName::VdxCreateImageEx, nullptr,
      VdxExportName::VdxReleaseImage, VdxExportName::VdxSaveImage, VdxExportName::VdxSaveImageEx,
      VdxExportName::VdxLoadImage, VdxExportName::VdxLoadImageExDecorated, VdxExportName::VdxCompImage,
      VdxExportName::VdxDecompImage, VdxExportName::VdxGetPageNumber, VdxExportName::VdxGetLastError,
      VdxExportName::VdxSetLastError, VdxExportName::VdxProbe, VdxExportName::VdxTerminate,
      VdxExportName::VdxCountOnly, VdxExportName::VdxCountOnlyStart, VdxExportName::VdxParGet,
      VdxExportName::VdxParSet, VdxExportName::VdxParGetType, VdxExportName::VdxParGetChoiceFlags,
      VdxExportName::VdxParGetChoiceCount, VdxExportName::VdxParGetChoice, VdxExportName::VdxParGetChoiceLen,
      VdxExportName::VdxParSaveFile, VdxExportName::VdxParRestoreFile, VdxExportName::VdxFormatString,
      VdxExportName::VdxScanOnePage, VdxExportName::VdxScan, VdxExportName::VdxStartScan,
      VdxExportName::VdxReadPage, VdxExportName::VdxReadPageStart, VdxExportName::VdxReadBuffer,
      VdxExportName::VdxFlashScannedImage, VdxExportName::VdxGetStatus, VdxExportName::VdxDrvSetDialog,
      VdxExportName::VdxDrvDialogStdDecorated, VdxExportName::VdxStopScan, VdxExportName::VdxAbortScan,
      VdxExportName::VdxUploadFirmware};
};

// The Vdx API of the driver library, declared once for the driver that exports it and for every
// caller that binds it (the plug-ins, the dispatcher, the tracer): each export with its signature
// and calling convention, the matching pointer type PFN_<name>, and the names the callers pass to
// GetProcAddress. The driver's definitions are checked against these declarations by the
// compiler; a caller calls through PFN_<name> and binds by VdxExportName::<name>.
#pragma once
#include <windows.h>

#include <cstdint>

#include "qel_image_info.h"

// The records the API passes by address; their layouts belong to the modules that fill them.
struct IQelSti;              // the caller's device object of VdxProbeCore (qel_sti.h)
struct tagVDXOPTIONS;        // the options record of the image calls
struct tagUPLOADINFO;        // the caller's record of VdxUploadFirmware
struct tagDRVDIALOGINFO;     // the caller's record of VdxDrvDialogEx
class CVdxSetting;           // the settings of a dialog-button handler

// The per-document callback of VdxReadPageStart and VdxCountOnlyStart.
typedef void(__stdcall* VdxReadCallback)(uint32_t reason, int32_t value, int32_t status);

// Every export of the API: X(return type, name, parameter list). The order is the .def file's.
#define KT_VDX_API(X)                                                                                 \
  X(void*, VdxCreateImageClass, (int32_t width, int32_t height, int32_t bitsPerSample, int32_t samplesPerPixel)) \
  X(int, VdxCreateImage, (QELIMAGEINFO* record))                                                      \
  X(tagQELIMAGEINFO2*, VdxCreateImageEx,                                                              \
    (int32_t width, int32_t height, int32_t bitsPerSample, int32_t samplesPerPixel))                  \
  X(int, VdxReleaseImage, (QELIMAGEINFO* record))                                                     \
  X(int, VdxGetLastError, (void))                                                                     \
  X(void, VdxSetLastError, (int code))                                                                \
  X(int, VdxGetDriverName, (char* name, char* version))                                               \
  X(int, VdxGetScannerName, (char* names))                                                            \
  X(int, VdxProbe, (void))                                                                            \
  X(int, VdxTerminate, (void))                                                                        \
  X(int, VdxProbeEx, (void* record))                                                                  \
  X(int, VdxParSet, (int id, intptr_t value))                                                         \
  X(int, VdxParGet, (int id, void* buffer))                                                           \
  X(int, VdxParGetType, (int id, int* type))                                                          \
  X(int, VdxParGetChoiceFlags, (int id, int* flags))                                                  \
  X(int, VdxParGetChoiceCount, (int id, int* count))                                                  \
  X(int, VdxParGetChoice, (int id, int index, void* buffer))                                          \
  X(int, VdxParSaveFile, (const char* path))                                                          \
  X(int, VdxParRestoreFile, (const char* path))                                                       \
  X(int, VdxParGetChoiceLen, (int id, int index, int* length))                                        \
  X(int, VdxFormatString, (int code, char* buffer, int* length))                                      \
  X(int, VdxSaveImage, (QELIMAGEINFO* record, const char* path, uint32_t reserved, int32_t fileType)) \
  X(int, VdxLoadImage, (QELIMAGEINFO* record, const char* path, uint32_t reserved, int32_t fileType)) \
  X(int, VdxGetPageNumber, (const char* path, int32_t* count, int32_t fileType))                      \
  X(int, VdxSaveImageEx, (QELIMAGEINFO* record, tagVDXOPTIONS* options, const char* path))            \
  X(int, VdxCompImage, (QELIMAGEINFO* record, tagVDXOPTIONS* options))                                \
  X(int, VdxDecompImage, (QELIMAGEINFO* record))                                                      \
  X(int, VdxInit, (int reserved))                                                                     \
  X(int, VdxUninit, (void))                                                                           \
  X(int, VdxProbeCore, (IQelSti* device))                                                             \
  X(int, VdxGetLocale, (void))                                                                        \
  X(int, VdxSetLocale, (int locale))                                                                  \
  X(int, VdxParGetDefault, (int id, void* buffer))                                                    \
  X(int, VdxParSetDefault, (int id))                                                                  \
  X(int, VdxParSaveValue, (int id))                                                                   \
  X(int, VdxParRestoreValue, (int id))                                                                \
  X(int, VdxParFlushValue, (int id))                                                                  \
  X(int, VdxParSetAscii, (const char* idName, const char* value))                                     \
  X(int, ResetInkRemainFunc, (int reserved, void* window, int reserved2))                             \
  X(int, VdxLoadImageEx, (QELIMAGEINFO* record, tagVDXOPTIONS* options, const char* path))            \
  X(int, VdxScan, (const char* name))                                                                 \
  X(int, VdxStartScan, (const char* name, int32_t a, int32_t b))                                      \
  X(int, VdxScanOnePage, (const char* name))                                                          \
  X(int, VdxReadPage, (QELIMAGEINFO* record))                                                         \
  X(int, VdxReadBuffer, (void* buffer, uint32_t* length))                                             \
  X(int, VdxGetStatus, (void))                                                                        \
  X(int, VdxStopScan, (void))                                                                         \
  X(int, VdxAbortScan, (void))                                                                        \
  X(int, VdxReadPageStart, (QELIMAGEINFO* record, VdxReadCallback callback))                          \
  X(int, VdxCountOnlyStart, (VdxReadCallback callback))                                               \
  X(int, VdxCountOnly, (void))                                                                        \
  X(int, VdxFlashScannedImage, (void))                                                                \
  X(int, VdxUploadFirmware, (tagUPLOADINFO* info))                                                    \
  X(int, VdxReadPageEx, (QELIMAGEINFO* record, void* progress))                                       \
  X(int, VdxGetFinalPageInformation, (int32_t id, void* record))                                      \
  X(int, VdxDrvSetDialog, (HINSTANCE instance, HWND parent))                                          \
  X(int, VdxDrvDialog, (HINSTANCE instance, HWND parent, int type))                                   \
  X(int, VdxDrvDialogStd, (HINSTANCE instance, HWND parent, int type))                                \
  X(int, VdxDrvDialogEx, (HINSTANCE instance, HWND parent, int type, tagDRVDIALOGINFO* info))         \
  X(int, VdxDrvDialogExV1, (HINSTANCE instance, HWND parent, unsigned type))                          \
  X(int, VdxDrvDialogExV2, (HINSTANCE instance, HWND parent, unsigned type, tagDRVDIALOGINFO* info))  \
  X(int, GammaDlgFunc, (CVdxSetting* setting, HWND dialog, HWND button))                              \
  X(int, ImpSpecialFunc, (CVdxSetting* setting, HWND dialog, HWND button))

#define KT_VDX_DECLARE(type, name, params) type __stdcall name params;
#define KT_VDX_POINTER(type, name, params) typedef type(__stdcall* PFN_##name) params;
#define KT_VDX_NAME(type, name, params) constexpr char name[] = #name;

extern "C" {
KT_VDX_API(KT_VDX_DECLARE)
}

KT_VDX_API(KT_VDX_POINTER)

// The names the callers bind by: each export's own name, and the three exports that callers bind
// by the decorated name the driver also exports them under.
namespace VdxExportName {
KT_VDX_API(KT_VDX_NAME)
// VdxLoadImageEx.
constexpr char VdxLoadImageExDecorated[] = "_VdxLoadImageEx@12";
// VdxDrvDialogStd.
constexpr char VdxDrvDialogStdDecorated[] = "_VdxDrvDialog@12";
// VdxDrvDialog, under the ordinal 9 name.
constexpr char VdxDrvDialog2[] = "?VdxDrvDialog2@@YGHPAUHINSTANCE__@@PAUHWND__@@H@Z";
}  // namespace VdxExportName

#undef KT_VDX_DECLARE
#undef KT_VDX_POINTER
#undef KT_VDX_NAME

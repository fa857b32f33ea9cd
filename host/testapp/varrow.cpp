/*
 * Turns typed calls into automation calls on the scanning control. Most methods only pick a DISPID
 * and list their arguments in declaration order; Bool, Long or Text then makes the call and
 * catches ControlCallError, so that error does not reach the caller. GetImageAddress calls Invoke
 * itself and examines the returned variant, but reports a failed call through the same
 * ShowFailure.
 */
#include "varrow.h"

#include <cstdio>

#include "varrow_dispatch.h"

void CVarrow::ShowFailure(DISPID id, const ControlCallError& error) {
  AString text;
  // The casts match the format, which reads a long and an unsigned long; E_FAIL, for instance,
  // prints as 0x80004005.
  text.Format("The scanning control failed the call %ld (0x%08lX): %s", long(id), static_cast<unsigned long>(error.m_hr),
              error.m_description.c_str());
  FrameMessageBox(text, nullptr, MB_OK | MB_ICONERROR);
}

// FALSE is ambiguous: the control may have answered it, or the call failed. Only the failure shows
// a message, and exceptions of other types pass through.
BOOL CVarrow::Bool(DISPID id, std::initializer_list<ControlArg> args) {
  try {
    return CallBool(id, args);
  } catch (const ControlCallError& e) {
    ShowFailure(id, e);
    return FALSE;
  }
}

// As with Bool, a 0 may be a real answer or stand for a failed call, so callers cannot tell them
// apart by value.
long CVarrow::Long(DISPID id, std::initializer_list<ControlArg> args) {
  try {
    return CallLong(id, args);
  } catch (const ControlCallError& e) {
    ShowFailure(id, e);
    return 0;
  }
}

AString CVarrow::Text(DISPID id, std::initializer_list<ControlArg> args) {
  try {
    return CallText(id, args);
  } catch (const ControlCallError& e) {
    ShowFailure(id, e);
    return AString();
  }
}

BOOL CVarrow::InitializeTransport() { return Bool(varrow_method::kInitializeTransport); }
BOOL CVarrow::ShutDownTransport() { return Bool(varrow_method::kShutDownTransport); }
long CVarrow::GetTransportState() { return Long(varrow_method::kGetTransportState); }
AString CVarrow::GetTransportStateText() { return Text(varrow_method::kGetTransportStateText); }
BOOL CVarrow::EnableOptions() { return Bool(varrow_method::kEnableOptions); }
BOOL CVarrow::StartFeeding(long feedSource, long oneItem) { return Bool(varrow_method::kStartFeeding, {feedSource, oneItem}); }
BOOL CVarrow::StopFeeding() { return Bool(varrow_method::kStopFeeding); }
long CVarrow::GetItemNumber() { return Long(varrow_method::kGetItemNumber); }
AString CVarrow::GetMicrText(long which) { return Text(varrow_method::kGetMicrText, {which}); }
AString CVarrow::GetOcrText(long which) { return Text(varrow_method::kGetOcrText, {which}); }
BOOL CVarrow::OpenItemData(long which) { return Bool(varrow_method::kOpenItemData, {which}); }
AString CVarrow::SendPassThrough(const char* command) { return Text(varrow_method::kSendPassThrough, {command}); }
BOOL CVarrow::ReportInfo(const char* text) { return Bool(varrow_method::kReportInfo, {text}); }
BOOL CVarrow::ReportError(const char* text) { return Bool(varrow_method::kReportError, {text}); }
AString CVarrow::GetTransportInfo(const char* section, const char* key) { return Text(varrow_method::kGetTransportInfo, {section, key}); }
BOOL CVarrow::SetGenericOption(const char* section, const char* key, const char* value) {
  return Bool(varrow_method::kSetGenericOption, {section, key, value});
}
AString CVarrow::GetGenericOption(const char* section, const char* key) { return Text(varrow_method::kGetGenericOption, {section, key}); }
AString CVarrow::GetGenericOptionError() { return Text(varrow_method::kGetGenericOptionError); }
BOOL CVarrow::SetDriverOption(const char* section, const char* key, const char* value) {
  return Bool(varrow_method::kSetDriverOption, {section, key, value});
}
AString CVarrow::GetDriverOption(const char* section, const char* key) { return Text(varrow_method::kGetDriverOption, {section, key}); }
AString CVarrow::GetDriverOptionError() { return Text(varrow_method::kGetDriverOptionError); }
BOOL CVarrow::ReturnToChangeOptions() { return Bool(varrow_method::kReturnToChangeOptions); }
long CVarrow::GetItemState() { return Long(varrow_method::kGetItemState); }
long CVarrow::GetImageByteCount(long side, long image) { return Long(varrow_method::kGetImageByteCount, {side, image}); }
long CVarrow::RunEvent62() { return Long(varrow_method::kRunEvent62); }
long CVarrow::RunEvent63() { return Long(varrow_method::kRunEvent63); }
BOOL CVarrow::SetEndorsementText(long a, long b, const char* text) { return Bool(varrow_method::kSetEndorsementText, {a, b, text}); }
BOOL CVarrow::HasIqaDefect() { return Bool(varrow_method::kHasIqaDefect); }
long CVarrow::GetDefectResult(long side, long image, long test, long which) {
  return Long(varrow_method::kGetDefectResult, {side, image, test, which});
}
AString CVarrow::GetDefectText(long side, long image, long test, long which) {
  return Text(varrow_method::kGetDefectText, {side, image, test, which});
}
BOOL CVarrow::SaveImage(long side, long image, const char* fileName) { return Bool(varrow_method::kSaveImage, {side, image, fileName}); }
AString CVarrow::GetLastExceptionText() { return Text(varrow_method::kGetLastExceptionText); }

// Null means no dispatch interface, a failed call, or an answer that is zero or not convertible to
// a number. The address comes without a length, and nothing here keeps its memory alive.
const uint8_t* CVarrow::GetImageAddress(long side, long image) {
  IDispatch* dispatch = Dispatch();
  // This exit shows no message, unlike a failed Invoke.
  if (!dispatch) return nullptr;
  VARIANT args[2];  // last first
  VariantInit(&args[0]);
  VariantInit(&args[1]);
  // Invoke reads positional arguments in reverse, so side, the first parameter, goes last: side 1
  // and image 0 are stored as {0, 1}.
  args[1].vt = VT_I4;
  args[1].lVal = side;
  args[0].vt = VT_I4;
  args[0].lVal = image;
  DISPPARAMS params = {args, nullptr, 2, 0};
  VARIANT result;
  VariantInit(&result);
  // Zeroed so that strings Invoke leaves unset stay null, which the description test and
  // SysFreeString both accept.
  EXCEPINFO info = {};
  const HRESULT hr = dispatch->Invoke(varrow_method::kGetImageAddress, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &params, &result, &info, nullptr);
  if (FAILED(hr)) {
    // DISP_E_EXCEPTION only says that the control raised an error; scode carries the actual code.
    // If scode is 0, the HRESULT is reported instead.
    ControlCallError error(hr == DISP_E_EXCEPTION && info.scode ? info.scode : hr,
                           info.bstrDescription ? AString::FromWide(info.bstrDescription).c_str() : "");
    // The caller of Invoke owns these strings, so they are freed here, after the description has
    // been read.
    SysFreeString(info.bstrDescription);
    SysFreeString(info.bstrSource);
    SysFreeString(info.bstrHelpFile);
    ShowFailure(varrow_method::kGetImageAddress, error);
    return nullptr;
  }
  // The 32-bit build takes the 32-bit number the control answers; the 64-bit build takes it whole.
  uintptr_t address = 0;
  // 64-bit answers are taken before any conversion, since VT_I4 cannot hold a large address.
  // Otherwise the uint32_t cast prevents sign extension: lVal -2147483648 becomes 0x80000000, not
  // 0xFFFFFFFF80000000, in a 64-bit build.
  if (result.vt == VT_I8 || result.vt == VT_UI8)
    address = uintptr_t(result.llVal);
  else if (SUCCEEDED(VariantChangeType(&result, &result, 0, VT_I4)))
    address = uintptr_t(uint32_t(result.lVal));
  // The address is already copied out as a number, so clearing the variant does not change it.
  VariantClear(&result);
  return reinterpret_cast<const uint8_t*>(address);
}

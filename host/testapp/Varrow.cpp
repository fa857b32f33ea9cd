/*
 * Wraps the scanning control's dispatch calls in typed methods for the test program. Each one-line
 * method passes its dispatch number and arguments to Bool, Long or Text, which turn a thrown
 * ControlCallError into a message box and a neutral answer, so callers need no exception handling.
 * GetImageAddress does its own Invoke because its answer can be a 64-bit address, and reports
 * failures through the same ShowFailure.
 */
#include "Varrow.h"

#include <cstdio>

// Names the call by its dispatch number, so a failing StartFeeding shows up as call 6 followed by
// the HRESULT in eight hex digits. The casts make the arguments match %ld and %08lX.
void CVarrow::ShowFailure(DISPID id, const ControlCallError& error) {
  AString text;
  text.Format("The scanning control failed the call %ld (0x%08lX): %s", long(id), static_cast<unsigned long>(error.m_hr),
              error.m_description.c_str());
  FrameMessageBox(text, nullptr, MB_OK | MB_ICONERROR);
}

// A failed call and a control that answers FALSE look the same to the caller; the difference is
// that the failed call has already put up a message box.
BOOL CVarrow::Bool(DISPID id, std::initializer_list<ControlArg> args) {
  try {
    return CallBool(id, args);
  } catch (const ControlCallError& e) {
    ShowFailure(id, e);
    return FALSE;
  }
}

// Answers 0 on failure, so callers must be able to live with 0 as a value.
long CVarrow::Long(DISPID id, std::initializer_list<ControlArg> args) {
  try {
    return CallLong(id, args);
  } catch (const ControlCallError& e) {
    ShowFailure(id, e);
    return 0;
  }
}

// Answers an empty text on failure.
AString CVarrow::Text(DISPID id, std::initializer_list<ControlArg> args) {
  try {
    return CallText(id, args);
  } catch (const ControlCallError& e) {
    ShowFailure(id, e);
    return AString();
  }
}

BOOL CVarrow::InitializeTransport() { return Bool(1); }
BOOL CVarrow::ShutDownTransport() { return Bool(2); }
long CVarrow::GetTransportState() { return Long(3); }
AString CVarrow::GetTransportStateText() { return Text(4); }
BOOL CVarrow::EnableOptions() { return Bool(5); }
BOOL CVarrow::StartFeeding(long feedSource, long oneItem) { return Bool(6, {feedSource, oneItem}); }
BOOL CVarrow::StopFeeding() { return Bool(7); }
long CVarrow::GetItemNumber() { return Long(9); }
AString CVarrow::GetMicrText(long which) { return Text(10, {which}); }
AString CVarrow::GetOcrText(long which) { return Text(11, {which}); }
BOOL CVarrow::OpenItemData(long which) { return Bool(12, {which}); }
// After a failed call the empty answer differs from "VDX_OK", so callers that compare with it take
// the command as refused.
AString CVarrow::SendPassThrough(const char* command) { return Text(33, {command}); }
BOOL CVarrow::ReportInfo(const char* text) { return Bool(34, {text}); }
BOOL CVarrow::ReportError(const char* text) { return Bool(35, {text}); }
AString CVarrow::GetTransportInfo(const char* section, const char* key) { return Text(36, {section, key}); }
BOOL CVarrow::SetGenericOption(const char* section, const char* key, const char* value) {
  return Bool(38, {section, key, value});
}
// An empty answer after a failure makes a true/false option read as false.
AString CVarrow::GetGenericOption(const char* section, const char* key) { return Text(39, {section, key}); }
AString CVarrow::GetGenericOptionError() { return Text(40); }
BOOL CVarrow::SetDriverOption(const char* section, const char* key, const char* value) {
  return Bool(41, {section, key, value});
}
AString CVarrow::GetDriverOption(const char* section, const char* key) { return Text(42, {section, key}); }
AString CVarrow::GetDriverOptionError() { return Text(44); }
BOOL CVarrow::ReturnToChangeOptions() { return Bool(50); }
long CVarrow::GetItemState() { return Long(53); }
// Callers treat 0 or less as no image, which also covers a failed call.
long CVarrow::GetImageByteCount(long side, long image) { return Long(59, {side, image}); }
long CVarrow::RunEvent62() { return Long(62); }
long CVarrow::RunEvent63() { return Long(63); }
BOOL CVarrow::SetEndorsementText(long a, long b, const char* text) { return Bool(64, {a, b, text}); }
BOOL CVarrow::HasIqaDefect() { return Bool(68); }
// A failed call gives 0, which ReportDefects does not count as a defect, since it looks for 1.
long CVarrow::GetDefectResult(long side, long image, long test, long which) {
  return Long(69, {side, image, test, which});
}
AString CVarrow::GetDefectText(long side, long image, long test, long which) {
  return Text(72, {side, image, test, which});
}
BOOL CVarrow::SaveImage(long side, long image, const char* fileName) { return Bool(75, {side, image, fileName}); }
AString CVarrow::GetLastExceptionText() { return Text(76); }

const uint8_t* CVarrow::GetImageAddress(long side, long image) {
  IDispatch* dispatch = Dispatch();
  // Without a dispatch pointer the answer is null and no message is shown.
  if (!dispatch) return nullptr;
  VARIANT args[2];  // last first
  VariantInit(&args[0]);
  VariantInit(&args[1]);
  // IDispatch takes positional arguments in reverse, so side, the first parameter, goes into the
  // last element.
  args[1].vt = VT_I4;
  args[1].lVal = side;
  args[0].vt = VT_I4;
  args[0].lVal = image;
  DISPPARAMS params = {args, nullptr, 2, 0};
  VARIANT result;
  VariantInit(&result);
  EXCEPINFO info = {};
  const HRESULT hr = dispatch->Invoke(60, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &params, &result, &info, nullptr);
  if (FAILED(hr)) {
    // Prefers the control's own code from EXCEPINFO when the call raised an exception and that
    // code is not 0. The error is built before the strings are freed, because the description is
    // read from one of them.
    ControlCallError error(hr == DISP_E_EXCEPTION && info.scode ? info.scode : hr,
                           info.bstrDescription ? AString::FromWide(info.bstrDescription).c_str() : "");
    // The caller of Invoke owns these three strings; SysFreeString accepts null, so unset ones
    // need no test.
    SysFreeString(info.bstrDescription);
    SysFreeString(info.bstrSource);
    SysFreeString(info.bstrHelpFile);
    ShowFailure(60, error);
    return nullptr;
  }
  // The 32-bit build takes the 32-bit number the control answers; the 64-bit build takes it whole.
  uintptr_t address = 0;
  // An answer of another type is converted to 32 bits and widened through uint32_t. With the top
  // bit set, 0x80000000 stays that value in a 64-bit build instead of being sign-extended to
  // 0xFFFFFFFF80000000. If the conversion fails, address stays 0 and the caller gets null.
  if (result.vt == VT_I8 || result.vt == VT_UI8)
    address = uintptr_t(result.llVal);
  else if (SUCCEEDED(VariantChangeType(&result, &result, 0, VT_I4)))
    address = uintptr_t(uint32_t(result.lVal));
  // Runs after the address has been taken out, and releases whatever the result still holds.
  VariantClear(&result);
  return reinterpret_cast<const uint8_t*>(address);
}

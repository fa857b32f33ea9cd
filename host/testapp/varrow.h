// CVarrow: the program's wrapper of the host's scanning control (control 1060 of the main dialog).
// One automation method call per member, by DISPID. A call that fails is shown to the user and
// answers false, 0 or the empty text.
#pragma once
#include <cstdint>

#include "appframe.h"

class CVarrow : public ControlWnd {
 public:
  BOOL InitializeTransport();
  BOOL ShutDownTransport();
  long GetTransportState();
  AString GetTransportStateText();
  BOOL EnableOptions();
  BOOL StartFeeding(long feedSource, long oneItem);
  BOOL StopFeeding();
  long GetItemNumber();
  AString GetMicrText(long which);
  AString GetOcrText(long which);
  BOOL OpenItemData(long which);  // DISPID 12
  AString SendPassThrough(const char* command);
  BOOL ReportInfo(const char* text);
  BOOL ReportError(const char* text);
  AString GetTransportInfo(const char* section, const char* key);
  BOOL SetGenericOption(const char* section, const char* key, const char* value);
  AString GetGenericOption(const char* section, const char* key);
  AString GetGenericOptionError();
  BOOL SetDriverOption(const char* section, const char* key, const char* value);
  AString GetDriverOption(const char* section, const char* key);
  AString GetDriverOptionError();
  BOOL ReturnToChangeOptions();
  long GetItemState();
  long GetImageByteCount(long side, long image);
  // The address of the image bytes in this process (a 32-bit number in the 32-bit build).
  const uint8_t* GetImageAddress(long side, long image);
  long RunEvent62();
  long RunEvent63();
  BOOL SetEndorsementText(long a, long b, const char* text);
  BOOL HasIqaDefect();
  long GetDefectResult(long side, long image, long test, long which);
  AString GetDefectText(long side, long image, long test, long which);
  BOOL SaveImage(long side, long image, const char* fileName);
  // The last run's exception: its text and the driver's status ("" when the run had none).
  AString GetLastExceptionText();

 private:
  BOOL Bool(DISPID id, std::initializer_list<ControlArg> args = {});
  long Long(DISPID id, std::initializer_list<ControlArg> args = {});
  AString Text(DISPID id, std::initializer_list<ControlArg> args = {});
  void ShowFailure(DISPID id, const ControlCallError& error);
};

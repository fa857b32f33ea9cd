// The file-save stage: writes the page images of a batch through a writer object of the
// file-type writer library (loaded by name beside the driver) and passes every message on.
#pragma once
#include <cstdint>

#include "library.h"
#include "str.h"
#include "vdx_message_proc.h"

class CImageFile;

struct tagExtraSaveParam {
  int32_t fileType = 0;
  int32_t jpegQuality = 75;
  int32_t compression = 0;
  int32_t multiPage = 0;
  CStr documentName;
};
typedef tagExtraSaveParam ExtraSaveParam;

// The binding of the writer library: all four entry points are required.
class CImageFileInstance : public CQelLibrary {
 public:
  static const char* const kLibraryName;  // "QelOwIFile.dll"
  ~CImageFileInstance() override;
  // 1 when bound (now or before), else 0 with the library freed.
  int Load(HMODULE module);
  // A writer for the file type, or null (the binding is then dropped).
  CImageFile* CreateWriter(HMODULE module, int32_t fileType);
  void DeleteWriter(CImageFile* writer);

 private:
  typedef CImageFile*(__stdcall* CreateFn)(int32_t);
  typedef void(__stdcall* DeleteFn)(CImageFile*);
  typedef CImageFile*(__stdcall* CreateCompFn)(int32_t, int32_t);
  CreateFn m_create = nullptr;
  DeleteFn m_delete = nullptr;
  CreateCompFn m_createComp = nullptr;
  DeleteFn m_deleteComp = nullptr;
  int m_bound = 0;
  // A reference of the binding's own that keeps the library mapped while the stage lives: a
  // window whose binding attempt finds no writer (file type 0) frees the binding, and the next
  // window's attempt then finds the library loaded instead of mapping and starting it again.
  HMODULE m_kept = nullptr;
};

class CFileSaveProc : public CVdxMessageProc, public ExtraSaveParam, public CImageFileInstance {
 public:
  CFileSaveProc(VdxDriver* driver, CVdxMessageQueue* input, CVdxMessageQueue* output);
  ~CFileSaveProc() override;

  int32_t WindowStart(CVdxMessage* message) override;
  int32_t WindowFinish(CVdxMessage* message) override;
  int32_t PageFinish(CVdxMessage* message) override;
  int32_t BatchStart(CVdxMessage* message) override;
  int32_t BatchFinish(CVdxMessage* message) override;
  int32_t ValImage(CVdxMessageImage* message) override;
  int32_t ValStr(CVdxMessageStr* message) override;
  int32_t ValLong(CVdxMessageValLong* message) override;

  // The path pattern given to the writer: the document name, with "." and the writer's default
  // extension added when its last component has no period.
  static CStr MakePathPattern(const char* documentName, const char* extension);
  // The module the writer library is looked for beside (the driver library; tests may change it).
  static void SetWriterModule(HMODULE module);

 private:
  // Runs one writer operation: a thrown code, or 0 as the result, fails the batch with that code
  // (4 for a plain failure), so that no lost file is reported as saved.
  template <class Call>
  void RunWriter(Call call);

  CImageFile* m_writer = nullptr;
};

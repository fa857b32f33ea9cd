// The scanner families of the dispatcher VdxHub: one loaded driver library each, its entry table,
// the model table that picks a family by model name, and the loading of a family.
#pragma once
#include <windows.h>

#include <memory>

// The places of the entry table, in its order.
enum VdxEntry : int {
  E_VdxCreateImageClass, E_VdxCreateImage, E_VdxCreateImageEx, E_VdxReleaseImage, E_VdxGetLastError,
  E_VdxSetLastError, E_VdxGetDriverName, E_VdxGetScannerName, E_VdxProbe, E_VdxProbe2, E_VdxGetDeviceList, E_VdxScan,
  E_VdxStartScan, E_VdxTerminate, E_VdxScanOnePage, E_VdxReadPage, E_VdxReadBuffer, E_VdxGetStatus, E_VdxStopScan,
  E_VdxAbortScan, E_VdxReadPageStart, E_VdxCountOnlyStart, E_VdxParSet, E_VdxParGet, E_VdxParGetType,
  E_VdxParGetChoiceFlags, E_VdxParGetChoiceCount, E_VdxParGetChoice, E_VdxParSaveFile, E_VdxParRestoreFile,
  E_VdxParGetChoiceLen, E_VdxCountOnly, E_VdxFormatString, E_VdxFlashScannedImage, E_VdxUploadFirmware,
  E_VdxDrvSetDialog, E_VdxDrvDialog, E_VdxDrvDialog2, E_VdxSaveImage, E_VdxLoadImage, E_VdxGetPageNumber,
  E_VdxSaveImageEx, E_VdxCompImage, E_VdxDecompImage, E_GammaDlgFunc, E_ImpSpecialFunc, E_VdxLoadImageEx,
  E_VdxExecCommand, kVdxEntryCount
};

struct VdxFamilyRow;

class CVdxBase {
 public:
  CVdxBase() = default;
  virtual ~CVdxBase();
  CVdxBase(const CVdxBase&) = delete;
  CVdxBase& operator=(const CVdxBase&) = delete;
  virtual const char* GetFamilyName() { return "Base"; }
  // Binds the entry table from the loaded library: 0, or 1001 without a library or when a
  // required entry is missing.
  virtual int Load();

  FARPROC Entry(VdxEntry entry) const { return m_entries[entry]; }
  HMODULE Module() const { return m_module; }

 protected:
  // Loads the row's library: under the maker folder by each path, then by bare name.
  void LoadLibraryOf(const VdxFamilyRow& row);
  HMODULE m_module = nullptr;
  FARPROC m_entries[kVdxEntryCount] = {};
};

// One row of the model table: the family's model names, its library paths under the maker folder
// and its bare library name.
struct VdxFamilyRow {
  const char* familyName;
  const char* models[5];
  const char* paths[4];
  const char* bareName;
  CVdxBase* (*create)();
};

class CVdxFamily : public CVdxBase {
 public:
  explicit CVdxFamily(const VdxFamilyRow& row) : m_row(row) {}
  const char* GetFamilyName() override { return m_row.familyName; }
  int Load() override {
    LoadLibraryOf(m_row);
    return CVdxBase::Load();
  }

 private:
  const VdxFamilyRow& m_row;
};

class CVdxBrenvikKt : public CVdxFamily { public: CVdxBrenvikKt(); };
class CVdxVeskTarn : public CVdxFamily { public: CVdxVeskTarn(); };
class CVdxVeskMorva : public CVdxFamily { public: CVdxVeskMorva(); };
class CVdxVeskOsprin : public CVdxFamily { public: CVdxVeskOsprin(); };
class CVdxVeskRavlin : public CVdxFamily { public: CVdxVeskRavlin(); };

// The model table, in the order the families are tried.
const VdxFamilyRow* VdxFamilyTable(size_t* count);

// "<ProgramFilesDir>\Brenvik Electronics" into the buffer: 0, or 1000 when the value cannot be
// read or the folder does not fit.
int GetMakerProgramFolder(char* buffer, DWORD size);

int IsBrenvikKtModel(const char* model);
int IsVeskTarnModel(const char* model);
int IsVeskMorvaModel(const char* model);
int IsVeskOsprinModel(const char* model);
int IsVeskRavlinModel(const char* model);

// Picks, creates and loads the family of the model name into `owner` and hands its driver the
// cached parameters: 0; 1000 for a null name; 1002 while `busy`; 1001 for no family, no library
// or a required entry missing.
int LoadDriverFamily(std::unique_ptr<CVdxBase>& owner, const char* model, bool busy);

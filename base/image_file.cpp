/*
 * Carries out the part of reading and writing image files that does not depend on the format. Save
 * and WriteToFile run CreateFromImage, WriteImage and Close; Load and ReadFromFile run Open,
 * PrepareImage, ReadImage and Close, and a step that returns 0 ends the call. ReadImage and
 * WriteImage do nothing but return 0 here, so a format class has to supply them. The steps share
 * the record with the image's geometry, and m_file, which m_ownsFile marks as the object's own or
 * a caller's.
 */
#include "image_file.h"

#include <windows.h>

#include <cstring>
#include <new>

#include "file_name_pattern.h"
#include "qel_file.h"
#include "vdx_status_codes.h"

int32_t CImageBase::GetLineStep() {
  return GetColorOrder() == 1 ? GetBytesPerLine() * GetSamplesPerPixel() : GetBytesPerLine();
}

CImageFile::CImageFile()
    : m_file(nullptr), m_ownsFile(0), m_pageIndex(-1), m_fixedPageNumber(0), m_multiPage(0) {
  // The reference narrows the memset to the plain record; clearing the whole object would wipe its
  // virtual table pointer.
  tagIMAGEFILEINFO& r = *this;
  std::memset(&r, 0, sizeof r);
  cbSize = sizeof(tagIMAGEFILEINFO);
  dwRGBOrder = 1;
  m_fileName[0] = m_pattern[0] = m_extension[0] = '\0';
}

CImageFile::~CImageFile() {
  if (m_ownsFile) delete m_file;
  m_file = nullptr;
  m_ownsFile = 0;
}

void CImageFile::SetFileType(int32_t type) { nFileType = type; }

void CImageFile::SetDefaultExtension(const char* extension) {
  lstrcpynA(m_extension, extension ? extension : "", static_cast<int>(kNameSize));
}

CQelFile* CImageFile::EnsureFile() {
  if (!m_file) {
    m_file = new (std::nothrow) CQelFile();
    m_ownsFile = m_file ? 1 : 0;
  }
  return m_file;
}

int CImageFile::CreateFromImage(const char* path, CImageBase* image) {
  if (!image) return 0;
  return Create(path, image->GetWidth(), image->GetLength(), image->GetBitsPerSample(), image->GetSamplesPerPixel(),
                image->GetXResolution(), image->GetYResolution());
}

int CImageFile::Create(const char* pathPattern, int32_t width, int32_t length, int32_t bitsPerSample,
                       int32_t samplesPerPixel, int32_t xResolution, int32_t yResolution) {
  // The index starts at -1, so the first page is 0. It moves on even when no path is given or a
  // later step fails.
  ++m_pageIndex;
  lWidth = width;
  lHeight = length;
  lBps = bitsPerSample;
  lSpp = samplesPerPixel;
  lXResolution = xResolution;
  lYResolution = yResolution;
  if (!pathPattern) return 1;
  if (!EnsureFile()) return 0;
  lstrcpynA(m_pattern, pathPattern, static_cast<int>(kNameSize));
  if (!FormatFileNamePattern(pathPattern, m_multiPage ? m_fixedPageNumber : m_pageIndex, m_fileName, kNameSize))
    return 0;
  m_file->SetModeCreateAlways();
  return m_file->Open(m_fileName) ? 1 : 0;
}

int CImageFile::Reserved() { return 0; }

int CImageFile::Open(const char* path) {
  if (!EnsureFile()) return 0;
  m_file->SetModeOpenExisting();
  if (!path) return 1;
  // Reading needs no write access (read-only files and files others hold open read as well).
  m_file->SetAccessRead();
  HANDLE h = m_file->Open(path);
  return (h == nullptr || h == INVALID_HANDLE_VALUE) ? 0 : 1;
}

int CImageFile::ReadImage(CImageBase*) { return 0; }

int CImageFile::WriteImage(CImageBase*) { return 0; }

int CImageFile::Close() {
  if (m_ownsFile) {
    m_file->Close();
    delete m_file;
  }
  // A caller's file stays open; it is only forgotten.
  m_file = nullptr;
  m_ownsFile = 0;
  return 1;
}

namespace {

// Whatever way a call on a caller's file ends, the object does not keep that file.
class CallerFileScope {
 public:
  CallerFileScope(CQelFile*& held, int& owns, CQelFile* callers) : m_held(held), m_owns(owns), m_callers(callers) {}
  ~CallerFileScope() {
    // If the caller's file was null, EnsureFile may have put an owned one in its place. That one
    // stays held, because Close or the destructor still has to delete it.
    if (m_held == m_callers && !m_owns) m_held = nullptr;
  }

 private:
  CQelFile*& m_held;
  int& m_owns;
  CQelFile* m_callers;
};

}  // namespace

int CImageFile::WriteToFile(CQelFile* file, CImageBase* image) {
  // Releases a file still held from earlier use before m_file is overwritten; an owned one would
  // otherwise be lost.
  Close();
  m_file = file;
  m_ownsFile = 0;
  CallerFileScope scope(m_file, m_ownsFile, file);
  if (!CreateFromImage(nullptr, image)) return 0;
  if (!WriteImage(image)) return 0;
  return Close();
}

int CImageFile::Save(const char* path, CImageBase* image) {
  if (!CreateFromImage(path, image)) return 0;
  if (!WriteImage(image)) return 0;
  return Close();
}

int CImageFile::ReadFromFile(CQelFile* file, CImageBase* image) {
  Close();
  m_file = file;
  m_ownsFile = 0;
  CallerFileScope scope(m_file, m_ownsFile, file);
  if (!Open(nullptr) || !PrepareImage(image) || !ReadImage(image)) return 0;
  return Close();
}

int CImageFile::Load(const char* path, CImageBase* image) {
  if (!Open(path) || !PrepareImage(image) || !ReadImage(image)) return 0;
  return Close();
}

int CImageFile::SetProperty(int32_t, intptr_t) { return VDX_UNKNOWN; }

int CImageFile::GetProperty(int32_t, intptr_t*) { return VDX_UNKNOWN; }

int CImageFile::PrepareImage(CImageBase* image) {
  if (!image) return 0;
  if (lSpp == 3) dwRGBOrder = 0;
  // A line length of 0 asks for one worked out from the width, in whole 4-byte units: 100 pixels
  // of 3 x 8 bits are 2400 bits, (2400 + 31) / 32 = 75 units, 300 bytes. The 64-bit product keeps
  // large sizes from overflowing before the division.
  if (lSync == 0) {
    int64_t bits = static_cast<int64_t>(lBps) * lWidth * (lSpp == 3 ? 3 : 1);
    lSync = static_cast<int32_t>((bits + 31) / 32 * 4);
  }
  if (!image->Create(lWidth, lSync, lHeight, lBps, lSpp, dwRGBOrder)) return 0;
  image->SetResolution(lXResolution, lYResolution);
  return 1;
}

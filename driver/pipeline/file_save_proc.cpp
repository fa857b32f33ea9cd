/*
 * Saves the page images of a batch through a writer object whose library is bound at run time.
 * Value messages fill the save parameters; the start of a window creates the writer if there is
 * none, gives it the parameters and opens the output. Images are then written, the end of the page
 * closes the output, and the end of the batch deletes the writer. The stage is itself the library
 * binding, so the writer must be deleted while that binding is still in place.
 */
#include "file_save_proc.h"

#include <cstring>
#include <new>

#include "driver_module.h"
#include "image_file.h"
#include "image_view.h"
#include "vdx_error.h"
#include "vdx_log.h"
#include "vdx_status_codes.h"

namespace {

// Shared by all stages of the process. Setting a null module clears the override, and the library
// is again looked for beside the driver's module.
HMODULE g_writerModule = nullptr;
bool g_writerModuleSet = false;

}  // namespace

const char* const CImageFileInstance::kLibraryName = "QelOwIFile.dll";

CImageFileInstance::~CImageFileInstance() {
  // This reference is counted apart from the one the base class manages, so it has to be given
  // back here.
  if (m_kept) FreeLibrary(m_kept);
}

int CImageFileInstance::Load(HMODULE module) {
  // The early return leaves the entry points as they are, so m_bound must go back to 0 whenever
  // the library is freed.
  if (m_bound) return 1;
  if (!LoadBesideModule(module, kLibraryName)) return 0;
  m_create = reinterpret_cast<CreateFn>(GetProc("CreateImageFileClassObject"));
  m_delete = reinterpret_cast<DeleteFn>(GetProc("DeleteImageFileClassObject"));
  m_createComp = reinterpret_cast<CreateCompFn>(GetProc("CreateCompImageFileClassObject"));
  m_deleteComp = reinterpret_cast<DeleteFn>(GetProc("DeleteCompImageFileClassObject"));
  if (!m_create || !m_delete || !m_createComp || !m_deleteComp) {
    Free();
    return 0;
  }
  m_bound = 1;
  // The address of a bound function identifies its module, and with this flag alone the call adds
  // a reference. It is taken once; if that fails m_kept stays null and the binding still counts as
  // made.
  if (!m_kept &&
      !GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS, reinterpret_cast<LPCSTR>(reinterpret_cast<void*>(m_create)), &m_kept))
    m_kept = nullptr;
  return 1;
}

CImageFile* CImageFileInstance::CreateWriter(HMODULE module, int32_t fileType) {
  if (!Load(module)) return nullptr;
  CImageFile* writer = m_create(fileType);
  if (!writer) {
    // Clearing m_bound with the library makes the next window's Load bind again and keeps
    // DeleteWriter from calling an entry point in between.
    Free();
    m_bound = 0;
  }
  return writer;
}

void CImageFileInstance::DeleteWriter(CImageFile* writer) {
  if (m_bound && writer) m_delete(writer);
}

void CFileSaveProc::SetWriterModule(HMODULE module) {
  g_writerModule = module;
  g_writerModuleSet = module != nullptr;
}

CFileSaveProc::CFileSaveProc(VdxDriver* driver, CVdxMessageQueue* input, CVdxMessageQueue* output)
    : CVdxMessageProc(driver, input, output) {}

// The body runs before the base destructors, while the library that holds the writer's code is
// still bound.
CFileSaveProc::~CFileSaveProc() {
  if (m_writer) DeleteWriter(m_writer);  // a batch that never reached its end marker
}

CStr CFileSaveProc::MakePathPattern(const char* documentName, const char* extension) {
  CStr pattern(documentName ? documentName : "");
  // Only the last path component is searched, so a period in a folder name does not count: with
  // the extension "tif", "C:\a.b\scan" becomes "C:\a.b\scan.tif", while "C:\a\scan.x" stays as it
  // is.
  const char* last = std::strrchr(pattern, '\\');
  if (!std::strchr(last ? last : static_cast<const char*>(pattern), '.')) {
    CStr withExtension;
    const int n = pattern.GetLength();
    // A null or empty extension still adds the period: "scan" becomes "scan.".
    const int e = extension ? int(std::strlen(extension)) : 0;
    char* out = withExtension.GetBuffer(n + 1 + e);
    std::memcpy(out, static_cast<const char*>(pattern), size_t(n));
    out[n] = '.';
    if (e) std::memcpy(out + n + 1, extension, size_t(e));
    withExtension.ReleaseBuffer(n + 1 + e);
    return withExtension;
  }
  return pattern;
}

template <class Call>
void CFileSaveProc::RunWriter(Call call) {
  // Thrown codes and error objects pass on as they are.
  if (!call()) throw int(VDX_BADFILE);
}

int32_t CFileSaveProc::BatchStart(CVdxMessage*) {
  m_writer = nullptr;
  return 0;
}

int32_t CFileSaveProc::WindowStart(CVdxMessage* message) {
  // The writer is kept from window to window, so a changed file type takes effect only after
  // BatchFinish has deleted the writer.
  if (!m_writer) {
    m_writer = CreateWriter(g_writerModuleSet ? g_writerModule : GetDriverModule(), fileType);
    // File type 0 may go without a writer: the handlers then skip the saving. With another type
    // the missing writer is an error.
    if (fileType != 0 && !m_writer) throw int(VDX_NOTFINDMODULE);
  }
  if (m_writer) {
    // The properties are set anew for each window and before Create, so values received since the
    // last window apply to this one.
    m_writer->SetProperty(VDXP_JPEGQUALITY, jpegQuality);
    m_writer->SetProperty(VDXP_COMPRESSION, compression);
    m_writer->SetProperty(VDXP_MULTIPAGE_FILE, multiPage);
    m_writer->SetProperty(VDXP_SIDE, 0);
    const CStr pattern = MakePathPattern(documentName, m_writer->GetDefaultExtension());
    RunWriter([&] {
      return m_writer->Create(pattern, m_imageWidth, m_imageLength, m_bitsPerSample, m_samplesPerPixel,
                              m_xResolution, m_yResolution);
    });
  }
  // The message goes on only after Create has succeeded; a failure throws before the next stage
  // sees the window start. The result 1 goes with a message put on or deleted here, 0 with one
  // left to the caller.
  m_output->Put(message, INFINITE);
  return 1;
}

int32_t CFileSaveProc::ValImage(CVdxMessageImage* message) {
  if (m_writer) {
    CVdxImageView view(*message);
    RunWriter([&] { return m_writer->WriteImage(&view); });
  }
  return 0;
}

int32_t CFileSaveProc::PageFinish(CVdxMessage*) {
  if (m_writer) RunWriter([&] { return m_writer->Close(); });
  return 0;
}

int32_t CFileSaveProc::WindowFinish(CVdxMessage*) { return 0; }

int32_t CFileSaveProc::BatchFinish(CVdxMessage* message) {
  if (m_writer) {
    DeleteWriter(m_writer);
    // The null pointer makes the next window create a new writer and keeps the destructor from
    // deleting this one twice.
    m_writer = nullptr;
  }
  return CVdxMessageProc::BatchFinish(message);
}

int32_t CFileSaveProc::ValLong(CVdxMessageValLong* message) {
  const int32_t value = message->GetValue();
  switch (message->GetId()) {
    case VDXP_COMPRESSION: compression = value; break;
    case VDXP_FILETYPE: fileType = value; break;
    case VDXP_JPEGQUALITY: jpegQuality = value; break;
    case VDXP_MULTIPAGE_FILE: multiPage = value != 0 ? 1 : 0; break;
    default: return CVdxMessageProc::ValLong(message);
  }
  // The four save parameters end at this stage: their message is deleted and not put on the output
  // queue.
  delete message;
  return 1;
}

int32_t CFileSaveProc::ValStr(CVdxMessageStr* message) {
  switch (message->GetId()) {
    case VDXP_DOCUMENTNAME:
      documentName = static_cast<const char*>(message->GetText());
      delete message;
      return 1;
    case VDXP_MICRDATA:
      // The property takes the address of the text as an integer. Returning 0 leaves the message
      // alive, unlike the document name, which is consumed.
      if (m_writer) m_writer->SetProperty(VDXP_MICRDATA, reinterpret_cast<intptr_t>(static_cast<const char*>(message->GetText())));
      return 0;
    default: return CVdxMessageProc::ValStr(message);
  }
}

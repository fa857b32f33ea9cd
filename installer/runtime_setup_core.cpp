#include "runtime_setup_core.h"

#include <aclapi.h>
#include <sddl.h>
#include <shellapi.h>
#include <shlobj.h>

#include <cstring>
#include <vector>

namespace kt_installer {
namespace {

// The last error, or `fallback` when a call failed without setting one.
DWORD LastErrorOr(DWORD fallback) {
  DWORD e = GetLastError();
  return e ? e : fallback;
}

class Handle {
 public:
  explicit Handle(HANDLE h = INVALID_HANDLE_VALUE) : m_h(h) {}
  ~Handle() { Close(); }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  void Reset(HANDLE h) {
    Close();
    m_h = h;
  }
  void Close() {
    if (m_h != INVALID_HANDLE_VALUE && m_h != nullptr) CloseHandle(m_h);
    m_h = INVALID_HANDLE_VALUE;
  }
  bool Valid() const { return m_h != INVALID_HANDLE_VALUE && m_h != nullptr; }
  HANDLE Get() const { return m_h; }

 private:
  HANDLE m_h;
};

// True when the open file holds exactly `size` bytes equal to `data`.
bool HoldsExactly(HANDLE file, const BYTE* data, DWORD size, DWORD* error) {
  *error = 0;
  LARGE_INTEGER length;
  if (!GetFileSizeEx(file, &length)) {
    *error = LastErrorOr(ERROR_READ_FAULT);
    return false;
  }
  if (length.QuadPart != size) return false;
  std::vector<BYTE> chunk(64 * 1024);
  DWORD done = 0;
  while (done < size) {
    DWORD want = size - done < chunk.size() ? size - done : DWORD(chunk.size()), got = 0;
    if (!ReadFile(file, chunk.data(), want, &got, nullptr)) {
      *error = LastErrorOr(ERROR_READ_FAULT);
      return false;
    }
    if (got == 0 || memcmp(chunk.data(), data + done, got) != 0) return false;
    done += got;
  }
  return true;
}

// Writes the installer resource to `target`, then opens it again for reading while denying
// writes and deletion, and checks that it holds the resource's bytes. On success `guard` keeps
// the file as written until the installer has started.
DWORD ExtractFile(const RuntimeSetupContext& c, const std::wstring& target, Handle* guard) {
  SetLastError(0);
  HRSRC found = FindResourceW(c.resources, MAKEINTRESOURCEW(kInstallerResourceId), kInstallerResourceType);
  if (!found) return LastErrorOr(ERROR_RESOURCE_DATA_NOT_FOUND);
  DWORD size = SizeofResource(c.resources, found);
  if (size == 0) return LastErrorOr(ERROR_RESOURCE_DATA_NOT_FOUND);
  HGLOBAL loaded = LoadResource(c.resources, found);
  const BYTE* data = loaded ? static_cast<const BYTE*>(LockResource(loaded)) : nullptr;
  if (!data) return LastErrorOr(ERROR_RESOURCE_DATA_NOT_FOUND);

  {
    Handle out(CreateFileW(target.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_ARCHIVE,
                           nullptr));
    if (!out.Valid()) return LastErrorOr(ERROR_CANNOT_MAKE);
    DWORD written = 0;
    if (!WriteFile(out.Get(), data, size, &written, nullptr)) return LastErrorOr(ERROR_WRITE_FAULT);
    if (written != size) return ERROR_WRITE_FAULT;
  }
  if (c.afterWrite) c.afterWrite(target);

  // The folder may be writable by others: what runs is what was just written, or nothing.
  guard->Reset(CreateFileW(target.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!guard->Valid()) return LastErrorOr(ERROR_OPEN_FAILED);
  DWORD error = 0;
  if (!HoldsExactly(guard->Get(), data, size, &error)) {
    guard->Close();
    return error ? error : ERROR_FILE_INVALID;
  }
  return 0;
}

// An access list that lets only the current user and the administrators in, not inherited from
// the parent folder.
class PrivateFolderSecurity {
 public:
  DWORD Init() {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return LastErrorOr(ERROR_ACCESS_DENIED);
    Handle owner(token);
    DWORD need = 0;
    GetTokenInformation(token, TokenUser, nullptr, 0, &need);
    if (need == 0) return LastErrorOr(ERROR_INVALID_SID);
    m_user.resize(need);
    if (!GetTokenInformation(token, TokenUser, m_user.data(), need, &need)) return LastErrorOr(ERROR_INVALID_SID);
    PSID user = reinterpret_cast<TOKEN_USER*>(m_user.data())->User.Sid;
    DWORD adminSize = SECURITY_MAX_SID_SIZE;
    m_admins.resize(adminSize);
    if (!CreateWellKnownSid(WinBuiltinAdministratorsSid, nullptr, m_admins.data(), &adminSize))
      return LastErrorOr(ERROR_INVALID_SID);
    DWORD aclSize = sizeof(ACL) + 2 * (sizeof(ACCESS_ALLOWED_ACE) - sizeof(DWORD)) + GetLengthSid(user) +
                    GetLengthSid(m_admins.data());
    m_acl.resize(aclSize);
    PACL acl = reinterpret_cast<PACL>(m_acl.data());
    const DWORD inherit = OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE;
    if (!InitializeAcl(acl, aclSize, ACL_REVISION) ||
        !AddAccessAllowedAceEx(acl, ACL_REVISION, inherit, FILE_ALL_ACCESS, user) ||
        !AddAccessAllowedAceEx(acl, ACL_REVISION, inherit, FILE_ALL_ACCESS, m_admins.data()) ||
        !InitializeSecurityDescriptor(&m_sd, SECURITY_DESCRIPTOR_REVISION) ||
        !SetSecurityDescriptorDacl(&m_sd, TRUE, acl, FALSE) ||
        !SetSecurityDescriptorControl(&m_sd, SE_DACL_PROTECTED, SE_DACL_PROTECTED))
      return LastErrorOr(ERROR_INVALID_ACL);
    m_attributes.nLength = sizeof m_attributes;
    m_attributes.lpSecurityDescriptor = &m_sd;
    m_attributes.bInheritHandle = FALSE;
    return 0;
  }
  SECURITY_ATTRIBUTES* Attributes() { return &m_attributes; }

 private:
  std::vector<BYTE> m_user, m_admins, m_acl;
  SECURITY_DESCRIPTOR m_sd{};
  SECURITY_ATTRIBUTES m_attributes{};
};

// The current user's SID, in `buffer`; null when it cannot be read.
PSID CurrentUserSid(std::vector<BYTE>* buffer) {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return nullptr;
  Handle owner(token);
  DWORD need = 0;
  GetTokenInformation(token, TokenUser, nullptr, 0, &need);
  if (need == 0) return nullptr;
  buffer->resize(need);
  if (!GetTokenInformation(token, TokenUser, buffer->data(), need, &need)) return nullptr;
  return reinterpret_cast<TOKEN_USER*>(buffer->data())->User.Sid;
}

// Starts the installer and waits for it; `guard` is released once it has started.
DWORD StartInstaller(const std::wstring& file, const std::wstring& parameters, int show, Handle* guard) {
  // The parameters are passed whole or not at all: the command line ("file" parameters) must fit
  // in the 32767 characters a process gets, with its terminating null (some shells would cut it).
  if (file.size() + 3 + parameters.size() > kMaxCommandLine) {
    guard->Close();
    return ERROR_FILENAME_EXCED_RANGE;
  }
  SHELLEXECUTEINFOW info{};
  info.cbSize = sizeof info;
  // No error box of the system's own: a failed start ends silently with the error code.
  info.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_FLAG_NO_UI;
  info.lpFile = file.c_str();
  info.lpParameters = parameters.c_str();
  info.nShow = show;
  SetLastError(0);
  BOOL started = ShellExecuteExW(&info);
  DWORD error = started ? 0 : LastErrorOr(ERROR_BAD_FORMAT);
  guard->Close();
  if (!started) return error;
  if (!info.hProcess) return ERROR_INVALID_HANDLE;  // started without a process to wait for
  Handle process(info.hProcess);
  WaitForSingleObject(process.Get(), INFINITE);
  DWORD code = 0;
  if (!GetExitCodeProcess(process.Get(), &code)) return LastErrorOr(ERROR_INVALID_HANDLE);
  return code;
}

}  // namespace

std::wstring ExtractErrorText(DWORD code) {
  wchar_t hex[16];
  swprintf(hex, 16, L"%08x", static_cast<unsigned>(code));
  wchar_t* message = nullptr;
  DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                           nullptr, code, 0, reinterpret_cast<LPWSTR>(&message), 0, nullptr);
  std::wstring text = L"ExtractFile Error!\r\n";
  if (n && message)
    text += std::wstring(message, n) + L" : " + hex;
  else
    text += std::wstring(L"ERRORCODE : ") + hex;
  if (message) LocalFree(message);
  return text;
}

DWORD CommonAppDataFolder(std::wstring* folder) {
  HMODULE shell = LoadLibraryW(L"Shell32.dll");
  if (!shell) return LastErrorOr(ERROR_MOD_NOT_FOUND);
  using Fn = BOOL(WINAPI*)(HWND, LPWSTR, int, BOOL);
  auto fn = reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(shell, "SHGetSpecialFolderPathW")));
  DWORD error = 0;
  if (!fn) {
    error = LastErrorOr(ERROR_PROC_NOT_FOUND);
  } else {
    wchar_t path[MAX_PATH] = L"";
    SetLastError(0);
    if (fn(nullptr, path, CSIDL_COMMON_APPDATA, FALSE) && path[0])
      *folder = path;
    else
      error = LastErrorOr(ERROR_PATH_NOT_FOUND);
  }
  FreeLibrary(shell);
  return error;
}

bool IsTrustedOwner(PSID owner, PSID currentUser) {
  if (!owner || !IsValidSid(owner)) return false;
  if (currentUser && IsValidSid(currentUser) && EqualSid(owner, currentUser)) return true;
  if (IsWellKnownSid(owner, WinBuiltinAdministratorsSid) || IsWellKnownSid(owner, WinLocalSystemSid)) return true;
  PSID installerService = nullptr;
  if (!ConvertStringSidToSidW(L"S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464", &installerService))
    return false;
  const bool same = EqualSid(owner, installerService) != FALSE;
  LocalFree(installerService);
  return same;
}

DWORD CheckCompanyFolder(const std::wstring& path) {
  Handle folder(CreateFileW(path.c_str(), READ_CONTROL | FILE_READ_ATTRIBUTES,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                            FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!folder.Valid()) return LastErrorOr(ERROR_PATH_NOT_FOUND);
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(folder.Get(), &info)) return LastErrorOr(ERROR_PATH_NOT_FOUND);
  if (!(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) return ERROR_DIRECTORY;
  if (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) return ERROR_INVALID_OWNER;
  PSID owner = nullptr;
  PSECURITY_DESCRIPTOR sd = nullptr;
  DWORD e = GetSecurityInfo(folder.Get(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr,
                            nullptr, &sd);
  if (e) return e;
  std::vector<BYTE> user;
  const bool trusted = IsTrustedOwner(owner, CurrentUserSid(&user));
  LocalFree(sd);
  return trusted ? 0 : ERROR_INVALID_OWNER;
}

DWORD MakeWorkingFolder(const std::wstring& base, unsigned firstUnique, std::wstring* folder) {
  folder->clear();
  std::wstring company = base + L"\\Brenvik Electronics";
  DWORD attr = GetFileAttributesW(company.c_str());
  if (attr == INVALID_FILE_ATTRIBUTES || !(attr & FILE_ATTRIBUTE_DIRECTORY)) {
    if (!CreateDirectoryW(company.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS)
      return LastErrorOr(ERROR_CANNOT_MAKE);
  }
  // Made or found: another user's folder (or a link elsewhere) would let that user rename or
  // replace the working folder after it was made.
  if (DWORD e = CheckCompanyFolder(company)) return e;
  PrivateFolderSecurity security;
  if (DWORD e = security.Init()) return e;
  // Every user can write here: the folder is made in one step that fails when the name exists in
  // any form (file, folder, link), and then the next name is tried.
  unsigned start = firstUnique ? firstUnique : GetTickCount();
  for (unsigned i = 0; i < 0x10000; ++i) {
    unsigned n = (start + i) & 0xFFFF;
    if (n == 0) continue;
    wchar_t name[16];
    swprintf(name, 16, L"IXP%X.TMP", n);
    std::wstring path = company + L"\\" + name;
    if (CreateDirectoryW(path.c_str(), security.Attributes())) {
      *folder = path;
      return 0;
    }
    DWORD e = GetLastError();
    if (e != ERROR_ALREADY_EXISTS && e != ERROR_FILE_EXISTS) return e ? e : ERROR_CANNOT_MAKE;
  }
  return ERROR_FILE_EXISTS;
}

std::wstring InstallerParameters(const std::wstring& workingFolder, const std::wstring& commandLine) {
  if (workingFolder.empty()) return commandLine;
  return L"/T:\"" + workingFolder + L"\" " + commandLine;
}

DWORD RunRuntimeSetup(const RuntimeSetupContext& c) {
  std::wstring target;
  size_t slash = c.programPath.find_last_of(L'\\');
  if (slash != std::wstring::npos) target = c.programPath.substr(0, slash) + L"\\" + kInstallerFileName;

  Handle guard;
  DWORD error = target.empty() ? DWORD(ERROR_BAD_PATHNAME) : ExtractFile(c, target, &guard);
  if (error) {
    if (c.showMessage) c.showMessage(ExtractErrorText(error));
    return error;
  }

  std::wstring base, folder;
  if (c.commonAppData && c.commonAppData(&base) == 0 && MakeWorkingFolder(base, c.firstUnique, &folder) != 0)
    folder.clear();

  if (c.beforeStart) c.beforeStart(target);
  return StartInstaller(target, InstallerParameters(folder, c.commandLine), c.show, &guard);
}

}  // namespace kt_installer

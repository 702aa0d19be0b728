// Opening the log file on Windows: never through a reparse point, only a
// regular disk file, append-only, and a new file readable by its owner only.
#include <vector>

#include "platform/file.h"
#include "platform/win32/windows_api.h"

namespace jex::platform {

namespace {

// A security descriptor whose DACL admits the process's user alone, with
// inheritance from the folder blocked (the folder may admit everyone).
class OwnerOnlySecurity {
 public:
  OwnerOnlySecurity() {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
      CaptureLastError();
      return;
    }
    DWORD size = 0;
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    user_.resize(size);
    const bool known = size > 0 && GetTokenInformation(token, TokenUser, user_.data(), size, &size);
    if (!known) CaptureLastError();
    ::CloseHandle(token);
    if (!known) return;
    PSID sid = reinterpret_cast<TOKEN_USER*>(user_.data())->User.Sid;
    acl_.resize(sizeof(ACL) + sizeof(ACCESS_ALLOWED_ACE) + GetLengthSid(sid));
    auto* acl = reinterpret_cast<ACL*>(acl_.data());
    if (!InitializeAcl(acl, static_cast<DWORD>(acl_.size()), ACL_REVISION) ||
        !AddAccessAllowedAce(acl, ACL_REVISION, FILE_ALL_ACCESS, sid) ||
        !InitializeSecurityDescriptor(&descriptor_, SECURITY_DESCRIPTOR_REVISION) ||
        !SetSecurityDescriptorDacl(&descriptor_, TRUE, acl, FALSE) ||
        !SetSecurityDescriptorControl(&descriptor_, SE_DACL_PROTECTED, SE_DACL_PROTECTED)) {
      CaptureLastError();
      return;
    }
    attributes_.nLength = sizeof attributes_;
    attributes_.lpSecurityDescriptor = &descriptor_;
    attributes_.bInheritHandle = FALSE;
    ready_ = true;
  }
  OwnerOnlySecurity(const OwnerOnlySecurity&) = delete;
  OwnerOnlySecurity& operator=(const OwnerOnlySecurity&) = delete;

  // Null when the descriptor could not be made (the error is captured).
  SECURITY_ATTRIBUTES* attributes() { return ready_ ? &attributes_ : nullptr; }

 private:
  std::vector<unsigned char> user_;
  std::vector<unsigned char> acl_;
  SECURITY_DESCRIPTOR descriptor_{};
  SECURITY_ATTRIBUTES attributes_{};
  bool ready_ = false;
};

bool IsRegularDiskFile(HANDLE file) {
  if (GetFileType(file) != FILE_TYPE_DISK) return false;
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(file, &info)) return false;
  const DWORD notRegular = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE;
  return (info.dwFileAttributes & notRegular) == 0;
}

}  // namespace

FileId OpenLogForAppend(const char16_t* path, bool empty) {
  if (!path || !*path) {
    SetLastError(kErrorPathNotFound);
    return -1;
  }
  OwnerOnlySecurity security;
  SECURITY_ATTRIBUTES* attributes = security.attributes();
  if (!attributes) return -1;
  // With only FILE_APPEND_DATA (no FILE_WRITE_DATA) every write goes to the end
  // of the file. FILE_FLAG_OPEN_REPARSE_POINT opens a symbolic link or junction
  // itself, which the check below then refuses, so its target is never touched.
  // Others may only read the file while it is open.
  const DWORD access = FILE_APPEND_DATA | FILE_READ_ATTRIBUTES | SYNCHRONIZE;
  HANDLE file = CreateFileW(AsWide(path), access, FILE_SHARE_READ, attributes, empty ? CREATE_ALWAYS : OPEN_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    CaptureLastError();
    return -1;
  }
  if (!IsRegularDiskFile(file)) {
    ::CloseHandle(file);
    SetLastError(kErrorAccessDenied);
    return -1;
  }
  return reinterpret_cast<FileId>(file);
}

}  // namespace jex::platform

// Files named by wide paths, on Win32 file handles. The sharing modes are those
// of the C library's file streams, and the log file lets others only read it.
#include <algorithm>
#include <cstring>
#include <vector>

// windows_api.h first: bcrypt.h needs <windows.h>.
#include "platform/win32/windows_api.h"
#include <bcrypt.h>

#include "platform/file.h"
#include "platform/unique_name.h"

namespace jex::platform {

namespace {

// A FileId is the file's HANDLE; -1 is INVALID_HANDLE_VALUE, ((HANDLE)(LONG_PTR)-1).
HANDLE AsHandle(FileId file) { return reinterpret_cast<HANDLE>(file); }

// ReadFile and WriteFile move at most 4 GiB less one byte per call.
constexpr size_t kMaxChunk = 0x40000000;

constexpr int kCreateAttempts = 100;

std::u16string RandomName() {
  UniqueNameBytes bytes;
  if (!BCRYPT_SUCCESS(BCryptGenRandom(nullptr, bytes, sizeof bytes, BCRYPT_USE_SYSTEM_PREFERRED_RNG)))
    FillUniqueNameBytes(bytes, GetTickCount64() ^ (static_cast<ULONGLONG>(GetCurrentProcessId()) << 40));
  return UniqueNameFromBytes(bytes);
}

// A plain file on a disk: not a directory, a link or another kind of reparse
// point, a device or a pipe.
bool IsRegularDiskFile(HANDLE file) {
  if (GetFileType(file) != FILE_TYPE_DISK) return false;
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(file, &info)) return false;
  return (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) == 0;
}

class Win32Files final : public FileSystem {
 public:
  FileId Open(const char16_t* path, FileMode mode) override {
    if (!path) {
      SetLastError(kErrorPathNotFound);
      return -1;
    }
    DWORD access = 0;
    DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE;
    DWORD disposition = OPEN_EXISTING;
    switch (mode) {
      case FileMode::Read: access = GENERIC_READ; break;
      case FileMode::Write: access = GENERIC_WRITE; disposition = CREATE_ALWAYS; break;
      case FileMode::ReadUpdate: access = GENERIC_READ | GENERIC_WRITE; break;
      case FileMode::LogCreate:
        access = GENERIC_READ | GENERIC_WRITE;
        share = FILE_SHARE_READ;
        disposition = CREATE_ALWAYS;
        break;
      case FileMode::ReadNoLink: access = GENERIC_READ; break;
    }
    // FILE_FLAG_OPEN_REPARSE_POINT opens a link (or any other reparse point)
    // itself instead of what it points to, so that it can be refused below.
    const DWORD flags =
        FILE_ATTRIBUTE_NORMAL | (mode == FileMode::ReadNoLink ? FILE_FLAG_OPEN_REPARSE_POINT : DWORD{0});
    HANDLE file = CreateFileW(AsWide(path), access, share, nullptr, disposition, flags, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
      CaptureLastError();
      return -1;
    }
    if (mode == FileMode::ReadNoLink && !IsRegularDiskFile(file)) {
      BY_HANDLE_FILE_INFORMATION info{};
      const bool link = GetFileInformationByHandle(file, &info) && (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT);
      CloseHandle(file);
      SetLastError(link ? kErrorStoppedOnSymlink : kErrorAccessDenied);
      return -1;
    }
    return reinterpret_cast<FileId>(file);
  }

  int64_t Read(FileId file, void* buffer, size_t size) override {
    DWORD count = 0;
    if (!ReadFile(AsHandle(file), buffer, static_cast<DWORD>(std::min(size, kMaxChunk)), &count, nullptr)) {
      CaptureLastError();
      return -1;
    }
    return count;
  }

  bool Write(FileId file, const void* data, size_t size) override {
    auto bytes = static_cast<const char*>(data);
    while (size > 0) {
      DWORD count = 0;
      if (!WriteFile(AsHandle(file), bytes, static_cast<DWORD>(std::min(size, kMaxChunk)), &count, nullptr)) {
        CaptureLastError();
        return false;
      }
      if (count == 0) {
        SetLastError(kErrorWriteFault);
        return false;
      }
      bytes += count;
      size -= count;
    }
    return true;
  }

  int64_t Size(FileId file) override {
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(AsHandle(file), &size)) {
      CaptureLastError();
      return -1;
    }
    return size.QuadPart;
  }

  bool Seek(FileId file, int64_t offset) override { return MoveTo(file, offset, FILE_BEGIN); }
  bool SeekEnd(FileId file) override { return MoveTo(file, 0, FILE_END); }

  bool Close(FileId file) override {
    if (!CloseHandle(AsHandle(file))) {
      CaptureLastError();
      return false;
    }
    return true;
  }

  bool Move(const char16_t* from, const char16_t* to) override {
    if (!from || !to) {
      SetLastError(kErrorPathNotFound);
      return false;
    }
    if (!MoveFileExW(AsWide(from), AsWide(to), MOVEFILE_REPLACE_EXISTING | MOVEFILE_COPY_ALLOWED)) {
      CaptureLastError();
      return false;
    }
    return true;
  }

  bool Remove(const char16_t* path) override {
    if (!path) {
      SetLastError(kErrorPathNotFound);
      return false;
    }
    if (!DeleteFileW(AsWide(path))) {
      CaptureLastError();
      return false;
    }
    return true;
  }

  FileId CreateUnique(const char16_t* prefix, std::u16string* path) override {
    for (int attempt = 0; attempt < kCreateAttempts; ++attempt) {
      *path = prefix ? prefix : u"";
      *path += RandomName();
      // CREATE_NEW refuses any name that exists, a link included, and
      // FILE_FLAG_OPEN_REPARSE_POINT keeps a reparse point from being
      // followed. Others may read the file meanwhile, not write, rename or
      // delete it; DELETE access lets the handle itself be renamed or removed.
      HANDLE file = CreateFileW(AsWide(path->c_str()), GENERIC_READ | GENERIC_WRITE | DELETE, FILE_SHARE_READ,
                                nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
      if (file == INVALID_HANDLE_VALUE) {
        DWORD error = ::GetLastError();
        if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS) continue;
        SetLastError(error);
        return -1;
      }
      if (!IsRegularDiskFile(file)) {
        CloseHandle(file);
        SetLastError(kErrorAccessDenied);
        return -1;
      }
      return reinterpret_cast<FileId>(file);
    }
    SetLastError(ERROR_FILE_EXISTS);
    return -1;
  }

  bool MoveOpen(FileId file, const char16_t*, const char16_t* to) override {
    if (!to) {
      SetLastError(kErrorPathNotFound);
      return false;
    }
    size_t length = 0;
    while (to[length]) ++length;
    // The handle is renamed: whatever meanwhile stands at the name it was
    // made under is not what moves.
    std::vector<unsigned char> buffer(sizeof(FILE_RENAME_INFO) + length * sizeof(wchar_t));
    auto* info = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
    info->ReplaceIfExists = TRUE;
    info->RootDirectory = nullptr;
    info->FileNameLength = static_cast<DWORD>(length * sizeof(wchar_t));
    std::memcpy(info->FileName, to, length * sizeof(wchar_t));
    if (!SetFileInformationByHandle(AsHandle(file), FileRenameInfo, info, static_cast<DWORD>(buffer.size()))) {
      CaptureLastError();
      return false;
    }
    return true;
  }

  bool RemoveOpen(FileId file, const char16_t*) override {
    FILE_DISPOSITION_INFO info{};
    info.DeleteFile = TRUE;
    if (!SetFileInformationByHandle(AsHandle(file), FileDispositionInfo, &info, sizeof info)) {
      CaptureLastError();
      return false;
    }
    return true;
  }

  // A new file has taken its folder's access rights already.
  bool CopyAccess(FileId, FileId) override { return true; }

 private:
  static bool MoveTo(FileId file, int64_t offset, DWORD method) {
    LARGE_INTEGER distance{};
    distance.QuadPart = offset;
    if (!SetFilePointerEx(AsHandle(file), distance, nullptr, method)) {
      CaptureLastError();
      return false;
    }
    return true;
  }
};

FileSystem* installedFiles = nullptr;

}  // namespace

// Made on first use and never destroyed: files that static objects close at
// exit (the log) still find it.
FileSystem& NativeFiles() {
  static FileSystem* native = new Win32Files;
  return *native;
}
FileSystem& Files() { return installedFiles ? *installedFiles : NativeFiles(); }
void SetFileSystemForTesting(FileSystem* files) { installedFiles = files; }
bool OpenFilesCanBeReplaced() { return false; }

}  // namespace jex::platform

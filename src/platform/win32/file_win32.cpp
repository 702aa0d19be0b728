// Files named by wide paths, on Win32 file handles. The sharing modes are those
// of the C library's file streams, and the log file lets others only read it.
#include <algorithm>

#include "platform/file.h"
#include "platform/win32/windows_api.h"

namespace jex::platform {

namespace {

// A FileId is the file's HANDLE; -1 is INVALID_HANDLE_VALUE, ((HANDLE)(LONG_PTR)-1).
HANDLE AsHandle(FileId file) { return reinterpret_cast<HANDLE>(file); }

// ReadFile and WriteFile move at most 4 GiB less one byte per call.
constexpr size_t kMaxChunk = 0x40000000;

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
    }
    HANDLE file = CreateFileW(AsWide(path), access, share, nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
      CaptureLastError();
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

}  // namespace jex::platform

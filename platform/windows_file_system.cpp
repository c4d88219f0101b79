// The real file system on Windows: file handles read and written at explicit
// offsets, names taken in the ANSI code page as the console hands them over.
#include <windows.h>

#include <cstdint>
#include <string>

#include "platform/file_system.h"

namespace platform {

namespace {

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
constexpr DWORD kLargestTransfer = 1u << 30;

OVERLAPPED at_offset(std::uint64_t pos) {
  OVERLAPPED where{};
  where.Offset = static_cast<DWORD>(pos & 0xFFFFFFFFu);
  where.OffsetHigh = static_cast<DWORD>(pos >> 32);
  return where;
}

struct HandleInfo {
  bool ok = false;
  bool regular = false;
  bool read_only = false;
  std::uint64_t size = 0;
  FileIdentity identity;
  DWORD links = 0;
};

HandleInfo inspect(HANDLE handle) {
  HandleInfo result;
  BY_HANDLE_FILE_INFORMATION info{};
  if (GetFileType(handle) != FILE_TYPE_DISK || !GetFileInformationByHandle(handle, &info)) return result;
  result.ok = true;
  result.regular = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
  result.read_only = (info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0;
  result.size = (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  result.identity = {info.dwVolumeSerialNumber,
                     (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
  result.links = info.nNumberOfLinks;
  return result;
}

class WindowsFile : public File {
 public:
  explicit WindowsFile(HANDLE handle) : handle_(handle) {}
  ~WindowsFile() override { close(); }

  std::size_t read_at(std::uint64_t pos, void* out, std::size_t count, bool& error) override {
    std::size_t done = 0;
    while (done < count) {
      OVERLAPPED where = at_offset(pos + done);
      const DWORD want = static_cast<DWORD>(count - done < kLargestTransfer ? count - done : kLargestTransfer);
      DWORD got = 0;
      if (!ReadFile(handle_, static_cast<char*>(out) + done, want, &got, &where)) {
        if (GetLastError() != ERROR_HANDLE_EOF) error = true;
        break;
      }
      if (got == 0) break;
      done += got;
    }
    return done;
  }

  bool write_at(std::uint64_t pos, const void* data, std::size_t count) override {
    std::size_t done = 0;
    while (done < count) {
      OVERLAPPED where = at_offset(pos + done);
      const DWORD want = static_cast<DWORD>(count - done < kLargestTransfer ? count - done : kLargestTransfer);
      DWORD put = 0;
      if (!WriteFile(handle_, static_cast<const char*>(data) + done, want, &put, &where) || put == 0)
        return false;
      done += put;
    }
    return true;
  }

  FileStatus status() override {
    const HandleInfo info = inspect(handle_);
    FileStatus result;
    if (!info.ok) {
      result.kind = FileKind::unknown;
      return result;
    }
    result.kind = info.regular ? FileKind::regular : FileKind::folder;
    result.size = info.size;
    result.identity = info.identity;
    result.permissions = info.read_only ? 0444 : 0666;
    return result;
  }

  // Windows has no permission bits to carry over; a read-only image is
  // refused before it would be replaced.
  bool set_permissions(std::uint32_t) override { return true; }

  bool sync() override { return FlushFileBuffers(handle_) != 0; }

  bool close() override {
    if (handle_ == INVALID_HANDLE_VALUE) return true;
    const BOOL closed = CloseHandle(handle_);
    handle_ = INVALID_HANDLE_VALUE;
    return closed != 0;
  }

 private:
  HANDLE handle_;
};

// Keeps the handle only when it is a regular file on a disk: not a folder,
// not a device such as CON or NUL, not a pipe (and, given `same_as`, that
// very file).
std::unique_ptr<File> keep_regular(HANDLE handle, const FileIdentity* same_as = nullptr) {
  if (handle == INVALID_HANDLE_VALUE) return nullptr;
  const HandleInfo info = inspect(handle);
  if (!info.ok || !info.regular || (same_as != nullptr && info.identity != *same_as)) {
    CloseHandle(handle);
    return nullptr;
  }
  return std::make_unique<WindowsFile>(handle);
}

class WindowsFileSystem : public FileSystem {
 public:
  std::unique_ptr<File> open_for_reading(const std::string& name) override {
    if (status(name).kind != FileKind::regular) return nullptr;
    return keep_regular(CreateFileA(name.c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr));
  }

  std::unique_ptr<File> open_seen(const std::string& name, const FileStatus& seen) override {
    if (seen.kind != FileKind::regular) return nullptr;
    return keep_regular(CreateFileA(name.c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr),
                        &seen.identity);
  }

  std::unique_ptr<File> create_through(const std::string& name) override {
    const FileKind kind = status(name).kind;
    if (kind != FileKind::regular && kind != FileKind::missing) return nullptr;
    return keep_regular(CreateFileA(name.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                    CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  }

  std::unique_ptr<File> create_fresh(const std::string& name) override {
    const FileStatus found = status(name);
    if (found.kind == FileKind::folder && !found.is_link) return nullptr;
    bool plain = found.kind == FileKind::regular && !found.is_link;
    if (plain) {
      HANDLE probe = CreateFileA(name.c_str(), 0, kShareAll, nullptr, OPEN_EXISTING,
                                 FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
      if (probe != INVALID_HANDLE_VALUE) {
        plain = inspect(probe).links <= 1;
        CloseHandle(probe);
      }
    }
    if (plain)
      return keep_regular(CreateFileA(name.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                      TRUNCATE_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    // A link or a file with other names: the name alone goes.
    if ((found.exists() || found.is_link) && !DeleteFileA(name.c_str())) return nullptr;
    return keep_regular(CreateFileA(name.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                                    FILE_ATTRIBUTE_NORMAL, nullptr));
  }

  FileStatus status(const std::string& name) override {
    FileStatus result;
    const DWORD attributes = GetFileAttributesA(name.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
      const DWORD error = GetLastError();
      // Device names such as NUL have no attributes but do open.
      HANDLE device = CreateFileA(name.c_str(), 0, kShareAll, nullptr, OPEN_EXISTING, 0, nullptr);
      if (device != INVALID_HANDLE_VALUE) {
        result.kind = FileKind::special;
        CloseHandle(device);
      } else if (error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND && error != ERROR_INVALID_NAME) {
        result.kind = FileKind::unknown;
      }
      return result;
    }
    result.is_link = (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
    HANDLE handle = CreateFileA(name.c_str(), 0, kShareAll, nullptr, OPEN_EXISTING,
                                FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
      if (!result.is_link) result.kind = (attributes & FILE_ATTRIBUTE_DIRECTORY) ? FileKind::folder : FileKind::special;
      return result;
    }
    const HandleInfo info = inspect(handle);
    CloseHandle(handle);
    if (!info.ok)
      result.kind = FileKind::special;
    else if (!info.regular)
      result.kind = FileKind::folder;
    else
      result.kind = FileKind::regular;
    result.size = info.regular ? info.size : 0;
    result.identity = info.identity;
    result.permissions = info.read_only ? 0444 : 0666;
    return result;
  }

  // A symbolic link is followed by asking the system for the path of the
  // file it leads to; a name that is no link, or one that leads nowhere
  // yet, is its own final name.
  std::string final_name(const std::string& name) override {
    const DWORD attributes = GetFileAttributesA(name.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) return name;
    HANDLE handle = CreateFileA(name.c_str(), 0, kShareAll, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return std::string();
    std::string path(MAX_PATH, '\0');
    DWORD length = GetFinalPathNameByHandleA(handle, path.data(), static_cast<DWORD>(path.size()), FILE_NAME_NORMALIZED);
    if (length >= path.size()) {
      path.resize(length + 1);
      length = GetFinalPathNameByHandleA(handle, path.data(), static_cast<DWORD>(path.size()), FILE_NAME_NORMALIZED);
    }
    CloseHandle(handle);
    if (length == 0 || length >= path.size()) return std::string();
    path.resize(length);
    return path;
  }

  // Write-through: the rename is on the disk when the call returns.
  bool rename(const std::string& from, const std::string& to) override {
    return MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
  }

  bool remove(const std::string& name) override { return DeleteFileA(name.c_str()) != 0; }

  // The renames are written through already.
  bool sync_folder_of(const std::string&) override { return true; }
};

}  // namespace

FileSystem& real_file_system() {
  static WindowsFileSystem file_system;
  return file_system;
}

}  // namespace platform

// The real file system on Windows: names go to the system in UTF-16 through
// the wide (*W) calls, so a name in any language can be used. The programs
// hold names as bytes: UTF-8 when they are valid UTF-8 (the console's input
// is turned into UTF-8), in the ANSI code page otherwise, as older programs
// write names into pipes and into except.txt. Long paths take the \\?\ form.
// Files are read and written at explicit offsets through their handles.
#include <windows.h>
// After windows.h, which they need.
#include <aclapi.h>
#include <sddl.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/file_identity.h"
#include "platform/file_system.h"
#include "platform/name_rules.h"
#include "platform/system_error.h"

namespace platform {

namespace {

std::string narrow(const std::wstring& wide);

}  // namespace

SystemError system_error(unsigned long code) {
  SystemError error{Cause::other, {}};
  switch (code) {
    case ERROR_ACCESS_DENIED:
    case ERROR_PRIVILEGE_NOT_HELD:
      error.cause = Cause::not_allowed;
      break;
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_BAD_NETPATH:
    case ERROR_INVALID_DRIVE:
      error.cause = Cause::missing;
      break;
    case ERROR_DIRECTORY:
      error.cause = Cause::folder;
      break;
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_USER_MAPPED_FILE:
    case ERROR_UNABLE_TO_REMOVE_REPLACED:
      error.cause = Cause::in_use;
      break;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      error.cause = Cause::no_space;
      break;
    case ERROR_WRITE_PROTECT:
      error.cause = Cause::read_only_disk;
      break;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      error.cause = Cause::exists;
      break;
    default:
      break;
  }
  // The system's own text, in the user's language, without its line end
  // and final full stop.
  wchar_t* text = nullptr;
  const DWORD length =
      FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                     nullptr, static_cast<DWORD>(code), 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  if (length != 0 && text != nullptr) {
    std::wstring words(text, length);
    // The ideographic full stop (U+3002) ends a sentence in Japanese and
    // Chinese messages: the message gives its own stop.
    while (!words.empty() && (words.back() == L'\r' || words.back() == L'\n' || words.back() == L' ' ||
                              words.back() == L'.' || words.back() == L'\x3002'))
      words.pop_back();
    error.words = narrow(words);
  }
  if (text != nullptr) LocalFree(text);
  if (error.words.empty()) error.words = "system error " + std::to_string(code);
  return error;
}

namespace {

// The failure the system reports with `code`.
Status failed_with(DWORD code) { return Status::failed(system_error(code)); }
// The failure the system has just reported (GetLastError).
Status system_failure() { return failed_with(GetLastError()); }

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
constexpr DWORD kLargestTransfer = 1u << 30;
// Full paths this long or longer take the \\?\ form, which has no length
// limit.
constexpr std::size_t kLongPath = 240;
// How often, and how many milliseconds apart, putting the image in place is
// tried while another program holds the old one.
constexpr int kReplaceAttempts = 10;
constexpr DWORD kReplaceWait = 100;
// How often a name is created anew while other files keep taking it.
constexpr int kCreateAttempts = 8;

std::wstring widen(const std::string& name) {
  if (name.empty()) return std::wstring();
  const UINT code_page = is_valid_utf8(name) ? CP_UTF8 : CP_ACP;
  const int length = MultiByteToWideChar(code_page, 0, name.data(), static_cast<int>(name.size()), nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(length), L'\0');
  MultiByteToWideChar(code_page, 0, name.data(), static_cast<int>(name.size()), wide.data(), length);
  return wide;
}

std::string narrow(const std::wstring& wide) {
  if (wide.empty()) return std::string();
  const int length =
      WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr);
  std::string name(static_cast<std::size_t>(length), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), name.data(), length, nullptr, nullptr);
  return name;
}

// `path` made absolute by the system; empty when it cannot say.
std::wstring absolute(const std::wstring& path) {
  const DWORD needed = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
  if (needed == 0) return std::wstring();
  std::wstring full(needed, L'\0');
  full.resize(GetFullPathNameW(path.c_str(), needed, full.data(), nullptr));
  return full;
}

// An absolute path in the \\?\ form, which has no length limit; a network
// path takes the \\?\UNC\ form.
std::wstring long_form(const std::wstring& full) {
  if (full.starts_with(L"\\\\")) return L"\\\\?\\UNC\\" + full.substr(2);
  return L"\\\\?\\" + full;
}

// The path as the wide calls take it, whatever form the name was typed in:
// its plain form (platform/name_rules.h) made absolute by the system, so
// that a relative name is not held to MAX_PATH either, and given the long
// form (\\?\ before it) when the full path needs it. Every name is checked
// and opened through this one path.
std::wstring path_of(const std::string& name) {
  const std::wstring wide = widen(windows_plain_form(name));
  const std::wstring full = absolute(wide);
  if (full.empty()) return wide;
  return full.size() < kLongPath || full.starts_with(L"\\\\?\\") || full.starts_with(L"\\\\.\\") ? full
                                                                                                 : long_form(full);
}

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

// A folder where a file was wanted, or something that is no file on a disk.
Status not_regular(bool folder) {
  if (folder) return failed_with(ERROR_DIRECTORY);
  return Status::failed({Cause::special, "it is a device"});
}

// The file system of the volume numbered `volume`, that `handle` is on
// ("NTFS", "FAT32"), asked once per volume; empty when it cannot be told.
std::wstring file_system_of(HANDLE handle, std::uint64_t volume) {
  static std::map<std::uint64_t, std::wstring> known;
  const auto found = known.find(volume);
  if (found != known.end()) return found->second;
  wchar_t name[MAX_PATH + 1] = {};
  if (!GetVolumeInformationByHandleW(handle, nullptr, 0, nullptr, nullptr, nullptr, name, MAX_PATH + 1)) return {};
  return known.emplace(volume, name).first->second;
}

// The full path of the file `handle` is open on, in the \\?\ form the
// system gives; empty when it cannot be told.
std::wstring final_path_of(HANDLE handle) {
  std::wstring path(MAX_PATH, L'\0');
  const auto ask = [&] {
    return GetFinalPathNameByHandleW(handle, path.data(), static_cast<DWORD>(path.size()), FILE_NAME_NORMALIZED);
  };
  DWORD length = ask();
  if (length >= path.size()) {
    path.resize(length + 1);
    length = ask();
  }
  if (length == 0 || length >= path.size()) return {};
  path.resize(length);
  return path;
}

// Whether the file `handle` is open on is the one at `path` itself, not one
// a link there leads to; true when the system cannot tell. Windows reports
// its own links, but a Unix symbolic link under Wine is followed without
// being called a link, and only the final path shows it. The final path is
// compared with the final path of the name's folder and the name's own
// last part (its long form), so that a folder reached through a junction, a
// SUBST drive or a mapped network drive changes nothing.
bool is_file_at(HANDLE handle, const std::wstring& path) {
  const std::wstring final_path = final_path_of(handle);
  const std::size_t separator = path.find_last_of(L"\\/");
  if (final_path.empty() || separator == std::wstring::npos) return true;
  // The folder's final path, asked once for all the names in one folder.
  static std::wstring folder, folder_final;
  if (path.compare(0, separator + 1, folder) != 0) {
    HANDLE opened = CreateFileW(path.substr(0, separator + 1).c_str(), 0, kShareAll, nullptr, OPEN_EXISTING,
                                FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (opened == INVALID_HANDLE_VALUE) return true;
    folder = path.substr(0, separator + 1);
    folder_final = final_path_of(opened);
    CloseHandle(opened);
    if (!folder_final.empty() && !folder_final.ends_with(L'\\')) folder_final += L'\\';
  }
  if (folder_final.empty()) return true;
  const auto there = [&](const std::wstring& part) {
    const std::wstring expected = folder_final + part;
    return CompareStringOrdinal(final_path.c_str(), -1, expected.c_str(), -1, TRUE) == CSTR_EQUAL;
  };
  if (there(path.substr(separator + 1))) return true;
  // An 8.3 short name typed is its long one.
  std::wstring long_path(path.size() + MAX_PATH, L'\0');
  const DWORD length = GetLongPathNameW(path.c_str(), long_path.data(), static_cast<DWORD>(long_path.size()));
  if (length == 0 || length >= long_path.size()) return false;
  long_path.resize(length);
  return there(long_path.substr(long_path.find_last_of(L"\\/") + 1));
}

// What the system says of a link it follows without reporting it: such a
// name can be neither written through nor removed nor renamed without
// changing the file behind it.
constexpr const char* kHiddenLink = "it is a link to another file that cannot be changed here";

// On a volume without lasting file IDs: the identity of the handle's file
// by its final path, in upper case, as the volume ignores case. Left as it
// is when the path cannot be told.
void identify_by_path(HANDLE handle, FileIdentity& identity) {
  std::wstring path = final_path_of(handle);
  if (path.empty()) return;
  CharUpperBuffW(path.data(), static_cast<DWORD>(path.size()));
  identity = identity_of_path(identity.device, narrow(path));
}

// What an open handle is. Identity is the volume and the 128-bit file ID
// where the volume offers one (ReFS numbers files beyond 64 bits), else the
// 64-bit file index; on a volume whose IDs do not last, the final path.
HandleInfo inspect(HANDLE handle) {
  HandleInfo result;
  BY_HANDLE_FILE_INFORMATION info{};
  if (GetFileType(handle) != FILE_TYPE_DISK || !GetFileInformationByHandle(handle, &info)) return result;
  result.ok = true;
  result.regular = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
  result.read_only = (info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0;
  result.size = (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  result.identity = {info.dwVolumeSerialNumber,
                     (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow, 0};
  result.links = info.nNumberOfLinks;
  FILE_ID_INFO id{};
  if (GetFileInformationByHandleEx(handle, FileIdInfo, &id, sizeof id)) {
    std::uint64_t low = 0, high = 0;
    static_assert(sizeof id.FileId.Identifier == 16);
    for (int i = 7; i >= 0; --i) low = (low << 8) | id.FileId.Identifier[i];
    for (int i = 15; i >= 8; --i) high = (high << 8) | id.FileId.Identifier[i];
    result.identity = {id.VolumeSerialNumber, low, high};
  }
  const std::wstring file_system = file_system_of(handle, result.identity.device);
  if (!file_ids_last(narrow(file_system), result.identity.index, result.identity.index_high))
    identify_by_path(handle, result.identity);
  return result;
}

class WindowsFile : public File {
 public:
  explicit WindowsFile(HANDLE handle) : handle_(handle) {}
  ~WindowsFile() override { (void)close(); }  // a file dropped unclosed was given up on

  Result<std::size_t> read_at(std::uint64_t pos, void* out, std::size_t count) override {
    std::size_t done = 0;
    while (done < count) {
      OVERLAPPED where = at_offset(pos + done);
      const DWORD want = static_cast<DWORD>(count - done < kLargestTransfer ? count - done : kLargestTransfer);
      DWORD got = 0;
      if (!ReadFile(handle_, static_cast<char*>(out) + done, want, &got, &where)) {
        if (GetLastError() != ERROR_HANDLE_EOF) return system_failure();
        break;
      }
      if (got == 0) break;
      done += got;
    }
    return done;
  }

  Status write_at(std::uint64_t pos, const void* data, std::size_t count) override {
    std::size_t done = 0;
    while (done < count) {
      OVERLAPPED where = at_offset(pos + done);
      const DWORD want = static_cast<DWORD>(count - done < kLargestTransfer ? count - done : kLargestTransfer);
      DWORD put = 0;
      if (!WriteFile(handle_, static_cast<const char*>(data) + done, want, &put, &where)) return system_failure();
      if (put == 0) return failed_with(ERROR_DISK_FULL);
      done += put;
    }
    return {};
  }

  Result<FileStatus> status() override {
    const HandleInfo info = inspect(handle_);
    if (!info.ok) return system_failure();
    FileStatus result;
    result.kind = info.regular ? FileKind::regular : FileKind::folder;
    result.size = info.size;
    result.identity = info.identity;
    result.links = info.links;
    result.permissions = info.read_only ? 0444 : 0666;
    return result;
  }

  // Windows has no permission bits to carry over; a read-only file is
  // refused before it would be replaced.
  Status set_permissions(std::uint32_t) override { return {}; }

  // The old file's attributes (hidden, system, archive, not indexed) and
  // its creation time, set here as well as by ReplaceFileW, which carries
  // them with the access control and the streams as it puts the new file in
  // place (replace()), but not everywhere it is implemented. Its owner and
  // access control list are set here too: ReplaceFileW never keeps the
  // owner, and with REPLACEFILE_IGNORE_MERGE_ERRORS may drop the list
  // without failing, so the new file must hold both before it goes in. A
  // run that cannot give the new file the old one's owner (only an
  // administrator may give a file away) fails here, and the image is then
  // written in place, which keeps all of it.
  Status take_identity_of(const std::string& old_name, const FileStatus&) override {
    WIN32_FILE_ATTRIBUTE_DATA old{};
    if (!GetFileAttributesExW(path_of(old_name).c_str(), GetFileExInfoStandard, &old)) return system_failure();
    if (Status owned = take_security_of(path_of(old_name)); !owned.ok()) return owned;
    FILE_BASIC_INFO basic{};  // zero times stay as they are
    basic.CreationTime.LowPart = old.ftCreationTime.dwLowDateTime;
    basic.CreationTime.HighPart = static_cast<LONG>(old.ftCreationTime.dwHighDateTime);
    basic.FileAttributes = old.dwFileAttributes & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                                                   FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED);
    if (basic.FileAttributes == 0) basic.FileAttributes = FILE_ATTRIBUTE_NORMAL;
    if (!SetFileInformationByHandle(handle_, FileBasicInfo, &basic, sizeof basic)) return system_failure();
    return {};
  }

  Status set_size(std::uint64_t size) override {
    FILE_END_OF_FILE_INFO end{};
    end.EndOfFile.QuadPart = static_cast<LONGLONG>(size);
    if (!SetFileInformationByHandle(handle_, FileEndOfFileInfo, &end, sizeof end)) return system_failure();
    return {};
  }

  Status sync() override {
    if (!FlushFileBuffers(handle_)) return system_failure();
    return {};
  }

  Status close() override {
    if (handle_ == INVALID_HANDLE_VALUE) return {};
    const BOOL closed = CloseHandle(handle_);
    handle_ = INVALID_HANDLE_VALUE;
    if (!closed) return system_failure();
    return {};
  }

 private:
  // The owner and the access control list of the file at `old_path`, given
  // to this one where they differ, each through a second handle to this
  // same file (ReOpenFile) opened for that change alone, never through its
  // name: the handle that writes the file may not change either.
  Status take_security_of(const std::wstring& old_path) {
    constexpr SECURITY_INFORMATION kWhat = OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION;
    PSID old_owner = nullptr, new_owner = nullptr;
    PACL old_list = nullptr, new_list = nullptr;
    PSECURITY_DESCRIPTOR old_security = nullptr, new_security = nullptr;
    DWORD error = GetNamedSecurityInfoW(old_path.c_str(), SE_FILE_OBJECT, kWhat, &old_owner, nullptr, &old_list,
                                        nullptr, &old_security);
    if (error == ERROR_SUCCESS)
      error = GetSecurityInfo(handle_, SE_FILE_OBJECT, kWhat, &new_owner, nullptr, &new_list, nullptr, &new_security);
    const auto change = [&](DWORD access, SECURITY_INFORMATION what, PSID owner, PACL list) {
      HANDLE changer = ReOpenFile(handle_, access, kShareAll, 0);
      if (changer == INVALID_HANDLE_VALUE) return GetLastError();
      const DWORD changed = SetSecurityInfo(changer, SE_FILE_OBJECT, what, owner, nullptr, list, nullptr);
      CloseHandle(changer);
      return changed;
    };
    if (error == ERROR_SUCCESS && old_owner != nullptr && new_owner != nullptr && !EqualSid(old_owner, new_owner))
      error = change(WRITE_OWNER, OWNER_SECURITY_INFORMATION, old_owner, nullptr);
    if (error == ERROR_SUCCESS && !same_list(old_security, new_security)) {
      SECURITY_DESCRIPTOR_CONTROL control = 0;
      DWORD revision = 0;
      GetSecurityDescriptorControl(old_security, &control, &revision);
      // A list the old file kept from inheriting stays so; one that
      // inherits from the folder inherits from the same folder here.
      const SECURITY_INFORMATION how =
          DACL_SECURITY_INFORMATION |
          ((control & SE_DACL_PROTECTED) ? PROTECTED_DACL_SECURITY_INFORMATION : UNPROTECTED_DACL_SECURITY_INFORMATION);
      error = change(READ_CONTROL | WRITE_DAC, how, nullptr, old_list);
    }
    if (old_security != nullptr) LocalFree(old_security);
    if (new_security != nullptr) LocalFree(new_security);
    return error == ERROR_SUCCESS ? Status() : failed_with(error);
  }

  // Whether two security descriptors hold the same access control list, as
  // the system writes it out.
  static bool same_list(PSECURITY_DESCRIPTOR a, PSECURITY_DESCRIPTOR b) {
    const auto text_of = [](PSECURITY_DESCRIPTOR security) {
      LPWSTR text = nullptr;
      std::wstring result;
      if (ConvertSecurityDescriptorToStringSecurityDescriptorW(security, SDDL_REVISION_1, DACL_SECURITY_INFORMATION,
                                                               &text, nullptr)) {
        result = text;
        LocalFree(text);
      }
      return result;
    };
    const std::wstring first = text_of(a);
    return !first.empty() && first == text_of(b);
  }

  HANDLE handle_;
};

// Keeps the handle only when it is a regular file on a disk (and, given
// `same_as`, that very file; given `same_size`, of that size).
Result<std::unique_ptr<File>> keep_regular(HANDLE handle, const FileIdentity* same_as = nullptr,
                                           const std::uint64_t* same_size = nullptr) {
  if (handle == INVALID_HANDLE_VALUE) return system_failure();
  const HandleInfo info = inspect(handle);
  if (!info.ok || !info.regular || (same_as != nullptr && info.identity != *same_as) ||
      (same_size != nullptr && info.size != *same_size)) {
    const Status refused =
        !info.ok || !info.regular ? not_regular(info.ok) : Status::failed({Cause::other, "another file took its name"});
    CloseHandle(handle);
    return refused;
  }
  return std::unique_ptr<File>(std::make_unique<WindowsFile>(handle));
}

// Only symbolic links and junctions lead elsewhere; other reparse points
// (cloud placeholders, deduplicated files) are the files themselves.
bool is_link_tag(DWORD tag) { return tag == IO_REPARSE_TAG_SYMLINK || tag == IO_REPARSE_TAG_MOUNT_POINT; }

// The reparse tag of the name itself, read from its folder entry.
DWORD reparse_tag(const std::wstring& path) {
  WIN32_FIND_DATAW found{};
  HANDLE search = FindFirstFileExW(path.c_str(), FindExInfoBasic, &found, FindExSearchNameMatch, nullptr, 0);
  if (search == INVALID_HANDLE_VALUE) return 0;
  FindClose(search);
  return (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) ? found.dwReserved0 : 0;
}

// Why a file that status() found is not opened.
Status refuse_status(const FileStatus& found) {
  if (found.kind == FileKind::missing) return failed_with(ERROR_FILE_NOT_FOUND);
  return not_regular(found.kind == FileKind::folder);
}

// Opens a name only to look at it, following links or not.
HANDLE open_to_look(const std::wstring& path, bool follow) {
  return CreateFileW(path.c_str(), 0, kShareAll, nullptr, OPEN_EXISTING,
                     FILE_FLAG_BACKUP_SEMANTICS | (follow ? 0 : FILE_FLAG_OPEN_REPARSE_POINT), nullptr);
}

// Opens a name to read it, sharing it with every other user.
HANDLE open_to_read(const std::string& name) {
  return CreateFileW(path_of(name).c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                     nullptr);
}

// A folder is taken by a file in it that this run alone may open, deleted
// by the system when its last handle closes: when the run ends, however it
// ends. Taken twice by one run, the folder is held once.
constexpr const wchar_t* kFolderLockName = L"sidecarve-sidebind.lock";

struct HeldFolder {
  std::wstring lock_path;  // full, as GetFullPathNameW gives it
  // The folder itself, whatever spelling reached it; none when it could not
  // be opened to ask, and the lock file's path tells it instead.
  std::optional<FileIdentity> folder;
  HANDLE handle = INVALID_HANDLE_VALUE;
  unsigned holders = 0;
};
std::vector<HeldFolder> held_folders;

class WindowsFolderLock : public FolderLock {
 public:
  explicit WindowsFolderLock(std::wstring lock_path) : lock_path_(std::move(lock_path)) {}
  ~WindowsFolderLock() override {
    for (auto held = held_folders.begin(); held != held_folders.end(); ++held) {
      if (held->lock_path != lock_path_) continue;
      if (--held->holders == 0) {
        CloseHandle(held->handle);
        held_folders.erase(held);
      }
      return;
    }
  }
  WindowsFolderLock(const WindowsFolderLock&) = delete;
  WindowsFolderLock& operator=(const WindowsFolderLock&) = delete;

 private:
  std::wstring lock_path_;
};

// `leaf` in the folder that holds `name`.
std::wstring beside(const std::string& name, const wchar_t* leaf) {
  const std::wstring path = widen(name);
  const std::size_t end = path.find_last_of(L"/\\:");
  return end == std::wstring::npos ? std::wstring(leaf) : path.substr(0, end + 1) + leaf;
}

// The lock file's full path for the folder that holds `name`, the same for
// every form of the folder's name.
std::wstring folder_lock_path(const std::string& name) {
  return path_of(narrow(beside(windows_plain_form(name), kFolderLockName)));
}

// The identity of the folder that holds `name`: one folder reached through
// a link, a junction, a second drive letter (SUBST) or its 8.3 name is still
// one folder, which its path text does not show.
std::optional<FileIdentity> folder_identity(const std::string& name) {
  HANDLE handle = open_to_look(path_of(narrow(beside(windows_plain_form(name), L"."))), true);
  if (handle == INVALID_HANDLE_VALUE) return std::nullopt;
  const HandleInfo info = inspect(handle);
  CloseHandle(handle);
  if (!info.ok) return std::nullopt;
  return info.identity;
}

class WindowsFileSystem : public FileSystem {
 public:
  Result<std::unique_ptr<File>> open_for_reading(const std::string& name) override {
    const Result<FileStatus> found = status(name);
    if (!found.ok()) return found.status();
    if (found->kind != FileKind::regular) return refuse_status(*found);
    return keep_regular(open_to_read(name));
  }

  // A device is known by the name's plain form, as status() knows it: \\.\C:\x
  // is a file's name.
  Result<std::unique_ptr<File>> open_seen(const std::string& name, const FileStatus& seen) override {
    if (seen.kind != FileKind::regular || is_windows_device_name(name)) return refuse_status(seen);
    return keep_regular(open_to_read(name), &seen.identity, &seen.size);
  }

  // Shared with every other user, as the image's other names may be open.
  Result<std::unique_ptr<File>> open_in_place(const std::string& name, const FileStatus& seen) override {
    if (seen.kind != FileKind::regular || is_windows_device_name(name)) return refuse_status(seen);
    return keep_regular(CreateFileW(path_of(name).c_str(), GENERIC_WRITE, kShareAll, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_OPEN_REPARSE_POINT, nullptr),
                        &seen.identity);
  }

  // A new file takes its folder's access control, as every new file there
  // does: the permission bits asked for have no Windows counterpart.
  // Created with CREATE_NEW first, which nothing at the name can redirect.
  // Where something stands there, it is opened without following a link
  // (FILE_FLAG_OPEN_REPARSE_POINT) and looked at through that handle, so
  // that what is checked is what is then used: a plain file with this one
  // name is cut to nothing and written; a link or a file with other names
  // is removed through the same handle (its name alone goes; what it led
  // to stays), and the name is created anew. Another program putting a
  // file there meanwhile sends the loop round again, a few times at most.
  Result<std::unique_ptr<File>> create_fresh(const std::string& name, std::uint32_t) override {
    if (is_windows_device_name(windows_plain_form(name))) return not_regular(false);
    const std::wstring path = path_of(name);
    for (int attempt = 0; attempt < kCreateAttempts; ++attempt) {
      // Others may read the new file, and it may be deleted while open:
      // Ctrl-C or a closed window at a wait removes an unfinished image this
      // way.
      HANDLE made = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE,
                                nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
      if (made != INVALID_HANDLE_VALUE) return keep_regular(made);
      if (const DWORD error = GetLastError(); error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS)
        return failed_with(error);
      HANDLE there = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE,
                                 FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                 FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
      if (there == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        if (error == ERROR_FILE_NOT_FOUND) continue;  // gone meanwhile
        // A folder or a device is told as what it is; otherwise the file is
        // read-only, held by another program, or not the user's to change.
        const Result<FileStatus> found = status(name);
        if (found.ok() && (found->kind == FileKind::special || (found->kind == FileKind::folder && !found->is_link)))
          return refuse_status(*found);
        return failed_with(error);
      }
      FILE_ATTRIBUTE_TAG_INFO tag{};
      const bool tagged = GetFileInformationByHandleEx(there, FileAttributeTagInfo, &tag, sizeof tag);
      const bool link = tagged && (tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) && is_link_tag(tag.ReparseTag);
      const HandleInfo info = inspect(there);
      if (!tagged || (!link && !info.ok)) {
        CloseHandle(there);
        return not_regular(false);
      }
      if (!link && !info.regular) {
        CloseHandle(there);
        return not_regular(true);
      }
      // A link the system follows without reporting it (a Unix symbolic
      // link under Wine) can be neither written through nor removed.
      if (!link && !is_file_at(there, path)) {
        CloseHandle(there);
        return hidden_link();
      }
      if (!link && info.links <= 1) {
        // A plain file is cut to nothing in place; it keeps its attributes.
        if (info.read_only) {
          CloseHandle(there);
          return failed_with(ERROR_ACCESS_DENIED);  // even where the system would let us
        }
        FILE_END_OF_FILE_INFO end{};
        if (!SetFileInformationByHandle(there, FileEndOfFileInfo, &end, sizeof end)) {
          const Status failed = system_failure();
          CloseHandle(there);
          return failed;
        }
        return keep_regular(there);
      }
      FILE_DISPOSITION_INFO gone{};
      gone.DeleteFile = TRUE;
      const bool removed = SetFileInformationByHandle(there, FileDispositionInfo, &gone, sizeof gone);
      const Status failed = removed ? Status() : system_failure();
      CloseHandle(there);
      if (!removed) return failed;
    }
    return Status::failed({Cause::other, "other files kept taking its name"});
  }

  // Looks at a name without opening what could be a device: device names
  // are known by their form, everything else by its folder entry.
  Result<FileStatus> status(const std::string& name) override {
    FileStatus result;
    // A device's name in any encoding: the check reads the name as the
    // system will.
    const std::string plain = windows_plain_form(name);
    if (is_windows_device_name(plain) || is_windows_device_name(narrow(widen(plain)))) {
      result.kind = FileKind::special;
      return result;
    }
    // No file has such a name; a volume's own name holds a '?' in its form.
    if (plain.find_first_of("*?", names_a_volume(plain) ? 4 : 0) != std::string::npos) return result;
    const std::wstring path = path_of(name);
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) {
      const DWORD error = GetLastError();
      if (error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND && error != ERROR_INVALID_NAME &&
          error != ERROR_BAD_NETPATH && error != ERROR_INVALID_DRIVE)
        return failed_with(error);
      return result;
    }
    result.is_link = (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 && is_link_tag(reparse_tag(path));
    HANDLE handle = open_to_look(path, true);
    if (handle == INVALID_HANDLE_VALUE) {
      if (!result.is_link) return system_failure();
      return result;  // a link that leads nowhere
    }
    const HandleInfo info = inspect(handle);
    // A link the system follows without reporting it is a link all the same.
    if (!result.is_link && !is_file_at(handle, path)) result.is_link = true;
    CloseHandle(handle);
    if (!info.ok) {
      result.kind = FileKind::special;
      return result;
    }
    result.kind = info.regular ? FileKind::regular : FileKind::folder;
    result.size = info.regular ? info.size : 0;
    result.identity = info.identity;
    result.links = info.links;
    result.permissions = info.read_only ? 0444 : 0666;
    return result;
  }

  // A link is followed by asking the system for the path of the file it
  // leads to; a name that is no link, or one that leads nowhere yet, is its
  // own final name. status() counts a link the system follows without
  // reporting it (a Unix symbolic link under Wine) as a link too, so that
  // the file behind it is the one replaced, never the link's name with the
  // file behind it thrown away.
  // A file typed by its 8.3 short name has its long name as its final name,
  // so that what an earlier run left beside the image under its long name
  // (a copy kept while it was written in place) is found whichever name is
  // typed.
  Result<std::string> final_name(const std::string& name) override {
    const Result<FileStatus> found = status(name);
    if (!found.ok()) return found.status();
    if (!found->is_link) {
      if (!found->exists()) return name;
      const std::wstring path = path_of(name);
      std::wstring long_path(path.size() + MAX_PATH, L'\0');
      const DWORD length = GetLongPathNameW(path.c_str(), long_path.data(), static_cast<DWORD>(long_path.size()));
      if (length == 0 || length >= long_path.size()) return name;
      long_path.resize(length);
      // The folder as typed (it is the same folder by any name), with the
      // file's own long name.
      const std::string part = stored_name_part(name);
      const std::string long_part = narrow(long_path.substr(long_path.find_last_of(L"\\/") + 1));
      if (long_part.empty() || long_part == part) return name;
      return name.substr(0, name.rfind(part)) + long_part;
    }
    HANDLE handle = open_to_look(path_of(name), true);
    if (handle == INVALID_HANDLE_VALUE) return name;
    const std::wstring path = final_path_of(handle);
    const Status asked = path.empty() ? system_failure() : Status();
    CloseHandle(handle);
    if (!asked.ok()) return asked;
    // The system gives the \\?\ form; the checks take the plain one.
    return windows_plain_form(narrow(path));
  }

  // Write-through: the rename is on the disk when the call returns. Another
  // program holding either file (a virus scanner or a sync client looking at
  // a file just written, say) makes it fail for a moment: it is tried for
  // about a second, as a replacement is, before the failure counts.
  Status rename(const std::string& from, const std::string& to) override {
    return move(from, to, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
  }

  // Without MOVEFILE_REPLACE_EXISTING, a move fails where the name is taken.
  Status rename_to_free_name(const std::string& from, const std::string& to) override {
    return move(from, to, MOVEFILE_WRITE_THROUGH);
  }

  // MoveFileExW with `flags`, tried again while another program holds the
  // file for a moment, as a virus scanner does.
  Status move(const std::string& from, const std::string& to, DWORD flags) {
    const std::wstring source = path_of(from), target = path_of(to);
    if (is_hidden_link(source)) return hidden_link();
    for (int attempt = 0;; ++attempt) {
      if (MoveFileExW(source.c_str(), target.c_str(), flags)) return {};
      const DWORD error = GetLastError();
      if (!is_held(error)) return failed_with(error);
      if (attempt == kReplaceAttempts) return held_failure(error, source);
      Sleep(kReplaceWait);
    }
  }

  // ReplaceFileW keeps the old file's attributes (hidden, say), access
  // control, streams and creation time on the new one. Another program
  // holding the old file open makes it fail for a moment: it is tried for
  // about a second before that counts as "open in another program". Given a
  // backup name, it moves the old file there: after ERROR_UNABLE_TO_MOVE_
  // REPLACEMENT_2 that is where the old file is, instead of a name the
  // caller could not know, and the caller puts it back.
  Result<OldFile> replace(const std::string& from, const std::string& to, const std::string& backup) override {
    // Full paths: some implementations look for the folder in the name.
    const std::wstring source = path_of(from), target = path_of(to);
    const std::wstring aside = backup.empty() ? std::wstring() : path_of(backup);
    if (is_hidden_link(target)) return hidden_link();
    for (int attempt = 0;; ++attempt) {
      // Whether another program holds the old file so that it cannot be
      // replaced, asked first: a failed replacement may leave files of its
      // own behind.
      DWORD error = held_by_another(target) ? ERROR_SHARING_VIOLATION : ERROR_SUCCESS;
      if (error != ERROR_SHARING_VIOLATION) {
        if (ReplaceFileW(target.c_str(), source.c_str(), aside.empty() ? nullptr : aside.c_str(),
                         REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr, nullptr))
          return aside.empty() ? OldFile::gone : OldFile::at_backup;
        error = GetLastError();
      }
      // No old file to replace (it went meanwhile): a rename puts the new one there.
      if (error == ERROR_FILE_NOT_FOUND) {
        if (Status renamed = rename(from, to); !renamed.ok()) return renamed;
        return OldFile::gone;
      }
      // A replacement meets a held file as these too.
      if (!is_held(error) && error != ERROR_UNABLE_TO_REMOVE_REPLACED && error != ERROR_ACCESS_DENIED)
        return failed_with(error);
      if (attempt == kReplaceAttempts) return held_failure(error, source);
      Sleep(kReplaceWait);
    }
  }

  Status remove(const std::string& name) override {
    const std::wstring path = path_of(name);
    if (is_hidden_link(path)) return hidden_link();
    if (!remove_name(path)) return system_failure();
    return {};
  }

  // The folder's entries flushed through a handle to the folder itself,
  // opened with backup semantics. Renames are also written through
  // (MOVEFILE_WRITE_THROUGH), and every file is flushed before it is moved;
  // a file system that flushes no folder (FAT on some systems, some network
  // drives) says so with one of the errors below, and the write-through is
  // then all there is.
  // Windows has no call that flushes a volume for a user without
  // administrator rights: each file is flushed on its own.
  bool can_sync_file_system() const override { return false; }
  Status sync_file_system_of(const std::string&) override { return failed_with(ERROR_NOT_SUPPORTED); }

  Status sync_folder_of(const std::string& name) override {
    const std::wstring folder = beside(windows_plain_form(name), L".");
    HANDLE handle = CreateFileW(path_of(narrow(folder)).c_str(), GENERIC_READ | GENERIC_WRITE, kShareAll, nullptr,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    DWORD error = ERROR_SUCCESS;
    if (handle == INVALID_HANDLE_VALUE) {
      error = GetLastError();
    } else {
      if (!FlushFileBuffers(handle)) error = GetLastError();
      CloseHandle(handle);
    }
    if (error == ERROR_SUCCESS || error == ERROR_INVALID_FUNCTION || error == ERROR_NOT_SUPPORTED ||
        error == ERROR_ACCESS_DENIED || error == ERROR_INVALID_PARAMETER)
      return {};
    return failed_with(error);
  }

  Result<std::vector<std::string>> names_in_folder_of(const std::string& name) override {
    const std::wstring pattern = beside(name, L"*");
    std::vector<std::string> names;
    WIN32_FIND_DATAW found{};
    HANDLE search =
        FindFirstFileExW(path_of(narrow(pattern)).c_str(), FindExInfoBasic, &found, FindExSearchNameMatch, nullptr, 0);
    if (search == INVALID_HANDLE_VALUE) return system_failure();
    do {
      const std::wstring entry = found.cFileName;
      if (entry != L"." && entry != L"..") names.push_back(narrow(entry));
    } while (FindNextFileW(search, &found));
    FindClose(search);
    return names;
  }

  // A folder this run holds already, by any spelling, is held once more: its
  // lock file, open with no sharing, would refuse a second open even here.
  TakenFolder take_folder_of(const std::string& name) override {
    const std::wstring lock_path = folder_lock_path(name);
    const std::optional<FileIdentity> folder = folder_identity(name);
    for (HeldFolder& held : held_folders) {
      const bool same =
          folder && held.folder
              ? *folder == *held.folder
              : CompareStringOrdinal(held.lock_path.c_str(), -1, lock_path.c_str(), -1, TRUE) == CSTR_EQUAL;
      if (!same) continue;
      ++held.holders;
      return {std::make_unique<WindowsFolderLock>(held.lock_path), false};
    }
    HANDLE handle = CreateFileW(path_of(narrow(lock_path)).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                OPEN_ALWAYS, FILE_ATTRIBUTE_HIDDEN | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return {nullptr, GetLastError() == ERROR_SHARING_VIOLATION};
    held_folders.push_back({lock_path, folder, handle, 1});
    return {std::make_unique<WindowsFolderLock>(lock_path), false};
  }

  Result<std::string> current_folder() override {
    std::wstring folder(GetCurrentDirectoryW(0, nullptr), L'\0');
    const DWORD length = GetCurrentDirectoryW(static_cast<DWORD>(folder.size()), folder.data());
    if (length == 0) return system_failure();
    if (length >= folder.size()) return Status::failed({});  // the current folder changed meanwhile
    folder.resize(length);
    return narrow(folder);
  }

 private:
  // Whether `path` is a link the system follows without reporting it (a
  // Unix symbolic link under Wine): its entry has no reparse point, yet the
  // file it opens lies elsewhere.
  static bool is_hidden_link(const std::wstring& path) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_REPARSE_POINT)) return false;
    HANDLE handle = open_to_look(path, true);
    if (handle == INVALID_HANDLE_VALUE) return false;
    const bool hidden = !is_file_at(handle, path);
    CloseHandle(handle);
    return hidden;
  }

  static Status hidden_link() { return Status::failed({Cause::other, kHiddenLink}); }

  // The errors another program holding a file gives for a while.
  static bool is_held(DWORD error) {
    return error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION;
  }

  // Whether another program holds the file at `path` so that it can be
  // neither removed nor renamed: asked by opening it for deletion alone.
  static bool held_by_another(const std::wstring& path) {
    HANDLE probe = CreateFileW(path.c_str(), DELETE, kShareAll, nullptr, OPEN_EXISTING,
                               FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    const bool held = probe == INVALID_HANDLE_VALUE && GetLastError() == ERROR_SHARING_VIOLATION;
    if (probe != INVALID_HANDLE_VALUE) CloseHandle(probe);
    return held;
  }

  // A rename or replacement that another program kept failing: when the new
  // file `source` is the one held, not the user's file at the target, the
  // failure says so, so that the message does not send the user to close a
  // file of theirs that nothing holds.
  static Status held_failure(DWORD error, const std::wstring& source) {
    if (!held_by_another(source)) return failed_with(error);
    SystemError why = system_error(error);
    why.cause = Cause::source_in_use;
    return Status::failed(why);
  }

  // A folder link or junction is removed as the folder entry it is; what it
  // leads to stays.
  static bool remove_name(const std::wstring& path) {
    if (DeleteFileW(path.c_str())) return true;
    const DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) &&
           (attributes & FILE_ATTRIBUTE_REPARSE_POINT) && RemoveDirectoryW(path.c_str());
  }
};

}  // namespace

FileSystem& real_file_system() {
  static WindowsFileSystem file_system;
  return file_system;
}

}  // namespace platform

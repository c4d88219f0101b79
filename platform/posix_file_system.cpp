// The real file system on POSIX systems: descriptors read and written with
// pread and pwrite, so that a position costs no system call of its own.
#include <acl/libacl.h>
#include <attr/libattr.h>
#include <dirent.h>
#include <fcntl.h>
#include <sys/acl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "platform/file_system.h"
#include "platform/system_error.h"

namespace platform {

SystemError system_error(unsigned long code) {
  const int number = static_cast<int>(code);
  SystemError error{Cause::other, std::strerror(number)};
  switch (number) {
    case EACCES:
    case EPERM:
      error.cause = Cause::not_allowed;
      break;
    case ENOENT:
    case ENOTDIR:
      error.cause = Cause::missing;
      break;
    case EISDIR:
      error.cause = Cause::folder;
      break;
    case EBUSY:
      error.cause = Cause::busy;
      break;
    case ETXTBSY:
      error.cause = Cause::in_use;
      break;
    case ENOSPC:
    case EDQUOT:
      error.cause = Cause::no_space;
      break;
    case EROFS:
      error.cause = Cause::read_only_disk;
      break;
    default:
      break;
  }
  return error;
}

void note_system_failure() { note_failure(system_error(static_cast<unsigned long>(errno))); }

namespace {

// Notes the system's error and gives `result`, for a failing return.
template <typename T>
T noted(T result) {
  note_system_failure();
  return result;
}

FileKind kind_of(const struct stat& info) {
  if (S_ISREG(info.st_mode)) return FileKind::regular;
  if (S_ISDIR(info.st_mode)) return FileKind::folder;
  return FileKind::special;
}

FileIdentity identity_of(const struct stat& info) {
  return {static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino), 0};
}

FileStatus status_of(const struct stat& info) {
  FileStatus result;
  result.kind = kind_of(info);
  result.size = result.kind == FileKind::regular ? static_cast<std::uint64_t>(info.st_size) : 0;
  result.identity = identity_of(info);
  result.links = static_cast<std::uint64_t>(info.st_nlink);
  result.permissions = static_cast<std::uint32_t>(info.st_mode & 07777);
  return result;
}

// The folder part of `name`, "." when it has none.
std::string folder_of(const std::string& name) {
  const std::size_t slash = name.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : name.substr(0, slash);
}

// Links followed before a chain counts as endless, as the system counts.
constexpr int kLongestLinkChain = 40;

class PosixFile : public File {
 public:
  explicit PosixFile(int descriptor) : fd_(descriptor) {}
  ~PosixFile() override { close(); }

  std::size_t read_at(std::uint64_t pos, void* out, std::size_t count, bool& error) override {
    std::size_t done = 0;
    while (done < count) {
      const ssize_t got = ::pread(fd_, static_cast<char*>(out) + done, count - done,
                                  static_cast<off_t>(pos + done));
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) {
        note_system_failure();
        error = true;
      }
      if (got <= 0) break;
      done += static_cast<std::size_t>(got);
    }
    return done;
  }

  bool write_at(std::uint64_t pos, const void* data, std::size_t count) override {
    std::size_t done = 0;
    while (done < count) {
      const ssize_t put = ::pwrite(fd_, static_cast<const char*>(data) + done, count - done,
                                   static_cast<off_t>(pos + done));
      if (put < 0 && errno == EINTR) continue;
      if (put == 0) errno = ENOSPC;
      if (put <= 0) return noted(false);
      done += static_cast<std::size_t>(put);
    }
    return true;
  }

  FileStatus status() override {
    struct stat info {};
    if (::fstat(fd_, &info) != 0) {
      note_system_failure();
      FileStatus unknown;
      unknown.kind = FileKind::unknown;
      return unknown;
    }
    return status_of(info);
  }

  bool set_permissions(std::uint32_t permissions) override {
    return ::fchmod(fd_, static_cast<mode_t>(permissions)) == 0 || noted(false);
  }

  bool take_identity_of(const std::string& old_name, const FileStatus& old) override {
    const int old_fd = ::open(old_name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (old_fd < 0) return noted(false);
    const bool all = take_identity_from(old_name, old_fd, old);
    ::close(old_fd);
    return all;
  }

  bool set_size(std::uint64_t size) override {
    for (;;) {
      if (::ftruncate(fd_, static_cast<off_t>(size)) == 0) return true;
      if (errno != EINTR) return noted(false);
    }
  }

  bool sync() override {
    for (;;) {
      if (::fsync(fd_) == 0) return true;
      if (errno != EINTR) return noted(false);
    }
  }

  // No test here makes a local disk's close fail; the writers' checks of a
  // failing close are tested on the file system in memory, which loses what
  // was not synced when its close fails.
  bool close() override {
    if (fd_ < 0) return true;
    const int result = ::close(fd_);
    fd_ = -1;
    return result == 0 || noted(false);
  }

 private:
  // The owner and group first (which a system may let only root change, and
  // which clears set-id bits), then the extended attributes and the access
  // control list through the libraries made for copying them, then the
  // permission bits, whose group bits are the list's mask where there is a
  // list.
  bool take_identity_from(const std::string& old_name, int old_fd, const FileStatus& old) {
    struct stat was {}, now {};
    if (::fstat(old_fd, &was) != 0 || ::fstat(fd_, &now) != 0) return noted(false);
    if (identity_of(was) != old.identity) {
      note_failure({Cause::other, "another file took its name"});
      return false;
    }
    if ((was.st_uid != now.st_uid || was.st_gid != now.st_gid) && ::fchown(fd_, was.st_uid, was.st_gid) != 0)
      return noted(false);
    // Extended attributes other than the access control lists, which
    // attr_copy_fd leaves to the permissions, as the system's list of
    // attributes (xattr.conf) says.
    if (::attr_copy_fd(old_name.c_str(), old_fd, "", fd_, nullptr, nullptr) != 0) return noted(false);
    acl_t list = ::acl_get_fd(old_fd);
    if (list != nullptr) {
      const bool set = ::acl_set_fd(fd_, list) == 0;
      const int why = errno;
      // A file system without lists can still take a list that says no
      // more than the permission bits.
      const bool plain = ::acl_equiv_mode(list, nullptr) == 0;
      ::acl_free(list);
      errno = why;
      if (!set && !(plain && (why == ENOTSUP || why == EOPNOTSUPP))) return noted(false);
    } else if (errno != ENOTSUP && errno != EOPNOTSUPP) {
      return noted(false);
    }
    return ::fchmod(fd_, was.st_mode & 0777) == 0 || noted(false);
  }

  int fd_;
};

// Notes why a file of this kind is not opened as a regular file; nullptr.
// (For `unknown`, status() noted why already.)
std::unique_ptr<File> refuse_kind(FileKind kind) {
  if (kind == FileKind::missing)
    note_failure(system_error(ENOENT));
  else if (kind == FileKind::folder)
    note_failure(system_error(EISDIR));
  else if (kind == FileKind::special)
    note_failure({Cause::special, "it is a device, a FIFO or a socket"});
  return nullptr;
}

// Opens with O_NONBLOCK, so that a FIFO or a device can never block the
// open itself, then keeps the descriptor only when it is a regular file
// (and, given `same_as`, that very file).
std::unique_ptr<File> open_regular(const std::string& name, int flags, mode_t mode = 0,
                                   const FileIdentity* same_as = nullptr) {
  const int fd = ::open(name.c_str(), flags | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, mode);
  if (fd < 0) return noted(nullptr);
  struct stat info {};
  if (::fstat(fd, &info) != 0)
    note_system_failure();
  else if (!S_ISREG(info.st_mode))
    refuse_kind(kind_of(info));
  else if (same_as != nullptr && identity_of(info) != *same_as)
    note_failure({Cause::other, "another file took its name"});
  else
    return std::make_unique<PosixFile>(fd);
  ::close(fd);
  return nullptr;
}

// The folders this process holds, each locked once through one descriptor:
// a second descriptor's lock on the same folder would wait for our own.
struct HeldFolder {
  int fd = -1;
  unsigned holders = 0;
};
std::map<FileIdentity, HeldFolder> held_folders;

class PosixFolderLock : public FolderLock {
 public:
  explicit PosixFolderLock(FileIdentity folder) : folder_(folder) {}
  ~PosixFolderLock() override {
    HeldFolder& held = held_folders[folder_];
    if (--held.holders == 0) {
      ::close(held.fd);  // which lets go of the lock
      held_folders.erase(folder_);
    }
  }
  PosixFolderLock(const PosixFolderLock&) = delete;
  PosixFolderLock& operator=(const PosixFolderLock&) = delete;

 private:
  FileIdentity folder_;
};

class PosixFileSystem : public FileSystem {
 public:
  std::unique_ptr<File> open_for_reading(const std::string& name) override {
    // A special file is not even opened: opening some devices does things.
    const FileStatus found = status(name);
    if (found.kind != FileKind::regular) return refuse_kind(found.kind);
    return open_regular(name, O_RDONLY);
  }

  std::unique_ptr<File> open_seen(const std::string& name, const FileStatus& seen) override {
    if (seen.kind != FileKind::regular) return refuse_kind(seen.kind);
    return open_regular(name, O_RDONLY, 0, &seen.identity);
  }

  std::unique_ptr<File> open_in_place(const std::string& name, const FileStatus& seen) override {
    if (seen.kind != FileKind::regular) return refuse_kind(seen.kind);
    return open_regular(name, O_WRONLY | O_NOFOLLOW, 0, &seen.identity);
  }

  std::unique_ptr<File> create_fresh(const std::string& name) override {
    struct stat info {};
    if (::lstat(name.c_str(), &info) == 0) {
      if (S_ISDIR(info.st_mode)) {
        note_failure(system_error(EISDIR));
        return nullptr;
      }
      if (S_ISREG(info.st_mode) && info.st_nlink == 1) {
        // A plain file is truncated in place, so its permissions still hold:
        // a read-only data file stays protected, for root too, who could
        // write it. O_NOFOLLOW: should a link take its place meanwhile, the
        // open fails instead of following it.
        if ((info.st_mode & 0222) == 0) {
          errno = EACCES;
          return noted(nullptr);
        }
        auto file = open_regular(name, O_WRONLY | O_TRUNC | O_NOFOLLOW);
        if (file != nullptr) return file;
        if (errno != ELOOP) return nullptr;
      }
      // A link, a special file or a file with other names: the name alone goes.
      if (::unlink(name.c_str()) != 0) return noted(nullptr);
    }
    return open_regular(name, O_WRONLY | O_CREAT | O_EXCL, 0666);
  }

  FileStatus status(const std::string& name) override {
    FileStatus result;
    struct stat info {};
    if (::lstat(name.c_str(), &info) != 0) {
      if (errno != ENOENT && errno != ENOTDIR) {
        note_system_failure();
        result.kind = FileKind::unknown;
      }
      return result;
    }
    if (!S_ISLNK(info.st_mode)) return status_of(info);
    if (::stat(name.c_str(), &info) != 0) {
      if (errno != ENOENT && errno != ENOTDIR && errno != ELOOP) {
        note_system_failure();
        result.kind = FileKind::unknown;
      }
      result.is_link = true;
      return result;  // a dangling link
    }
    result = status_of(info);
    result.is_link = true;
    return result;
  }

  std::string final_name(const std::string& name) override {
    std::string at = name;
    for (int hop = 0; hop <= kLongestLinkChain; ++hop) {
      struct stat info {};
      if (::lstat(at.c_str(), &info) != 0) return errno == ENOENT ? at : noted(std::string());
      if (!S_ISLNK(info.st_mode)) return at;
      std::string target(static_cast<std::size_t>(info.st_size > 0 ? info.st_size : 255) + 1, '\0');
      const ssize_t length = ::readlink(at.c_str(), target.data(), target.size());
      if (length < 0 || static_cast<std::size_t>(length) >= target.size()) return noted(std::string());
      target.resize(static_cast<std::size_t>(length));
      if (target.empty()) return std::string();
      at = target.front() == '/' || at.find('/') == std::string::npos ? target : folder_of(at) + "/" + target;
    }
    note_failure(system_error(ELOOP));
    return std::string();
  }

  bool rename(const std::string& from, const std::string& to) override {
    return std::rename(from.c_str(), to.c_str()) == 0 || noted(false);
  }

  // The new file takes the old one's owner, permissions, list and attributes
  // beforehand (take_identity_of); a rename keeps them.
  bool replace(const std::string& from, const std::string& to) override { return rename(from, to); }

  bool remove(const std::string& name) override { return ::unlink(name.c_str()) == 0 || noted(false); }

  bool sync_folder_of(const std::string& name) override {
    const int fd = ::open(folder_of(name).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return noted(false);
    int result;
    do result = ::fsync(fd);
    while (result != 0 && errno == EINTR);
    if (result != 0) note_system_failure();
    ::close(fd);
    return result == 0;
  }

  std::vector<std::string> names_in_folder_of(const std::string& name) override {
    std::vector<std::string> names;
    DIR* folder = ::opendir(folder_of(name).c_str());
    if (folder == nullptr) return names;
    while (const dirent* entry = ::readdir(folder)) {
      const std::string found = entry->d_name;
      if (found != "." && found != "..") names.push_back(found);
    }
    ::closedir(folder);
    return names;
  }

  // flock on the folder itself: released by the system with the descriptor,
  // when the process ends however it ends.
  TakenFolder take_folder_of(const std::string& name) override {
    const int fd = ::open(folder_of(name).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return {};
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
      ::close(fd);
      return {};
    }
    const FileIdentity folder = identity_of(info);
    const auto held = held_folders.find(folder);
    if (held != held_folders.end()) {
      ::close(fd);
      ++held->second.holders;
      return {std::make_unique<PosixFolderLock>(folder), false};
    }
    int result;
    do result = ::flock(fd, LOCK_EX | LOCK_NB);
    while (result != 0 && errno == EINTR);
    if (result != 0) {
      const bool busy = errno == EWOULDBLOCK;
      ::close(fd);
      return {nullptr, busy};
    }
    held_folders[folder] = {fd, 1};
    return {std::make_unique<PosixFolderLock>(folder), false};
  }

  std::string current_folder() override {
    std::error_code error;
    const std::filesystem::path folder = std::filesystem::current_path(error);
    return error ? std::string() : folder.string();
  }
};

}  // namespace

FileSystem& real_file_system() {
  static PosixFileSystem file_system;
  return file_system;
}

}  // namespace platform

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
#include <optional>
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
    case EEXIST:
      error.cause = Cause::exists;
      break;
    default:
      break;
  }
  return error;
}

namespace {

// The failure the system reports with `code`.
Status failed_with(int code) { return Status::failed(system_error(static_cast<unsigned long>(code))); }
// The failure the system has just reported (errno).
Status system_failure() { return failed_with(errno); }

// A file that is no longer the one a caller looked at.
Status another_file() { return Status::failed({Cause::other, "another file took its name"}); }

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
  result.owner = info.st_uid;
  result.group = info.st_gid;
  return result;
}

// The folder part of `name`, "." when it has none.
std::string folder_of(const std::string& name) {
  const std::size_t slash = name.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : name.substr(0, slash);
}

// Every name goes to the system as the descriptor of its folder and its
// last part (openat, fstatat, renameat, unlinkat, readlinkat). A folder is
// opened once, the first time a name in it is used, and every later call
// for a name in it goes through that descriptor: a folder renamed or
// replaced on its path meanwhile does not move where the run's later steps
// go. Names in the current folder go through it (AT_FDCWD), which no rename
// moves. The folders are let go when the run lets go of its last folder
// lock (the end of a run), so that the next run in this process looks
// again.
struct At {
  int folder;
  std::string leaf;
  // When the folder could not be reached: why, and the system's number for
  // it (0 for a link the shared-folder rule refuses). Nothing is then asked
  // of the system by name, which would follow the links the walk refused.
  Status failure = {};
  int error = 0;
};

std::map<std::string, int> open_folders;  // by absolute path

// Links followed before a chain counts as endless, as the system counts.
constexpr int kLongestLinkChain = 40;

// A sticky folder that anyone may write: /tmp, a shared project folder.
bool everyone_may_write(const struct stat& folder) {
  return (folder.st_mode & S_ISVTX) != 0 && (folder.st_mode & S_IWOTH) != 0;
}

// The target of the link `leaf` in `folder`, whose size lstat gave as
// `size`; none for a link that leads nowhere or grew since, with errno 0,
// or that cannot be read, with errno set.
std::optional<std::string> read_link(int folder, const char* leaf, off_t size) {
  std::string target(static_cast<std::size_t>(size > 0 ? size : 255) + 1, '\0');
  errno = 0;
  const ssize_t length = ::readlinkat(folder, leaf, target.data(), target.size());
  if (length <= 0 || static_cast<std::size_t>(length) >= target.size()) {
    if (length >= 0) errno = 0;
    return std::nullopt;
  }
  target.resize(static_cast<std::size_t>(length));
  return target;
}

// Whether the entry `entry` in the folder `folder` may be used by this run's
// user: in a sticky folder that anyone may write (/tmp, a shared project
// folder), a symbolic link is followed only when this user or the folder's
// owner made it, and a second name (a hard link) only when it leads to a
// file of this user's, whatever fs.protected_symlinks and
// fs.protected_hardlinks say. Another user can then lead neither this one's
// reads nor its writes to a file of their choosing through a shared folder.
// Entries that are neither pass.
Status link_rule(const struct stat& folder, const struct stat& entry) {
  const bool link = S_ISLNK(entry.st_mode);
  const bool second_name = S_ISREG(entry.st_mode) && entry.st_nlink > 1;
  if (!link && !second_name) return {};
  if (!everyone_may_write(folder)) return {};
  if (link && entry.st_uid != ::geteuid() && entry.st_uid != folder.st_uid)
    return Status::failed(
        {Cause::made_by_another, "it is a link that another user made in a folder everyone may write"});
  if (second_name && entry.st_uid != ::geteuid())
    return Status::failed(
        {Cause::made_by_another, "it is a second name, in a folder everyone may write, of another user's file"});
  return {};
}

// The reason for a name whose way goes through another user's link in a
// shared folder, after the first hop.
constexpr const char* kLeadsThrough = "it leads through a link that another user made in a folder everyone may write";

// Opens the folder `path` (absolute) one part at a time, never letting the
// system follow a link: each link on the way, a folder link included, is
// held to the shared-folder rule in the folder that holds it and resolved
// there, one hop at a time. Gives the descriptor (O_PATH), or -1 with errno
// set; a link the rule refuses sets `refused` (and errno EACCES).
int open_folder_path(const std::string& path, Status& refused) {
  std::vector<std::string> parts;  // what is left to walk, the next part last
  const auto push_parts = [&parts](const std::string& text) {
    std::vector<std::string> ahead;
    for (std::size_t at = 0; at <= text.size();) {
      std::size_t slash = text.find('/', at);
      if (slash == std::string::npos) slash = text.size();
      if (slash > at && text.compare(at, slash - at, ".") != 0) ahead.push_back(text.substr(at, slash - at));
      at = slash + 1;
    }
    parts.insert(parts.end(), ahead.rbegin(), ahead.rend());
  };
  int current = ::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (current < 0) return -1;
  push_parts(path);
  int hops = 0;
  while (!parts.empty()) {
    const std::string part = parts.back();
    parts.pop_back();
    struct stat entry {};
    if (::fstatat(current, part.c_str(), &entry, AT_SYMLINK_NOFOLLOW) != 0) {
      const int why = errno;
      ::close(current);
      errno = why;
      return -1;
    }
    if (S_ISLNK(entry.st_mode)) {
      struct stat folder {};
      if (::fstat(current, &folder) == 0 && !link_rule(folder, entry).ok())
        refused = Status::failed({Cause::made_by_another, kLeadsThrough});
      const std::optional<std::string> target =
          refused.ok() ? read_link(current, part.c_str(), entry.st_size) : std::nullopt;
      if (!target || ++hops > kLongestLinkChain) {
        const int why = !refused.ok() ? EACCES : !target && errno != 0 ? errno : target ? ELOOP : ENOENT;
        ::close(current);
        errno = why;
        return -1;
      }
      if (target->front() == '/') {
        ::close(current);
        current = ::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (current < 0) return -1;
      }
      push_parts(*target);
      continue;
    }
    const int next = ::openat(current, part.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    const int why = errno;
    ::close(current);
    if (next < 0) {
      errno = why;
      return -1;
    }
    current = next;
  }
  return current;
}

At at(const std::string& name) {
  const std::size_t slash = name.find_last_of('/');
  if (slash == std::string::npos || slash + 1 == name.size()) return {AT_FDCWD, name};
  std::string folder = folder_of(name);
  if (folder.front() != '/') {
    std::error_code error;
    const std::filesystem::path current = std::filesystem::current_path(error);
    if (error) return {AT_FDCWD, name};
    folder = (current / folder).string();
  }
  auto found = open_folders.find(folder);
  if (found == open_folders.end()) {
    Status refused;
    const int fd = open_folder_path(folder, refused);
    if (fd < 0) {
      const int why = errno;
      if (!refused.ok()) return {-1, name, refused, 0};
      return {-1, name, failed_with(why), why};
    }
    found = open_folders.emplace(folder, fd).first;
  }
  return {found->second, name.substr(slash + 1)};
}

void let_go_of_folders() {
  for (const auto& [path, fd] : open_folders) ::close(fd);
  open_folders.clear();
}

// The folder of `name`, opened for reading (to sync, list or lock it)
// through the descriptor that names in it go through.
int open_folder_of(const std::string& name) {
  const At where = at(name);
  if (!where.failure.ok()) {
    errno = where.error != 0 ? where.error : EACCES;
    return -1;
  }
  return ::openat(where.folder, where.folder == AT_FDCWD ? folder_of(name).c_str() : ".",
                  O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}


class PosixFile : public File {
 public:
  explicit PosixFile(int descriptor) : fd_(descriptor) {}
  ~PosixFile() override { (void)close(); }  // a file dropped unclosed was given up on

  Result<std::size_t> read_at(std::uint64_t pos, void* out, std::size_t count) override {
    std::size_t done = 0;
    while (done < count) {
      const ssize_t got = ::pread(fd_, static_cast<char*>(out) + done, count - done, static_cast<off_t>(pos + done));
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) return system_failure();
      if (got == 0) break;
      done += static_cast<std::size_t>(got);
    }
    return done;
  }

  Status write_at(std::uint64_t pos, const void* data, std::size_t count) override {
    std::size_t done = 0;
    while (done < count) {
      const ssize_t put =
          ::pwrite(fd_, static_cast<const char*>(data) + done, count - done, static_cast<off_t>(pos + done));
      if (put < 0 && errno == EINTR) continue;
      if (put == 0) return failed_with(ENOSPC);
      if (put < 0) return system_failure();
      done += static_cast<std::size_t>(put);
    }
    return {};
  }

  Result<FileStatus> status() override {
    struct stat info {};
    if (::fstat(fd_, &info) != 0) return system_failure();
    return status_of(info);
  }

  Status set_permissions(std::uint32_t permissions) override {
    if (::fchmod(fd_, static_cast<mode_t>(permissions)) != 0) return system_failure();
    return {};
  }

  Status take_identity_of(const std::string& old_name, const FileStatus& old) override {
    const At old_at = at(old_name);
    if (!old_at.failure.ok()) return old_at.failure;
    const int old_fd =
        ::openat(old_at.folder, old_at.leaf.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (old_fd < 0) return system_failure();
    Status all = take_identity_from(old_name, old_fd, old);
    ::close(old_fd);
    return all;
  }

  Status set_size(std::uint64_t size) override {
    for (;;) {
      if (::ftruncate(fd_, static_cast<off_t>(size)) == 0) return {};
      if (errno != EINTR) return system_failure();
    }
  }

  Status sync() override {
    for (;;) {
      if (::fsync(fd_) == 0) return {};
      if (errno != EINTR) return system_failure();
    }
  }

  // No test here makes a local disk's close fail; the writers' checks of a
  // failing close are tested on the file system in memory, which loses what
  // was not synced when its close fails.
  Status close() override {
    if (fd_ < 0) return {};
    const int result = ::close(fd_);
    fd_ = -1;
    if (result != 0) return system_failure();
    return {};
  }

 private:
  // The owner and group first (which a system may let only root change, and
  // which clears set-id bits), then the extended attributes and the access
  // control list through the libraries made for copying them, then the
  // permission bits, whose group bits are the list's mask where there is a
  // list.
  Status take_identity_from(const std::string& old_name, int old_fd, const FileStatus& old) {
    struct stat was {
    }, now{};
    if (::fstat(old_fd, &was) != 0 || ::fstat(fd_, &now) != 0) return system_failure();
    if (identity_of(was) != old.identity) return another_file();
    if ((was.st_uid != now.st_uid || was.st_gid != now.st_gid) && ::fchown(fd_, was.st_uid, was.st_gid) != 0)
      return system_failure();
    // Extended attributes other than the access control lists, which
    // attr_copy_fd leaves to the permissions, as the system's list of
    // attributes (xattr.conf) says.
    if (::attr_copy_fd(old_name.c_str(), old_fd, "", fd_, nullptr, nullptr) != 0) return system_failure();
    acl_t list = ::acl_get_fd(old_fd);
    if (list != nullptr) {
      const bool set = ::acl_set_fd(fd_, list) == 0;
      const int why = errno;
      // A file system without lists can still take a list that says no
      // more than the permission bits.
      const bool plain = ::acl_equiv_mode(list, nullptr) == 0;
      ::acl_free(list);
      errno = why;
      if (!set && !(plain && (why == ENOTSUP || why == EOPNOTSUPP))) return system_failure();
    } else if (errno != ENOTSUP && errno != EOPNOTSUPP) {
      return system_failure();
    }
    if (::fchmod(fd_, was.st_mode & 0777) != 0) return system_failure();
    return {};
  }

  int fd_;
};

// Why a file of this kind is not opened as a regular file.
Status refuse_kind(FileKind kind) {
  if (kind == FileKind::missing) return failed_with(ENOENT);
  if (kind == FileKind::folder) return failed_with(EISDIR);
  return Status::failed({Cause::special, std::string("it is ") + kNoFileKinds});
}

// Opens with O_NONBLOCK, so that a FIFO or a device can never block the
// open itself, then keeps the descriptor only when it is a regular file
// (and, given `same_as`, that very file; given `same_size`, of that size).
Result<std::unique_ptr<File>> open_regular(const std::string& name, int flags, mode_t mode = 0,
                                           const FileIdentity* same_as = nullptr,
                                           const std::uint64_t* same_size = nullptr) {
  const At where = at(name);
  if (!where.failure.ok()) return where.failure;
  const int fd = ::openat(where.folder, where.leaf.c_str(), flags | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, mode);
  if (fd < 0) return system_failure();
  struct stat info {};
  Status refused;
  if (::fstat(fd, &info) != 0)
    refused = system_failure();
  else if (!S_ISREG(info.st_mode))
    refused = refuse_kind(kind_of(info));
  else if ((same_as != nullptr && identity_of(info) != *same_as) ||
           (same_size != nullptr && static_cast<std::uint64_t>(info.st_size) != *same_size))
    refused = another_file();
  else
    return std::unique_ptr<File>(std::make_unique<PosixFile>(fd));
  ::close(fd);
  return refused;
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
    if (held_folders.empty()) let_go_of_folders();
  }
  PosixFolderLock(const PosixFolderLock&) = delete;
  PosixFolderLock& operator=(const PosixFolderLock&) = delete;

 private:
  FileIdentity folder_;
};

// The folder that holds `name`, looked at through the descriptor names in it
// go through (which needs no right to read the folder); false where it
// cannot be.
bool look_at_folder(const At& where, const std::string& name, struct stat& folder) {
  if (!where.failure.ok()) return false;
  if (where.folder == AT_FDCWD) return ::stat(folder_of(name).c_str(), &folder) == 0;
  return ::fstat(where.folder, &folder) == 0;
}

// What status() gives for the entry `info` found at `where` (`name`): a file
// with more than one name also says whether its folder is one everyone may
// write, which costs a look at the folder only for such files.
FileStatus with_second_names(const At& where, const std::string& name, const struct stat& info) {
  FileStatus result = status_of(info);
  if (!S_ISREG(info.st_mode) || info.st_nlink <= 1) return result;
  struct stat folder {};
  result.shared_second_name = !look_at_folder(where, name, folder) || everyone_may_write(folder);
  return result;
}

// The shared-folder rule (link_rule) for the entry `entry`, found at `at`.
Status shared_folder_rule(const std::string& at, const struct stat& entry) {
  struct stat folder {};
  if (!look_at_folder(platform::at(at), at, folder)) return {};  // the lookup itself will tell
  return link_rule(folder, entry);
}

// The same rule for `name`, where status() found a link or a second name.
Status shared_folder_rule(const std::string& name, const FileStatus& found) {
  if (!found.is_link && found.links <= 1) return {};
  struct stat entry {};
  const At where = at(name);
  if (!where.failure.ok() ||
      ::fstatat(where.folder, where.leaf.c_str(), &entry, AT_SYMLINK_NOFOLLOW) != 0)
    return {};  // the opening tells
  return shared_folder_rule(name, entry);
}

class PosixFileSystem : public FileSystem {
 public:
  // A file is opened as it was looked at: a link is resolved one hop at a
  // time, each held to the shared-folder rule, and the file it ends at is
  // opened by its own name without following a link; a plain name is opened
  // without following one. Either way the descriptor must be the file looked
  // at (device, number, kind), so that a link swapped in between the look
  // and the open leads nowhere.
  Result<std::unique_ptr<File>> open_for_reading(const std::string& name) override {
    // A special file is not even opened: opening some devices does things.
    const Result<FileStatus> found = status(name);
    if (!found.ok()) return found.status();
    return open_seen(name, *found, nullptr);
  }

  Result<std::unique_ptr<File>> open_seen(const std::string& name, const FileStatus& seen) override {
    return open_seen(name, seen, &seen.size);
  }

  Result<std::unique_ptr<File>> open_in_place(const std::string& name, const FileStatus& seen) override {
    if (seen.kind != FileKind::regular) return refuse_kind(seen.kind);
    if (Status refused = shared_folder_rule(name, seen); !refused.ok()) return refused;
    return open_regular(name, O_WRONLY | O_NOFOLLOW, 0, &seen.identity);
  }

 private:
  // Opens the regular file `seen` that status() found at `name` (and, given
  // `size`, of that size), as open_for_reading says.
  Result<std::unique_ptr<File>> open_seen(const std::string& name, const FileStatus& seen, const std::uint64_t* size) {
    if (seen.kind != FileKind::regular) return refuse_kind(seen.kind);
    if (Status refused = shared_folder_rule(name, seen); !refused.ok()) return refused;
    std::string last = name;
    if (seen.is_link) {
      const Result<std::string> resolved = final_name(name);
      if (!resolved.ok()) return resolved.status();
      last = *resolved;
    }
    return open_regular(last, O_RDONLY | O_NOFOLLOW, 0, &seen.identity, size);
  }

 public:
  // The name is created exclusively when it is free. When something stands
  // there, what is checked is what is written: a plain file is opened
  // without following a link and looked at through that descriptor, so that
  // another file put at the name between the look and the open (a hard link
  // to someone else's file, say) is never truncated or written. Only a file
  // of the run's own user is reused; one another user made is removed and
  // made anew, or, where it may not be removed (a sticky folder), refused,
  // so that no file another user holds open or owns ever receives the
  // user's bytes.
  Result<std::unique_ptr<File>> create_fresh(const std::string& name, std::uint32_t permissions) override {
    constexpr int kTries = 8;  // another program that keeps putting files at the name
    const At where = at(name);
    if (!where.failure.ok()) return where.failure;
    const char* leaf = where.leaf.c_str();
    const uid_t user = ::geteuid();
    for (int tries = 0; tries < kTries; ++tries) {
      const int fd = ::openat(where.folder, leaf, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC,
                              static_cast<mode_t>(permissions));
      if (fd >= 0) return std::unique_ptr<File>(std::make_unique<PosixFile>(fd));
      if (errno != EEXIST) return system_failure();
      struct stat seen {};
      if (::fstatat(where.folder, leaf, &seen, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT) continue;  // gone meanwhile: create it
        return system_failure();
      }
      if (S_ISDIR(seen.st_mode)) return failed_with(EISDIR);
      if (S_ISREG(seen.st_mode) && seen.st_nlink == 1 && seen.st_uid == user &&
          (seen.st_mode & 0777 & ~permissions) == 0) {
        // A plain file is truncated in place, so its permissions still hold:
        // a read-only data file stays protected, for root too, who could
        // write it.
        if ((seen.st_mode & 0222) == 0) return failed_with(EACCES);
        const int old = ::openat(where.folder, leaf, O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (old >= 0) {
          struct stat now {};
          const bool same = ::fstat(old, &now) == 0 && S_ISREG(now.st_mode) && now.st_nlink == 1 &&
                            now.st_uid == user && now.st_dev == seen.st_dev && now.st_ino == seen.st_ino;
          if (same && ::ftruncate(old, 0) == 0) return std::unique_ptr<File>(std::make_unique<PosixFile>(old));
          const int why = errno;
          ::close(old);
          if (same) return failed_with(why);  // the truncation itself failed
          continue;  // another file took the name: look again
        }
        if (errno != ELOOP && errno != ENOENT) return system_failure();
        continue;  // a link or nothing took its place: look again
      }
      // A link, a special file, a file with other names, one more open than
      // the new one may be, or another user's: the name alone goes, and the
      // next try creates it.
      if (::unlinkat(where.folder, leaf, 0) != 0 && errno != ENOENT) {
        if ((errno == EPERM || errno == EACCES) && seen.st_uid != user)
          return Status::failed({Cause::made_by_another,
                                 "another user made it, in a folder everyone may write, and only they may remove it"});
        return system_failure();
      }
    }
    return failed_with(EEXIST);
  }

  Result<FileStatus> status(const std::string& name) override {
    FileStatus result;
    struct stat info {};
    const At where = at(name);
    if (!where.failure.ok()) {
      if (where.error != ENOENT && where.error != ENOTDIR) return where.failure;
      return result;
    }
    if (::fstatat(where.folder, where.leaf.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno != ENOENT && errno != ENOTDIR) return system_failure();
      return result;
    }
    if (!S_ISLNK(info.st_mode)) return with_second_names(where, name, info);
    // A link is followed one hop at a time, each hop held to the rule in the
    // folder that holds it (the system would follow the whole chain at
    // once, holding none of the later hops to it).
    result.is_link = true;
    bool leads_nowhere = false;
    const Result<std::string> last = follow_links(name, &leads_nowhere);
    if (!last.ok() && leads_nowhere) return result;  // a link that leads nowhere, or round in a circle
    if (!last.ok()) return last.status();
    const At end = at(*last);
    if (!end.failure.ok()) {
      if (end.error != ENOENT && end.error != ENOTDIR) return end.failure;
      return result;
    }
    if (::fstatat(end.folder, end.leaf.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno != ENOENT && errno != ENOTDIR) return system_failure();
      return result;  // a dangling link
    }
    result = with_second_names(end, *last, info);
    result.is_link = true;
    return result;
  }

  std::uint64_t run_user() const override { return ::geteuid(); }

  Result<std::string> final_name(const std::string& name) override { return follow_links(name, nullptr); }

  // The links at `name` followed one hop at a time, each held to the
  // shared-folder rule in its own folder: the name at the chain's end. Where
  // the chain leads nowhere (a link that is empty, or grew, or a circle),
  // `leads_nowhere` is set, when given, beside the failure.
  Result<std::string> follow_links(const std::string& name, bool* leads_nowhere) {
    const auto nowhere = [leads_nowhere](Status failure) {
      if (leads_nowhere != nullptr) *leads_nowhere = true;
      return failure;
    };
    std::string at = name;
    for (int hop = 0; hop <= kLongestLinkChain; ++hop) {
      struct stat info {};
      const At where = platform::at(at);
      // A name that is not there (or whose folder is none) ends the chain.
      if (!where.failure.ok()) {
        if (where.error == ENOENT || where.error == ENOTDIR) return at;
        return where.failure;
      }
      if (::fstatat(where.folder, where.leaf.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT || errno == ENOTDIR) return at;
        return system_failure();
      }
      if (Status refused = shared_folder_rule(at, info); !refused.ok()) {
        if (hop == 0 || !S_ISLNK(info.st_mode)) return refused;
        return Status::failed({Cause::made_by_another, kLeadsThrough});
      }
      if (!S_ISLNK(info.st_mode)) return at;
      const std::optional<std::string> target = read_link(where.folder, where.leaf.c_str(), info.st_size);
      if (!target && errno != 0) return system_failure();
      // A link that grew since it was looked at, or one that leads nowhere.
      if (!target) return nowhere(Status::failed({}));
      at = target->front() == '/' || at.find('/') == std::string::npos ? *target : folder_of(at) + "/" + *target;
    }
    return nowhere(failed_with(ELOOP));
  }

  Status rename(const std::string& from, const std::string& to) override {
    const At source = at(from), target = at(to);
    if (!source.failure.ok()) return source.failure;
    if (!target.failure.ok()) return target.failure;
    if (::renameat(source.folder, source.leaf.c_str(), target.folder, target.leaf.c_str()) != 0)
      return system_failure();
    return {};
  }

  // renameat2's RENAME_NOREPLACE, where the file system has it; else a
  // second name made for the file (which fails where the name is taken) and
  // the first one removed; else, on a file system with neither, a look and
  // a rename.
  Status rename_to_free_name(const std::string& from, const std::string& to) override {
    const At source = at(from), target = at(to);
    if (!source.failure.ok()) return source.failure;
    if (!target.failure.ok()) return target.failure;
    if (::renameat2(source.folder, source.leaf.c_str(), target.folder, target.leaf.c_str(), RENAME_NOREPLACE) == 0)
      return {};
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return system_failure();
    if (::linkat(source.folder, source.leaf.c_str(), target.folder, target.leaf.c_str(), 0) == 0) {
      if (::unlinkat(source.folder, source.leaf.c_str(), 0) != 0) return system_failure();
      return {};
    }
    if (errno == EEXIST) return system_failure();
    struct stat there {};
    if (::fstatat(target.folder, target.leaf.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0) return failed_with(EEXIST);
    return rename(from, to);
  }

  bool others_may_change_folder_of(const std::string& name) override {
    struct stat folder {};
    if (!look_at_folder(at(name), name, folder)) return true;
    return folder.st_uid != ::geteuid() || (folder.st_mode & (S_IWGRP | S_IWOTH)) != 0;
  }

  // The new file takes the old one's owner, permissions, list and attributes
  // beforehand (take_identity_of); a rename keeps them.
  // A rename takes the old file's place in one step; it moves nothing aside.
  Result<OldFile> replace(const std::string& from, const std::string& to, const std::string&) override {
    if (Status renamed = rename(from, to); !renamed.ok()) return renamed;
    return OldFile::gone;
  }

  Status remove(const std::string& name) override {
    const At where = at(name);
    if (!where.failure.ok()) return where.failure;
    if (::unlinkat(where.folder, where.leaf.c_str(), 0) != 0) return system_failure();
    return {};
  }

  Status sync_folder_of(const std::string& name) override {
    const int fd = open_folder_of(name);
    if (fd < 0) return system_failure();
    int result;
    do result = ::fsync(fd);
    while (result != 0 && errno == EINTR);
    const Status synced = result == 0 ? Status() : system_failure();
    ::close(fd);
    return synced;
  }

#ifdef __linux__
  bool can_sync_file_system() const override { return true; }

  Status sync_file_system_of(const std::string& name) override {
    const int fd = open_folder_of(name);
    if (fd < 0) return system_failure();
    // syncfs reports a failed write-back of any file since the folder was
    // opened, as fsync would for its own file.
    const Status synced = ::syncfs(fd) == 0 ? Status() : system_failure();
    ::close(fd);
    return synced;
  }
#else
  bool can_sync_file_system() const override { return false; }
  Status sync_file_system_of(const std::string&) override { return failed_with(ENOSYS); }
#endif

  Result<std::vector<std::string>> names_in_folder_of(const std::string& name) override {
    std::vector<std::string> names;
    const int fd = open_folder_of(name);
    if (fd < 0) return system_failure();
    DIR* folder = ::fdopendir(fd);
    if (folder == nullptr) {
      const Status failed = system_failure();
      ::close(fd);
      return failed;
    }
    // readdir gives no entry both at the folder's end and when reading it
    // fails; only errno tells them apart, and a failure is no end.
    for (;;) {
      errno = 0;
      const dirent* entry = ::readdir(folder);
      if (entry == nullptr) break;
      const std::string found = entry->d_name;
      if (found != "." && found != "..") names.push_back(found);
    }
    const Status read = errno == 0 ? Status() : system_failure();
    ::closedir(folder);
    if (!read.ok()) return read;
    return names;
  }

  // flock on the folder itself: released by the system with the descriptor,
  // when the process ends however it ends.
  TakenFolder take_folder_of(const std::string& name) override {
    const int fd = open_folder_of(name);
    // A folder that is not there is told by the steps that need it.
    if (fd < 0) return {nullptr, false, errno == ENOENT || errno == ENOTDIR ? Status() : system_failure()};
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

  Result<std::string> current_folder() override {
    std::error_code error;
    const std::filesystem::path folder = std::filesystem::current_path(error);
    if (error) return failed_with(error.value());
    return folder.string();
  }
};

}  // namespace

FileSystem& real_file_system() {
  static PosixFileSystem file_system;
  return file_system;
}

}  // namespace platform

// The real file system on POSIX systems: descriptors read and written with
// pread and pwrite, so that a position costs no system call of its own.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "platform/file_system.h"

namespace platform {

namespace {

FileKind kind_of(const struct stat& info) {
  if (S_ISREG(info.st_mode)) return FileKind::regular;
  if (S_ISDIR(info.st_mode)) return FileKind::folder;
  return FileKind::special;
}

FileIdentity identity_of(const struct stat& info) {
  return {static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino)};
}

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
      if (got < 0) error = true;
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
      if (put <= 0) return false;
      done += static_cast<std::size_t>(put);
    }
    return true;
  }

  FileStatus status() override {
    FileStatus result;
    struct stat info {};
    if (::fstat(fd_, &info) != 0) {
      result.kind = FileKind::unknown;
      return result;
    }
    result.kind = kind_of(info);
    result.size = static_cast<std::uint64_t>(info.st_size);
    result.identity = identity_of(info);
    return result;
  }

  bool close() override {
    if (fd_ < 0) return true;
    const int result = ::close(fd_);
    fd_ = -1;
    return result == 0;
  }

 private:
  int fd_;
};

// Opens with O_NONBLOCK, so that a FIFO or a device can never block the
// open itself, then keeps the descriptor only when it is a regular file.
std::unique_ptr<File> open_regular(const std::string& name, int flags, mode_t mode = 0) {
  const int fd = ::open(name.c_str(), flags | O_NONBLOCK | O_CLOEXEC, mode);
  if (fd < 0) return nullptr;
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    return nullptr;
  }
  return std::make_unique<PosixFile>(fd);
}

class PosixFileSystem : public FileSystem {
 public:
  std::unique_ptr<File> open_for_reading(const std::string& name) override {
    // A special file is not even opened: opening some devices does things.
    if (status(name).kind != FileKind::regular) return nullptr;
    return open_regular(name, O_RDONLY);
  }

  std::unique_ptr<File> create_through(const std::string& name) override {
    const FileKind kind = status(name).kind;
    if (kind != FileKind::regular && kind != FileKind::missing) return nullptr;
    return open_regular(name, O_WRONLY | O_CREAT | O_TRUNC, 0666);
  }

  std::unique_ptr<File> create_fresh(const std::string& name) override {
    struct stat info {};
    if (::lstat(name.c_str(), &info) == 0) {
      if (S_ISDIR(info.st_mode)) return nullptr;
      if (S_ISREG(info.st_mode) && info.st_nlink == 1) {
        // A plain file is truncated in place, so its permissions still hold
        // (a read-only data file stays protected). O_NOFOLLOW: should a link
        // take its place meanwhile, the open fails instead of following it.
        auto file = open_regular(name, O_WRONLY | O_TRUNC | O_NOFOLLOW);
        if (file != nullptr) return file;
        if (errno != ELOOP) return nullptr;
      }
      // A link, a special file or a file with other names: the name alone goes.
      if (::unlink(name.c_str()) != 0) return nullptr;
    }
    return open_regular(name, O_WRONLY | O_CREAT | O_EXCL, 0666);
  }

  FileStatus status(const std::string& name) override {
    FileStatus result;
    struct stat info {};
    if (::lstat(name.c_str(), &info) != 0) {
      if (errno != ENOENT && errno != ENOTDIR) result.kind = FileKind::unknown;
      return result;
    }
    if (S_ISLNK(info.st_mode)) {
      result.is_link = true;
      if (::stat(name.c_str(), &info) != 0) {
        if (errno != ENOENT && errno != ENOTDIR && errno != ELOOP) result.kind = FileKind::unknown;
        return result;  // a dangling link
      }
    }
    result.kind = kind_of(info);
    result.size = result.kind == FileKind::regular ? static_cast<std::uint64_t>(info.st_size) : 0;
    result.identity = identity_of(info);
    return result;
  }

  bool rename(const std::string& from, const std::string& to) override {
    return std::rename(from.c_str(), to.c_str()) == 0;
  }

  bool remove(const std::string& name) override { return ::unlink(name.c_str()) == 0; }
};

}  // namespace

FileSystem& real_file_system() {
  static PosixFileSystem file_system;
  return file_system;
}

}  // namespace platform

// Reads a file at explicit positions, as both programs read the image, the
// manifest and the exception list: every read names its offset. A window of
// the file is kept in memory, so reading byte after byte costs no call to
// the file system per byte. A read that fails ends the walk at once, by
// throwing ReadFailed: its bytes could otherwise pass for the file's end. The
// program catches it where it ends a run, and words it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/file_system.h"

namespace platform {

// A read that failed in a file a FileReader had open: `name` as the reader
// was told to call it, and why. A file that shrank since it was opened
// fails with no reason (Cause::none).
struct ReadFailed {
  std::string name;
  Status status;
};

class FileReader {
 public:
  static constexpr std::size_t kWindow = 64 * 1024;
  FileReader() = default;
  FileReader(const FileReader&) = delete;
  FileReader& operator=(const FileReader&) = delete;

  // Opens `name`, a regular file; fails when it cannot be read as one. A
  // read that fails later throws ReadFailed naming `shown`, or the name
  // itself.
  Status open(FileSystem& files, const std::string& name);
  Status open(FileSystem& files, const std::string& name, std::string shown);
  void close();
  bool is_open() const { return file_ != nullptr; }

  std::uint64_t size() const { return size_; }
  const FileIdentity& identity() const { return identity_; }
  // The open file's permission bits (platform/file_system.h).
  std::uint32_t permissions() const { return permissions_; }
  // Who owns the open file (FileStatus::owner and group).
  std::uint64_t owner() const { return owner_; }
  std::uint64_t group() const { return group_; }
  // Whether the user `owner` of the group `group` may read the open file by
  // its permission bits (another group of that user's aside).
  bool readable_by(std::uint64_t owner, std::uint64_t group) const {
    if (owner == owner_) return (permissions_ & 0400) != 0;
    if (group == group_) return (permissions_ & 0040) != 0;
    return (permissions_ & 0004) != 0;
  }

  // The byte at `pos`, or -1 when the file holds no byte there.
  int byte_or_end(std::uint64_t pos);

  // The byte at `pos`; past the end of the file every byte reads as 0xFF.
  std::uint8_t byte_or_ff(std::uint64_t pos) {
    const int byte = byte_or_end(pos);
    return byte < 0 ? 0xFF : static_cast<std::uint8_t>(byte);
  }

  // `count` bytes from `pos` on, 0xFF for those past the end of the file.
  void read(std::uint64_t pos, std::uint8_t* out, std::size_t count);

 private:
  bool in_window(std::uint64_t pos) const;
  void load_window(std::uint64_t pos);

  std::unique_ptr<File> file_;
  std::uint64_t size_ = 0;
  FileIdentity identity_;
  std::uint32_t permissions_ = 0;
  std::uint64_t owner_ = 0, group_ = 0;
  std::string shown_;
  std::unique_ptr<std::uint8_t[]> window_;  // no larger than the file
  std::size_t window_allocated_ = 0;
  std::uint64_t window_start_ = 0;
  std::size_t window_size_ = 0;
};

}  // namespace platform

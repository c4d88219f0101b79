#include "platform/file_reader.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace platform {

Status FileReader::open(FileSystem& files, const std::string& name) { return open(files, name, name); }

Status FileReader::open(FileSystem& files, const std::string& name, std::string shown) {
  close();
  shown_ = std::move(shown);
  Result<std::unique_ptr<File>> opened = files.open_for_reading(name);
  if (!opened.ok()) return opened.status();
  file_ = std::move(*opened);
  const Result<FileStatus> status = file_->status();
  if (!status.ok()) {
    close();
    return status.status();
  }
  size_ = status->size;
  identity_ = status->identity;
  permissions_ = status->permissions;
  owner_ = status->owner;
  group_ = status->group;
  return {};
}

void FileReader::close() {
  // Nothing read is lost when closing a file only read fails.
  if (file_ != nullptr) (void)file_->close();
  file_.reset();
  size_ = 0;
  identity_ = {};
  permissions_ = 0;
  owner_ = group_ = 0;
  window_size_ = 0;
}

// Called only for a position inside the file, so `count` bytes from it are
// there: a read that gives fewer (the file shrank since it was opened) fails
// like one the system reports.
void FileReader::load_window(std::uint64_t pos) {
  // A small file gets a window of its own size, not the full 64 KB.
  const std::size_t capacity = static_cast<std::size_t>(std::min<std::uint64_t>(kWindow, size_));
  if (window_allocated_ < capacity) {
    window_ = std::make_unique_for_overwrite<std::uint8_t[]>(capacity);
    window_allocated_ = capacity;
  }
  const std::size_t count = static_cast<std::size_t>(std::min<std::uint64_t>(capacity, size_ - pos));
  const Result<std::size_t> got = file_->read_at(pos, window_.get(), count);
  if (!got.ok()) throw ReadFailed{shown_, got.status()};
  if (*got != count) throw ReadFailed{shown_, Status::failed({})};  // shrank since it was opened
  window_start_ = pos;
  window_size_ = count;
}

bool FileReader::in_window(std::uint64_t pos) const {
  // Unsigned: a position before the window's start wraps round to a large
  // offset, past the window's end.
  return pos - window_start_ < window_size_;
}

int FileReader::byte_or_end(std::uint64_t pos) {
  if (pos >= size_) return -1;
  if (!in_window(pos)) load_window(pos);
  return window_[static_cast<std::size_t>(pos - window_start_)];
}

void FileReader::read(std::uint64_t pos, std::uint8_t* out, std::size_t count) {
  // Through the window, which each caller's runs (a field, a disk file's
  // contents of at most 65535 bytes) fit in.
  std::size_t done = 0;
  for (std::uint64_t at = pos; done < count && at < size_; at = pos + done) {
    if (!in_window(at)) load_window(at);
    const std::size_t offset = static_cast<std::size_t>(at - window_start_);
    const std::size_t run = std::min(count - done, window_size_ - offset);
    std::memcpy(out + done, window_.get() + offset, run);
    done += run;
  }
  std::fill(out + done, out + count, std::uint8_t{0xFF});
}

}  // namespace platform

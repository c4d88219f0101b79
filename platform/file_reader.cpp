#include "platform/file_reader.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "platform/failure.h"

namespace platform {

bool FileReader::open(FileSystem& files, const std::string& name) { return open(files, name, name); }

bool FileReader::open(FileSystem& files, const std::string& name, std::string shown) {
  close();
  shown_ = std::move(shown);
  file_ = files.open_for_reading(name);
  if (file_ == nullptr) return false;
  const FileStatus status = file_->status();
  if (status.kind != FileKind::regular) {
    close();
    return false;
  }
  size_ = status.size;
  identity_ = status.identity;
  return true;
}

void FileReader::close() {
  if (file_ != nullptr) file_->close();
  file_.reset();
  size_ = 0;
  identity_ = {};
  window_size_ = 0;
}

std::size_t FileReader::read_from_file(std::uint64_t pos, std::uint8_t* out, std::size_t count) {
  if (file_ == nullptr || pos >= size_) return 0;
  count = static_cast<std::size_t>(std::min<std::uint64_t>(count, size_ - pos));
  bool error = false;
  const std::size_t got = file_->read_at(pos, out, count, error);
  // The file held these bytes when it was opened.
  if (error || got < count) fail("Error reading " + shown_ + ".\n");
  return got;
}

bool FileReader::load_window(std::uint64_t pos) {
  // A small file gets a window of its own size, not the full 64 KB.
  const std::size_t wanted = static_cast<std::size_t>(std::min<std::uint64_t>(window_capacity_, size_));
  if (window_allocated_ < wanted) {
    window_ = std::make_unique_for_overwrite<std::uint8_t[]>(wanted);
    window_allocated_ = wanted;
  }
  window_start_ = pos;
  window_size_ = read_from_file(pos, window_.get(), wanted);
  return window_size_ > 0;
}

int FileReader::byte_at(std::uint64_t pos) {
  if (pos >= size_) return -1;
  if (pos < window_start_ || pos >= window_start_ + window_size_) {
    if (!load_window(pos)) return -1;
  }
  return window_[static_cast<std::size_t>(pos - window_start_)];
}

void FileReader::read(std::uint64_t pos, std::uint8_t* out, std::size_t count) {
  // Through the window, which each caller's runs (a field, a disk file's
  // contents of at most 65535 bytes) fit in.
  std::size_t done = 0;
  while (done < count) {
    const std::uint64_t at = pos + done;
    if (at >= size_) break;
    if (at < window_start_ || at >= window_start_ + window_size_) {
      if (!load_window(at)) break;
    }
    const std::size_t offset = static_cast<std::size_t>(at - window_start_);
    const std::size_t run = std::min(count - done, window_size_ - offset);
    std::memcpy(out + done, window_.get() + offset, run);
    done += run;
  }
  std::fill(out + done, out + count, std::uint8_t{0xFF});
}

}  // namespace platform

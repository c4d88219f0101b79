#include "platform/file_reader.h"

#include <algorithm>
#include <cstring>

#include "platform/seek.h"

namespace platform {

namespace {
constexpr std::size_t kWindowSize = 64 * 1024;
constexpr std::uint64_t kUnknownPosition = ~std::uint64_t{0};
}

FileReader::~FileReader() { close(); }

bool FileReader::open(const std::string& path) {
  close();
  file_ = std::fopen(path.c_str(), "rb");
  if (file_ == nullptr) return false;
  // Our own window does the buffering; the stream's would only copy twice.
  std::setvbuf(file_, nullptr, _IONBF, 0);
  // Reading the first window at once tells a folder, which opens but cannot
  // be read, from a file; and it gives the size of a file shorter than the
  // window without a seek.
  if (window_.empty()) window_.resize(kWindowSize);
  window_start_ = 0;
  window_size_ = std::fread(window_.data(), 1, kWindowSize, file_);
  if (std::ferror(file_)) {
    close();
    return false;
  }
  file_pos_ = window_size_;
  size_ = window_size_;
  if (window_size_ == kWindowSize) {
    // A longer file; one whose end cannot be found (a pipe, a device) is
    // taken to end with its first window.
    const long long end = end_of(file_);
    if (end > static_cast<long long>(size_)) size_ = static_cast<std::uint64_t>(end);
    file_pos_ = end < 0 ? kUnknownPosition : static_cast<std::uint64_t>(end);
  }
  return true;
}

void FileReader::close() {
  if (file_ != nullptr) std::fclose(file_);
  file_ = nullptr;
  size_ = 0;
  window_size_ = 0;
}

std::size_t FileReader::read_from_file(std::uint64_t pos, std::uint8_t* out,
                                       std::size_t count) {
  if (file_ == nullptr || pos >= size_) return 0;
  count = static_cast<std::size_t>(std::min<std::uint64_t>(count, size_ - pos));
  if (pos != file_pos_ && !seek_to(file_, pos)) return 0;
  const std::size_t got = std::fread(out, 1, count, file_);
  file_pos_ = pos + got;
  return got;
}

bool FileReader::load_window(std::uint64_t pos) {
  if (window_.empty()) window_.resize(kWindowSize);
  window_start_ = pos;
  window_size_ = read_from_file(pos, window_.data(), kWindowSize);
  return window_size_ > 0;
}

int FileReader::byte_at(std::uint64_t pos) {
  if (pos >= size_) return -1;
  if (pos < window_start_ || pos >= window_start_ + window_size_) {
    // A read error reads as the end of the file.
    if (!load_window(pos)) return -1;
  }
  return window_[static_cast<std::size_t>(pos - window_start_)];
}

void FileReader::read(std::uint64_t pos, std::uint8_t* out, std::size_t count) {
  std::size_t done = 0;
  if (count >= kWindowSize) {
    // A long run goes straight from the file; the window stays as it was.
    done = read_from_file(pos, out, count);
  } else {
    while (done < count) {
      const std::uint64_t at = pos + done;
      if (at >= size_) break;
      if (at < window_start_ || at >= window_start_ + window_size_) {
        if (!load_window(at)) break;
      }
      const std::size_t offset = static_cast<std::size_t>(at - window_start_);
      const std::size_t run = std::min(count - done, window_size_ - offset);
      std::memcpy(out + done, window_.data() + offset, run);
      done += run;
    }
  }
  std::fill(out + done, out + count, std::uint8_t{0xFF});
}

}  // namespace platform

#include "platform/file_writer.h"

#include <algorithm>
#include <cstring>

#include "platform/seek.h"

namespace platform {

namespace {
constexpr std::size_t kFlushThreshold = 1024 * 1024;
}

FileWriter::~FileWriter() { close(); }

bool FileWriter::create(const std::string& path) {
  close();
  file_ = std::fopen(path.c_str(), "wb");
  if (file_ == nullptr) return false;
  std::setvbuf(file_, nullptr, _IONBF, 0);
  flushed_ = 0;
  file_pos_ = 0;
  pending_.clear();
  failed_ = false;
  return true;
}

void FileWriter::write_at(std::uint64_t pos, const char* data, std::size_t count) {
  if (failed_ || count == 0) return;
  if (pos != file_pos_ && !seek_to(file_, pos)) {
    failed_ = true;
    return;
  }
  const std::size_t written = std::fwrite(data, 1, count, file_);
  file_pos_ = pos + written;
  if (written != count) failed_ = true;
}

void FileWriter::flush() {
  write_at(flushed_, pending_.data(), pending_.size());
  flushed_ += pending_.size();
  pending_.clear();
}

void FileWriter::put(std::uint64_t pos, const void* data, std::size_t count) {
  if (file_ == nullptr || count == 0) return;
  const char* bytes = static_cast<const char*>(data);
  if (pos < flushed_) {
    // Back over bytes already in the file: write that part in place.
    const std::size_t before = static_cast<std::size_t>(std::min<std::uint64_t>(count, flushed_ - pos));
    write_at(pos, bytes, before);
    pos += before;
    bytes += before;
    count -= before;
    if (count == 0) return;
  }
  const std::size_t offset = static_cast<std::size_t>(pos - flushed_);
  if (pending_.size() < offset + count) pending_.resize(offset + count, '\0');
  std::memcpy(pending_.data() + offset, bytes, count);
  if (pending_.size() >= kFlushThreshold) flush();
}

bool FileWriter::close() {
  if (file_ == nullptr) return !failed_;
  flush();
  if (std::fclose(file_) != 0) failed_ = true;
  file_ = nullptr;
  return !failed_;
}

}  // namespace platform

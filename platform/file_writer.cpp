#include "platform/file_writer.h"

#include <algorithm>
#include <cstring>

namespace platform {

namespace {
// Runs at least this long are not gathered (a data file, a side's fill).
constexpr std::size_t kStraightRun = 32 * 1024;
}  // namespace

FileWriter::~FileWriter() { close(); }

bool FileWriter::open(std::unique_ptr<File> file) {
  close();
  file_ = std::move(file);
  flushed_ = 0;
  pending_.clear();
  failed_ = false;
  return file_ != nullptr;
}

void FileWriter::write_at(std::uint64_t pos, const char* data, std::size_t count) {
  if (failed_ || count == 0) return;
  if (!file_->write_at(pos, data, count)) failed_ = true;
}

void FileWriter::flush() {
  if (file_ == nullptr) return;
  write_at(flushed_, pending_.data(), pending_.size());
  flushed_ += pending_.size();
  pending_.clear();
}

void FileWriter::put(std::uint64_t pos, const void* data, std::size_t count) {
  // After a failed write nothing more is gathered: close() reports it.
  if (file_ == nullptr || failed_ || count == 0) return;
  const char* bytes = static_cast<const char*>(data);
  if (pos == size() && (count >= buffer_ || count >= kStraightRun)) {
    // A long run at the end goes straight to the file, after what is
    // gathered, instead of being copied once more on its way.
    flush();
    write_at(pos, bytes, count);
    flushed_ += count;
    return;
  }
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
  if (offset == pending_.size()) {
    pending_.append(bytes, count);  // the usual case: right after what is gathered
  } else {
    if (pending_.size() < offset + count) pending_.resize(offset + count, '\0');
    std::memcpy(pending_.data() + offset, bytes, count);
  }
  if (pending_.size() >= buffer_) flush();
}

bool FileWriter::sync_and_close() {
  if (file_ == nullptr) return false;
  flush();
  if (!failed_ && !file_->sync()) failed_ = true;
  return close();
}

bool FileWriter::close() {
  if (file_ == nullptr) return !failed_;
  flush();
  if (!file_->close()) failed_ = true;
  file_.reset();
  return !failed_;
}

}  // namespace platform

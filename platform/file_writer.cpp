#include "platform/file_writer.h"

#include <algorithm>
#include <cstring>

namespace platform {

namespace {
// Runs at least this long are not gathered (a data file, a side's fill).
constexpr std::size_t kStraightRun = 32 * 1024;
}  // namespace

// A writer dropped unclosed was given up on: what its close says is of no use.
FileWriter::~FileWriter() { (void)close(); }

void FileWriter::open(std::unique_ptr<File> file) {
  (void)close();
  file_ = std::move(file);
  flushed_ = 0;
  pending_.clear();
  // Room for a whole buffer at once: grown by doubling, it would be copied
  // and its pages touched afresh at each step.
  pending_.reserve(buffer_);
  failed_ = Status();
}

void FileWriter::write_at(std::uint64_t pos, const char* data, std::size_t count) {
  if (!failed_.ok() || count == 0) return;
  failed_ = file_->write_at(pos, data, count);
}

void FileWriter::flush() {
  if (file_ == nullptr) return;
  write_at(flushed_, pending_.data(), pending_.size());
  flushed_ += pending_.size();
  pending_.clear();
}

void FileWriter::put(std::uint64_t pos, const void* data, std::size_t count) {
  // After a failed write nothing more is gathered: close() reports it.
  if (file_ == nullptr || !failed_.ok() || count == 0) return;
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

Status FileWriter::sync() {
  if (file_ == nullptr) return Status::failed({});
  flush();
  if (failed_.ok()) failed_ = file_->sync();
  return failed_;
}

Status FileWriter::sync_and_close() {
  if (file_ == nullptr) return Status::failed({});
  flush();
  if (failed_.ok()) failed_ = file_->sync();
  return close();
}

Status FileWriter::close() {
  if (file_ == nullptr) return failed_;
  flush();
  const Status closed = file_->close();
  if (failed_.ok()) failed_ = closed;
  file_.reset();
  return failed_;
}

}  // namespace platform

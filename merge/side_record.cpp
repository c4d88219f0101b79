#include "merge/side_record.h"

#include "formats/data_file_name.h"
#include "formats/image_layout.h"

namespace sidebind {

using namespace formats;

std::int64_t first_unknown_end(platform::FileReader& manifest, std::uint64_t record) {
  for (std::uint64_t group = record + kUnknown1.digits_pos();; group += kUnknown1.group) {
    const int byte = manifest.byte_at(group);
    if (byte < 0) return -1;
    if (byte == kCR) return static_cast<std::int64_t>(group);
  }
}

// Hidden files: as long as the data file with the next number exists. After
// FF there is no next number, so the probe never comes back to 00. Only a
// regular file counts: a FIFO or a folder of that name is no data file.
bool hidden_file_follows(Run& run, unsigned number, std::uint8_t side_letter) {
  if (number >= kMaxFilesPerSide) return false;
  const std::string name = data_file_name(static_cast<std::uint8_t>(number), side_letter);
  return look_at(run, name).kind == platform::FileKind::regular;
}

FileRecords::FileRecords(Run& run, std::uint64_t q, int file_amount)
    : run_(run),
      side_letter_(side_letter(run.side_index)),
      record_(q + from_q(kFirstFileRecord)),
      last_line_end_(q + from_q(kFilesSlot.line_end())),
      files_left_(file_amount),
      data_file_(data_file_name(0, side_letter_)) {}

void FileRecords::next() {
  last_line_end_ = record_ + kFileRecordSlot;
  record_ += kFileRecordSize;
  ++number_;
  --files_left_;
  if (files_left_ == 0 && hidden_file_follows(run_, number_, side_letter_)) files_left_ = 1;
  if (files_left_ > 0) data_file_ = data_file_name(static_cast<std::uint8_t>(number_), side_letter_);
}

}  // namespace sidebind

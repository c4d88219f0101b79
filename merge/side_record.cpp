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

std::uint64_t first_unknown_groups(std::uint64_t record, std::uint64_t q) {
  return (q - (record + kUnknown1.digits_pos())) / kUnknown1.group;
}

FileRecords::FileRecords(std::uint64_t q, std::uint8_t side_letter)
    : side_letter_(side_letter),
      record_(q + from_q(kFirstFileRecord)),
      last_line_end_(q + from_q(kFilesSlot.line_end())) {}

std::string FileRecords::data_file() const {
  return data_file_name(static_cast<std::uint8_t>(number_), side_letter_);
}

void FileRecords::next() {
  last_line_end_ = record_ + kFileRecordSlot;
  record_ += kFileRecordSize;
  ++number_;
}

}  // namespace sidebind

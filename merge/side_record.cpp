/*
 * Steps through a side record by arithmetic: the group scan finds Q, fixed distances from Q give
 * the file amount and the first file record, and next() adds one record size each time.
 */
#include "merge/side_record.h"

#include "formats/data_file_name.h"
#include "formats/image_layout.h"

namespace sidebind {

using namespace formats;

std::uint64_t first_unknown_end(ManifestReader& manifest, std::uint64_t record) {
  std::uint64_t group = record + kUnknown1.digits_pos();
  while (manifest.byte(group) != kCR) group += kUnknown1.group;
  return group;
}

std::uint8_t file_amount(ManifestReader& manifest, std::uint64_t q) {
  return static_cast<std::uint8_t>(
      manifest.number(q + from_q(kFileAmount.digits_pos()), kFileAmount.digits, kFileAmount.label));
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
  // Taken before record_ moves on. Without a call it stays at the [FILES] line's end, so
  // next_side_record() also holds for a side without files.
  last_line_end_ = record_ + kFileRecordSlot;
  record_ += kFileRecordSize;
  ++number_;
}

}  // namespace sidebind

// Assembling one disk side from its plan: the disk info block, the file
// amount block, a file header block and a file data block per file record
// (the hidden files' too), then zero fill up to the side's 65500 bytes.
#include "merge/side_assembly.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "formats/image_layout.h"
#include "formats/manifest_layout.h"
#include "merge/failure_reasons.h"
#include "platform/failure.h"
#include "platform/file_system.h"

namespace sidebind {

using namespace formats;
using platform::fail;

namespace {

constexpr std::size_t kCopyRun = 64 * 1024;

}  // namespace

// Raw bytes of the manifest go into the image as they are.
void SideBuilder::copy_raw(std::uint64_t pos, std::uint32_t count) {
  for (std::uint32_t i = 0; i < count; ++i) image_.write_byte(manifest_.byte(pos + i));
}

// A number record's value, read at its digits in the record at `record`.
std::uint32_t SideBuilder::read_number(std::uint64_t record, const Number& number) {
  return manifest_.number(record + number.digits_pos(), number.digits, number.label);
}

void SideBuilder::write_number(std::uint64_t record, const Number& number) {
  image_.write_byte(static_cast<std::uint8_t>(read_number(record, number)));
}

// A byte field whose digit pairs stand, one after the other, at `digits`.
void SideBuilder::write_digit_pairs(std::uint64_t digits, const ByteDigits& field) {
  for (std::uint32_t i = 0; i < field.bytes; ++i)
    image_.write_byte(static_cast<std::uint8_t>(manifest_.number(digits + field.group * i, 2, field.label)));
}

// The disk info block. The first "[????]" record gives one image byte per
// group of "xx " up to its CR, at Q, from which later fields count.
void SideBuilder::write_disk_info(const SideLayout& side) {
  const std::uint64_t record = side.record;
  const std::uint64_t q = side.q;
  image_.write_byte(kDiskInfoCode);
  image_.write(kDiskMagic.data(), kDiskMagic.size());
  write_number(record, kMaker);
  copy_raw(record + kGameNameSlot.pos, kGameNameSize);
  write_number(record, kVersion);
  write_number(record, kSideNumber);
  write_number(record, kDiskNumber);
  write_number(record, kError9);
  write_number(record, kError10);
  write_number(record, kBootFile);
  for (std::uint64_t group = record + kUnknown1.digits_pos(); group < q; group += kUnknown1.group)
    image_.write_byte(static_cast<std::uint8_t>(manifest_.number(group, 2, kUnknown1.label)));
  write_digit_pairs(q + from_q(kRelease.digits_pos()), kRelease);
  write_digit_pairs(q + from_q(kCreated.digits_pos()), kCreated);
  write_digit_pairs(q + from_q(kUnknown2.digits_pos()), kUnknown2);
}

// The file amount block; the plan holds the files it leads to.
void SideBuilder::write_file_amount(const SideLayout& side) {
  image_.write_byte(kFileAmountCode);
  image_.write_byte(static_cast<std::uint8_t>(
      manifest_.number(side.q + from_q(kFileAmount.digits_pos()), kFileAmount.digits, kFileAmount.label)));
}

void SideBuilder::data_file_changed(const std::string& name) {
  fail("ERROR! " + name + " changed while the image was built; " + image_.name() + " is as it was. Merge again.\n");
}

// Copies a data file after the file data block's code, in runs of up to
// 64 KB read straight from the file. It must still be the file, of the
// length, that was planned: one byte more or less would move every later
// block of the side past what was planned.
void SideBuilder::copy_data_file(const PlannedFile& file) {
  const std::string& name = file.data_file;
  const auto cannot_read = [&](const platform::Status& failure) {
    fail(reading_failed(name) + reason_line(console_, files_, failure, name, Doing::reading));
  };
  platform::Result<std::unique_ptr<platform::File>> opened = files_.open_seen(file.read_from, file.data);
  if (!opened.ok()) {
    // Another file in its place, or none, is a change; the same file that
    // cannot be opened is a failure to read it.
    const platform::Result<platform::FileStatus> now = files_.status(file.read_from);
    if (now.ok() && (!now->exists() || now->identity != file.data.identity || now->size != file.data.size))
      data_file_changed(name);
    cannot_read(opened.status());
  }
  platform::File& data = **opened;
  const std::uint64_t length = file.data.size;
  const std::size_t run_size = static_cast<std::size_t>(std::min<std::uint64_t>(length, kCopyRun));
  if (buffer_.size() < run_size) buffer_.resize(kCopyRun);
  for (std::uint64_t done = 0; done < length; done += run_size) {
    const std::size_t count = static_cast<std::size_t>(std::min<std::uint64_t>(run_size, length - done));
    const platform::Result<std::size_t> got = data.read_at(done, buffer_.data(), count);
    if (!got.ok()) cannot_read(got.status());
    if (*got != count) data_file_changed(name);
    image_.write(buffer_.data(), count);
  }
  std::uint8_t past_end = 0;
  const platform::Result<std::size_t> more = data.read_at(length, &past_end, 1);
  if (!more.ok()) cannot_read(more.status());
  if (*more != 0) data_file_changed(name);
  (void)data.close();  // only read: nothing is lost
}

// One disk file: its file header block from its file record, with the size
// the data file has; then its file data block from the data file.
void SideBuilder::write_disk_file(const PlannedFile& file) {
  const std::uint64_t record = file.record;
  image_.write_byte(kFileHeaderCode);
  write_number(record, kFileNumber);
  write_number(record, kFileId);
  copy_raw(record + kFileNameField, kFileNameSize);
  const std::uint32_t load_address = read_number(record, kLoadAddress);
  image_.write_byte(static_cast<std::uint8_t>(load_address & 0xFF));
  image_.write_byte(static_cast<std::uint8_t>((load_address >> 8) & 0xFF));
  image_.write_byte(static_cast<std::uint8_t>(file.data.size & 0xFF));  // the low 16 bits of the length
  image_.write_byte(static_cast<std::uint8_t>((file.data.size >> 8) & 0xFF));
  write_number(record, kFileType);
  image_.write_byte(kFileDataCode);
  copy_data_file(file);
}

void SideBuilder::build(const SidePlan& side) {
  manifest_.begin_side(side.index);
  write_disk_info(side.layout);
  write_file_amount(side.layout);
  for (unsigned number = 0; number < side.files.size(); ++number) {
    manifest_.begin_file(number);
    write_disk_file(side.files[number]);
  }
  // Zeros up to the side's 65500 bytes after its blocks as planned, the
  // first "[????]" record's groups as they stand, so that whatever number of
  // groups it has, every later side begins at its place.
  static const std::vector<std::uint8_t> zeros(kSideSize, 0);
  image_.write(zeros.data(), kSideSize - side.bytes);
}

}  // namespace sidebind

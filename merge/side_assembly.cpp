// Assembling one disk side from its side record and its data files: the disk
// info block, the file amount block, a file header block and a file data
// block per file (hidden files found by probing for the next data file), then
// zero fill up to the side's 65500 bytes.
#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "formats/image_layout.h"
#include "formats/manifest_layout.h"
#include "merge/failure_reasons.h"
#include "merge/merge_run.h"
#include "merge/side_record.h"

namespace sidebind {

namespace {

using namespace formats;

// Raw bytes of the manifest go into the image as they are.
void copy_raw(Run& run, std::uint64_t pos, std::uint32_t count) {
  for (std::uint32_t i = 0; i < count; ++i) run.image.write_byte(run.manifest.byte(pos + i));
}

// A number record's value, read at its digits in the record at `record`.
std::uint32_t read_number(Run& run, std::uint64_t record, const Number& number) {
  return run.manifest.number(record + number.digits_pos(), number.digits, number.label);
}

void write_number(Run& run, std::uint64_t record, const Number& number) {
  run.image.write_byte(static_cast<std::uint8_t>(read_number(run, record, number)));
}

// A byte field whose digit pairs stand, one after the other, at `digits`.
void write_digit_pairs(Run& run, std::uint64_t digits, const ByteDigits& field) {
  for (std::uint32_t i = 0; i < field.bytes; ++i)
    run.image.write_byte(static_cast<std::uint8_t>(run.manifest.number(digits + field.group * i, 2, field.label)));
}

// The first "[????]" record: groups of "xx " up to its CR, one image byte
// per group. Returns the CR's position, Q, from which later fields count.
std::uint64_t write_first_unknown(Run& run, std::uint64_t record) {
  const std::uint64_t q = first_unknown_end(run.manifest, record);
  for (std::uint64_t group = record + kUnknown1.digits_pos(); group < q; group += kUnknown1.group)
    run.image.write_byte(static_cast<std::uint8_t>(run.manifest.number(group, 2, kUnknown1.label)));
  return q;
}

// Returns Q.
std::uint64_t write_disk_info(Run& run, std::uint64_t record) {
  run.image.write_byte(kDiskInfoCode);
  run.image.write(kDiskMagic.data(), kDiskMagic.size());
  write_number(run, record, kMaker);
  copy_raw(run, record + kGameNameSlot.pos, kGameNameSize);
  write_number(run, record, kVersion);
  write_number(run, record, kSideNumber);
  write_number(run, record, kDiskNumber);
  write_number(run, record, kError9);
  write_number(run, record, kError10);
  write_number(run, record, kBootFile);
  const std::uint64_t q = write_first_unknown(run, record);
  write_digit_pairs(run, q + from_q(kRelease.digits_pos()), kRelease);
  write_digit_pairs(run, q + from_q(kCreated.digits_pos()), kCreated);
  write_digit_pairs(run, q + from_q(kUnknown2.digits_pos()), kUnknown2);
  return q;
}

// The file amount block; measuring has counted the files it leads to.
void write_file_amount(Run& run, std::uint64_t q) {
  run.image.write_byte(kFileAmountCode);
  run.image.write_byte(file_amount(run.manifest, q));
}

constexpr std::size_t kCopyRun = 64 * 1024;

[[noreturn]] void data_file_changed(Run& run, const std::string& name) {
  fail("ERROR! " + name + " changed while the image was built; " + run.output_name + " is as it was. Merge again.\n");
}

// Copies a data file after the file data block's code, in runs of up to
// 64 KB read straight from the file. It must still be the file, of the
// length, that measuring found: one byte more or less would move every
// later block of the side past what was measured.
void copy_data_file(Run& run, const std::string& name, const platform::FileStatus& measured) {
  const std::string file = data_file_to_read(run, name);
  std::unique_ptr<platform::File> data = run.files.open_seen(file, measured);
  if (data == nullptr) {
    // Another file in its place, or none, is a change; the same file that
    // cannot be opened is a failure to read it.
    const std::string why = reason_line(run, name, Doing::reading);
    const platform::FileStatus now = run.files.status(file);
    if (!now.exists() || now.identity != measured.identity || now.size != measured.size) data_file_changed(run, name);
    fail(platform::reading_failed(name) + why);
  }
  const std::uint64_t length = measured.size;
  const std::size_t run_size = static_cast<std::size_t>(std::min<std::uint64_t>(length, kCopyRun));
  if (run.copy_buffer.size() < run_size) run.copy_buffer.resize(kCopyRun);
  bool error = false;
  for (std::uint64_t done = 0; done < length; done += run_size) {
    const std::size_t count = static_cast<std::size_t>(std::min<std::uint64_t>(run_size, length - done));
    const std::size_t got = data->read_at(done, run.copy_buffer.data(), count, error);
    if (error) fail(platform::reading_failed(name) + reason_line(run, name, Doing::reading));
    if (got != count) data_file_changed(run, name);
    run.image.write(run.copy_buffer.data(), count);
  }
  std::uint8_t past_end = 0;
  const std::size_t more = data->read_at(length, &past_end, 1, error);
  if (error) fail(platform::reading_failed(name) + reason_line(run, name, Doing::reading));
  if (more != 0) data_file_changed(run, name);
  data->close();
}

// One disk file: its file header block from the file record at `record`,
// with the size the data file has; then its file data block from the data
// file `name`.
void write_disk_file(Run& run, std::uint64_t record, const std::string& name,
                              const platform::FileStatus& data) {
  run.image.write_byte(kFileHeaderCode);
  write_number(run, record, kFileNumber);
  write_number(run, record, kFileId);
  copy_raw(run, record + kFileNameField, kFileNameSize);
  const std::uint32_t load_address = read_number(run, record, kLoadAddress);
  run.image.write_byte(static_cast<std::uint8_t>(load_address & 0xFF));
  run.image.write_byte(static_cast<std::uint8_t>((load_address >> 8) & 0xFF));
  run.image.write_byte(static_cast<std::uint8_t>(data.size & 0xFF));  // the low 16 bits of the length
  run.image.write_byte(static_cast<std::uint8_t>((data.size >> 8) & 0xFF));
  write_number(run, record, kFileType);
  run.image.write_byte(kFileDataCode);
  copy_data_file(run, name, data);
}

// Zeros up to the side's 65500 bytes, after the `counted` bytes of its
// blocks as written.
void write_zero_fill(Run& run, std::uint32_t counted) {
  if (counted >= kSideSize) return;
  static const std::vector<std::uint8_t> zeros(kSideSize, 0);
  run.image.write(zeros.data(), kSideSize - counted);
}

}  // namespace

std::uint64_t build_side(Run& run, unsigned side, std::uint64_t record, const platform::FileStatus* data_files,
                         unsigned count) {
  run.manifest.begin_side(side);
  // The side is counted as written, the first "[????]" record's groups as
  // they stand, so that whatever number of groups it has, the side ends
  // exactly 65500 bytes after its first byte and every later side at its place.
  const std::uint32_t side_start = run.image.written();
  const std::uint64_t q = write_disk_info(run, record);
  write_file_amount(run, q);
  FileRecords files(q, side_letter(side));
  for (; files.number() < count; files.next()) {
    run.manifest.begin_file(files.number());
    write_disk_file(run, files.record(), files.data_file(), data_files[files.number()]);
  }
  write_zero_fill(run, run.image.written() - side_start);
  return files.next_side_record();
}

}  // namespace sidebind

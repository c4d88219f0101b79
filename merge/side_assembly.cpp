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
#include "merge/merge_run.h"
#include "merge/side_record.h"

namespace sidebind {

namespace {

using namespace formats;

// Raw bytes of the manifest go into the image as they are.
void copy_raw(Run& run, std::uint64_t pos, std::uint32_t count) {
  for (std::uint32_t i = 0; i < count; ++i) run.write_byte(run.manifest_byte(pos + i));
}

// A number record's value, read at its digits in the record at `record`.
std::uint32_t read_number(Run& run, std::uint64_t record, const Number& number) {
  return run.hex_field(record + number.digits_pos(), number.digits);
}

void write_number(Run& run, std::uint64_t record, const Number& number) {
  run.write_byte(static_cast<std::uint8_t>(read_number(run, record, number)));
}

// A byte field whose digit pairs stand, one after the other, at `digits`.
void write_digit_pairs(Run& run, std::uint64_t digits, const ByteDigits& field) {
  for (std::uint32_t i = 0; i < field.bytes; ++i)
    run.write_byte(static_cast<std::uint8_t>(run.hex_field(digits + field.group * i, 2)));
}

// The first "[????]" record: groups of "xx " up to its CR, one image byte
// per group. Returns the CR's position, Q, from which later fields count.
std::uint64_t write_first_unknown(Run& run, std::uint64_t record) {
  const std::int64_t end = first_unknown_end(run.manifest, record);
  if (end < 0) {
    stop_on_read_error(run, run.manifest, std::string(kManifestName));
    manifest_cut_short(run);
  }
  const std::uint64_t q = static_cast<std::uint64_t>(end);
  for (std::uint64_t group = record + kUnknown1.digits_pos(); group < q; group += kUnknown1.group)
    run.write_byte(static_cast<std::uint8_t>(run.hex_field(group, 2)));
  return q;
}

// Returns Q.
std::uint64_t write_disk_info(Run& run, std::uint64_t record) {
  run.write_byte(kDiskInfoCode);
  run.write(kDiskMagic.data(), kDiskMagic.size());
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
  // Counted whole, whatever number of groups the first unknown field had.
  run.side_bytes += kDiskInfoSize;
  return q;
}

// Returns the file amount.
int write_file_amount(Run& run, std::uint64_t q) {
  const auto file_amount = static_cast<std::uint8_t>(run.hex_field(q + from_q(kFileAmount.digits_pos()), kFileAmount.digits));
  run.write_byte(kFileAmountCode);
  run.write_byte(file_amount);
  run.side_bytes += kFileAmountBlockSize;
  return file_amount;
}

constexpr std::size_t kCopyRun = 64 * 1024;

// Copies a data file after the file data block's code, in runs of up to
// 64 KB read straight from the file; returns its length.
std::uint64_t copy_data_file(Run& run, const std::string& name) {
  std::unique_ptr<platform::File> data = run.files.open_for_reading(name);
  const platform::FileStatus status = data ? data->status() : platform::FileStatus{};
  if (status.kind != platform::FileKind::regular) fail(run.console, "ERROR! Cannot open file " + name + "!.\n");
  const std::uint64_t length = status.size;
  const std::size_t run_size = static_cast<std::size_t>(std::min<std::uint64_t>(length, kCopyRun));
  if (run.copy_buffer.size() < run_size) run.copy_buffer.resize(kCopyRun);
  for (std::uint64_t done = 0; done < length; done += run_size) {
    const std::size_t count = static_cast<std::size_t>(std::min<std::uint64_t>(run_size, length - done));
    bool error = false;
    if (data->read_at(done, run.copy_buffer.data(), count, error) != count || error)
      fail(run.console, "Error reading " + name + ".\n");
    run.write(run.copy_buffer.data(), count);
  }
  data->close();
  return length;
}

// One disk file: its file header block from the file record at `record`,
// the size left open; its file data block from the data file `name`; then
// the size, the data file's length, filled in.
void write_disk_file(Run& run, std::uint64_t record, const std::string& name) {
  run.write_byte(kFileHeaderCode);
  write_number(run, record, kFileNumber);
  write_number(run, record, kFileId);
  copy_raw(run, record + kFileNameField, kFileNameSize);
  const std::uint32_t load_address = read_number(run, record, kLoadAddress);
  run.write_byte(static_cast<std::uint8_t>(load_address & 0xFF));
  run.write_byte(static_cast<std::uint8_t>((load_address >> 8) & 0xFF));
  const std::uint32_t size_field = run.output;
  run.write_byte(0);  // the size is known once the data file is copied
  run.write_byte(0);
  write_number(run, record, kFileType);
  run.write_byte(kFileDataCode);

  const std::uint64_t length = copy_data_file(run, name);
  const std::uint8_t size[2] = {static_cast<std::uint8_t>(length & 0xFF),
                                static_cast<std::uint8_t>((length >> 8) & 0xFF)};
  run.image.put(size_field, size, 2);
  run.side_bytes += kFileOverhead + static_cast<std::uint32_t>(length);
}

void write_zero_fill(Run& run) {
  if (run.side_bytes >= kSideSize) return;
  static const std::vector<std::uint8_t> zeros(kSideSize, 0);
  run.write(zeros.data(), kSideSize - run.side_bytes);
  run.side_bytes = kSideSize;
}

}  // namespace

std::uint64_t build_side(Run& run, std::uint64_t record) {
  run.side_bytes = 0;
  const std::uint64_t q = write_disk_info(run, record);
  FileRecords files(run, q, write_file_amount(run, q));
  for (; files.more(); files.next()) write_disk_file(run, files.record(), files.data_file());
  write_zero_fill(run);
  return files.next_side_record();
}

}  // namespace sidebind

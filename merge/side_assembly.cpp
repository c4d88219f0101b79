// Assembling one disk side from its side record and its data files: the disk
// info block, the file amount block, a file header block and a file data
// block per file (hidden files found by probing for the next data file), then
// zero fill up to the side's 65500 bytes.
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "formats/data_file_name.h"
#include "formats/image_layout.h"
#include "formats/manifest_layout.h"
#include "merge/merge_run.h"

namespace sidebind {

namespace {

using namespace formats;

// Raw bytes of the manifest go into the image as they are.
void copy_raw(Run& run, std::uint64_t pos, std::uint32_t count) {
  for (std::uint32_t i = 0; i < count; ++i) run.write_byte(run.manifest_byte(pos + i));
}

// `count` bytes, each from a pair of digits, the first pair at `pos`.
void write_digit_pairs(Run& run, std::uint64_t pos, std::uint32_t count) {
  for (std::uint32_t i = 0; i < count; ++i)
    run.write_byte(static_cast<std::uint8_t>(run.hex_field(pos + 2 * i, 2)));
}

// The first "[????]" record: groups of "xx " up to its CR, one image byte
// per group. Returns the CR's position, from which later fields are counted.
std::uint64_t write_first_unknown(Run& run, std::uint64_t record) {
  const std::int64_t end = first_unknown_end(run.manifest, record);
  if (end < 0) manifest_cut_short(run);
  const std::uint64_t q = static_cast<std::uint64_t>(end);
  for (std::uint64_t group = record + kUnknown1Groups; group < q; group += kGroupWidth)
    run.write_byte(static_cast<std::uint8_t>(run.hex_field(group, 2)));
  return q;
}

// Returns Q, the position of the first "[????]" record's CR.
std::uint64_t write_disk_info(Run& run, std::uint64_t record) {
  run.write_byte(kDiskInfoCode);
  run.write(kDiskMagic.data(), kDiskMagic.size());
  run.side_bytes += 1 + kDiskMagic.size();

  run.write_byte(static_cast<std::uint8_t>(run.hex_field(record + kMakerDigits, 2)));
  copy_raw(run, record + kGameNameSlot.pos, kGameNameSize);
  run.write_byte(static_cast<std::uint8_t>(run.hex_field(record + kVersionDigits, 2)));
  run.write_byte(static_cast<std::uint8_t>(run.hex_field(record + kSideDigit, 1)));
  run.write_byte(static_cast<std::uint8_t>(run.hex_field(record + kDiskDigit, 1)));
  run.write_byte(static_cast<std::uint8_t>(run.hex_field(record + kError9Digits, 2)));
  run.write_byte(static_cast<std::uint8_t>(run.hex_field(record + kError10Digits, 2)));
  run.write_byte(static_cast<std::uint8_t>(run.hex_field(record + kBootDigits, 2)));
  run.side_bytes += 1 + kGameNameSize + 6;

  const std::uint64_t q = write_first_unknown(run, record);
  run.side_bytes += kUnknown1Size;  // counted as five whatever the groups were

  write_digit_pairs(run, q + kReleaseDigitsFromQ, kReleaseSize);
  write_digit_pairs(run, q + kCreatedDigitsFromQ, kCreatedSize);
  write_digit_pairs(run, q + kUnknown2DigitsFromQ, kUnknown2Size);
  run.side_bytes += kReleaseSize + kCreatedSize + kUnknown2Size;
  return q;
}

// Copies a data file after the file data block's code; returns its length.
std::uint64_t copy_data_file(Run& run, const std::string& name) {
  platform::FileReader data;
  if (!data.open(run.files, name)) fail(run.console, "ERROR! Cannot open file " + name + "!.\n");
  const std::uint64_t length = data.size();
  std::vector<std::uint8_t> chunk(std::min<std::uint64_t>(length, 1 << 16));
  for (std::uint64_t done = 0; done < length; done += chunk.size()) {
    const std::size_t count = static_cast<std::size_t>(std::min<std::uint64_t>(chunk.size(), length - done));
    data.read(done, chunk.data(), count);
    run.write(chunk.data(), count);
  }
  return length;
}

// One file header block and its file data block, from the file record at
// `file_record` and the data file `name`.
void write_file(Run& run, std::uint64_t file_record, const std::string& name) {
  run.write_byte(kFileHeaderCode);
  run.write_byte(static_cast<std::uint8_t>(run.hex_field(file_record + kFileNumberDigits, 2)));
  run.write_byte(static_cast<std::uint8_t>(run.hex_field(file_record + kFileIdDigits, 2)));
  copy_raw(run, file_record + kFileNameField, kFileNameSize);
  const std::uint32_t load_address = run.hex_field(file_record + kRamDigits, 4);
  run.write_byte(static_cast<std::uint8_t>(load_address & 0xFF));
  run.write_byte(static_cast<std::uint8_t>((load_address >> 8) & 0xFF));
  const std::uint32_t size_field = run.output;
  run.write_byte(0);  // the size is known once the data file is copied
  run.write_byte(0);
  run.write_byte(static_cast<std::uint8_t>(run.hex_field(file_record + kTypeDigit, 1)));
  run.write_byte(kFileDataCode);

  const std::uint64_t length = copy_data_file(run, name);
  const std::uint8_t size[2] = {static_cast<std::uint8_t>(length & 0xFF),
                                static_cast<std::uint8_t>((length >> 8) & 0xFF)};
  run.image.put(size_field, size, 2);
  run.side_bytes += kFileOverhead + static_cast<std::uint32_t>(length);
}

void write_zero_fill(Run& run) {
  if (run.side_bytes >= kSideSize) return;  // a side that overflows gets no fill
  const std::vector<std::uint8_t> zeros(kSideSize - run.side_bytes, 0);
  run.write(zeros.data(), zeros.size());
  run.side_bytes = kSideSize;
}

}  // namespace

std::int64_t first_unknown_end(platform::FileReader& manifest, std::uint64_t record) {
  for (std::uint64_t group = record + kUnknown1Groups;; group += kGroupWidth) {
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
  return run.files.status(name).kind == platform::FileKind::regular;
}

std::uint64_t build_side(Run& run, std::uint64_t record) {
  run.side_bytes = 0;
  const std::uint64_t q = write_disk_info(run, record);

  run.write_byte(kFileAmountCode);
  const std::uint8_t file_amount = static_cast<std::uint8_t>(run.hex_field(q + kFilesDigitsFromQ, 2));
  run.write_byte(file_amount);
  run.side_bytes += kFileAmountBlockSize;

  std::uint64_t last_cr = q + kFilesLineEndFromQ;
  std::uint64_t file_record = q + kFirstFileRecordFromQ;
  unsigned file_counter = 0;
  int files_left = file_amount;
  while (files_left > 0) {
    write_file(run, file_record, data_file_name(static_cast<std::uint8_t>(file_counter), run.side_letter));
    ++file_counter;
    last_cr = file_record + kFileRecordSlot;
    file_record += kFileRecordSize;
    --files_left;
    if (files_left == 0 && hidden_file_follows(run, file_counter, run.side_letter)) files_left = 1;
  }

  write_zero_fill(run);
  return last_cr + kNextSideFromLastCR;
}

}  // namespace sidebind

// The file walk: one console line, one file record and one data file per file
// on the side, and the hidden file test after the last counted file and after
// each hidden file.
#include <cstdint>
#include <memory>
#include <string>

#include "formats/data_file_name.h"
#include "formats/image_layout.h"
#include "formats/manifest_layout.h"
#include "split/console_forms.h"
#include "split/failure_reasons.h"
#include "split/split_outputs.h"
#include "split/split_run.h"

namespace sidecarve {

namespace {

using namespace formats;

// A number in a file header block: shown on the console after its label,
// recorded in the file record with a blank after it.
struct NumberField {
  const char* console_label;
  std::uint32_t offset;  // in the file header block
  std::uint32_t bytes;   // 1, or 2 in little-endian order
  std::size_t width;     // console digits, padded with blanks
  const Number* record;
};

constexpr NumberField kFileNumberField{"FILE ", kFileNumberOffset, 1, 0, &kFileNumber};
constexpr NumberField kFileIdField{"ID #", kFileIdOffset, 1, 2, &kFileId};
constexpr NumberField kLoadAddressField{" RAM ", kLoadAddressOffset, 2, 4, &kLoadAddress};
constexpr NumberField kFileSizeField{" SIZE ", kFileSizeOffset, 2, 4, &kFileSize};

// Returns the field's value.
std::uint32_t report_number(Run& run, std::uint32_t block, const NumberField& field) {
  const std::uint8_t low = run.image.byte_or_ff(block + field.offset);
  const std::uint32_t value = field.bytes == 1 ? low : le16(low, run.image.byte_or_ff(block + field.offset + 1));
  run.console.out << field.console_label << hex(value, field.width) << ' ';
  run.manifest.put(field.record->pos, number_text(*field.record, value) + ' ');
  return value;
}

// The eight name bytes raw, in the record and on the console.
void report_name(Run& run, std::uint32_t block) {
  char name[kFileNameSize];
  run.image.read(block + kFileNameOffset, reinterpret_cast<std::uint8_t*>(name), kFileNameSize);
  run.console.out << run.console.shown(std::string_view(name, kFileNameSize));
  run.manifest.put(kFileNameField, std::string_view(name, kFileNameSize));
  run.manifest.put(kNameBlankField, " ");
}

const char* type_word(std::uint8_t type) {
  if (type == 0) return "RAM ";
  if (type == 1) return "VRAM (TILES) ";
  return "VRAM (NAME TABLE) ";
}

// The type keeps one digit in the record: the line end covers a second one.
void report_type(Run& run, std::uint32_t block) {
  const std::uint8_t type = run.image.byte_or_ff(block + kFileTypeOffset);
  run.manifest.put(kFileType.pos, number_text(kFileType, type));
  run.manifest.put(kFileRecordSlot, kLineEnd);
  run.console.out << type_word(type);
}

// Copies a file's contents into its data file; bytes past the image's end
// read as 0xFF, so a file cut short is filled up to its size.
void write_data_file(Run& run, const std::string& name, std::uint32_t contents, std::uint32_t size) {
  const auto bytes = std::make_unique_for_overwrite<std::uint8_t[]>(size);
  run.image.read(contents, bytes.get(), size);
  platform::FileWriter data_file(0);  // one write, straight to the file
  const std::string_view contents_view(reinterpret_cast<const char*>(bytes.get()), size);
  if (!run.outputs->stage(name, data_file, "Cannot save to file " + name + "\n Read-only set? Not enough disk space?\n",
                          &contents_view))
    return;  // the data file there holds these bytes already
  data_file.put(0, bytes.get(), size);
  if (const platform::Status closed = close_output(run, data_file); !closed.ok())
    fail("Error closing " + name + " file.\n" + reason_line(run, closed, name));
}

// The file whose header block is at `block`, the `number`th of its side;
// returns the offset right after its contents.
std::uint32_t walk_one_file(Run& run, const Side& side, std::uint32_t block, unsigned number) {
  // The block code is stepped over; the offset shown is that of the file number.
  run.console.out << ".FDS FILE " << hex(block + kFileNumberOffset, 5) << " -- ";
  report_number(run, block, kFileNumberField);
  report_number(run, block, kFileIdField);
  report_name(run, block);
  report_number(run, block, kLoadAddressField);
  const std::uint32_t size = report_number(run, block, kFileSizeField);
  report_type(run, block);
  const std::string data_file = data_file_name(static_cast<std::uint8_t>(number), side_letter(side.index));
  run.console.out << data_file << '\n';
  run.manifest.end_record(kFileRecordSize);

  write_data_file(run, data_file, block + kContentsOffset, size);
  return next_file_header(block, size);
}

// The byte right after a file's contents, shown as "offset:byte"; returns it.
std::uint8_t report_byte_after(Run& run, std::uint32_t pos) {
  run.console.out << hex(pos) << ':';
  const std::uint8_t byte = run.image.byte_or_ff(pos);
  run.console.out << hex(byte) << '\n';
  return byte;
}

// A file header block's code right after the contents means one more file
// lies there, which the file amount does not count.
bool begins_hidden_file(std::uint8_t byte_after) { return byte_after == kFileHeaderCode; }

}  // namespace

void start_files(Run& run) {
  run.console.out << "Starting files.";
  run.console.wait();
}

std::uint32_t walk_files(Run& run, const Side& side, int file_amount) {
  std::uint32_t block = side.start + kFirstFileHeader;
  std::uint32_t used = 0;
  // The counted files; then, after the last of them and after each hidden
  // file, one more while a file header block's code follows.
  bool more = file_amount > 0;
  for (unsigned walked = 0; more; ++walked) {
    if (walked == kMaxFilesPerSide)
      fail("ERROR! Disk side " + side_letter_text(side.index) + " has more than " + std::to_string(kMaxFilesPerSide) +
           " files; their data file names would repeat.\n");
    const std::uint32_t next = walk_one_file(run, side, block, walked);
    used += next - block;
    block = next;
    if (walked + 1 < static_cast<unsigned>(file_amount)) continue;
    const bool hidden = begins_hidden_file(report_byte_after(run, block));
    if (hidden) run.console.out << "Hidden File.\n";
    run.console.wait();
    more = hidden;
  }
  return used;
}

}  // namespace sidecarve

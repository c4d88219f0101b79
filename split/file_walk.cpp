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
#include "split/split_run.h"

namespace sidecarve {

namespace {

using namespace formats;

const char* type_word(std::uint8_t type) {
  if (type == 0) return "RAM ";
  if (type == 1) return "VRAM (TILES) ";
  return "VRAM (NAME TABLE) ";
}

// Copies a file's contents into its data file; bytes past the image's end
// read as 0xFF, so a file cut short is filled up to its size.
void write_data_file(Run& run, const std::string& name, std::uint32_t contents, std::uint32_t size) {
  const auto bytes = std::make_unique_for_overwrite<std::uint8_t[]>(size);
  run.image.read(contents, bytes.get(), size);
  stop_on_read_error(run);
  platform::FileWriter data_file(0);  // one write, straight to the file
  create_output(run, data_file, name,
                "Cannot save to file " + name + "\n Read-only set? Not enough disk space?\n");
  data_file.put(0, bytes.get(), size);
  if (!data_file.close()) fail(run, "Error closing " + name + " file.\n");
}

void walk_one_file(Run& run) {
  std::ostream& out = run.console.out;
  const std::uint32_t block = run.image_cursor;
  const std::uint32_t record = run.record;

  // The block code is stepped over; the offset shown is that of the file number.
  out << ".FDS FILE " << hex(block + kFileNumberOffset, 5) << " -- ";

  const std::uint8_t number = run.image.read_byte(block + kFileNumberOffset);
  out << "FILE " << hex(number) << ' ';
  run.manifest.put(record + kFileNumber.pos, number_text(kFileNumber, number) + ' ');

  const std::uint8_t id = run.image.read_byte(block + kFileIdOffset);
  out << "ID #" << hex(id, 2) << ' ';
  run.manifest.put(record + kFileId.pos, number_text(kFileId, id) + ' ');

  char name[kFileNameSize];
  run.image.read(block + kFileNameOffset, reinterpret_cast<std::uint8_t*>(name), kFileNameSize);
  out << run.console.shown(std::string_view(name, kFileNameSize));
  run.manifest.put(record + kFileNameField, name, kFileNameSize);

  const std::string data_file =
      data_file_name(static_cast<std::uint8_t>(run.files_walked), side_letter(run.side_index));
  ++run.files_walked;
  run.manifest.put(record + kNameBlankField, " ");

  const std::uint32_t load_address = le16(run.image.read_byte(block + kLoadAddressOffset),
                                          run.image.read_byte(block + kLoadAddressOffset + 1));
  run.manifest.put(record + kLoadAddress.pos, number_text(kLoadAddress, load_address) + ' ');
  out << " RAM " << hex(load_address, 4) << ' ';

  const std::uint32_t size = le16(run.image.read_byte(block + kFileSizeOffset),
                                  run.image.read_byte(block + kFileSizeOffset + 1));
  run.manifest.put(record + kFileSize.pos, number_text(kFileSize, size) + ' ');
  out << " SIZE " << hex(size, 4) << ' ';

  // The type keeps one digit: the line end covers a second one.
  const std::uint8_t type = run.image.read_byte(block + kFileTypeOffset);
  run.manifest.put(record + kFileType.pos, number_text(kFileType, type));
  run.manifest.put(record + kFileRecordSlot, kLineEnd);
  out << type_word(type);

  out << data_file << '\n';
  run.record += kFileRecordSize;

  write_data_file(run, data_file, block + kContentsOffset, size);

  run.image_cursor = next_file_header(block, size);
  run.disk_space_used += kFileOverhead + size;
}

// After the last counted file, and after each hidden file: a file header
// block's code right after the contents means one more file lies there.
bool hidden_file_follows(Run& run) {
  std::ostream& out = run.console.out;
  out << hex(run.image_cursor) << ':';
  const std::uint8_t next = run.image.read_byte(run.image_cursor);
  out << hex(next) << '\n';
  stop_on_read_error(run);
  const bool hidden = next == kFileHeaderCode;
  if (hidden) out << "Hidden File.\n";
  run.console.wait();
  return hidden;
}

}  // namespace

void walk_files(Run& run, int files_left) {
  run.files_walked = 0;
  while (files_left > 0) {
    if (run.files_walked == kMaxFilesPerSide)
      fail(run, "ERROR! Disk side " + std::string(1, static_cast<char>(side_letter(run.side_index))) +
                    " has more than 256 files; their data file names would repeat.\n");
    walk_one_file(run);
    --files_left;
    if (files_left == 0 && hidden_file_follows(run)) files_left = 1;
  }
}

}  // namespace sidecarve

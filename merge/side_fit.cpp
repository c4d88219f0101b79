// Before the image is created, every side is measured the way the build will
// count it: its two blocks, then 17 bytes and the data file's length for
// every file, hidden ones included. A side that would not fit in its 65500
// bytes is refused while an existing image of the output name is still as it
// was; so is a data file that is the output image itself under another name.
#include <algorithm>
#include <cstdint>
#include <string>

#include "formats/data_file_name.h"
#include "formats/image_layout.h"
#include "formats/manifest_layout.h"
#include "merge/hex_field.h"
#include "merge/merge_run.h"

namespace sidebind {

namespace {

using namespace formats;

// The side's file amount, decoded as the build decodes it but without its
// reports; -1 when the manifest ends before the digits.
int silent_file_amount(platform::FileReader& manifest, std::uint64_t q) {
  char text[3] = {};
  for (unsigned i = 0; i < 2; ++i) {
    const int byte = manifest.byte_at(q + kFilesDigitsFromQ + i);
    if (byte < 0) return -1;
    text[i] = static_cast<char>(byte);
  }
  return static_cast<int>(hex_value(text) & 0xFF);
}

[[noreturn]] void refuse_overfull_side(Run& run, std::uint8_t letter, std::uint64_t bytes,
                                       unsigned data_files) {
  const std::string side(1, static_cast<char>(letter));
  const std::uint64_t excess = bytes - kSideSize;
  const std::string shorter = std::to_string(excess) + (excess == 1 ? " byte shorter" : " bytes shorter");
  const std::string first = data_file_name(0, letter);
  const std::string last = data_file_name(static_cast<std::uint8_t>(data_files - 1), letter);
  const std::string advice = data_files == 1
                                 ? " Make " + first + " " + shorter + ".\n"
                                 : " Make its data files, " + first + " to " + last + ", " + shorter + " in all.\n";
  fail(run.console, "ERROR! Disk side " + side + " needs " + std::to_string(bytes) + " bytes, " +
                        std::to_string(excess) + " more than a disk side holds.\n" + advice);
}

}  // namespace

void check_sides_fit(Run& run, std::uint64_t record, const platform::FileStatus& output) {
  const unsigned sides = std::min<unsigned>(run.side_count, kMaxNamedSides);
  for (unsigned index = 0; index < sides; ++index) {
    const std::uint8_t letter = side_letter(index);
    // Where the manifest runs out or a data file is missing, the build stops
    // with its own message; nothing beyond is measured.
    const std::int64_t q = first_unknown_end(run.manifest, record);
    if (q < 0) return;
    const int file_amount = silent_file_amount(run.manifest, static_cast<std::uint64_t>(q));
    if (file_amount < 0) return;

    std::uint64_t bytes = kDiskInfoSize + kFileAmountBlockSize;
    std::uint64_t last_cr = static_cast<std::uint64_t>(q) + kFilesLineEndFromQ;
    std::uint64_t file_record = static_cast<std::uint64_t>(q) + kFirstFileRecordFromQ;
    unsigned number = 0;
    for (int files_left = file_amount; files_left > 0;) {
      const std::string name = data_file_name(static_cast<std::uint8_t>(number), letter);
      const platform::FileStatus data = run.files.status(name);
      if (data.kind != platform::FileKind::regular) return;
      if (output.exists() && data.identity == output.identity)
        fail(run.console, "ERROR! Writing " + run.output_name + " would overwrite the data file " +
                              name + ".\n");
      bytes += kFileOverhead + data.size;
      ++number;
      last_cr = file_record + kFileRecordSlot;
      file_record += kFileRecordSize;
      --files_left;
      if (files_left == 0 && hidden_file_follows(run, number, letter)) files_left = 1;
    }
    if (bytes > kSideSize) refuse_overfull_side(run, letter, bytes, number);
    record = last_cr + kNextSideFromLastCR;
  }
}

}  // namespace sidebind

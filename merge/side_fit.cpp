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
#include "merge/side_record.h"

namespace sidebind {

namespace {

using namespace formats;

// The side's file amount, decoded as the build decodes it but without its
// reports; -1 when the manifest ends before the digits.
int silent_file_amount(platform::FileReader& manifest, std::uint64_t q) {
  char text[kFileAmount.digits + 1] = {};
  for (unsigned i = 0; i < kFileAmount.digits; ++i) {
    const int byte = manifest.byte_at(q + from_q(kFileAmount.digits_pos()) + i);
    if (byte < 0) return -1;
    text[i] = static_cast<char>(byte);
  }
  return static_cast<int>(hex_value(text) & 0xFF);
}

[[noreturn]] void refuse_overfull_side(Run& run, std::uint64_t bytes, unsigned data_files) {
  const std::uint8_t letter = side_letter(run.side_index);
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
  for (run.side_index = 0; run.side_index < sides; ++run.side_index) {
    // Where the manifest runs out or a data file is missing, the build stops
    // with its own message; nothing beyond is measured.
    const std::int64_t q = first_unknown_end(run.manifest, record);
    const int file_amount = q < 0 ? -1 : silent_file_amount(run.manifest, static_cast<std::uint64_t>(q));
    stop_on_read_error(run, run.manifest, std::string(kManifestName));
    if (file_amount < 0) return;

    std::uint64_t bytes = kDiskInfoSize + kFileAmountBlockSize;
    unsigned data_files = 0;
    FileRecords files(run, static_cast<std::uint64_t>(q), file_amount);
    for (; files.more(); files.next(), ++data_files) {
      const platform::FileStatus data = look_at(run, files.data_file());
      if (data.kind != platform::FileKind::regular) return;
      if (output.exists() && data.identity == output.identity)
        fail(run.console, "ERROR! Writing " + run.output_name + " would overwrite the data file " +
                              files.data_file() + ".\n");
      bytes += kFileOverhead + data.size;
    }
    if (bytes > kSideSize) refuse_overfull_side(run, bytes, data_files);
    record = files.next_side_record();
  }
}

}  // namespace sidebind

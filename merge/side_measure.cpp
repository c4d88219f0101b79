// Before the image's first byte is written, every side is walked as the
// build will walk it: every position of the manifest the build reads must be
// there, every counted data file must be a regular file, every hidden file
// is found by the same probe, no data file may be the image's target, and
// each side is counted byte for byte as the build writes it (the first
// "[????]" record's groups as they stand). The build then reads what was
// measured here and stops if a data file has changed since; so a merge that
// fails, fails before the image's target is touched.
#include <cstdint>
#include <string>

#include "formats/data_file_name.h"
#include "formats/image_layout.h"
#include "formats/manifest_layout.h"
#include "merge/hex_field.h"
#include "merge/merge_run.h"
#include "merge/side_record.h"
#include "platform/name_rules.h"

namespace sidebind {

namespace {

using namespace formats;

// Stops the run unless the manifest reaches at least to `end`.
void need_manifest_to(Run& run, std::uint64_t end) {
  if (run.manifest.size() < end) manifest_cut_short(run);
}

// The side's file amount, decoded as the build decodes it but without its
// reports, which the build shows.
unsigned silent_file_amount(Run& run, std::uint64_t q) {
  char text[kFileAmount.digits + 1] = {};
  for (unsigned i = 0; i < kFileAmount.digits; ++i)
    text[i] = static_cast<char>(run.manifest_byte(q + from_q(kFileAmount.digits_pos()) + i));
  return hex_value(text) & 0xFF;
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

// One side; returns where the next side record begins.
std::uint64_t measure_side(Run& run, std::uint64_t record) {
  const std::int64_t end = first_unknown_end(run.manifest, record);
  stop_on_read_error(run, run.manifest, std::string(kManifestName));
  if (end < 0) manifest_cut_short(run);
  const std::uint64_t q = static_cast<std::uint64_t>(end);
  need_manifest_to(run, q + from_q(kFileAmount.end()));
  const unsigned file_amount = silent_file_amount(run, q);

  // The disk info block as written: one byte per group of the first
  // "[????]" record, however many it has.
  std::uint64_t bytes = kDiskInfoSize - kUnknown1Size + first_unknown_groups(record, q) + kFileAmountBlockSize;
  FileRecords files(q, side_letter(run.side_index));
  // Counted files first; then, on a side with any, hidden files for as long
  // as the data file with the next number exists (after FF there is none).
  for (; files.number() < kMaxFilesPerSide; files.next()) {
    const bool counted = files.number() < file_amount;
    if (!counted && file_amount == 0) break;
    const std::string name = files.data_file();
    const platform::FileStatus data = look_at(run, name);
    if (data.kind != platform::FileKind::regular) {
      if (!counted) break;
      fail(run.console, "ERROR! Cannot open file " + name + "!.\n");
    }
    need_manifest_to(run, files.record_end());
    if (run.old_image.exists() && data.identity == run.old_image.identity)
      fail(run.console, "ERROR! Writing " + run.output_name + " would overwrite the data file " + name + ".\n");
    bytes += kFileOverhead + data.size;
    run.measured.push_back({data.size, data.identity});
  }
  if (bytes > kSideSize) refuse_overfull_side(run, bytes, files.number());
  run.files_per_side.push_back(files.number());
  return files.next_side_record();
}

}  // namespace

void measure_sides(Run& run, std::uint64_t record) {
  for (run.side_index = 0; run.side_index < run.side_count; ++run.side_index) {
    if (run.side_index == kMaxNamedSides)
      fail(run.console, "ERROR! Disk side " + std::to_string(kMaxNamedSides + 1) +
                            " cannot be named; at most " + std::to_string(kMaxNamedSides) +
                            " sides can be built.\n");
    const char letter = static_cast<char>(side_letter(run.side_index));
    if (!platform::can_stand_in_a_name(letter))
      fail(run.console, "ERROR! Disk side " + std::to_string(run.side_index + 1) + " cannot be named: its letter \"" +
                            std::string(1, letter) + "\" cannot stand in a file name on this system; at most " +
                            std::to_string(run.side_index) + " sides can be built here.\n");
    record = measure_side(run, record);
  }
}

}  // namespace sidebind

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
#include "merge/merge_run.h"
#include "merge/side_record.h"
#include "platform/name_rules.h"

namespace sidebind {

namespace {

using namespace formats;

[[noreturn]] void refuse_overfull_side(unsigned side_index, std::uint64_t bytes, unsigned data_files) {
  const std::uint8_t letter = side_letter(side_index);
  const std::string side(1, static_cast<char>(letter));
  const std::uint64_t excess = bytes - kSideSize;
  const std::string shorter = std::to_string(excess) + (excess == 1 ? " byte shorter" : " bytes shorter");
  const std::string first = data_file_name(0, letter);
  const std::string last = data_file_name(static_cast<std::uint8_t>(data_files - 1), letter);
  const std::string advice = data_files == 1
                                 ? " Make " + first + " " + shorter + ".\n"
                                 : " Make its data files, " + first + " to " + last + ", " + shorter + " in all.\n";
  fail("ERROR! Disk side " + side + " needs " + std::to_string(bytes) + " bytes, " + std::to_string(excess) +
       " more than a disk side holds.\n" + advice);
}

// Side `side_index`; returns where the next side record begins.
std::uint64_t measure_side(Run& run, unsigned side_index, std::uint64_t record) {
  run.manifest.begin_side(side_index);
  const std::uint64_t q = first_unknown_end(run.manifest, record);
  run.manifest.reach(q + from_q(kFileAmount.end()));
  // Decoded as the build decodes it, but without its reports, which the
  // build shows.
  const unsigned amount = file_amount(run.manifest, q, Reports::silent);

  // The disk info block as written: one byte per group of the first
  // "[????]" record, however many it has.
  std::uint64_t bytes = kDiskInfoSize - kUnknown1Size + first_unknown_groups(record, q) + kFileAmountBlockSize;
  FileRecords files(q, side_letter(side_index));
  // Counted files first; then, on a side with any, hidden files for as long
  // as the data file with the next number exists (after FF there is none).
  for (; files.number() < kMaxFilesPerSide; files.next()) {
    const bool counted = files.number() < amount;
    if (!counted && amount == 0) break;
    const std::string name = files.data_file();
    const platform::FileStatus data = look_at(run, name);
    if (data.kind != platform::FileKind::regular) {
      if (!counted) break;
      fail("ERROR! Cannot open file " + name + "!.\n");
    }
    run.manifest.reach(files.record_end());
    if (run.old_image.exists() && data.identity == run.old_image.identity)
      fail("ERROR! Writing " + run.output_name + " would overwrite the data file " + name + ".\n");
    bytes += kFileOverhead + data.size;
    run.measured.push_back(data);
  }
  if (bytes > kSideSize) refuse_overfull_side(side_index, bytes, files.number());
  run.files_per_side.push_back(files.number());
  return files.next_side_record();
}

}  // namespace

void measure_sides(Run& run, std::uint64_t record) {
  for (unsigned side = 0; side < run.manifest.side_count(); ++side) {
    const std::string unnamed = unnamed_side_problem(side, platform::can_stand_in_a_name, "built");
    if (!unnamed.empty()) fail(unnamed);
    record = measure_side(run, side, record);
  }
}

}  // namespace sidebind

// Before the image's first byte is written, every side is walked as the
// build will walk it: every position of the manifest the build reads must be
// there, every counted data file must be a regular file, every hidden file
// is found by the same probe, no data file may be the image's target, and
// each side is counted byte for byte as the build writes it (the first
// "[????]" record's groups as they stand). The build then reads what was
// measured here and stops if a data file has changed since; so a merge that
// fails, fails before the image's target is touched.
#include <cstdint>
#include <functional>
#include <set>
#include <string>

#include "formats/data_file_name.h"
#include "formats/image_layout.h"
#include "formats/manifest_layout.h"
#include "merge/manifest_check.h"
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

// A file record whose data file is not there, or is no file: named by its
// own data file name, with the record's line.
[[noreturn]] void refuse_missing_data_file(Run& run, unsigned side_index, unsigned number, platform::FileKind kind) {
  const SideLayout& side = run.layout[side_index];
  const std::string letter(1, static_cast<char>(side_letter(side_index)));
  const std::string name = data_file_name(static_cast<std::uint8_t>(number), side_letter(side_index));
  const bool hidden = number >= side.file_amount;
  const std::uint64_t record = side.first_file + std::uint64_t{kFileRecordSize} * number;
  std::string why = " Line " + std::to_string(manifest_place(run.manifest.file(), record).line) + " of " +
                    std::string(kManifestName) + " is the record of " + name + ", file " + std::to_string(number + 1) +
                    " of side " + letter + (hidden ? ", a hidden file" : "");
  if (kind == platform::FileKind::missing)
    why += "; there is no " + name + ": put it back" + (hidden ? ", or remove that record to leave the file out" : "");
  else
    why += "; " + name + " is a folder or a special file, not a data file";
  fail("ERROR! Cannot open file " + name + "!.\n" + why + ".\n");
}

// A data file that follows a side's last file record is no hidden file:
// the record for it is missing, or it was left by another split. A side
// whose file amount is 0 is never probed for hidden files; after FF there is
// no data file name.
void refuse_unrecorded_data_file(Run& run, unsigned side_index, const std::function<bool(const std::string&)>& there) {
  const SideLayout& side = run.layout[side_index];
  if (side.file_amount == 0 || side.file_records >= kMaxFilesPerSide) return;
  const std::uint8_t letter = side_letter(side_index);
  const std::string name = data_file_name(static_cast<std::uint8_t>(side.file_records), letter);
  if (!there(name)) return;
  const std::string last = data_file_name(static_cast<std::uint8_t>(side.file_records - 1), letter);
  fail("ERROR! " + name + " is not recorded in " + std::string(kManifestName) + " (side " +
       std::string(1, static_cast<char>(letter)) + " ends with file " + last.substr(0, 2) +
       "): add a record for it, or remove it if it was left by another split.\n");
}

bool regular_file_at(Run& run, const std::string& name) {
  return look_at(run, name).kind == platform::FileKind::regular;
}

// Side `side_index`; returns where the next side record begins.
std::uint64_t measure_side(Run& run, unsigned side_index, std::uint64_t record) {
  run.manifest.begin_side(side_index);
  const std::uint64_t q = first_unknown_end(run.manifest, record);
  // The disk info block as written: one byte per group of the first
  // "[????]" record, however many it has.
  std::uint64_t bytes = kDiskInfoSize - kUnknown1Size + first_unknown_groups(record, q) + kFileAmountBlockSize;
  FileRecords files(q, side_letter(side_index));
  // One data file per file record, the counted files' and then the hidden
  // files' (the layout check found the records and that they agree with
  // the file amount).
  for (; files.number() < run.layout[side_index].file_records; files.next()) {
    const platform::FileStatus data = look_at(run, data_file_to_read(run, files.data_file()));
    if (data.kind != platform::FileKind::regular) refuse_missing_data_file(run, side_index, files.number(), data.kind);
    if (run.old_image.exists() && data.identity == run.old_image.identity)
      fail("ERROR! Writing " + run.output_name + " would overwrite the data file " + files.data_file() + ".\n");
    bytes += kFileOverhead + data.size;
    run.measured.push_back(data);
  }
  refuse_unrecorded_data_file(run, side_index, [&run](const std::string& name) {
    return regular_file_at(run, data_file_to_read(run, name));
  });
  if (bytes > kSideSize) refuse_overfull_side(side_index, bytes, files.number());
  run.files_per_side.push_back(files.number());
  return files.next_side_record();
}

}  // namespace

void check_data_files(Run& run, const std::set<std::string>& coming) {
  const auto there = [&](const std::string& name) { return coming.contains(name) || regular_file_at(run, name); };
  for (unsigned side = 0; side < run.layout.size(); ++side) {
    for (unsigned number = 0; number < run.layout[side].file_records; ++number) {
      const std::string name = data_file_name(static_cast<std::uint8_t>(number), side_letter(side));
      if (coming.contains(name)) continue;
      const platform::FileStatus data = look_at(run, name);
      if (data.kind != platform::FileKind::regular) refuse_missing_data_file(run, side, number, data.kind);
    }
    refuse_unrecorded_data_file(run, side, there);
  }
}

void measure_sides(Run& run, std::uint64_t record) {
  for (unsigned side = 0; side < run.manifest.side_count(); ++side) {
    const std::string unnamed = unnamed_side_problem(side, platform::can_stand_in_a_name, "built");
    if (!unnamed.empty()) fail(unnamed);
    record = measure_side(run, side, record);
  }
}

}  // namespace sidebind

// Before the image's first byte is written, every side is planned from the
// layout the check found: every counted data file must be a regular file,
// every hidden file is found by the same probe, no data file may be the
// image's target, and each side is counted byte for byte as the build writes
// it (the first "[????]" record's groups as they stand). The build then
// writes what was planned here and stops if a data file has changed since;
// so a merge that fails, fails before the image's target is touched.
#include "merge/side_plan.h"

#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "formats/data_file_name.h"
#include "formats/image_layout.h"
#include "formats/manifest_layout.h"
#include "merge/manifest_check.h"
#include "merge/merge_run.h"
#include "platform/name_rules.h"

namespace sidebind {

namespace {

using namespace formats;

[[noreturn]] void refuse_overfull_side(unsigned side_index, std::uint64_t bytes, unsigned data_files) {
  const std::uint8_t letter = side_letter(side_index);
  const std::string side = side_letter_text(side_index);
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
  const SideLayout& side = run.layout.sides[side_index];
  const std::string letter = side_letter_text(side_index);
  const std::string name = data_file_name(static_cast<std::uint8_t>(number), side_letter(side_index));
  const bool hidden = number >= side.file_amount;
  std::string why = " Line " + std::to_string(manifest_place(run.manifest.file(), side.file_record(number)).line) +
                    " of " + std::string(kManifestName) + " is the record of " + name + ", file " +
                    std::to_string(number + 1) + " of side " + letter + (hidden ? ", a hidden file" : "");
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
  const SideLayout& side = run.layout.sides[side_index];
  if (side.file_amount == 0 || side.file_records >= kMaxFilesPerSide) return;
  const std::uint8_t letter = side_letter(side_index);
  const std::string name = data_file_name(static_cast<std::uint8_t>(side.file_records), letter);
  if (!there(name)) return;
  const std::string last = data_file_name(static_cast<std::uint8_t>(side.file_records - 1), letter);
  fail("ERROR! " + name + " is not recorded in " + std::string(kManifestName) + " (side " +
       side_letter_text(side_index) + " ends with file " + last.substr(0, 2) +
       "): add a record for it, or remove it if it was left by another split.\n");
}

// A side whose data files cannot be named ends the merge before anything is written.
void refuse_unnamed_side(unsigned index) {
  const SideNaming naming = side_naming(index, platform::can_stand_in_a_name);
  if (naming == SideNaming::named) return;
  const std::string side = "ERROR! Disk side " + std::to_string(index + 1) + " cannot be named";
  if (naming == SideNaming::past_last_letter)
    fail(side + "; at most " + std::to_string(kMaxNamedSides) + " sides can be built.\n");
  fail(side + ": its letter \"" + side_letter_text(index) + "\" cannot stand in a file name on this system; at most " +
       std::to_string(index) + " sides can be built here.\n");
}

bool regular_file_at(Run& run, const std::string& name) {
  return look_at(run.console, run.files, name).kind == platform::FileKind::regular;
}

SidePlan plan_side(Run& run, unsigned index) {
  SidePlan side{.index = index, .layout = run.layout.sides[index]};
  const SideLayout& layout = side.layout;
  // The disk info block as written: one byte per group of the first
  // "[????]" record, however many it has.
  const std::uint64_t groups = (layout.q - (layout.record + kUnknown1.digits_pos())) / kUnknown1.group;
  std::uint64_t bytes = kDiskInfoSize - kUnknown1Size + groups + kFileAmountBlockSize;
  // One data file per file record, the counted files' and then the hidden
  // files' (the layout check found the records and that they agree with
  // the file amount).
  for (unsigned number = 0; number < layout.file_records; ++number) {
    PlannedFile file{.record = layout.file_record(number),
                     .data_file = data_file_name(static_cast<std::uint8_t>(number), side_letter(index))};
    file.read_from = data_file_to_read(run, file.data_file);
    file.data = look_at(run.console, run.files, file.read_from);
    if (file.data.kind != platform::FileKind::regular) refuse_missing_data_file(run, index, number, file.data.kind);
    const platform::FileStatus& old_image = run.image.old_image();
    if (old_image.exists() && file.data.identity == old_image.identity)
      fail("ERROR! Writing " + run.image.name() + " would overwrite the data file " + file.data_file + ".\n");
    bytes += kFileOverhead + file.data.size;
    side.files.push_back(std::move(file));
  }
  refuse_unrecorded_data_file(
      run, index, [&run](const std::string& name) { return regular_file_at(run, data_file_to_read(run, name)); });
  if (bytes > kSideSize) refuse_overfull_side(index, bytes, layout.file_records);
  side.bytes = static_cast<std::uint32_t>(bytes);
  return side;
}

}  // namespace

void check_data_files(Run& run, const std::set<std::string>& coming) {
  const auto there = [&](const std::string& name) { return coming.contains(name) || regular_file_at(run, name); };
  for (unsigned side = 0; side < run.layout.sides.size(); ++side) {
    for (unsigned number = 0; number < run.layout.sides[side].file_records; ++number) {
      const std::string name = data_file_name(static_cast<std::uint8_t>(number), side_letter(side));
      if (coming.contains(name)) continue;
      const platform::FileStatus data = look_at(run.console, run.files, name);
      if (data.kind != platform::FileKind::regular) refuse_missing_data_file(run, side, number, data.kind);
    }
    refuse_unrecorded_data_file(run, side, there);
  }
}

std::vector<SidePlan> plan_sides(Run& run) {
  std::vector<SidePlan> sides;
  for (unsigned side = 0; side < run.layout.sides.size(); ++side) {
    refuse_unnamed_side(side);
    sides.push_back(plan_side(run, side));
  }
  return sides;
}

}  // namespace sidebind

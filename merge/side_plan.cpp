// Before anything is written, every side is planned from the manifest as
// read: every counted data file must be a regular file, every hidden file is
// found by the same probe, no data file may be the image's target, and each
// side is counted byte for byte as the build writes it (the first "[????]"
// record's groups as they stand). The build then writes what was planned
// here and stops if a data file has changed since.
#include "merge/side_plan.h"

#include <cstdint>
#include <string>
#include <vector>

#include "formats/data_file_name.h"
#include "formats/exception_list_layout.h"
#include "formats/image_layout.h"
#include "formats/manifest_layout.h"
#include "merge/exception_entries.h"
#include "merge/file_lookup.h"
#include "platform/failure.h"
#include "platform/name_rules.h"

namespace sidebind {

namespace {

using namespace formats;
using platform::fail;

const std::string kManifest(kManifestName);

[[noreturn]] void refuse_overfull_side(unsigned side_index, std::uint64_t bytes, std::size_t data_files) {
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

class Planner {
 public:
  Planner(const PlanInputs& in, platform::Console& console, platform::FileSystem& files)
      : in_(in), console_(console), files_(files) {}

  std::vector<SidePlan> run() {
    const std::vector<SideRecord>& sides = in_.manifest.sides;
    for (unsigned side = 0; side < sides.size(); ++side) refuse_unnamed_side(side);
    refuse_unread_listed_files();
    std::vector<SidePlan> plan;
    plan.reserve(sides.size());
    for (unsigned side = 0; side < sides.size(); ++side) plan.push_back(plan_side(side));
    return plan;
  }

 private:
  std::uint64_t line_of(std::uint64_t pos) { return places_.at(in_.manifest_file, pos).line; }

  // A file record whose data file is not there, or is no file: named by its
  // own data file name, with the record's line.
  [[noreturn]] void refuse_missing_data_file(unsigned side_index, unsigned number, platform::FileKind kind) {
    const SideRecord& side = in_.manifest.sides[side_index];
    const std::string letter = side_letter_text(side_index);
    const std::string name = data_file_name(static_cast<std::uint8_t>(number), side_letter(side_index));
    const bool hidden = number >= side.file_amount;
    std::string why = " Line " + std::to_string(line_of(side.files[number].pos)) + " of " + kManifest +
                      " is the record of " + name + ", file " + std::to_string(number + 1) + " of side " + letter +
                      (hidden ? ", a hidden file" : "");
    if (kind == platform::FileKind::missing)
      why += "; there is no " + name + ": put it back" +
             (hidden ? ", or remove that record to leave the file out" : "");
    else
      why += "; " + name + " is a folder or a special file, not a data file";
    fail("ERROR! Cannot open file " + name + "!.\n" + why + ".\n");
  }

  // Whether a data file is there for `name`: the list's, or a regular file.
  bool data_file_there(const std::string& name) {
    return in_.list.find(name) != nullptr || look_at(console_, files_, name).kind == platform::FileKind::regular;
  }

  // A data file that follows a side's last file record is no hidden file:
  // the record for it is missing, or it was left by another split. A side
  // whose file amount is 0 is never probed for hidden files; after FF there
  // is no data file name.
  void refuse_unrecorded_data_file(unsigned side_index) {
    const SideRecord& side = in_.manifest.sides[side_index];
    if (side.file_amount == 0 || side.files.size() >= kMaxFilesPerSide) return;
    const std::uint8_t letter = side_letter(side_index);
    const std::string name = data_file_name(static_cast<std::uint8_t>(side.files.size()), letter);
    if (!data_file_there(name)) return;
    const std::string last = data_file_name(static_cast<std::uint8_t>(side.files.size() - 1), letter);
    fail("ERROR! " + name + " is not recorded in " + kManifest + " (side " + side_letter_text(side_index) +
         " ends with file " + last.substr(0, 2) + "): add a record for it, or remove it if it was left by another "
         "split.\n");
  }

  // A data file the list writes that no file record reads would be written
  // for nothing, and left where the next merge takes it for a stray one.
  void refuse_unread_listed_files() {
    const std::vector<SideRecord>& sides = in_.manifest.sides;
    for (const ListedDataFile& listed : in_.list.files()) {
      const std::string& name = listed.data_file;
      const std::string shown = console_.shown(name);
      if (!is_data_file_name(name))
        fail(entry_problem(listed.entry, EntryField::data_file, shown + " is no data file: data files are named 00.dka, 01.dka and so on, "
                                                 "as their file records in " + kManifest +
                                                 " are numbered. Correct the name, or remove the entry.\n"));
      const int side = side_index(static_cast<std::uint8_t>(name[kDataFileSideLetterIndex]));
      if (side >= 0 && static_cast<unsigned>(side) < sides.size() &&
          data_file_number(name) < sides[static_cast<unsigned>(side)].files.size())
        continue;
      std::string where;
      if (side < 0 || static_cast<unsigned>(side) >= sides.size())
        where = kManifest + " has no side " + console_.shown(name.substr(kDataFileSideLetterIndex, 1));
      else if (const std::size_t records = sides[static_cast<unsigned>(side)].files.size(); records == 0)
        where = "side " + side_letter_text(static_cast<unsigned>(side)) + " of " + kManifest + " has no file records";
      else
        where = "side " + side_letter_text(static_cast<unsigned>(side)) + " of " + kManifest + " ends with file " +
                data_file_name(static_cast<std::uint8_t>(records - 1), side_letter(static_cast<unsigned>(side)))
                    .substr(0, 2);
      fail(entry_problem(listed.entry, EntryField::data_file,
                         shown + " has no file record: " + where + ". Add a record for it, or remove the entry.\n"));
    }
  }

  SidePlan plan_side(unsigned index) {
    const SideRecord& record = in_.manifest.sides[index];
    SidePlan side{.index = index, .record = &record};
    // The disk info block as written: one byte per group of the first
    // "[????]" record, however many it has.
    std::uint64_t bytes = 1 + kDiskMagic.size() + record.disk_info.size() + kFileAmountBlockSize;
    const platform::FileStatus& old_image = in_.image.old_image();
    side.files.reserve(record.files.size());
    for (unsigned number = 0; number < record.files.size(); ++number) {
      PlannedFile file{.record = &record.files[number],
                       .data_file = data_file_name(static_cast<std::uint8_t>(number), side_letter(index))};
      file.listed = in_.list.find(file.data_file);
      if (file.listed != nullptr) {
        file.size = file.listed->size;
      } else {
        file.data = look_at(console_, files_, file.data_file);
        if (file.data.kind != platform::FileKind::regular) refuse_missing_data_file(index, number, file.data.kind);
        if (old_image.exists() && file.data.identity == old_image.identity)
          fail("ERROR! Writing " + in_.image.name() + " would overwrite the data file " + file.data_file + ".\n");
        file.size = file.data.size;
      }
      bytes += kFileOverhead + file.size;
      side.files.push_back(std::move(file));
    }
    refuse_unrecorded_data_file(index);
    if (bytes > kSideSize) refuse_overfull_side(index, bytes, record.files.size());
    side.bytes = static_cast<std::uint32_t>(bytes);
    return side;
  }

  const PlanInputs& in_;
  platform::Console& console_;
  platform::FileSystem& files_;
  ManifestPlaces places_;  // the records come in the manifest's order
};

}  // namespace

std::vector<SidePlan> plan_sides(const PlanInputs& in, platform::Console& console, platform::FileSystem& files) {
  return Planner(in, console, files).run();
}

}  // namespace sidebind

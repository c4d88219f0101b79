// Before anything is written, every side is planned from the manifest as
// read: every counted data file must be a regular file, every hidden file is
// found by the same probe, no data file may be the image's target, and each
// side is counted byte for byte as the build writes it (the first "[????]"
// record's groups as they stand). The build then writes what was planned
// here and stops if a data file has changed since.
#include "merge/side_plan.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "formats/data_file_name.h"
#include "formats/exception_list_layout.h"
#include "formats/image_layout.h"
#include "formats/manifest_layout.h"
#include "merge/exception_entries.h"
#include "merge/file_lookup.h"
#include "merge/record_pairing.h"
#include "merge/text_place.h"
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
  void refuse_unrecorded_data_file(unsigned side_index, const std::vector<PlannedFile>& planned) {
    const SideRecord& side = in_.manifest.sides[side_index];
    if (side.file_amount == 0 || side.files.size() >= kMaxFilesPerSide) return;
    const std::uint8_t letter = side_letter(side_index);
    const unsigned records = static_cast<unsigned>(side.files.size());
    const std::string name = data_file_name(static_cast<std::uint8_t>(records), letter);
    if (!data_file_there(name)) return;
    refuse_unpaired(side_index, planned);
    const std::string last = data_file_name(static_cast<std::uint8_t>(records - 1), letter);
    const std::uint64_t line = line_of(side.files.back().pos);
    fail("ERROR! " + name + " is not recorded in " + kManifest + ": the last file record of side " +
         side_letter_text(side_index) + ", on line " + std::to_string(line) + ", is its " + ordinal(records) +
         ", built from " + last + "; " + name + " (" + bytes_text(data_length(side_index, records, planned)) +
         ") has no record.\n Add a record for it after line " + std::to_string(line) +
         "; or, if it is no file of this image, remove it.\n");
  }

  // The length of data file `number` of a side, -1 where there is none: as
  // planned, as the list writes it, or as it is now.
  std::int64_t data_length(unsigned side_index, unsigned number, const std::vector<PlannedFile>& planned) {
    if (number < planned.size()) return static_cast<std::int64_t>(planned[number].size);
    if (number >= kMaxFilesPerSide) return -1;
    const std::string name = data_file_name(static_cast<std::uint8_t>(number), side_letter(side_index));
    if (const ListedDataFile* listed = in_.list.find(name); listed != nullptr) return listed->size;
    const platform::FileStatus found = look_at(console_, files_, name);
    return found.kind == platform::FileKind::regular ? static_cast<std::int64_t>(found.size) : -1;
  }

  // Where the records of a side and its data files no longer pair, says how
  // and ends the run; returns when they pair, or the files do not say.
  // `look_further`: whether data files past `planned` may be looked at
  // (without it, every record has its data file and none follows).
  void refuse_unpaired(unsigned side_index, const std::vector<PlannedFile>& planned, bool look_further = true) {
    const SideRecord& side = in_.manifest.sides[side_index];
    std::vector<RecordFacts> facts;
    facts.reserve(side.files.size());
    for (const FileRecord& file : side.files) facts.push_back({file.recorded_size, file.number});
    const std::function<bool(unsigned)> repeats = [&](unsigned k) {
      return same_record(side.files[k - 1].pos, side.files[k].pos);
    };
    const std::function<std::int64_t(unsigned)> length = [&](unsigned number) -> std::int64_t {
      if (!look_further && number >= planned.size()) return -1;
      return data_length(side_index, number, planned);
    };
    const PairingFound found = find_pairing_slip(facts, repeats, length);
    if (found.slip != PairingSlip::none) refuse_pairing(side_index, found, length);
  }

  bool same_record(std::uint64_t a, std::uint64_t b) {
    for (std::uint32_t i = 0; i < kFileRecordSize; ++i)
      if (in_.manifest_file.byte_or_end(a + i) != in_.manifest_file.byte_or_end(b + i)) return false;
    return true;
  }

  static std::string ordinal(std::uint64_t n) {
    const std::uint64_t tens = n % 100, ones = n % 10;
    const char* suffix = tens >= 11 && tens <= 13 ? "th"
                         : ones == 1                ? "st"
                         : ones == 2                ? "nd"
                         : ones == 3                ? "rd"
                                                    : "th";
    return std::to_string(n) + suffix;
  }

  static std::string bytes_text(std::int64_t length) {
    return std::to_string(length) + (length == 1 ? " byte" : " bytes");
  }

  // The renames that move the data files from `from` to `to` (inclusive)
  // `step` numbers (1 up, -1 down), in an order that overwrites nothing.
  static std::string renames(unsigned side_index, unsigned from, unsigned to, int step) {
    const std::uint8_t letter = side_letter(side_index);
    std::vector<std::string> each;
    for (unsigned k = from; k <= to; ++k) {
      const unsigned number = step > 0 ? to - (k - from) : k;
      each.push_back(data_file_name(static_cast<std::uint8_t>(number), letter) + " to " +
                     data_file_name(static_cast<std::uint8_t>(static_cast<int>(number) + step), letter));
    }
    std::string text;
    for (std::size_t i = 0; i < each.size(); ++i) {
      if (each.size() > 4 && i == 2) {
        text += ", and so on, up to ";
        i = each.size() - 1;
      } else if (i > 0) {
        text += ", ";
      }
      text += each[i];
    }
    return text;
  }

  [[noreturn]] void refuse_pairing(unsigned side_index, const PairingFound& found,
                                   const std::function<std::int64_t(unsigned)>& length) {
    const SideRecord& side = in_.manifest.sides[side_index];
    const std::uint8_t letter = side_letter(side_index);
    const std::string side_text = side_letter_text(side_index);
    const auto name = [letter](unsigned number) { return data_file_name(static_cast<std::uint8_t>(number), letter); };
    const auto line = [&](unsigned record) { return line_of(side.files[record].pos); };
    const auto quote = [&](unsigned record) { return quoted_line(in_.manifest_file, side.files[record].pos, 1); };
    const unsigned records = static_cast<unsigned>(side.files.size());
    const unsigned at = found.at;
    const std::string rule = " File records pair with data files by position: the Nth file record of a side is "
                             "built from data file N-1 (" + name(0) + " is side " + side_text + "'s first record).";
    const std::string no_longer_pair = line_text(line(at)) + ": the file records of side " + side_text +
                                       " no longer pair with its data files from this line on.\n";
    const std::string from_here = "ERROR! " + no_longer_pair;
    switch (found.slip) {
      case PairingSlip::record_missing:
        fail(from_here + quote(at) + rule + " This record, the " + ordinal(at + 1) + ", is built from " + name(at) +
             ", but its [SIZE] is the length of " + name(at + 1) + ", and each record after it has the length of "
             "the data file after its own: the record of " + name(at) + " was removed.\n Put the record of " +
             name(at) + " back before line " + std::to_string(line(at)) + "; or, to leave " + name(at) +
             " out of the image, remove " + name(at) + " (" + bytes_text(length(at)) +
             ") and rename the data files after it one number down: " + renames(side_index, at + 1, records, -1) +
             ".\n");
      case PairingSlip::data_file_dropped:
        fail("ERROR! Cannot open file " + name(at) + "!.\n " + no_longer_pair + quote(at) + rule + " There is no " +
             name(at) + ", but the data files go on to " + name(records) + ", one past the last record, and each "
             "record from this line on has the length of the data file after its own: " + name(at) +
             " was removed with its record.\n To leave that file out, rename the data files after it one number "
             "down: " + renames(side_index, at + 1, records, -1) + ".\n");
      case PairingSlip::record_repeated:
        fail("ERROR! " + line_text(line(at)) + ": this file record repeats the one on line " +
             std::to_string(line(at - 1)) + ".\n" + quote(at) + rule + " With it side " + side_text +
             " has one record more than data files: each record after it has the length of the data file before "
             "its own, and the last record, on line " + std::to_string(line(records - 1)) + ", would be built from " +
             name(records - 1) + ", which is not there.\n Remove line " + std::to_string(line(at)) + ".\n");
      case PairingSlip::record_added:
        fail(from_here + quote(at) + rule + " Each record after this one has the length of the data file before "
             "its own, and the last record, on line " + std::to_string(line(records - 1)) + ", would be built from " +
             name(records - 1) + ", which is not there: this record stands for no data file.\n Remove line " +
             std::to_string(line(at)) + "; or, if it stands for a new file, rename the data files from " + name(at) +
             " on one number up, " + renames(side_index, at, records - 2, 1) + ", and save the new file's contents "
             "as " + name(at) + ".\n");
      case PairingSlip::records_swapped:
      default:
        fail("ERROR! " + line_text(line(at)) + ": this file record and the one on line " +
             std::to_string(line(found.other)) + " have each other's data files' lengths: they were swapped.\n" +
             quote(at) + rule + " This record is built from " + name(at) + ", but its [SIZE] is the length of " +
             name(found.other) + ", and the record on line " + std::to_string(line(found.other)) +
             ", built from " + name(found.other) + ", has the length of " + name(at) + ".\n Swap lines " +
             std::to_string(line(at)) + " and " + std::to_string(line(found.other)) +
             " back; or, to change the order of the files on the disk, swap the data files too: rename " +
             name(at) + " and " + name(found.other) + " to each other's names.\n");
    }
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
        where = "the last file record of side " + side_letter_text(static_cast<unsigned>(side)) + " in " + kManifest +
                " is built from " +
                data_file_name(static_cast<std::uint8_t>(records - 1), side_letter(static_cast<unsigned>(side)));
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
        if (file.data.kind == platform::FileKind::missing) refuse_unpaired(index, side.files);
        if (file.data.kind != platform::FileKind::regular) refuse_missing_data_file(index, number, file.data.kind);
        if (old_image.exists() && file.data.identity == old_image.identity)
          fail("ERROR! Writing " + in_.image.name() + " would overwrite the data file " + file.data_file + ".\n");
        file.size = file.data.size;
      }
      bytes += kFileOverhead + file.size;
      side.files.push_back(std::move(file));
    }
    refuse_unrecorded_data_file(index, side.files);
    // Every record has its data file and none is left over: two records
    // with each other's data files' lengths were swapped. Only a side with
    // two records whose data files' lengths changed can hold such a pair.
    unsigned changed = 0;
    for (const PlannedFile& file : side.files)
      if (file.record->recorded_size >= 0 && static_cast<std::uint64_t>(file.record->recorded_size) != file.size)
        ++changed;
    if (changed > 1) refuse_unpaired(index, side.files, false);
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

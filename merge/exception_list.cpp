#include "merge/exception_list.h"

#include <algorithm>
#include <cctype>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "formats/data_file_name.h"
#include "formats/exception_list_layout.h"
#include "formats/manifest_layout.h"
#include "formats/name_case.h"
#include "formats/working_names.h"
#include "merge/exception_entries.h"
#include "merge/failure_reasons.h"
#include "merge/file_lookup.h"
#include "merge/leftovers.h"
#include "replace/kept_image.h"
#include "platform/failure.h"
#include "platform/file_identity.h"
#include "platform/name_rules.h"

namespace sidebind {

namespace {

using namespace formats;
using platform::fail;

const std::string kList(kExceptionListName);

// The entry names a data file to create in the current directory: nothing
// else, no name with a control byte (which a typed name may not hold
// either), and neither of the two files the merger reads by their fixed
// names.
void refuse_unsafe_name(const platform::Console& console, const Entry& entry) {
  const std::string& name = entry.data_file;
  const bool unsafe = name.size() < kDataFileNameSize || name.find_first_of(platform::kNotInAName) != std::string::npos;
  if (unsafe)
    fail(entry_problem(entry.place, EntryField::data_file,
                       console.shown(name) + " is not a data file name (at least six characters, no folder).\n"));
  // Side 31's letter is the byte 7F: in that place it is a letter, not a
  // control character.
  std::string checked = name;
  if (is_data_file_name(name) && static_cast<unsigned char>(name[kDataFileSideLetterIndex]) == 0x7F)
    checked[kDataFileSideLetterIndex] = 'a';
  if (platform::has_control_byte(checked)) {
    const auto control = std::find_if(checked.begin(), checked.end(), [](char c) {
      return static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) == 0x7F;
    });
    fail(entry_problem(entry.place, 2, static_cast<std::uint64_t>(control - checked.begin()) + 1,
                       console.shown(name) + " holds a control character, which no data file name has.\n"));
  }
  if (name == kManifestName || name == kExceptionListName)
    fail(entry_problem(entry.place, EntryField::data_file, "writing " + name + " would overwrite " + name + ".\n"));
}

// A copy that a merge writing an image in place keeps beside it while it
// writes: where one that holds the image as it was stands beside a source
// image, that merge was stopped, and the image may be part-written. No data
// file is taken out of it. A copy that merge never finished says the image
// is whole.
void refuse_part_written_image(platform::Console& console, platform::FileSystem& files, const Entry& entry) {
  const platform::Result<std::string> target = files.final_name(entry.source);
  if (!target.ok()) return;  // the image's opening says why
  const replace::KeptImageFound kept = replace::look_for_kept_image(files, *target);
  const std::string source = console.shown(entry.source), shown = console.shown(kept.name);
  if (kept.what == replace::KeptImage::image_before)
    fail(entry_problem(entry.place, EntryField::image_name,
                       shown + " is beside " + source + ": a merge writing " + source + " in place was stopped, and " +
                           source + " may be part-written.\n Merge " + source + " again to finish it, or copy " +
                           shown + " over it, then merge.\n"));
  if (kept.what == replace::KeptImage::unreadable && (kept.failed_name != kept.name || kept.found.exists()))
    fail(entry_problem(entry.place, EntryField::image_name,
                       shown + " is beside " + source + ", and cannot be compared with it to tell whether a merge " +
                           "writing " + source + " in place left it part-written.\n") +
         reason_line(console, files, kept.failure, kept.failed_name, Doing::reading));
}

// `name` without the blanks around it and then without the double quotes
// around it.
std::string without_blanks_and_quotes(const std::string& name) {
  const std::size_t first = name.find_first_not_of(" \t");
  if (first == std::string::npos) return "";
  std::string plain = name.substr(first, name.find_last_not_of(" \t") + 1 - first);
  if (plain.size() >= 2 && plain.front() == '"' && plain.back() == '"') plain = plain.substr(1, plain.size() - 2);
  return plain;
}

// No name the list writes reaches a file the run reads, whatever links lead
// there, and no data file is protected by being read-only. Notes what the
// data file is, for the undo to check against.
void note_target(platform::Console& console, platform::FileSystem& files, const Inputs& inputs,
                 ListedDataFile& listed) {
  const std::string& data_file = listed.data_file;
  const platform::FileStatus found = look_at(console, files, data_file);
  const auto input = found.exists() ? inputs.find(found.identity) : inputs.end();
  if (input != inputs.end())
    fail(entry_problem(listed.entry, EntryField::data_file,
                       "writing " + console.shown(data_file) + " would overwrite " + input->second + ".\n"));
  if (found.kind == platform::FileKind::folder && !found.is_link)
    fail(entry_problem(listed.entry, EntryField::data_file,
                       "cannot create " + console.shown(data_file) + "; a folder has that name.\n"));
  if (found.kind == platform::FileKind::regular && found.read_only())
    fail(entry_problem(listed.entry, EntryField::data_file,
                       console.shown(data_file) + " is read-only; make it writable, then merge again.\n"));
  listed.existed = found.exists() || found.is_link;
  listed.identity = found.identity;
  listed.permissions = found.kind == platform::FileKind::regular ? found.permissions : 0;
  listed.told_by_contents = found.identity.by_path && found.kind == platform::FileKind::regular;
  if (listed.told_by_contents) {
    const platform::Status read = digest_file(files, data_file, listed.old_size, listed.old_contents);
    if (!read.ok())
      fail(entry_problem(listed.entry, EntryField::data_file, "cannot read " + console.shown(data_file) + ".\n") +
           reason_line(console, files, read, data_file, Doing::reading));
  }
}

// A data file that the entry replaces with other bytes than it holds is
// named on a line of its own, so that a list left in the folder never takes
// back an edit unseen. Nothing is said where the bytes are the same, as
// after a split of that image, or where there is no data file yet.
void say_if_replaced(platform::Console& console, platform::FileSystem& files, const Entry& entry,
                     platform::FileReader& image, const Found& disk_file) {
  const platform::FileStatus found = look_at(console, files, entry.data_file);
  if (found.kind != platform::FileKind::regular) return;
  bool same = found.size == disk_file.size;
  if (same) {
    const auto cannot_read = [&](const platform::Status& failure) {
      fail(entry_problem(entry.place, EntryField::data_file, "cannot read " + console.shown(entry.data_file) + ".\n") +
           reason_line(console, files, failure, entry.data_file, Doing::reading));
    };
    const platform::Result<std::unique_ptr<platform::File>> opened = files.open_seen(entry.data_file, found);
    if (!opened.ok()) cannot_read(opened.status());
    std::vector<std::uint8_t> ours(disk_file.size), theirs(disk_file.size);
    image.read(disk_file.contents, theirs.data(), theirs.size());
    const platform::Result<std::size_t> got = (*opened)->read_at(0, ours.data(), ours.size());
    if (!got.ok()) cannot_read(got.status());
    same = *got == ours.size() && ours == theirs;
  }
  if (!same)
    console.out << " " << console.shown(entry.data_file) << " differs from " << console.shown(entry.disk_file)
                << " in " << console.shown(entry.source) << ": it is replaced.\n";
}

// A list saved under a near name is not read, and the user, who meant it
// to be, is told in one line: a name that differs from except.txt in letter
// case alone (where names keep their case), or that has an extension added
// (Windows' Explorer hides a known one, so "except.txt" saved as a text file
// becomes except.txt.txt).
void mention_near_name(platform::Console& console, const std::vector<std::string>& folder_names) {
  for (const std::string& name : folder_names) {
    const std::string lower = ascii_lower_case(name);
    std::string why;
    if (lower == kList && name != kList)
      why = "its name differs from " + kList + " in letter case";
    else if (lower.size() > kList.size() + 1 && lower.starts_with(kList + "."))
      why = "its name has \"" + name.substr(kList.size()) + "\" added (Windows hides known extensions)";
    if (why.empty()) continue;
    console.out << "No exceptions list: " << console.shown(name) << " is not read as " << kList << ", since " << why
                << "; rename it to " << kList << " to use it.\n";
    return;
  }
}

}  // namespace

bool ExceptionList::near_name(const std::string& name) {
  return name.size() >= kList.size() && name != kList && ascii_lower_case(name).starts_with(kList);
}

const ListedDataFile* ExceptionList::find(const std::string& name) const {
  const auto found = by_name_.find(name);
  return found == by_name_.end() ? nullptr : &files_[found->second];
}

void ExceptionList::read(platform::Console& console, platform::FileSystem& files, Inputs& inputs,
                         const std::vector<std::string>& folder_names) {
  const platform::FileStatus found = look_at(console, files, kList);
  if (found.is_link && !found.exists()) fail("ERROR! " + kList + " is a symbolic link that leads nowhere.\n");
  if (!found.exists()) {
    mention_near_name(console, folder_names);
    return;
  }
  if (const platform::Status opened = list_.open(files, kList); !opened.ok())
    fail("ERROR! " + kList + " cannot be read as a file.\n" +
         reason_line(console, files, opened, kList, Doing::reading));
  console.out << "Exceptions list found!\n";
  inputs.emplace(list_.identity(), kList);
  const platform::FileStatus manifest = look_at(console, files, std::string(kManifestName));
  if (manifest.exists()) inputs.emplace(manifest.identity, std::string(kManifestName));

  // Every entry's disk file is found before any data file is touched, so a
  // list that fails leaves every data file as it was. Files left at the
  // names the list uses are collected and refused together.
  EntryReader entries(list_);
  std::string leftovers;
  std::set<std::string> seen;
  std::map<std::pair<const platform::FileReader*, std::uint8_t>, SideFiles> sides;
  for (Entry entry; entries.next(entry);) {
    const std::string letter = console.shown(std::string(1, static_cast<char>(entry.side_letter)));
    console.out << '[' << console.shown(entry.data_file) << "]\nSide:" << letter << '\n';
    refuse_unsafe_name(console, entry);
    const std::string source = console.shown(entry.source);
    // A file of either program's own is no image to take data files from.
    if (const std::optional<ParsedWorkingName> working =
            parse_working_name(platform::stored_name_part(entry.source), platform::kNamesIgnoreCase)) {
      if (working->kind == WorkingName::unfinished_image)
        fail(entry_problem(entry.place, EntryField::image_name, source + " is an image that a merge did not finish.\n"));
      fail(entry_problem(entry.place, EntryField::image_name,
                         source + " has the form of a name sidecarve or sidebind gives a file of its own while it "
                                  "works.\n To take data files out of what it holds, copy it to another name and list "
                                  "that.\n"));
    }
    refuse_part_written_image(console, files, entry);
    std::unique_ptr<platform::FileReader>& image = sources_[entry.source];
    if (image == nullptr) {
      image = std::make_unique<platform::FileReader>();
      platform::Status opened = image->open(files, entry.source, source);
      // A name with blanks around it, or in double quotes, as an editor or a
      // copied path leaves it, is the name without them, as a typed name is,
      // unless a file has the name as it stands.
      const std::string plain = without_blanks_and_quotes(entry.source);
      if (!opened.ok() && opened.why().cause == platform::Cause::missing && plain != entry.source && !plain.empty())
        opened = image->open(files, plain, console.shown(plain));
      if (!opened.ok())
        fail(entry_problem(entry.place, EntryField::image_name, "cannot open the image \"" + source + "\".\n") +
             reason_line(console, files, opened, entry.source, Doing::reading));
      inputs.emplace(image->identity(), "the image " + source);
    }
    const auto [side, new_side] = sides.try_emplace({image.get(), entry.side_letter});
    if (new_side) side->second.read(*image, entry.side_letter);
    if (!side->second.present()) {
      // A data file name typed in capitals: side letters are small.
      const char small = static_cast<char>(std::tolower(entry.side_letter));
      const std::string hint = entry.side_letter >= 'A' && entry.side_letter <= 'Z'
                                   ? " Side letters are small: the data files of side " + std::string(1, small) +
                                         " are named like " + data_file_name(0, static_cast<std::uint8_t>(small)) +
                                         ".\n"
                                   : "";
      fail(entry_problem(entry.place, EntryField::side_letter, "the image " + source + " has no side " + letter + ".\n") +
           hint);
    }
    const Found* disk_file = side->second.find(entry.disk_file);
    if (disk_file == nullptr) {
      // The names there, so that a slip in the name shows.
      std::string there;
      for (const std::string& name : side->second.names())
        there.append(there.empty() ? "" : ", ").append("\"").append(console.shown(name)).append("\"");
      fail(entry_problem(entry.place, EntryField::disk_file,
                         "\"" + console.shown(entry.disk_file) + "\" is not on side " + letter + " of " + source + ".\n") +
           (there.empty() ? " The side holds no file.\n" : " The side holds " + there + ".\n"));
    }
    say_if_replaced(console, files, entry, *image, *disk_file);
    leftovers += leftovers_beside(console, files, entry.data_file, seen);
    // Entries for one data file collapse into one, the last: its disk file is
    // what the data file holds afterwards, and only it is written.
    const auto [at, first] = by_name_.try_emplace(entry.data_file, files_.size());
    if (first) files_.emplace_back().data_file = entry.data_file;
    ListedDataFile& listed = files_[at->second];
    listed.entry = entry.place;
    listed.source = image.get();
    listed.contents = disk_file->contents;
    listed.size = disk_file->size;
  }
  if (!leftovers.empty())
    fail("ERROR! " + kList + ": files that an interrupted run left are in the way. No data file was changed.\n" +
         leftovers);
  for (ListedDataFile& listed : files_) note_target(console, files, inputs, listed);
}

void ExceptionList::refuse_writing_image(platform::Console& console, const ImageReplacement& image) const {
  for (const ListedDataFile& was : files_) {
    const platform::FileStatus& old = image.old_image();
    const std::string& target = image.target();
    const bool same_file = was.existed && old.exists() && was.identity == old.identity;
    const bool same_name = platform::stored_name_part(target) == target &&
                           platform::same_stored_name(platform::stored_name_part(target), was.data_file);
    if (same_file || same_name)
      fail(entry_problem(was.entry, EntryField::data_file,
                         "writing " + console.shown(was.data_file) + " would overwrite the image " +
                             console.shown(image.name()) + " being merged.\n"));
  }
}

void ExceptionList::keep_sources_private(platform::Console& console, platform::FileSystem& files,
                                         ImageReplacement& image) const {
  const platform::FileStatus& old = image.old_image();
  const bool anothers = old.exists() && old.owner != files.run_user();
  std::uint32_t bits = platform::kSharedFile;
  for (const ListedDataFile& listed : files_) {
    const platform::FileReader& source = *listed.source;
    bits &= source.permissions() | platform::kPrivateFile;
    if (anothers && !source.readable_by(old.owner, old.group))
      fail(entry_problem(listed.entry, EntryField::image_name,
                         "the image " + console.shown(image.name()) + " is another user's file, who may not read " +
                             "this source image: merging would give them its bytes.\n") +
           " Merge to a name of your own, or leave this entry out.\n");
  }
  image.no_wider_than(bits);
}

}  // namespace sidebind

// The image is replaced whole or not at all: it is written beside its target
// as TARGET.sidebind-tmp, synced, and renamed over the target only once
// every byte is in. Until that rename the target is as it was, whatever
// stops the run; a staging file that a killed run left is replaced by the
// next merge to the same target.
#include <memory>
#include <string>

#include "formats/data_file_name.h"
#include "formats/exception_list_layout.h"
#include "formats/manifest_layout.h"
#include "formats/unfinished_image.h"
#include "merge/merge_run.h"
#include "platform/name_rules.h"

namespace sidebind {

namespace {

using namespace formats;

// The longest name a folder entry can have on the systems the programs run
// on (in bytes on POSIX systems; Windows counts UTF-16 units, never more).
constexpr std::size_t kLongestNamePart = 255;

// Where the new image is written until it is whole: beside the target, its
// name and the suffix. Where that would pass the longest name a folder
// entry can have, the target's name is cut short first (at a character's
// start), so that every name the system can hold can be merged.
std::string staging_name(const std::string& target) {
  const std::string suffix(kUnfinishedImageSuffix);
  const std::string part = platform::stored_name_part(target);
  const std::size_t room = kLongestNamePart - suffix.size();
  if (part.size() <= room) return target + suffix;
  std::size_t keep = target.rfind(part) + room;
  while (keep > 0 && (static_cast<unsigned char>(target[keep]) & 0xC0) == 0x80) --keep;
  return target.substr(0, keep) + suffix;
}

// The folder part of `name` as typed ("" for none), for a message.
std::string folder_part(const std::string& name) {
  const std::string part = platform::stored_name_part(name);
  std::string folder = name.substr(0, name.rfind(part));
  while (folder.size() > 1 && (folder.back() == '/' || folder.back() == '\\')) folder.pop_back();
  return folder;
}

// The image cannot be written: the name the user typed, never a file of
// the merger's own, and where the folder is missing, that.
[[noreturn]] void cannot_create(Run& run) {
  std::string message = "Error opening " + run.output_name + ".\n Spelling? Write-protected?\n";
  const std::string folder = folder_part(run.target.empty() ? run.output_name : run.target);
  if (!folder.empty() && run.files.status(folder).kind == platform::FileKind::missing)
    message += " The folder " + run.console.shown(folder) + " does not exist.\n";
  fail(message);
}

// The hidden file probe of a later merge would take an image of the data
// file form for one more data file, and the splitter refuses to read a
// staging file; so neither is a name for an image, typed or behind a link.
void refuse_reserved_form(Run& run, const std::string& name) {
  const std::string part = platform::stored_name_part(name);
  const std::string which =
      name == run.output_name ? name : run.output_name + " leads to " + run.console.shown(name) + ", which";
  if (is_data_file_name(part, platform::kNamesIgnoreCase))
    fail("ERROR! " + which + " has the form of a data file name; give the image another name.\n");
  if (is_unfinished_image_name(part))
    fail("ERROR! " + which + " has the form of an unfinished image's name; give the image another name.\n");
  if (is_data_file_stand_in_name(part))
    fail("ERROR! " + which + " has the form of a name the exception list gives a data file while it replaces it; "
         "give the image another name.\n");
  // The next merge in that folder would read the image as its manifest or
  // its exception list.
  for (const std::string_view fixed : {kManifestName, kExceptionListName})
    if (platform::same_stored_name(part, fixed))
      fail("ERROR! " + which + " is the name of " + (fixed == kManifestName ? "the manifest" : "the exception list") +
           "; give the image another name.\n");
}

}  // namespace

void choose_target(Run& run) {
  refuse_reserved_form(run, run.output_name);
  run.target = run.files.final_name(run.output_name);
  if (run.target.empty()) cannot_create(run);
  refuse_reserved_form(run, run.target);
  // One run at a time writes in the image's folder too, so that no other
  // run's new image can take the place of this one's, or its staging file.
  if (platform::stored_name_part(run.target) != run.target)
    run.image_folder_lock = take_folder(run.files, run.target, "the folder of " + run.console.shown(run.output_name));
  run.old_image = run.files.status(run.target);
  const platform::FileStatus& old = run.old_image;
  // A folder or a device is no image to replace, and a read-only image is
  // protected as a write would find it.
  if (!old.known() || (old.exists() && old.kind != platform::FileKind::regular) || old.read_only())
    cannot_create(run);
  if (old.exists()) {
    const auto input = run.inputs.find(old.identity);
    if (input != run.inputs.end())
      fail("ERROR! Writing " + run.output_name + " would overwrite " + input->second + ".\n");
  }
  // A staging file that a killed merge to this image left goes now, whatever
  // becomes of this merge; no program reads it.
  const std::string leftover = staging_name(run.target);
  const platform::FileStatus left = run.files.status(leftover);
  if (left.kind == platform::FileKind::regular || (left.is_link && !left.exists())) run.files.remove(leftover);
}

void create_staging(Run& run) {
  const std::string staging = staging_name(run.target);
  std::unique_ptr<platform::File> file = run.files.create_fresh(staging);
  if (file == nullptr) cannot_create(run);
  run.staging = staging;
  platform::remove_if_interrupted(run.staging);
  // The new image is no more open to others than the one it replaces.
  if (run.old_image.exists() && !file->set_permissions(run.old_image.permissions))
    fail(platform::writing_failed(run.output_name));
  run.image.file().open(std::move(file));
}

void put_image_in_place(Run& run) {
  if (!run.image.file().sync_and_close())
    fail(platform::writing_failed(run.output_name));
  if (!run.files.rename(run.staging, run.target))
    fail("ERROR! Cannot put the new image in the place of " + run.output_name + ".\n");
  run.staging.clear();
  run.image_in_place = true;
  platform::remove_if_interrupted("");
  if (!run.files.sync_folder_of(run.target))
    fail("ERROR! " + run.output_name + " is written, but the disk did not confirm it; check it before you rely on it.\n");
}

void discard_staging(Run& run) {
  run.image.file().close();
  if (run.staging.empty()) return;
  run.files.remove(run.staging);
  run.staging.clear();
  platform::remove_if_interrupted("");
}

}  // namespace sidebind

// The image is replaced whole or not at all: it is written beside its target
// as TARGET.sidebind-tmp, synced, and renamed over the target only once
// every byte is in. Until that rename the target is as it was, whatever
// stops the run; a staging file that a killed run left is replaced by the
// next merge to the same target.
//
// The new file is made the user's as the old one was (owner and group,
// permission bits, access control list, extended attributes) before it
// takes the old one's place. Where that cannot be (another name leads to
// the old file, a hard link, which would keep the old image; or the run may
// not give a file to the old one's owner), the new image is written into
// the old file itself instead, once it is whole beside it: a synced copy of
// the old image is kept as TARGET.sidebind-old until every byte is in, so
// that a run stopped on the way leaves the old image in that copy, and the
// next merge, finding it, writes the image whole and removes it.
#include <memory>
#include <string>

#include "formats/data_file_name.h"
#include "formats/exception_list_layout.h"
#include "formats/manifest_layout.h"
#include "formats/unfinished_image.h"
#include "merge/failure_reasons.h"
#include "merge/merge_run.h"
#include "platform/name_rules.h"
#include "platform/system_error.h"

namespace sidebind {

namespace {

using namespace formats;

// The longest name a folder entry can have on the systems the programs run
// on (in bytes on POSIX systems; Windows counts UTF-16 units, never more).
constexpr std::size_t kLongestNamePart = 255;

// A file of the merger's own beside the target: its name and `suffix`.
// Where that would pass the longest name a folder entry can have, the
// target's name is cut short first (at a character's start), so that every
// name the system can hold can be merged.
std::string beside_target(const std::string& target, std::string_view suffix) {
  const std::string part = platform::stored_name_part(target);
  const std::size_t room = kLongestNamePart - suffix.size();
  if (part.size() <= room) return target + std::string(suffix);
  std::size_t keep = target.rfind(part) + room;
  while (keep > 0 && (static_cast<unsigned char>(target[keep]) & 0xC0) == 0x80) --keep;
  return target.substr(0, keep) + std::string(suffix);
}

// Where the new image is written until it is whole.
std::string staging_name(const std::string& target) { return beside_target(target, kUnfinishedImageSuffix); }

// The lines that say the image cannot be written, naming it as the user
// typed it, never a file of the merger's own; the reason follows them.
std::string opening_failed(const Run& run) {
  return "Error opening " + run.output_name + ".\n Spelling? Write-protected?\n";
}

// The image cannot be written, for the reason the system gave about `name`.
[[noreturn]] void cannot_create(Run& run, Doing doing, const std::string& name) {
  fail(opening_failed(run) + reason_line(run, name, doing));
}

// What stands at the target keeps the merge from replacing it; no system
// call failed, so the line says what it is.
[[noreturn]] void cannot_replace(Run& run, const std::string& why) {
  fail(opening_failed(run) + " " + run.console.shown(run.output_name) + why);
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
  if (platform::names_a_stream(name))
    fail("ERROR! " + which + " names a stream of a file, not a file; give the image another name.\n");
  if (is_unfinished_image_name(part, platform::kNamesIgnoreCase))
    fail("ERROR! " + which + " has the form of an unfinished image's name; give the image another name.\n");
  if (is_data_file_stand_in_name(part, platform::kNamesIgnoreCase))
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
  if (run.output_name.empty()) fail(opening_failed(run) + " No name was typed.\n");
  refuse_reserved_form(run, run.output_name);
  run.target = run.files.final_name(run.output_name);
  if (run.target.empty()) cannot_create(run, Doing::reading, run.output_name);
  refuse_reserved_form(run, run.target);
  // One run at a time writes in the image's folder too, so that no other
  // run's new image can take the place of this one's, or its staging file.
  if (platform::stored_name_part(run.target) != run.target)
    run.image_folder_lock = take_folder(run.files, run.target, "the folder of " + run.console.shown(run.output_name));
  run.old_image = run.files.status(run.target);
  const platform::FileStatus& old = run.old_image;
  // A folder or a device is no image to replace, and a read-only image is
  // protected as a write would find it.
  if (!old.known()) cannot_create(run, Doing::reading, run.target);
  if (old.kind == platform::FileKind::folder) cannot_replace(run, " is a folder; give the image another name.\n");
  if (old.exists() && old.kind != platform::FileKind::regular)
    cannot_replace(run, " is a device, a FIFO or a socket, not an image; give the image another name.\n");
  if (old.read_only()) cannot_replace(run, " is read-only; make it writable, then merge again.\n");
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
  // A copy of the old image that a merge writing in place left holds the
  // image as it was before that merge: it stays until this one is in.
  run.kept_image = beside_target(run.target, kKeptCopySuffix);
  const platform::FileStatus kept = look_at(run, run.kept_image);
  if (kept.is_link || (kept.exists() && kept.kind != platform::FileKind::regular))
    fail("ERROR! " + run.console.shown(run.kept_image) + " is in the way of " + run.output_name +
         ": remove it or give it another name, then merge again.\n");
  run.kept_image_left = kept.exists();
}

void create_staging(Run& run) {
  const std::string staging = staging_name(run.target);
  std::unique_ptr<platform::File> file = run.files.create_fresh(staging);
  if (file == nullptr) cannot_create(run, Doing::creating, staging);
  run.staging = staging;
  platform::remove_if_interrupted(run.staging);
  // The new image is the same file to everyone as the one it replaces, or
  // it is written into that one.
  if (run.old_image.exists()) {
    run.in_place = run.old_image.links > 1 || !file->take_identity_of(run.target, run.old_image);
    platform::take_failure();  // a file written in place keeps all of it
  }
  run.image.file().open(std::move(file));
  // An image that is to be written in place must let this run write it; it
  // is opened now, before anything is staged, and left as it is.
  if (run.in_place && run.files.open_in_place(run.target, run.old_image) == nullptr)
    cannot_create(run, Doing::writing, run.target);
}

namespace {

// Copies the whole of `from` (`size` bytes) into `to` from its start, and
// gives `to` that length; false at the first failure, which the file
// system noted.
bool copy_into(Run& run, platform::File& from, std::uint64_t size, platform::File& to) {
  constexpr std::size_t kCopyRun = 1024 * 1024;
  run.copy_buffer.resize(std::max(run.copy_buffer.size(), kCopyRun));
  bool error = false;
  for (std::uint64_t done = 0; done < size; done += kCopyRun) {
    const std::size_t count = static_cast<std::size_t>(std::min<std::uint64_t>(kCopyRun, size - done));
    if (from.read_at(done, run.copy_buffer.data(), count, error) != count || error) {
      if (!error) platform::note_failure({platform::Cause::other, "the file is shorter than it was"});
      return false;
    }
    if (!to.write_at(done, run.copy_buffer.data(), count)) return false;
  }
  return to.set_size(size) && to.sync();
}

// Keeps a synced copy of the old image beside it, unless an interrupted
// merge left one (which holds the image from before that merge).
void keep_old_image(Run& run) {
  if (run.kept_image_left) return;
  std::unique_ptr<platform::File> old = run.files.open_seen(run.target, run.old_image);
  if (old == nullptr) cannot_create(run, Doing::reading, run.target);
  std::unique_ptr<platform::File> copy = run.files.create_fresh(run.kept_image);
  if (copy == nullptr) cannot_create(run, Doing::creating, run.kept_image);
  if (!copy_into(run, *old, run.old_image.size, *copy) || !copy->close() ||
      !run.files.sync_folder_of(run.kept_image)) {
    const std::string why = reason_line(run, run.kept_image, Doing::writing);
    std::string message = platform::writing_failed(run.console.shown(run.kept_image)) + why;
    // A copy that stayed would be taken by the next merge for the image as
    // it was.
    if (!run.files.remove(run.kept_image))
      message.append(" ").append(run.console.shown(run.kept_image)).append(" is an incomplete copy of ")
          .append(run.output_name).append(", which is as it was; remove the copy yourself.\n");
    platform::take_failure();
    fail(message);
  }
  run.kept_image_left = true;
}

// The new image, whole beside the old one, written into the old one's file,
// for every name it has. Should that fail part-way, the kept copy is written
// back; where even that fails, the message says where the old image is.
void write_in_place(Run& run) {
  const bool copy_made_here = !run.kept_image_left;
  keep_old_image(run);
  std::unique_ptr<platform::File> source = run.files.open_for_reading(run.staging);
  std::unique_ptr<platform::File> target =
      source == nullptr ? nullptr : run.files.open_in_place(run.target, run.old_image);
  if (target == nullptr) {
    // Nothing is written yet: the old image is as it was.
    std::string message =
        opening_failed(run) + reason_line(run, source == nullptr ? run.staging : run.target, Doing::writing);
    if (copy_made_here && run.files.remove(run.kept_image)) run.kept_image_left = false;
    if (copy_made_here && run.kept_image_left)
      message.append(" ").append(run.console.shown(run.kept_image)).append(", a copy of ").append(run.output_name)
          .append(" as it is, could not be removed; remove it yourself.\n");
    platform::take_failure();
    fail(message);
  }
  if (copy_into(run, *source, run.image.file().size(), *target) && target->close()) return;
  const std::string message = platform::writing_failed(run.output_name) + reason_line(run, run.target, Doing::writing);
  std::unique_ptr<platform::File> kept = run.files.open_for_reading(run.kept_image);
  if (kept != nullptr && copy_into(run, *kept, run.old_image.size, *target) && target->close() &&
      run.files.remove(run.kept_image)) {
    run.kept_image_left = false;
    fail(message);
  }
  platform::take_failure();
  fail(message + " " + run.output_name + " may be incomplete: " + run.console.shown(run.kept_image) +
       " holds it as it was. Merge again, or copy that back over " + run.output_name + ".\n");
}

}  // namespace

void put_image_in_place(Run& run) {
  if (!run.image.file().sync_and_close())
    fail(platform::writing_failed(run.output_name) + reason_line(run, run.staging, Doing::writing));
  if (run.in_place) {
    write_in_place(run);
    run.image_in_place = true;
    discard_staging(run);
  } else {
    if (!run.files.replace(run.staging, run.target))
      fail("ERROR! Cannot put the new image in the place of " + run.output_name + ".\n" +
           reason_line(run, run.target, Doing::replacing));
    run.staging.clear();
    run.image_in_place = true;
    platform::remove_if_interrupted("");
  }
  // The old image's copy goes once the new one is in under every name.
  const bool kept_gone = !run.kept_image_left || run.files.remove(run.kept_image);
  if (!run.files.sync_folder_of(run.target))
    fail("ERROR! " + run.output_name + " is written, but the disk did not confirm it; check it before you rely on it.\n" +
         reason_line(run, run.target, Doing::writing));
  if (!kept_gone)
    fail("ERROR! " + run.output_name + " is written, but " + run.console.shown(run.kept_image) +
         ", the copy of the image as it was, could not be removed; remove it yourself.\n" +
         reason_line(run, run.kept_image, Doing::writing));
}

void discard_staging(Run& run) {
  run.image.file().close();
  if (run.staging.empty()) return;
  run.files.remove(run.staging);
  run.staging.clear();
  platform::remove_if_interrupted("");
}

}  // namespace sidebind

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
#include "merge/image_replacement.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "formats/data_file_name.h"
#include "formats/exception_list_layout.h"
#include "formats/hex_text.h"
#include "formats/manifest_layout.h"
#include "formats/working_names.h"
#include "merge/failure_reasons.h"
#include "merge/file_lookup.h"
#include "platform/failure.h"
#include "platform/file_identity.h"
#include "platform/name_rules.h"
#include "platform/system_error.h"
#include "replace/kept_image.h"

namespace sidebind {

using namespace formats;
using platform::fail;

// The lines that say the image cannot be written, naming it as the user
// typed it, never a file of the merger's own; the reason follows them.
std::string ImageReplacement::opening_failed() const {
  return "Error opening " + name_ + ".\n Spelling? Write-protected?\n";
}

// The image cannot be written, for the reason the system gave about `name`.
void ImageReplacement::cannot_create(const platform::Status& failure, Doing doing, const std::string& name) {
  fail(opening_failed() + reason_line(console_, files_, failure, name, doing));
}

// What stands at the target keeps the merge from replacing it; no system
// call failed, so the line says what it is.
void ImageReplacement::cannot_replace(const std::string& why) {
  fail(opening_failed() + " " + console_.shown(name_) + why);
}

// The hidden file probe of a later merge would take an image of the data
// file form for one more data file, and the splitter refuses to read a
// staging file; so neither is a name for an image, typed or behind a link.
void ImageReplacement::refuse_reserved_form(const std::string& name) {
  const std::string part = platform::stored_name_part(name);
  const std::string which = name == name_ ? name : name_ + " leads to " + console_.shown(name) + ", which";
  if (is_data_file_name(part, platform::kNamesIgnoreCase))
    fail("ERROR! " + which + " has the form of a data file name; give the image another name.\n");
  if (platform::names_a_stream(name))
    fail("ERROR! " + which + " names a stream of a file, not a file; give the image another name.\n");
  if (const std::optional<ParsedWorkingName> working = parse_working_name(part, platform::kNamesIgnoreCase)) {
    if (working->kind == WorkingName::unfinished_image)
      fail("ERROR! " + which + " has the form of an unfinished image's name; give the image another name.\n");
    fail("ERROR! " + which +
         " has the form of a name a run gives a data file while it replaces it; "
         "give the image another name.\n");
  }
  // The next merge in that folder would read the image as its manifest or
  // its exception list.
  for (const std::string_view fixed : {kManifestName, kExceptionListName})
    if (platform::same_stored_name(part, fixed))
      fail("ERROR! " + which + " is the name of " + (fixed == kManifestName ? "the manifest" : "the exception list") +
           "; give the image another name.\n");
}

void ImageReplacement::choose(std::string typed, const Inputs& inputs) {
  name_ = std::move(typed);
  if (name_.empty()) fail(opening_failed() + " No name was typed.\n");
  refuse_reserved_form(name_);
  const platform::Result<std::string> final_name = files_.final_name(name_);
  if (!final_name.ok()) cannot_create(final_name.status(), Doing::writing, name_);
  target_ = *final_name;
  refuse_reserved_form(target_);
  // One run at a time writes in the image's folder too, so that no other
  // run's new image can take the place of this one's, or its staging file.
  if (platform::stored_name_part(target_) != target_)
    folder_lock_ = take_folder(files_, target_, "the folder of " + console_.shown(name_));
  const platform::Result<platform::FileStatus> found = files_.status(target_);
  if (!found.ok()) cannot_create(found.status(), Doing::reading, target_);
  old_image_ = *found;
  const platform::FileStatus& old = old_image_;
  // A folder or a device is no image to replace, and a read-only image is
  // protected as a write would find it.
  if (old.kind == platform::FileKind::folder) cannot_replace(" is a folder; give the image another name.\n");
  if (old.exists() && old.kind != platform::FileKind::regular)
    cannot_replace(" is " + std::string(platform::kNoFileKinds) + ", not an image; give the image another name.\n");
  if (old.read_only()) cannot_replace(" is read-only; make it writable, then merge again.\n");
  if (old.exists()) {
    const auto input = inputs.find(old.identity);
    if (input != inputs.end()) fail("ERROR! Writing " + name_ + " would overwrite " + input->second + ".\n");
  }
  // A staging file that a killed merge to this image left goes now, whatever
  // becomes of this merge; no program reads it.
  staging_ = replace::beside_target(target_, WorkingName::unfinished_image);
  // Should it stay (it cannot be removed), creating the new one over it
  // says why.
  const platform::Result<platform::FileStatus> left = files_.status(staging_);
  if (left.ok() && (left->kind == platform::FileKind::regular || (left->is_link && !left->exists())))
    (void)files_.remove(staging_);
  // A copy of the old image that a merge writing in place left holds the
  // image as it was before that merge: it stays until this one is in. One
  // that merge never finished (it stopped before the image was touched)
  // holds the start of the image at most, and goes.
  const replace::KeptImageFound kept = replace::look_for_kept_image(files_, target_, old_image_);
  kept_image_ = kept.name;
  if (kept.what == replace::KeptImage::in_the_way)
    fail("ERROR! " + console_.shown(kept_image_) + " is in the way of " + name_ +
         ": remove it or give it another name, then merge again.\n");
  if (kept.what == replace::KeptImage::unreadable) cannot_create(kept.failure, Doing::reading, kept.failed_name);
  kept_image_left_ = kept.what == replace::KeptImage::image_before;
  kept_left_ = kept.found;
  if (kept.what == replace::KeptImage::unfinished) {
    if (const platform::Status removed = files_.remove(kept_image_); !removed.ok())
      fail("ERROR! " + console_.shown(kept_image_) + ", an unfinished copy of " + name_ +
           ", cannot be removed; remove it, then merge again.\n" +
           reason_line(console_, files_, removed, kept_image_, Doing::writing));
  }
  // The image a stopped merge left part-written is never passed over in
  // silence: this merge writes it whole, and until then the copy stays.
  left_part_written_ = kept_image_left_;
  if (kept_image_left_)
    console_.out << " " << name_ << " was left part-written by a merge that was stopped; "
                 << console_.shown(kept_image_) << " holds it as it was until this merge's image is whole.\n";
}

void ImageReplacement::create() {
  // The new image is nobody else's to read until it has the old one's
  // identity; a new image where there was none is the user's like any file.
  platform::Result<std::unique_ptr<platform::File>> file =
      files_.create_fresh(staging_, old_image_.exists() ? platform::kPrivateFile : new_image_bits_);
  // The reason names the image, unless something at the staging file's
  // name is in the way: then that is what to remove.
  if (!file.ok()) {
    const platform::Cause cause = file.why().cause;
    const bool in_the_way = cause == platform::Cause::folder || cause == platform::Cause::special ||
                            cause == platform::Cause::made_by_another;
    cannot_create(file.status(), Doing::creating, in_the_way ? staging_ : name_);
  }
  staged_ = true;
  platform::remove_if_interrupted(staging_);
  // The new image is the same file to everyone as the one it replaces, or
  // it is written into that one, which keeps all of it: why it could not
  // take it over is of no more use.
  // A second name in a folder everyone may write may be another user's,
  // made to lead the run's bytes into a file of their choosing: such an
  // image is replaced by a rename, and its other names keep the old bytes.
  if (old_image_.exists()) {
    if (old_image_.links > 1 && !old_image_.shared_second_name) {
      in_place_ = true;
    } else {
      const platform::Status taken = (*file)->take_identity_of(target_, old_image_);
      // Written through that name instead, it would be written where the
      // name's maker chose.
      if (!taken.ok() && old_image_.shared_second_name)
        cannot_replace(" has another name in a folder everyone may write, so it is replaced, never written through "
                       "its names, and the new image cannot be made its owner's as the old one was (" +
                       console_.shown(taken.why().words) + "); merge to a name of your own.\n");
      in_place_ = !taken.ok();
    }
  }
  image_.open(std::move(*file));
  // An image that is to be written in place must let this run write it; it
  // is opened now, before anything is staged, and written through this
  // descriptor later, never opened by its name again.
  if (in_place_) {
    platform::Result<std::unique_ptr<platform::File>> writable = files_.open_in_place(target_, old_image_);
    if (!writable.ok()) cannot_create(writable.status(), Doing::writing, target_);
    in_place_target_ = std::move(*writable);
  }
}

// Copies the whole of `from` (`size` bytes) into `to` from its start, and
// gives `to` that length; fails at the first failure.
platform::Status ImageReplacement::copy_into(platform::File& from, std::uint64_t size, platform::File& to) {
  constexpr std::size_t kCopyRun = 1024 * 1024;
  copy_buffer_.resize(kCopyRun);
  for (std::uint64_t done = 0; done < size; done += kCopyRun) {
    const std::size_t count = static_cast<std::size_t>(std::min<std::uint64_t>(kCopyRun, size - done));
    const platform::Result<std::size_t> got = from.read_at(done, copy_buffer_.data(), count);
    if (!got.ok()) return got.status();
    if (*got != count) return platform::Status::failed({platform::Cause::other, "the file is shorter than it was"});
    if (platform::Status written = to.write_at(done, copy_buffer_.data(), count); !written.ok()) return written;
  }
  if (platform::Status cut = to.set_size(size); !cut.ok()) return cut;
  return to.sync();
}

// Keeps a synced copy of the old image beside it, unless an interrupted
// merge left one (which holds the image from before that merge).
void ImageReplacement::keep_old_image() {
  if (kept_image_left_) return;
  const platform::Result<std::unique_ptr<platform::File>> old = files_.open_seen(target_, old_image_);
  if (!old.ok()) cannot_create(old.status(), Doing::reading, target_);
  // As open to others as the image is, and never more, from its creation on.
  platform::Result<std::unique_ptr<platform::File>> copy = files_.create_fresh(kept_image_, platform::kPrivateFile);
  if (!copy.ok()) cannot_create(copy.status(), Doing::creating, kept_image_);
  platform::Status kept = (*copy)->set_permissions(old_image_.permissions & 0777);
  if (kept.ok()) kept = copy_into(**old, old_image_.size, **copy);
  if (kept.ok()) kept = files_.sync_folder_of(kept_image_);
  if (!kept.ok()) {
    std::string message =
        writing_failed(console_.shown(kept_image_)) + reason_line(console_, files_, kept, kept_image_, Doing::writing);
    // A copy that stayed would be taken by the next merge for the image as
    // it was.
    if (!files_.remove(kept_image_).ok())
      message.append(" ")
          .append(console_.shown(kept_image_))
          .append(" is an incomplete copy of ")
          .append(name_)
          .append(", which is as it was; remove the copy yourself.\n");
    fail(message);
  }
  kept_image_left_ = true;
  kept_file_ = std::move(*copy);  // read back from here, should the image need it
}

// The new image, whole beside the old one, written into the old one's file,
// for every name it has. Should that fail part-way, the kept copy is written
// back; where even that fails, the message says where the old image is.
void ImageReplacement::write_in_place() {
  keep_old_image();
  // The new image is read back through the descriptor that wrote it, and
  // the old one written through the one opened before anything was staged:
  // no name is looked up again, so no file put at one meanwhile is read or
  // written.
  platform::File& target = *in_place_target_;
  platform::Status written = copy_into(image_.file(), image_.size(), target);
  if (written.ok()) written = target.close();
  if (written.ok()) return;
  const std::string message = writing_failed(name_) + reason_line(console_, files_, written, target_, Doing::writing);
  // The old image written back from its copy; the message says what failed
  // first, and where the old image is when this fails too. A copy that an
  // interrupted merge left is opened as the file that was found there, and
  // holds the image as it was before that merge, of that copy's length (the
  // image found here is part-written).
  platform::Status back;
  if (kept_file_ == nullptr) {
    const platform::Result<std::unique_ptr<platform::File>> left = files_.open_seen(kept_image_, kept_left_);
    back = left.ok() ? copy_into(**left, kept_left_.size, target) : left.status();
  } else {
    back = copy_into(*kept_file_, old_image_.size, target);
  }
  if (back.ok()) back = target.close();
  if (back.ok() && files_.remove(kept_image_).ok()) {
    kept_image_left_ = false;
    fail(message);
  }
  fail(message + " " + name_ + " may be incomplete: " + console_.shown(kept_image_) +
       " holds it as it was. Merge again, or copy that back over " + name_ + ".\n");
}

void ImageReplacement::commit() {
  std::string warning;  // a replacement that went in only after a failure
  const platform::Status written = in_place_ ? image_.sync() : image_.sync_and_close();
  if (!written.ok()) fail(writing_failed(name_) + reason_line(console_, files_, written, name_, Doing::writing));
  if (in_place_) {
    write_in_place();
    committed_ = true;
    (void)image_.close();
    kept_file_.reset();
    discard();
  } else {
    // Where the system moves the old image aside while it replaces it, the
    // old image goes to the kept copy's name, unless a copy an interrupted
    // merge kept is there (which holds the image as it truly was).
    const std::string backup = kept_image_left_ ? std::string() : kept_image_;
    const platform::Result<platform::FileSystem::OldFile> replaced = files_.replace(staging_, target_, backup);
    if (!replaced.ok()) warning = mend_failed_replace(replaced.status(), backup);
    staged_ = false;
    committed_ = true;
    platform::remove_if_interrupted("");
    if (replaced.ok() && *replaced == platform::FileSystem::OldFile::at_backup) kept_image_left_ = true;
  }
  // The old image's copy goes once the new one is in under every name.
  const platform::Status kept_gone = kept_image_left_ ? files_.remove(kept_image_) : platform::Status();
  if (const platform::Status synced = files_.sync_folder_of(target_); !synced.ok())
    fail("ERROR! " + name_ + " is written, but the disk did not confirm it; check it before you rely on it.\n" +
         reason_line(console_, files_, synced, target_, Doing::writing));
  if (!kept_gone.ok())
    fail("ERROR! " + name_ + " is written, but " + console_.shown(kept_image_) +
         ", the copy of the image as it was, could not be removed; remove it yourself.\n" +
         reason_line(console_, files_, kept_gone, kept_image_, Doing::writing));
  if (!warning.empty()) fail(warning);
}

// The system's replacement failed part-way. Windows documents ends where
// the image's name holds no file: the old image moved aside (to `backup`,
// or where none was given to a name of the system's own), or gone, the new
// one still whole beside it. The name gets the old image back, or else the
// new one, and the message says which. Gives the message when the new
// image took the name (the run then ends as committed, with that message);
// fails otherwise.
std::string ImageReplacement::mend_failed_replace(const platform::Status& replaced, const std::string& backup) {
  const std::string message = "ERROR! Cannot put the new image in the place of " + name_ + ".\n" +
                              reason_line(console_, files_, replaced, target_, Doing::replacing);
  // An image that was there and is not: the system's replacement went part
  // of the way. Otherwise the image you had (or none) is as it was.
  const platform::Result<platform::FileStatus> now = files_.status(target_);
  if (!old_image_.exists() || !now.ok() || now->exists() || now->is_link) fail(message);
  bool old_aside = false;
  if (!backup.empty()) {
    const platform::Result<platform::FileStatus> aside = files_.status(backup);
    old_aside = aside.ok() && aside->kind == platform::FileKind::regular && !aside->is_link;
  }
  if (old_aside && files_.rename(backup, target_).ok()) {
    (void)files_.sync_folder_of(target_);
    fail(message + " The system had moved " + name_ + " aside; it is back, as it was.\n");
  }
  // No old image to put back: the new one, whole beside it, takes the name.
  if (files_.rename(staging_, target_).ok()) {
    (void)files_.sync_folder_of(target_);
    return message + " " + name_ + " is written all the same, renamed into place: compare its attributes and " +
           "access control with what the old image had.\n";
  }
  // Neither could take the name: each stays where it is, and is named. A
  // copy left at the kept copy's name is what the next merge to this image
  // keeps until its own image is whole.
  staged_ = false;
  std::string where = message + " " + name_ + " is missing: ";
  if (old_aside) where += console_.shown(backup) + " holds it as it was, and ";
  fail(where + console_.shown(staging_) + " holds the new image whole. Rename one of them to " + name_ + ".\n");
}

std::string ImageReplacement::still_part_written() {
  if (!left_part_written_ || committed_) return "";
  const platform::Result<platform::FileStatus> kept = files_.status(kept_image_);
  if (!kept.ok() || !kept->exists()) return "";
  return " " + name_ + " is still part-written: " + console_.shown(kept_image_) +
         " holds it as it was. Merge again to finish it.\n";
}

// What is thrown away can fail to go only as a staging file left behind,
// which the next merge to this image removes.
void ImageReplacement::discard() {
  (void)image_.close();
  if (!staged_) return;
  (void)files_.remove(staging_);
  staged_ = false;
  platform::remove_if_interrupted("");
}

}  // namespace sidebind

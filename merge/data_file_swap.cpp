#include "merge/data_file_swap.h"

#include <memory>
#include <string>
#include <vector>

#include "formats/exception_list_layout.h"
#include "merge/exception_entries.h"
#include "merge/failure_reasons.h"
#include "merge/file_lookup.h"
#include "formats/working_names.h"
#include "platform/failure.h"
#include "platform/file_writer.h"

namespace sidebind {

namespace {

using formats::absent_mark_of;
using formats::kept_copy_of;
using formats::staged_data_file_of;
using platform::fail;

const std::string kList(formats::kExceptionListName);

// Whether anything at all stands at a name: a file, a folder, a link (even
// one that leads nowhere), or something the file system cannot tell about.
bool taken(const platform::Result<platform::FileStatus>& found) {
  return !found.ok() || found->exists() || found->is_link;
}

}  // namespace

// Whether `name` may be there; while undoing, a name the file system cannot
// tell about is taken to be there, so that nothing is passed over.
bool DataFileSwap::may_exist(const std::string& name) { return taken(files_.status(name)); }

// Puts every data file back: a data file the list created goes, a kept one
// is renamed back, staged ones go. What fails here is told afterwards, by
// checking each data file (not_put_back), not one failure at a time.
void DataFileSwap::put_back() {
  for (const ListedDataFile& was : listed_) {
    const std::string& data_file = was.data_file;
    if (may_exist(absent_mark_of(data_file))) {
      if (!may_exist(data_file) || files_.remove(data_file).ok()) (void)files_.remove(absent_mark_of(data_file));
    } else if (may_exist(kept_copy_of(data_file))) {
      (void)files_.rename(kept_copy_of(data_file), data_file);
    }
    if (may_exist(staged_data_file_of(data_file))) (void)files_.remove(staged_data_file_of(data_file));
  }
  state_ = State::untouched;
}

// Each data file checked against what it was before: one line for each that
// is not, saying where its old contents are; empty when all are back.
std::string DataFileSwap::not_put_back() {
  std::string lines;
  for (const ListedDataFile& was : listed_) {  // one for each data file
    const std::string& data_file = was.data_file;
    const platform::Result<platform::FileStatus> now = files_.status(data_file);
    bool as_it_was =
        was.existed ? now.ok() && (now->exists() || now->is_link) && now->identity == was.identity : !taken(now);
    // Where any file at the name has its identity, its bytes tell.
    std::uint64_t size = 0, contents = 0;
    if (as_it_was && was.told_by_contents)
      as_it_was =
          digest_file(files_, data_file, size, contents).ok() && size == was.old_size && contents == was.old_contents;
    // Built with append: GCC 12 warns falsely (-Wrestrict) on chains of +.
    if (!as_it_was) {
      lines.append(" ").append(console_.shown(data_file));
      if (may_exist(kept_copy_of(data_file)))
        lines.append(" is not as it was; its old contents are in ")
            .append(console_.shown(kept_copy_of(data_file)))
            .append(".\n");
      else if (!was.existed)
        lines.append(" did not exist before and could not be removed.\n");
      else
        lines.append(" is not as it was.\n");
    }
    for (const std::string& name : {staged_data_file_of(data_file), absent_mark_of(data_file)})
      if (may_exist(name)) lines.append(" ").append(console_.shown(name)).append(" could not be removed.\n");
  }
  return lines;
}

// Undoes what the list did, then fails with `problem`, saying "No data file
// was changed" only when every data file is as it was, and otherwise naming
// each one that is not.
void DataFileSwap::undo_and_fail(std::string problem) {
  put_back();
  const std::string not_back = not_put_back();
  problem.erase(problem.find_last_not_of('\n') + 1);  // the line goes on
  if (not_back.empty()) fail(problem + " No data file was changed.\n");
  fail(problem + " Not every data file could be put back:\n" + not_back);
}

// One listed data file's new contents written beside it, and synced unless
// the file system syncs them all at once afterwards.
void DataFileSwap::stage_one(const ListedDataFile& listed, bool sync) {
  std::vector<std::uint8_t> contents(listed.size);
  listed.source->read(listed.contents, contents.data(), contents.size());
  const std::string staged = staged_data_file_of(listed.data_file);
  // Kept to this run until it has the bits of the data file it replaces; a
  // data file made anew is the user's like any other. Either is no more
  // open to others than the image its bytes come from: bytes that a group or
  // everyone may not read in the image stay so in the data file.
  const std::uint32_t source_bits = listed.source->permissions() | platform::kPrivateFile;
  const bool private_source = (source_bits & 0044) != 0044;
  platform::Result<std::unique_ptr<platform::File>> file = files_.create_fresh(
      staged, listed.permissions != 0 || private_source ? platform::kPrivateFile : platform::kSharedFile);
  // Named as the user knows it: the data file, not the file of our own.
  if (!file.ok())
    fail(entry_problem(listed.entry, EntryField::data_file, "cannot write " + console_.shown(listed.data_file) + ".\n") +
         reason_line(console_, files_, file.status(), staged, Doing::creating));
  const platform::Result<platform::FileStatus> created = (*file)->status();
  if (!created.ok())
    fail("Error writing " + console_.shown(listed.data_file) + ".\n" +
         reason_line(console_, files_, created.status(), staged, Doing::writing));
  staged_.push_back(created->identity);
  // The new data file is no more open to others than the one it replaces.
  // (Not writing_failed's words: setting permissions takes no disk space.)
  if (listed.permissions != 0) {
    if (const platform::Status set = (*file)->set_permissions(listed.permissions & source_bits); !set.ok())
      fail("Error writing " + console_.shown(listed.data_file) + ".\n" +
           reason_line(console_, files_, set, staged, Doing::writing));
  }
  platform::FileWriter data_file(0);  // one write, straight to the file
  data_file.open(std::move(*file));
  data_file.put(0, contents.data(), contents.size());
  if (const platform::Status written = sync ? data_file.sync_and_close() : data_file.close(); !written.ok())
    fail(writing_failed(console_.shown(listed.data_file)) +
         reason_line(console_, files_, written, staged, Doing::writing));
}

void DataFileSwap::stage() {
  if (listed_.empty()) return;
  state_ = State::staged;
  try {
    // Made durable together where the system can, before any rename: one
    // sync of the file system costs what one file's sync does.
    const bool together = files_.can_sync_file_system();
    for (const ListedDataFile& listed : listed_) stage_one(listed, !together);
    if (together) {
      if (const platform::Status synced = files_.sync_file_system_of(kList); !synced.ok())
        fail("ERROR! " + kList + ": the disk did not confirm the new data files.\n" +
             reason_line(console_, files_, synced, kList, Doing::writing));
    }
  } catch (const platform::Failure& failure) {
    undo_and_fail(failure.message);
  } catch (const platform::ReadFailed& failed) {
    undo_and_fail(reading_failed(console_, files_, failed));
  }
}

// One staged data file renamed over its data file, the old one renamed
// aside first (or, when there was none, a mark left saying so).
void DataFileSwap::replace_one(const ListedDataFile& was, const platform::FileIdentity& staged) {
  const std::string& data_file = was.data_file;
  const auto cannot = [&](const platform::Status& failure, const std::string& name) {
    fail(entry_problem(was.entry, EntryField::data_file, "cannot replace " + console_.shown(data_file) + ".\n") +
         reason_line(console_, files_, failure, name, Doing::replacing));
  };
  const platform::Result<platform::FileStatus> old = files_.status(data_file);
  if (!old.ok()) cannot(old.status(), data_file);
  if (old->exists() || old->is_link) {
    if (const platform::Status kept = files_.rename(data_file, kept_copy_of(data_file)); !kept.ok())
      cannot(platform::as_held_by_its_name(kept), data_file);
  } else {
    platform::Result<std::unique_ptr<platform::File>> mark =
        files_.create_fresh(absent_mark_of(data_file), platform::kPrivateFile);
    if (!mark.ok()) cannot(mark.status(), absent_mark_of(data_file));
    if (const platform::Status closed = (*mark)->close(); !closed.ok()) cannot(closed, absent_mark_of(data_file));
  }
  if (const platform::Status in = files_.rename(staged_data_file_of(data_file), data_file); !in.ok())
    cannot(in, data_file);
  // What was renamed into place is the data file this run wrote: another
  // user who may write the folder and put a file of theirs at the staging
  // name meanwhile has it refused, not put in place of the user's. (An
  // identity that comes from the path changes with the rename; such volumes
  // have neither links nor second names.)
  if (staged.by_path) return;
  const platform::Result<platform::FileStatus> now = files_.status(data_file);
  if (!now.ok()) cannot(now.status(), data_file);
  if (now->is_link || !now->exists() || now->identity != staged)
    fail(entry_problem(was.entry, EntryField::data_file, "cannot replace " + console_.shown(data_file) + ".\n") + " " +
         console_.shown(staged_data_file_of(data_file)) +
         " was replaced by another file while the merge ran; another program or user changed this folder.\n");
}

void DataFileSwap::commit() {
  if (state_ != State::staged) return;
  try {
    for (std::size_t at = 0; at < listed_.size(); ++at) replace_one(listed_[at], staged_[at]);
  } catch (const platform::Failure& failure) {
    undo_and_fail(failure.message);
  }
  // The renames are made durable before the image takes its place; until
  // then a power cut leaves either copy under some name. When the disk does
  // not confirm them, they are undone like any other failure.
  if (const platform::Status synced = files_.sync_folder_of(kList); !synced.ok())
    undo_and_fail("ERROR! " + kList + ": the disk did not confirm the new data files.\n" +
                  reason_line(console_, files_, synced, kList, Doing::writing));
  state_ = State::swapped;
}

// What the commit kept beside the data files: the old ones, and the marks
// of those that were not there.
std::vector<std::string> DataFileSwap::kept_copies() {
  std::vector<std::string> kept;
  for (const ListedDataFile& was : listed_)
    for (const std::string& name : {kept_copy_of(was.data_file), absent_mark_of(was.data_file)})
      if (may_exist(name)) kept.push_back(name);
  return kept;
}

std::string DataFileSwap::finish() {
  std::string left;
  if (state_ != State::swapped) return left;
  const std::vector<std::string> kept = kept_copies();
  for (const std::string& name : kept) {
    const platform::Status removed = files_.remove(name);
    if (removed.ok() || !may_exist(name)) continue;  // gone, or never there after all
    left.append(" ").append(console_.shown(name));
    if (!removed.why().words.empty()) left.append(" (").append(console_.shown(removed.why().words)).append(")");
    left.append("\n");
  }
  // The removals made durable too: a power cut after a merge that said it
  // succeeded brings back no copy for the next run to take for an
  // interrupted run's.
  if (!kept.empty()) {
    if (const platform::Status synced = files_.sync_folder_of(kList); !synced.ok()) {
      left.append(" The disk did not confirm that the copies removed are gone");
      if (!synced.why().words.empty()) left.append(" (").append(console_.shown(synced.why().words)).append(")");
      left.append("; should any of them come back, remove it too.\n");
    }
  }
  state_ = State::untouched;
  return left;
}

std::string DataFileSwap::abort(bool image_in_place) {
  if (state_ == State::untouched) return "";
  if (image_in_place) {
    // The image is built from the new data files: they stay, and so do the
    // old ones beside them (one for each data file of the list), in case the
    // image's place was not kept.
    state_ = State::untouched;
    std::string kept;
    for (const std::string& name : kept_copies()) kept.append(" ").append(console_.shown(name)).append("\n");
    return " The new data files are in place; what they replaced is kept beside them until you remove it:\n" + kept;
  }
  put_back();
  const std::string not_back = not_put_back();
  if (!not_back.empty()) return " Not every data file could be put back:\n" + not_back;
  return " No data file was changed.\n";
}

}  // namespace sidebind

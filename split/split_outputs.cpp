#include "split/split_outputs.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "formats/data_file_name.h"
#include "formats/manifest_layout.h"
#include "formats/working_names.h"
#include "platform/console.h"
#include "platform/name_rules.h"
#include "split/failure_reasons.h"

namespace sidecarve {

namespace {

using namespace formats;

const std::string kManifest(kManifestName);


// A name as the folder's list of names is searched for it.
std::string listed_key(const std::string& name) { return platform::kNamesIgnoreCase ? ascii_lower_case(name) : name; }

// Whether anything at all stands at a name: a file, a folder, a link (even
// one that leads nowhere), or something the file system cannot tell about.
bool taken(const platform::Result<platform::FileStatus>& found) {
  return !found.ok() || found->exists() || found->is_link;
}

// The name a split writes that `name` stands in for as a working name of
// `kind`, or "" when it is none: a data file's name, or the manifest's.
std::string stood_in_for(const std::string& name, WorkingName kind) {
  const std::optional<ParsedWorkingName> parsed = parse_working_name(name, platform::kNamesIgnoreCase);
  if (!parsed || parsed->kind != kind) return "";
  const std::string& written = parsed->stands_for;
  if (platform::same_stored_name(written, kManifest) || is_data_file_name(written, platform::kNamesIgnoreCase))
    return written;
  return "";
}

}  // namespace

bool SplitOutputs::may_exist(const std::string& name) { return taken(run_.files.status(name)); }

void SplitOutputs::clear_the_way() {
  const platform::Result<std::vector<std::string>> names = run_.files.names_in_folder_of(kManifest);
  // A kept copy may hold the user's only copy of a data file: a folder that
  // cannot be looked through is not split into.
  if (!names.ok())
    fail("ERROR! This folder cannot be read, to look for files that an interrupted run left.\n" +
         reason_line(run_, names.status(), "the current folder", true));
  // In the order of their names, whatever order the folder keeps them in.
  std::vector<std::string> sorted = *names;
  std::sort(sorted.begin(), sorted.end());
  std::string advice;
  std::vector<std::string> stopped_splits_staging;
  for (const std::string& name : sorted) {
    if (platform::same_stored_name(name, kManifest) || is_data_file_name(name, platform::kNamesIgnoreCase))
      present_.insert(listed_key(name));
    const std::string shown = run_.console.shown(name);
    if (const std::string written = stood_in_for(name, WorkingName::kept_copy); !written.empty())
      advice += " " + shown + " holds " + run_.console.shown(written) + " as it was before an interrupted run: " +
                "rename it back to " + run_.console.shown(written) + ", or remove it; then split again.\n";
    else if (const std::string absent = stood_in_for(name, WorkingName::absent_mark); !absent.empty())
      advice += " " + shown + " marks that " + run_.console.shown(absent) +
                " did not exist before an interrupted run: remove it, then split again.\n";
    else if (!stood_in_for(name, WorkingName::split_staging).empty())
      stopped_splits_staging.push_back(name);
  }
  // Refused before anything goes: a refused split changes no file.
  if (!advice.empty())
    fail("ERROR! In this folder, files that an interrupted run left are in the way. No file was changed.\n" +
         advice);
  // A stopped split's staging files hold nothing of the user's (no image is
  // split under such a name); should one stay, creating it anew says why.
  for (const std::string& name : stopped_splits_staging) (void)run_.files.remove(name);
  listed_ = true;
}

// Whether the plain file `found` at `name` holds exactly `bytes`; a file
// that cannot be read counts as another.
bool SplitOutputs::holds(const std::string& name, const platform::FileStatus& found, std::string_view bytes) {
  if (found.kind != platform::FileKind::regular || found.is_link || found.links != 1 || found.size != bytes.size())
    return false;
  const platform::Result<std::unique_ptr<platform::File>> file = run_.files.open_seen(name, found);
  if (!file.ok()) return false;
  std::string there(bytes.size(), '\0');
  const platform::Result<std::size_t> got = (*file)->read_at(0, there.data(), there.size());
  (void)(*file)->close();
  return got.ok() && *got == bytes.size() && there == bytes;
}

bool SplitOutputs::stage(const std::string& name, platform::FileWriter& writer, std::string_view cannot_create,
                         const std::string_view* same_as) {
  const std::string cannot(cannot_create);
  // A name the folder did not hold when it was read is not looked at again:
  // the rename that puts the new file there refuses to replace anything.
  platform::FileStatus old;
  if (!listed_ || present_.contains(listed_key(name))) {
    const platform::Result<platform::FileStatus> found = run_.files.status(name);
    if (!found.ok()) fail(cannot + reason_line(run_, found.status(), name));
    old = *found;
  }
  // What stands at the name is looked at now, so that no walk is shown for
  // a split that cannot be put in place. A link is replaced, not followed.
  if (old.exists() && old.identity == run_.image.identity())
    fail("ERROR! Writing " + name + " would overwrite the image " + run_.image_name + ".\n");
  // A data file the split before wrote and nobody edited since is the one
  // this split would write: it stays, which spares a second split in the
  // same folder the renames and the freed blocks of every such file.
  if (same_as != nullptr && holds(name, old, *same_as)) return false;
  if (!old.is_link) {
    const std::string shown = run_.console.shown(name);
    if (old.kind == platform::FileKind::folder)
      fail(cannot + " " + shown + " is a folder; remove it or give it another name, then split again.\n");
    if (old.read_only()) fail(cannot + " " + shown + " is read-only; make it writable, then split again.\n");
  }
  const std::string staged = split_staging_of(name);
  platform::Result<std::unique_ptr<platform::File>> made = run_.files.create_fresh(staged, platform::kSharedFile);
  // The reason names the data file or the manifest, unless another user's
  // file at the staging name is what stands in the way.
  if (!made.ok())
    fail(cannot + reason_line(run_, made.status(),
                              made.why().cause == platform::Cause::made_by_another ? staged : name));
  // Noted first, so that a failure from here on removes it.
  outputs_.push_back({name, cannot, old.exists() || old.is_link, {}});
  const platform::Result<platform::FileStatus> created = (*made)->status();
  if (!created.ok()) fail(cannot + reason_line(run_, created.status(), name));
  outputs_.back().staged = created->identity;
  writer.open(std::move(*made));
  // Ended at a wait, the split leaves the files it had: what it staged goes.
  platform::also_remove_if_interrupted(staged);
  return true;
}

// The old file renamed aside, then the new one renamed over its name. A
// name that had no file gets no mark: the run knows which it made, and a
// split killed here leaves such a new data file, which holds nothing of the
// user's, beside the manifest it had.
void SplitOutputs::replace_one(Output& output) {
  const std::string& name = output.name;
  const auto cannot = [&](const platform::Status& failure) {
    undo_and_fail(output.cannot_create + reason_line(run_, failure, name));
  };
  const auto move_aside = [&] {
    if (const platform::Status kept = run_.files.rename(name, kept_copy_of(name)); !kept.ok())
      cannot(platform::as_held_by_its_name(kept));
    output.moved_aside = true;
  };
  if (output.existed) move_aside();
  platform::Status in = output.existed ? run_.files.rename(split_staging_of(name), name)
                                       : run_.files.rename_to_free_name(split_staging_of(name), name);
  // A file put at a free name since the folder was read is kept aside like
  // any file that stood there.
  if (!output.existed && in.why().cause == platform::Cause::exists) {
    output.existed = true;
    move_aside();
    in = run_.files.rename(split_staging_of(name), name);
  }
  if (!in.ok()) cannot(in);
  output.in_place = true;
  // What was renamed into place is the file this run wrote: another user who
  // may write the folder and put a file of theirs at the staging name
  // meanwhile has it refused, not put in place of the user's. (An identity
  // that comes from the path changes with the rename; such volumes have
  // neither links nor second names.) In a folder no other user may change,
  // nobody else can have put a file there.
  if (output.staged.by_path || !others_may_change_) return;
  const platform::Result<platform::FileStatus> now = run_.files.status(name);
  if (!now.ok()) cannot(now.status());
  if (now->is_link || !now->exists() || now->identity != output.staged)
    undo_and_fail(output.cannot_create + " " + run_.console.shown(split_staging_of(name)) +
                  " was replaced by another file while the split ran; another program or user changed this folder.\n");
}

void SplitOutputs::commit() {
  // No wait comes between here and the split's end: nothing is left to
  // remove at one.
  platform::remove_if_interrupted("");
  others_may_change_ = run_.files.others_may_change_folder_of(kManifest);
  // Durable before any rename: one sync of the file system where the system
  // has one (each file was synced as it closed where it has none).
  if (run_.files.can_sync_file_system()) {
    if (const platform::Status synced = run_.files.sync_file_system_of(kManifest); !synced.ok())
      undo_and_fail(writing_failed(kManifest) + reason_line(run_, synced, kManifest));
  }
  // The data files first and the manifest last: a split stopped on the way
  // leaves the manifest it had, and kept copies that the next run names.
  for (std::size_t at = 1; at < outputs_.size(); ++at) replace_one(outputs_[at]);
  if (!outputs_.empty()) replace_one(outputs_[0]);
  if (const platform::Status synced = run_.files.sync_folder_of(kManifest); !synced.ok())
    undo_and_fail("ERROR! " + kManifest + ": the disk did not confirm the new files.\n" +
                  reason_line(run_, synced, kManifest));
  // Every new file is in: what was kept goes. One that stays is named, and
  // the next run names it again.
  std::string left;
  bool removed_any = false;
  for (const Output& output : outputs_) {
    if (!output.moved_aside) continue;
    removed_any = true;
    const std::string kept = kept_copy_of(output.name);
    const platform::Status removed = run_.files.remove(kept);
    if (removed.ok() || !may_exist(kept)) continue;  // gone, or never there after all
    left.append(" ").append(run_.console.shown(kept));
    if (!removed.why().words.empty()) left.append(" (").append(run_.console.shown(removed.why().words)).append(")");
    left.append("\n");
  }
  outputs_.clear();
  // The removals made durable too: a power cut after a split that said it
  // was whole brings back no kept copy for the next run to take for an
  // interrupted run's.
  const platform::Status synced = removed_any ? run_.files.sync_folder_of(kManifest) : platform::Status();
  if (!left.empty())
    fail("The split is written, but these copies of the files as they were could not be removed; remove them "
         "yourself:\n" + left);
  if (!synced.ok())
    fail("The split is written, but the disk did not confirm that the copies of " + kManifest +
         " and the data files as they were are gone; should any come back, remove it yourself.\n" +
         reason_line(run_, synced, kManifest));
}

// Every file back as it was: a new file put in place goes, a kept one is
// renamed back, staged ones go.
void SplitOutputs::put_back() {
  for (Output& output : outputs_) {
    const std::string& name = output.name;
    if (output.moved_aside) {
      if (run_.files.rename(kept_copy_of(name), name).ok()) output.moved_aside = output.in_place = false;
    } else if (output.in_place) {
      if (run_.files.remove(name).ok() || !may_exist(name)) output.in_place = false;
    }
    if (may_exist(split_staging_of(name))) (void)run_.files.remove(split_staging_of(name));
  }
}

// One line for each file that is not as it was, saying where its old
// contents are; empty when all are back.
std::string SplitOutputs::not_put_back() {
  std::string lines;
  for (const Output& output : outputs_) {
    const std::string shown = run_.console.shown(output.name);
    if (output.moved_aside)
      lines.append(" ")
          .append(shown)
          .append(" is not as it was; its old contents are in ")
          .append(run_.console.shown(kept_copy_of(output.name)))
          .append(".\n");
    else if (output.in_place)
      lines.append(" ").append(shown).append(" did not exist before and could not be removed.\n");
    if (may_exist(split_staging_of(output.name)))
      lines.append(" ").append(run_.console.shown(split_staging_of(output.name))).append(" could not be removed.\n");
  }
  return lines;
}

// The outputs are settled here: abort() has nothing more to add.
void SplitOutputs::undo_and_fail(std::string problem) {
  put_back();
  const std::string not_back = not_put_back();
  outputs_.clear();
  if (not_back.empty()) fail(problem + " " + kManifest + " and the data files are as they were.\n");
  fail(problem + " Not every file could be put back:\n" + not_back);
}

std::string SplitOutputs::abort() {
  platform::remove_if_interrupted("");
  if (outputs_.empty()) return "";
  put_back();
  const std::string not_back = not_put_back();
  if (not_back.empty()) return " " + kManifest + " and the data files are as they were.\n";
  return " Not every file could be put back:\n" + not_back;
}

}  // namespace sidecarve

// The exception step: the data files that except.txt names are taken
// afresh out of existing images (merge/exception_entries.h reads the list),
// in one transaction with the image.
//
// Steps 1 to 3 each read the list once more, so that only what step 2 notes
// of each data file (its name and state) is held in memory; the commit and
// the undo walk those notes. The merge drives the steps (merge/sidebind.cpp):
//   1. before the banner: check every entry and find its disk file; refuse
//      the run when any name the step would use (NAME.sidebind-new, -old,
//      -nil) is already taken, as after a run that was killed;
//   2. make sure no name to write reaches a file the run reads, and note
//      what each data file is now; once the name is read, make sure none is
//      the image being merged;
//   3. write each new data file beside the old one, as NAME.sidebind-new,
//      synced to the disk; the image is then measured and built from these;
//   4. once the image is built: rename each over its data file, the old one
//      kept as NAME.sidebind-old (or an empty NAME.sidebind-nil saying there
//      was none), and sync the folder; then the image takes its place;
//   5. once the image is in place, remove what was kept.
// A failure before the image is in place puts every data file back, then
// checks each against what step 2 noted, and says "No data file was
// changed" only when each is as it was; otherwise it names each one and
// where its old contents are, and removes no kept copy.
#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "formats/data_file_name.h"
#include "formats/exception_list_layout.h"
#include "formats/manifest_layout.h"
#include "formats/unfinished_image.h"
#include "merge/exception_entries.h"
#include "merge/failure_reasons.h"
#include "merge/leftovers.h"
#include "merge/merge_run.h"
#include "merge/side_plan.h"
#include "platform/file_identity.h"
#include "platform/file_reader.h"
#include "platform/file_writer.h"
#include "platform/name_rules.h"

namespace sidebind {

namespace {

using namespace formats;

const std::string kList(kExceptionListName);

using Before = ListedDataFile;

// The entry names a data file to create in the current directory: nothing
// else, no name with a control byte (which a typed name may not hold
// either), and neither of the two files the merger reads by their fixed
// names.
void refuse_unsafe_name(const platform::Console& console, const Entry& entry) {
  const std::string& name = entry.data_file;
  const bool unsafe = name.size() < kDataFileNameSize || name.find_first_of(platform::kNotInAName) != std::string::npos;
  if (unsafe)
    fail(entry_problem(entry.number,
                       console.shown(name) + " is not a data file name (at least six characters, no folder).\n"));
  if (platform::has_control_byte(name))
    fail(entry_problem(entry.number,
                       console.shown(name) + " holds a control character, which no data file name has.\n"));
  if (name == kManifestName || name == kExceptionListName)
    fail(entry_problem(entry.number, "writing " + name + " would overwrite " + name + ".\n"));
}

// Step 1: every entry read, checked and its disk file found; each source
// image becomes an input of the run. Files left at the names the step uses
// are collected and refused together.
void check_entries(Run& run, platform::FileReader& list) {
  EntryReader entries(list);
  std::string leftovers;
  std::set<std::string> seen;
  for (Entry entry; entries.next(entry);) {
    run.console.out << '[' << run.console.shown(entry.data_file) << "]\n"
                    << "Side:" << run.console.shown(std::string(1, static_cast<char>(entry.side_letter))) << '\n';
    refuse_unsafe_name(run.console, entry);
    if (is_unfinished_image_name(platform::stored_name_part(entry.source)))
      fail(
          entry_problem(entry.number, run.console.shown(entry.source) + " is an image that a merge did not finish.\n"));
    platform::FileReader image;
    find_disk_file(run, entry, image);
    run.inputs.emplace(image.identity(), "the image " + run.console.shown(entry.source));
    leftovers += leftovers_beside(run, entry.data_file, seen);
  }
  if (!leftovers.empty())
    fail("ERROR! " + kList + ": files that an interrupted run left are in the way. No data file was changed.\n" +
         leftovers);
}

// The digest of the regular file at `name` (platform/file_identity.h), and
// its length; fails when it cannot be read whole.
platform::Status digest_file(Run& run, const std::string& name, std::uint64_t& size, std::uint64_t& digest) {
  const platform::Result<platform::FileStatus> found = run.files.status(name);
  if (!found.ok()) return found.status();
  platform::Result<std::unique_ptr<platform::File>> opened = run.files.open_seen(name, *found);
  if (!opened.ok()) return opened.status();
  platform::File& file = **opened;
  std::vector<char> buffer(64 * 1024);
  digest = platform::kDigestStart;
  for (std::uint64_t done = 0; done < found->size;) {
    const std::size_t count = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), found->size - done));
    const platform::Result<std::size_t> got = file.read_at(done, buffer.data(), count);
    if (!got.ok()) return got.status();
    if (*got != count) return platform::Status::failed({});  // shorter than it was a moment ago
    digest = platform::digest_of(std::string_view(buffer.data(), count), digest);
    done += count;
  }
  size = found->size;
  return file.close();
}

// Step 2: no name this step writes reaches a file the run reads, whatever
// links lead there, and no data file is protected by being read-only. Notes
// what each data file is, for step 4's undo to check against.
// Entries for one data file collapse into one note, the last entry's: its
// disk file is what the data file holds afterwards, and only it is written.
std::vector<Before> check_targets(Run& run, platform::FileReader& list) {
  EntryReader entries(list);
  std::vector<Before> before;
  std::map<std::string, std::size_t> noted;
  for (Entry entry; entries.next(entry);) {
    const std::string& data_file = entry.data_file;
    const auto again = noted.find(data_file);
    if (again != noted.end()) {
      before[again->second].entry = entry.number;
      continue;
    }
    noted.emplace(data_file, before.size());
    const platform::FileStatus found = look_at(run.console, run.files, data_file);
    const auto input = found.exists() ? run.inputs.find(found.identity) : run.inputs.end();
    if (input != run.inputs.end())
      fail(entry_problem(entry.number,
                         "writing " + run.console.shown(data_file) + " would overwrite " + input->second + ".\n"));
    if (found.kind == platform::FileKind::folder && !found.is_link)
      fail(
          entry_problem(entry.number, "cannot create " + run.console.shown(data_file) + "; a folder has that name.\n"));
    if (found.kind == platform::FileKind::regular && found.read_only())
      fail(entry_problem(entry.number,
                         run.console.shown(data_file) + " is read-only; make it writable, then merge again.\n"));
    Before state;
    state.entry = entry.number;
    state.data_file = data_file;
    state.existed = found.exists() || found.is_link;
    state.identity = found.identity;
    state.permissions = found.kind == platform::FileKind::regular ? found.permissions : 0;
    state.told_by_contents = found.identity.by_path && found.kind == platform::FileKind::regular;
    if (state.told_by_contents) {
      const platform::Status read = digest_file(run, data_file, state.size, state.contents);
      if (!read.ok())
        fail(entry_problem(entry.number, "cannot read " + run.console.shown(data_file) + ".\n") +
             reason_line(run.console, run.files, read, data_file, Doing::reading));
    }
    before.push_back(state);
  }
  return before;
}

// Whether anything at all stands at a name: a file, a folder, a link (even
// one that leads nowhere), or something the file system cannot tell about.
bool taken(const platform::Result<platform::FileStatus>& found) {
  return !found.ok() || found->exists() || found->is_link;
}

// Whether `name` may be there; while undoing, a name the file system cannot
// tell about is taken to be there, so that nothing is passed over.
bool may_exist(Run& run, const std::string& name) { return taken(run.files.status(name)); }

// Puts every data file back after a failure in step 3 or 4: a data file
// the list created goes, a kept one is renamed back, staged ones go.
// What fails here is told afterwards, by checking each data file
// (not_put_back), not one failure at a time.
void put_back(Run& run, const std::vector<Before>& before) {
  for (const Before& was : before) {
    const std::string& data_file = was.data_file;
    if (may_exist(run, absent_mark(data_file))) {
      if (!may_exist(run, data_file) || run.files.remove(data_file).ok())
        (void)run.files.remove(absent_mark(data_file));
    } else if (may_exist(run, kept_name(data_file))) {
      (void)run.files.rename(kept_name(data_file), data_file);
    }
    if (may_exist(run, staged_name(data_file))) (void)run.files.remove(staged_name(data_file));
  }
}

// Each data file checked against what it was before: one line for each that
// is not, saying where its old contents are; empty when all are back.
std::string not_put_back(Run& run, const std::vector<Before>& before) {
  std::string lines;
  for (const Before& was : before) {  // one for each data file
    const std::string& data_file = was.data_file;
    const platform::Result<platform::FileStatus> now = run.files.status(data_file);
    bool as_it_was =
        was.existed ? now.ok() && (now->exists() || now->is_link) && now->identity == was.identity : !taken(now);
    // Where any file at the name has its identity, its bytes tell.
    std::uint64_t size = 0, contents = 0;
    if (as_it_was && was.told_by_contents)
      as_it_was = digest_file(run, data_file, size, contents).ok() && size == was.size && contents == was.contents;
    // Built with append: GCC 12 warns falsely (-Wrestrict) on chains of +.
    if (!as_it_was) {
      lines.append(" ").append(run.console.shown(data_file));
      if (may_exist(run, kept_name(data_file)))
        lines.append(" is not as it was; its old contents are in ")
            .append(run.console.shown(kept_name(data_file)))
            .append(".\n");
      else if (!was.existed)
        lines.append(" did not exist before and could not be removed.\n");
      else
        lines.append(" is not as it was.\n");
    }
    for (const std::string& name : {staged_name(data_file), absent_mark(data_file)})
      if (may_exist(run, name)) lines.append(" ").append(run.console.shown(name)).append(" could not be removed.\n");
  }
  return lines;
}

// Undoes what the list did, then fails with `problem`, saying "No data file
// was changed" only when every data file is as it was, and otherwise naming
// each one that is not.
[[noreturn]] void undo_and_fail(Run& run, const std::vector<Before>& before, std::string problem) {
  run.list_staged = false;  // undone here, not again by the run
  put_back(run, before);
  const std::string not_back = not_put_back(run, before);
  problem.erase(problem.find_last_not_of('\n') + 1);  // the line goes on
  if (not_back.empty()) fail(problem + " No data file was changed.\n");
  fail(problem + " Not every data file could be put back:\n" + not_back);
}

// One entry's staged data file written and synced.
void stage_one(Run& run, const Entry& entry, const Before& before) {
  platform::FileReader image;
  const Found found = find_disk_file(run, entry, image);
  std::vector<std::uint8_t> contents(found.size);
  image.read(found.contents, contents.data(), contents.size());
  const std::string staged = staged_name(entry.data_file);
  // Kept to this run until it has the bits of the data file it replaces; a
  // data file made anew is the user's like any other.
  platform::Result<std::unique_ptr<platform::File>> file =
      run.files.create_fresh(staged, before.permissions != 0 ? platform::kPrivateFile : platform::kSharedFile);
  // Named as the user knows it: the data file, not the file of our own.
  if (!file.ok())
    fail(entry_problem(entry.number, "cannot write " + run.console.shown(entry.data_file) + ".\n") +
         reason_line(run.console, run.files, file.status(), staged, Doing::creating));
  // The new data file is no more open to others than the one it replaces.
  // (Not writing_failed's words: setting permissions takes no disk space.)
  if (before.permissions != 0) {
    if (const platform::Status set = (*file)->set_permissions(before.permissions); !set.ok())
      fail("Error writing " + run.console.shown(entry.data_file) + ".\n" +
           reason_line(run.console, run.files, set, staged, Doing::writing));
  }
  platform::FileWriter data_file(0);  // one write, straight to the file
  data_file.open(std::move(*file));
  data_file.put(0, contents.data(), contents.size());
  if (const platform::Status written = data_file.sync_and_close(); !written.ok())
    fail(writing_failed(run.console.shown(entry.data_file)) +
         reason_line(run.console, run.files, written, staged, Doing::writing));
}

// Step 3: each data file's new contents written whole beside it, from the
// last entry that names it.
void stage_data_files(Run& run, platform::FileReader& list, const std::vector<Before>& before) {
  std::map<unsigned, const Before*> last_entries;
  for (const Before& was : before) last_entries.emplace(was.entry, &was);
  try {
    EntryReader entries(list);
    for (Entry entry; entries.next(entry);) {
      const auto last = last_entries.find(entry.number);
      if (last != last_entries.end()) stage_one(run, entry, *last->second);
    }
  } catch (const platform::Failure& failure) {
    undo_and_fail(run, before, failure.message);
  } catch (const platform::ReadFailed& failed) {
    undo_and_fail(run, before, reading_failed(run.console, run.files, failed));
  }
}

// One entry's staged data file renamed over its data file, the old one
// renamed aside first (or, when there was none, a mark left saying so).
void replace_one(Run& run, const Before& was) {
  const std::string& data_file = was.data_file;
  const auto cannot = [&](const platform::Status& failure, const std::string& name) {
    fail(entry_problem(was.entry, "cannot replace " + run.console.shown(data_file) + ".\n") +
         reason_line(run.console, run.files, failure, name, Doing::replacing));
  };
  const platform::Result<platform::FileStatus> old = run.files.status(data_file);
  if (!old.ok()) cannot(old.status(), data_file);
  if (old->exists() || old->is_link) {
    if (const platform::Status kept = run.files.rename(data_file, kept_name(data_file)); !kept.ok())
      cannot(kept, data_file);
  } else {
    platform::Result<std::unique_ptr<platform::File>> mark =
        run.files.create_fresh(absent_mark(data_file), platform::kPrivateFile);
    if (!mark.ok()) cannot(mark.status(), absent_mark(data_file));
    if (const platform::Status closed = (*mark)->close(); !closed.ok()) cannot(closed, absent_mark(data_file));
  }
  if (const platform::Status in = run.files.rename(staged_name(data_file), data_file); !in.ok()) cannot(in, data_file);
}

// Step 4: each staged data file renamed over its data file, the old one
// kept aside until every data file of the list is in.
void replace_data_files(Run& run, const std::vector<Before>& before) {
  try {
    for (const Before& was : before) replace_one(run, was);
  } catch (const platform::Failure& failure) {
    undo_and_fail(run, before, failure.message);
  }
}

}  // namespace

void check_exceptions(Run& run) {
  const platform::FileStatus found = look_at(run.console, run.files, kList);
  if (found.is_link && !found.exists()) fail("ERROR! " + kList + " is a symbolic link that leads nowhere.\n");
  if (!found.exists()) return;
  platform::FileReader& list = run.exception_list;
  if (const platform::Status opened = list.open(run.files, kList); !opened.ok())
    fail("ERROR! " + kList + " cannot be read as a file.\n" +
         reason_line(run.console, run.files, opened, kList, Doing::reading));
  run.console.out << "Exceptions list found!\n";
  run.inputs.emplace(list.identity(), kList);
  add_input(run, std::string(kManifestName), std::string(kManifestName));

  // Every entry's disk file is found before any data file is touched, so a
  // list that fails leaves every data file as it was.
  check_entries(run, list);
  run.listed = check_targets(run, list);
}

void refuse_list_over_image(Run& run) {
  for (const Before& was : run.listed) {
    const platform::FileStatus& image = run.image.old_image();
    const std::string& target = run.image.target();
    const bool same_file = was.existed && image.exists() && was.identity == image.identity;
    const bool same_name = platform::stored_name_part(target) == target &&
                           platform::same_stored_name(platform::stored_name_part(target), was.data_file);
    if (same_file || same_name) {
      fail(entry_problem(was.entry, "writing " + run.console.shown(was.data_file) + " would overwrite the image " +
                                        run.console.shown(run.image.name()) + " being merged.\n"));
    }
  }
}

void stage_exceptions(Run& run) {
  if (run.listed.empty()) return;
  for (const Before& was : run.listed) run.staged_data_files.insert(was.data_file);
  check_data_files(run, run.staged_data_files);
  run.list_staged = true;
  stage_data_files(run, run.exception_list, run.listed);
}

std::string data_file_to_read(const Run& run, const std::string& data_file) {
  return run.list_staged && run.staged_data_files.contains(data_file) ? staged_name(data_file) : data_file;
}

void commit_exceptions(Run& run) {
  if (!run.list_staged) return;
  replace_data_files(run, run.listed);
  // The renames are made durable before the image takes its place; until
  // then a power cut leaves either copy under some name. When the disk does
  // not confirm them, they are undone like any other failure.
  if (const platform::Status synced = run.files.sync_folder_of(kList); !synced.ok())
    undo_and_fail(run, run.listed,
                  "ERROR! " + kList + ": the disk did not confirm the new data files.\n" +
                      reason_line(run.console, run.files, synced, kList, Doing::writing));
}

namespace {

// What the commit kept beside the data files: the old ones, and the marks
// of those that were not there.
std::vector<std::string> kept_copies(Run& run) {
  std::vector<std::string> kept;
  for (const Before& was : run.listed)
    for (const std::string& name : {kept_name(was.data_file), absent_mark(was.data_file)})
      if (may_exist(run, name)) kept.push_back(name);
  return kept;
}

}  // namespace

std::string remove_kept_copies(Run& run) {
  std::string left;
  if (!run.list_staged) return left;
  for (const std::string& name : kept_copies(run)) {
    const platform::Status removed = run.files.remove(name);
    if (removed.ok() || !may_exist(run, name)) continue;  // gone, or never there after all
    left.append(" ").append(run.console.shown(name));
    if (!removed.why().words.empty()) left.append(" (").append(run.console.shown(removed.why().words)).append(")");
    left.append("\n");
  }
  run.list_staged = false;
  return left;
}

std::string undo_exceptions(Run& run, bool say_when_all_back) {
  if (!run.list_staged) return "";
  run.list_staged = false;
  if (run.image.committed()) {
    // The image is built from the new data files: they stay, and so do the
    // old ones beside them (one for each data file of the list), in case the
    // image's place was not kept.
    std::string kept;
    for (const std::string& name : kept_copies(run)) kept.append(" ").append(run.console.shown(name)).append("\n");
    return " The new data files are in place; what they replaced is kept beside them until you remove it:\n" + kept;
  }
  put_back(run, run.listed);
  const std::string not_back = not_put_back(run, run.listed);
  if (!not_back.empty()) return " Not every data file could be put back:\n" + not_back;
  return say_when_all_back ? " No data file was changed.\n" : "";
}

}  // namespace sidebind

// The exception step: before the merge, the data files that except.txt names
// are taken afresh out of existing images (merge/exception_entries.h reads
// the list).
//
// The list is applied all or nothing, one pass over it per step, so that
// memory stays the same whatever its length:
//   1. check every entry and find its disk file;
//   2. make sure no name to write reaches a file the run reads;
//   3. write each new data file beside the old one, as NAME.sidebind-new;
//   4. rename each over its data file, the old one kept as NAME.sidebind-old
//      (or an empty NAME.sidebind-nil saying there was none) until all are in;
//   5. remove what was kept.
// A failure in steps 3 and 4 puts every data file back as it was before the
// message is shown. What step 5 cannot remove stays: every data file is new
// by then.
#include <cstdint>
#include <string>
#include <vector>

#include "formats/data_file_name.h"
#include "formats/exception_list_layout.h"
#include "formats/manifest_layout.h"
#include "formats/unfinished_image.h"
#include "merge/exception_entries.h"
#include "platform/name_rules.h"
#include "merge/merge_run.h"
#include "platform/file_reader.h"
#include "platform/file_writer.h"

namespace sidebind {

namespace {

using namespace formats;

// The merger's own files beside a data file while the list is applied.
std::string staged_name(const std::string& data_file) { return data_file + ".sidebind-new"; }
std::string kept_name(const std::string& data_file) { return data_file + ".sidebind-old"; }
std::string absent_mark(const std::string& data_file) { return data_file + ".sidebind-nil"; }

// Characters that would take a name out of the current directory: folder
// separators, the end of a name, and on Windows a drive's colon.
#if defined(_WIN32)
const std::string kNotInAName("/\\:\0", 4);
#else
const std::string kNotInAName("/\\\0", 3);
#endif

// The entry names a data file to create in the current directory: nothing
// else, and neither of the two files the merger reads by their fixed names.
void refuse_unsafe_name(Run& run, const Entry& entry) {
  const std::string& name = entry.data_file;
  const bool unsafe = name.size() < kDataFileNameSize || name == "." || name == ".." ||
                      name.find_first_of(kNotInAName) != std::string::npos;
  if (unsafe)
    fail(run.console, entry_problem(entry, visible(name) +
                                               " is not a data file name (at least six characters, no folder).\n"));
  if (name == kManifestName || name == kExceptionListName)
    fail(run.console, entry_problem(entry, "writing " + name + " would overwrite " + name + ".\n"));
}

// Step 1: every entry read, checked and its disk file found; each source
// image becomes an input of the run.
void check_entries(Run& run, platform::FileReader& list) {
  EntryReader entries(list);
  for (Entry entry; entries.next(entry);) {
    run.console.out << '[' << visible(entry.data_file) << "]\n"
                    << "Side:" << visible(std::string(1, static_cast<char>(entry.side_letter))) << '\n';
    refuse_unsafe_name(run, entry);
    if (is_unfinished_image_name(platform::stored_name_part(entry.source)))
      fail(run.console, entry_problem(entry, visible(entry.source) + " is an image that a merge did not finish.\n"));
    platform::FileReader image;
    Found found;
    const std::string problem = find_disk_file(run, entry, image, found);
    if (!problem.empty()) fail(run.console, problem);
    run.inputs.emplace(image.identity(), "the image " + visible(entry.source));
  }
  if (!entries.problem().empty()) fail(run.console, entries.problem());
}

// Step 2: no name this step writes reaches a file the run reads, whatever
// links lead there.
void refuse_to_overwrite_inputs(Run& run, platform::FileReader& list) {
  EntryReader entries(list);
  for (Entry entry; entries.next(entry);) {
    const std::string& data_file = entry.data_file;
    for (const std::string& name : {data_file, staged_name(data_file), kept_name(data_file), absent_mark(data_file)}) {
      const platform::FileStatus found = look_at(run, name);
      const auto input = found.exists() ? run.inputs.find(found.identity) : run.inputs.end();
      if (input != run.inputs.end())
        fail(run.console, entry_problem(entry, "writing " + visible(name) + " would overwrite " + input->second + ".\n"));
      if (name == data_file && found.kind == platform::FileKind::folder && !found.is_link)
        fail(run.console, entry_problem(entry, "cannot create " + visible(data_file) + "; a folder has that name.\n"));
    }
  }
  if (!entries.problem().empty()) fail(run.console, entries.problem());
}

// While undoing after a failure nothing may stop halfway: a name the file
// system cannot tell about is taken to be there, and what fails is passed
// over.
bool may_exist(Run& run, const std::string& name) {
  const platform::FileStatus found = run.files.status(name);
  return found.exists() || found.is_link || !found.known();
}

// Removes every staged data file: the list's data files stay as they were.
void discard_staged(Run& run, platform::FileReader& list) {
  EntryReader entries(list);
  for (Entry entry; entries.next(entry);)
    if (may_exist(run, staged_name(entry.data_file))) run.files.remove(staged_name(entry.data_file));
}

// Undoes step 4 for the entries up to `last`: each data file replaced gets
// its old self back, each one that did not exist goes again.
void put_back(Run& run, platform::FileReader& list, unsigned last) {
  EntryReader entries(list);
  for (Entry entry; entries.next(entry) && entry.number <= last;) {
    const std::string& data_file = entry.data_file;
    if (may_exist(run, absent_mark(data_file)) && run.files.remove(absent_mark(data_file))) {
      if (!may_exist(run, staged_name(data_file))) run.files.remove(data_file);
    } else if (may_exist(run, kept_name(data_file))) {
      run.files.rename(kept_name(data_file), data_file);
    }
  }
}

// Shows `problem`, and that every data file is as it was, and stops.
[[noreturn]] void fail_unchanged(Run& run, std::string problem) {
  if (problem.ends_with('\n')) problem.pop_back();
  fail(run.console, problem + " No data file was changed.\n");
}

// One entry's staged data file written; returns the problem, if any.
std::string stage_one(Run& run, const Entry& entry) {
  platform::FileReader image;
  Found found;
  const std::string problem = find_disk_file(run, entry, image, found);
  if (!problem.empty()) return problem;
  std::vector<std::uint8_t> contents(found.size);
  image.read(found.contents, contents.data(), contents.size());
  if (image.read_failed()) return "Error reading " + visible(entry.source) + ".\n";
  const std::string staged = staged_name(entry.data_file);
  platform::FileWriter data_file(0);  // one write, straight to the file
  if (!data_file.open(run.files.create_fresh(staged)))
    return entry_problem(entry, "cannot create " + visible(staged) + ".\n");
  data_file.put(0, contents.data(), contents.size());
  if (!data_file.close()) return "Error writing " + visible(entry.data_file) + ".\n Not enough disk space?";
  return "";
}

// Step 3: each entry's disk file written whole beside its data file. A later
// entry for the same data file writes over an earlier one's, so the later
// one wins.
void stage_data_files(Run& run, platform::FileReader& list) {
  EntryReader entries(list);
  std::string problem;
  for (Entry entry; problem.empty() && entries.next(entry);) problem = stage_one(run, entry);
  if (problem.empty()) problem = entries.problem();
  if (problem.empty()) return;
  discard_staged(run, list);
  fail_unchanged(run, problem);
}

// One entry's staged data file renamed over its data file; false when a step
// of it failed.
bool replace_one(Run& run, const std::string& data_file) {
  const platform::FileStatus staged = run.files.status(staged_name(data_file));
  if (!staged.known()) return false;
  if (!staged.exists()) return true;  // an earlier entry for the same data file took it
  const platform::FileStatus old = run.files.status(data_file);
  if (!old.known()) return false;
  if (old.exists() || old.is_link) {
    if (!run.files.rename(data_file, kept_name(data_file))) return false;
  } else {
    platform::FileWriter mark;
    if (!mark.open(run.files.create_fresh(absent_mark(data_file))) || !mark.close()) return false;
  }
  return run.files.rename(staged_name(data_file), data_file);
}

// Step 4: each staged data file renamed over its data file, the old one
// kept aside until every data file of the list is in.
void replace_data_files(Run& run, platform::FileReader& list) {
  EntryReader entries(list);
  Entry entry;
  std::string problem;
  while (problem.empty() && entries.next(entry))
    if (!replace_one(run, entry.data_file)) problem = entry_problem(entry, "cannot replace " + visible(entry.data_file) + ".\n");
  if (problem.empty()) problem = entries.problem();
  if (problem.empty()) return;
  put_back(run, list, entry.number);
  discard_staged(run, list);
  fail_unchanged(run, problem);
}

// Step 5.
void remove_kept(Run& run, platform::FileReader& list) {
  EntryReader entries(list);
  for (Entry entry; entries.next(entry);) {
    for (const std::string& name : {kept_name(entry.data_file), absent_mark(entry.data_file)})
      if (may_exist(run, name)) run.files.remove(name);
  }
}

}  // namespace

void extract_exceptions(Run& run) {
  const std::string list_name(kExceptionListName);
  if (!look_at(run, list_name).exists()) return;
  platform::FileReader list;
  if (!list.open(run.files, list_name)) fail(run.console, "ERROR! " + list_name + " cannot be read as a file.\n");
  run.console.out << "Exceptions list found!\n";
  run.inputs.emplace(list.identity(), list_name);
  add_input(run, std::string(kManifestName), std::string(kManifestName));

  // Every entry's disk file is found before any data file is touched, so a
  // list that fails leaves every data file as it was.
  check_entries(run, list);
  refuse_to_overwrite_inputs(run, list);
  stage_data_files(run, list);
  replace_data_files(run, list);
  remove_kept(run, list);
}

}  // namespace sidebind

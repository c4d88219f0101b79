#include "merge/leftovers.h"

#include <optional>
#include <vector>

#include "formats/data_file_name.h"
#include "formats/manifest_layout.h"
#include "formats/working_names.h"
#include "merge/file_lookup.h"
#include "platform/failure.h"
#include "merge/failure_reasons.h"
#include "platform/name_rules.h"

namespace sidebind {

namespace {

using namespace formats;
using platform::fail;

// What a file an earlier run left most likely holds, and what to do: the
// advice looks at whether the data file itself is there.
std::string leftover_advice(platform::Console& console, platform::FileSystem& files, const std::string& name,
                            const std::string& data_file,
                            const platform::FileStatus& found) {
  const std::string shown = console.shown(name), data = console.shown(data_file);
  if (found.is_link || found.kind != platform::FileKind::regular)
    return " " + shown + " is in the way: remove it or give it another name, then merge again.\n";
  const platform::FileStatus data_found = look_at(console, files, data_file);
  const bool data_there = data_found.exists() || data_found.is_link;
  if (name == kept_copy_of(data_file) && !data_there)
    return " " + shown + " holds " + data + " as it was before an interrupted run, and " + data +
           " is missing: rename it back to " + data + ", then merge again.\n";
  if (name == kept_copy_of(data_file))
    return " " + shown + " holds " + data + " as it was before an interrupted run: rename it back to " + data +
           ", or remove it to keep " + data + " as it is; then merge again.\n";
  if (name == staged_data_file_of(data_file))
    return " " + shown + " holds a new " + data +
           " that an interrupted run did not put in place: remove it, then merge again.\n";
  if (!data_there)
    return " " + shown + " marks that " + data +
           " did not exist before an interrupted run: remove it, then merge again.\n";
  return " " + shown + " marks that " + data + " did not exist before an interrupted run: remove it (and " + data +
         ", unless you want that run's " + data + "), then merge again.\n";
}

// A split that was stopped after its new manifest was in, before the copies
// it kept went: the manifest and the data files are that split's, and the
// copies hold the split before, the user's edits with it. Either set is
// whole only with the manifest that goes with it.
std::string kept_manifest_advice(platform::Console& console) {
  const std::string manifest(kManifestName);
  const std::string kept = console.shown(kept_copy_of(manifest));
  std::string advice(" ");
  return advice.append(kept)
      .append(" holds ")
      .append(manifest)
      .append(" as it was before a split that was stopped after it put its files in place: ")
      .append(manifest)
      .append(" and the data files are that split's. To go back to the files as they were, your edits with them, "
              "rename ")
      .append(kept)
      .append(" and every data file's ")
      .append(working_suffix(WorkingName::kept_copy))
      .append(" copy back; to keep the split's, remove them all. Then merge again.\n");
}

// The data file that a working name of the exception list's or a split's
// kept copy stands in for, or "" when it is none. The split's own staging
// files hold nothing of the user's and nothing the merge reads: the next
// split replaces them.
std::string stood_in_for(const std::string& name) {
  const std::optional<ParsedWorkingName> parsed = parse_working_name(name, platform::kNamesIgnoreCase);
  if (!parsed || parsed->kind == WorkingName::unfinished_image || parsed->kind == WorkingName::split_staging)
    return "";
  return is_data_file_name(parsed->stands_for, platform::kNamesIgnoreCase) ? parsed->stands_for : "";
}

}  // namespace

std::string leftovers_beside(platform::Console& console, platform::FileSystem& files, const std::string& data_file,
                             std::set<std::string>& seen) {
  std::string advice;
  for (const std::string& name : {staged_data_file_of(data_file), kept_copy_of(data_file), absent_mark_of(data_file)}) {
    const platform::FileStatus there = look_at(console, files, name);
    if ((there.exists() || there.is_link) && seen.insert(name).second)
      advice += leftover_advice(console, files, name, data_file, there);
  }
  return advice;
}

std::vector<std::string> refuse_leftovers(platform::Console& console, platform::FileSystem& files,
                                          bool (*keep)(const std::string& name)) {
  // The folder is read once; only names of a stand-in's form are looked at.
  std::set<std::string> seen;
  std::string advice;
  const platform::Result<std::vector<std::string>> names = files.names_in_folder_of(std::string(kManifestName));
  // Such a file may hold the user's only copy of a data file: a folder that
  // cannot be looked through is not merged in.
  if (!names.ok())
    fail("ERROR! This folder cannot be read, to look for files that an interrupted run left.\n" +
         reason_line(console, files, names.status(), "the current folder", Doing::reading));
  const std::string kept_manifest = kept_copy_of(kManifestName);
  bool manifest_kept_listed = false;
  for (const std::string& name : *names) {
    const std::string data_file = stood_in_for(name);
    if (!data_file.empty()) advice += leftovers_beside(console, files, data_file, seen);
    manifest_kept_listed = manifest_kept_listed || platform::same_stored_name(name, kept_manifest);
  }
  // The manifest's own copy is told first: it says what the data files'
  // copies beside it are.
  const platform::FileStatus manifest_kept =
      manifest_kept_listed ? look_at(console, files, kept_manifest) : platform::FileStatus{};
  if (manifest_kept.exists() || manifest_kept.is_link) {
    const bool plain = !manifest_kept.is_link && manifest_kept.kind == platform::FileKind::regular;
    // Built by appending: MinGW's g++ 12 warns falsely (-Wrestrict) on "lit" + string&&.
    std::string in_the_way(" ");
    in_the_way.append(console.shown(kept_manifest))
        .append(" is in the way: remove it or give it another name, then merge again.\n");
    advice.insert(0, plain ? kept_manifest_advice(console) : in_the_way);
  }
  if (!advice.empty())
    fail("ERROR! In this folder, files that an interrupted run left are in the way. No data file was changed.\n" +
         advice);
  std::vector<std::string> kept;
  for (const std::string& name : *names)
    if (keep(name)) kept.push_back(name);
  return kept;
}

}  // namespace sidebind

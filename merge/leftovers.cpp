#include "merge/leftovers.h"

#include <vector>

#include "formats/data_file_name.h"
#include "formats/manifest_layout.h"
#include "formats/unfinished_image.h"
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
  if (name == kept_name(data_file) && !data_there)
    return " " + shown + " holds " + data + " as it was before an interrupted run, and " + data +
           " is missing: rename it back to " + data + ", then merge again.\n";
  if (name == kept_name(data_file))
    return " " + shown + " holds " + data + " as it was before an interrupted run: rename it back to " + data +
           ", or remove it to keep " + data + " as it is; then merge again.\n";
  if (name == staged_name(data_file))
    return " " + shown + " holds a new " + data +
           " that an interrupted run did not put in place: remove it, then merge again.\n";
  if (!data_there)
    return " " + shown + " marks that " + data +
           " did not exist before an interrupted run: remove it, then merge again.\n";
  return " " + shown + " marks that " + data + " did not exist before an interrupted run: remove it (and " + data +
         ", unless you want that run's " + data + "), then merge again.\n";
}

// The data file that `name` stands in for, or "" when it is none.
std::string stood_in_for(const std::string& name) {
  for (const std::string_view suffix : {kStagedDataFileSuffix, kKeptCopySuffix, kAbsentDataFileSuffix})
    if (name.ends_with(suffix)) return name.substr(0, name.size() - suffix.size());
  return "";
}

}  // namespace

std::string staged_name(const std::string& data_file) { return data_file + std::string(kStagedDataFileSuffix); }
std::string kept_name(const std::string& data_file) { return data_file + std::string(kKeptCopySuffix); }
std::string absent_mark(const std::string& data_file) { return data_file + std::string(kAbsentDataFileSuffix); }

std::string leftovers_beside(platform::Console& console, platform::FileSystem& files, const std::string& data_file,
                             std::set<std::string>& seen) {
  std::string advice;
  for (const std::string& name : {staged_name(data_file), kept_name(data_file), absent_mark(data_file)}) {
    const platform::FileStatus there = look_at(console, files, name);
    if ((there.exists() || there.is_link) && seen.insert(name).second)
      advice += leftover_advice(console, files, name, data_file, there);
  }
  return advice;
}

void refuse_leftovers(platform::Console& console, platform::FileSystem& files) {
  // The folder is read once; only names of a stand-in's form are looked at.
  std::set<std::string> seen;
  std::string advice;
  const platform::Result<std::vector<std::string>> names = files.names_in_folder_of(std::string(kManifestName));
  // Such a file may hold the user's only copy of a data file: a folder that
  // cannot be looked through is not merged in.
  if (!names.ok())
    fail("ERROR! This folder cannot be read, to look for files that an interrupted run left.\n" +
         reason_line(console, files, names.status(), "the current folder", Doing::reading));
  for (const std::string& name : *names) {
    const std::string data_file = stood_in_for(name);
    if (!data_file.empty() && is_data_file_name(data_file, platform::kNamesIgnoreCase))
      advice += leftovers_beside(console, files, data_file, seen);
  }
  if (!advice.empty())
    fail("ERROR! In this folder, files that an interrupted run left are in the way. No data file was changed.\n" +
         advice);
}

}  // namespace sidebind

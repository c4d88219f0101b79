// What an interrupted run leaves beside the data files and the manifest: the
// exception list writes each new data file as DATA.sidebind-new, keeps the
// one it replaces as DATA.sidebind-old (or an empty DATA.sidebind-nil where
// there was none) until all are in; a split keeps each data file it replaces,
// and the manifest, as NAME.sidebind-old until all are in
// (formats/working_names.h). Such a file may hold the user's only copy of a
// data file or of the manifest, so every merge looks for them first and
// refuses to start while any is there, saying what each holds.
#pragma once

#include <set>
#include <string>
#include <vector>

#include "platform/console.h"
#include "platform/file_system.h"

namespace sidebind {

// The advice lines for what an interrupted run left beside `data_file`,
// each name once (`seen` keeps those told already); empty when nothing.
std::string leftovers_beside(platform::Console& console, platform::FileSystem& files, const std::string& data_file,
                             std::set<std::string>& seen);

// Before anything changes: every file in the folder of the form of a data
// file's stand-in ends the run with advice for each. Gives the names in the
// folder, read once, that `keep` keeps.
std::vector<std::string> refuse_leftovers(platform::Console& console, platform::FileSystem& files,
                                          bool (*keep)(const std::string& name));

}  // namespace sidebind

// What the merge will write of each side, found before the image's first
// byte: where each record of the side stands in the manifest (from the
// layout check), each data file as it is now, and the side's bytes as
// written. The build writes from this plan and counts nothing again.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "merge/manifest_check.h"
#include "merge/merge_run.h"
#include "platform/file_system.h"

namespace sidebind {

// One file record and its data file.
struct PlannedFile {
  std::uint64_t record = 0;     // where the file record begins
  std::string data_file{};      // the name the record goes with
  std::string read_from{};      // the file read for it: its staged new contents, while the list is staged
  platform::FileStatus data{};  // as it was planned: the build reads this file, of this length, or stops
};

struct SidePlan {
  unsigned index = 0;  // from 0
  SideLayout layout{};
  std::vector<PlannedFile> files{};  // the counted files', then the hidden files'
  std::uint32_t bytes = 0;           // the side's blocks as written, before the zero fill
};

// Before anything is written: every side record and every data file, as the
// build will read them. Fails at the first thing the build could not do
// whole (a data file missing, a data file that is the image's target, an
// unrecorded data file, a side that does not fit).
std::vector<SidePlan> plan_sides(Run& run);

// Before the exception list writes anything: every file record has its data
// file, there now or among `coming` (those the list writes), and no data
// file follows a side's last record. Planning checks the same once the list
// is in.
void check_data_files(Run& run, const std::set<std::string>& coming);

}  // namespace sidebind

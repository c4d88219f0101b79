// What the merge will write of each side, found before anything is
// written: each side's record as read from the manifest, each data file as
// it is now (or the list's new contents for it), and the side's bytes as
// written. The build writes from this plan and counts nothing again.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "merge/exception_list.h"
#include "merge/image_replacement.h"
#include "merge/manifest_model.h"
#include "platform/console.h"
#include "platform/file_reader.h"
#include "platform/file_system.h"

namespace sidebind {

// One file record and where its data file's bytes come from.
struct PlannedFile {
  const FileRecord* record = nullptr;
  std::string data_file{};
  // The data file as it was planned: the build reads this file, of this
  // length, or stops. Unused for a data file the list writes.
  platform::FileStatus data{};
  // The list's new contents for it, when the list writes it.
  const ListedDataFile* listed = nullptr;
  std::uint64_t size = 0;  // its length
};

struct SidePlan {
  unsigned index = 0;  // from 0
  const SideRecord* record = nullptr;
  std::vector<PlannedFile> files{};  // the counted files', then the hidden files'
  std::uint32_t bytes = 0;           // the side's blocks as written, before the zero fill
};

// What planning looks at.
struct PlanInputs {
  const Manifest& manifest;
  platform::FileReader& manifest_file;  // for the lines that messages name
  const ExceptionList& list;
  const ImageReplacement& image;
};

// Every side record and every data file, as the build will read them. Fails
// at the first thing the build could not do whole: a side that cannot be
// named, a data file missing or that is the image, an unrecorded data file,
// a listed data file that no record reads, a side that does not fit.
std::vector<SidePlan> plan_sides(const PlanInputs& in, platform::Console& console, platform::FileSystem& files);

}  // namespace sidebind

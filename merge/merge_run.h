// The merger's run state and the small pieces that every step uses.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "merge/image_replacement.h"
#include "merge/manifest_check.h"
#include "merge/manifest_reader.h"
#include "platform/console.h"
#include "platform/failure.h"
#include "platform/file_reader.h"
#include "platform/file_system.h"

namespace sidebind {

using platform::fail;

// A data file the exception list writes, as it was before the list changed
// anything. The commit and the undo walk these, not the list, so that
// putting things back never depends on reading the list once more.
struct ListedDataFile {
  unsigned entry = 0;  // the number, from 1, of the last entry that names it
  std::string data_file;
  bool existed = false;
  platform::FileIdentity identity;
  std::uint32_t permissions = 0;
  // Where the identity comes from the path (platform/file_identity.h), the
  // data file's length and the digest of its bytes, which alone can tell
  // whether it is back.
  bool told_by_contents = false;
  std::uint64_t size = 0;
  std::uint64_t contents = 0;
};

struct Run {
  platform::Console& console;
  platform::FileSystem& files;
  ManifestReader manifest{console};
  // The manifest's structure, as checked before anything else.
  ManifestLayout layout{};
  // Every file this run reads that must never be written over.
  Inputs inputs{};
  ImageReplacement image{console, files};

  // except.txt, open while the run lasts; the data files it writes; and
  // whether their new contents are staged (or in place, with the old ones
  // kept), so that a failure puts them back.
  platform::FileReader exception_list{};
  std::vector<ListedDataFile> listed{};
  std::set<std::string> staged_data_files{};  // the names of those in `listed`
  bool list_staged = false;

  // The current folder, held for this run alone.
  std::unique_ptr<platform::FolderLock> folder_lock{};
};

// Takes the folder of `name` for the run; another run there ends this one,
// saying which folder (`shown`) is in use.
std::unique_ptr<platform::FolderLock> take_folder(platform::FileSystem& files, const std::string& name,
                                                  const std::string& shown);

// What `name` is; fails when the file system cannot say.
platform::FileStatus look_at(platform::Console& console, platform::FileSystem& files, const std::string& name);

// Remembers the file at `name`, if there is one, as an input of the run.
void add_input(Run& run, const std::string& name, const std::string& words);

// The exception step (merge/exception_list.cpp), one transaction with the
// image: silent when there is no except.txt.
// Before the banner: every entry read and checked, its disk file found,
// each data file's state noted; except.txt and every source image become
// inputs of the run. Nothing is written.
void check_exceptions(Run& run);
// Once the image's target is known: no entry may write the image.
void refuse_list_over_image(Run& run);
// Each listed data file's new contents written and synced beside it, after
// the records and data files are checked to agree with what the list writes.
void stage_exceptions(Run& run);
// The file the merge reads for `data_file`: its staged new contents while
// the list is staged, the data file itself otherwise.
std::string data_file_to_read(const Run& run, const std::string& data_file);
// Just before the image takes its place: each staged data file renamed over
// its data file, the old one kept beside it, and the folder synced.
void commit_exceptions(Run& run);
// Once the image is in place: the kept copies go. Returns a line for each
// that could not be removed.
std::string remove_kept_copies(Run& run);
// After a failure: every listed data file put back as it was; or, once the
// image is in place, left in place with the old ones kept beside them.
// Returns what to add to the failure's message: nothing when the list had
// staged nothing, or, unless `say_when_all_back`, when every data file is
// back.
std::string undo_exceptions(Run& run, bool say_when_all_back = true);

}  // namespace sidebind

// The files a split writes, filelist.txt and one data file per disk file,
// replaced in one transaction, so that a split that fails or is stopped
// leaves every one of them as it was:
//   1. while the walk goes, each is written beside its name as
//      NAME.sidecarve-new (at each wait it holds everything so far);
//   2. once the walk is whole: all of them made durable, then each renamed
//      over its name, the old file kept as NAME.sidebind-old, the manifest
//      last, and the folder synced;
//   3. what was kept goes.
// A failure in 1 removes what was staged; a failure in 2 puts every file
// back, and the message says whether each one is as it was. A split stopped
// in 1 (at a wait, say) leaves only files of the NAME.sidecarve-new form,
// which no program reads, and which the next split removes; one stopped in
// 2 leaves kept copies that the next run names.
#pragma once

#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file_system.h"
#include "platform/file_writer.h"
#include "split/split_run.h"

namespace sidecarve {

class SplitOutputs {
 public:
  explicit SplitOutputs(Run& run) : run_(run) {}
  SplitOutputs(const SplitOutputs&) = delete;
  SplitOutputs& operator=(const SplitOutputs&) = delete;

  // Before anything is written: what an earlier run left beside the names a
  // split writes. A kept copy or a mark may hold the only copy of a data
  // file, and refuses the split; a split's staging file holds nothing of the
  // user's, and goes.
  void clear_the_way();

  // Step 1 for `name`: refuses a name where no file can be put (a folder, a
  // read-only file) or that reaches the image, with the message
  // `cannot_create` first; opens `writer` on a new staging file. Given
  // `same_as`, a plain file of this one name that already holds exactly
  // those bytes (a data file of the split before, not edited since) is left
  // as it is, and nothing is staged: returns false then.
  bool stage(const std::string& name, platform::FileWriter& writer, std::string_view cannot_create,
             const std::string_view* same_as = nullptr);

  // Steps 2 and 3, once every staged file is closed. Fails, every file put
  // back, with the reason and whether each file is as it was.
  void commit();

  // After a failure in step 1: the staging files go. Returns the line to add
  // to the failure's message.
  std::string abort();

 private:
  struct Output {
    std::string name;
    std::string cannot_create;  // the message's first lines, should it fail
    bool existed = false;       // something stood at the name (a link included)
    platform::FileIdentity staged;  // the new file, as created
    bool moved_aside = false;       // the old file is at the kept copy's name
    bool in_place = false;          // the new file is at the name
  };
  void replace_one(Output& output);
  bool holds(const std::string& name, const platform::FileStatus& found, std::string_view bytes);
  void put_back();
  std::string not_put_back();
  bool may_exist(const std::string& name);
  [[noreturn]] void undo_and_fail(std::string problem);

  Run& run_;
  std::vector<Output> outputs_;  // in the order they were staged, the manifest first
  // The names of the split's own form that stood in the folder when it was
  // read (in lower case where names ignore case): a name not among them is
  // not looked at again, and is renamed into only while it is free.
  std::set<std::string> present_;
  bool listed_ = false;
  bool others_may_change_ = true;  // the folder, by other users: renamed files are checked
};

}  // namespace sidecarve

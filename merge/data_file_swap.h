// The data files the exception list writes, swapped in one transaction with
// the image (merge/merge_transaction.h):
//   1. stage: each new data file written beside the old one, as
//      NAME.sidebind-new, and all of them synced to the disk;
//   2. commit, once the image is built: each renamed over its data file, the
//      old one kept as NAME.sidebind-old (or an empty NAME.sidebind-nil
//      saying there was none), and the folder synced;
//   3. finish, once the image is in place: what was kept goes.
// A failure in 1 or 2 puts every data file back, then checks each against
// what the list's reading noted, and says "No data file was changed" only
// when each is as it was; otherwise it names each one and where its old
// contents are, and removes no kept copy.
#pragma once

#include <string>
#include <vector>

#include "merge/exception_list.h"
#include "platform/console.h"
#include "platform/file_system.h"

namespace sidebind {

class DataFileSwap {
 public:
  DataFileSwap(platform::Console& console, platform::FileSystem& files, const std::vector<ListedDataFile>& listed)
      : console_(console), files_(files), listed_(listed) {}

  // Step 1. A failure undoes what was staged and ends the run saying so.
  void stage();
  // Step 2. A failure undoes the swap and ends the run saying so.
  void commit();
  // Step 3: returns a line for each kept copy that could not be removed.
  std::string finish();
  // After a failure elsewhere: every data file put back as it was, or, when
  // `image_in_place`, left in place with the old ones kept beside them.
  // Returns what to add to the failure's message; nothing when nothing was
  // staged.
  std::string abort(bool image_in_place);

 private:
  enum class State { untouched, staged, swapped };
  void stage_one(const ListedDataFile& listed, bool sync);
  void replace_one(const ListedDataFile& was, const platform::FileIdentity& staged);
  void put_back();
  std::string not_put_back();
  std::vector<std::string> kept_copies();
  bool may_exist(const std::string& name);
  [[noreturn]] void undo_and_fail(std::string problem);

  platform::Console& console_;
  platform::FileSystem& files_;
  const std::vector<ListedDataFile>& listed_;
  std::vector<platform::FileIdentity> staged_;  // each new data file, as created
  State state_ = State::untouched;
};

}  // namespace sidebind

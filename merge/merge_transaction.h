// The merge's one transaction: the data files the exception list writes and
// the new image take their places together, or none of them does.
//   prepare: the list's new data files staged beside theirs
//            (merge/data_file_swap.h), the image's staging file created
//            beside its target (merge/image_replacement.h);
//   the build then writes the new image through image();
//   commit:  the data files swapped in, then the image put in place, then
//            what was kept of the old data files removed;
//   abort:   after any failure, everything staged undone; once the image is
//            in place, the new data files stay with the old ones beside them.
#pragma once

#include <string>

#include "merge/data_file_swap.h"
#include "merge/exception_list.h"
#include "merge/image_replacement.h"
#include "platform/console.h"
#include "platform/file_system.h"

namespace sidebind {

class MergeTransaction {
 public:
  MergeTransaction(platform::Console& console, platform::FileSystem& files, ImageReplacement& image,
                   const ExceptionList& list)
      : image_(image), data_files_(console, files, list.files()) {}

  void prepare();
  ImageReplacement& image() { return image_; }
  // Returns a line for each copy of an old data file that could not be
  // removed once all is in place; empty when all went.
  std::string commit();
  // Returns what to add to the failure's message.
  std::string abort();

 private:
  ImageReplacement& image_;
  DataFileSwap data_files_;
};

}  // namespace sidebind

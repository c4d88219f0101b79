#include "merge/merge_transaction.h"

namespace sidebind {

void MergeTransaction::prepare() {
  data_files_.stage();
  image_.create();
}

std::string MergeTransaction::commit() {
  // The data files first: the image is built from their new contents, and a
  // failure to swap them leaves the old image, which goes with the old ones.
  data_files_.commit();
  image_.commit();
  return data_files_.finish();
}

std::string MergeTransaction::abort() {
  image_.discard();  // the image's target stays as it was, unless it is in place
  return data_files_.abort(image_.committed()) + image_.still_part_written();
}

}  // namespace sidebind

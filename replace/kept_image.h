// What stands beside an image at the name of the copy a merge keeps while it
// writes that image in place (formats/working_names.h). Both programs ask
// before they read an image or write one: a copy that holds the image as it
// was means the image may be part-written; a copy that a merge began and
// never finished holds the image's first bytes at most, and the image is
// whole. Only the first is ever offered as the image.
#pragma once

#include <string>

#include "formats/working_names.h"
#include "platform/file_system.h"

namespace replace {

// The working name of `kind` beside the image `target` (the file a typed
// name leads to), cut to the file system's limit where it must be.
std::string beside_target(const std::string& target, formats::WorkingName kind);
// The name of the copy kept beside the image `target`.
std::string kept_image_name(const std::string& target);

enum class KeptImage {
  none,          // nothing at the copy's name
  unfinished,    // the image's first bytes at most: a copy a merge stopped before it finished
  image_before,  // the image as it was before a merge in place that did not finish
  in_the_way,    // a link, a folder or a special file: nothing a merge keeps
  unreadable,    // the copy or the image could not be looked at or read: `failure` says why
};

struct KeptImageFound {
  KeptImage what = KeptImage::none;
  std::string name;            // the copy's name
  platform::FileStatus found;  // what stands there
  platform::Status failure;    // with unreadable
  std::string failed_name;     // the file it is about
};

// What stands beside `target`, whose image is `image` as just looked at (it
// may be missing; then any copy holds the image before). Reads the copy and
// the image only when a copy is there.
KeptImageFound look_for_kept_image(platform::FileSystem& files, const std::string& target,
                                   const platform::FileStatus& image);
// The same where the image has not been looked at: it is, only when a copy
// stands beside it.
KeptImageFound look_for_kept_image(platform::FileSystem& files, const std::string& target);

}  // namespace replace

// The names the merger gives its own files while it works, each the name of
// the file it stands in for and a suffix. A file of such a name is what a
// run that was killed left: no program reads it as an image, and the next
// run says what it holds.
//
//   IMAGE.sidebind-tmp   the new image, written beside its target and renamed
//                        into place once every byte is in
//   IMAGE.sidebind-old   the image as it was, while the new one is written
//                        into its file in place
//   DATA.sidebind-new    a data file the exception list takes afresh, until
//                        every one of them is written
//   DATA.sidebind-old    the data file it replaces, kept until all are in
//   DATA.sidebind-nil    an empty mark: there was no such data file before
#pragma once

#include <string_view>

#include "formats/name_case.h"

namespace formats {

inline constexpr std::string_view kUnfinishedImageSuffix = ".sidebind-tmp";
inline constexpr std::string_view kStagedDataFileSuffix = ".sidebind-new";
inline constexpr std::string_view kKeptCopySuffix = ".sidebind-old";
inline constexpr std::string_view kAbsentDataFileSuffix = ".sidebind-nil";

// With `ignore_case`, the suffixes match in any case of their letters.
inline bool is_unfinished_image_name(std::string_view name, bool ignore_case = false) {
  return ends_with(name, kUnfinishedImageSuffix, ignore_case);
}

// Whether `name` has the form of a data file's stand-in while the exception
// list replaces it.
inline bool is_data_file_stand_in_name(std::string_view name, bool ignore_case = false) {
  return ends_with(name, kStagedDataFileSuffix, ignore_case) || ends_with(name, kKeptCopySuffix, ignore_case) ||
         ends_with(name, kAbsentDataFileSuffix, ignore_case);
}

}  // namespace formats

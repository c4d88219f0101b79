// The merger writes a new image beside its target under the target's name
// and this suffix, and renames it into place once every byte is written.
// A file of that name is what a merge that was killed left: no program
// reads it as an image, and the next merge to the same target replaces it.
#pragma once

#include <string_view>

namespace formats {

inline constexpr std::string_view kUnfinishedImageSuffix = ".sidebind-tmp";

inline bool is_unfinished_image_name(std::string_view name) { return name.ends_with(kUnfinishedImageSuffix); }

}  // namespace formats

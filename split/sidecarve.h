// sidecarve takes a disk image apart into the manifest, filelist.txt, and one
// data file per disk file, all in the current directory.
#pragma once

#include <istream>

#include "platform/console.h"
#include "platform/file_system.h"

namespace sidecarve {

// The whole program: reads the image name from `in`, talks through `console`,
// works in the current directory through `files`. Returns the exit status,
// 0 or 1.
int run(std::istream& in, platform::Console& console, platform::FileSystem& files);

}  // namespace sidecarve

// sidebind builds a disk image from the manifest, filelist.txt, and the data
// files in the current directory, after taking the data files that
// except.txt names afresh out of existing images.
#pragma once

#include <istream>

#include "platform/console.h"
#include "platform/file_system.h"

namespace sidebind {

// The whole program: reads the output name from `in`, talks through
// `console`, works in the current directory through `files`. Returns the
// exit status, 0 or 1.
int run(std::istream& in, platform::Console& console, platform::FileSystem& files);

}  // namespace sidebind

// Why a file operation of the merge failed, as the line that follows the
// message's first: the system's reason in its own words, and what to do.
#pragma once

#include <string>

#include "platform/console.h"
#include "platform/file_system.h"

namespace sidebind {

// What the merge was doing with the file when the system refused.
enum class Doing {
  creating,   // a new file beside its target: the folder must take it
  writing,    // writing, syncing or closing a file, or opening one in place
  reading,    // opening or reading an input
  replacing,  // putting the new image in the place of the old one
};

// The line for the failure the file system noted last (which is then
// forgotten), about the file `name`; nothing when none was noted.
std::string reason_line(platform::Console& console, platform::FileSystem& files, const std::string& name, Doing doing);

}  // namespace sidebind

// Why a file operation of the merge failed, as the line that follows the
// message's first: the system's reason in its own words, and what to do.
#pragma once

#include <string>

#include "platform/console.h"
#include "platform/file_reader.h"
#include "platform/file_system.h"

namespace sidebind {

// What the merge was doing with the file when the system refused.
enum class Doing {
  creating,   // a new file beside its target: the folder must take it
  writing,    // writing, syncing or closing a file, or opening one in place
  reading,    // opening or reading an input
  replacing,  // putting the new image in the place of the old one
};

// The line for `failure`, about the file `name`; nothing when the system
// gave no reason.
std::string reason_line(platform::Console& console, platform::FileSystem& files, const platform::Status& failure,
                        const std::string& name, Doing doing);

// The messages for a file that could not be read, or not written whole;
// `shown` names it as the console shows it.
std::string reading_failed(const std::string& shown);
std::string writing_failed(const std::string& shown);

// The message for a read of an open file that failed, with its reason.
std::string reading_failed(platform::Console& console, platform::FileSystem& files, const platform::ReadFailed& failed);

}  // namespace sidebind

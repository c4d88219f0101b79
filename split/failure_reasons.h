// Why a file operation of the split failed, as the line that follows the
// message's first: the system's reason in its own words, and what to do.
#pragma once

#include <string>

#include "split/split_run.h"

namespace sidecarve {

// The line for the failure the file system noted last (which is then
// forgotten), about the file `name` that the split was reading (`reading`)
// or writing; nothing when none was noted.
std::string reason_line(Run& run, const std::string& name, bool reading = false);

}  // namespace sidecarve

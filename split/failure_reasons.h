// Why a file operation of the split failed, as the line that follows the
// message's first: the system's reason in its own words, and what to do.
#pragma once

#include <string>

#include "split/split_run.h"

namespace sidecarve {

// The line for `failure`, about the file `name` that the split was reading
// (`reading`) or writing; nothing when the system gave no reason.
std::string reason_line(Run& run, const platform::Status& failure, const std::string& name, bool reading = false);

// The message for a file not written whole; `shown` names it as the
// console shows it.
std::string writing_failed(const std::string& shown);

// The message for a read of the image that failed, with its reason.
std::string reading_failed(Run& run, const platform::ReadFailed& failed);

}  // namespace sidecarve

/*
 * Holds the latest noted failure until it is taken.
 */
#include "platform/system_error.h"

#include <utility>

namespace platform {

namespace {
SystemError last_failure;
}  // namespace

void note_failure(SystemError error) { last_failure = std::move(error); }

// Leaves Cause::none behind, so a second take finds nothing.
SystemError take_failure() { return std::exchange(last_failure, SystemError{}); }

}  // namespace platform

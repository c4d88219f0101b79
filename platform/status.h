// How every call at the edge of the system says whether it did what was
// asked: a Status, or a Result that holds what the call gives back. A call
// that failed carries the system's error (platform/system_error.h) with it,
// so the program that called can say why, in its own words; nothing is
// noted on the side.
#pragma once

#include <cassert>
#include <cstdlib>
#include <optional>
#include <utility>

#include "platform/system_error.h"

namespace platform {

class [[nodiscard]] Status {
 public:
  Status() = default;  // done
  static Status failed(SystemError why) {
    Status status;
    status.failed_ = true;
    status.why_ = std::move(why);
    return status;
  }
  bool ok() const { return !failed_; }
  // Why it failed; Cause::none where the system gave no reason (a file
  // that was shorter than it said).
  const SystemError& why() const { return why_; }

 private:
  bool failed_ = false;
  SystemError why_;
};

// A rename's failure where the file being moved is the user's own (moved
// aside, say): another program holding it is told as that file being open
// elsewhere, not as a new file being held.
inline Status as_held_by_its_name(Status failure) {
  if (failure.why().cause != Cause::source_in_use) return failure;
  SystemError why = failure.why();
  why.cause = Cause::in_use;
  return Status::failed(why);
}

// What a call gives back, or the Status that says why it could not.
template <typename T>
class [[nodiscard]] Result {
 public:
  Result(T value) : value_(std::move(value)) {}
  Result(Status failure) : status_(std::move(failure)) { assert(!status_.ok()); }

  bool ok() const { return value_.has_value(); }
  const Status& status() const { return status_; }
  const SystemError& why() const { return status_.why(); }

  // Only for a Result that is ok(): asking a failed one for its value is a
  // fault of the caller's, which ends the process at once rather than read
  // what is not there.
  T& operator*() {
    if (!ok()) std::abort();
    return *value_;
  }
  const T& operator*() const {
    if (!ok()) std::abort();
    return *value_;
  }
  T* operator->() { return &**this; }
  const T* operator->() const { return &**this; }

 private:
  std::optional<T> value_;
  Status status_;
};

}  // namespace platform

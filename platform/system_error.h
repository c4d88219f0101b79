// Why the system refused a file operation. A file system that fails a call
// notes the system's own error here (errno, GetLastError) as it fails; the
// program that called takes it right after and says why in its message, in
// the system's words, with advice of its own. Like errno, the note is
// per process and belongs to the most recent failure.
#pragma once

#include <string>

namespace platform {

// The causes a program gives its own advice for; every other error is
// `other` and is told in the system's words alone.
enum class Cause {
  none,            // nothing was noted
  not_allowed,     // permissions, or a folder the user may not add files to
  missing,         // the file or a folder on its path is not there
  folder,          // a folder where a file was wanted
  special,         // a device, FIFO or socket where a file was wanted
  in_use,          // open in another program
  busy,            // in use by the system: a mount point
  no_space,        // the disk or the user's quota is full
  read_only_disk,  // a file system mounted read-only, or a write-protected disk
  other,
};

struct SystemError {
  Cause cause = Cause::none;
  std::string words;  // the system's own text: "Permission denied"
};

// The system's error `code` in its own words, with its cause (per system:
// errno on POSIX systems, GetLastError's codes on Windows).
SystemError system_error(unsigned long code);

// Notes the failure that a file system call just met.
void note_failure(SystemError error);
// Notes the system's current error (errno, GetLastError) as the failure.
void note_system_failure();
// The failure noted last, which is forgotten: a failure is told once.
SystemError take_failure();

}  // namespace platform

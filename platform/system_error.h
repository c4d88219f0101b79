// Why the system refused a file operation: the system's own error (errno,
// GetLastError), which a failed call carries back in its Status
// (platform/status.h), so the program that called can say why in its
// message, in the system's words, with advice of its own.
#pragma once

#include <string>

namespace platform {

// The causes a program gives its own advice for; every other error is
// `other` and is told in the system's words alone.
enum class Cause {
  none,            // nothing was noted
  not_allowed,     // permissions, or a folder the user may not add files to
  made_by_another,  // a link, a second name or a file that another user made in a folder everyone may
                    // write: the words say which
  missing,         // the file or a folder on its path is not there
  folder,          // a folder where a file was wanted
  special,         // a device, FIFO or socket where a file was wanted
  in_use,          // open in another program
  source_in_use,   // a rename's or replacement's source, not its target, is open in another program
  busy,            // in use by the system: a mount point
  no_space,        // the disk or the user's quota is full
  read_only_disk,  // a file system mounted read-only, or a write-protected disk
  exists,          // a name that was to be free holds a file
  other,
};

struct SystemError {
  Cause cause = Cause::none;
  std::string words;  // the system's own text: "Permission denied"
};

// The system's error `code` in its own words, with its cause (per system:
// errno on POSIX systems, GetLastError's codes on Windows).
SystemError system_error(unsigned long code);

}  // namespace platform

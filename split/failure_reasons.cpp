#include "split/failure_reasons.h"

#include "platform/name_rules.h"
#include "platform/system_error.h"

namespace sidecarve {

namespace {

// The line for the failure's cause.
std::string cause_line(Run& run, const platform::Status& failure, const std::string& name, bool reading) {
  using platform::Cause;
  const platform::SystemError& error = failure.why();
  const std::string shown = run.console.shown(name);
  const std::string words = " (" + run.console.shown(error.words) + ")";
  // The data files and the manifest are written in the current folder; the
  // image may be read from another.
  switch (error.cause) {
    case Cause::none:
      return "";
    case Cause::not_allowed:
      if (reading) return " You may not read " + shown + words + ".\n";
      if (const platform::Result<platform::FileStatus> found = run.files.status(name); found.ok() && found->exists())
        return " You may not write " + shown + words + ".\n";
      return " This folder does not let you add files" + words + "; split in a folder of your own.\n";
    case Cause::made_by_another:
      // A link the split would follow is refused as the way to a file; one
      // at a name the split writes, or a file at a name of its own, is in
      // the way: the split replaces it, which only its maker may.
      if (reading) return " You may not read " + shown + words + ".\n";
      return " " + shown + " is in the way (" + run.console.shown(error.words) +
             "); ask them to remove it, or split in a folder of your own.\n";
    case Cause::missing:
      return " " + shown + " is not there" + words + ".\n";
    case Cause::folder:
      return " " + shown + " is a folder" + words +
             (reading ? "" : "; remove it or give it another name, then split again") + ".\n";
    case Cause::special:
      return " " + shown + " is no file: " + error.words +
             (reading ? "" : "; remove it or give it another name, then split again") + ".\n";
    case Cause::in_use:
      return " " + shown + " is open in another program; close it and split again.\n";
    case Cause::source_in_use:
      return " The new file written beside " + shown +
             " to take its place is open in another program, a virus scanner or a sync client, say" + words +
             "; wait a moment, then split again.\n";
    case Cause::busy:
      return " " + shown + " is in use by the system" + words + ", as a mount point is.\n";
    case Cause::no_space:
      return " The disk is full" + words + "; make room, then split again.\n";
    case Cause::read_only_disk:
      return " The disk that holds " + shown + " is read-only" + words + ".\n";
    default:  // Cause::other, which has no advice of its own
      return " The system says: " + run.console.shown(error.words) + ".\n";
  }
}

}  // namespace

std::string reason_line(Run& run, const platform::Status& failure, const std::string& name, bool reading) {
  if (failure.why().cause == platform::Cause::none) return "";
  return cause_line(run, failure, name, reading) + platform::garbled_name_hint(name);
}

std::string writing_failed(const std::string& shown) {
  return "Error writing " + shown + ".\n Not enough disk space?\n";
}

std::string reading_failed(Run& run, const platform::ReadFailed& failed) {
  return "Error reading " + failed.name + ".\n" + reason_line(run, failed.status, failed.name, true);
}

}  // namespace sidecarve

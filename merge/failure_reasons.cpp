#include "merge/failure_reasons.h"

#include <algorithm>

#include "platform/name_rules.h"
#include "platform/system_error.h"

namespace sidebind {

namespace {

// The folder part of `name` as typed ("" for none), for a message.
std::string folder_part(const std::string& name) {
  const std::string part = platform::stored_name_part(name);
  std::string folder = name.substr(0, name.rfind(part));
  if (folder.empty()) return folder;
  // Without the separators it ends in, but for the root's own.
  folder.erase(std::max<std::size_t>(folder.find_last_not_of("/\\") + 1, 1));
  return folder;
}

// Whether `folder`, a name's folder part, is not there at all.
bool folder_missing(platform::FileSystem& files, const std::string& folder) {
  if (folder.empty()) return false;
  const platform::Result<platform::FileStatus> found = files.status(folder);
  return found.ok() && found->kind == platform::FileKind::missing;
}

// The line for the failure's cause.
std::string cause_line(platform::Console& console, platform::FileSystem& files, const platform::Status& failure,
                       const std::string& name, Doing doing) {
  using platform::Cause;
  const platform::SystemError& error = failure.why();
  const std::string shown = console.shown(name);
  const std::string folder = folder_part(name);
  const std::string the_folder = folder.empty() ? "This folder" : "The folder " + console.shown(folder);
  const std::string words = " (" + console.shown(error.words) + ")";
  switch (error.cause) {
    case Cause::none:
      return "";
    case Cause::not_allowed:
      if (doing == Doing::creating)
        return " " + the_folder + " does not let you add files" + words +
               ": the new image is written beside the old one before it replaces it.\n";
      if (doing == Doing::replacing) return " " + the_folder + " does not let you replace " + shown + words + ".\n";
      return " You may not " + std::string(doing == Doing::reading ? "read " : "write ") + shown + words + ".\n";
    case Cause::made_by_another:
      // A link or a second name is refused as the way to a file; a file at a
      // name of the run's own is in the way.
      if (doing == Doing::reading || doing == Doing::writing)
        return " You may not " + std::string(doing == Doing::reading ? "read " : "write ") + shown + words + ".\n";
      return " " + shown + " is in the way: " + console.shown(error.words) +
             ". Ask them to remove it, or merge in a folder of your own.\n";
    case Cause::missing:
      if (folder_missing(files, folder)) return " The folder " + console.shown(folder) + " does not exist.\n";
      return " " + shown + " is not there" + words + ".\n";
    case Cause::folder:
      return " " + shown + " is a folder" + words + ".\n";
    case Cause::special:
      return " " + shown + " is no file: " + error.words + ".\n";
    case Cause::in_use:
      return " " + shown + " is open in another program; close it and merge again.\n";
    case Cause::source_in_use:
      // A virus scanner or a sync client looking at the file just written:
      // the user's own file is free, and is not what to close.
      return " The new file written beside " + shown +
             " to take its place is open in another program, a virus scanner or a sync client, say" + words +
             "; wait a moment, then merge again.\n";
    case Cause::busy:
      return " " + shown + " is in use by the system" + words + ", as a mount point is; merge to another name.\n";
    case Cause::no_space:
      return " The disk is full" + words + "; make room, then merge again.\n";
    case Cause::read_only_disk:
      return " The disk that holds " + shown + " is read-only" + words + ".\n";
    default:  // Cause::other, which has no advice of its own
      return " The system says: " + console.shown(error.words) + ".\n";
  }
}

}  // namespace

std::string reason_line(platform::Console& console, platform::FileSystem& files, const platform::Status& failure,
                        const std::string& name, Doing doing) {
  if (failure.why().cause == platform::Cause::none) return "";
  return cause_line(console, files, failure, name, doing) + platform::garbled_name_hint(name);
}

std::string reading_failed(const std::string& shown) { return "Error reading " + shown + ".\n"; }

std::string writing_failed(const std::string& shown) {
  return "Error writing " + shown + ".\n Not enough disk space?\n";
}

std::string reading_failed(platform::Console& console, platform::FileSystem& files,
                           const platform::ReadFailed& failed) {
  return reading_failed(failed.name) + reason_line(console, files, failed.status, failed.name, Doing::reading);
}

}  // namespace sidebind

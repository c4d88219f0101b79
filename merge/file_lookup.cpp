/*
 * Asks the file system about a name and turns a refusal into an outcome the merge can act on.
 * Looking up a file and taking a folder end the run with a message when they fail; digesting a
 * file hands the failure back as a status for the caller to judge.
 */
#include "merge/file_lookup.h"

#include <algorithm>
#include <vector>

#include "merge/failure_reasons.h"
#include "platform/file_identity.h"
#include "platform/failure.h"

namespace sidebind {

platform::FileStatus look_at(platform::Console& console, platform::FileSystem& files, const std::string& name) {
  const platform::Result<platform::FileStatus> found = files.status(name);
  if (!found.ok())
    platform::fail("ERROR! Cannot look up " + name + ".\n" +
                   reason_line(console, files, found.status(), name, Doing::reading));
  // A name with nothing at it is no failure: it comes back with the kind missing, for the caller
  // to test.
  return *found;
}

// Neither output counts unless the status is ok: `digest` changes from the first run on, `size`
// only after the last.
platform::Status digest_file(platform::FileSystem& files, const std::string& name, std::uint64_t& size,
                             std::uint64_t& digest) {
  const platform::Result<platform::FileStatus> found = files.status(name);
  if (!found.ok()) return found.status();
  platform::Result<std::unique_ptr<platform::File>> opened = files.open_seen(name, *found);
  if (!opened.ok()) return opened.status();
  platform::File& file = **opened;
  std::vector<char> buffer(64 * 1024);
  digest = platform::kDigestStart;
  // 150000 bytes are read as 65536, 65536 and 18928, each digest seeding the next; an empty file
  // keeps the start value.
  for (std::uint64_t done = 0; done < found->size;) {
    const std::size_t count = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), found->size - done));
    const platform::Result<std::size_t> got = file.read_at(done, buffer.data(), count);
    if (!got.ok()) return got.status();
    if (*got != count) return platform::Status::failed({});  // shorter than it was a moment ago
    digest = platform::digest_of(std::string_view(buffer.data(), count), digest);
    done += count;
  }
  size = found->size;
  return file.close();
}

std::unique_ptr<platform::FolderLock> take_folder(platform::FileSystem& files, const std::string& name,
                                                  const std::string& shown) {
  platform::TakenFolder taken = files.take_folder_of(name);
  // Tested first, so a folder another run holds brings the advice to wait.
  if (taken.busy)
    platform::fail("ERROR! Another run of sidecarve or sidebind is working in " + shown +
                   "; let it finish, then run again.\n");
  if (!taken.failure.ok())
    platform::fail("ERROR! Cannot open " + shown + " (" + taken.failure.why().words +
                   "): a run holds the folder it writes in, so that no other run works there meanwhile, and "
                   "needs to read it for that. Work in a folder you may read.\n");
  return std::move(taken.lock);
}

}  // namespace sidebind

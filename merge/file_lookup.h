// Looking files up and taking folders, as every step of the merge does:
// what cannot be looked up ends the run with the system's reason.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/console.h"
#include "platform/file_system.h"

namespace sidebind {

// What `name` is; fails when the file system cannot say.
platform::FileStatus look_at(platform::Console& console, platform::FileSystem& files, const std::string& name);

// The digest of the regular file at `name` (platform/file_identity.h), and
// its length; fails when it cannot be read whole.
platform::Status digest_file(platform::FileSystem& files, const std::string& name, std::uint64_t& size,
                             std::uint64_t& digest);

// Takes the folder of `name` for the run; another run there ends this one,
// saying which folder (`shown`) is in use.
std::unique_ptr<platform::FolderLock> take_folder(platform::FileSystem& files, const std::string& name,
                                                  const std::string& shown);

}  // namespace sidebind

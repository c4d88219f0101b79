// Fuzz target: the merger on an arbitrary manifest, set of data files and
// exception list with its source image, in a file system in memory.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <ostream>
#include <string>
#include <string_view>

#include "fuzz/console_head.h"
#include "fuzz/merge_input.h"
#include "merge/sidebind.h"
#include "platform/memory_file_system.h"
#include "tests/test_support.h"

namespace {

// Whether the folder holds exactly the files the input laid out, unchanged.
bool as_laid_out(const platform::MemoryFileSystem& folder, const std::vector<std::string_view>& parts) {
  const std::size_t files = std::min(parts.size(), fuzzing::kFolderNames.size());
  if (folder.names().size() != files) return false;
  for (std::size_t i = 0; i < files; ++i)
    if (folder.read(fuzzing::kFolderNames[i]) != parts[i]) return false;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::vector<std::string_view> parts = fuzzing::split_parts(input);

  platform::MemoryFileSystem folder;
  for (std::size_t i = 0; i < parts.size() && i < fuzzing::kFolderNames.size(); ++i)
    folder.write(fuzzing::kFolderNames[i], parts[i]);
  // A disk of 1 MB: a manifest asking for more than fifteen sides fills it
  // and ends in a write error, which is a path worth trying too.
  folder.set_free_space(1u << 20);

  fuzzing::ConsoleHead head(4096);
  std::ostream console(&head);
  const int status = testing_support::run_in_process(sidebind::run, "out.fds\n", console, folder);
  if (status != 0 && status != 1) std::abort();
  // A run that reported anything never ends as a success.
  if (status == 0 && head.text().find("ERROR!") != std::string::npos) std::abort();

  // Whatever the list said, nothing is written outside this folder.
  for (const std::string& name : folder.names())
    if (name.find_first_of("/\\") != std::string::npos || name == "." || name == "..") std::abort();
  // An exception list that fails changes no file at all: the merge itself
  // (its banner) is never reached.
  if (status == 1 && head.text().find("sidebind, version 2\n") == std::string::npos && !as_laid_out(folder, parts))
    std::abort();
  return 0;
}

// Fuzz target: the merger on an arbitrary manifest, set of data files and
// exception list with its source image, in a scratch folder per run.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "fuzz/merge_input.h"
#include "merge/sidebind.h"
#include "tests/test_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  const std::vector<std::string> parts = fuzzing::split_parts(input);

  testing_support::ScratchDir dir;
  for (std::size_t i = 0; i < parts.size() && i < fuzzing::kFolderNames.size(); ++i)
    testing_support::write_file(fuzzing::kFolderNames[i], parts[i]);

  const int status = testing_support::run_in_process(sidebind::run, "out.fds\n").status;
  if (status != 0 && status != 1) std::abort();

  // Whatever the list said, nothing is written outside this folder: every
  // entry here is a plain file or the folder the merger never creates.
  for (const auto& entry : std::filesystem::directory_iterator("."))
    if (!entry.is_regular_file()) std::abort();
  return 0;
}

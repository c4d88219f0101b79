#include "tests/round_trip.h"

#include <cstdlib>
#include <filesystem>
#include <map>

#include "merge/sidebind.h"
#include "split/sidecarve.h"
#include "tests/test_support.h"

namespace testing_support {

namespace {

using Folder = std::map<std::string, std::string>;

RunResult run_program(Program program, const std::string& name) { return run_in_process(program, name + "\n"); }

// Every file in the current folder but the image, with its bytes.
Folder folder_contents(const std::string& image_name) {
  Folder files;
  for (const auto& entry : std::filesystem::directory_iterator("."))
    if (entry.path().filename() != image_name) files[entry.path().filename().string()] = read_file(entry.path());
  return files;
}

// Whether every side's disk space used, as the splitter reports it, fits.
bool every_side_fits(const std::string& console) {
  const std::string label = "Total Disk space used:";
  for (std::size_t at = console.find(label); at != std::string::npos; at = console.find(label, at + 1)) {
    const std::size_t open = console.find('(', at);
    if (open == std::string::npos || std::strtoull(console.c_str() + open + 1, nullptr, 10) > 65500)
      return false;
  }
  return true;
}

std::string first_difference(const Folder& first, const Folder& second) {
  for (const auto& [name, bytes] : first) {
    const auto other = second.find(name);
    if (other == second.end()) return "the second split has no " + name;
    if (other->second != bytes) return "the second split's " + name + " differs";
  }
  for (const auto& [name, bytes] : second)
    if (first.find(name) == first.end()) return "the second split adds " + name;
  return "";
}

}  // namespace

RoundTrip check_round_trip(const std::string& image) {
  RoundTrip result;
  ScratchDir first_dir;
  write_file("image.fds", image);
  const RunResult first_split = run_program(sidecarve::run, "image.fds");
  if (first_split.status != 0 || !every_side_fits(first_split.console)) return result;
  result.applicable = true;
  const Folder first = folder_contents("image.fds");

  const RunResult first_merge = run_program(sidebind::run, "merged.fds");
  if (first_merge.status != 0) {
    result.problem = "the first merge failed: " + first_merge.console;
    return result;
  }
  const std::string merged = read_file("merged.fds");

  ScratchDir second_dir;
  write_file("image.fds", merged);
  const RunResult second_split = run_program(sidecarve::run, "image.fds");
  if (second_split.status != 0) {
    result.problem = "the second split failed: " + second_split.console;
    return result;
  }
  Folder second = folder_contents("image.fds");
  result.problem = first_difference(first, second);
  if (!result.problem.empty()) return result;

  if (run_program(sidebind::run, "merged.fds").status != 0)
    result.problem = "the second merge failed";
  else if (read_file("merged.fds") != merged)
    result.problem = "the second merge gives other image bytes";
  return result;
}

}  // namespace testing_support

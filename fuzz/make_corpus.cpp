// Writes the fuzz targets' seed corpus from the tests' fixtures:
//   make_fuzz_corpus DIR   ->  DIR/split/*, DIR/merge/*, DIR/hex/*
#include <filesystem>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include "fuzz/merge_input.h"
#include "platform/memory_file_system.h"
#include "split/sidecarve.h"
#include "tests/image_builder.h"
#include "tests/random_image.h"
#include "tests/test_support.h"

using namespace testing_support;
namespace fs = std::filesystem;

namespace {

// The folder a split of `image` leaves, as a merge fuzz input.
std::string split_as_merge_input(const std::string& image, const std::string& except = "",
                                 const std::string& source = "") {
  platform::MemoryFileSystem folder;
  folder.write("image.fds", image);
  run_in_process(sidecarve::run, "image.fds\n", folder);
  std::vector<std::string> parts;
  for (const std::string& name : fuzzing::kFolderNames) {
    if (name == "except.txt") parts.push_back(except);
    else if (name == "src.fds") parts.push_back(source);
    else parts.push_back(folder.read(name));
  }
  while (!parts.empty() && parts.back().empty()) parts.pop_back();
  return fuzzing::join_parts(parts);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: make_fuzz_corpus DIR\n";
    return 2;
  }
  const fs::path root = fs::absolute(argv[1]);
  for (const char* target : {"split", "merge", "hex"}) fs::create_directories(root / target);

  const DiskSide a = example_side_a(), b = example_side_b();
  const std::map<std::string, std::string> images = {
      {"one_side", build_image({a}, false)},
      {"two_sides_headered", build_image({a, b}, true)},
      {"cut_short", build_image({a}, false).substr(0, 200)},
      {"random_1", random_image(1)},
      {"random_2", random_image(2)},
      {"random_7", random_image(7)},
  };
  for (const auto& [name, image] : images) {
    write_file(root / "split" / name, image);
    write_file(root / "merge" / name, split_as_merge_input(image));
  }
  write_file(root / "merge" / "exception_list",
             split_as_merge_input(images.at("one_side"),
                                  "src.fds\r\n00.dka       SCREEN01\r\nsrc.fds\r\n01.dkb       MAINPROG\r\n",
                                  images.at("two_sides_headered")));

  const std::map<std::string, std::string> texts = {
      {"lower", "1f"}, {"upper", "01F"}, {"address", "2800"}, {"bad", "1G2"},
      {"high_bytes", "\xff\xff"}, {"long", "123456789abcdef"}};
  for (const auto& [name, text] : texts) write_file(root / "hex" / name, text);
  return 0;
}

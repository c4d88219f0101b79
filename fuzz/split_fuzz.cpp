// Fuzz target: the splitter in a world the input chooses (fuzz/world.h): an
// image, the name typed, the forms of image.fds, filelist.txt, 00.dka and
// 01.dka, and a fault or a kill at one file operation. In the plain world
// (no fault, every file as laid out, image.fds typed) the round-trip
// property is checked: the merge of the split gives the image back, as far
// as the round trip promises, and split, merge, split again gives the same
// files, and merging again the same image. In every other world the split
// runs twice on copies of the folder, once without the fault and once with
// it, and each run ends with 0 or 1, with 0 exactly when its last line is
// the side count; neither the image nor another file that a data file's
// name leads to is changed; and a faulted run that ends with 0 leaves every
// file as the run without the fault does.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ostream>
#include <random>
#include <sstream>
#include <string>
#include <string_view>

#include "fuzz/world.h"
#include "split/sidecarve.h"
#include "tests/memory_file_system.h"
#include "tests/round_trip.h"
#include "tests/test_support.h"

namespace {

const std::string kNames[] = {"image.fds", "missing.fds", "filelist.txt", "00.dka", "x.sidebind-tmp",
                              "im\x1b" "age.fds", std::string(5000, 'i'), "", "linked.fds"};
const char* const kFormed[] = {"image.fds", "filelist.txt", "00.dka", "01.dka"};
const char* const kLinkTargets[] = {"other.fds", "image.fds", "image.fds", "other.fds"};

// The split target takes no leftovers; this value of their byte fills the
// image with zeros up to 160 sides instead (a side of zeros holds no
// files), so that the 160th side, which has no letter, is reached without
// an input of over 10 MB.
constexpr std::uint8_t kTo160Sides = 0xA0;

bool plain(const fuzzing::World& world) {
  if (world.fault != fuzzing::Fault::none || fuzzing::name_number(world, std::size(kNames)) != 0 ||
      world.leftovers == kTo160Sides)
    return false;
  for (const fuzzing::Form form : world.forms)
    if (form != fuzzing::Form::as_laid_out) return false;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  const fuzzing::World world = fuzzing::read_world(input);
  std::string image(input);
  if (world.leftovers == kTo160Sides) {
    const std::size_t header = !image.empty() && static_cast<unsigned char>(image[0]) > 0x40 ? 16 : 0;
    if (image.size() < header + 160 * 65500) image.resize(header + 160 * 65500, '\0');
  }
  if (plain(world)) {
    const testing_support::RoundTrip result = testing_support::check_round_trip(image);
    if (!result.problem.empty()) {
      std::fprintf(stderr, "round trip broken: %s\n", result.problem.c_str());
      std::abort();
    }
    return 0;
  }

  const std::string typed = kNames[fuzzing::name_number(world, std::size(kNames))] + "\n";
  const auto lay_out = [&](testing_support::MemoryFileSystem& folder) {
    if (fuzzing::identities_by_path(world)) folder.give_identities_by_path();
    folder.write("image.fds", image);
    folder.write("other.fds", "another image");
    folder.make_link("linked.fds", "image.fds");
    for (int i = 0; i < 4; ++i) fuzzing::give_form(folder, kFormed[i], world.forms[i], kLinkTargets[i]);
    folder.set_free_space(1u << 20);
  };
  const auto split = [&](testing_support::MemoryFileSystem& folder) {
    std::ostringstream console;
    const int status = testing_support::run_in_process(sidecarve::run, typed, console, folder);
    const std::string text = console.str();
    if (status != 0 && status != 1) fuzzing::broken("exit status", text);
    // Every failure of a split ends the run, so a success ends with the side
    // count (a disk file's name may hold any bytes, "ERROR!" among them).
    const std::size_t count_line = text.rfind("\nSides ");
    const bool ends_with_side_count =
        count_line != std::string::npos &&
        text.find('\n', count_line + 1) + 1 + std::string(testing_support::kWait).size() == text.size();
    if ((status == 0) != ends_with_side_count) fuzzing::broken("the last line does not match the exit status", text);
    return std::make_pair(status, text);
  };

  testing_support::MemoryFileSystem clean;
  lay_out(clean);
  const std::string before = clean.read("image.fds");
  const std::string clean_text = split(clean).second;
  if (clean.read("image.fds") != before) fuzzing::broken("the image changed", clean_text);
  if (clean.read("other.fds") != "another image") fuzzing::broken("a file behind a link changed", clean_text);
  if (world.fault == fuzzing::Fault::none) return 0;

  testing_support::MemoryFileSystem folder;
  lay_out(folder);
  std::unique_ptr<platform::FolderLock> other_run = fuzzing::arm_fault(folder, world, folder.operations());
  const auto [status, text] = split(folder);
  other_run.reset();
  if (fuzzing::current_folder_held(world) && status != 1)
    fuzzing::broken("a split went on in a folder another run holds", text);
  // Another program that changes 00.dka changes whatever file it is, the
  // image among them when 00.dka is a link to it.
  if (world.fault == fuzzing::Fault::data_file_changed) return 0;
  if (folder.read("image.fds") != before) fuzzing::broken("the image changed", text);
  if (folder.read("other.fds") != "another image") fuzzing::broken("a file behind a link changed", text);
  if (world.fault == fuzzing::Fault::kill_after) return 0;
  if (status == 0 && folder.contents() != clean.contents())
    fuzzing::broken("a faulted split that succeeded left other files than the split without the fault", text);
  return 0;
}

// Mutations that know an image's structure: the world's fields, and the
// fields that steer the walk (the header's first byte, a side's file
// amount, a file's size, a hidden file's code, whole sides added or cut).
extern "C" std::size_t LLVMFuzzerMutate(std::uint8_t* data, std::size_t size, std::size_t max_size);

extern "C" std::size_t LLVMFuzzerCustomMutator(std::uint8_t* data, std::size_t size, std::size_t max_size,
                                               unsigned int seed) {
  std::minstd_rand random(seed);
  std::string input = fuzzing::with_world(data, size);
  std::string image = input.substr(fuzzing::kWorldSize);
  const std::size_t header = !image.empty() && static_cast<unsigned char>(image[0]) > 0x40 ? 16 : 0;
  const std::size_t sides = image.size() > header ? (image.size() - header + 65499) / 65500 : 0;
  const std::size_t side = header + 65500 * (sides ? random() % sides : 0);
  switch (random() % 5) {
    case 0: {  // a field of the world, mostly back to the plain one
      const std::size_t field = random() % fuzzing::kWorldSize;
      const unsigned high_byte = (random() % 16) << 4 | random() % 4;  // a choice, and operations in the hundreds
      input[field] = random() % 2 ? '\0' : static_cast<char>(field == 2 ? high_byte : random() % 256);
      return std::copy(input.begin(), input.end(), data) - data;
    }
    case 1:  // the file amount
      if (side + 57 < image.size()) image[side + 57] = static_cast<char>(random() % 8);
      break;
    case 2: {  // a file header block's size, or the code after a file
      const std::size_t at = side + 58 + random() % 2048;
      if (at + 1 < image.size()) image[at] = static_cast<char>(random() % 2 ? 0x03 : random() % 256);
      break;
    }
    case 3:  // a side cut short, or one more
      if (random() % 2 && image.size() > header + 100)
        image.resize(image.size() - 1 - random() % std::min<std::size_t>(image.size() - header, 65500));
      else if (image.size() + 65500 + fuzzing::kWorldSize <= max_size && sides > 0)
        image += image.substr(header, 65500);
      break;
    default:
      return LLVMFuzzerMutate(data, size, max_size);
  }
  const std::string mutated = input.substr(0, fuzzing::kWorldSize) + image;
  if (mutated.size() > max_size) return LLVMFuzzerMutate(data, size, max_size);
  return std::copy(mutated.begin(), mutated.end(), data) - data;
}

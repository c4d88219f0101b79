#include "tests/round_trip.h"

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "formats/data_file_name.h"
#include "formats/image_layout.h"
#include "formats/manifest_layout.h"
#include "merge/sidebind.h"
#include "split/sidecarve.h"
#include "tests/memory_file_system.h"
#include "tests/test_support.h"

namespace testing_support {

namespace {

// The names of the files a split wrote: all but the image split and the
// image merged.
std::vector<std::string> outputs(const testing_support::MemoryFileSystem& files) {
  std::vector<std::string> names = files.names();
  std::erase(names, "image.fds");
  std::erase(names, "merged.fds");
  return names;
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

// Whether the manifest is exactly as long as the layout gives for the data
// files the split wrote: the preamble, then a side record per side with a
// file record per data file.
bool manifest_has_its_length(testing_support::MemoryFileSystem& folder) {
  const std::string manifest = folder.read(std::string(formats::kManifestName));
  if (manifest.size() <= formats::kSideCountPos) return false;
  const bool header = manifest.size() > formats::kHeaderLinePos && manifest[formats::kHeaderLinePos] == 'H';
  std::uint64_t length = formats::first_side_record(header);
  const unsigned sides = static_cast<unsigned char>(manifest[formats::kSideCountPos]);
  for (unsigned side = 0; side < sides; ++side) {
    unsigned files = 0;
    while (files < formats::kMaxFilesPerSide &&
           folder.status(formats::data_file_name(static_cast<std::uint8_t>(files), formats::side_letter(side)))->exists())
      ++files;
    length += formats::side_record_size(files);
  }
  return length == manifest.size();
}

// One hex digit is kept of the side number, the disk number and a file's
// type: the first one written.
std::uint8_t first_digit(std::uint8_t value) { return value < 16 ? value : static_cast<std::uint8_t>(value >> 4); }

// The image a merge of an unedited split gives back, worked out from the
// image alone, as the round trip list in docs/using.md says: a fresh header; for each
// of the `sides` sides, the disk info and file amount blocks, then every
// walked file (the counted ones, then each one that a file header code
// follows), its block codes and the disk magic as constants, one hex digit
// of the side number, disk number and file type; zeros after the last
// walked file. A byte past the image's end reads as 0xFF. Each side's
// walked files must fit in it.
std::string image_given_back(const std::string& image, unsigned sides) {
  using namespace formats;
  const auto byte = [&image](std::uint64_t pos) {
    return pos < image.size() ? static_cast<std::uint8_t>(image[pos]) : std::uint8_t{0xFF};
  };
  const bool header = byte(0) > 0x40;
  std::string given;
  if (header) {
    given = std::string(kImageHeaderMagic);
    given += static_cast<char>(sides);
    given.resize(kImageHeaderSize, '\0');
  }
  for (unsigned n = 0; n < sides; ++n) {
    const std::uint64_t base = (header ? kImageHeaderSize : 0) + std::uint64_t{kSideSize} * n;
    std::string side(kSideSize, '\0');
    const auto copy = [&](std::uint32_t from, std::uint32_t count) {
      for (std::uint32_t i = 0; i < count; ++i) side[from + i] = static_cast<char>(byte(base + from + i));
    };
    copy(0, kFirstFileHeader);
    side[0] = static_cast<char>(kDiskInfoCode);
    side.replace(kDiskMagicOffset, kDiskMagic.size(), kDiskMagic);
    side[kSideNumberOffset] = static_cast<char>(first_digit(byte(base + kSideNumberOffset)));
    side[kDiskNumberOffset] = static_cast<char>(first_digit(byte(base + kDiskNumberOffset)));
    side[kFileAmountBlockOffset] = static_cast<char>(kFileAmountCode);
    std::uint32_t block = kFirstFileHeader;
    for (unsigned left = byte(base + kFileAmountOffset); left > 0; --left) {
      const std::uint32_t size = byte(base + block + kFileSizeOffset) | (byte(base + block + kFileSizeOffset + 1) << 8);
      copy(block, kContentsOffset + size);
      side[block] = static_cast<char>(kFileHeaderCode);
      side[block + kFileTypeOffset] = static_cast<char>(first_digit(byte(base + block + kFileTypeOffset)));
      side[block + kFileDataCodeOffset] = static_cast<char>(kFileDataCode);
      block += kContentsOffset + size;
      if (left == 1 && byte(base + block) == kFileHeaderCode) ++left;  // a hidden file
    }
    given += side;
  }
  return given;
}

std::string first_difference(const testing_support::MemoryFileSystem& first, const testing_support::MemoryFileSystem& second) {
  const std::vector<std::string> first_names = outputs(first), second_names = outputs(second);
  for (const std::string& name : first_names)
    if (!first.same_bytes(name, second, name)) return "the second split's " + name + " differs or is missing";
  for (const std::string& name : second_names)
    if (!std::binary_search(first_names.begin(), first_names.end(), name))  // names() come sorted
      return "the second split adds " + name;
  return "";
}

// The room a folder's disk has: just enough for what a split and a merge of
// sides that fit write (per side at most 65500 bytes of data files, a side
// record of 14316 bytes for 256 files and 65500 bytes of image), so the
// property is checked in full. An image whose walk runs far past its sides
// (a cut-short side reading 0xFF: 255 files of 65535 bytes) fills the disk
// and stops early instead of writing megabytes.
std::uint64_t room_for(std::uint64_t image_size) {
  const std::uint64_t sides = image_size / 65500 + 1;
  return 64 + sides * (65500 + 14316 + 65500);
}

}  // namespace

RoundTrip check_round_trip(const std::string& image) {
  RoundTrip result;
  testing_support::MemoryFileSystem first_folder;
  first_folder.write("image.fds", image);
  first_folder.set_free_space(room_for(image.size()));
  const RunResult first_split = run_in_process(sidecarve::run, "image.fds\n", first_folder);
  if (first_split.status != 0 || !every_side_fits(first_split.console)) return result;
  result.applicable = true;
  if (!manifest_has_its_length(first_folder)) {
    result.problem = "the manifest's length is not the layout's";
    return result;
  }

  const RunResult first_merge = run_in_process(sidebind::run, "merged.fds\n", first_folder);
  if (first_merge.status != 0) {
    result.problem = "the first merge failed: " + first_merge.console;
    return result;
  }
  const unsigned sides = static_cast<std::uint8_t>(first_folder.read(std::string(formats::kManifestName))[formats::kSideCountPos]);
  if (first_folder.read("merged.fds") != image_given_back(image, sides)) {
    result.problem = "the merge does not give the image back as the round trip promises";
    return result;
  }
  // The first folder's outputs stay as they are from here on; the second
  // folder splits the merged image.
  testing_support::MemoryFileSystem second_folder;
  second_folder.copy_in("image.fds", first_folder, "merged.fds");
  second_folder.set_free_space(room_for(first_folder.status("merged.fds")->size));
  const RunResult second_split = run_in_process(sidecarve::run, "image.fds\n", second_folder);
  if (second_split.status != 0) {
    result.problem = "the second split failed: " + second_split.console;
    return result;
  }
  result.problem = first_difference(first_folder, second_folder);
  if (!result.problem.empty()) return result;

  if (run_in_process(sidebind::run, "merged.fds\n", second_folder).status != 0)
    result.problem = "the second merge failed";
  else if (!second_folder.same_bytes("merged.fds", first_folder, "merged.fds"))
    result.problem = "the second merge gives other image bytes";
  return result;
}

}  // namespace testing_support

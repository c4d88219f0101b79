// The manifest, filelist.txt, read once into what the merge builds from.
//
// Every line of filelist.txt ends at a position the layout knows
// (formats/manifest_layout.h), so a line made longer or shorter moves the
// next line end. The reading walks those positions from the first byte,
// decodes every field where it stands, and stops at the first line end that
// is not where the layout puts it, with one message that says where (line
// and column, counted from 1 as editors count them), what belongs there,
// what was found, and the likely cause. Labels are not compared: a label
// edited in place, at the same length, is read as before.
//
// A character that is no hexadecimal digit in a numeric field does not stop
// the reading: the field keeps the value of its other digits, and the place
// is noted, to be reported after the image's name is typed and before
// anything is written.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "formats/image_layout.h"
#include "merge/text_place.h"
#include "platform/console.h"
#include "platform/file_reader.h"

namespace sidebind {

// A place in the manifest as an editor shows it: line and column, from 1.
struct ManifestPlace {
  std::uint64_t line = 1;
  std::uint64_t column = 1;
};

// Where a finding stands, as every message about the manifest says it:
// "filelist.txt, line 17, column 8", or for a whole line "filelist.txt, line 17".
std::string place_text(const ManifestPlace& place);
std::string line_text(std::uint64_t line);

// One file record, decoded: the file header block's fields but the size,
// which the data file gives.
struct FileRecord {
  std::uint64_t pos = 0;  // where it begins in the manifest
  std::uint8_t number = 0;
  std::uint8_t id = 0;
  std::array<std::uint8_t, formats::kFileNameSize> name{};
  std::uint16_t load_address = 0;
  std::uint8_t type = 0;
  // The [SIZE] the split wrote, its data file's length then: never built
  // from, but what tells which data file a record was made from. -1 where
  // its digits are no number.
  std::int32_t recorded_size = -1;
};

// One side record, decoded.
struct SideRecord {
  // The disk info block's fields after its code and magic, as they go into
  // the image: from the maker code to the second "[????]" record, the first
  // "[????]" record giving one byte per group as it stands (5 as written).
  std::vector<std::uint8_t> disk_info;
  std::uint8_t file_amount = 0;
  std::uint64_t files_pos = 0;  // where the [FILES] record begins
  // The counted files', then the hidden files'.
  std::vector<FileRecord> files;
};

// A numeric field holding characters that are no hexadecimal digits.
struct BadDigits {
  static constexpr std::uint16_t kNoFile = 0xFFFF;
  std::uint64_t pos = 0;         // the field's first digit
  std::string_view label;        // the field's label
  std::uint32_t digits = 0;      // how many characters the field has
  std::uint16_t side = 0;        // from 0
  std::uint16_t file = kNoFile;  // the file record, from 0, or none: the side record's own field
};

struct Manifest {
  bool has_header = false;  // the "HEADER" line: the image then has its header
  std::vector<SideRecord> sides;
  std::vector<BadDigits> bad_digits;  // in the manifest's order
};

// Reads the manifest from its first byte. A manifest that cannot be read as
// the splitter wrote it ends the run with one message (platform::Failure).
Manifest read_manifest(platform::FileReader& manifest);

// Reports each character of `manifest.bad_digits` that is no hexadecimal
// digit, with its place and a wait after each; returns how many were
// reported.
unsigned report_bad_digits(const Manifest& manifest, platform::FileReader& file, platform::Console& console);

// Finds the places of manifest positions by counting line ends. Each count
// goes on from the one before when the positions come in the manifest's
// order, so many places cost one pass.
class ManifestPlaces {
 public:
  ManifestPlace at(platform::FileReader& manifest, std::uint64_t pos);

 private:
  std::uint64_t counted_to_ = 0;
  std::uint64_t line_ = 1;
  std::uint64_t line_start_ = 0;
};

}  // namespace sidebind

// The manifest's structure, checked whole before the merge changes anything.
//
// Every line of filelist.txt ends at a position the layout knows
// (formats/manifest_layout.h), so a line made longer or shorter moves the
// next line end. The check walks those positions as the build reads them and
// stops at the first line end that is not where the layout puts it, with one
// message that says where (line and column, counted from 1 as editors count
// them), what belongs there, what was found, and the likely cause. Labels are
// not compared: a label edited in place, at the same length, is read as before.
#pragma once

#include <cstdint>
#include <vector>

#include "formats/manifest_layout.h"
#include "platform/file_reader.h"

namespace sidebind {

// What the check found of one side record.
struct SideLayout {
  std::uint64_t record = 0;       // where it begins (P)
  std::uint64_t q = 0;            // where its first "[????]" record ends: the CR later fields count from
  std::uint64_t first_file = 0;   // where its first file record begins
  std::uint64_t next_record = 0;  // where the next side record begins
  unsigned file_amount = 0;       // as [FILES] decodes, without its reports
  unsigned file_records = 0;      // its file records: the counted files', then the hidden files'
  // Where file record `number` (from 0) begins.
  std::uint64_t file_record(unsigned number) const {
    return first_file + std::uint64_t{formats::kFileRecordSize} * number;
  }
};

// What the check found of the whole manifest: whether it has its "HEADER"
// line (the image then has its header), and each side record, as many as
// the side count says.
struct ManifestLayout {
  bool has_header = false;
  std::vector<SideLayout> sides;
};

// Checks the manifest's structure from its first byte and returns its
// layout; a manifest that the build could not read as the splitter wrote it
// ends the run with one message.
ManifestLayout check_manifest_layout(platform::FileReader& manifest);

// A place in the manifest as an editor shows it: line and column, from 1.
struct ManifestPlace {
  std::uint64_t line = 1;
  std::uint64_t column = 1;
};

// Finds the places of manifest positions by counting line ends. Each count
// goes on from the one before when the positions come in the manifest's
// order, as the hex reports do, so many reports cost one pass.
class ManifestPlaces {
 public:
  ManifestPlace at(platform::FileReader& manifest, std::uint64_t pos);

 private:
  std::uint64_t counted_to_ = 0;
  std::uint64_t line_ = 1;
  std::uint64_t line_start_ = 0;
};

// The place of `pos`, counted from the manifest's start.
inline ManifestPlace manifest_place(platform::FileReader& manifest, std::uint64_t pos) {
  return ManifestPlaces().at(manifest, pos);
}

}  // namespace sidebind

/*
 * Decodes the manifest's hexadecimal fields and builds, for a bad character, the text that names
 * its line, column, field and side.
 */
#include "merge/manifest_reader.h"

#include "formats/data_file_name.h"
#include "formats/manifest_layout.h"
#include "merge/hex_field.h"

namespace sidebind {

using namespace formats;

std::uint32_t ManifestReader::number(std::uint64_t pos, unsigned digits, std::string_view label) {
  char text[kMostNumberDigits] = {};
  for (unsigned i = 0; i < digits; ++i) text[i] = static_cast<char>(byte(pos + i));
  const std::string_view field(text, digits);
  // `i` counts from the field's first character, so a bad third digit is placed at pos + 2.
  return hexs_to_hex(field, console_, reports_, [&](std::size_t i) { return where(pos + i, label); });
}

std::string ManifestReader::where(std::uint64_t pos, std::string_view label) {
  // A position before the last one asked for makes places_ count again from the manifest's start.
  const ManifestPlace place = places_.at(file_, pos);
  const std::string letter = side_letter_text(side_index_);
  const std::string manifest(kManifestName);
  std::string what = "the " + std::string(label) + " field of side " + letter;
  // The text counts records from 1, data_file_name gets the index from 0: index 4 shows as file
  // record 5.
  if (file_index_ != kNoFile)
    what = "the " + std::string(label) + " field of file record " + std::to_string(file_index_ + 1) + " (" +
           data_file_name(static_cast<std::uint8_t>(file_index_), side_letter(side_index_)) + ") of side " + letter;
  return " " + manifest + ", line " + std::to_string(place.line) + ", column " + std::to_string(place.column) + ": " +
         what + ".\n";
}

}  // namespace sidebind

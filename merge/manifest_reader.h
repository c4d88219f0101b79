// The manifest as the merger reads it: bytes and numbers at explicit
// positions, each bad digit of a number reported where it stands.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "merge/manifest_check.h"
#include "platform/console.h"
#include "platform/file_reader.h"

namespace sidebind {

// The layout check has found every position read, in the manifest as it was
// opened; one that shrinks under the run is a read error.
class ManifestReader {
 public:
  explicit ManifestReader(platform::Console& console) : console_(console) {}

  platform::FileReader& file() { return file_; }
  // The side whose record the next reads belong to, from 0; and the file
  // record among them, from 0 (none: the side record's own fields).
  void begin_side(unsigned index) {
    side_index_ = index;
    file_index_ = kNoFile;
  }
  void begin_file(unsigned index) { file_index_ = index; }

  // The byte at `pos`.
  std::uint8_t byte(std::uint64_t pos) { return static_cast<std::uint8_t>(file_.byte_or_end(pos)); }
  // The `digits` characters at `pos` (at most kMostNumberDigits), decoded as
  // one hexadecimal number; each report of a bad character names the field
  // by its `label` and says where it stands.
  std::uint32_t number(std::uint64_t pos, unsigned digits, std::string_view label);
  // How many "Invalid hex string" reports were shown.
  unsigned report_count() const { return reports_; }

 private:
  static constexpr unsigned kNoFile = ~0u;
  // Where the character at `pos` stands, as a report's second line says it.
  std::string where(std::uint64_t pos, std::string_view label);

  platform::Console& console_;
  platform::FileReader file_;
  unsigned side_index_ = 0;
  unsigned file_index_ = kNoFile;
  unsigned reports_ = 0;
  ManifestPlaces places_;  // where each report's field stands
};

}  // namespace sidebind

// Data files are named by their per-side number and the side letter:
// 00.dka, 01.dka, ..., 0A.dka, ..., FF.dka, then 00.dkb for the next side.
// Both programs number alike, so the k-th file record of a side and the data
// file numbered k belong together; the disk's own file number plays no part.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "formats/hex_text.h"
#include "formats/image_layout.h"
#include "formats/name_case.h"

namespace formats {

inline constexpr std::size_t kDataFileNameSize = 6;
inline constexpr std::string_view kDataFileMiddle = ".dk";  // between the number and the side letter
inline constexpr std::size_t kDataFileSideLetterIndex = 5;

inline std::string data_file_name(std::uint8_t number, std::uint8_t side_letter) {
  std::string name = hex_text(number, 2, '0', Letters::upper);
  name += kDataFileMiddle;
  name += static_cast<char>(side_letter);
  return name;
}

// Whether `name` has the form of a data file name, whatever its side letter;
// with `ignore_case`, also in any case of its letters ("0a.DKA"), for a file
// system that takes those for the same name.
inline bool is_data_file_name(std::string_view name, bool ignore_case = false) {
  auto lower = [ignore_case](char c) { return ignore_case ? ascii_lower(c) : c; };
  auto digit = [ignore_case](char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (ignore_case && c >= 'a' && c <= 'f');
  };
  if (name.size() != kDataFileNameSize || !digit(name[0]) || !digit(name[1])) return false;
  for (std::size_t i = 0; i < kDataFileMiddle.size(); ++i)
    if (lower(name[2 + i]) != kDataFileMiddle[i]) return false;
  return true;
}

// The number of a data file named in upper case (is_data_file_name).
inline unsigned data_file_number(std::string_view name) {
  const auto digit = [](char c) { return static_cast<unsigned>(c <= '9' ? c - '0' : c - 'A' + 10); };
  return digit(name[0]) * 16 + digit(name[1]);
}

// Whether side `index` (from 0) can be named. Past the last letter there is
// no name; before it, `letter_allowed` says whether the system takes a
// side's letter in a file name (on Windows the 28th side's, "|", is not).
enum class SideNaming { named, past_last_letter, letter_not_taken };

inline SideNaming side_naming(unsigned index, bool (*letter_allowed)(char)) {
  if (index >= kMaxNamedSides) return SideNaming::past_last_letter;
  return letter_allowed(static_cast<char>(side_letter(index))) ? SideNaming::named : SideNaming::letter_not_taken;
}

}  // namespace formats

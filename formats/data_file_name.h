// Data files are named by their per-side number and the side letter:
// 00.dka, 01.dka, ..., 0A.dka, ..., FF.dka, then 00.dkb for the next side.
// Both programs number alike, so the k-th file record of a side and the data
// file numbered k belong together; the disk's own file number plays no part.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace formats {

inline constexpr std::size_t kDataFileNameSize = 6;
inline constexpr std::string_view kDataFileMiddle = ".dk";  // between the number and the side letter
inline constexpr std::size_t kDataFileSideLetterIndex = 5;

inline std::string data_file_name(std::uint8_t number, std::uint8_t side_letter) {
  constexpr char kDigits[] = "0123456789ABCDEF";
  std::string name{kDigits[number >> 4], kDigits[number & 0x0F]};
  name += kDataFileMiddle;
  name += static_cast<char>(side_letter);
  return name;
}

// Whether `name` has the form of a data file name, whatever its side letter.
inline bool is_data_file_name(std::string_view name) {
  auto digit = [](char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); };
  return name.size() == kDataFileNameSize && digit(name[0]) && digit(name[1]) &&
         name.substr(2, kDataFileMiddle.size()) == kDataFileMiddle;
}

}  // namespace formats

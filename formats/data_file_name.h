// Data files are named by their per-side number and the side letter:
// 00.dka, 01.dka, ..., 0A.dka, ..., FF.dka, then 00.dkb for the next side.
// Both programs number alike, so the k-th file record of a side and the data
// file numbered k belong together; the disk's own file number plays no part.
#pragma once

#include <cstdint>
#include <string>

namespace formats {

inline constexpr std::size_t kDataFileNameSize = 6;
inline constexpr std::size_t kDataFileSideLetterIndex = 5;

inline std::string data_file_name(std::uint8_t number, std::uint8_t side_letter) {
  constexpr char kDigits[] = "0123456789ABCDEF";
  return std::string{kDigits[number >> 4], kDigits[number & 0x0F], '.', 'd', 'k',
                     static_cast<char>(side_letter)};
}

}  // namespace formats

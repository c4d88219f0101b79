// The exception list, except.txt, which only the merger reads: entries one
// after another, each two CR LF lines.
//
//   line 1  the source image's name, up to the CR
//   line 2  col 1-12   the data file name, filled with blanks
//           col 13     a separator (a blank)
//           col 14-21  the disk file's 8-byte name as the disk stores it
//           col 22-23  CR LF
//
// The data file name's sixth character is the side letter.
#pragma once

#include <cstdint>
#include <string_view>

#include "formats/image_layout.h"

namespace formats {

inline constexpr std::string_view kExceptionListName = "except.txt";

// Line 2, counted from 0.
inline constexpr std::uint32_t kDataFileNameColumns = 12;
inline constexpr std::uint32_t kSeparatorColumn = kDataFileNameColumns;
inline constexpr std::uint32_t kDiskFileNameColumn = kSeparatorColumn + 1;
inline constexpr std::uint32_t kLine2Fields = kDiskFileNameColumn + kFileNameSize;
inline constexpr std::uint32_t kLine2Size = kLine2Fields + 2;  // and its CR LF
static_assert(kDiskFileNameColumn == 13 && kLine2Fields == 21 && kLine2Size == 23);

}  // namespace formats

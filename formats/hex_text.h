// Numbers as hexadecimal text, as the manifest, the console and the data
// file names write them: the manifest's fields lower-case and zero-padded
// ("0a"), the splitter's console lower-case and padded with blanks (" a"),
// data file names upper-case ("0A.dka").
#pragma once

#include <cstdint>
#include <string>

namespace formats {

enum class Letters { lower, upper };

// `value` in hexadecimal, no prefix, padded on the left with `fill` to at
// least `width` characters.
inline std::string hex_text(std::uint32_t value, std::size_t width = 0, char fill = '0',
                            Letters letters = Letters::lower) {
  const char* digits = letters == Letters::lower ? "0123456789abcdef" : "0123456789ABCDEF";
  char text[8];
  char* start = text + sizeof text;
  do {
    *--start = digits[value & 0x0F];
    value >>= 4;
  } while (value != 0);
  const std::size_t length = static_cast<std::size_t>(text + sizeof text - start);
  std::string result(length < width ? width - length : 0, fill);
  return result.append(start, length);
}

}  // namespace formats

// How the splitter shows numbers and bytes on the console. Inside a side every
// number is hexadecimal (lower-case, no prefix); the side total's second
// figure and the final side count are decimal.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>

#include "formats/hex_text.h"
#include "platform/console.h"

namespace sidecarve {

// `value` in lower-case hexadecimal, padded on the left with blanks to `width`.
inline std::string hex(std::uint32_t value, std::size_t width = 0) { return formats::hex_text(value, width, ' '); }

// A byte of 0x1F or less shows as its value in brackets, "(1f)"; any other as
// the character itself (0x7F escaped on a terminal).
inline void show_byte_or_control(const platform::Console& console, std::uint8_t byte) {
  if (byte <= 0x1F) {
    console.out << '(' << hex(byte) << ')';
  } else {
    const char c = static_cast<char>(byte);
    console.out << console.shown(std::string_view(&c, 1));
  }
}

}  // namespace sidecarve
